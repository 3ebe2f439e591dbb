#pragma once
// Writes zip archives byte by byte for cases the zip tools cannot make: chosen hosts
// and attributes, hand-made extra fields, hostile names, wrong CRCs and sizes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestZipEntry {
    std::string name;                             // raw name bytes
    std::string data;                             // uncompressed content
    std::uint16_t method = 8;                     // 0 stored, 8 deflated, anything else as given
    std::uint16_t versionMadeBy = (3 << 8) | 30;  // Unix host
    std::uint32_t externalAttr = 0100644u << 16;
    std::uint16_t flags = 0;
    std::uint32_t dosDateTime = (44u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5) | 10u;
    std::string localExtra;
    std::string centralExtra;
    std::optional<std::string> rawData;        // stored bytes instead of compressing data
    std::optional<std::uint32_t> crc;          // instead of the real CRC
    std::optional<std::uint32_t> uncompSize;   // instead of the real size (both headers)
    std::optional<std::uint16_t> localMethod;  // a local header that disagrees
};

std::string BuildTestZip(const std::vector<TestZipEntry>& entries);

// An extra field block: tag, little-endian size, data.
std::string ExtraBlock(std::uint16_t tag, const std::string& data);
// An extended timestamp ("UT") block with the given flags and times in order.
std::string UtBlock(std::uint8_t flags, const std::vector<std::uint32_t>& times);
// Raw deflate of the bytes (no zlib header), as zip entries hold them.
std::string RawDeflate(const std::string& data);
