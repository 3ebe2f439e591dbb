#include "archive/ZipData.h"

#include "core/FdIo.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <zlib.h>

namespace {

class CInflater {
public:
    CInflater() { m_ok = inflateInit2(&m_zs, -MAX_WBITS) == Z_OK; }
    ~CInflater() {
        if (m_ok)
            inflateEnd(&m_zs);
    }
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

    bool Ok() const { return m_ok; }
    z_stream& Stream() { return m_zs; }

private:
    z_stream m_zs {};
    bool m_ok = false;
};

}  // namespace

ZRESULT UnpackEntryData(CZipSource& source, const TZipData& e, int fd, const TZipBuffers& buf) {
    unsigned char* const in = buf.in;
    unsigned char* const out = buf.out;
    std::uint64_t at = e.offset;
    std::uint64_t left = e.compSize;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);

    // Accepts a piece of unpacked data: never more than announced, then checksum and file.
    auto emit = [&](const unsigned char* p, std::size_t n) -> ZRESULT {
        if (n > e.uncompSize - produced)
            return ZR_FLATE;
        produced += n;
        crc = crc32_z(crc, p, n);
        return WriteFully(fd, p, n) ? ZR_OK : ZR_WRITE;
    };
    auto fill = [&](std::size_t& n) -> bool {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.inSize));
        if (source.ReadAt(at, in, n) != n)
            return false;
        at += n;
        left -= n;
        return true;
    };

    if (e.method == 0) {
        while (left > 0) {
            std::size_t n = 0;
            if (!fill(n))
                return ZR_FLATE;
            if (const ZRESULT zr = emit(in, n); zr != ZR_OK)
                return zr;
        }
    } else {
        CInflater inflater;
        if (!inflater.Ok())
            return ZR_FLATE;
        z_stream& zs = inflater.Stream();
        for (;;) {
            if (zs.avail_in == 0 && left > 0) {
                std::size_t n = 0;
                if (!fill(n))
                    return ZR_FLATE;
                zs.next_in = in;
                zs.avail_in = static_cast<uInt>(n);
            }
            zs.next_out = out;
            zs.avail_out = static_cast<uInt>(buf.outSize);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return ZR_FLATE;
            const std::size_t n = buf.outSize - zs.avail_out;
            if (const ZRESULT zr = emit(out, n); zr != ZR_OK)
                return zr;
            if (rc == Z_STREAM_END)
                break;
            // No progress possible: the stream wants more than the entry holds.
            if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0)
                return ZR_FLATE;
        }
    }
    if (produced != e.uncompSize || static_cast<std::uint32_t>(crc) != e.crc)
        return ZR_FLATE;
    return ZR_OK;
}
