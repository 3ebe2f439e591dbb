#include "archive/Unzip.h"

#include "archive/ZipAhead.h"
#include "archive/ZipCheck.h"
#include "archive/ZipData.h"
#include "archive/ZipEnd.h"
#include "archive/ZipEntry.h"
#include "archive/ZipName.h"
#include "archive/ZipSource.h"
#include "archive/ZipTarget.h"
#include "core/Bytes.h"
#include "core/FsUtil.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kFlagEncrypted = 0x0001;
constexpr std::uint32_t kFlagUtf8 = 0x0800;
constexpr std::uint64_t kZip64Marker = 0xFFFFFFFFu;
// Extra threads only pay off once there is some data to inflate.
constexpr std::uint64_t kParallelFrom = 4 * 1024 * 1024;

std::int32_t Saturate(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(v);
}

timespec ToTimespec(std::uint64_t fileTime) {
    const std::int64_t since1970 = static_cast<std::int64_t>(fileTime) - 116444736000000000LL;
    std::int64_t sec = since1970 / 10000000;
    std::int64_t rest = since1970 % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --sec;
    }
    return timespec{static_cast<time_t>(sec), static_cast<long>(rest * 100)};
}

// Sizes and the local header's offset that the central record marks as Zip64 come from
// its Zip64 extra block (minizip 1.1 leaves sizes at the marker on 64-bit systems, see
// ZipData.h), in this order, present only for the marked fields.
void ResolveZip64(const unsigned char* extra, std::size_t size,
                  std::initializer_list<std::uint64_t*> fields) {
    const auto block = FindExtraBlock(extra, size, 0x0001);
    if (!block)
        return;
    std::size_t at = 0;
    for (std::uint64_t* field : fields) {
        if (*field != kZip64Marker)
            continue;
        if (at + 8 > block->size())
            return;
        *field = kestrel::Bytes::ReadLe64(block->data() + at);
        at += 8;
    }
}

}  // namespace

struct TUnzip {
    TUnzip() = default;
    ~TUnzip() {
        if (m_pUnzFile)
            unzClose(m_pUnzFile);
    }
    TUnzip(const TUnzip&) = delete;
    TUnzip& operator=(const TUnzip&) = delete;

    ZRESULT Seek(std::int32_t index);
    ZRESULT Describe(std::int32_t index);
    // The local header read without minizip, which refuses one whose name differs in
    // length from the central name.
    ZRESULT ReadLocalHeader(const unz_file_info64& info, TZipData& data, std::size_t& extraLen);
    // Describes every entry once and keeps the descriptions; badIndex names the entry
    // that could not be described.
    ZRESULT BuildTable(std::int32_t& badIndex);
    // Once the whole archive is described, the unpack gets a second thread inflating
    // ahead of it (on a machine with a second core, for an archive worth it).
    void StartAhead();

    struct Entry {
        ZIPENTRY ze;
        TZipData data;
        std::uint32_t flags;
        std::string rawName;  // the name's bytes in the archive
        bool readable;        // the bytes are text in the encoding they are read in
        bool link;
    };

    std::unique_ptr<CZipSource> m_source;  // outlives m_pUnzFile, which reads through it
    unzFile m_pUnzFile = nullptr;
    std::int32_t m_nCount = 0;
    std::int32_t m_nPosition = -1;  // entry the unzip layer stands on; -1 unknown
    ZIPENTRY m_stCachedEntry{};
    std::int32_t m_nCachedIndex = -1;
    TZipData m_stCachedData{};         // where and how the cached entry's data lies
    std::uint32_t m_nCachedFlags = 0;  // its general purpose flags
    std::string m_cachedRawName;       // its name's bytes
    bool m_bCachedReadable = true;     // they decode without loss
    bool m_bCachedLink = false;        // it is a symbolic link
    CEntryUnpacker m_unpacker;
    std::vector<Entry> m_table;  // every entry, once a whole-archive pass asked for it
    bool m_bTable = false;
    int m_baseFd = -1;                            // open base folder of the caller's, or -1
    bool m_bRootSet = false;                      // the caller chose the base folder
    std::string m_name = std::string(256, '\0');  // raw name of the entry being described
    std::vector<unsigned char> m_extra =
        std::vector<unsigned char>(256);  // its central, then local extra field
    char16_t m_szRootDir[KS_MAX_PATH]{};
    std::unique_ptr<CUnpackAhead> m_ahead;  // reads m_source: goes first
    bool m_bAheadTried = false;
};

