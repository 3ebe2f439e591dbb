// The catalogue load thread: phone identification, query, records, completion step.

#include "EngineHolder.h"
#include "RecordingView.h"
#include "TestHost.h"
#include "WebFixture.h"

#include "app/KSeal.h"
#include "core/KSPath.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <cstring>
#include <latch>

namespace {

// This identification has no platform entry, so the device built from it is expected to carry the
// unknown-platform text u"未知平台", while the two screen sizes give "480*800".
const char* kConfig = "[info]\nmodel=ModelX\nmek_version=5.0.1\nscreen_width=480\nscreen_height=800\n";

// Runs real loads against a temporary folder that plays the phone, a test web server, and a view
// that records the calls it gets. The order of the bases matters: EngineHolder is built first, so
// m_seal exists when WebTest is handed its stWeb, and it is destroyed last.
class CityListTest : protected EngineHolder, public WebTest {
protected:
    CityListTest() : WebTest(m_seal.stWeb) {}
    void SetUp() override {
        WebTest::SetUp();
        EXPECT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stPath.szDataPath, m_dir.Win() + u"\\app\\Data"));
        m_seal.hMainWnd = &m_host;
        m_seal.frmMainWnd = &m_view;
        // With the notice marked as known, a load goes on to ClickDataManage; the test that sets
        // this to 0 gets ShowNotice instead.
        m_seal.stUserParam.bKnowNotice = 1;
        WriteFile(s_root->Path() / "catalogue.txt",
                  "version = V13\n[required]\n"
                  "item = R1 | 7 | 100000 | pkg/china.zip\n"
                  "item = R2 | 1 | 100000 | pkg/tmc.zip\n"
                  "[optional]\n"
                  "item = O1 | 0 | 350000 |\n"
                  "city = C1 | 0 | 350100 | pkg/fuzhou.zip\n"
                  "city = C2 | 0 | 350200 | pkg/xiamen.zip\n");
        // Only R1's package is written, and its three bytes are the size that the catalogue test
        // expects in R1's record.
        WriteFile(s_root->Path() / "pkg" / "china.zip", "zip");
        Phone(kConfig);
    }
    void TearDown() override {
        // The workers are joined first, because a load still running could use the records freed
        // below or call the host and view that are about to go.
        m_seal.JoinWorkers();
        m_seal.SetDeviceState(nullptr);
        m_seal.stOprtData.stData.stDataInfo.FreeDataVer();
        m_seal.stOprtData.stData.stDataInfo.nNeedNum = 0;
        MoveAllUDisk();
        // The engine outlives this fixture's host and view (it is made first).
        m_seal.hMainWnd = nullptr;
        m_seal.frmMainWnd = nullptr;
        WebTest::TearDown();
    }

    // Rebuilds the phone folder from nothing, so that no file of an earlier case survives. An
    // empty config still makes velantordata50 but leaves out the identification file, which is how
    // the cases ask for a phone without one.
    void Phone(const std::string& config) {
        std::filesystem::remove_all(m_dir / "phone");
        std::filesystem::create_directories(m_dir / "phone" / "velantordata50");
        if (!config.empty())
            WriteFile(m_dir / "phone" / "velantordata50" / ".ImageOnSDCard22" / "config", config);
    }
    std::u16string Mount() const { return Utf8ToU16((m_dir / "phone").string()); }
    // Runs one load to its end.
    void Load() {
        // The load runs on a worker, so the results may be read only after the join. bCheckData
        // must then be 0 after a failed load as well as after a good one, since both kinds of case
        // come through here.
        m_seal.StartCityList(Mount());
        m_seal.JoinWorkers();
        EXPECT_EQ(m_seal.bCheckData.load(), 0);
    }
    // SetDeviceInfo is dropped so that the tests can compare exact call lists without depending on
    // when or how often the device display is refreshed.
    std::vector<std::u16string> Calls() const {
        std::vector<std::u16string> calls = m_view.Calls();
        std::erase(calls, u"SetDeviceInfo");
        return calls;
    }

    TempDir m_dir;
    TestHost m_host;
    RecordingView m_view;
};

