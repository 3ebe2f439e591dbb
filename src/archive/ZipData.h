#pragma once
// An entry's data from the archive into a file: stored bytes copied, deflated bytes
// inflated with zlib, the size and CRC-32 checked against the central directory.
//
// minizip 1.1 as Debian ships it compares Zip64 markers against (unsigned long)-1,
// which on 64-bit systems never matches, so it reads entries whose sizes live in the
// Zip64 extra field with sizes of 0xFFFFFFFF. The sizes are resolved by the caller and
// the data is read here with them; minizip still finds and checks the local header.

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
