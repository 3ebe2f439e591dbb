/*
 * Creates desktop entries under a temporary home folder and checks where they land and what they
 * contain. DesktopFolder picks the folder, from user-dirs.dirs or as Desktop below HOME, and
 * CreateDesktopShortcut makes it if needed and writes the entry there. The result is 1 on success
 * and 0 on failure.
 */
#include "core/Shortcut.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class Shortcut : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_dir must stay first: its path becomes HOME.
    Shortcut() : m_home("HOME", m_dir.Path().string()), m_config("XDG_CONFIG_HOME", "") {}

    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
};

TEST_F(Shortcut, DesktopFolderDefaultsToHomeDesktopAndIsCreated) {
    EXPECT_EQ(DesktopFolder(), m_dir.Path().string() + "/Desktop");
    ASSERT_EQ(CreateDesktopShortcut("/opt/kestrel/kestrel", "/opt/kestrel"), 1);
    const fs::path entry = m_dir / "Desktop/Kestrel手机管家.desktop";
    EXPECT_EQ(ReadFile(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kestrel手机管家\n"
              "Exec=\"/opt/kestrel/kestrel\"\n"
              "Path=/opt/kestrel\n");
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
}

TEST_F(Shortcut, DesktopFolderComesFromUserDirs) {
    WriteFile(m_dir / ".config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"
              "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    EXPECT_EQ(DesktopFolder(), m_dir.Path().string() + "/桌面");
    ASSERT_EQ(CreateDesktopShortcut("/opt/k/kestrel", "/opt/k"), 1);
    EXPECT_TRUE(fs::exists(m_dir / "桌面/Kestrel手机管家.desktop"));

    WriteFile(m_dir / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n");
    EXPECT_EQ(DesktopFolder(), "/srv/desk top");
    // A value that is neither quoted nor absolute is ignored, and the default folder is used
    // again.
    WriteFile(m_dir / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=relative\n");
    EXPECT_EQ(DesktopFolder(), m_dir.Path().string() + "/Desktop");
}

TEST_F(Shortcut, ExecQuotesTheProgramPath) {
    ASSERT_EQ(CreateDesktopShortcut("/home/u/my apps/50%\"$x`\\/kestrel", " /home/u/my apps"), 1);
    const std::string entry = ReadFile(m_dir / "Desktop/Kestrel手机管家.desktop");
    // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar, backtick or
    // backslash, then the entry's string rules double every backslash, so one backslash in the
    // path ends up as four. A percent sign is doubled, as it would otherwise start a field code.
    EXPECT_NE(entry.find("Exec=\"/home/u/my apps/50%%\\\\\"\\\\$x\\\\`\\\\\\\\/kestrel\"\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("Path=\\s/home/u/my apps\n"), std::string::npos) << entry;
}

TEST_F(Shortcut, FailsWhenTheDesktopCannotBeMade) {
    WriteFile(m_dir / "Desktop", "a file in the way");
    EXPECT_EQ(CreateDesktopShortcut("/opt/k/kestrel", "/opt/k"), 0);
    EXPECT_EQ(CreateDesktopShortcut("", "/opt/k"), 0);
}

}  // namespace
