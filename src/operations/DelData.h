#pragma once
// Deleting chosen packages from the phone.

#include "catalogue/DataVer.h"

#include <cstdint>

class CDevice;
struct tagOprtData;

// The delete step: removes every package chosen for deleting at index nDataNeed or
// later. 1 = done and flushed to the card; 0 = cancelled, nothing chosen, or a package
// that could not be removed.
std::int32_t DelPndDataZip(tagOprtData& od, CDevice* pDevice, std::int32_t nDataNeed, tagKSDataVer* pDataVers,
                           std::int32_t nCityNum, const char16_t* pszPndPath);
// Removes one package's folders below the phone data root. 0 when something could not be
// removed (the log names it); the record then shows what the phone still holds.
std::int32_t DelDataZipDir(tagOprtData& od, CDevice* pDevice, tagKSDataVer* pDataVer,
                           const char16_t* pszPndPath);
