#pragma once
// The catalogue check: which packages lie complete on the PC, which versions the phone
// holds, and each record's resulting state.

#include "catalogue/DataVer.h"

#include <cstdint>
#include <string_view>

class CDevice;

// 1 when every record was examined; 0 when there are none or the check was cancelled
// (the device's cancel flag, looked at before each record with a version).
std::int32_t CheckPngDataZip(CDevice* pDevice, const char16_t* pszSubPath, const char16_t* pszPndPath,
                             tagKSDataVer* pDataVers, std::int32_t nCityNum);

// A package address (szSubUrl) from the server that may be joined onto the PC folder:
// relative ("/" or "\\" separators), no ".." segment, no drive letter or other colon,
// no control character. Anything else could name a file outside the PC data folder.
bool IsSafeSubUrl(std::u16string_view subUrl);
