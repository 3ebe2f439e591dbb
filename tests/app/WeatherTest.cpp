// Weather request and forecast, phrase table, temperature text, city table.

#include "EngineHolder.h"
#include "RecordingView.h"
#include "ScopedEnv.h"
#include "TestHost.h"
#include "WebFixture.h"

#include "app/CityInfo.h"
#include "app/KSeal.h"
#include "core/KSPath.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/Transport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

// EngineHolder must stay the first base: bases are constructed in order, and WebTest is handed a
// reference into m_seal, which has to exist by then.
class WeatherTest : protected EngineHolder, public WebTest {
protected:
    WeatherTest() : WebTest(m_seal.stWeb) {}
    void TearDown() override {
        m_seal.stWeb.stWeather.store(nullptr);
        WebTest::TearDown();
    }
};

TEST_F(WeatherTest, CityCodeIsWrittenWithItsLeadingZero) {
    // The code is a number, so its leading zero is lost and has to be put back when the request is
    // written: 10 becomes "010" and 592 becomes "0592", while the four digits of 1234 go out
    // unchanged.
    struct Case {
        std::int32_t code;
        const char* sent;
        const char* city;
    } cases[] = {{10, "010", "北京"}, {592, "0592", "厦门"}, {1234, "1234", "城市1234"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        m_seal.stWeb.GetWeather(c.code);
        EXPECT_EQ(Last("weather"), std::string("<?xml version=\"1.0\" encoding=\"GBK\" ?><og>\t<servcode>0013"
                                               "</servcode>\t<syscode>3502</syscode>\t<city>") +
                                       c.sent + "</city></og>");
        auto forecast = m_seal.stWeb.stWeather.load();
        ASSERT_NE(forecast, nullptr);
        ASSERT_EQ(forecast->size(), 3u);
        EXPECT_EQ(U16ToUtf8((*forecast)[0].cityname), c.city);
        // A non-empty range shows that both temperature texts of the answer have the form
        // GetTemperat can cut.
        EXPECT_FALSE(
            CWebGlobal::GetTemperat((*forecast)[0].ltemperature, (*forecast)[0].htemperature).empty());
    }
}

TEST_F(WeatherTest, EntriesInAnswerOrderAndFailuresKeepTheForecast) {
    // The entries differ in tag name and in the fields they carry: each child of the root becomes
    // one entry in document order, the unknown <x> is passed over, and a field that is absent
    // stays empty.
    Canned("weather",
           "<?xml version=\"1.0\"?><og><today><cityname>甲</cityname><winfo>晴</winfo><x>1</x></today>"
           "<tomorrow><date>d2</date><wind>北风</wind></tomorrow></og>");
    m_seal.stWeb.GetWeather(10);
    auto forecast = m_seal.stWeb.stWeather.load();
    ASSERT_NE(forecast, nullptr);
    ASSERT_EQ(forecast->size(), 2u);
    EXPECT_EQ((*forecast)[0].cityname, u"甲");
    EXPECT_EQ((*forecast)[0].winfo, u"晴");
    EXPECT_TRUE((*forecast)[0].date.empty());
    EXPECT_EQ((*forecast)[1].date, u"d2");
    EXPECT_EQ((*forecast)[1].wind, u"北风");

    // Each answer fails at a different stage: the HTTP status, an unclosed root element, and a
    // well-formed document that lacks the XML declaration.
    struct Failure {
        const char* what;
        std::string xml;
        int status;
    } failures[] = {
        {"status 500", "", 500},
        {"malformed", "<?xml version=\"1.0\"?><og><a/>", 0},
        {"no declaration", "<og><a/><b/></og>", 0},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        // Clears what the previous case left, so that only this case's answer can be served.
        std::filesystem::remove_all(s_root->Path() / "answers");
        Canned("weather", f.xml, f.status);
        m_seal.stWeb.GetWeather(10);
        // Compares the pointers, not the contents: a failed request must leave the very same
        // forecast in place, not store an equal or an empty one.
        EXPECT_EQ(m_seal.stWeb.stWeather.load(), forecast);
    }
    // Without an address the call has to return with the forecast untouched as well.
    m_seal.stWeb.stWebUrl.Weather.clear();
    m_seal.stWeb.GetWeather(10);
    EXPECT_EQ(m_seal.stWeb.stWeather.load(), forecast);
}

TEST_F(WeatherTest, ThreadRefreshesTheStripOnTheHostThread) {
    TestHost host;
    RecordingView view;
    m_seal.hMainWnd = &host;
    m_seal.frmMainWnd = &view;
    m_seal.stUserParam.nCityCode = 592;
    m_seal.StartWeather();
    m_seal.StartWeather();
    EXPECT_TRUE(view.WaitFor(u"ShowWeather"));
    // WaitFor returns once a call has been seen, which may be only the first; after the join both
    // workers are done and the count below is final.
    m_seal.JoinWorkers();
    EXPECT_EQ(view.Calls().size(), 2u);
    EXPECT_EQ(m_seal.stWeb.stWeather.load()->at(0).cityname, u"厦门");
    // host and view are locals that die at the end of this test, before the fixture's m_seal, so
    // its pointers to them must be cleared here.
    m_seal.hMainWnd = nullptr;
    m_seal.frmMainWnd = nullptr;
}

TEST_F(WeatherTest, ShutdownEndsRequestsOnTheirWay) {
    // Holds the answer back far longer than the sleep below, so the request is still waiting when
    // the join begins.
    WriteFile(s_root->Path() / "answers" / "weather.delay", "3000");
    m_seal.stUserParam.nCityCode = 10;
    m_seal.StartWeather();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the service
    m_seal.JoinWorkers(true);
    EXPECT_EQ(m_seal.stWeb.stWeather.load(), nullptr);  // ended without the answer
    // The abort flag stays set after the join, so a new request that is given it throws too. It is
    // cleared by hand below so that requests can work again.
    EXPECT_THROW(GetResponse(m_seal.stWeb.bAbort, Url("weather"), "a", 1), CWebError);
    m_seal.stWeb.bAbort = false;
}

// Qt leaves through exit() when the display goes away, without JoinWorkers: the process
// ends with its own code, not terminated by a joinable worker, and the workers' last
// lines still reach the log (joined before the log itself is destroyed).
TEST_F(WeatherTest, ExitWithoutJoiningEndsTheWorkersQuietly) {
    WriteFile(s_root->Path() / "answers" / "weather.delay", "3000");
    GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this test's log
    // The workers are started inside the statement and so exist only in the child process; this
    // process merely checks how the child ended. Destroying a joinable std::thread would call
    // std::terminate, and the child would then die by a signal instead of leaving with code 3.
    EXPECT_EXIT(
        {
            m_seal.stUserParam.nCityCode = 10;
            m_seal.StartWeather();
            m_seal.StartWeather();  // one older thread, one newer
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    // Result 42 is libcurl's code for a transfer aborted by a callback: the delayed request was
    // cut short, and its worker still got to write the line.
    EXPECT_NE(Log().find("libcurl 42"), std::string::npos) << Log();
}

// Loads a GBK phrase file that mixes both line endings and holds a line with a third field, a line
// without a comma and an empty line before the last entry.
class PhraseTable : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(
            m_dir / "weather" / "winfo.txt",
            U16ToGbk(u"多云,duoyun.png\r\n晴,qing.png,extra\r\n中雨,zhongyu.png\n坏行\n\n阴,yin.png\n"));
        m_path = m_dir.Win() + u"\\weather";
        m_web.SetWinfo(m_path);
    }
    TempDir m_dir;
    std::u16string m_path;
    CWebGlobal m_web;
};

TEST_F(PhraseTable, StopsAtTheFirstEmptyLine) {
    // 多云, 晴 and 中雨 remain: the third field of 晴 is dropped, the line without a comma is skipped,
    // and 阴 comes after the empty line.
    ASSERT_EQ(m_web.stWinfo.size(), 3u);
    EXPECT_EQ(m_web.stWinfo[1].winfo, u"晴");
    EXPECT_EQ(m_web.stWinfo[1].png, u"qing.png");
}

// A phrase is split at 转 and each part gives one picture, in order. A part with 到 takes the
// picture of what follows it, so 小雨到中雨 gives 中雨's although 小雨 is not in the table. One part
// without a picture empties the whole result, as 多云转阴 shows.
TEST_F(PhraseTable, PicturesOfAPhrase) {
    const std::u16string dir = m_path + u"\\";
    struct Case {
        std::u16string phrase;
        std::vector<std::u16string> paths;
    } cases[] = {
        {u"多云转晴", {dir + u"duoyun.png", dir + u"qing.png"}},
        {u"晴", {dir + u"qing.png"}},
        {u"小雨到中雨", {dir + u"zhongyu.png"}},
        {u"小雨到中雨转多云", {dir + u"zhongyu.png", dir + u"duoyun.png"}},
        {u"多云转阴", {}},  // after the empty line: not in the table
        {u"多云转", {}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U16ToUtf8(c.phrase));
        EXPECT_EQ(m_web.GetWinfoPng(c.phrase), c.paths);
    }
}

TEST_F(PhraseTable, MissingFileGivesAnEmptyTable) {
    // SetUp has already filled the table, so this also shows that a failed load does not keep the
    // old phrases.
    m_web.SetWinfo(m_dir.Win() + u"\\nothing");
    EXPECT_TRUE(m_web.stWinfo.empty());
    EXPECT_TRUE(m_web.GetWinfoPng(u"晴").empty());
}

TEST(Temperature, RangeText) {
    // The number lies between the three-character label and the degree sign, and whatever follows
    // the sign is dropped: "最低：-3°C" gives "-3", to which ℃ is added. If either side cannot be
    // cut, the whole range is empty.
    struct Case {
        std::u16string low, high, range;
    } cases[] = {
        {u"最低：12°", u"最高：20°", u"12℃-20℃"},
        {u"最低：-3°C", u"最高：5°C", u"-3℃-5℃"},
        {u"低：1°", u"最高：20°", u""},     // four characters
        {u"最低：°12", u"最高：20°", u""},  // sign inside the label part
        {u"最低：12C", u"最高：20°", u""},  // no sign
        {u"", u"最高：20°", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWebGlobal::GetTemperat(c.low, c.high), c.range) << U16ToUtf8(c.low);
}

// The first two digits decide: 110105 belongs to 110000, but 350200 lies in an ordinary province
// and gives 0. The table tests below rely on that 0 to tell the two kinds apart.
TEST(Municipality, ProvinceCodes) {
    EXPECT_EQ(GetMunicipality(110105), 110000);
    EXPECT_EQ(GetMunicipality(120000), 120000);
    EXPECT_EQ(GetMunicipality(310115), 310000);
    EXPECT_EQ(GetMunicipality(500000), 500000);
    EXPECT_EQ(GetMunicipality(350200), 0);
    EXPECT_EQ(GetMunicipality(0), 0);
}

// Writes CityInfo.dat byte by byte: a 32-bit count, then records of 44 bytes, made of three 32-bit
// numbers (12 bytes) and 16 UTF-16 units (32 bytes), all little-endian.
class CityTable : public ::testing::Test {
protected:
    int Load() { return LoadCityInfo(m_table, m_dir.Win()); }
    // Lowest byte first on any machine: 110000 is 0x0001ADB0 and becomes B0 AD 01 00. The unsigned
    // cast turns -1 into four FF bytes.
    static std::string Le32(std::int32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
        return s;
    }
    static std::string Record(std::int32_t adcode, std::int32_t code, std::int32_t level,
                              std::u16string name) {
        std::string r = Le32(adcode) + Le32(code) + Le32(level);
        // Pads with zeros or cuts, so that the record keeps its fixed size whatever the name's
        // length.
        name.resize(16);
        for (char16_t c : name)
            r += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return r;
    }
    // Must be declared before m_named, whose value is taken from it.
    TempDir m_dir;
    // The folder holds everything: no table is taken from the program's own folder.
    ScopedEnv m_named{"KESTREL_APP_DIR", m_dir.Path().string()};
    tagKSCityInfos m_table;
};

TEST_F(CityTable, LoadsRecordsAndRefusesBadCounts) {
    EXPECT_EQ(Load(), 0);  // no file

    WriteFile(m_dir / "CityInfo.dat",
              Le32(2) + Record(100000, 0, 0, u"中国") + Record(110000, 10, 1, u"北京市"));
    ASSERT_EQ(Load(), 1);
    ASSERT_EQ(m_table.nCityNum, 2);
    EXPECT_EQ(m_table.pCityInfo[1].nAdcode, 110000);
    EXPECT_EQ(m_table.pCityInfo[1].nCityCode, 10);
    EXPECT_EQ(m_table.pCityInfo[1].nLevel, 1);
    EXPECT_EQ(std::u16string(m_table.pCityInfo[1].szName), u"北京市");

    // A count of zero, a negative one, one that promises three records where a single one follows,
    // and a file too short to hold the count. A good table was loaded just before, so the checks
    // also prove that a refused file clears it.
    for (const std::string& bad : {Le32(0), Le32(-1), Le32(3) + Record(1, 1, 1, u"a"), std::string("\x01")}) {
        WriteFile(m_dir / "CityInfo.dat", bad);
        EXPECT_EQ(Load(), 0);
        EXPECT_EQ(m_table.nCityNum, 0);
        EXPECT_EQ(m_table.pCityInfo, nullptr);
    }
    // A name filling all 16 units is still terminated.
    WriteFile(m_dir / "CityInfo.dat", Le32(1) + Record(1, 1, 1, std::u16string(16, u'长')));
    // The sixteenth unit gives way to the terminator, which leaves 15 characters of the name.
    ASSERT_EQ(Load(), 1);
    EXPECT_EQ(std::u16string(m_table.pCityInfo[0].szName), std::u16string(15, u'长'));
    EXPECT_EQ(FreeCityInfo(m_table), 1);
    EXPECT_EQ(m_table.nCityNum, 0);
}

TEST_F(CityTable, DeliveredTableGroupsCitiesUnderProvinces) {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_BIN_DIR) / "CityInfo.dat",
                               m_dir / "CityInfo.dat");
    ASSERT_EQ(Load(), 1);
    const tagKSCityInfo* rec = m_table.pCityInfo.get();
    ASSERT_GT(m_table.nCityNum, 30);
    EXPECT_EQ(rec[0].nLevel, 0);
    int provinces = 0;
    bool beijing = false, xiamen = false;
    // Starts after the level 0 record at the head, which also keeps rec[i - 1] within the table.
    for (std::int32_t i = 1; i < m_table.nCityNum; ++i) {
        if (rec[i].nLevel == 1) {
            ++provinces;
            if (GetMunicipality(rec[i].nAdcode)) {
                EXPECT_NE(rec[i].nCityCode, 0) << i;
            }
            beijing = beijing || (rec[i].nAdcode == 110000 && rec[i].nCityCode == 10);
        } else {
            ASSERT_EQ(rec[i].nLevel, 2);
            // Comparing with the record before is enough: the first two digits, such as 35 of
            // 350200, must carry on unbroken from the province record through all its cities.
            EXPECT_EQ(rec[i].nAdcode / 10000, rec[i - 1].nAdcode / 10000) << i;  // under its province
            xiamen = xiamen || rec[i].nCityCode == 592;
        }
    }
    EXPECT_LE(provinces, 63);
    EXPECT_TRUE(beijing);
    EXPECT_TRUE(xiamen);
}

}  // namespace

