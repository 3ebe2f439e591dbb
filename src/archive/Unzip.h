#pragma once
// Reading zip packages and unpacking their entries below a base folder.
// A small handle-based API: open, choose the base folder, count and describe the
// entries, unpack them one by one, close. Every call answers with a result code.

#include "core/Text.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using ZRESULT = std::uint32_t;

constexpr ZRESULT ZR_OK = 0;
constexpr ZRESULT ZR_NOFILE = 0x200;      // creating/opening a file failed; not a zip archive
constexpr ZRESULT ZR_WRITE = 0x400;       // writing the unpacked data failed
constexpr ZRESULT ZR_CORRUPT = 0x700;     // local header disagrees with the central directory
constexpr ZRESULT ZR_READ = 0x800;        // reading the archive failed
constexpr ZRESULT ZR_PASSWORD = 0x1000;   // encrypted entry, no usable password
constexpr ZRESULT ZR_ARGS = 0x10000;      // null handle, index out of range, bad argument
constexpr ZRESULT ZR_NOTUNZIP = 0x80000;  // handle is not an archive opened for reading
constexpr ZRESULT ZR_FLATE = 0x5000000;   // inflating failed (also: bad CRC, unknown method)

// File attribute bits of an entry.
constexpr std::uint32_t ZA_READONLY = 0x01;
constexpr std::uint32_t ZA_HIDDEN = 0x02;
constexpr std::uint32_t ZA_SYSTEM = 0x04;
constexpr std::uint32_t ZA_FOLDER = 0x10;
constexpr std::uint32_t ZA_ARCHIVE = 0x20;

// Times are 100-nanosecond intervals since 1601-01-01 UTC.
struct ZIPENTRY {
    std::int32_t nIndex;           // entry index; for index -1 the number of entries
    char16_t szName[KS_MAX_PATH];  // name after the name rules, safe below a base folder
    std::uint32_t dwAttr;
    std::uint64_t ftAccess;
    std::uint64_t ftCreate;
    std::uint64_t ftModify;
    std::int32_t nCompSize;  // saturated at INT32_MAX for entries of 2 GiB and more
    std::int32_t nUncompSize;
};

struct TUnzip;

struct TUnzipHandleData {
    TUnzipHandleData();
    ~TUnzipHandleData();
    TUnzipHandleData(const TUnzipHandleData&) = delete;
    TUnzipHandleData& operator=(const TUnzipHandleData&) = delete;

    std::int32_t nKind = 0;  // 1: an archive opened for reading
    std::unique_ptr<TUnzip> pUnzip;
};

using HZIP = TUnzipHandleData*;

// Null when the file is missing or not a zip archive. A null or empty password means none.
HZIP OpenZip(const char16_t* fn, const char* password);
ZRESULT SetUnzipBaseDir(HZIP hz, const char16_t* dir);
ZRESULT GetZipItem(HZIP hz, int index, ZIPENTRY* ze);
// fn is relative to the base folder unless it begins with "\" or "/".
ZRESULT UnzipItem(HZIP hz, int index, const char16_t* fn);
// Frees the handle; it must not be used afterwards.
ZRESULT CloseZipU(HZIP hz);

// Owning form for callers that want the handle closed on every path.
struct ZipCloser {
    void operator()(HZIP hz) const { CloseZipU(hz); }
};
using ZipHandle = std::unique_ptr<TUnzipHandleData, ZipCloser>;

namespace kestrel {

// Why a package cannot go onto the card as it is. Only Damaged may differ in another
// copy of the same package; the others are how the package was made.
enum class ZipFault : std::uint8_t {
    None,
    Damaged,         // structure, data, size or CRC
    Method,          // a compression method other than stored and deflate
    Encrypted,       // traditional or AES encryption
    Link,            // a symbolic link entry
    UnreadableName,  // name bytes that are neither UTF-8 nor GBK
    BadName,         // a name the unpack or a FAT/exFAT card refuses
    SameTarget,      // lands on the same file or folder as another entry (letter case aside)
    Blocked,         // its path runs through another entry's file
    KeptOut,         // lands in a folder the caller keeps out of reach
};

// A whole package checked before anything of it is written.
struct TZipCheck {
    std::uint64_t nUnpackedSize = 0;       // sum of the entries' sizes in the central directory
    std::int32_t nBadIndex = -1;           // the first faulty entry; -1 none
    char16_t szBadName[KS_MAX_PATH] = {};  // its name, when it could be described
    ZipFault nFault = ZipFault::None;
    std::uint32_t nMethod = 0;      // the entry's compression method
    std::string rawName;            // the entry's name bytes as the archive holds them
    std::int32_t nOtherIndex = -1;  // the entry it collides with (SameTarget, Blocked)
    char16_t szOtherName[KS_MAX_PATH] = {};
};

// The sum of the entries' unpacked sizes as the central directory gives them (which
// unpacking enforces); reads the directory, inflates nothing. Saturates.
ZRESULT GetZipUnpackedSize(HZIP hz, std::uint64_t* size);

// One entry as the central directory gives it: the name after the name rules, whether it
// is a folder, and its whole unpacked size (ZIPENTRY saturates it).
struct TZipListItem {
    std::u16string strName;
    bool bFolder = false;
    std::uint64_t nSize = 0;
};

// Every entry described, nothing inflated: what the package will put where.
ZRESULT ListZip(HZIP hz, std::vector<TZipListItem>* items);

// Reads, inflates and checks the size and CRC of every entry, writing nothing; uses the
// machine's cores. Then every entry's name and target as the unpack would meet them
// below the base folder (its length counts only when one was set), no entry inside the
// folders `keepOut` (relative to the base). The fault described in check is the first
// damaged entry; else the first entry refused for what it is (link, name bytes,
// encryption, method); else the first target fault (see CheckTargets). Its result code
// is the one unpacking gives (ZR_NOFILE for names, links and targets).
ZRESULT TestZip(HZIP hz, TZipCheck* check, std::span<const std::u16string_view> keepOut = {});

// The unpacked bytes of entry `index` from `offset` on, at most `length` of them (fewer
// where the entry ends before). Reads no more of the entry than that and checks no CRC:
// TestZip proves the whole. ZR_ARGS for a folder entry.
ZRESULT ReadZipEntryBytes(HZIP hz, int index, std::uint64_t offset, std::size_t length, std::string* out);

// Relative targets are created below this open folder, never through the base folder's
// path, which may since name another place (a card unmounted under us). The caller keeps
// the folder open while unpacking; -1 goes back to the path.
ZRESULT SetUnzipBaseFd(HZIP hz, int dirFd);

}  // namespace kestrel
