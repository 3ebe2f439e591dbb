#pragma once
// Package records, the catalogue and the version comparison.

#include "core/Text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // The phone holds some of the record's folders but no stamp: what a failed install
    // left. Such data can still be deleted.
    std::int32_t bPndLeft;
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
// Where the list reads a record's version in its stamp file: nVerLength bytes from
// nVerOffset, no more than szPNDVer holds before its terminator. At a negative offset
// nothing can be read (bReadable false): the version is empty.
struct TStampSpan {
    std::int32_t nOffset;
    std::int32_t nLength;
    bool bReadable;
};
TStampSpan GetStampSpan(const tagKSDataVer& r);
std::int32_t GetPNDDataVer(CDevice* pDevice, const char16_t* pszSubPath, const tagKSDataVer* pDataVer,
                           char* pVer);
// The record's folders on the phone, below the data root with a leading "\\", as the
// delete removes them: a city's two data folders, the traffic folder; none for others.
std::vector<std::u16string> PackageFolders(const tagKSDataVer& r);

std::int32_t GetOperateID(const tagKSDataVer* pDataVers, std::int32_t nCityNum, std::int32_t nLoc,
                          std::int32_t& aFootID);
void ChangeCheck(tagKSDataVer* pDataVers, std::int32_t nCityNum, std::int32_t nLoc, std::int32_t aFootID);
