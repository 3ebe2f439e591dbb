/*
 * Removes chosen packages from a connected phone and syncs the card afterwards. DelPndDataZip
 * takes the phone lock, walks the records and passes them one at a time to DelDataZipDir, which
 * turns the package type into folders and has the device delete them. The outcome is kept in the
 * record (nState, szPNDVer, bPndLeft), while od carries progress and the reason for a failure.
 * DelDataZipDir neither locks nor flushes: its callers, the delete step here and the remove-first
 * install, must do both.
 */
#include "operations/DelData.h"

#include "device/Device.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"
#include "operations/PhoneLock.h"

#include "core/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool ChosenForDelete(const tagKSDataVer& r) { return r.bCheck[CHECK_DELETE] != 0 && r.szVer[0] != 0; }

// The phone was pulled out under the step: that is its failure, not what it made fail.
std::int32_t PhoneGone(tagOprtData& od, const tagKSDataVer* r) {
    kestrel::Failure f(kestrel::FailureKind::DeviceGone, u"");
    if (r)
        f.About(U16View(r->szName));
    return SetOprtFailure(od, std::move(f.Because(u"手机已断开连接")));
}

bool RemoveFolder(tagOprtData& od, CDevice* pDevice, const std::u16string& folder, const tagKSDataVer& r) {
    char16_t path[KS_MAX_PATH];
    // A folder whose name does not fit is not ours to guess at: leave it, and say so.
    const bool fits = CStrDeal::Copy(path, folder) != 0;
    // Cleared so that the value read below comes from this deletion and not from an earlier call;
    // it is saved at once because the logging and the device query may change it.
    errno = 0;
    if (!fits || !pDevice->PNDDeleteFolder(path, u"*.*")) {
        const int error = errno;
        StrLog("delete: could not remove " + U16ToUtf8(folder));
        // Asked before the disk failure is set, so that a pulled phone is not reported as a folder
        // that could not be deleted.
        if (IsDeviceMove(pDevice))
            return PhoneGone(od, &r) != 0;
        SetOprtFailure(
            od, kestrel::Failure(fits ? kestrel::FailureKind::Disk : kestrel::FailureKind::PathTooLong, u"")
                    .About(U16View(r.szName))
                    .Because(fits ? u"无法删除手机上的文件夹" : u"手机上的文件夹路径太长")
                    .At(ToFsPath(folder), fits ? error : 0));
        return false;
    }
    return true;
}

// What is on the phone after a removal that failed half way: its stamp read again.
void ReadState(CDevice* pDevice, tagKSDataVer& r, const char16_t* pszPndPath) {
    // The stamp is read straight into the record, and has to come first because nState is computed
    // from it.
    GetPNDDataVer(pDevice, pszPndPath, &r, r.szPNDVer);
    r.nState = CompareVer(r.szVer, r.szPNDVer);
}

// Everything removed reaches the card before the step reports success.
bool Flush(tagOprtData& od, const char16_t* pszPndPath) {
    const std::string root = ToFsPath(U16View(pszPndPath));
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = FlushPnd(od, fd, root) != 0;
    // A failed open still goes through FlushPnd, with fd -1, so its result decides; only the close
    // needs a real descriptor.
    if (fd >= 0)
        ::close(fd);
    return ok;
}

}  // namespace

std::int32_t DelDataZipDir(tagOprtData& od, CDevice* pDevice, tagKSDataVer* pDataVer,
                           const char16_t* pszPndPath) {
    const std::u16string root(U16View(pszPndPath));
    const std::u16string sub(U16View(pDataVer->szSubDir));
    bool ok = true;
    switch (pDataVer->nType) {
    case 0:
        // Marked as gone in advance; if a removal fails, ReadState below replaces both values with
        // what the card's stamp says.
        pDataVer->nState = STATE_NOT_ON_PND;
        pDataVer->szPNDVer[0] = 0;
        // The && stops at the first failure: if the dbdata folder stays, 3ddata is not attempted.
        ok = RemoveFolder(od, pDevice, root + u"\\mapdata\\dbdata\\" + sub, *pDataVer) &&
             RemoveFolder(od, pDevice, root + u"\\mapdata\\3ddata\\" + sub, *pDataVer);
        break;
    case 1:
        pDataVer->nState = STATE_NOT_ON_PND;
        pDataVer->szPNDVer[0] = 0;
        // Joined without a separator, unlike type 0.
        ok = RemoveFolder(od, pDevice, root + sub, *pDataVer);
        break;
    // Other types have no folders here: the record stays as it is and the result is 1.
    default:
        break;
    }
    if (!ok)
        ReadState(pDevice, *pDataVer, pszPndPath);
    else if (pDataVer->nType == 0 || pDataVer->nType == 1)
        pDataVer->bPndLeft = 0;
    return ok ? 1 : 0;
}

std::int32_t DelPndDataZip(tagOprtData& od, CDevice* pDevice, std::int32_t nDataNeed, tagKSDataVer* pDataVers,
                           std::int32_t nCityNum, const char16_t* pszPndPath) {
    std::int32_t nResult = 0;
    tagUMsg& msg = od.stMsg;
    SetOprtText(od, u"准备删除数据...");
    msg.nTotalSize = 10;
    msg.nCurSize = 0;
    SendOprtMsg(od, -1, MSG_TEXT);
    // Without a phone there is nothing to delete from (and no device to ask).
    if (!pDevice)
        return SetOprtFailure(
            od, kestrel::Failure(kestrel::FailureKind::DeviceGone, u"").Because(u"没有连接手机"));
    if (!pDataVers)
        return 0;
    CPhoneLock lock;
    if (!lock.Acquire(od, pszPndPath))
        return 0;

    // A negative index means from the start: -1 gives 0, while 3 with nCityNum 3 runs no loop and
    // the step returns 0.
    const std::int32_t nFirst = nDataNeed < 0 ? 0 : nDataNeed;
    std::int64_t nCount = 0;
    for (std::int32_t i = nFirst; i < nCityNum; ++i)
        if (ChosenForDelete(pDataVers[i]))
            ++nCount;

    std::int64_t nDone = 0;
    for (std::int32_t i = nFirst; i < nCityNum; ++i) {
        // This loop looks for a cancel only between packages; those already removed stay removed.
        if (od.bRunning == 0)
            return 0;
        tagKSDataVer& r = pDataVers[i];
        if (!ChosenForDelete(r))
            continue;
        ChangeCheck(pDataVers, nCityNum, CHECK_DELETE, i);
        if (r.nState == STATE_NO_DATA)
            continue;
        ++nDone;
        SetOprtText(od, u"正在从手机删除 " + std::u16string(U16View(r.szName)) + u" 数据...");
        msg.nTotalSize = nCount;
        msg.nCurSize = nDone;
        SendOprtMsg(od, i, MSG_TEXT);
        nResult = DelDataZipDir(od, pDevice, &r, pszPndPath);
        // The first failure ends the step, leaving later packages untouched.
        if (nResult == 0)
            return 0;
    }
    if (nResult == 1 && IsDeviceMove(pDevice))
        return PhoneGone(od, nullptr);
    // Parsed as (nResult == 1 && Flush) ? 1 : 0, so with nothing removed nResult is still 0 and
    // the card is not flushed.
    return nResult == 1 && Flush(od, pszPndPath) ? 1 : 0;
}
