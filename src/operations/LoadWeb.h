#pragma once
// Downloading chosen packages to the PC, resumable through ".td1"/".td2" files.

#include "catalogue/DataVer.h"

#include <cstdint>
#include <functional>

class CDevice;
struct tagOprtData;

// The download step: 1 = every chosen package lies complete on the PC.
std::int32_t LoadWebDataZip(tagOprtData& od, CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVers,
                            std::int32_t nCityNum, const char16_t* pszLocPath, const char16_t* pszWebPath);
// The transfer loop; pszWebLoc is the path part of the base URL.
std::int32_t LoadWebDataZip_Load(tagOprtData& od, CDevice* pDevice, std::int32_t nOperate,
                                 tagKSDataVer* pDataVers, std::int32_t nCityNum, const char16_t* pszLocPath,
                                 const char16_t* pszWebLoc);

// The leading decimal digits of a resume file (saturating); 0 when there are none or
// when the file cannot be read.
std::int64_t ReadResumeOffset(const char16_t* pszResumePath);
