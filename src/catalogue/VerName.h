#pragma once
// Edition names ("09年春季版") of map data version stamps.

#include <cstdint>

struct tagVerInfo {
    char szVer[20];
    std::int32_t nYear;
    std::int32_t nSeason;
};

extern const tagVerInfo kMapVer[8];
extern const char16_t kSeasonStr[4][4];

std::int32_t GetMapVerInfo(const char* szVer, char16_t* szInfo, std::int32_t nLen);
std::int32_t GetVerInfo(std::int32_t nDataType, const char* szVer, char16_t* szInfo, std::int32_t nLen);