TUnzipHandleData::TUnzipHandleData() = default;
TUnzipHandleData::~TUnzipHandleData() = default;

ZRESULT TUnzip::Seek(std::int32_t index) {
    if (m_nPosition < 0 || m_nPosition > index) {
        m_nPosition = -1;
        if (unzGoToFirstFile(m_pUnzFile) != UNZ_OK)
            return ZR_READ;
        m_nPosition = 0;
    }
    while (m_nPosition < index) {
        if (unzGoToNextFile(m_pUnzFile) != UNZ_OK) {
            m_nPosition = -1;
            return ZR_READ;
        }
        ++m_nPosition;
    }
    return ZR_OK;
}

ZRESULT TUnzip::Describe(std::int32_t index) {
    if (index == m_nCachedIndex)
        return ZR_OK;
    if (m_bTable) {
        const Entry& e = m_table[static_cast<std::size_t>(index)];
        m_stCachedEntry = e.ze;
        m_stCachedData = e.data;
        m_nCachedFlags = e.flags;
        m_cachedRawName = e.rawName;
        m_bCachedReadable = e.readable;
        m_bCachedLink = e.link;
        m_nCachedIndex = index;
        return ZR_OK;
    }
    if (const ZRESULT zr = Seek(index); zr != ZR_OK)
        return zr;
    // The whole name, so that no cut can change what the name rules see. The buffers
    // grow to what the entry needs; most names and extra fields are short.
    unz_file_info64 info{};
    for (;;) {
        if (unzGetCurrentFileInfo64(m_pUnzFile, &info, m_name.data(), m_name.size(), m_extra.data(),
                                    m_extra.size(), nullptr, 0) != UNZ_OK)
            return ZR_READ;
        if (info.size_filename < m_name.size() && info.size_file_extra <= m_extra.size())
            break;
        m_name.resize(std::max<std::size_t>(m_name.size(), info.size_filename + 1));
        m_extra.resize(std::max<std::size_t>(m_extra.size(), info.size_file_extra));
    }
    std::string_view rawName(m_name.data(), info.size_filename);
    rawName = rawName.substr(0, rawName.find('\0'));
    TZipData data{};
    data.compSize = info.compressed_size;
    data.uncompSize = info.uncompressed_size;
    data.crc = static_cast<std::uint32_t>(info.crc);
    data.method = static_cast<std::uint32_t>(info.compression_method);
    ResolveZip64(m_extra.data(), info.size_file_extra, {&data.uncompSize, &data.compSize});

    ZIPENTRY ze{};
    ze.nIndex = index;
    const std::optional<std::string> unicode = UnicodePathName(
        m_extra.data(), info.size_file_extra, std::string_view(m_name.data(), info.size_filename));
    const std::string_view textName = unicode ? std::string_view(*unicode) : rawName;
    const bool utf8 = unicode || (info.flag & kFlagUtf8) != 0;
    const std::u16string decoded = DecodeZipName(textName, utf8);
    const bool whole = CStrDeal::Copy(ze.szName, ApplyNameRules(decoded));
    ze.dwAttr = EntryAttributes(static_cast<std::uint32_t>(info.version),
                                static_cast<std::uint32_t>(info.external_fa));
    // A name that ends in a separator is a folder whatever attributes its maker wrote.
    // Judged on the decoded text: a GBK character may end in the byte of a backslash.
    if (!decoded.empty() && kestrel::Fs::IsSeparator(decoded.back()))
        ze.dwAttr |= ZA_FOLDER;
    ze.nCompSize = Saturate(data.compSize);
    ze.nUncompSize = Saturate(data.uncompSize);
    ze.ftModify = ze.ftAccess = ze.ftCreate = DosTimeToFileTime(static_cast<std::uint32_t>(info.dosDate));
    m_stCachedEntry = ze;  // named even when its local header fails below (not cached then)
    m_cachedRawName.assign(rawName);
    m_nCachedIndex = -1;

    // Raw opening checks the local header against the central directory without
    // starting to inflate; it also tells where the data begins. The local extra
    // field holds the timestamps.
    std::size_t extraLen = 0;
    if (unzOpenCurrentFile2(m_pUnzFile, nullptr, nullptr, 1) == UNZ_OK) {
        data.offset = unzGetCurrentFileZStreamPos64(m_pUnzFile);
        const int localSize = unzGetLocalExtrafield(m_pUnzFile, nullptr, 0);
        if (localSize > 0 && static_cast<std::size_t>(localSize) > m_extra.size())
            m_extra.resize(static_cast<std::size_t>(localSize));
        const int got = localSize > 0 ? unzGetLocalExtrafield(m_pUnzFile, m_extra.data(),
                                                              static_cast<unsigned>(localSize))
                                      : localSize;
        unzCloseCurrentFile(m_pUnzFile);
        if (got < 0)
            return ZR_READ;
        extraLen = static_cast<std::size_t>(got);
    } else if (const ZRESULT zr = ReadLocalHeader(info, data, extraLen); zr != ZR_OK) {
        return zr;
    }
    ApplyExtendedTimestamp(m_extra.data(), extraLen, ze.ftModify, ze.ftAccess, ze.ftCreate);

    m_stCachedEntry = ze;
    m_nCachedIndex = index;
    m_stCachedData = data;
    m_nCachedFlags = static_cast<std::uint32_t>(info.flag);
    // A name cut to its field would be another name: it counts as one that cannot be read.
    m_bCachedReadable = whole && IsReadableZipName(textName, utf8);
    m_bCachedLink =
        IsLinkEntry(static_cast<std::uint32_t>(info.version), static_cast<std::uint32_t>(info.external_fa));
    return ZR_OK;
}

