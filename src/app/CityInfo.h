#pragma once
// The city table of the weather city selector, read from "CityInfo.dat".

#include <cstdint>
#include <memory>

// 44 bytes, also its layout in the file (integers little-endian, name UTF-16LE).
struct tagKSCityInfo {
    std::int32_t nAdcode;
    std::int32_t nCityCode;
    std::int32_t nLevel;
    char16_t szName[16];
};
static_assert(sizeof(tagKSCityInfo) == 44);

struct tagKSCityInfos {
    std::int32_t nCityNum = 0;
    std::unique_ptr<tagKSCityInfo[]> pCityInfo;
    std::int32_t nProvStart[64] = {};
    std::int32_t nProvNum = 0;
    std::int32_t nCurProv = 0;
    std::int32_t nCurStart = 0;
};

#include <string_view>

// 1 when the table "CityInfo.dat" of the program folder appPath was loaded into t; a
// missing, empty or short file leaves it empty.
int LoadCityInfo(tagKSCityInfos& t, std::u16string_view appPath);
int FreeCityInfo(tagKSCityInfos& t);
// The municipality's code (its province code × 10000), or 0.
std::int32_t GetMunicipality(std::int32_t city);
