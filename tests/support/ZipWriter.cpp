/*
 * Builds a zip archive in memory, with every number written low byte first. For each entry a local
 * header and its bytes go to the output while a matching central record is gathered aside; the
 * records follow the last entry, then the end record that locates them. The optional fields of an
 * entry replace computed values without any check, so headers may contradict the data.
 */
#include "ZipWriter.h"

#include <stdexcept>
#include <zlib.h>

namespace {

// Higher bits are dropped: 0x12345 is written as 45 23.
void Put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// One deflater for every entry of a thread: setting one up takes a quarter of a
// megabyte, which for archives of many small entries cost more than the compression.
class CDeflater {
public:
    CDeflater() {
        // Negative window bits leave out zlib's header and trailer; the zip headers carry the CRC
        // instead.
        if (deflateInit2(&m_zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
    }
    ~CDeflater() { deflateEnd(&m_zs); }
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;

    // Keeps the buffers and settings but zeroes the totals, so total_out counts one entry only.
    z_stream& Reset() {
        deflateReset(&m_zs);
        return m_zs;
    }

private:
    z_stream m_zs{};
};

}  // namespace

std::string RawDeflate(const std::string& data) {
    thread_local CDeflater deflater;
    z_stream& zs = deflater.Reset();
    // deflateBound gives the worst case, so a single Z_FINISH call can reach Z_STREAM_END.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

std::string ExtraBlock(std::uint16_t tag, const std::string& data) {
    std::string s;
    Put16(s, tag);
    Put16(s, static_cast<std::uint32_t>(data.size()));
    return s + data;
}

std::string UtBlock(std::uint8_t flags, const std::vector<std::uint32_t>& times) {
    std::string data(1, static_cast<char>(flags));
    for (std::uint32_t t : times)
        Put32(data, t);
    // Stored low byte first, 0x5455 becomes the letters "UT". One flag byte and two times make a
    // size of 9.
    return ExtraBlock(0x5455, data);
}

std::string BuildTestZip(const std::vector<TestZipEntry>& entries) {
    std::string out;
    std::string central;
    for (const TestZipEntry& e : entries) {
        // rawData wins over method. Without it, any method but 8 stores the data unchanged.
        const std::string stored = e.rawData ? *e.rawData : (e.method == 8 ? RawDeflate(e.data) : e.data);
        // Taken over the uncompressed data, even when rawData supplies the stored bytes.
        const std::uint32_t crc =
            e.crc ? *e.crc
                  : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                     static_cast<uInt>(e.data.size())));
        const std::uint32_t usize = e.uncompSize ? *e.uncompSize : static_cast<std::uint32_t>(e.data.size());
        // Must be read before the local header is appended, because the central record points at
        // that header.
        const auto offset = static_cast<std::uint32_t>(out.size());

        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, e.flags);
        Put16(out, e.localMethod ? *e.localMethod : e.method);
        Put32(out, e.dosDateTime);
        Put32(out, crc);
        Put32(out, static_cast<std::uint32_t>(stored.size()));
        Put32(out, usize);
        Put16(out, static_cast<std::uint32_t>(e.name.size()));
        Put16(out, static_cast<std::uint32_t>(e.localExtra.size()));
        out += e.name;
        out += e.localExtra;
        out += stored;

        Put32(central, 0x02014b50);
        Put16(central, e.versionMadeBy);
        Put16(central, 20);
        Put16(central, e.flags);
        Put16(central, e.method);
        Put32(central, e.dosDateTime);
        Put32(central, crc);
        Put32(central, static_cast<std::uint32_t>(stored.size()));
        Put32(central, usize);
        Put16(central, static_cast<std::uint32_t>(e.name.size()));
        Put16(central, static_cast<std::uint32_t>(e.centralExtra.size()));
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, e.externalAttr);
        Put32(central, offset);
        central += e.name;
        central += e.centralExtra;
    }
    // Likewise read before the records are appended.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}