ZRESULT TUnzip::ReadLocalHeader(const unz_file_info64& info, TZipData& data, std::size_t& extraLen) {
    using kestrel::Bytes::ReadLe16;
    using kestrel::Bytes::ReadLe32;
    constexpr std::size_t kCentralSize = 46;
    constexpr std::size_t kLocalSize = 30;
    // The central record minizip stands on, found again by its position; the name the
    // description was made from must be the one there (no data in front of the archive).
    const std::uint64_t central = unzGetOffset64(m_pUnzFile);
    unsigned char c[kCentralSize];
    std::string name(info.size_filename, '\0');
    if (m_source->ReadAt(central, c, kCentralSize) != kCentralSize || ReadLe32(c) != 0x02014b50 ||
        ReadLe16(c + 28) != info.size_filename ||
        m_source->ReadAt(central + kCentralSize, name.data(), name.size()) != name.size() ||
        name != std::string_view(m_name.data(), info.size_filename))
        return ZR_CORRUPT;
    std::uint64_t local = ReadLe32(c + 42);
    std::uint64_t uncomp = ReadLe32(c + 24);
    std::uint64_t comp = ReadLe32(c + 20);
    ResolveZip64(m_extra.data(), info.size_file_extra, {&uncomp, &comp, &local});

    // Apart from its name the local header must still agree: a header, the same method.
    unsigned char h[kLocalSize];
    if (m_source->ReadAt(local, h, kLocalSize) != kLocalSize || ReadLe32(h) != 0x04034b50 ||
        ReadLe16(h + 8) != info.compression_method)
        return ZR_CORRUPT;
    const std::size_t nameLen = ReadLe16(h + 26);
    extraLen = ReadLe16(h + 28);
    if (extraLen > m_extra.size())
        m_extra.resize(extraLen);
    if (m_source->ReadAt(local + kLocalSize + nameLen, m_extra.data(), extraLen) != extraLen)
        return ZR_READ;
    data.offset = local + kLocalSize + nameLen + extraLen;
    return ZR_OK;
}

