#include "operations/LoadWeb.h"

#include "archive/Unzip.h"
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

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kWebLocLen = 256;
constexpr int kObjectLen = 256;  // object address: at most 255 characters
constexpr std::size_t kResumeTextMax = 31;

bool Chosen(const tagKSDataVer& r) { return r.bCheck[CHECK_INSTALL] != 0 && r.szVer[0] != 0; }

bool OnPc(const tagKSDataVer& r) { return std::strncmp(r.szPCVer, r.szVer, sizeof r.szVer) == 0; }

bool Exists(const char16_t* path) { return PcGetFileAttributes(path) != INVALID_FILE_ATTRIBUTES; }

// The package's three files on the PC; false when the longest does not fit a path.
struct PackageFiles {
    char16_t szZip[KS_MAX_PATH] = {};
    char16_t szPart[KS_MAX_PATH] = {};
    char16_t szResume[KS_MAX_PATH] = {};

    bool Build(const char16_t* pszLocPath, const tagKSDataVer& r) {
        if (!IsSafeSubUrl(U16View(r.szSubUrl)))
            return false;
        const std::u16string zip =
            std::u16string(U16View(pszLocPath)) + u"\\" + std::u16string(U16View(r.szSubUrl));
        if (zip.size() + 4 >= KS_MAX_PATH)
            return false;
        CStrDeal::Copy(szZip, zip);
        CStrDeal::Copy(szPart, zip + u".td1");
        CStrDeal::Copy(szResume, zip + u".td2");
        return true;
    }
};

TransferRetryHook g_fnRetry;

}  // namespace

void SetTransferRetryHook(TransferRetryHook fn) { g_fnRetry = std::move(fn); }

std::int64_t ReadResumeOffset(const char16_t* path) {
    const kestrel::UniqueFile f(std::fopen(ToFsPath(U16View(path)).c_str(), "rb"));
    if (!f)
        return 0;
    char text[kResumeTextMax];
    const std::string_view digits(text, std::fread(text, 1, kResumeTextMax, f.get()));
    // Digits only: a sign is no offset.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return 0;
    const std::int64_t offset = kestrel::Str::LeadingNumber(digits, kestrel::Str::Overflow::Saturate);
    return offset > INT32_MAX ? 0 : offset;  // the downloader's offsets are 32-bit
}

namespace {

// Replaced in one step: a crash while writing leaves the previous offset, which is
// still covered by the partial file's flushed bytes.
bool WriteResumeOffset(const char16_t* path, std::uint32_t written) {
    return ReplaceFile(ToFsPath(U16View(path)), std::to_string(written));
}

// A finished download is kept when it holds a sound zip package, and also when it is
// refused only for how it is made (a new download brings the same file). What fails is
// named in the log.
PackageVerdict CheckDownload(const char16_t* path, const tagKSDataVer& r, std::u16string& refusal) {
    const ZipHandle zip(OpenZip(path, ""));
    return CheckPackage(zip.get(),
                        "download " + U16ToUtf8(U16View(r.szSubUrl)) + " (" + U16ToUtf8(U16View(path)) + ")",
                        r.szName, refusal);
}

bool MoveFile(const char16_t* from, const char16_t* to) {
    return std::rename(ToFsPath(U16View(from)).c_str(), ToFsPath(U16View(to)).c_str()) == 0;
}

}  // namespace

