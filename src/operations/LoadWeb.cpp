#include "operations/LoadWeb.h"

#include "archive/Unzip.h"
#include "archive/ZipText.h"
#include "catalogue/CheckData.h"
#include "core/AdjustToUrl.h"
#include "core/FdIo.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/UniqueFd.h"
#include "device/PcFile.h"
#include "net/download/KSLoad.h"
#include "operations/OprtData.h"
#include "operations/PackageCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kWebLocLen = 256;
constexpr int kObjectLen = 256;  // object address: at most 255 characters
constexpr std::size_t kResumeTextMax = 31;

bool ChosenForInstall(const tagKSDataVer& r) { return r.bCheck[CHECK_INSTALL] != 0 && r.szVer[0] != 0; }

bool OnPc(const tagKSDataVer& r) { return std::strncmp(r.szPCVer, r.szVer, sizeof r.szVer) == 0; }

bool Exists(const char16_t* path) { return PcGetFileAttributes(path) != INVALID_FILE_ATTRIBUTES; }

// The package's three files on the PC; a failure when its address could leave the PC
// folder or the longest does not fit a path.
struct PackageFiles {
    char16_t szZip[KS_MAX_PATH] = {};
    char16_t szPart[KS_MAX_PATH] = {};
    char16_t szResume[KS_MAX_PATH] = {};

    kestrel::Failure Build(const char16_t* pszLocPath, const tagKSDataVer& r) {
        const std::u16string name(U16View(r.szName));
        if (!IsSafeSubUrl(U16View(r.szSubUrl)))
            return kestrel::Failure(kestrel::FailureKind::Server,
                                    u"获取的地图数据信息中“" + name + u"”的下载地址无效！")
                .About(name);
        const std::u16string zip =
            std::u16string(U16View(pszLocPath)) + u"\\" + std::u16string(U16View(r.szSubUrl));
        if (!CStrDeal::Copy(szZip, zip) || !CStrDeal::Copy(szPart, zip + u".td1") ||
            !CStrDeal::Copy(szResume, zip + u".td2"))
            return PackagePathTooLong(r, zip + u".td1");
        return {};
    }
};

}  // namespace

std::int64_t ReadResumeOffset(const char16_t* path) {
    const kestrel::UniqueFile f(std::fopen(ToFsPath(U16View(path)).c_str(), "rb"));
    if (!f)
        return 0;
    char text[kResumeTextMax];
    const std::string_view digits(text, std::fread(text, 1, kResumeTextMax, f.get()));
    // Digits only: a sign is no offset.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return 0;
    return kestrel::Str::LeadingNumber(digits, kestrel::Str::Overflow::Saturate);
}

namespace {

// Replaced in one step: a crash while writing leaves the previous offset, which is
// still covered by the partial file's flushed bytes.
bool WriteResumeOffset(const char16_t* path, std::uint64_t written) {
    return ReplaceFile(ToFsPath(U16View(path)), std::to_string(written));
}

// A finished download is kept when it holds a sound zip package, and also when it is
// refused only for how it is made (a new download brings the same file). What fails is
// named in the log and in the failure.
PackageVerdict CheckDownload(const char16_t* path, const tagKSDataVer& r, kestrel::Failure& failure) {
    const ZipHandle zip(OpenZip(path, ""));
    const PackageVerdict verdict = CheckPackage(
        zip.get(), "download " + U16ToUtf8(U16View(r.szSubUrl)) + " (" + U16ToUtf8(U16View(path)) + ")",
        r.szName, failure);
    if (verdict == PackageVerdict::Damaged)
        failure.text =
            u"下载的 " + std::u16string(U16View(r.szName)) + u" 数据包已损坏，已删除，请重新下载！";
    return verdict;
}

// Why the downloader gave up on a package: the record its transfer answered with, about
// the package.
kestrel::Failure TransferFailure(kestrel::Failure f, const tagKSDataVer& r) {
    f.About(U16View(r.szName));
    return f;
}

// The base address (kind Server) or the connection (kind Network) the series needs could
// not be had. The downloader's own text when it gave one (it gives none after an abort),
// else ours.
std::int32_t NotConnected(tagOprtData& od, const char16_t* pszWebPath, kestrel::Failure f) {
    if (f.text.empty())
        f.text = f.kind == kestrel::FailureKind::Network ? u"链接网络失败!"
                                                         : u"获取的地图数据信息中的下载地址无效！";
    f.Answer(0, U16ToUtf8(U16View(pszWebPath)));
    return ShowRefusal(od, std::move(f));
}

// A successful download with the phone attached is followed by the install step.
bool InstallFollows(const tagOprtData& od) {
    return static_cast<std::uint32_t>(od.nMsgLevel) >= static_cast<std::uint32_t>(KS_MSG_LEVEL_QUIET);
}

// What the install step will ask of the card, from the catalogue's unpacked sizes: its
// first check (nUnzipNeed), then each package against what the packages before it took.
// A package that replaces installed data is credited with it (its old data goes first),
// so no update that could fit is refused; the install's own checks still follow.
std::int64_t PndNeedOfUpdate(const tagKSDataVer* pDataVers, std::int32_t nCityNum, std::int64_t nUnzipNeed) {
    std::int64_t nNeed = nUnzipNeed;
    std::int64_t nTaken = 0;
    for (std::int32_t i = 0; pDataVers && i < nCityNum; ++i) {
        const tagKSDataVer& r = pDataVers[i];
        if (!ChosenForInstall(r) || r.nState == STATE_NO_DATA)
            continue;
        nNeed = std::max(nNeed, nTaken + r.nUnzipSize);
        if (r.szPNDVer[0] == 0)
            nTaken += r.nUnzipSize;
    }
    return nNeed;
}

bool MoveFile(const char16_t* from, const char16_t* to) {
    return std::rename(ToFsPath(U16View(from)).c_str(), ToFsPath(U16View(to)).c_str()) == 0;
}

}  // namespace