ZRESULT TUnzip::BuildTable(std::int32_t& badIndex) {
    badIndex = -1;
    if (m_bTable)
        return ZR_OK;
    std::vector<Entry> table;
    table.reserve(static_cast<std::size_t>(m_nCount));
    for (std::int32_t i = 0; i < m_nCount; ++i) {
        if (const ZRESULT zr = Describe(i); zr != ZR_OK) {
            badIndex = i;
            return zr;
        }
        table.push_back(Entry{m_stCachedEntry, m_stCachedData, m_nCachedFlags, m_cachedRawName,
                              m_bCachedReadable, m_bCachedLink});
    }
    m_table = std::move(table);
    m_bTable = true;
    return ZR_OK;
}

void TUnzip::StartAhead() {
    if (m_bAheadTried || !m_bTable)
        return;
    m_bAheadTried = true;
    std::uint64_t packed = 0;
    for (const Entry& e : m_table)
        packed += e.data.compSize;
    if (std::thread::hardware_concurrency() < 2 || m_table.size() < 2 || packed < kParallelFrom)
        return;
    std::vector<TZipData> entries;
    std::vector<bool> wanted;
    entries.reserve(m_table.size());
    wanted.reserve(m_table.size());
    for (const Entry& e : m_table) {
        entries.push_back(e.data);
        // Only inflating is worth a second core: handing stored data from one core to the
        // other costs about what reading it does. What UnzipItem refuses before reading is
        // never read ahead.
        wanted.push_back(!(e.ze.dwAttr & ZA_FOLDER) && !(e.flags & kFlagEncrypted) &&
                         e.data.method == Z_DEFLATED);
    }
    m_ahead = CUnpackAhead::Start(*m_source, std::move(entries), std::move(wanted));
}

namespace {

ZRESULT CheckHandle(HZIP hz) {
    if (!hz)
        return ZR_ARGS;
    if (hz->nKind != 1 || !hz->pUnzip)
        return ZR_NOTUNZIP;
    return ZR_OK;
}

// minizip takes an end record found at offset 0 for none at all, so the archive
// without entries (nothing but that record) needs recognising here.
bool IsEmptyArchive(CZipSource& source) {
    unsigned char eocd[22];
    if (source.ReadAt(0, eocd, sizeof eocd) != sizeof eocd)
        return false;
    static const unsigned char kEmpty[20] = {'P', 'K', 5, 6};
    const std::size_t commentLen = kestrel::Bytes::ReadLe16(eocd + 20);
    unsigned char probe;
    return std::memcmp(eocd, kEmpty, sizeof kEmpty) == 0 &&
           source.ReadAt(sizeof eocd + commentLen, &probe, 1) == 0;
}

// Sets the base folder text with its trailing separator; false when it cannot fit.
bool SetRoot(TUnzip& z, std::u16string_view dir) {
    if (dir.empty())
        return false;
    std::u16string root(dir);
    // Base folder texts end in a separator; both kinds count.
    if (!kestrel::Fs::IsSeparator(root.back()))
        root += u'\\';
    if (root.size() >= KS_MAX_PATH)
        return false;
    (void)CStrDeal::Copy(z.m_szRootDir, root);  // measured above
    return true;
}

}  // namespace

