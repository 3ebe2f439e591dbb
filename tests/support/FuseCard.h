#pragma once
// A real FAT32 or exFAT file system in an image file, mounted through FUSE (fusefat;
// exfat-fuse on a loop device), for what tmpfs cannot show: a card's own names, sizes
// and allocation units. A machine without root, FUSE, loop devices or the tools skips
// the test with the reason.

#include <cstdint>
#include <filesystem>
#include <string>

class FuseCard {
public:
    enum class Kind { Fat32, ExFat };

    // Makes an image of `bytes` beside dir and mounts it at dir (created when missing),
    // with clusters of clusterBytes (0: 1 KiB on FAT32, mkfs.exfat's choice on exFAT).
    FuseCard(Kind kind, const std::filesystem::path& dir, std::uint64_t bytes,
             std::uint32_t clusterBytes = 0);
    // Unmounts and lets go of the loop device, also after a failed test.
    ~FuseCard();
    FuseCard(const FuseCard&) = delete;
    FuseCard& operator=(const FuseCard&) = delete;

    bool Ok() const { return m_mounted; }
    const std::string& Why() const { return m_why; }

private:
    bool Fail(const std::string& why);

    std::filesystem::path m_dir;
    std::filesystem::path m_image;
    std::string m_loop;
    bool m_mounted = false;
    std::string m_why;
};

// Ends the test as skipped when the card could not be mounted.
#define SKIP_WITHOUT_CARD(c) \
    if (!(c).Ok())           \
    GTEST_SKIP() << (c).Why()
