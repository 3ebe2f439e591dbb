/*
 * Runs a CKSeal through its start-up steps against temporary folders and checks the paths,
 * settings, defaults and desktop shortcut they leave behind. The fixture redirects HOME and sets
 * strAppPath before a test body runs; a test then writes the files it needs and calls InitDevice
 * before InitWeb, because InitDevice gives stUserConf the path of Config.ini. State passes between
 * starts through that file, so calling InitWeb twice stands for a second start.
 */
#include "app/KSeal.h"
#include "core/Ini.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/KSPath.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Start-up against a program folder and a home folder of the test's own.
class Init : public ::testing::Test {
protected:
    Init() : m_home("HOME", (m_dir / "home").string()), m_config("XDG_CONFIG_HOME", "") {
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "app");
        m_seal.strAppPath = m_dir.Win() + u"\\app";
    }
    fs::path Shortcut() const { return m_dir / "home/Desktop/Kestrel手机管家.desktop"; }

    // Keep this first: members are initialised in declaration order, and m_home's value is built
    // from m_dir. Destruction runs the other way, so m_seal goes before the environment and the
    // folder.
    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
    CKSeal m_seal;
};

TEST_F(Init, DeviceStepFillsPathsAndPointsTheConfigurationFiles) {
    m_seal.InitDevice();
    EXPECT_EQ(std::u16string(m_seal.stOprtData.stPath.szAppPath), m_dir.Win() + u"\\app");
    EXPECT_EQ(std::u16string(m_seal.stOprtData.stPath.szDataPath), m_dir.Win() + u"\\app\\Data");
    EXPECT_EQ(m_seal.stAppConf.GetPath(), m_dir.Win() + u"\\app\\Tessera.ini");
    EXPECT_EQ(m_seal.stUserConf.GetPath(), m_dir.Win() + u"\\app\\Config.ini");
}

TEST_F(Init, FirstStartMakesTheShortcutOnceAndUsesDefaults) {
    m_seal.InitDevice();
    m_seal.InitWeb();
    EXPECT_TRUE(fs::exists(Shortcut()));
    EXPECT_NE(ReadFile(Shortcut()).find("Path=" + (m_dir / "app").string() + "\n"), std::string::npos);
    // The whole file is compared, so the defaults checked below must come from memory and not be
    // written back.
    EXPECT_EQ(ReadFile(m_dir / "app/Config.ini"), "[Config]\nCreateLnk=1\n");
    EXPECT_EQ(m_seal.stUserParam.bKnowNotice, 0);
    EXPECT_EQ(std::u16string(m_seal.stUserParam.szCityName), u"北京市");
    EXPECT_EQ(m_seal.stUserParam.nCityCode, 10);

    fs::remove(Shortcut());
    m_seal.InitWeb();
    EXPECT_FALSE(fs::exists(Shortcut()));  // made once, even if the user deleted it
}

TEST_F(Init, StoredChoicesAreReadAndTheCityNameIsCut) {
    WriteFile(m_dir / "app/Config.ini",
              "[Config]\nCreateLnk=2\nKnowNotice=1\nCityCode=2300\nCityName=" + std::string(200, 'x') + "\n");
    m_seal.InitDevice();
    m_seal.InitWeb();
    EXPECT_FALSE(fs::exists(Shortcut()));  // any non-zero flag suppresses it
    EXPECT_EQ(m_seal.stUserParam.bKnowNotice, 1);
    EXPECT_EQ(m_seal.stUserParam.nCityCode, 2300);
    // Of the 200 characters 127 remain, and the terminator must follow them for this conversion to
    // stop.
    EXPECT_EQ(std::u16string(m_seal.stUserParam.szCityName), std::u16string(127, u'x'));
}

TEST_F(Init, FailedShortcutLeavesTheFlagUnwritten) {
    // A plain file where the Desktop folder belongs makes it impossible to create anything below
    // it.
    WriteFile(m_dir / "home/Desktop", "a file in the way");
    m_seal.InitDevice();
    m_seal.InitWeb();
    EXPECT_FALSE(fs::exists(m_dir / "app/Config.ini"));
    // The flag still reads as 0, so a later start is not held back from trying again.
    EXPECT_EQ(m_seal.stUserConf.Read(u"Config", u"CreateLnk", 0), 0);
}

// Cut to the record's size, the program folder would be another folder: refused, and its
// data folder and configuration are never set up in its name.
TEST_F(Init, AProgramFolderTooLongForTheRecordsIsRefused) {
    // "\\Data" adds 5 characters: a folder of KS_MAX_PATH - 6 gives KS_MAX_PATH - 1, leaving one
    // place for the terminator, while one character more leaves none.
    struct Case {
        std::size_t length;  // of the folder's path
        bool refused;
    };
    // The data folder, the folder followed by "\\Data", must fit too.
    for (const Case& c : {Case{KS_MAX_PATH - 6, false}, Case{KS_MAX_PATH - 5, true}, Case{400, true}}) {
        SCOPED_TRACE(c.length);
        std::u16string folder = m_dir.Win() + u"\\";
        // Pads with 'a' to the exact length; this needs a temporary path shorter than the case's
        // length, or it would be cut instead.
        folder.resize(c.length, u'a');
        m_seal.strAppPath = folder;
        // The accepted case runs first and leaves its path here. Without this reset the check for
        // an empty path in the refused cases would see that old value.
        m_seal.stAppConf.SetPath(u"");

        const kestrel::Failure f = m_seal.InitDevice();

        EXPECT_EQ(static_cast<bool>(f), c.refused);
        if (c.refused) {
            EXPECT_EQ(f.kind, kestrel::FailureKind::PathTooLong);
            EXPECT_EQ(f.text, u"程序文件夹的路径太长，无法使用！");
            EXPECT_EQ(f.path, ToFsPath(folder));
            EXPECT_STREQ(U16ToUtf8(U16View(m_seal.stOprtData.stPath.szAppPath)).c_str(), "");
            EXPECT_STREQ(U16ToUtf8(U16View(m_seal.stOprtData.stPath.szDataPath)).c_str(), "");
            EXPECT_EQ(m_seal.stAppConf.GetPath(), u"");
        } else {
            EXPECT_EQ(U16View(m_seal.stOprtData.stPath.szDataPath), folder + u"\\Data");
        }
    }
}

}  // namespace
