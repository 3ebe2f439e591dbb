#pragma once
// Little-endian numbers in file formats (zip headers, the city table, UTF-16LE text).

#include <cstdint>

namespace kestrel::Bytes {

inline std::uint16_t ReadLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint32_t ReadLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline std::uint64_t ReadLe64(const unsigned char* p) {
    return ReadLe32(p) | std::uint64_t(ReadLe32(p + 4)) << 32;
}

}  // namespace kestrel::Bytes
