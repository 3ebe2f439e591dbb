#include "operations/DelData.h"

#include "device/Device.h"
#include "operations/OprtData.h"

#include <string>

namespace {

bool Chosen(const tagKSDataVer& r) { return r.bCheck[CHECK_DELETE] != 0 && r.szVer[0] != 0; }

void RemoveFolder(CDevice* pDevice, const std::u16string& folder) {
    char16_t path[KS_MAX_PATH];
    // A folder whose name does not fit is not ours to guess at: leave it.
    if (folder.size() >= KS_MAX_PATH)
        return;
    CStrDeal::Copy(path, folder);
    pDevice->PNDDeleteFolder(path, u"*.*");
}

}  // namespace

std::int32_t DelDataZipDir(CDevice* pDevice, tagKSDataVer* pDataVer, const char16_t* pszPndPath) {
    const std::u16string root(U16View(pszPndPath));
    const std::u16string sub(U16View(pDataVer->szSubDir));
    switch (pDataVer->nType) {
    case 0:
        pDataVer->nState = STATE_NOT_ON_PND;
        pDataVer->szPNDVer[0] = 0;
        RemoveFolder(pDevice, root + u"\\mapdata\\dbdata\\" + sub);
        RemoveFolder(pDevice, root + u"\\mapdata\\3ddata\\" + sub);
        break;
    case 1:
        pDataVer->nState = STATE_NOT_ON_PND;
        pDataVer->szPNDVer[0] = 0;
        RemoveFolder(pDevice, root + sub);
        break;
    default:
        break;
    }
    return 1;
}

std::int32_t DelPndDataZip(CDevice* pDevice, std::int32_t nDataNeed, tagKSDataVer* pDataVers,
                           std::int32_t nCityNum, const char16_t* pszPndPath) {
    std::int32_t nResult = 0;
    tagUMsg& msg = g_stOprtData.stMsg;
    SetOprtText(u"准备删除数据...");
    msg.nTotalSize = 10;
    msg.nCurSize = 0;
    SendOprtMsg(-1, MSG_TEXT);
    // Without a phone there is nothing to delete from (and no device to ask).
    if (!pDataVers || !pDevice)
        return 0;

    const std::int32_t nFirst = nDataNeed < 0 ? 0 : nDataNeed;
    std::int64_t nCount = 0;
    for (std::int32_t i = nFirst; i < nCityNum; ++i)
        if (Chosen(pDataVers[i]))
            ++nCount;

    std::int64_t nDone = 0;
    for (std::int32_t i = nFirst; i < nCityNum; ++i) {
        if (g_stOprtData.bRunning == 0)
            return 0;
        tagKSDataVer& r = pDataVers[i];
        if (!Chosen(r))
            continue;
        ChangeCheck(pDataVers, nCityNum, CHECK_DELETE, i);
        if (r.nState == STATE_NO_DATA)
            continue;
        ++nDone;
        SetOprtText(u"正在从手机删除 " + std::u16string(U16View(r.szName)) + u" 数据...");
        msg.nTotalSize = nCount;
        msg.nCurSize = nDone;
        SendOprtMsg(i, MSG_TEXT);
        nResult = DelDataZipDir(pDevice, &r, pszPndPath);
        if (nResult == 0)
            return 0;
    }
    return nResult;
}
