#pragma once
// Installing downloaded packages onto the phone.

#include "catalogue/DataVer.h"

#include <cstdint>

class CDevice;
struct tagOprtData;

// The install step: 1 = every chosen package (not in STATE_NO_DATA) is installed.
std::int32_t LoadLocDataZip(tagOprtData& od, CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVers,
                            std::int32_t nCityNum, const char16_t* pszLocPath, const char16_t* pszPndPath);
// Unpacks one package file below pszBaseDir; 1 = every entry unpacked and the stamp read
// back from the card carries the version the record offers.
std::int32_t UnzipDataZipDir(tagOprtData& od, CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVer,
                             const char16_t* pszZipPath, const char16_t* pszBaseDir);