TEST_F(CityListTest, BuildsTheCatalogueInOrder) {
    // With the data panel shown, a good load is expected to end with ClickDataManage -1; the
    // hidden-panel test leaves this unset and expects no such call.
    m_view.m_bDataShown = true;
    Load();
    EXPECT_EQ(U16ToUtf8(m_seal.stCityListFailure.text), "");
    EXPECT_EQ(Calls(), (std::vector<std::u16string>{u"ClickDataManage -2", u"ClickDataManage -1"}));

    const tagKSDataInfo& info = m_seal.stOprtData.stData.stDataInfo;
    // Two required items, one optional item and its two cities make 2 + 1 + 2 = 5 records.
    // nNeedNum counts just the first two, so it also marks where the optional records begin.
    ASSERT_EQ(info.nDataNum, 5);
    EXPECT_EQ(info.nNeedNum, 2);
    const char* names[] = {"R1", "R2", "O1", "C1", "C2"};
    // Items are level 1 and cities level 2; a city belongs to the nearest level 1 record before
    // it, so the order of the records carries the grouping.
    const int levels[] = {1, 1, 1, 2, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(U16ToUtf8(U16View(info.pDataVers[i].szName)), names[i]);
        EXPECT_EQ(info.pDataVers[i].nLevel, levels[i]);
    }
    // The folder matches the package's file name without its path and extension: pkg/xiamen.zip
    // gives xiamen.
    EXPECT_EQ(U16ToUtf8(U16View(info.pDataVers[4].szSubDir)), "xiamen");
    EXPECT_EQ(info.pDataVers[0].nSize, 3);
    EXPECT_EQ(U16ToUtf8(U16View(info.szVer)), "V13");
    EXPECT_EQ(U16ToUtf8(U16View(info.szWebPath)), s_standin->URL() + "/");
    // The PC folder is the data path followed by the phone's model and the catalogue's data
    // version. The load itself must make it, as nothing in the fixture does.
    EXPECT_EQ(U16View(info.szPCPath), m_dir.Win() + u"\\app\\Data\\ModelX\\V13");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "app" / "Data" / "ModelX" / "V13"));

    CDevice* device = m_seal.stOprtData.pDevice.load();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(U16View(device->m_szName), u"ModelX");
    EXPECT_EQ(U16View(device->m_szAppPath), Mount() + u"\\velantordata50");
    EXPECT_EQ(U16View(device->m_szDataPath), Mount() + u"\\velantordata50\\mapdata");
    EXPECT_EQ(U16View(device->m_szPixel), u"480*800");
    EXPECT_EQ(U16View(device->m_szSystem), u"未知平台");
    EXPECT_EQ(U16View(m_seal.stOprtData.stPath.szDeviceName), u"ModelX");
    // The phone path kept for the operations is the velantordata50 folder itself, the same as
    // m_szAppPath, and not the mapdata folder below it.
    EXPECT_EQ(U16View(m_seal.stOprtData.stData.szPNDPath), Mount() + u"\\velantordata50");
}

