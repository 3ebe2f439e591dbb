#include "operations/LoadLoc.h"

#include "archive/Unzip.h"
#include "archive/ZipCheck.h"
#include "archive/ZipText.h"
#include "core/Log.h"
#include "core/Text.h"
#include "device/Device.h"
#include "device/PcFile.h"
#include "operations/CardSpace.h"
#include "operations/DelData.h"
#include "operations/InstallPlan.h"
#include "operations/OprtData.h"
#include "operations/PackageCheck.h"
#include "operations/PhoneLock.h"
#include "operations/StagedSwap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

std::string U8(std::u16string_view s) { return U16ToUtf8(s); }

std::string Code(ZRESULT zr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", zr);
    return text;
}

// The failure of one package's install; the step's text comes at its end.
kestrel::Failure PackageFailure(kestrel::FailureKind kind, const tagKSDataVer& r) {
    return kestrel::Failure(kind, u"").About(U16View(r.szName));
}

bool NotReadable(tagOprtData& od, const tagKSDataVer& r) {
    SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Package, r).Because(u"无法读取数据包的目录"));
    return false;
}

// The package file opened with an empty password; null when it cannot be opened or its
// path does not fit.
ZipHandle OpenPackage(const char16_t* pszZipPath) {
    if (U16Len(pszZipPath) >= KS_MAX_PATH)
        return nullptr;
    return ZipHandle(OpenZip(pszZipPath, ""));
}

// The phone's data root, held open while one package goes onto it: every entry is made
// through it, so a card pulled or unmounted under us can never send the files into the
// empty mount point on the PC's own disk.
class CDataRoot {
public:
    explicit CDataRoot(const char16_t* pszPndPath) : m_path(ToFsPath(U16View(pszPndPath))) {
        // The root itself must be the card's folder, not a link elsewhere, and is never made.
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0 || ::fstat(m_fd, &m_st) != 0) {
            m_error = errno;
            StrLog("install: data root " + m_path + ": " + std::strerror(m_error));
        }
    }
    ~CDataRoot() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CDataRoot(const CDataRoot&) = delete;
    CDataRoot& operator=(const CDataRoot&) = delete;

    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    int Error() const { return m_error; }

    // True while the path still names the folder held open: after the card was pulled or
    // unmounted it names nothing, or a folder of the PC's own.
    bool StillThere() const {
        struct stat now {};
        return m_fd >= 0 && ::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_st.st_dev &&
               now.st_ino == m_st.st_ino;
    }

    // Everything written so far on the card's file system reaches the card.
    bool Flush(tagOprtData& od) const { return FlushPnd(od, m_fd, m_path) != 0; }

private:
    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
    struct stat m_st {};
};

// The phone noticed as pulled out between entries: the device handling has let go of
// it after asking the step to stop, or its data root has gone from under us.
bool PhonePulled(tagOprtData& od, CDevice* pDevice, const CDataRoot& root) {
    if (pDevice && pDevice->m_bCancel && od.pDevice.load() != pDevice)
        return true;
    return !root.StillThere();
}

// What a failed unpacking leaves: the package's folders removed and its version stamp
// gone, so the record honestly says the phone has none and the next update installs it
// again. All through the open data root.
void RemovePartial(const CDataRoot& root, tagKSDataVer& r, const char16_t* pszPndPath) {
    const std::u16string sub(U16View(r.szSubDir));
    std::vector<std::u16string> folders;
    if (r.nType == 0)
        folders = {u"mapdata\\dbdata\\" + sub, u"mapdata\\3ddata\\" + sub};
    else if (r.nType == 1)
        folders = {sub};
    folders.push_back(std::u16string(U16View(r.szVerFile)));
    bool left = false;
    for (const std::u16string& rel : folders) {
        if (!rel.empty() && !PcDeleteFolderAt(root.Fd(), rel.c_str(), u"*.*")) {
            StrLog("install: could not remove " + U8(U16View(pszPndPath)) + "\\" + U8(rel));
            left = true;
        }
    }
    r.nState = STATE_NOT_ON_PND;
    r.szPNDVer[0] = 0;
    r.bPndLeft = left ? 1 : 0;  // what stays can still be deleted
}

