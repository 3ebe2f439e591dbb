// Replacing a small file in one step: the old content or the new, never a half.

#include "TempDir.h"
#include "core/FdIo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(ReplaceFile, WritesNewAndReplacesOldLeavingNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp / "offset.td2";
    ASSERT_TRUE(ReplaceFile(file.string(), "1048576"));
    EXPECT_EQ(ReadFile(file), "1048576");
    ASSERT_TRUE(ReplaceFile(file.string(), "42"));
    EXPECT_EQ(ReadFile(file), "42");  // shorter: nothing of the old is left
    ASSERT_TRUE(ReplaceFile(file.string(), ""));
    EXPECT_EQ(ReadFile(file), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, SetsTheModeWhenAsked) {
    TempDir tmp;
    const fs::path file = tmp / "entry.desktop";
    ASSERT_TRUE(ReplaceFile(file.string(), "x", 0755));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(ReplaceFile, AFailureLeavesTheFileAsItWas) {
    TempDir tmp;
    // The target is a folder: the rename fails after the temporary file was written.
    fs::create_directories(tmp / "taken" / "inner");
    EXPECT_FALSE(ReplaceFile((tmp / "taken").string(), "data"));
    EXPECT_TRUE(fs::is_directory(tmp / "taken" / "inner"));
    EXPECT_FALSE(fs::exists(tmp / "taken.tmp"));
    // No folder to write in.
    EXPECT_FALSE(ReplaceFile((tmp / "missing" / "f").string(), "data"));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(ReplaceFile, ALinkAtTheTemporaryNameIsNotFollowed) {
    TempDir tmp;
    WriteFile(tmp / "victim", "keep");
    WriteFile(tmp / "Config.ini", "old");
    fs::create_symlink(tmp / "victim", tmp / "Config.ini.tmp");
    EXPECT_FALSE(ReplaceFile((tmp / "Config.ini").string(), "new"));
    EXPECT_EQ(ReadFile(tmp / "victim"), "keep");
    EXPECT_EQ(ReadFile(tmp / "Config.ini"), "old");
}