// Debian's minizip has no decryption, so no password can open anything: an encrypted
// entry fails on its own flag and unencrypted entries need none.
HZIP OpenZip(const char16_t* fn, const char* /*password*/) {
    if (!fn || !*fn)
        return nullptr;
    auto z = std::make_unique<TUnzip>();

    std::string cwd(PATH_MAX, '\0');
    if (!::getcwd(cwd.data(), cwd.size()) || !SetRoot(*z, Utf8ToU16(cwd.c_str())))
        SetRoot(*z, u".\\");

    z->m_source = CZipSource::Open(ToFsPath(U16View(fn)));
    if (!z->m_source)
        return nullptr;
    if (const std::optional<TZipEndFix> fix = FindDirectorySizeFix(*z->m_source)) {
        std::string le(4, '\0');
        for (std::size_t i = 0; i < le.size(); ++i)
            le[i] = static_cast<char>(fix->size >> (8 * i));
        z->m_source->Overlay(fix->at, std::move(le));
    }
    zlib_filefunc64_def funcs = CZipSource::FileFuncs();
    z->m_pUnzFile = unzOpen2_64(z->m_source.get(), &funcs);
    if (!z->m_pUnzFile && !IsEmptyArchive(*z->m_source))
        return nullptr;
    unz_global_info64 gi{};
    if (z->m_pUnzFile && (unzGetGlobalInfo64(z->m_pUnzFile, &gi) != UNZ_OK ||
                          gi.number_entry > static_cast<ZPOS64_T>(INT32_MAX)))
        return nullptr;
    z->m_nCount = static_cast<std::int32_t>(gi.number_entry);

    auto handle = std::make_unique<TUnzipHandleData>();
    handle->nKind = 1;
    handle->pUnzip = std::move(z);
    return handle.release();
}

ZRESULT SetUnzipBaseDir(HZIP hz, const char16_t* dir) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    if (!SetRoot(*hz->pUnzip, U16View(dir)))
        return ZR_ARGS;
    hz->pUnzip->m_bRootSet = true;
    return ZR_OK;
}

ZRESULT GetZipItem(HZIP hz, int index, ZIPENTRY* ze) {
    if (ze) {
        ze->nIndex = 0;
        ze->szName[0] = 0;
        ze->nUncompSize = 0;
    }
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    TUnzip& z = *hz->pUnzip;
    if (!ze || index < -1 || index >= z.m_nCount)
        return ZR_ARGS;
    if (index == -1) {
        *ze = ZIPENTRY{};
        ze->nIndex = z.m_nCount;
        return ZR_OK;
    }
    if (const ZRESULT zr = z.Describe(index); zr != ZR_OK)
        return zr;
    *ze = z.m_stCachedEntry;
    return ZR_OK;
}

ZRESULT UnzipItem(HZIP hz, int index, const char16_t* fn) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    TUnzip& z = *hz->pUnzip;
    if (index < 0 || index >= z.m_nCount || !fn)
        return ZR_ARGS;
    if (const ZRESULT zr = z.Describe(index); zr != ZR_OK)
        return zr;
    const ZIPENTRY& ze = z.m_stCachedEntry;
    const TZipTarget target{U16View(z.m_szRootDir), U16View(fn), z.m_baseFd};

    if (ze.dwAttr & ZA_FOLDER)
        return MakeTargetFolder(target);
    // Checked before anything is created: such data is never read.
    if (z.m_nCachedFlags & kFlagEncrypted)
        return ZR_PASSWORD;
    if (z.m_stCachedData.method != 0 && z.m_stCachedData.method != Z_DEFLATED)
        return ZR_FLATE;

    CUniqueFd out;
    if (const ZRESULT zr = CreateTargetFile(target, (ze.dwAttr & ZA_READONLY) != 0, out); zr != ZR_OK)
        return zr;
    z.StartAhead();
    std::optional<ZRESULT> ahead;
    if (z.m_ahead)
        ahead = z.m_ahead->WriteTo(static_cast<std::size_t>(index), out.Get());
    if (const ZRESULT zr = ahead ? *ahead : z.m_unpacker.Unpack(*z.m_source, z.m_stCachedData, out.Get());
        zr != ZR_OK)
        return zr;
    // Creation time cannot be set here; access and modification can.
    const timespec times[2] = {ToTimespec(ze.ftAccess), ToTimespec(ze.ftModify)};
    ::futimens(out.Get(), times);
    return out.Close() ? ZR_OK : ZR_WRITE;
}

ZRESULT CloseZipU(HZIP hz) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    std::unique_ptr<TUnzipHandleData> owner(hz);
    owner->nKind = 0;
    return ZR_OK;
}

