#pragma once
// An entry's data from the archive into a file, or only checked: stored bytes copied,
// deflated bytes inflated, the size and CRC-32 checked against the central directory.
//
// minizip 1.1 as Debian ships it (64-bit) leaves sizes that the central directory
// marks 0xFFFFFFFF unresolved from the Zip64 extra field, and would read such entries
// with that size. The caller resolves the sizes and the data is read here with them;
// minizip still walks the directory and finds and checks the local header.

#include "archive/Unzip.h"
#include "archive/ZipSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct TZipData {
    std::uint64_t offset;  // first byte of the entry's data
    std::uint64_t compSize;
    std::uint64_t uncompSize;
    std::uint32_t crc;
    std::uint32_t method;  // 0 stored or 8 deflated
};

struct libdeflate_decompressor;

// One per thread: its buffers and decompressor are reused from entry to entry. Entries
// that fit the buffers are inflated whole by libdeflate, two to three times faster than
// zlib; larger ones stream through zlib in bounded pieces.
class CEntryUnpacker {
public:
    CEntryUnpacker();
    ~CEntryUnpacker();
    CEntryUnpacker(const CEntryUnpacker&) = delete;
    CEntryUnpacker& operator=(const CEntryUnpacker&) = delete;

    // Writes the entry's data to fd, or only checks it when fd is negative. ZR_FLATE for
    // data that cannot be read, does not inflate, has another size or another CRC;
    // ZR_WRITE when the file cannot take it. Safe to run on several threads, each with
    // its own unpacker, over one source.
    ZRESULT Unpack(const CZipSource& source, const TZipData& entry, int fd);

    // True when Unpack handles the entry in one piece; InflateWhole then gives the same
    // verdict on its data.
    bool FitsWhole(const TZipData& entry) const;

    // The entry's checked data into out, which holds entry.uncompSize bytes; ZR_FLATE as
    // Unpack gives it.
    ZRESULT InflateWhole(const CZipSource& source, const TZipData& entry, unsigned char* out);

private:
    ZRESULT Whole(const CZipSource& source, const TZipData& entry, int fd);
    ZRESULT Stream(const CZipSource& source, const TZipData& entry, int fd);
    static unsigned char* Reserve(std::unique_ptr<unsigned char[]>& buf, std::size_t& cap, std::size_t size);

    struct Freer {
        void operator()(libdeflate_decompressor* d) const;
    };
    std::unique_ptr<libdeflate_decompressor, Freer> m_dec;
    std::unique_ptr<unsigned char[]> m_in;
    std::size_t m_inCap = 0;
    std::unique_ptr<unsigned char[]> m_out;
    std::size_t m_outCap = 0;
};

// The first `size` bytes of the entry's unpacked data (all of it when shorter), without
// the CRC check that needs the whole: for reading a few bytes of a large entry.
ZRESULT ReadEntryHead(const CZipSource& source, const TZipData& entry, std::size_t size, std::string* out);
