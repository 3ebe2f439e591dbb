/*
 * Checks the device layer on a folder in a temporary directory. A plain CDevice answers the file
 * calls tried here with failure, while a CUDisk built on the directory's own path reads, queries
 * and deletes what lies there. The fixture writes one 18-byte file, and gtest builds a new fixture
 * object for each test, so the delete in the last test does not disturb the others.
 */
#include "device/Device.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(Device, BaseRecordHasNoFileAccess) {
    CDevice dev;
    char buf[4] = {};
    std::int64_t total = 1;
    EXPECT_EQ(dev.ReadFile(u"x", buf, 0, 4), 0);
    EXPECT_EQ(dev.PNDGetFileAttributes(u"x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(dev.PNDGetFreeSpace(u"x", &total, nullptr), 0);
    EXPECT_EQ(dev.PNDDeleteFolder(u"x", u"*.*"), 0);
    EXPECT_EQ(dev.m_bCancel.load(), 0);
    EXPECT_EQ(dev.m_szName[0], 0);
}

class UDisk : public ::testing::Test {
protected:
    UDisk() : m_disk(m_dir.Win()) { WriteFile(m_dir / "velantordata50/Theme50.dat", "0123456789ABCDEFGH"); }
    std::u16string Root() const { return m_dir.Win() + u"\\velantordata50"; }

    // Must stay above m_disk: members are built in declaration order, and m_disk's initialiser
    // calls m_dir.Win().
    TempDir m_dir;
    CUDisk m_disk;
};

TEST_F(UDisk, KeyIsTheMountPoint) { EXPECT_EQ(std::u16string(m_disk.m_cUName), m_dir.Win()); }

TEST_F(UDisk, ReadFileFromAnOffset) {
    char buf[9] = {};
    EXPECT_EQ(m_disk.ReadFile((Root() + u"\\Theme50.dat").c_str(), buf, 8, 8), 1);
    EXPECT_STREQ(buf, "89ABCDEF");
}

TEST_F(UDisk, ShortFileStillReadsAndLeavesTheRestOfTheBuffer) {
    char buf[8];
    std::fill(std::begin(buf), std::end(buf), '#');
    // From offset 15 only F, G and H are left, so a request for six bytes fills three and buf[3]
    // onward keeps its '#'.
    EXPECT_EQ(m_disk.ReadFile((Root() + u"\\Theme50.dat").c_str(), buf, 15, 6), 1);
    EXPECT_EQ(std::string(buf, 8), "FGH#####");
    EXPECT_EQ(m_disk.ReadFile((Root() + u"\\Theme50.dat").c_str(), buf, 100, 6), 1);
    EXPECT_EQ(m_disk.ReadFile((Root() + u"\\missing.dat").c_str(), buf, 0, 6), 0);
    EXPECT_EQ(m_disk.ReadFile((Root() + u"\\Theme50.dat").c_str(), buf, -1, 6), 0);
    EXPECT_EQ(m_disk.ReadFile(Root().c_str(), buf, 0, 6), 0);  // a folder
}

TEST_F(UDisk, AttributesFreeSpaceAndDelete) {
    EXPECT_EQ(m_disk.PNDGetFileAttributes(Root().c_str()), FILE_ATTRIBUTE_DIRECTORY);
    std::int64_t free = 0;
    EXPECT_EQ(m_disk.PNDGetFreeSpace(Root().c_str(), nullptr, &free), 1);
    EXPECT_GT(free, 0);
    EXPECT_EQ(m_disk.PNDDeleteFolder(Root().c_str(), u"*.*"), 1);
    EXPECT_FALSE(fs::exists(m_dir / "velantordata50"));
    EXPECT_EQ(m_disk.PNDGetFileAttributes(Root().c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
