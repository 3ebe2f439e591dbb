#include "LoadFixture.h"

std::unique_ptr<TempDir> LoadTest::s_served;
std::unique_ptr<Standin> LoadTest::s_server;
std::string LoadTest::s_big;

void LoadTest::SetUpTestSuite() {
    s_served = std::make_unique<TempDir>();
    s_big = Pattern(kBig);
    WriteFile(s_served->Path() / "big.bin", s_big);
    WriteFile(s_served->Path() / "zero.bin", "");
    std::filesystem::create_directories(s_served->Path() / "pkg");
    WriteFile(s_served->Path() / "pkg" / "中文 包.zip", Pattern(70000, 2));
    s_server = std::make_unique<Standin>(s_served->Path());
}

void LoadTest::TearDownTestSuite() {
    s_server.reset();
    s_served.reset();
}

void LoadTest::SetUp() {
    m_oldLog = g_stDefaultLog.GetPath();
    g_stDefaultLog.SetPath(Utf8ToU16((m_logDir.Path() / "log.log").string()));
    s_server->Get("/_reset");
    Start(m_load, s_server->URL() + "/");
}

void LoadTest::Start(CKSLoad& load, const std::string& base) {
    char16_t loc[256] = {};
    ASSERT_TRUE(load.GetWebLoc(Utf8ToU16(base).c_str(), loc, 256));
    m_webLoc = U16ToUtf8(U16View(loc));
    ASSERT_TRUE(load.Connect());
    // Errors are now only recorded, until ShowLastErr asks for them.
    load.SetErrShow(0);
}
