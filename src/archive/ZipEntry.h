#pragma once
// The parts of an entry description derived from raw archive fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Attribute bits from the version-made-by host and the external attributes.
std::uint32_t EntryAttributes(std::uint32_t versionMadeBy, std::uint32_t externalAttr);

// A symbolic link: the Unix file type in the upper half of the external attributes, on
// a host whose attributes are a Unix mode.
bool IsLinkEntry(std::uint32_t versionMadeBy, std::uint32_t externalAttr);

// An MS-DOS date (high 16 bits) and time (low 16 bits), taken as local time, as a
// file time (100 ns since 1601-01-01 UTC).
std::uint64_t DosTimeToFileTime(std::uint32_t dosDateTime);

// A Unix time as a file time.
std::uint64_t UnixTimeToFileTime(std::int64_t t);

// Applies the first extended timestamp block ("UT") of a local extra field to the
// three times; the others stay as they are.
void ApplyExtendedTimestamp(const unsigned char* extra, std::size_t size, std::uint64_t& ftModify,
                            std::uint64_t& ftAccess, std::uint64_t& ftCreate);

// The data of the first block with this tag in an extra field. Walks block by block and
// stops at bytes that form no whole block: makers pad the field (with zeros, or a few
// bytes short of a header) to align the data after it.
std::optional<std::span<const unsigned char>> FindExtraBlock(const unsigned char* extra, std::size_t size,
                                                             std::uint16_t tag);
