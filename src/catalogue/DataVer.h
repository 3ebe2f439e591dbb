#pragma once
// Package records, the catalogue and the version comparison.

#include "core/Text.h"

#include <cstdint>
#include <memory>

class CDevice;

enum DataStateType : std::int32_t {
    STATE_NOT_ON_PND = 0,
    STATE_NO_DATA = 1,
    STATE_NEWER_MAJOR = 2,
    STATE_NEWER = 3,
    STATE_OLDER_MAJOR = 4,
    STATE_OLDER = 5,
    STATE_SAME = 6,
};

enum OperateCheckType : std::int32_t { CHECK_INSTALL = 0, CHECK_DELETE = 1 };

enum DataChooseType : std::int32_t { CHOOSE_NO = 0, CHOOSE_YES = 1, CHOOSE_LOCKED = 2 };

struct tagKSDataVer {
    std::int32_t nAdcode;
    char16_t szName[128];
    std::int32_t nLevel;
    std::int32_t nType;
    char16_t szSubDir[128];
    char16_t szSubUrl[128];
    char16_t szVerFile[128];
    std::int32_t nVerOffset;
    std::int32_t nVerLength;
    char szVer[20];
    std::int64_t nSize;
    std::int64_t nUnzipSize;
    char szPCVer[20];
    char szPNDVer[20];
    std::int32_t nState;
    std::int32_t bCheck[2];
};

struct tagKSDataInfo {
    char16_t szVer[20] = {};
    char16_t szWebPath[KS_MAX_PATH] = {};
    char16_t szPCPath[KS_MAX_PATH] = {};
    std::int32_t nCheckState[2] = {};
    std::int32_t nNeedNum = 0;
    std::int32_t nDataNum = 0;
    std::unique_ptr<tagKSDataVer[]> pDataVers;  // one zero-filled block of nDataNum records

    // Allocates nCount zero-filled records, releasing any previous array.
    int AllocDataVer(std::int32_t nCount);
    int FreeDataVer();
};

struct tagKSData {
    char16_t szPNDPath[KS_MAX_PATH] = {};
    tagKSDataInfo stDataInfo;
};

std::int32_t CompareVer(const char* aPCVersion, const char* aPNDVersion);
std::int32_t GetPNDDataVer(CDevice* pDevice, const char16_t* pszSubPath, const tagKSDataVer* pDataVer,
                           char* pVer);
std::int32_t GetOperateID(const tagKSDataVer* pDataVers, std::int32_t nCityNum, std::int32_t nLoc,
                          std::int32_t& aFootID);
void ChangeCheck(tagKSDataVer* pDataVers, std::int32_t nCityNum, std::int32_t nLoc, std::int32_t aFootID);
