#pragma once
// A small tmpfs of its own, for the cases a real card shows and a folder cannot: a full
// card, a read-only card, a card pulled out (lazily unmounted) while in use. Only root
// may mount; a test without it skips with the reason.

#include <cstdint>
#include <filesystem>
#include <string>

class ScratchMount {
public:
    // Mounts a tmpfs of `bytes` at dir (created when missing); inodes, when not 0, limits
    // how many files and folders it holds.
    ScratchMount(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t inodes = 0);
    // Unmounts whatever is still mounted, also after a failed test.
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool Ok() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    // Makes the file system read-only, as a locked card is.
    bool ReadOnly();
    // Detaches it lazily, as when the card is pulled while files on it are open.
    bool Detach();

private:
    std::filesystem::path m_dir;
    bool m_mounted = false;
    std::string m_why;
};

// Ends the test as skipped when the mount could not be made.
#define SKIP_WITHOUT_MOUNT(m) \
    if (!(m).Ok())            \
    GTEST_SKIP() << (m).Why()
