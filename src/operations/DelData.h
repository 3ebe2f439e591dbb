#pragma once
// Deleting chosen packages from the phone.

#include "catalogue/DataVer.h"

#include <cstdint>

class CDevice;

// The delete step: removes every package chosen for deleting at index nDataNeed or
// later. 1 = done; 0 = cancelled or nothing chosen.
std::int32_t DelPndDataZip(CDevice* pDevice, std::int32_t nDataNeed, tagKSDataVer* pDataVers,
                           std::int32_t nCityNum, const char16_t* pszPndPath);
// Removes one package's folders below the phone data root; always 1.
std::int32_t DelDataZipDir(CDevice* pDevice, tagKSDataVer* pDataVer, const char16_t* pszPndPath);