std::int32_t LoadWebDataZip(tagOprtData& od, CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVers,
                            std::int32_t nCityNum, const char16_t* pszLocPath, const char16_t* pszWebPath) {
    char16_t szWebLoc[kWebLocLen] = {};
    // A connection made after a bad address would only replace the reason with its own.
    kestrel::Result<void> connected = od.stOnlyLoad.GetWebLoc(pszWebPath, szWebLoc, kWebLocLen);
    if (connected)
        connected = od.stOnlyLoad.Connect();
    od.stOnlyLoad.SetErrShow(0);

    od.nUnzipNeed = 0;
    od.nLoadTotal = 0;
    od.nLoadDone = 0;
    std::int32_t nToFetch = 0;
    std::int64_t nInPartial = 0;
    // Summed apart and published once: the progress timer already runs, and a total
    // still growing would shrink the share it has shown.
    std::int64_t nTotal = 0;
    std::int64_t nDone = 0;
    for (std::int32_t i = 0; pDataVers && i < nCityNum; ++i) {
        const tagKSDataVer& r = pDataVers[i];
        if (!ChosenForInstall(r))
            continue;
        od.nUnzipNeed = r.nUnzipSize;
        nTotal += r.nSize;
        if (OnPc(r)) {
            nDone += r.nSize;
            continue;
        }
        ++nToFetch;
        PackageFiles files;
        const bool built = !files.Build(pszLocPath, r);  // a failure is told by the transfer loop
        if (built) {
            const std::int64_t nPart = PcGetFileSize(files.szPart);
            if (nPart > 0)
                nInPartial += nPart;
        }
    }
    od.nLoadTotal = nTotal;
    od.nLoadDone = nDone;
    if (nToFetch == 0)
        return 1;
    if (!connected)
        return NotConnected(od, pszWebPath, connected.error());
    // An update that the phone cannot take is refused before a byte is fetched; a card
    // that cannot be asked (pulled out) leaves the download to the PC to go on.
    if (pDevice && nOperate == OPRT_INSTALL && InstallFollows(od)) {
        const std::int64_t nPndNeed = PndNeedOfUpdate(pDataVers, nCityNum, od.nUnzipNeed);
        const SpaceCheck c = CheckPndFreeSpace(pDevice, nPndNeed);
        if (c.bKnown && !c.bEnough && !IsPndFreeSpace(od, pDevice, nPndNeed))
            return 0;
    }
    if (!IsPcFreeSpace(od, od.nLoadTotal - od.nLoadDone - nInPartial))
        return 0;
    // The downloader's text is the failure's own: the step's one box shows it as its reason.
    return LoadWebDataZip_Load(od, pDevice, nOperate, pDataVers, nCityNum, pszLocPath, szWebLoc);
}

