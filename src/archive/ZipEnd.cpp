/*
 * Recomputes the central directory's size from the directory itself and reports a correction only
 * if all checks agree. The end record is found first; its count and offset then drive a walk over
 * the central records, which must stop where the end record starts. Nothing is written: the result
 * is a file offset and a value for the caller to apply.
 */
#include "archive/ZipEnd.h"

#include "core/Bytes.h"

#include <algorithm>
#include <vector>

namespace {

using kestrel::Bytes::ReadLe16;
using kestrel::Bytes::ReadLe32;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocatorSize = 20;
// The end record and the longest comment it can carry.
constexpr std::uint64_t kMaxEndArea = kEndSize + 0xFFFF;

// Where the end record lies, searched backwards as minizip searches it: the last
// signature within reach of the file's end.
std::optional<std::uint64_t> FindEnd(CZipSource& source) {
    const std::uint64_t size = source.Size();
    if (size < kEndSize)
        return std::nullopt;
    const std::uint64_t from = size - std::min(size, kMaxEndArea);
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - from));
    if (source.ReadAt(from, tail.data(), tail.size()) != tail.size())
        return std::nullopt;
    // Starts at the last place where four bytes fit. The size check above keeps the subtraction
    // from wrapping: a 22-byte file tries 18 first, then goes down to 0.
    for (std::size_t i = tail.size() - 4 + 1; i-- > 0;) {
        if (ReadLe32(tail.data() + i) == kEndSignature)
            return from + i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TZipEndFix> FindDirectorySizeFix(CZipSource& source) {
    const std::optional<std::uint64_t> end = FindEnd(source);
    unsigned char e[kEndSize];
    if (!end || source.ReadAt(*end, e, kEndSize) != kEndSize)
        return std::nullopt;
    const std::uint32_t count = ReadLe16(e + 10);
    const std::uint32_t size = ReadLe32(e + 12);
    const std::uint32_t offset = ReadLe32(e + 16);
    // The sum is taken in 64 bits so that a large offset and size cannot wrap into a false match.
    if (static_cast<std::uint64_t>(offset) + size == *end || count == 0xFFFF || size == 0xFFFFFFFFu ||
        offset == 0xFFFFFFFFu)
        return std::nullopt;
    unsigned char locator[4];
    if (*end >= kLocatorSize && source.ReadAt(*end - kLocatorSize, locator, 4) == 4 &&
        ReadLe32(locator) == kZip64LocatorSignature)
        return std::nullopt;

    std::uint64_t pos = offset;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char c[kCentralSize];
        if (pos + kCentralSize > *end || source.ReadAt(pos, c, kCentralSize) != kCentralSize ||
            ReadLe32(c) != kCentralSignature)
            return std::nullopt;
        pos += kCentralSize + ReadLe16(c + 28) + ReadLe16(c + 30) + ReadLe16(c + 32);
    }
    // With offset 1000 and two records of 46 + 10 bytes, the walk stops at 1112; only an end
    // record at 1112 proves the size to be 112.
    if (pos != *end)
        return std::nullopt;
    return TZipEndFix{*end + 12, static_cast<std::uint32_t>(pos - offset)};
}