// Unpacks every entry below the open folder intoFd (the data root, or the staging folder
// beside it; names are bounded as below the data root), the version stamp last so that a
// partial install never looks current, however its entry spells the path ("./", "x/../",
// "\\", letter case); one progress message per entry.
bool UnpackEntries(tagOprtData& od, HZIP zip, CDevice* pDevice, const CDataRoot& root, int intoFd,
                   const tagKSDataVer& r, const char16_t* pszBaseDir) {
    ZIPENTRY ze{};
    if (SetUnzipBaseDir(zip, pszBaseDir) != ZR_OK || kestrel::SetUnzipBaseFd(zip, intoFd) != ZR_OK ||
        GetZipItem(zip, -1, &ze) != ZR_OK)
        return NotReadable(od, r);
    const std::int32_t n = ze.nIndex;
    const std::u16string stamp = TargetKey(U16View(r.szVerFile));
    std::vector<std::int32_t> order;
    std::int32_t stampIndex = -1;
    for (std::int32_t i = 0; i < n; ++i) {
        if (GetZipItem(zip, i, &ze) != ZR_OK)
            return NotReadable(od, r);
        if (stampIndex < 0 && !stamp.empty() && !(ze.dwAttr & ZA_FOLDER) &&
            TargetKey(U16View(ze.szName)) == stamp)
            stampIndex = i;
        else
            order.push_back(i);
    }
    if (stampIndex >= 0)
        order.push_back(stampIndex);

    tagUMsg& msg = od.stMsg;
    for (std::int32_t k = 0; k < n; ++k) {
        msg.nTotalSize = n;
        msg.nCurSize = k;
        SendOprtMsg(od, -1, MSG_SYNC);
        if (PhonePulled(od, pDevice, root)) {
            StrLog("install " + U8(U16View(r.szName)) + ": the phone is gone");
            SetOprtFailure(od,
                           PackageFailure(kestrel::FailureKind::DeviceGone, r).Because(u"手机已断开连接"));
            return false;
        }
        const std::int32_t i = order[static_cast<std::size_t>(k)];
        errno = 0;
        ZRESULT zr = GetZipItem(zip, i, &ze);
        if (zr == ZR_OK)
            zr = UnzipItem(zip, i, ze.szName);
        if (zr != ZR_OK) {
            const int error = errno;
            StrLog("install " + U8(U16View(r.szName)) + ": entry " + U8(U16View(ze.szName)) + " failed (" +
                   Code(zr) + (error ? std::string(", ") + std::strerror(error) : std::string()) + ")");
            // A write that the system refused is the card's failure, not the package's.
            SetOprtFailure(
                od, PackageFailure(error ? kestrel::FailureKind::Disk : kestrel::FailureKind::Package, r)
                        .Because(kestrel::ZipResultText(zr))
                        .InEntry(U16View(ze.szName))
                        .At(error ? root.Path() : std::string(), error));
            return false;
        }
    }
    return true;
}

// Room on the phone for what the package really takes on its card (never less than the
// catalogue announced); checked before anything of the phone's is removed.
bool EnoughRoom(tagOprtData& od, CDevice* pDevice, HZIP zip, const tagKSDataVer& r, const CDataRoot& root) {
    CardNeed need;
    if (!MeasureOnCard(zip, root.Fd(), &need)) {
        const int error = errno;
        StrLog("install " + U8(U16View(r.szName)) + ": cannot measure the package against the card (" +
               std::strerror(error) + ")");
        SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Disk, r)
                               .Because(u"无法计算数据包在手机上所需的空间")
                               .At(root.Path(), error));
        return false;
    }
    return IsPndRoomFor(od, pDevice, need, r.nUnzipSize) != 0;
}