std::int32_t LoadWebDataZip(CDevice* pDevice, std::int32_t nOperate, tagKSDataVer* pDataVers,
                            std::int32_t nCityNum, const char16_t* pszLocPath, const char16_t* pszWebPath) {
    char16_t szWebLoc[kWebLocLen] = {};
    g_stOnlyLoad.GetWebLoc(pszWebPath, szWebLoc, kWebLocLen);
    g_stOnlyLoad.Connect();
    g_stOnlyLoad.SetErrShow(0);

    g_stOprtData.nUnzipNeed = 0;
    g_stOprtData.nLoadTotal = 0;
    g_stOprtData.nLoadDone = 0;
    std::int32_t nToFetch = 0;
    std::int64_t nInPartial = 0;
    for (std::int32_t i = 0; pDataVers && i < nCityNum; ++i) {
        const tagKSDataVer& r = pDataVers[i];
        if (!Chosen(r))
            continue;
        g_stOprtData.nUnzipNeed = r.nUnzipSize;
        g_stOprtData.nLoadTotal += r.nSize;
        if (OnPc(r)) {
            g_stOprtData.nLoadDone += r.nSize;
            continue;
        }
        ++nToFetch;
        PackageFiles files;
        if (files.Build(pszLocPath, r)) {
            const std::int64_t nPart = PcGetFileSize(files.szPart);
            if (nPart > 0)
                nInPartial += nPart;
        }
    }
    if (nToFetch == 0)
        return 1;
    if (!IsPcFreeSpace(g_stOprtData.nLoadTotal - g_stOprtData.nLoadDone - nInPartial))
        return 0;
    const std::int32_t nResult =
        LoadWebDataZip_Load(pDevice, nOperate, pDataVers, nCityNum, pszLocPath, szWebLoc);
    if (nResult == 0)
        g_stOnlyLoad.ShowLastErr();
    return nResult;
}

std::int32_t LoadWebDataZip_Load(CDevice*, std::int32_t, tagKSDataVer* pDataVers, std::int32_t nCityNum,
                                 const char16_t* pszLocPath, const char16_t* pszWebLoc) {
    for (std::int32_t i = 0; pDataVers && i < nCityNum; ++i) {
        tagKSDataVer& r = pDataVers[i];
        if (!Chosen(r) || OnPc(r))
            continue;
        PackageFiles files;
        if (!files.Build(pszLocPath, r))
            return 0;

        if (Exists(files.szZip)) {
            const std::int64_t nLen = PcGetFileSize(files.szZip);
            if (nLen == r.nSize) {
                g_stOprtData.nLoadDone += nLen;
                std::memcpy(r.szPCVer, r.szVer, sizeof r.szPCVer);
                DeleteFile(files.szPart);
                DeleteFile(files.szResume);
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
        if (object.size() >= static_cast<std::size_t>(kObjectLen))
            return 0;
        char16_t szObject[kObjectLen] = {};
        CStrDeal::Copy(szObject, object);
        AdjustToUrl(szObject);

        // During the transfer the offset follows the flushed bytes, so a crash resumes
        // close to where it stopped.
        const auto onDurable = [&files](std::uint32_t nDurable) {
            WriteResumeOffset(files.szResume, nDurable);
        };
        for (std::int32_t nRetried = 0;; ++nRetried) {
            // A fresh start rewrites the partial file: an old offset would claim bytes that
            // are no longer there.
            if (nOffset == 0)
                DeleteFile(files.szResume);
            if (g_stOnlyLoad.LoadObject(szObject, files.szPart, static_cast<std::uint32_t>(nOffset),
                                        onDurable))
                break;
            // The offset is on disk before any wait: a run ended while waiting resumes.
            const std::uint32_t nWritten = g_stOnlyLoad.GetHaveWrite();
            if (nWritten != 0)
                WriteResumeOffset(files.szResume, nWritten);
            if (!g_fnRetry || g_stOprtData.bRunning == 0 || !g_fnRetry(r, nRetried))
                return 0;
            nOffset = nWritten;
        }
        std::u16string refusal;
        const PackageVerdict verdict = CheckDownload(files.szPart, r, refusal);
        if (verdict == PackageVerdict::Damaged) {
            DeleteFile(files.szPart);
            DeleteFile(files.szResume);
            SetOprtText(u"下载的 " + std::u16string(U16View(r.szName)) +
                        u" 数据包已损坏，已删除，请重新下载！");
            SendShowMsg();
            return 0;
        }
        DeleteFile(files.szZip);
        DeleteFile(files.szResume);
        if (!MoveFile(files.szPart, files.szZip))
            return 0;
        std::memcpy(r.szPCVer, r.szVer, sizeof r.szPCVer);
        if (verdict == PackageVerdict::Refused) {
            SetOprtText(refusal);
            SendShowMsg();
            return 0;
        }
        g_stOprtData.nLoadDone += r.nSize;
    }
    return 1;
}
