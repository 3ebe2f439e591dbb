// Failures of the HTTP client reach the user in Chinese, with the client's code in the log.

#include "ScopedEnv.h"
#include "WebFixture.h"

#include "CurlLimits.h"
#include "net/download/CurlText.h"

#include <curl/curl.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

class TransportError : public WebTest {
protected:
    void TearDown() override {
        m_web.bAbort = false;
        WebTest::TearDown();
    }
    std::string Query(std::u16string_view engine = u"5.0.1") {
        const kestrel::Result<MapDataList> list = m_web.GetMapDataInfo(engine);
        EXPECT_FALSE(list);
        return U16ToUtf8(list.error().text);
    }
};

TEST_F(TransportError, AConnectionFailureIsShownInChineseAndLoggedWithItsCode) {
    std::uint16_t closedPort = 0;
    {
        TempDir empty;
        Standin gone(empty.Path());
        closedPort = static_cast<std::uint16_t>(gone.Port());
    }
    m_web.stWebUrl.MapData = Utf8ToU16("http://127.0.0.1:" + std::to_string(closedPort) + "/mapdata");
    EXPECT_EQ(Query(), "无法与服务器建立连接");
    EXPECT_NE(Log().find("libcurl 7: "), std::string::npos) << Log();
}

// A setting libcurl refuses (a proxy exception list longer than it takes) fails the
// request before it is sent, shown in Chinese with the code in the log.
TEST_F(TransportError, ARefusedSettingSendsNothing) {
    {
        ScopedEnv noProxy("no_proxy", std::string(kOverlongOption, 'a'));
        EXPECT_EQ(Query(u"refused.setting"), U16ToUtf8(kestrel::CurlErrorText(CURLE_BAD_FUNCTION_ARGUMENT)));
    }
    EXPECT_EQ(Last("mapdata").find("refused.setting"), std::string::npos);
    EXPECT_NE(Log().find("libcurl 43: "), std::string::npos) << Log();
}

TEST_F(TransportError, ACancelledRequestSaysCancelled) {
    WriteFile(s_root->Path() / "answers" / "mapdata.delay", "20000");
    auto running = std::async(std::launch::async, [this] { return Query(u"cancel.me"); });
    // Cancelled while the server holds the answer back.
    while (s_standin->Get("/_web/last/mapdata").find("cancel.me") == std::string::npos)
        std::this_thread::sleep_for(10ms);
    m_web.bAbort = true;
    ASSERT_EQ(running.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(running.get(), "已经取消操作!");
    // A request started after the cancel ends before it is sent, with the same words.
    EXPECT_EQ(Query(), "已经取消操作!");
}

// An address the parser refuses is not asked: a port cut to 16 bits would reach another
// server. The reason names the address.
TEST_F(TransportError, AnAddressWithABadPortOrHostIsRefusedBeforeAnyRequest) {
    const std::string farPort = "http://127.0.0.1:" + std::to_string(s_standin->Port() + 65536) + "/mapdata";
    const struct {
        std::string url;
        std::string text;
    } cases[] = {
        {farPort, "地址 " + farPort + " 的端口无效"},
        {"http://127.0.0.1:0/mapdata", "地址 http://127.0.0.1:0/mapdata 的端口无效"},
        {"http://[::1/mapdata", "地址 http://[::1/mapdata 的主机名无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        m_web.stWebUrl.MapData = Utf8ToU16(c.url);
        EXPECT_EQ(Query(u"bad.address"), c.text);
        EXPECT_NE(Log().find(c.text), std::string::npos) << Log();
    }
    EXPECT_EQ(Last("mapdata").find("bad.address"), std::string::npos);
}

TEST_F(TransportError, AnIpv6LiteralAddressIsAsked) {
    std::unique_ptr<Standin> v6;
    try {
        v6 = std::make_unique<Standin>(s_root->Path(), std::vector<std::string>{"--host", "::1"});
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no IPv6 loopback: " << e.what();
    }
    m_web.stWebUrl.MapData = Utf8ToU16(v6->URL() + "/mapdata");
    const kestrel::Result<MapDataList> list = m_web.GetMapDataInfo(u"5.0.1");
    EXPECT_TRUE(list);
    EXPECT_EQ(U16ToUtf8(list.error().text), "");
    EXPECT_NE(GbkToUtf8(v6->Get("/_web/last/mapdata")).find("5.0.1"), std::string::npos);
}

}  // namespace