// Room for the new version beside the installed one, every folder of it counted as new:
// then the installed version stays until the new one is whole.
bool RoomForBoth(CDevice* pDevice, HZIP zip, const tagKSDataVer& r, const CDataRoot& root) {
    CardNeed need;
    if (!RenamesFolders(root.Fd()) || !MeasureOnCard(zip, root.Fd(), &need, CardStart::Beside))
        return false;
    if (need.nFreeEntries >= 0 && need.nEntries > need.nFreeEntries)
        return false;
    return CheckPndFreeSpace(pDevice, std::max<std::int64_t>(r.nUnzipSize, need.nBytes)).bEnough;
}

void ShowStatus(tagOprtData& od, const tagKSDataVer& r) {
    tagUMsg& msg = od.stMsg;
    SetOprtText(od, u"正在向手机恢复 " + std::u16string(U16View(r.szName)) + u" 数据...");
    msg.nTotalSize = 10;
    msg.nCurSize = 0;
    SendOprtMsg(od, -1, MSG_TEXT);
}

// Every entry inflated and its target checked before the phone is touched. A damaged
// package is removed from the PC, so that the next update fetches it again; one refused
// for how it is made stays (a download brings the same file) and the user is told why.
bool Sound(tagOprtData& od, HZIP zip, tagKSDataVer& r, const char16_t* pszZipPath,
           const char16_t* pszBaseDir) {
    kestrel::Failure failure;
    const std::string who = "install " + U8(U16View(r.szName)) + ": package " + U8(U16View(pszZipPath));
    if (SetUnzipBaseDir(zip, pszBaseDir) != ZR_OK)
        return false;
    switch (CheckPackage(zip, who, r.szName, failure)) {
    case PackageVerdict::Sound:
        if (CheckPackageStamp(zip, who, r, failure))
            return true;
        // Another download may bring the package the catalogue offers: this one goes.
        PcDeleteFile(pszZipPath);
        r.szPCVer[0] = 0;
        if (!failure.text.empty()) {
            SetOprtText(od, failure.text);
            SetOprtFailure(od, std::move(failure));
            SendShowMsg(od);
            return false;
        }
        SetOprtFailure(od, std::move(failure.At(ToFsPath(U16View(pszZipPath)))));
        return false;
    case PackageVerdict::Damaged:
        SetOprtFailure(od, std::move(failure.At(ToFsPath(U16View(pszZipPath)))));
        PcDeleteFile(pszZipPath);
        r.szPCVer[0] = 0;
        return false;
    case PackageVerdict::Refused:
        // Its text is the reason the step's one box gives.
        SetOprtFailure(od, std::move(failure));
        return false;
    }
    return false;
}

// Every entry judged against the card before the installed version goes; a refusal keeps
// the package on the PC, as a download would bring the same file.
bool PlanFits(tagOprtData& od, HZIP zip, const tagKSDataVer& r, const CDataRoot& root) {
    const tagKSDataInfo& info = od.stData.stDataInfo;
    const std::span<const tagKSDataVer> catalogue(
        info.pDataVers.get(), info.pDataVers ? static_cast<std::size_t>(info.nDataNum) : 0);
    kestrel::Failure failure;
    if (CheckInstallPlan(zip, root.Fd(), r, catalogue, "install " + U8(U16View(r.szName)), failure))
        return true;
    if (failure.text.empty()) {
        SetOprtFailure(od, std::move(failure.At(root.Path(), failure.error)));
        return false;
    }
    SetOprtText(od, failure.text);
    SetOprtFailure(od, std::move(failure));
    SendShowMsg(od);
    return false;
}

