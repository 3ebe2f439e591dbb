/*
 * Turns an entry's stored or deflated bytes into checked output, in one piece through libdeflate
 * or in bounded pieces through zlib. Both ways end with the same test of size and CRC, and differ
 * in when they write: the whole way writes only after the test has passed, while the streaming way
 * writes each piece as it comes and may leave a partial file behind when it fails. A separate
 * reader fetches just the beginning of an entry and leaves the CRC alone. The unpacker's two
 * buffers are shared by its methods, so one object serves one call at a time.
 */
#include "archive/ZipData.h"

#include "core/FdIo.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace {

// Entries up to this size (packed and unpacked) are handled in one piece.
constexpr std::uint64_t kWholeMax = 16 * 1024 * 1024;
constexpr std::size_t kStreamIn = 1024 * 1024;
constexpr std::size_t kStreamOut = 256 * 1024;

class CInflater {
public:
    // Negative window bits select raw deflate, which is how zip holds its data: no zlib header or
    // trailer.
    CInflater() { m_ok = inflateInit2(&m_zs, -MAX_WBITS) == Z_OK; }
    ~CInflater() {
        if (m_ok)
            inflateEnd(&m_zs);
    }
    // zlib's internal state points back to its z_stream, so a copied stream would not work.
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

    bool Ok() const { return m_ok; }
    z_stream& Stream() { return m_zs; }

private:
    z_stream m_zs{};
    bool m_ok = false;
};

}  // namespace

void CEntryUnpacker::Freer::operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }

// The allocation may give null; FitsWhole then sends deflated entries to zlib, while stored ones
// still go whole.
CEntryUnpacker::CEntryUnpacker() : m_dec(libdeflate_alloc_decompressor()) {}

CEntryUnpacker::~CEntryUnpacker() = default;

unsigned char* CEntryUnpacker::Reserve(std::unique_ptr<unsigned char[]>& buf, std::size_t& cap,
                                       std::size_t size) {
    // Growing drops the old contents, so an earlier pointer into this buffer is dead afterwards.
    // The null test gives even a size of 0 a real buffer.
    if (size > cap || !buf) {
        cap = std::max<std::size_t>(size, 64 * 1024);
        buf = std::make_unique_for_overwrite<unsigned char[]>(cap);
    }
    return buf.get();
}

ZRESULT CEntryUnpacker::Unpack(const CZipSource& source, const TZipData& e, int fd) {
    if (FitsWhole(e))
        return Whole(source, e, fd);
    return Stream(source, e, fd);
}

bool CEntryUnpacker::FitsWhole(const TZipData& e) const {
    // Both sizes count, since a small packed entry can unpack to something huge.
    return e.compSize <= kWholeMax && e.uncompSize <= kWholeMax && (e.method == 0 || m_dec);
}

ZRESULT CEntryUnpacker::Whole(const CZipSource& source, const TZipData& e, int fd) {
    const auto size = static_cast<std::size_t>(e.uncompSize);
    unsigned char* out = Reserve(m_out, m_outCap, size);
    if (const ZRESULT zr = InflateWhole(source, e, out); zr != ZR_OK)
        return zr;
    return fd < 0 || WriteFully(fd, out, size) ? ZR_OK : ZR_WRITE;
}

ZRESULT CEntryUnpacker::InflateWhole(const CZipSource& source, const TZipData& e, unsigned char* out) {
    const auto compSize = static_cast<std::size_t>(e.compSize);
    const auto size = static_cast<std::size_t>(e.uncompSize);
    if (e.method == 0) {
        // Stored data goes straight to its place.
        if (compSize != size || source.ReadDirect(e.offset, out, size) != size)
            return ZR_FLATE;
    } else {
        unsigned char* in = Reserve(m_in, m_inCap, compSize);
        if (source.ReadDirect(e.offset, in, compSize) != compSize)
            return ZR_FLATE;
        // Without a place for the produced count, anything but exactly `size` bytes fails.
        if (libdeflate_deflate_decompress(m_dec.get(), in, compSize, out, size, nullptr) !=
            LIBDEFLATE_SUCCESS)
            return ZR_FLATE;
    }
    return libdeflate_crc32(0, out, size) == e.crc ? ZR_OK : ZR_FLATE;
}

