#include "operations/LoadLoc.h"

#include "archive/Unzip.h"
#include "operations/DelData.h"
#include "operations/OprtData.h"

#include <cstring>
#include <string>

namespace {

// The package file opened with an empty password; null when it cannot be opened or its
// path does not fit.
ZipHandle OpenPackage(const char16_t* pszZipPath) {
    if (U16Len(pszZipPath) >= KS_MAX_PATH)
        return nullptr;
    return ZipHandle(OpenZip(pszZipPath, ""));
}

// Room on the phone for the unpacked package, then the status text.
bool PreparePackage(CDevice* pDevice, const tagKSDataVer* pDataVer) {
    if (!IsPndFreeSpace(pDevice, pDataVer->nUnzipSize))
        return false;
    tagUMsg& msg = g_stOprtData.stMsg;
    SetOprtText(u"正在向手机恢复 " + std::u16string(U16View(pDataVer->szName)) + u" 数据...");
    msg.nTotalSize = 10;
    msg.nCurSize = 0;
    SendOprtMsg(-1, MSG_TEXT);
    return true;
}

// Unpacks every entry of an open package below pszBaseDir, one progress message per
// entry, and closes it. 1 = all unpacked and closed cleanly.
std::int32_t UnzipItems(ZipHandle zip, const char16_t* pszBaseDir) {
    bool ok = false;
    ZIPENTRY ze{};
    if (SetUnzipBaseDir(zip.get(), pszBaseDir) == ZR_OK && GetZipItem(zip.get(), -1, &ze) == ZR_OK) {
        const std::int32_t n = ze.nIndex;
        tagUMsg& msg = g_stOprtData.stMsg;
        ok = true;
        for (std::int32_t i = 0; i < n && ok; ++i) {
            msg.nTotalSize = n;
            msg.nCurSize = i;
            SendOprtMsg(-1, MSG_SYNC);
            ok = GetZipItem(zip.get(), i, &ze) == ZR_OK && UnzipItem(zip.get(), i, ze.szName) == ZR_OK;
        }
    }
    const ZRESULT closed = CloseZipU(zip.release());
    return ok && closed == ZR_OK ? 1 : 0;
}

}  // namespace

std::int32_t UnzipDataZipDir(CDevice* pDevice, std::int32_t, tagKSDataVer* pDataVer,
                             const char16_t* pszZipPath, const char16_t* pszBaseDir) {
    if (!PreparePackage(pDevice, pDataVer))
        return 0;
    ZipHandle zip = OpenPackage(pszZipPath);
    if (!zip)
        return 0;
    return UnzipItems(std::move(zip), pszBaseDir);
}

std::int32_t LoadLocDataZip(CDevice* pDevice, std::int32_t, tagKSDataVer* pDataVers,
                            std::int32_t nCityNum, const char16_t* pszLocPath,
                            const char16_t* pszPndPath) {
    // No phone: a plain failure, not a space shortage on a card that is not there.
    if (!pDevice)
        return 0;
    if (!IsPndFreeSpace(pDevice, g_stOprtData.nUnzipNeed))
        return 0;
    std::int32_t nResult = 0;
    for (;;) {
        std::int32_t id = -1;
        if (!pDataVers || !GetOperateID(pDataVers, nCityNum, CHECK_INSTALL, id))
            return nResult;
        nResult = 0;
        if (g_stOprtData.bRunning == 0)
            return 0;
        tagKSDataVer& r = pDataVers[id];

        // The package is opened before the installed version is removed, so a missing
        // or broken package file never costs the data already on the phone.
        const std::u16string zipPath =
            std::u16string(U16View(pszLocPath)) + u"\\" + std::u16string(U16View(r.szSubUrl));
        char16_t szZip[KS_MAX_PATH] = {};
        if (zipPath.size() >= KS_MAX_PATH)
            return 0;
        CStrDeal::Copy(szZip, zipPath);
        ZipHandle zip = OpenPackage(szZip);
        ZIPENTRY ze{};
        if (!zip || GetZipItem(zip.get(), -1, &ze) != ZR_OK)
            return 0;

        if (r.szPNDVer[0] != 0)
            DelDataZipDir(pDevice, &r, pszPndPath);
        if (!PreparePackage(pDevice, &r) || !UnzipItems(std::move(zip), pszPndPath))
            return 0;
        nResult = 1;

        r.nState = STATE_SAME;
        std::memcpy(r.szPNDVer, r.szVer, sizeof r.szPNDVer);
        ChangeCheck(pDataVers, nCityNum, CHECK_INSTALL, id);
        SendOprtMsg(id, MSG_ITEM);
    }
}