namespace kestrel {

namespace {

constexpr unsigned kMaxTestThreads = 4;

constexpr std::uint32_t kFlagStrongEncryption = 0x0040;
constexpr std::uint32_t kMethodAes = 99;

// What the entry is, judged without reading its data; None when only its data can tell.
ZipFault EntryFault(const TUnzip::Entry& e) {
    if (e.link)
        return ZipFault::Link;
    if (!e.readable)
        return ZipFault::UnreadableName;
    if (e.ze.dwAttr & ZA_FOLDER)
        return ZipFault::None;  // nothing of its data is ever read
    if ((e.flags & (kFlagEncrypted | kFlagStrongEncryption)) || e.data.method == kMethodAes)
        return ZipFault::Encrypted;
    if (e.data.method != 0 && e.data.method != Z_DEFLATED)
        return ZipFault::Method;
    return ZipFault::None;
}

// The code unpacking the entry gives for the fault.
ZRESULT FaultCode(ZipFault fault) {
    switch (fault) {
    case ZipFault::None:
        return ZR_OK;
    case ZipFault::Encrypted:
        return ZR_PASSWORD;
    case ZipFault::Method:
    case ZipFault::Damaged:
        return ZR_FLATE;
    default:
        return ZR_NOFILE;
    }
}

ZRESULT TestEntry(CEntryUnpacker& unpacker, const CZipSource& source, const TUnzip::Entry& e) {
    if ((e.ze.dwAttr & ZA_FOLDER) || EntryFault(e) != ZipFault::None)
        return ZR_OK;  // its data is never read; what it is refuses it
    return unpacker.Unpack(source, e.data, -1);
}

void NameFault(TZipCheck& check, ZipFault fault, const std::vector<TUnzip::Entry>& table, std::size_t index) {
    const TUnzip::Entry& e = table[index];
    check.nFault = fault;
    check.nBadIndex = static_cast<std::int32_t>(index);
    (void)CStrDeal::Copy(check.szBadName, U16View(e.ze.szName));  // a field of the same size
    check.nMethod = e.data.method;
    check.rawName = e.rawName;
}

// Names, links, methods and targets: the first fault as the check reports it.
ZRESULT FindStaticFault(const TUnzip& z, TZipCheck& check, std::span<const std::u16string_view> keepOut) {
    const auto& table = z.m_table;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (const ZipFault fault = EntryFault(table[i]); fault != ZipFault::None) {
            NameFault(check, fault, table, i);
            return FaultCode(fault);
        }
    }
    std::vector<TTargetEntry> targets;
    targets.reserve(table.size());
    for (const TUnzip::Entry& e : table)
        targets.push_back(TTargetEntry{U16View(e.ze.szName), (e.ze.dwAttr & ZA_FOLDER) != 0});
    const TTargetFault fault =
        CheckTargets(targets, z.m_bRootSet ? U16View(z.m_szRootDir) : std::u16string_view(), keepOut);
    if (fault.fault == ZipFault::None)
        return ZR_OK;
    NameFault(check, fault.fault, table, fault.index);
    if (fault.fault == ZipFault::SameTarget || fault.fault == ZipFault::Blocked) {
        check.nOtherIndex = static_cast<std::int32_t>(fault.other);
        (void)CStrDeal::Copy(check.szOtherName, U16View(table[fault.other].ze.szName));  // same size
    }
    return FaultCode(fault.fault);
}

std::uint64_t SumSizes(const std::vector<TUnzip::Entry>& table) {
    std::uint64_t sum = 0;
    for (const TUnzip::Entry& e : table)
        sum = e.data.uncompSize > UINT64_MAX - sum ? UINT64_MAX : sum + e.data.uncompSize;
    return sum;
}

}  // namespace

ZRESULT GetZipUnpackedSize(HZIP hz, std::uint64_t* size) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    if (!size)
        return ZR_ARGS;
    *size = 0;
    TUnzip& z = *hz->pUnzip;
    std::int32_t bad = -1;
    if (const ZRESULT zr = z.BuildTable(bad); zr != ZR_OK)
        return zr;
    *size = SumSizes(z.m_table);
    return ZR_OK;
}

