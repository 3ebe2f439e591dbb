#pragma once
// An entry's data from the archive into a file: stored bytes copied, deflated bytes
// inflated with zlib, the size and CRC-32 checked against the central directory.
//
// minizip 1.1 as Debian ships it (64-bit) leaves sizes that the central directory
// marks 0xFFFFFFFF unresolved from the Zip64 extra field, and would read such entries
// with that size. The caller resolves the sizes and the data is read here with them;
// minizip still walks the directory and finds and checks the local header.

#include "archive/Unzip.h"
#include "archive/ZipSource.h"

#include <cstddef>
#include <cstdint>

struct TZipData {
    std::uint64_t offset;          // first byte of the entry's data
    std::uint64_t compSize;
    std::uint64_t uncompSize;
    std::uint32_t crc;
    std::uint32_t method;          // 0 stored or 8 deflated
};

// Buffers for reading archive data and for inflated data; large pieces keep inflate,
// CRC and write(2) busy on big packages.
struct TZipBuffers {
    unsigned char* in;
    std::size_t inSize;
    unsigned char* out;
    std::size_t outSize;
};

// ZR_FLATE for data that cannot be read, does not inflate, has another size or
// another CRC; ZR_WRITE when the file cannot take it.
ZRESULT UnpackEntryData(CZipSource& source, const TZipData& entry, int fd, const TZipBuffers& buf);
