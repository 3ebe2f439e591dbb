/*
 * Turns what the archive library finds in an opened package into a verdict, a log line and a
 * failure record the user can read. CheckPackage runs the full archive test and sorts its result
 * into sound, damaged or refused; the fault recorded in the test's result picks the wording in
 * Describe, RefusalText and RefusalProblem. CheckPackageStamp separately finds the package's
 * version file, reads the version out of it and compares that with the catalogue's. Both fill the
 * caller's failure record first with the package's name, then add the reason and the entry where a
 * check fails. Nothing is kept between calls.
 */
#include "operations/PackageCheck.h"

#include "archive/ZipCheck.h"
#include "archive/ZipText.h"
#include "core/Log.h"
#include "core/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The navigation app's own folder below the data root, by which the phone is known: a
// map package never writes into it.
constexpr std::u16string_view kIdentFolder = u".ImageOnSDCard22";

// A number without a name here is still shown, in decimal after the Chinese word for number: 97
// gives "编号 97".
std::u16string MethodName(std::uint32_t method) {
    switch (method) {
    case 1:
        return u"Shrink";
    case 6:
        return u"Implode";
    case 9:
        return u"Deflate64";
    case 12:
        return u"bzip2";
    case 14:
        return u"LZMA";
    case 93:
        return u"zstd";
    case 95:
        return u"xz";
    case 98:
        return u"PPMd";
    default:
        return u"编号 " + Utf8ToU16(std::to_string(method));
    }
}

