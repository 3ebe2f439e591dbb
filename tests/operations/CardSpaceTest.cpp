/*
 * Checks how the space a package needs on a card is counted in whole clusters. The first half
 * feeds hand-made boot sectors to BootSectorCluster, which gives the cluster size in bytes, or 0
 * where none can be told. The second half makes FUSE cards with a known cluster size and lets a
 * forked child ask CardUnit and MeasurePackageOnCard; the child's figures come back to the test
 * through a pipe.
 */
#include "FuseCard.h"
#include "TempDir.h"
#include "ZipWriter.h"

#include "core/Text.h"
#include "operations/CardSpace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace {

using Sector = std::array<unsigned char, 512>;

// The sector size is little-endian at bytes 11 and 12, the sectors per cluster at 13: 4096 is
// stored as 0x00, 0x10, and with 8 sectors makes a cluster of 32768. The type text stands at 82
// for FAT32 and at 54 for FAT16.
Sector Fat(unsigned sectorBytes, unsigned perCluster, const char* type, std::size_t typeAt) {
    Sector s{};
    s[0] = 0xEB;
    s[11] = sectorBytes & 0xFF;
    s[12] = sectorBytes >> 8;
    s[13] = static_cast<unsigned char>(perCluster);
    std::memcpy(s.data() + typeAt, type, 8);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// exFAT keeps both sizes as powers of two: shifts 9 and 8 mean 512-byte sectors, 256 to a cluster,
// so 1 << 17 = 131072 bytes.
Sector ExFat(unsigned sectorShift, unsigned clusterShift) {
    Sector s{};
    s[0] = 0xEB;
    std::memcpy(s.data() + 3, "EXFAT   ", 8);
    s[108] = static_cast<unsigned char>(sectorShift);
    s[109] = static_cast<unsigned char>(clusterShift);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

struct BootCase {
    const char* name;
    Sector sector;
    std::int64_t cluster;
};

class BootSector : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootSector, DeclaresTheCluster) {
    EXPECT_EQ(BootSectorCluster(GetParam().sector), GetParam().cluster);
}

Sector Unsigned() {
    Sector s = Fat(512, 64, "FAT32   ", 82);
    s[511] = 0;
    return s;
}

// The geometry is valid, 8 sectors of 512 bytes, so the expected 0 has to come from the file
// system's name and not from the numbers.
Sector Ntfs() {
    Sector s = Fat(512, 8, "        ", 82);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    return s;
}

// ExFatBeyondItsLimit asks for 1 << 26, 64 MiB, above the 32 MiB exFAT allows.
INSTANTIATE_TEST_SUITE_P(
    Cards, BootSector,
    ::testing::Values(BootCase{"Sdhc32KiB", Fat(512, 64, "FAT32   ", 82), 32768},
                      BootCase{"Fat32On4KiBSectors", Fat(4096, 8, "FAT32   ", 82), 32768},
                      BootCase{"Fat16", Fat(512, 4, "FAT16   ", 54), 2048},
                      BootCase{"ExFat128KiB", ExFat(9, 8), 131072},
                      BootCase{"ExFat32KiB", ExFat(9, 6), 32768},
                      BootCase{"ExFatBeyondItsLimit", ExFat(12, 14), 0},
                      BootCase{"SectorsPerClusterNotAPowerOfTwo", Fat(512, 3, "FAT32   ", 82), 0},
                      BootCase{"NoBootSignature", Unsigned(), 0}, BootCase{"Ntfs", Ntfs(), 0},
                      BootCase{"Unreadable", Sector{}, 0}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

struct Measured {
    std::int64_t unit = 0;
    std::int64_t bytes = 0;
};

// Asked in a child with a deadline: a FUSE card that stops answering fails the test
// instead of hanging it.
bool MeasureGuarded(const std::filesystem::path& zip, const std::filesystem::path& root, Measured* m) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        Measured out;
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        CardNeed need;
        out.unit = fd >= 0 ? CardUnit(fd) : 0;
        if (MeasurePackageOnCard(Utf8ToU16(zip.string()).c_str(), Utf8ToU16(root.string()).c_str(), &need))
            out.bytes = need.nBytes;
        // The struct is far below PIPE_BUF, so it arrives whole in one read. _exit keeps the child
        // from running the parent's exit handlers or going on into the test runner.
        const bool sent = ::write(pipeFds[1], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    // If the child dies without an answer, the last write end is closed, so poll wakes at once and
    // read returns 0 instead of waiting out the minute.
    pollfd p{pipeFds[0], POLLIN, 0};
    const bool answered = child > 0 && ::poll(&p, 1, 60'000) == 1 &&
                          ::read(pipeFds[0], m, sizeof *m) == static_cast<ssize_t>(sizeof *m);
    ::close(pipeFds[0]);
    if (child > 0) {
        if (!answered)
            ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return answered;
}

struct FuseCase {
    const char* name;
    FuseCard::Kind kind;  // fusefat names no image in the mount table; exfat-fuse its loop device
};

class FuseCardSpace : public ::testing::TestWithParam<FuseCase> {};

TEST_P(FuseCardSpace, CountsInTheCardsClusters) {
    TempDir tmp;
    FuseCard card(GetParam().kind, tmp / "card", 64 << 20, 32768);
    SKIP_WITHOUT_CARD(card);
    // The contents come to 1000 bytes, less than one cluster, so a count by plain size cannot
    // reach the expected 3309568.
    std::vector<TestZipEntry> entries;
    for (int i = 0; i < 100; ++i) {
        TestZipEntry e;
        e.name = "mapdata/small" + std::to_string(i) + ".dat";
        e.data = "ten bytes.";
        entries.push_back(std::move(e));
    }
    WriteFile(tmp / "many.zip", BuildTestZip(entries));

    Measured m;
    ASSERT_TRUE(MeasureGuarded(tmp / "many.zip", tmp / "card", &m));

    EXPECT_EQ(m.unit, 32768);
    // A cluster for every file and one for the folder.
    EXPECT_EQ(m.bytes, 101 * 32768);
    // The probe is gone again.
    EXPECT_FALSE(std::filesystem::exists(tmp / "card/.kestrel-probe"));
}

INSTANTIATE_TEST_SUITE_P(Cards, FuseCardSpace,
                         ::testing::Values(FuseCase{"FuseFat", FuseCard::Kind::Fat32},
                                           FuseCase{"ExFatFuse", FuseCard::Kind::ExFat}),
                         [](const ::testing::TestParamInfo<FuseCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
