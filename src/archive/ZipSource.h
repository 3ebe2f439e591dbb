#pragma once
// The archive file as minizip reads it. minizip asks for single bytes while it walks
// the central directory and for 16 KiB pieces of entry data, seeking between the two
// regions for every entry; two cached blocks serve both with few system calls, large
// where the reads go on from one block to the next, small where they jump.

#include <minizip/ioapi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CZipSource {
public:
    // Takes ownership of fd, a regular file of the given size.
    CZipSource(int fd, std::uint64_t size);
    ~CZipSource();
    CZipSource(const CZipSource&) = delete;
    CZipSource& operator=(const CZipSource&) = delete;

    // Null when the file cannot be opened for reading.
    static std::unique_ptr<CZipSource> Open(const std::string& fsPath);

    // Function table for unzOpen2_64; pass this object as its "path".
    static zlib_filefunc64_def FileFuncs();

    // Reads entry data at an offset; fewer bytes than asked for at the end of the file
    // or on a read error. minizip seeks before every read, so sharing the position is safe.
    std::size_t ReadAt(std::uint64_t offset, void* buf, std::size_t len);

    // The same straight from the file, past the cache: safe from several threads.
    std::size_t ReadDirect(std::uint64_t offset, void* buf, std::size_t len) const;

    std::uint64_t Size() const { return m_size; }

    // Bytes that reads through minizip and ReadAt see in place of the file's from offset
    // on: a repaired field of the end record. One at a time.
    void Overlay(std::uint64_t offset, std::string bytes);

private:
    static constexpr std::size_t kMaxBlock = 512 * 1024;
    static constexpr std::size_t kNearBlock = 16 * 1024;

    struct Block {
        std::unique_ptr<unsigned char[]> data;
        std::uint64_t offset = 0;
        std::size_t length = 0;
        std::uint64_t lastUse = 0;
    };

    std::size_t Read(void* buf, std::size_t len);
    std::size_t ReadFile(unsigned char* out, std::size_t len);  // Read without the overlay
    long Seek(std::uint64_t offset, int origin);
    const Block* Fetch(std::uint64_t pos);
    bool PreadAll(void* buf, std::size_t len, std::uint64_t offset, std::size_t& got) const;

    int m_fd;
    std::uint64_t m_size;
    std::size_t m_block;  // small archives get small blocks
    std::uint64_t m_pos = 0;
    std::uint64_t m_clock = 0;
    bool m_failed = false;
    Block m_blocks[2];
    std::uint64_t m_overlayAt = 0;
    std::string m_overlay;
};
