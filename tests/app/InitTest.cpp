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
    Init()
        : m_home("HOME", (m_dir / "home").string()),
          m_config("XDG_CONFIG_HOME", ""),
          m_savedAppPath(CKSeal::g_strAppPath) {
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "app");
        CKSeal::g_strAppPath = m_dir.Win() + u"\\app";
    }
    ~Init() override {
        CKSeal::g_strAppPath = m_savedAppPath;
        g_stAppConf.SetPath(u"");
        g_stUserConf.SetPath(u"");
        g_stUserParam = {};
    }
    fs::path Shortcut() const { return m_dir / "home/Desktop/Kestrel手机管家.desktop"; }

    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
    std::u16string m_savedAppPath;
};

TEST_F(Init, DeviceStepFillsPathsAndPointsTheConfigurationFiles) {
    CKSeal::InitDevice();
    EXPECT_EQ(std::u16string(g_stPath.szAppPath), m_dir.Win() + u"\\app");
    EXPECT_EQ(std::u16string(g_stPath.szDataPath), m_dir.Win() + u"\\app\\Data");
    EXPECT_EQ(g_stAppConf.GetPath(), m_dir.Win() + u"\\app\\Tessera.ini");
    EXPECT_EQ(g_stUserConf.GetPath(), m_dir.Win() + u"\\app\\Config.ini");
}

TEST_F(Init, FirstStartMakesTheShortcutOnceAndUsesDefaults) {
    CKSeal::InitDevice();
    CKSeal::InitWeb();
    EXPECT_TRUE(fs::exists(Shortcut()));
    EXPECT_NE(ReadFile(Shortcut()).find("Path=" + (m_dir / "app").string() + "\n"), std::string::npos);
    EXPECT_EQ(ReadFile(m_dir / "app/Config.ini"), "[Config]\nCreateLnk=1\n");
    EXPECT_EQ(g_stUserParam.bKnowNotice, 0);
    EXPECT_EQ(std::u16string(g_stUserParam.szCityName), u"北京市");
    EXPECT_EQ(g_stUserParam.nCityCode, 10);

    fs::remove(Shortcut());
    CKSeal::InitWeb();
    EXPECT_FALSE(fs::exists(Shortcut()));  // made once, even if the user deleted it
}

TEST_F(Init, StoredChoicesAreReadAndTheCityNameIsCut) {
    WriteFile(m_dir / "app/Config.ini",
              "[Config]\nCreateLnk=2\nKnowNotice=1\nCityCode=2300\nCityName=" + std::string(200, 'x') + "\n");
    CKSeal::InitDevice();
    CKSeal::InitWeb();
    EXPECT_FALSE(fs::exists(Shortcut()));  // any non-zero flag suppresses it
    EXPECT_EQ(g_stUserParam.bKnowNotice, 1);
    EXPECT_EQ(g_stUserParam.nCityCode, 2300);
    EXPECT_EQ(std::u16string(g_stUserParam.szCityName), std::u16string(127, u'x'));
}

TEST_F(Init, FailedShortcutLeavesTheFlagUnwritten) {
    WriteFile(m_dir / "home/Desktop", "a file in the way");
    CKSeal::InitDevice();
    CKSeal::InitWeb();
    EXPECT_FALSE(fs::exists(m_dir / "app/Config.ini"));
    EXPECT_EQ(g_stUserConf.Read(u"Config", u"CreateLnk", 0), 0);
}

}  // namespace