std::int32_t LoadWebDataZip_Load(tagOprtData& od, CDevice*, std::int32_t, tagKSDataVer* pDataVers,
                                 std::int32_t nCityNum, const char16_t* pszLocPath,
                                 const char16_t* pszWebLoc) {
    for (std::int32_t i = 0; pDataVers && i < nCityNum; ++i) {
        tagKSDataVer& r = pDataVers[i];
        if (!ChosenForInstall(r) || OnPc(r))
            continue;
        PackageFiles files;
        if (kestrel::Failure f = files.Build(pszLocPath, r))
            return ShowRefusal(od, std::move(f));

        if (Exists(files.szZip)) {
            const std::int64_t nLen = PcGetFileSize(files.szZip);
            if (nLen == r.nSize) {
                od.nLoadDone += nLen;
                std::memcpy(r.szPCVer, r.szVer, sizeof r.szPCVer);
                DeleteFile(files.szPart);
                DeleteFile(files.szResume);
                AddOprtDone(od, r);
                continue;
            }
            DeleteFile(files.szZip);
        }

        std::int64_t nOffset = 0;
        if (Exists(files.szPart)) {
            if (PcGetFileSize(files.szPart) != r.nSize) {
                DeleteFile(files.szPart);
                DeleteFile(files.szResume);
            } else {
                nOffset = ReadResumeOffset(files.szResume);
                // An offset at or past the end could never be asked for again: the
                // package would fail the same way on every attempt. Start it over.
                if (nOffset >= r.nSize)
                    nOffset = 0;
            }
        }

        char16_t szFolder[KS_MAX_PATH] = {};
        if (PcGetParentFolder(files.szPart, szFolder))
            PcCreateFolder(szFolder);

        const std::u16string object =
            std::u16string(U16View(pszWebLoc)) + std::u16string(U16View(r.szSubUrl));
        char16_t szObject[kObjectLen] = {};
        if (!CStrDeal::Copy(szObject, object))
            return ShowRefusal(od, kestrel::Failure(kestrel::FailureKind::PathTooLong,
                                                    u"数据包“" + std::u16string(U16View(r.szName)) +
                                                        u"”的下载地址太长，无法下载！")
                                       .About(U16View(r.szName))
                                       .Answer(0, U16ToUtf8(object)));
        AdjustToUrl(szObject);

        // During the transfer the offset follows the flushed bytes, so a crash resumes
        // close to where it stopped.
        const auto onDurable = [&files](std::uint64_t nDurable) {
            WriteResumeOffset(files.szResume, nDurable);
        };
        for (std::int32_t nRetried = 0;; ++nRetried) {
            // A fresh start rewrites the partial file: an old offset would claim bytes that
            // are no longer there.
            if (nOffset == 0)
                DeleteFile(files.szResume);
            const kestrel::Result<void> loaded = od.stOnlyLoad.LoadObject(
                szObject, files.szPart, static_cast<std::uint64_t>(nOffset), onDurable);
            if (loaded)
                break;
            // The offset is on disk before any wait: a run ended while waiting resumes.
            const std::uint64_t nWritten = od.stOnlyLoad.GetHaveWrite();
            if (nWritten != 0)
                WriteResumeOffset(files.szResume, nWritten);
            if (!od.fnRetry || od.bRunning == 0 || !od.fnRetry(r, loaded.error(), nRetried))
                return SetOprtFailure(od, TransferFailure(loaded.error(), r));
            nOffset = static_cast<std::int64_t>(nWritten);
        }
        kestrel::Failure failure;
        const PackageVerdict verdict = CheckDownload(files.szPart, r, failure);
        // The verdict's text is the failure's own, shown as the reason in the step's box.
        if (verdict == PackageVerdict::Damaged) {
            DeleteFile(files.szPart);
            DeleteFile(files.szResume);
            return SetOprtFailure(od, std::move(failure));
        }
        DeleteFile(files.szZip);
        DeleteFile(files.szResume);
        if (!MoveFile(files.szPart, files.szZip)) {
            const int error = errno;
            return SetOprtFailure(od, kestrel::Failure(kestrel::FailureKind::Disk, u"")
                                          .About(U16View(r.szName))
                                          .Because(u"无法把下载完的数据包改名")
                                          .At(ToFsPath(U16View(files.szZip)), error));
        }
        std::memcpy(r.szPCVer, r.szVer, sizeof r.szPCVer);
        if (verdict == PackageVerdict::Refused)
            return SetOprtFailure(od, std::move(failure));
        od.nLoadDone += r.nSize;
        AddOprtDone(od, r);
        LoadWebPackageDone(od, i);
    }
    return 1;
}