// A city under a required item makes no record; the count and the required range
// follow the records made, so an optional package never lands among the required ones.
TEST_F(CityListTest, CitiesUnderARequiredItemMakeNoRecord) {
    struct Case {
        const char* what;
        std::string lists;
        std::int32_t need;
        std::vector<std::string> names;  // every record, in order
    } cases[] = {
        {"cities under both lists",
         "[required]\nitem = R1 | 7 | 100000 | pkg/china.zip\ncity = X1 | 0 | 1 | pkg/x1.zip\n"
         "city = X2 | 0 | 2 | pkg/x2.zip\nitem = R2 | 1 | 100000 | pkg/tmc.zip\n"
         "[optional]\nitem = O1 | 0 | 350000 |\ncity = C1 | 0 | 350100 | pkg/fuzhou.zip\n",
         2,
         {"R1", "R2", "O1", "C1"}},
        {"required only",
         "[required]\nitem = R1 | 7 | 100000 | pkg/china.zip\ncity = X1 | 0 | 1 | a.zip\n",
         1,
         {"R1"}},
        {"optional only",
         "[optional]\nitem = O1 | 0 | 350000 |\ncity = C1 | 0 | 350100 | pkg/fuzhou.zip\n",
         0,
         {"O1", "C1"}},
    };
    // In the first case six entries are listed, but X1 and X2 stand under R1 and make no record.
    // That leaves R1, R2, O1 and C1, of which two are required. Counting entries instead of
    // records would put the end of the required range in the wrong place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(s_root->Path() / "catalogue.txt", "version = V13\n" + c.lists);
        Load();
        ASSERT_EQ(U16ToUtf8(m_seal.stCityListFailure.text), "");
        const tagKSDataInfo& info = m_seal.stOprtData.stData.stDataInfo;
        EXPECT_EQ(info.nNeedNum, c.need);
        // This must stop the test on a mismatch, because the loop below indexes pDataVers by the
        // expected names and would read past a shorter array.
        ASSERT_EQ(info.nDataNum, static_cast<std::int32_t>(c.names.size()));
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(U16ToUtf8(U16View(info.pDataVers[i].szName)), c.names[i]) << i;
    }
}

TEST_F(CityListTest, NoticeFirstAndNoRefreshOfAHiddenPanel) {
    m_seal.stUserParam.bKnowNotice = 0;
    // The height is left out on purpose: one missing screen size makes the whole pixel text
    // unknown, with no half-filled "480*". The platform is given here, so it is taken over as
    // written.
    Phone("[info]\nmodel=M\nmek_version=5\nplatform=Android\nscreen_width=480\n");
    Load();
    EXPECT_EQ(Calls(), std::vector<std::u16string>{u"ShowNotice"});
    CDevice* device = m_seal.stOprtData.pDevice.load();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(U16View(device->m_szPixel), u"未知像素");
    EXPECT_EQ(U16View(device->m_szSystem), u"Android");
}

