/*
 * Turns raw zip header fields into attributes and file times, with functions that keep no state.
 * The high byte of version-made-by decides how external attributes are read, for attributes and
 * links alike. DOS stamps and the extra field's Unix seconds both pass through UnixTimeToFileTime,
 * so they end on one scale. Two walkers step through extra fields by tag and length, but treat a
 * block that is cut short differently.
 */
#include "archive/ZipEntry.h"

#include "archive/Unzip.h"
#include "core/Bytes.h"

#include <ctime>

namespace {

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr std::uint16_t kExtendedTimestampTag = 0x5455;

using kestrel::Bytes::ReadLe16;
using kestrel::Bytes::ReadLe32;

// Hosts whose external attributes hold an MS-DOS attribute byte, not a Unix mode.
bool IsDosHost(std::uint32_t versionMadeBy) {
    switch (versionMadeBy >> 8) {
    case 0:   // MS-DOS / FAT
    case 7:   // Macintosh
    case 11:  // NTFS
    case 14:  // VFAT
        return true;
    default:
        return false;
    }
}

}  // namespace

std::uint32_t EntryAttributes(std::uint32_t versionMadeBy, std::uint32_t externalAttr) {
    if (IsDosHost(versionMadeBy))
        return externalAttr & (ZA_READONLY | ZA_HIDDEN | ZA_SYSTEM | ZA_FOLDER | ZA_ARCHIVE);
    // Unix mode in the upper 16 bits: the directory bit and the owner's write bit.
    std::uint32_t attr = ZA_ARCHIVE;
    // Mode 040755 arrives as 0x41ED0000 and gives archive and folder; a file of mode 0100444
    // arrives as 0x81240000 and gives archive and read-only.
    if (externalAttr & 0x40000000u)
        attr |= ZA_FOLDER;
    if (!(externalAttr & 0x00800000u))
        attr |= ZA_READONLY;
    return attr;
}

bool IsLinkEntry(std::uint32_t versionMadeBy, std::uint32_t externalAttr) {
    constexpr std::uint32_t kTypeMask = 0170000;
    constexpr std::uint32_t kLink = 0120000;
    // The whole type field is compared, since a link (0120000) shares its top bit with a regular
    // file (0100000).
    return !IsDosHost(versionMadeBy) && ((externalAttr >> 16) & kTypeMask) == kLink;
}

std::uint64_t UnixTimeToFileTime(std::int64_t t) {
    // The sum is signed so that times before 1970 work: -1 gives 116444735990000000.
    return static_cast<std::uint64_t>(t * 10000000LL + static_cast<std::int64_t>(kUnixEpochAsFileTime));
}

std::uint64_t DosTimeToFileTime(std::uint32_t dosDateTime) {
    const std::uint32_t date = dosDateTime >> 16;
    const std::uint32_t time = dosDateTime & 0xFFFF;
    std::tm tm{};
    // DOS years count from 1980, tm_year from 1900. 0x58216000 has year 44, month 1, day 1 and
    // hour 12: noon on 2024-01-01.
    tm.tm_year = static_cast<int>(80 + (date >> 9));
    tm.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(2 * (time & 0x1F));
    // Lets mktime decide whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    return UnixTimeToFileTime(static_cast<std::int64_t>(std::mktime(&tm)));
}

void ApplyExtendedTimestamp(const unsigned char* extra, std::size_t size, std::uint64_t& ftModify,
                            std::uint64_t& ftAccess, std::uint64_t& ftCreate) {
    std::size_t pos = 0;
    // pos never passes size here, because a skip beyond the end returns; otherwise the unsigned
    // difference would wrap.
    while (size - pos > 4) {
        const std::uint32_t tag = ReadLe16(extra + pos);
        const std::size_t len = ReadLe16(extra + pos + 2);
        const unsigned char* data = extra + pos + 4;
        const std::size_t avail = std::min(len, size - pos - 4);
        if (tag != kExtendedTimestampTag) {
            pos += 4 + len;
            if (pos > size)
                return;
            continue;
        }
        if (avail < 1)
            return;
        const unsigned flags = data[0];
        std::size_t at = 1;
        std::uint64_t* targets[3] = {&ftModify, &ftAccess, &ftCreate};
        // Times are packed without gaps, so the read position moves only for a set flag: flags 5
        // put the modify time at data + 1 and the create time at data + 5.
        for (int bit = 0; bit < 3; ++bit) {
            if (!(flags & (1u << bit)))
                continue;
            // A local block may carry fewer times than its flags announce.
            if (at + 4 > avail)
                return;
            *targets[bit] = UnixTimeToFileTime(ReadLe32(data + at));
            at += 4;
        }
        return;
    }
}

std::optional<std::span<const unsigned char>> FindExtraBlock(const unsigned char* extra, std::size_t size,
                                                             std::uint16_t tag) {
    std::size_t pos = 0;
    while (size - pos >= 4) {
        const std::size_t len = ReadLe16(extra + pos + 2);
        // Tested before the tag, so a cut-off block is not returned even when its tag matches. An
        // empty block does count and gives an empty span.
        if (len > size - pos - 4)
            return std::nullopt;
        if (ReadLe16(extra + pos) == tag)
            return std::span<const unsigned char>(extra + pos + 4, len);
        pos += 4 + len;
    }
    return std::nullopt;
}
