// The map data query against the stand-in: request text, answer conventions, errors.

#include "WebFixture.h"

#include "net/webservice/WebXml.h"

#include <regex>

namespace {

class MapDataTest : public WebTest {
protected:
    // The query's error text ("" on success) and, on success, the version in the list.
    std::pair<std::u16string, std::string> Query() {
        // The engine version is fixed here; tests that need another one call GetMapDataInfo
        // themselves.
        const kestrel::Result<MapDataList> list = m_web.GetMapDataInfo(u"5.0.1");
        // This holds on success and on failure alike: a result has an error text exactly when it
        // has no list. error() is therefore read on success too and must then give an empty text.
        EXPECT_EQ(list.ok(), list.error().text.empty());
        return {list.error().text, list ? U16ToUtf8(list->version) : ""};
    }
};

// Covers the three states of the user id: not logged in, logged in with an empty id, and logged in
// with an id that needs escaping. The first two both send "anonymous".
TEST_F(MapDataTest, RequestIsTheLiteralWithAnonymousOrTheUserId) {
    WriteFile(s_root->Path() / "catalogue.txt", "version = V1\n");
    // The answer is ignored, since only the request counts here. The engine version holds all
    // three characters that XmlText escapes.
    static_cast<void>(m_web.GetMapDataInfo(u"5.0<1>&"));
    // regex_match compares the whole request, so each tab, the space before "?>" and the absence
    // of line breaks are part of the expectation. Only the time is left open, as 14 digits.
    const std::regex expected(
        "<\\?xml version=\"1.0\" encoding=\"GBK\" \\?><opg>\t<activitycode>0001</activitycode>\t"
        "<processtime>\\d{14}</processtime>\t<actioncode>0</actioncode>\t<svccont>\t\t<info>\t\t\t"
        "<udid>anonymous</udid>\t\t\t<syscode>3502</syscode>\t\t\t"
        "<engine_version>5.0&lt;1&gt;&amp;</engine_version>\t\t</info>\t</svccont></opg>");
    EXPECT_TRUE(std::regex_match(Last("mapdata"), expected)) << Last("mapdata");

    LogIn(m_web, u"");
    static_cast<void>(m_web.GetMapDataInfo(u"5.0.1"));
    EXPECT_NE(Last("mapdata").find("<udid>anonymous</udid>"), std::string::npos);

    // The id is escaped like the engine version, so "10001&" has to arrive as "10001&amp;".
    LogIn(m_web, u"10001&");
    static_cast<void>(m_web.GetMapDataInfo(u"5.0.1"));
    EXPECT_NE(Last("mapdata").find("<udid>10001&amp;</udid>"), std::string::npos);
}

// The order of the elements decides. In the first row info stands before rspcode 5 and the query
// succeeds; in "other code" the same 5 stands before info and becomes the error. Code 0 alone is
// not enough: without an info element, or without the XML declaration, the general failure text
// comes back. The 1001 row has a text of its own, while 5 is shown as a number.
TEST_F(MapDataTest, AnswerConventions) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
    struct Case {
        const char* what;
        std::string xml;
        int status;
        std::u16string error;  // empty: success
    } cases[] = {
        {"info before an error code",
         decl + "<a><info><version_data>V7</version_data></info><rspcode>5</rspcode></a>", 0, u""},
        {"code 0 then info",
         decl + "<a>\n  <rspcode>0</rspcode>\n  <info><version_data>V7</version_data></info>\n</a>", 0, u""},
        {"time-out", decl + "<a><rspcode>1001</rspcode><info/></a>", 0, u"交易超时！"},
        {"other code", decl + "<a><rspcode>5</rspcode><info/></a>", 0, u"错误代码：5"},
        {"no declaration", "<a><rspcode>0</rspcode><info><version_data>V7</version_data></info></a>", 0,
         u"获取地图数据信息失败！"},
        {"no info", decl + "<a><rspcode>0</rspcode></a>", 0, u"获取地图数据信息失败！"},
        {"status 500", decl + "<a><info/></a>", 500, u"获取地图数据信息失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An answer left from the row before could otherwise decide this one.
        std::filesystem::remove_all(s_root->Path() / "answers");
        Canned("mapdata", c.xml, c.status);
        auto [err, version] = Query();
        EXPECT_EQ(U16ToUtf8(err), U16ToUtf8(c.error));
        // After a failure Query returns an empty version, so there is nothing to compare.
        if (c.error.empty()) {
            EXPECT_EQ(version, "V7");
        }
    }
}

// The three failures come from three stages: a code that is no number, XML that breaks off inside
// a tag, and a connection that is not made.
TEST_F(MapDataTest, FailuresBecomeTheirTextAndAreLogged) {
    Canned("mapdata", "<?xml version=\"1.0\"?><a><rspcode>x1</rspcode></a>");
    auto [notNumber, v1] = Query();
    // The text has to name the element whose value could not be read.
    EXPECT_NE(U16ToUtf8(notNumber).find("rspcode"), std::string::npos);

    Canned("mapdata", "<?xml version=\"1.0\"?><a><rspcode>0</rsp");
    auto [malformed, v2] = Query();
    EXPECT_FALSE(malformed.empty());

    // The step relies on nothing listening on port 1 of this machine.
    m_web.stWebUrl.MapData = u"http://127.0.0.1:1/mapdata";
    auto [refused, v3] = Query();
    EXPECT_FALSE(refused.empty());

    // Each failure is one log line, and no line carries the request.
    const std::string log = Log();
    // The count covers the whole log, so another failing query in this test means raising the 3.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    EXPECT_EQ(log.find("engine_version"), std::string::npos);
}

// A failed certificate check must be told apart from other connection failures, hence the
// comparison with the exact text.
TEST_F(MapDataTest, AnHttpsServiceWhoseCertificateFailsIsRefusedWithItsOwnText) {
    TempDir dir;
    // The server is started with these two files, so they have to exist first. dir is declared
    // before secure and is therefore destroyed after it, which keeps the files in place while the
    // server runs.
    ASSERT_TRUE(Standin::MakeUntrustedCertificate(dir.Path()));
    Standin secure(dir.Path(),
                   {"--tls", (dir.Path() / "cert.pem").string(), (dir.Path() / "key.pem").string()});
    m_web.stWebUrl.MapData = Utf8ToU16(secure.URL() + "/mapdata");
    auto [err, version] = Query();
    EXPECT_EQ(U16ToUtf8(err), "服务器的安全证书无效");
}

// The query follows redirects as package downloads do: the same POST to the next
// address, at most five hops, HTTP or HTTPS only. The stand-in answers 400 to a request
// without the query, so a success proves the body went along.
TEST_F(MapDataTest, RedirectsAreFollowedWithTheQueryUpToFiveHops) {
    // The redirect answers have an empty body, so V7 can only come from this catalogue, once the
    // redirects are used up.
    WriteFile(s_root->Path() / "catalogue.txt", "version = V7\n");
    // The rows with 5 and 6 mark the limit: after five redirects the next request gets the
    // catalogue's answer, while a sixth redirect ends the query with the error text.
    struct Case {
        const char* what;
        int status;
        std::string location;
        int times;  // 0: every request
        std::u16string error;
    } cases[] = {
        {"302 to a relative address", 302, "/mapdata?moved=1", 1, u""},
        {"307 to an absolute address", 307, s_standin->URL() + "/mapdata", 1, u""},
        {"301 five times", 301, "/mapdata", 5, u""},
        {"302 six times", 302, "/mapdata", 6, u"服务器地址重定向次数过多!"},
        {"302 for ever", 302, "/mapdata", 0, u"服务器地址重定向次数过多!"},
        {"302 to ftp", 302, "ftp://127.0.0.1/mapdata", 1, u"服务器地址被重定向到不支持的协议!"},
        {"302 to a file", 302, "file:///etc/passwd", 1, u"服务器地址被重定向到不支持的协议!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This also removes mapdata.times. Without it the 6 of the "six times" row would still be
        // there for the "for ever" row, which writes no such file.
        std::filesystem::remove_all(s_root->Path() / "answers");
        Canned("mapdata", "", c.status);
        WriteFile(s_root->Path() / "answers" / "mapdata.location", c.location);
        if (c.times)
            WriteFile(s_root->Path() / "answers" / "mapdata.times", std::to_string(c.times));
        auto [err, version] = Query();
        EXPECT_EQ(U16ToUtf8(err), U16ToUtf8(c.error));
        if (c.error.empty()) {
            EXPECT_EQ(version, "V7");
        }
    }
    EXPECT_NE(Log().find("服务器地址被重定向到不支持的协议!"), std::string::npos) << Log();
}

// An empty address gets a text that names the missing service instead of a connection error.
TEST_F(MapDataTest, MissingAddress) {
    m_web.stWebUrl.MapData.clear();
    const kestrel::Result<MapDataList> list = m_web.GetMapDataInfo(u"5.0.1");
    EXPECT_FALSE(list);
    EXPECT_EQ(U16ToUtf8(list.error().text), "没有下载地图数据接口，无法获取地图数据信息！");
}

TEST_F(MapDataTest, StandinCatalogueUnknownEngineAndForcedCode) {
    // The catalogue line for this package gives no unpacked size, and the 1234 expected below is
    // the length of this file.
    WriteFile(s_root->Path() / "pkg" / "china.zip", std::string(1234, 'z'));
    WriteFile(s_root->Path() / "catalogue.txt",
              "version = V13.2\nengine = 5.0.1, 5.0.2\n[required]\n"
              "item = 全国 | 7 | 100000 | pkg/china.zip\n"
              "[optional]\nitem = 北京 | 0 | 110000 | pkg/beijing.zip | 99\n"
              "city = 海淀 | 0 | 110108 | pkg/haidian.zip\n");
    // 5.0.2 is the second entry of the engine line, so the whole list has to be searched and not
    // just its start.
    kestrel::Result<MapDataList> list = m_web.GetMapDataInfo(u"5.0.2");
    ASSERT_TRUE(list) << U16ToUtf8(list.error().text);
    ASSERT_TRUE(list->baseUrl);
    EXPECT_EQ(U16ToUtf8(*list->baseUrl), s_standin->URL() + "/");
    // The records in catalogue order: the required item, then the optional one and its city.
    ASSERT_EQ(list->nNeedNum, 1);
    // Three records are one required item, one optional item and its city, as an item with cities
    // keeps a record of its own. The assertion also guards the indexes up to 2 used below.
    ASSERT_EQ(list->nDataNum, 3);
    const tagKSDataVer& china = list->pDataVers[0];
    EXPECT_EQ(U16ToUtf8(U16View(china.szName)), "全国");
    EXPECT_EQ(china.nSize, 1234);
    const tagKSDataVer& beijing = list->pDataVers[1];
    EXPECT_EQ(beijing.nUnzipSize, 99);
    EXPECT_EQ(U16ToUtf8(U16View(list->pDataVers[2].szName)), "海淀");
    EXPECT_EQ(list->nDataNum - list->nNeedNum, 2);

    // 4.9 is not on the engine line, which the server answers with code 1101.
    const kestrel::Result<MapDataList> unknown = m_web.GetMapDataInfo(u"4.9");
    EXPECT_FALSE(unknown);
    EXPECT_EQ(U16ToUtf8(unknown.error().text), "错误代码：1101");

    // The server keeps running, so the new content has to be picked up by the next query. The
    // rspcode line forces the code although a version is given.
    WriteFile(s_root->Path() / "catalogue.txt", "version = V13.2\nrspcode = 1001\n");
    const kestrel::Result<MapDataList> timedOut = m_web.GetMapDataInfo(u"5.0.1");
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(U16ToUtf8(timedOut.error().text), "交易超时！");
}

}  // namespace
