#pragma once
// Downloading chosen packages to the PC, resumable through ".td1"/".td2" files.

#include "catalogue/DataVer.h"

#include <cstdint>

class CDevice;

// The download step: 1 = every chosen package lies complete on the PC.
std::int32_t LoadWebDataZip(CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVers,
                            std::int32_t nCityNum, const char16_t* pszLocPath,
                            const char16_t* pszWebPath);
// The transfer loop; pszWebLoc is the path part of the base URL.
std::int32_t LoadWebDataZip_Load(CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVers,
                                 std::int32_t nCityNum, const char16_t* pszLocPath,
                                 const char16_t* pszWebLoc);