// Bytes D6 D0 become "D6 D0": the separator goes before each byte except the first. The buffer of
// four holds exactly a space, two digits and the terminator. The cast matters where char is
// signed, as D6 would otherwise be widened to FFFFFFD6 and be cut.
std::string Hex(std::string_view bytes) {
    std::string hex;
    for (const char c : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", hex.empty() ? "" : " ", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

// Builds the log's version of a fault. The name's raw bytes are added in hex, so that an entry
// whose name could not be decoded can still be identified.
std::string Describe(const kestrel::TZipCheck& c, ZRESULT zr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", zr);
    std::string line = "entry " + std::to_string(c.nBadIndex) + " " + U16ToUtf8(U16View(c.szBadName)) + " [" +
                       Hex(c.rawName) + "] (" + code + ")";
    switch (c.nFault) {
    case kestrel::ZipFault::Method:
        line += ": compression method " + std::to_string(c.nMethod) + " (" +
                U16ToUtf8(MethodName(c.nMethod)) + ") not supported";
        break;
    case kestrel::ZipFault::Encrypted:
        line += ": encrypted (method " + std::to_string(c.nMethod) + ")";
        break;
    case kestrel::ZipFault::Link:
        line += ": a symbolic link";
        break;
    case kestrel::ZipFault::UnreadableName:
        line += ": the name is neither UTF-8 nor GBK";
        break;
    case kestrel::ZipFault::BadName:
        line += ": a name the card or the unpack cannot take";
        break;
    case kestrel::ZipFault::SameTarget:
        line += ": the same file on the card as entry " + std::to_string(c.nOtherIndex) + " " +
                U16ToUtf8(U16View(c.szOtherName));
        break;
    case kestrel::ZipFault::Blocked:
        line += ": its path runs through the file of entry " + std::to_string(c.nOtherIndex) + " " +
                U16ToUtf8(U16View(c.szOtherName));
        break;
    case kestrel::ZipFault::KeptOut:
        line += ": inside the phone's identification folder";
        break;
    default:
        line += ": damaged";
        break;
    }
    return line;
}

std::u16string Quoted(const char16_t* name) { return u"“" + std::u16string(U16View(name)) + u"”"; }

// The default branch speaks for KeptOut. Damaged must not get here, or the user would be told
// about identification data; CheckPackage returns before the call in that case.
std::u16string RefusalText(const kestrel::TZipCheck& c, const char16_t* pszName) {
    const std::u16string pkg = std::u16string(U16View(pszName)) + u" 数据包";
    switch (c.nFault) {
    case kestrel::ZipFault::Method:
        return pkg + u"使用了本程序不支持的压缩方式（" + MethodName(c.nMethod) + u"），无法安装！";
    case kestrel::ZipFault::Encrypted:
        return pkg + u"已加密，本程序无法安装！";
    case kestrel::ZipFault::Link:
        return pkg + u"中含有链接文件" + Quoted(c.szBadName) + u"，无法安装！";
    case kestrel::ZipFault::UnreadableName:
        return pkg + u"中的文件名无法识别，无法安装！";
    case kestrel::ZipFault::BadName:
        return pkg + u"中的文件名" + Quoted(c.szBadName) + u"不能存放在手机存储卡上，无法安装！";
    case kestrel::ZipFault::SameTarget:
        return pkg + u"中的" + Quoted(c.szBadName) + u"与" + Quoted(c.szOtherName) +
               u"在手机存储卡上是同一个文件（不区分大小写），无法安装！";
    case kestrel::ZipFault::Blocked:
        return pkg + u"中的" + Quoted(c.szBadName) + u"要放在文件" + Quoted(c.szOtherName) +
               u"之下，无法安装！";
    default:
        return pkg + u"会改写手机的识别信息，无法安装！";
    }
}

// What is wrong with the refused entry, for the reason beside its name.
std::u16string RefusalProblem(const kestrel::TZipCheck& c) {
    // Takes the same cases as RefusalText, without the package's name and the closing words. A new
    // kind of fault needs a case in both, and in Describe, or it falls to their defaults.
    switch (c.nFault) {
    case kestrel::ZipFault::Method:
        return u"使用了本程序不支持的压缩方式（" + MethodName(c.nMethod) + u"）";
    case kestrel::ZipFault::Encrypted:
        return u"已加密";
    case kestrel::ZipFault::Link:
        return u"是链接文件";
    case kestrel::ZipFault::UnreadableName:
        return u"文件名无法识别";
    case kestrel::ZipFault::BadName:
        return u"文件名不能存放在手机存储卡上";
    case kestrel::ZipFault::SameTarget:
        return u"与" + Quoted(c.szOtherName) + u"在手机存储卡上是同一个文件（不区分大小写）";
    case kestrel::ZipFault::Blocked:
        return u"要放在文件" + Quoted(c.szOtherName) + u"之下";
    default:
        return u"会改写手机的识别信息";
    }
}

// A version text of a record or a stamp as the person reads it; bytes that are no
// UTF-8 become U+FFFD.
std::u16string VerText(const char* ver, std::size_t cap) {
    // The pointer no longer knows its array's size, so the caller passes it as the limit for the
    // length.
    return Utf8ToU16(std::string_view(ver, BoundedLen(ver, cap)));
}

}  // namespace

bool CheckPackageStamp(HZIP zip, const std::string& who, const tagKSDataVer& r, kestrel::Failure& failure) {
    const std::u16string stamp = TargetKey(U16View(r.szVerFile));
    // This return comes before failure is touched, so the caller's record stays as it was.
    if (stamp.empty())
        return true;  // nothing the list could read either
    failure = kestrel::Failure(kestrel::FailureKind::Package, u"").About(U16View(r.szName));
    std::vector<kestrel::TZipListItem> items;
    if (const ZRESULT zr = kestrel::ListZip(zip, &items); zr != ZR_OK) {
        StrLog((who + ": cannot list the entries for the stamp").c_str(), 0);
        failure.Because(kestrel::ZipResultText(zr));
        return false;
    }
    // Entries are matched by TargetKey, as the stamp was, not by their spelling. A folder of that
    // name does not count, and the first match is taken.
    const auto found = std::find_if(items.begin(), items.end(), [&](const kestrel::TZipListItem& e) {
        return !e.bFolder && TargetKey(e.strName) == stamp;
    });
    std::u16string stampName = ToNativePath(U16View(r.szVerFile));
    // Only leading slashes go, for the messages: "/a/b" is shown as "a/b".
    stampName.erase(0, stampName.find_first_not_of(u'/'));
    if (found == items.end()) {
        StrLog((who + ": no stamp entry " + U16ToUtf8(stampName)).c_str(), 0);
        failure.text = std::u16string(U16View(r.szName)) + u" 数据包中没有版本文件" +
                       Quoted(stampName.c_str()) + u"，无法安装！";
        failure.Because(u"数据包中没有版本文件").InEntry(stampName);
        return false;
    }
    // Read as the list reads the card's copy: the same span, the same cut, the rest zero.
    char ver[sizeof r.szPNDVer] = {};
    const TStampSpan span = GetStampSpan(r);
    std::string bytes;
    // The position in the list is used as the entry's index in the archive, so items must not be
    // sorted or filtered before this.
    const int index = static_cast<int>(found - items.begin());
    // With no readable span ver stays all zero, and the comparison below runs against an empty
    // version.
    if (span.bReadable) {
        if (const ZRESULT zr =
                kestrel::ReadZipEntryBytes(zip, index, static_cast<std::uint64_t>(span.nOffset),
                                           static_cast<std::size_t>(span.nLength), &bytes);
            zr != ZR_OK) {
            StrLog((who + ": cannot read the stamp entry " + U16ToUtf8(found->strName)).c_str(), 0);
            failure.Because(kestrel::ZipResultText(zr)).InEntry(found->strName);
            return false;
        }
        // At most one byte less than the array is copied, so the last one stays zero and ends the
        // text.
        std::memcpy(ver, bytes.data(), std::min(bytes.size(), sizeof ver - 1));
    }
    // Any result but STATE_SAME fails, so a package newer than the catalogue says is turned down
    // too.
    if (CompareVer(r.szVer, ver) == STATE_SAME)
        return true;
    const std::u16string mismatch = u"数据包中的版本" + VerText(ver, sizeof ver) + u"与服务器的版本" +
                                    VerText(r.szVer, sizeof r.szVer) + u"不符";
    // The version goes to the log as hex because VerText replaces bytes that are not UTF-8, which
    // would hide what the entry really holds.
    StrLog((who + ": stamp entry " + U16ToUtf8(found->strName) + " says [" +
            Hex(std::string_view(ver, BoundedLen(ver, sizeof ver))) + "], the catalogue offers " +
            std::string(r.szVer, BoundedLen(r.szVer, sizeof r.szVer)))
               .c_str(),
           0);
    failure.text = mismatch;
    failure.Because(mismatch).InEntry(found->strName);
    return false;
}

PackageVerdict CheckPackage(HZIP zip, const std::string& who, const char16_t* pszName,
                            kestrel::Failure& failure) {
    failure = kestrel::Failure(kestrel::FailureKind::Package, u"").About(U16View(pszName));
    // A file that did not open as an archive counts as damaged, not refused, since another
    // download may bring a good one.
    if (!zip) {
        StrLog((who + ": not a zip archive").c_str(), 0);
        failure.Because(kestrel::ZipResultText(ZR_NOFILE));
        return PackageVerdict::Damaged;
    }
    const std::u16string_view keepOut[] = {kIdentFolder};
    kestrel::TZipCheck check;
    const ZRESULT zr = kestrel::TestZip(zip, &check, keepOut);
    if (zr == ZR_OK) {
        // Clears the package name and kind set at the top, so that a sound package leaves no
        // failure behind.
        failure = {};
        return PackageVerdict::Sound;
    }
    StrLog((who + ": " + Describe(check, zr)).c_str(), 0);
    failure.InEntry(U16View(check.szBadName));
    // Damage gets only a reason from the result code. The faults below lie in how the package was
    // made, so they also get a full text for the user.
    if (check.nFault == kestrel::ZipFault::Damaged) {
        failure.Because(kestrel::ZipResultText(zr));
        return PackageVerdict::Damaged;
    }
    failure.text = RefusalText(check, pszName);
    failure.Because(RefusalProblem(check));
    return PackageVerdict::Refused;
}