TEST_F(CityListTest, EveryErrorIsShownAndLeadsBackToTheDiskChoice) {
    struct Case {
        const char* what;
        std::string config;     // empty: no identification file
        std::string catalogue;  // empty: keep the fixture's
        std::string canned;     // a canned map data answer
        bool noUrl;
        std::string error;  // expected text, or its start
    } cases[] = {
        {"no identification file", "", "", "", false, "机型未知，请首先运行Kestrel导航"},
        {"no model", "[info]\nmek_version=5\n", "", "", false,
         "Kestrel导航的配置中没有设备型号，请下载新程序重新安装！"},
        {"no engine version", "[info]\nmodel=M\n", "", "", false,
         "Kestrel导航的配置中没有引擎版本号，请下载新程序重新安装！"},
        {"model naming other folders", "[info]\nmodel=..\nmek_version=5\n", "", "", false,
         "Kestrel导航的配置中的设备型号无效！"},
        {"no data version", kConfig, "version =\n[required]\nitem = R | 7 | 1 | a.zip\n", "", false,
         "获取的地图数据信息不含有数据版本号，请与！"},
        {"data version naming other folders", kConfig, "version = ..\\..\\x\n", "", false,
         "获取的地图数据信息中的数据版本号无效！"},
        {"no address", kConfig, "", "", true, "没有下载地图数据接口，无法获取地图数据信息！"},
        {"unknown engine version", kConfig, "version = V\nengine = 9.9\n", "", false, "错误代码：1101"},
        {"size not a number", kConfig, "",
         "<?xml version=\"1.0\"?><a><info><version_data>V2</version_data><required><item type=\"7\">"
         "<size>12MB</size></item></required></info></a>",
         false, "回复中“size”的值不是有效的数字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Phone(c.config);
        if (!c.catalogue.empty())
            WriteFile(s_root->Path() / "catalogue.txt", c.catalogue);
        // Canned answers left by an earlier case are removed, otherwise they would be served in
        // place of the catalogue.
        std::filesystem::remove_all(s_root->Path() / "answers");
        if (!c.canned.empty())
            Canned("mapdata", c.canned);
        // Set anew for each case, because the case without an address leaves it empty for those
        // that follow.
        m_seal.stWeb.stWebUrl.MapData = c.noUrl ? u"" : Url("mapdata");
        m_view.Clear();
        Load();
        std::vector<std::u16string> calls = Calls();
        // A failed load makes exactly three calls, the last two being the message and the return
        // to the disk choice. The count is asserted because both are read by index below.
        ASSERT_EQ(calls.size(), 3u);
        // Finding the text at position 0 compares only the start, so a case may give just the
        // fixed beginning of a message, such as the one with the error code.
        EXPECT_EQ(U16ToUtf8(calls[1]).rfind("ShowMsg " + c.error, 0), 0u) << U16ToUtf8(calls[1]);
        EXPECT_EQ(calls[2], u"GetDeviceRoot null");
        // Also holds when the failure comes late, as with the size that is not a number: no partly
        // built list of records may remain.
        EXPECT_EQ(m_seal.stOprtData.stData.stDataInfo.nDataNum, 0);
    }
}

// The engine version is sent as the phone wrote it: one too long for its field would be
// sent cut, as another engine's, so it is refused before anything is asked.
TEST_F(CityListTest, AnEngineVersionTooLongForItsFieldIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        std::string version;
        bool sent;
    };
    // "5.0.1." is 6 characters and the digits after it are 13, which makes 19, the longest version
    // accepted. The second case has 14 digits and so 20 characters, and the third has 306.
    const Case cases[] = {
        {"the longest that fits", "5.0.1.2345678901234", true},
        {"one character more", "5.0.1.23456789012345", false},
        {"far longer", "5.0.1." + std::string(300, '7'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Phone("[info]\nmodel=M\nmek_version=" + c.version + "\n");
        // Taken before the load. The refused versions differ from the one sent by the first case,
        // so an unchanged value afterwards shows that no request was made for them.
        const std::string before = Last("mapdata");
        Load();
        if (c.sent) {
            EXPECT_FALSE(m_seal.stCityListFailure) << U16ToUtf8(m_seal.stCityListFailure.text);
            EXPECT_NE(Last("mapdata").find(c.version), std::string::npos) << Last("mapdata");
            continue;
        }
        EXPECT_EQ(m_seal.stCityListFailure.kind, kestrel::FailureKind::Phone);
        EXPECT_EQ(m_seal.stCityListFailure.text, u"Kestrel导航的配置中的引擎版本号无效！");
        EXPECT_EQ(m_seal.stCityListFailure.Reason(), u"引擎版本号超过 19 个字符");
        EXPECT_EQ(Last("mapdata"), before);
    }
}

// The load's failure is kept with its kind: the front ends decide by it, never by the text.
TEST_F(CityListTest, AFailedLoadKeepsItsKindBesideItsText) {
    struct Case {
        const char* what;
        std::string config;  // empty: no identification file
        bool noUrl;
        bool cancelled;
        kestrel::FailureKind kind;
        std::u16string text;
    };
    const Case cases[] = {
        {"no identification file", "", false, false, kestrel::FailureKind::Phone,
         u"机型未知，请首先运行Kestrel导航"},
        {"no address", kConfig, true, false, kestrel::FailureKind::Network,
         u"没有下载地图数据接口，无法获取地图数据信息！"},
        // Cancelled before the request: the load says so once, in the cancel's words.
        {"cancelled", kConfig, false, true, kestrel::FailureKind::Cancelled, u"已经取消操作!"},
        {"loaded", kConfig, false, false, kestrel::FailureKind::None, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Phone(c.config);
        m_seal.stWeb.stWebUrl.MapData = c.noUrl ? u"" : Url("mapdata");
        // Raised before the load starts, so a load must not clear the flag by itself; if it did,
        // the cancelled case would simply load.
        m_seal.stWeb.bAbort = c.cancelled;
        Load();
        m_seal.stWeb.bAbort = false;
        EXPECT_EQ(m_seal.stCityListFailure.kind, c.kind);
        EXPECT_EQ(m_seal.stCityListFailure.text, c.text);
        EXPECT_EQ(m_seal.stCityListFailure.text, c.text);
    }
}

// An error status from the service is named in the reason, beside the address asked.
TEST_F(CityListTest, AnErrorStatusIsNamedWithTheAddress) {
    Phone(kConfig);
    // The body is empty, so the status is all the load has to go by when it builds the failure.
    Canned("mapdata", "", 503);
    Load();
    const kestrel::Failure& f = m_seal.stCityListFailure;
    EXPECT_EQ(f.kind, kestrel::FailureKind::Server);
    EXPECT_EQ(f.status, 503);
    const std::u16string reason = f.Reason();
    EXPECT_NE(reason.find(u"503"), std::u16string::npos) << U16ToUtf8(reason);
    EXPECT_NE(reason.find(Url("mapdata")), std::u16string::npos) << U16ToUtf8(reason);
}

// A PC folder cut to the record's size would be made and written in as another folder.
TEST_F(CityListTest, APcFolderTooLongForTheRecordsIsRefusedAndNotMade) {
    std::u16string data = m_dir.Win() + u"\\app\\";
    // "\\ModelX\\V13" adds 1 + 6 + 1 + 3 = 11 characters, so the full path comes to KS_MAX_PATH +
    // 3. The data path alone still fits its field, so the refusal has to come from checking the
    // joined path.
    data.resize(KS_MAX_PATH - 8, u'd');  // fits; "\\ModelX\\V13" after it does not
    EXPECT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stPath.szDataPath, data));
    Load();
    EXPECT_EQ(m_seal.stCityListFailure.kind, kestrel::FailureKind::PathTooLong);
    EXPECT_EQ(m_seal.stCityListFailure.text, u"电脑上的数据文件夹路径太长，请把程序放到路径较短的文件夹中！");
    // The failure names the whole path that was wanted, not a cut one.
    EXPECT_EQ(m_seal.stCityListFailure.path, ToFsPath(data + u"\\ModelX\\V13"));
    EXPECT_FALSE(std::filesystem::exists(ToFsPath(data)));
    EXPECT_EQ(m_seal.stOprtData.stData.stDataInfo.nDataNum, 0);
}

TEST_F(CityListTest, ADataRootThatIsALinkIsRefused) {
    // A complete identification, reached through a link to a folder of the PC's.
    std::filesystem::remove_all(m_dir / "phone");
    // Only the outer folder is made again: the name velantordata50 must stay free, or creating the
    // link below would fail.
    std::filesystem::create_directories(m_dir / "phone");
    WriteFile(m_dir / "elsewhere" / ".ImageOnSDCard22" / "config", kConfig);
    std::filesystem::create_directory_symlink(m_dir / "elsewhere", m_dir / "phone" / "velantordata50");
    Load();
    const std::vector<std::u16string> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], u"ShowMsg 手机上的velantordata50不是真实的文件夹，无法使用该设备！");
    EXPECT_EQ(calls[2], u"GetDeviceRoot null");
    // The identification behind the link is complete, so only the check of the folder itself can
    // keep a device from being set.
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
}

TEST_F(CityListTest, ChoosingTheDiskAgainDuringALoadChangesNothing) {
    // Without an identification file the load fails and shows a message, which gives the test a
    // point at which to hold it.
    Phone("");
    std::latch shown(1), release(1);
    // Holds the load inside its message until the test releases it. It must run on a thread other
    // than the test's, which is waiting meanwhile, and only once, as a latch of one must not be
    // counted down below zero.
    m_view.m_onShowMsg = [&] {
        shown.count_down();
        release.wait();
    };
    m_seal.StartCityList(Mount());
    shown.wait();  // the load's completion step is running
    // This call has to return without waiting for the first load, which cannot end until the
    // release on the next line. A second load would show up below as a count of 2.
    m_seal.StartCityList(Mount());
    release.count_down();
    m_seal.JoinWorkers();
    const std::vector<std::u16string> calls = m_view.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), u"ClickDataManage -2"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), u"GetDeviceRoot null"), 1);
    // The hook refers to the two local latches, so it is dropped before they go out of scope while
    // the view lives on.
    m_view.m_onShowMsg = nullptr;
}

}  // namespace
