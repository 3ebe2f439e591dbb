// One holder of a program folder at a time.

#include "TempDir.h"
#include "core/FolderLock.h"

#include <gtest/gtest.h>

#include <filesystem>

using kestrel::CFolderLock;

TEST(FolderLock, OneHolderAtATime) {
    TempDir tmp;
    const std::string dir = tmp.Path().string();
    CFolderLock first, second;
    ASSERT_EQ(first.Acquire(dir), CFolderLock::Result::Held);
    EXPECT_TRUE(std::filesystem::exists(tmp / kestrel::kFolderLockName));
    EXPECT_EQ(second.Acquire(dir), CFolderLock::Result::Busy);
    EXPECT_FALSE(second.Held());
    // Taking it again is a no-op for the holder.
    EXPECT_EQ(first.Acquire(dir), CFolderLock::Result::Held);

    first.Release();
    EXPECT_EQ(second.Acquire(dir), CFolderLock::Result::Held);
    second.Release();
    {
        CFolderLock scoped;
        ASSERT_EQ(scoped.Acquire(dir), CFolderLock::Result::Held);
    }
    // Destruction released it.
    EXPECT_EQ(first.Acquire(dir), CFolderLock::Result::Held);
}

TEST(FolderLock, AFolderWithoutRoomForTheLockFileIsUnwritable) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / kestrel::kFolderLockName);  // the name is taken by a folder
    CFolderLock lock;
    EXPECT_EQ(lock.Acquire(tmp.Path().string()), CFolderLock::Result::Unwritable);
    EXPECT_EQ(lock.Acquire((tmp / "missing").string()), CFolderLock::Result::Unwritable);
}