ZRESULT ListZip(HZIP hz, std::vector<TZipListItem>* items) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    if (!items)
        return ZR_ARGS;
    items->clear();
    TUnzip& z = *hz->pUnzip;
    std::int32_t bad = -1;
    if (const ZRESULT zr = z.BuildTable(bad); zr != ZR_OK)
        return zr;
    items->reserve(z.m_table.size());
    for (const TUnzip::Entry& e : z.m_table)
        items->push_back(TZipListItem{std::u16string(U16View(e.ze.szName)), (e.ze.dwAttr & ZA_FOLDER) != 0,
                                      e.data.uncompSize});
    return ZR_OK;
}

ZRESULT TestZip(HZIP hz, TZipCheck* check, std::span<const std::u16string_view> keepOut) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    if (!check)
        return ZR_ARGS;
    *check = TZipCheck{};
    TUnzip& z = *hz->pUnzip;
    if (const ZRESULT zr = z.BuildTable(check->nBadIndex); zr != ZR_OK) {
        check->nFault = ZipFault::Damaged;
        if (check->nBadIndex >= 0) {
            (void)CStrDeal::Copy(check->szBadName, U16View(z.m_stCachedEntry.szName));  // same size
            check->rawName = z.m_cachedRawName;
        }
        return zr;
    }
    check->nUnpackedSize = SumSizes(z.m_table);

    const auto& table = z.m_table;
    const CZipSource& source = *z.m_source;
    std::atomic<std::size_t> next{0};
    std::mutex badMutex;
    std::size_t badIndex = table.size();
    ZRESULT badCode = ZR_OK;
    // Entries are taken in turn; after a fault no later entry is started.
    auto work = [&](CEntryUnpacker& unpacker) {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= table.size())
                return;
            {
                std::lock_guard lock(badMutex);
                if (i > badIndex)
                    return;
            }
            if (const ZRESULT zr = TestEntry(unpacker, source, table[i]); zr != ZR_OK) {
                std::lock_guard lock(badMutex);
                if (i < badIndex) {
                    badIndex = i;
                    badCode = zr;
                }
            }
        }
    };

    std::uint64_t packed = 0;
    for (const TUnzip::Entry& e : table)
        packed += e.data.compSize;
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxTestThreads);
    const unsigned helpers = packed >= kParallelFrom && table.size() > 1 ? cores - 1 : 0;
    std::vector<std::unique_ptr<CEntryUnpacker>> unpackers;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            unpackers.push_back(std::make_unique<CEntryUnpacker>());
            threads.emplace_back(work, std::ref(*unpackers.back()));
        } catch (const std::system_error&) {
            break;  // no thread to be had: this one does the rest
        }
    }
    work(z.m_unpacker);
    for (std::thread& t : threads)
        t.join();

    // A damaged copy may come right with another download; what the package is made of
    // will not, so damage is named first.
    if (badCode == ZR_OK)
        return FindStaticFault(z, *check, keepOut);
    NameFault(*check, ZipFault::Damaged, table, badIndex);
    return badCode;
}

ZRESULT ReadZipEntryBytes(HZIP hz, int index, std::uint64_t offset, std::size_t length, std::string* out) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    TUnzip& z = *hz->pUnzip;
    if (!out || index < 0 || index >= z.m_nCount || length > SIZE_MAX - offset)
        return ZR_ARGS;
    out->clear();
    if (const ZRESULT zr = z.Describe(index); zr != ZR_OK)
        return zr;
    if (z.m_stCachedEntry.dwAttr & ZA_FOLDER)
        return ZR_ARGS;
    if (z.m_nCachedFlags & kFlagEncrypted)
        return ZR_PASSWORD;
    std::string head;
    if (const ZRESULT zr =
            ReadEntryHead(*z.m_source, z.m_stCachedData, static_cast<std::size_t>(offset) + length, &head);
        zr != ZR_OK)
        return zr;
    if (offset < head.size())
        out->assign(head, static_cast<std::size_t>(offset));
    return ZR_OK;
}

ZRESULT SetUnzipBaseFd(HZIP hz, int dirFd) {
    if (const ZRESULT zr = CheckHandle(hz); zr != ZR_OK)
        return zr;
    hz->pUnzip->m_baseFd = dirFd;
    return ZR_OK;
}

}  // namespace kestrel
