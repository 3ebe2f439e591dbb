#include "archive/ZipSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<CZipSource> CZipSource::Open(const std::string& fsPath) {
    // Non-blocking only so that a FIFO in the file's place cannot hang the open; a
    // regular file reads the same either way.
    const int fd = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<CZipSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

CZipSource::CZipSource(int fd, std::uint64_t size)
    : m_fd(fd),
      m_size(size),
      m_block(
          static_cast<std::size_t>(std::clamp<std::uint64_t>((size + 4095) / 4096 * 4096, 4096, kMaxBlock))) {
}

CZipSource::~CZipSource() { ::close(m_fd); }

bool CZipSource::PreadAll(void* buf, std::size_t len, std::uint64_t offset, std::size_t& got) const {
    got = 0;
    auto* out = static_cast<unsigned char*>(buf);
    while (got < len) {
        const ssize_t n = ::pread(m_fd, out + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

const CZipSource::Block* CZipSource::Fetch(std::uint64_t pos) {
    if (pos >= m_size)
        return nullptr;      // minizip probes past the end byte by byte on broken archives
    std::size_t sequel = 0;  // the length of the block this read goes on from
    for (Block& b : m_blocks) {
        if (b.data && pos >= b.offset && pos < b.offset + b.length) {
            b.lastUse = ++m_clock;
            return &b;
        }
        if (b.data && b.length > 0 && pos == b.offset + b.length)
            sequel = b.length;
    }
    // Reads that go on from block to block are the directory's walk: blocks double up
    // to the largest. A read elsewhere is a local header between two entries' data: a
    // small block, or the headers alone would copy most of the archive once more.
    const std::size_t want = std::min(m_block, sequel ? 2 * sequel : kNearBlock);
    const std::uint64_t start = sequel ? pos : pos - pos % 4096;
    Block& victim = m_blocks[0].lastUse <= m_blocks[1].lastUse ? m_blocks[0] : m_blocks[1];
    if (!victim.data)
        victim.data = std::make_unique_for_overwrite<unsigned char[]>(m_block);
    victim.offset = start;
    victim.length = 0;
    std::size_t got = 0;
    if (!PreadAll(victim.data.get(), want, start, got)) {
        m_failed = true;
        return nullptr;
    }
    victim.length = got;
    victim.lastUse = ++m_clock;
    return pos < start + got ? &victim : nullptr;
}

std::size_t CZipSource::Read(void* buf, std::size_t len) {
    auto* out = static_cast<unsigned char*>(buf);
    const std::uint64_t start = m_pos;
    const std::size_t done = ReadFile(out, len);
    // The overlay's part within what was read.
    const std::uint64_t from = std::max(start, m_overlayAt);
    const std::uint64_t to = std::min(start + done, m_overlayAt + m_overlay.size());
    if (from < to)
        std::memcpy(out + (from - start), m_overlay.data() + (from - m_overlayAt),
                    static_cast<std::size_t>(to - from));
    return done;
}

void CZipSource::Overlay(std::uint64_t offset, std::string bytes) {
    m_overlayAt = offset;
    m_overlay = std::move(bytes);
}

std::size_t CZipSource::ReadFile(unsigned char* out, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        if (len - done >= m_block) {
            // Large requests go straight to the caller's buffer.
            std::size_t got = 0;
            if (!PreadAll(out + done, len - done, m_pos, got))
                m_failed = true;
            done += got;
            m_pos += got;
            break;
        }
        const Block* b = Fetch(m_pos);
        if (!b)
            break;
        const std::size_t at = static_cast<std::size_t>(m_pos - b->offset);
        const std::size_t n = std::min(len - done, b->length - at);
        std::memcpy(out + done, b->data.get() + at, n);
        done += n;
        m_pos += n;
    }
    return done;
}

std::size_t CZipSource::ReadAt(std::uint64_t offset, void* buf, std::size_t len) {
    m_pos = offset;
    return Read(buf, len);
}

std::size_t CZipSource::ReadDirect(std::uint64_t offset, void* buf, std::size_t len) const {
    std::size_t got = 0;
    PreadAll(buf, len, offset, got);
    return got;
}

long CZipSource::Seek(std::uint64_t offset, int origin) {
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = m_pos;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = m_size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // minizip steps back with SEEK_CUR by passing a negative offset cast to unsigned:
    // the sum wraps as intended. A position past the end just reads nothing.
    m_pos = base + offset;
    return 0;
}

zlib_filefunc64_def CZipSource::FileFuncs() {
    zlib_filefunc64_def f{};
    f.zopen64_file = [](voidpf, const void* self, int mode) -> voidpf {
        if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
            return nullptr;
        return const_cast<void*>(self);
    };
    f.zread_file = [](voidpf, voidpf s, void* buf, uLong size) -> uLong {
        return static_cast<uLong>(static_cast<CZipSource*>(s)->Read(buf, size));
    };
    f.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
    f.ztell64_file = [](voidpf, voidpf s) -> ZPOS64_T { return static_cast<CZipSource*>(s)->m_pos; };
    f.zseek64_file = [](voidpf, voidpf s, ZPOS64_T offset, int origin) -> long {
        return static_cast<CZipSource*>(s)->Seek(offset, origin);
    };
    // The source outlives minizip's handle; closing it is the owner's business.
    f.zclose_file = [](voidpf, voidpf) -> int { return 0; };
    f.zerror_file = [](voidpf, voidpf s) -> int { return static_cast<CZipSource*>(s)->m_failed ? 1 : 0; };
    f.opaque = nullptr;
    return f;
}