// The install is done only when the list, reading the stamp back from the card as it
// does, finds the version the catalogue offers; otherwise the record says what the card
// holds and the step fails.
std::int32_t StampOnCard(tagOprtData& od, CDevice* pDevice, const CDataRoot& root, tagKSDataVer& r,
                         const char16_t* pszBaseDir) {
    if (TargetKey(U16View(r.szVerFile)).empty())
        return 1;  // no stamp file: nothing the list could read either
    if (!root.StillThere())
        return SetOprtFailure(od,
                              PackageFailure(kestrel::FailureKind::DeviceGone, r).Because(u"手机已断开连接"));
    char onCard[sizeof r.szPNDVer] = {};
    GetPNDDataVer(pDevice, pszBaseDir, &r, onCard);
    if (CompareVer(r.szVer, onCard) == STATE_SAME)
        return 1;
    const std::string was(onCard, BoundedLen(onCard, sizeof onCard));
    const std::string offered(r.szVer, BoundedLen(r.szVer, sizeof r.szVer));
    StrLog("install " + U8(U16View(r.szName)) + ": the stamp read back from the card is [" + was +
           "], the catalogue offers " + offered);
    std::memcpy(r.szPNDVer, onCard, sizeof r.szPNDVer);
    r.nState = CompareVer(r.szVer, r.szPNDVer);
    r.bPndLeft = onCard[0] == 0 ? 1 : 0;
    std::u16string stampName = ToNativePath(U16View(r.szVerFile));
    stampName.erase(0, stampName.find_first_not_of(u'/'));
    return SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Disk, r)
                                  .Because(u"安装后手机上的版本" + Utf8ToU16(was) + u"与服务器的版本" +
                                           Utf8ToU16(offered) + u"不符")
                                  .InEntry(stampName)
                                  .At(root.Path() + "/" + ToFsPath(stampName)));
}

// The new version unpacked into the staging folder and swapped in: the installed version
// stays whole until the new one is on the card. A failure before the swap costs nothing
// of the phone's; one during it is finished by the next install.
bool StagedUnpack(tagOprtData& od, ZipHandle zip, CDevice* pDevice, const CDataRoot& root, tagKSDataVer& r,
                  const char16_t* pszBaseDir) {
    const std::string who = "install " + U8(U16View(r.szName));
    CStaging staging(root.Fd());
    if (staging.NewFd() < 0) {
        const int error = errno;
        StrLog(who + ": cannot make the staging folder (" + std::strerror(error) + ")");
        staging.Discard();
        return SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Disk, r)
                                      .Because(u"无法在手机上建立临时文件夹")
                                      .At(root.Path() + "/" + ToFsPath(kStagingFolder), error));
    }
    if (!UnpackEntries(od, zip.get(), pDevice, root, staging.NewFd(), r, pszBaseDir) ||
        CloseZipU(zip.release()) != ZR_OK || !root.Flush(od)) {
        staging.Discard();
        return SetOprtFailure(
            od, PackageFailure(kestrel::FailureKind::Package, r).Because(u"数据包未能解压完成"));
    }
    if (PhonePulled(od, pDevice, root))
        return SetOprtFailure(od,
                              PackageFailure(kestrel::FailureKind::DeviceGone, r).Because(u"手机已断开连接"));
    switch (staging.Swap(
        r, [&] { return root.Flush(od); }, who)) {
    case SwapResult::Done:
        return true;
    case SwapResult::NotStarted:
        break;
    case SwapResult::Unfinished:
        // What the card holds now decides what the record says.
        GetPNDDataVer(pDevice, pszBaseDir, &r, r.szPNDVer);
        r.nState = CompareVer(r.szVer, r.szPNDVer);
        r.bPndLeft = r.szPNDVer[0] == 0 ? 1 : 0;
        break;
    }
    const int error = errno;
    return SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Disk, r)
                                  .Because(u"未能在手机上换上新版本")
                                  .At(root.Path(), error));
}

}  // namespace