// The delivered table lists every prefecture-level city of every province in the division
// list it is made from, less those the area code list gives no code for; the four
// municipalities are provinces with their own code and no cities.
TEST_F(CityTable, DeliveredTableFollowsTheDivisionList) {
    const std::filesystem::path divisions = KESTREL_DIVISIONS_DIR;
    std::set<std::string> noCode;
    {
        std::ifstream in(divisions / "no-area-code.txt");
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                noCode.insert(line);
    }
    std::map<int, int> expected;  // province code -> cities
    {
        std::ifstream in(divisions / "city.csv");
        std::string line;
        // Skips the header line and stops the test at once if the file could not be opened.
        ASSERT_TRUE(std::getline(in, line));  // code,name,province,city
        for (; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string code, name, province, city;
            std::getline(fields, code, ',');
            std::getline(fields, name, ',');
            std::getline(fields, province, ',');
            std::getline(fields, city, ',');
            // Only provinces with at least one counted city get a key here, so the municipalities
            // must contribute none for the count of 27 to hold.
            if (city != "90" && !noCode.count(name))  // 90: county-level cities under the province
                ++expected[std::stoi(province)];
        }
    }
    ASSERT_EQ(expected.size(), 27u);  // the provinces and autonomous regions

    std::filesystem::copy_file(std::filesystem::path(KESTREL_BIN_DIR) / "CityInfo.dat",
                               m_dir.Path() / "CityInfo.dat");
    ASSERT_EQ(Load(), 1);
    std::map<int, int> listed;
    std::set<int> municipalities;
    for (std::int32_t i = 0; i < m_table.nCityNum; ++i) {
        const tagKSCityInfo& rec = m_table.pCityInfo[i];
        if (rec.nLevel == 2) {
            EXPECT_NE(rec.nCityCode, 0) << i;
            // The first two digits of the six-digit code are the province code used as key above:
            // 350200 counts under 35.
            ++listed[rec.nAdcode / 10000];
        } else if (rec.nLevel == 1 && GetMunicipality(rec.nAdcode)) {
            EXPECT_NE(rec.nCityCode, 0) << i;
            municipalities.insert(rec.nAdcode / 10000);
        }
    }
    // Map equality covers keys and counts, so a missing province, an extra one or a single city
    // too few fails.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(municipalities, (std::set<int>{11, 12, 31, 50}));
}