ZRESULT CEntryUnpacker::Stream(const CZipSource& source, const TZipData& e, int fd) {
    const std::size_t inSize = static_cast<std::size_t>(std::min<std::uint64_t>(e.compSize + 1, kStreamIn));
    unsigned char* const in = Reserve(m_in, m_inCap, inSize);
    unsigned char* const out = Reserve(m_out, m_outCap, kStreamOut);
    std::uint64_t at = e.offset;
    std::uint64_t left = e.compSize;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;

    // Accepts a piece of unpacked data: never more than announced, then checksum and file.
    auto emit = [&](const unsigned char* p, std::size_t n) -> ZRESULT {
        // produced never exceeds uncompSize, so the subtraction cannot wrap. With 100 bytes
        // announced and 90 produced, a piece of 11 is refused before any of it is written.
        if (n > e.uncompSize - produced)
            return ZR_FLATE;
        produced += n;
        crc = libdeflate_crc32(crc, p, n);
        return fd < 0 || WriteFully(fd, p, n) ? ZR_OK : ZR_WRITE;
    };
    // Reads the next packed piece to the start of in, overwriting the last one; a short read
    // counts as failure.
    auto fill = [&](std::size_t& n) -> bool {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(left, inSize));
        if (source.ReadDirect(at, in, n) != n)
            return false;
        at += n;
        left -= n;
        return true;
    };

    if (e.method == 0) {
        // A stored entry that is too long fails in emit, one that is too short at the size test
        // after the loop.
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
            // Refilling waits until zlib has used up its input, because fill would overwrite bytes
            // still unread. Once left is 0 the loop goes on without new input, as zlib may still
            // hold output that did not fit.
            if (zs.avail_in == 0 && left > 0) {
                std::size_t n = 0;
                if (!fill(n))
                    return ZR_FLATE;
                zs.next_in = in;
                zs.avail_in = static_cast<uInt>(n);
            }
            // emit has dealt with the previous piece, so each round offers the whole output buffer
            // again.
            zs.next_out = out;
            zs.avail_out = static_cast<uInt>(kStreamOut);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress; it is fatal only when
            // no input remains, which is tested below.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return ZR_FLATE;
            const std::size_t n = kStreamOut - zs.avail_out;
            if (const ZRESULT zr = emit(out, n); zr != ZR_OK)
                return zr;
            if (rc == Z_STREAM_END)
                break;
            // No progress possible: the stream wants more than the entry holds.
            if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0)
                return ZR_FLATE;
        }
    }
    // The stream's end alone proves little: it may come before the announced size, or with the
    // right length and wrong bytes.
    if (produced != e.uncompSize || crc != e.crc)
        return ZR_FLATE;
    return ZR_OK;
}

// out has its full length from the start, so after a failure it holds zeros or partial data and
// only ZR_OK makes it usable.
ZRESULT ReadEntryHead(const CZipSource& source, const TZipData& e, std::size_t size, std::string* out) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, e.uncompSize));
    out->assign(want, '\0');
    if (e.method == 0)
        return want <= e.compSize && source.ReadDirect(e.offset, out->data(), want) == want ? ZR_OK
                                                                                            : ZR_FLATE;
    if (e.method != Z_DEFLATED)
        return ZR_FLATE;
    CInflater inflater;
    if (!inflater.Ok())
        return ZR_FLATE;
    z_stream& zs = inflater.Stream();
    zs.next_out = reinterpret_cast<Bytef*>(out->data());
    zs.avail_out = static_cast<uInt>(want);
    unsigned char in[16 * 1024];
    std::uint64_t at = e.offset;
    std::uint64_t left = e.compSize;
    // Stops as soon as the wanted bytes are there, leaving the rest of the entry unread. When none
    // are wanted, nothing is read and the answer is ZR_OK.
    while (zs.avail_out > 0) {
        if (zs.avail_in == 0) {
            // n is 0 when the packed data has run out while output is still missing.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof in));
            if (n == 0 || source.ReadDirect(at, in, n) != n)
                return ZR_FLATE;
            at += n;
            left -= n;
            zs.next_in = in;
            zs.avail_in = static_cast<uInt>(n);
        }
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return ZR_FLATE;
    }
    // The stream ended before the size the directory announced.
    return zs.avail_out == 0 ? ZR_OK : ZR_FLATE;
}