std::int32_t UnzipDataZipDir(tagOprtData& od, CDevice* pDevice, std::int32_t, tagKSDataVer* pDataVer,
                             const char16_t* pszZipPath, const char16_t* pszBaseDir) {
    tagKSDataVer& r = *pDataVer;
    ZipHandle zip = OpenPackage(pszZipPath);
    if (!zip) {
        const int error = errno;
        StrLog("install " + U8(U16View(r.szName)) + ": cannot open package " + U8(U16View(pszZipPath)));
        return SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Package, r)
                                      .Because(u"无法打开电脑上的数据包")
                                      .At(ToFsPath(U16View(pszZipPath)), error));
    }
    const CDataRoot root(pszBaseDir);
    if (root.Fd() < 0)
        return SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Disk, r)
                                      .Because(u"无法打开手机上的数据文件夹")
                                      .At(root.Path(), root.Error()));
    if (!root.StillThere())
        return SetOprtFailure(od,
                              PackageFailure(kestrel::FailureKind::DeviceGone, r).Because(u"手机已断开连接"));
    const std::string who = "install " + U8(U16View(r.szName));
    if (!SettleStaging(
            root.Fd(), [&] { return root.Flush(od); }, who))
        return SetOprtFailure(od, PackageFailure(kestrel::FailureKind::Disk, r)
                                      .Because(u"无法处理上次安装在手机上留下的临时文件夹")
                                      .At(root.Path() + "/" + ToFsPath(kStagingFolder), errno));
    if (!EnoughRoom(od, pDevice, zip.get(), r, root))
        return 0;
    ShowStatus(od, r);
    if (!Sound(od, zip.get(), r, pszZipPath, pszBaseDir) || !PlanFits(od, zip.get(), r, root))
        return 0;
    if (RoomForBoth(pDevice, zip.get(), r, root)) {
        StrLog(who + ": staged beside the installed version");
        if (!StagedUnpack(od, std::move(zip), pDevice, root, r, pszBaseDir))
            return 0;
        return StampOnCard(od, pDevice, root, r, pszBaseDir);
    }
    StrLog(who + ": remove-first, the card has no room for both versions or cannot rename folders");
    // Only now, with a sound package and the card in place, does the installed version go.
    if (r.szPNDVer[0] != 0 && !DelDataZipDir(od, pDevice, &r, pszBaseDir))
        return 0;
    if (!UnpackEntries(od, zip.get(), pDevice, root, root.Fd(), r, pszBaseDir) ||
        CloseZipU(zip.release()) != ZR_OK || !root.Flush(od)) {
        RemovePartial(root, r, pszBaseDir);
        return SetOprtFailure(
            od, PackageFailure(kestrel::FailureKind::Package, r).Because(u"数据包未能解压完成"));
    }
    return StampOnCard(od, pDevice, root, r, pszBaseDir);
}

std::int32_t LoadLocDataZip(tagOprtData& od, CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVers,
                            std::int32_t nCityNum, const char16_t* pszLocPath, const char16_t* pszPndPath) {
    // No phone: a plain failure, not a space shortage on a card that is not there.
    if (!pDevice)
        return SetOprtFailure(
            od, kestrel::Failure(kestrel::FailureKind::DeviceGone, u"").Because(u"没有连接手机"));
    CPhoneLock lock;
    if (!lock.Acquire(od, pszPndPath))
        return 0;
    if (!IsPndFreeSpace(od, pDevice, od.nUnzipNeed))
        return 0;
    std::int32_t nResult = 0;
    for (;;) {
        // A cancel that came while the last package was being finished ends the step as
        // cancelled, not as done.
        if (od.bRunning == 0)
            return 0;
        std::int32_t id = -1;
        if (!pDataVers || !GetOperateID(pDataVers, nCityNum, CHECK_INSTALL, id))
            return nResult;
        nResult = 0;
        tagKSDataVer& r = pDataVers[id];

        const std::u16string zipPath =
            std::u16string(U16View(pszLocPath)) + u"\\" + std::u16string(U16View(r.szSubUrl));
        char16_t szZip[KS_MAX_PATH] = {};
        if (!CStrDeal::Copy(szZip, zipPath))
            return ShowRefusal(od, PackagePathTooLong(r, zipPath));
        if (!UnzipDataZipDir(od, pDevice, nOperate, &r, szZip, pszPndPath))
            return 0;
        nResult = 1;

        r.nState = STATE_SAME;
        r.bPndLeft = 0;
        std::memcpy(r.szPNDVer, r.szVer, sizeof r.szPNDVer);
        AddOprtDone(od, r);
        ChangeCheck(pDataVers, nCityNum, CHECK_INSTALL, id);
        SendOprtMsg(od, id, MSG_ITEM);
    }
}
