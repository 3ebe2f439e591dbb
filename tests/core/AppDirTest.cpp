// Where the tool looks for its resources and keeps its writable files. The installed
// layout (bin beside share/kestrel) is proven by the package test.

#include "core/AppDir.h"
#include "core/Text.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

std::u16string Win(const std::string& path) {
    std::u16string s = Utf8ToU16(path);
    for (char16_t& c : s)
        if (c == u'/')
            c = u'\\';
    return s;
}

// The test program lies in its program folder: a resource every lookup can find there.
constexpr char16_t kInProgramFolder[] = u"test_core";

class AppDir : public ::testing::Test {
protected:
    void Name(const std::filesystem::path& dir) { m_named.emplace("KESTREL_APP_DIR", dir.string()); }

    ScopedEnv m_unnamed{"KESTREL_APP_DIR", ""};  // an empty value names no folder
    TempDir m_dir;
    std::optional<ScopedEnv> m_named;
};

TEST_F(AppDir, AnUnpackedCopyKeepsEverythingBesideItsProgram) {
    const std::string exe = AppExePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(AppDirFs(), std::filesystem::path(exe).parent_path().string());
    EXPECT_EQ(UserDirFs(), AppDirFs());
    EXPECT_EQ(UserDirWin(), AppDirWin());
}

TEST_F(AppDir, ANamedFolderHoldsEverything) {
    Name(m_dir.Path() / "app/");
    EXPECT_EQ(AppDirFs(), (m_dir / "app").string());
    EXPECT_EQ(UserDirFs(), (m_dir / "app").string());
    EXPECT_EQ(MakeUserDir(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "app"));
    // Nothing is taken from elsewhere, not even what the program's own folder holds.
    const std::u16string folder = Win((m_dir / "app").string());
    EXPECT_EQ(FindResource(folder, kInProgramFolder), folder + u"\\" + kInProgramFolder);
}

TEST_F(AppDir, ResourcesComeFromTheFolderThenTheProgramFolder) {
    const std::u16string folder = m_dir.Win();
    const std::u16string program = Win(AppDirFs());
    WriteFile(m_dir / "Tessera.ini", "[Web]\n");
    struct Case {
        const char16_t* name;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"Tessera.ini", folder + u"\\Tessera.ini"},             // the folder's own wins
        {kInProgramFolder, program + u"\\" + kInProgramFolder},  // else the program folder
        {u"no-such-resource", folder + u"\\no-such-resource"},   // found nowhere: the folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindResource(folder, c.name), c.expected) << U16ToUtf8(c.name);
}

}  // namespace
