// How an update ends for the person: one box per outcome, the design's text first, the
// failing part's own text and package as the reason, and what was done before it; a card
// too small is told before anything is downloaded.

#include "EngineFixture.h"

#include "Standin.h"
#include "ZipWriter.h"

#include "app/FailureNote.h"
#include "device/VolumeMonitor.h"

#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr std::int64_t kSpare = 61'644'800;  // what the card must keep free

std::size_t FileCountBelow(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

class Outcome : public Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        fs::create_directories(m_tmp / "server");
        m_server = std::make_unique<Standin>(m_tmp / "server");
        EXPECT_TRUE(
            CStrDeal::Copy(m_seal.stOprtData.stData.stDataInfo.szWebPath, Utf8ToU16(m_server->URL() + "/")));
    }
    void TearDown() override {
        m_server.reset();
        m_seal.stOprtData.nMsgLevel = KS_MSG_LEVEL_QUIET;
        Engine::TearDown();
    }

    // A chosen city, new to the phone, whose package of map files is on the server.
    tagKSDataVer Served(const std::u16string& name, const std::u16string& sub) {
        auto r = City(name, sub, "V13.2.1102.0030");
        r.bCheck[CHECK_INSTALL] = CHOOSE_YES;
        r.nState = CompareVer(r.szVer, r.szPNDVer);
        r.nUnzipSize = 1000;
        const std::string s = U16ToUtf8(sub);
        r.nSize = MakePackage(r, {"mapdata/dbdata/" + s + "/map.dat", "mapdata/3ddata/" + s + "/model.3d"});
        fs::create_directories(OnServer(r).parent_path());
        fs::rename(Zip(r), OnServer(r));
        return r;
    }
    fs::path OnServer(const tagKSDataVer& r) const {
        return m_tmp / "server" / ToFsPath(U16View(r.szSubUrl));
    }
    fs::path Zip(const tagKSDataVer& r) const { return PcFolder() / ToFsPath(U16View(r.szSubUrl)); }

    // The update as the data panel runs it: the download, then, with the phone still
    // attached, the install.
    void Update() {
        if (Run(OPRT_INSTALL, STEP_DOWNLOAD) == 1 && m_seal.stOprtData.pDevice.load())
            Run(OPRT_INSTALL, STEP_INSTALL);
        m_host.RunOnUiThread([] {});
    }

    struct Box {
        std::u16string text;
        std::u16string note;
    };
    // Every box the person sees, with the note the window puts under it: the boxes a step
    // sends while it runs, and its posted result.
    std::vector<Box> Shown() {
        std::vector<Box> boxes;
        for (const auto& r : m_host.Records()) {
            if (r.msg == UMSG_SHOWMSG)
                boxes.push_back({r.text, kestrel::StepFailureNote(m_seal.stOprtData, r.text)});
            else if (r.msg == UMSG_OPERATE && r.lParam == MSG_FAIL)
                boxes.push_back({r.stateText, kestrel::StepFailureNote(m_seal.stOprtData, r.stateText)});
            else if (r.msg == UMSG_OPERATE && r.lParam == MSG_DONE)
                boxes.push_back({r.stateText, m_seal.stOprtData.bAwaitPhone
                                                  ? std::u16string(kestrel::kAwaitPhoneNote)
                                                  : std::u16string()});
        }
        return boxes;
    }

    std::unique_ptr<Standin> m_server;
};

TEST_F(Outcome, EachOutcomeIsOneBoxWithItsReasonAndWhatWasDone) {
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    struct Case {
        const char* what;
        // Spoils the second package (b) before the update runs.
        std::function<void(tagKSDataVer& a, tagKSDataVer& b)> spoil;
        std::u16string text;
        std::vector<std::u16string> note;  // parts of the note, in order
        std::u16string notNoted;           // what the note must not say
    };
    const std::vector<Case> cases = {
        {"b is missing on the server",
         [this](tagKSDataVer&, tagKSDataVer& b) { fs::remove(OnServer(b)); },
         u"未能完成操作!",
         {u"原因：城市b：要下载的文件不存在!（服务器回复状态 404", u"city/b.zip",
          u"\n已下载到电脑：城市a\n日志："},
         u"已安装"},
        {"b arrives damaged",
         [this](tagKSDataVer&, tagKSDataVer& b) {
             ::WriteFile(OnServer(b), std::string(static_cast<std::size_t>(b.nSize), 'x'));
         },
         u"未能完成操作!",
         {u"原因：下载的 城市b 数据包已损坏，已删除，请重新下载！", u"\n已下载到电脑：城市a\n"},
         u"已安装"},
        {"b arrives encrypted",
         [this](tagKSDataVer&, tagKSDataVer& b) {
             TestZipEntry e;
             e.name = "mapdata/dbdata/b/map.dat";
             e.data = "map";
             e.flags = 1;
             const std::string zip = BuildTestZip({e});
             ::WriteFile(OnServer(b), zip);
             b.nSize = static_cast<std::int64_t>(zip.size());
         },
         u"未能完成操作!",
         {u"原因：城市b 数据包已加密，本程序无法安装！", u"\n已下载到电脑：城市a\n"},
         u"已安装"},
        // Already on the PC, so only the install finds it damaged, after a went on.
        {"b lies damaged on the PC",
         [this](tagKSDataVer&, tagKSDataVer& b) {
             ::WriteFile(Zip(b), "this is not a zip file");
             EXPECT_TRUE(CStrDeal::Copy(b.szPCVer, std::string_view(b.szVer)));
         },
         u"未能完成操作!",
         {u"原因：城市b：", u"\n已安装到手机：城市a\n日志："},
         u"已下载"},
        // The card fills up with a: the install's own check refuses b, in its one box.
        {"the card is full after a",
         [&](tagKSDataVer&, tagKSDataVer&) {
             const fs::path aOnPhone = Root() / "mapdata/dbdata/a/map.dat";
             m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [aOnPhone](const char16_t*, std::int64_t* n) {
                 *n = fs::exists(aOnPhone) ? 1'000'000 : kPlenty;
                 return 1;
             });
         },
         u"SD卡的容量不够，请删除部分数据!",
         {u"原因：", u"需要 ", u"可用 976.56 KB", u"\n已安装到手机：城市a\n日志："},
         u"已下载"},
        // After a's transfer, at its progress report.
        {"the phone is pulled out during the download",
         [&](tagKSDataVer&, tagKSDataVer&) {
             m_view.m_bDownloadStep = true;
             m_host.SetHandler([this, mountPoint](const TestHost::Record& r) {
                 if (r.msg == UMSG_OPERATE && r.lParam == MSG_LOAD && m_seal.stOprtData.pDevice.load()) {
                     fs::remove_all(m_tmp / "phone");
                     m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
                 }
             });
         },
         u"已完成操作，请连接手机!",
         {u"数据已下载到电脑，连接手机后点击“数据恢复”即可安装到手机。"},
         u"原因"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        m_server->Get("/_reset");
        fs::remove_all(PcFolder());
        fs::remove_all(Root() / "mapdata");
        fs::create_directories(Root() / "mapdata");
        auto a = Served(u"城市a", u"a");
        auto b = Served(u"城市b", u"b");
        c.spoil(a, b);
        SetCatalogue({a, b});

        Update();

        const std::vector<Box> boxes = Shown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        std::size_t at = 0;
        for (const std::u16string& part : c.note) {
            at = boxes[0].note.find(part, at);
            EXPECT_NE(at, std::u16string::npos) << U16ToUtf8(part) << " in\n" << U16ToUtf8(boxes[0].note);
        }
        EXPECT_EQ(boxes[0].note.find(c.notNoted), std::u16string::npos) << U16ToUtf8(boxes[0].note);

        m_host.SetHandler(nullptr);
        m_view.m_bDownloadStep = false;
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) {
            *n = kPlenty;
            return 1;
        });
        if (!m_seal.stOprtData.pDevice.load()) {
            fs::create_directories(Root() / "mapdata");
            m_phone = GetUDisk(mountPoint);
            EXPECT_TRUE(CStrDeal::Copy(m_phone->m_szAppPath, WinPath(Root())));
            m_seal.SetDeviceState(m_phone.get());
        }
    }
}

// An update the card cannot take is refused before the first byte: the same text as the
// install's, the shortfall as the reason, nothing fetched. What does not install, or
// cannot ask the card, downloads as before.
TEST_F(Outcome, ACardTooSmallForTheUpdateIsToldBeforeTheDownload) {
    struct Case {
        const char* what;
        std::function<void(tagKSDataVer& a, tagKSDataVer& b)> arrange;
        std::optional<std::int64_t> free;  // none: the card cannot be asked
        bool refused;
    };
    // Room for one package of 1000 unpacked bytes beside the spare, not for two.
    const std::int64_t forOne = kSpare + 1500;
    const std::vector<Case> cases = {
        {"both packages new to the phone", [](tagKSDataVer&, tagKSDataVer&) {}, forOne, true},
        {"room for both", [](tagKSDataVer&, tagKSDataVer&) {}, kSpare + 2000, false},
        {"a download to the PC only",
         [this](tagKSDataVer&, tagKSDataVer&) { m_seal.stOprtData.nMsgLevel = 0; }, forOne, false},
        {"no phone attached", [this](tagKSDataVer&, tagKSDataVer&) { m_seal.SetDeviceState(nullptr); },
         forOne, false},
        {"the card cannot be asked", [](tagKSDataVer&, tagKSDataVer&) {}, std::nullopt, false},
        // a replaces what the phone holds of it: what that frees is not held against b.
        {"the first replaces installed data",
         [](tagKSDataVer& a, tagKSDataVer&) {
             EXPECT_TRUE(CStrDeal::Copy(a.szPNDVer, std::string_view("V13.1.1010.0017")));
             a.nState = CompareVer(a.szVer, a.szPNDVer);
         },
         forOne, false},
        {"the first replaces installed data, the second alone is too big",
         [](tagKSDataVer& a, tagKSDataVer& b) {
             EXPECT_TRUE(CStrDeal::Copy(a.szPNDVer, std::string_view("V13.1.1010.0017")));
             a.nState = CompareVer(a.szVer, a.szPNDVer);
             b.nUnzipSize = 2000;
         },
         kSpare + 1999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        m_server->Get("/_reset");
        fs::remove_all(PcFolder());
        fs::create_directories(PcFolder());
        m_seal.SetDeviceState(m_phone.get());
        m_seal.stOprtData.nMsgLevel = KS_MSG_LEVEL_QUIET;
        auto a = Served(u"城市a", u"a");
        auto b = Served(u"城市b", u"b");
        c.arrange(a, b);
        SetCatalogue({a, b});
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [&c](const char16_t*, std::int64_t* n) {
            *n = c.free.value_or(0);
            return c.free ? 1 : 0;
        });

        const std::size_t before = FileCountBelow(PcFolder());
        const std::int32_t result = Run(OPRT_INSTALL, STEP_DOWNLOAD);
        m_host.RunOnUiThread([] {});

        if (c.refused) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(m_server->Stat("requests"), 0);
            EXPECT_EQ(FileCountBelow(PcFolder()), before);
            EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"SD卡的容量不够，请删除部分数据!"});
            EXPECT_TRUE(Oprt(MSG_FAIL).empty());  // the box said it all
            const kestrel::Failure f = OprtFailure(m_seal.stOprtData);
            EXPECT_EQ(f.kind, kestrel::FailureKind::Space);
            EXPECT_EQ(f.free, *c.free);
            EXPECT_GT(f.need, f.free);
            EXPECT_EQ(f.Reason().rfind(u"还差 " + kestrel::SizeText(f.need - f.free), 0), 0u)
                << U16ToUtf8(f.Reason());
            EXPECT_NE(f.Reason().find(u"需要 "), std::u16string::npos) << U16ToUtf8(f.Reason());
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(Boxes().empty());
            EXPECT_TRUE(fs::exists(Zip(a)));
            EXPECT_TRUE(fs::exists(Zip(b)));
        }
    }
}

// A package that arrives between two ticks of the one-second timer is reported when it
// completes, with its index; the timer's ticks stay as they were.
TEST_F(Outcome, ASmallFastPackageIsReportedWhenItCompletes) {
    auto a = Served(u"城市a", u"a");
    auto b = Served(u"城市b", u"b");
    SetCatalogue({a, b});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);
    m_host.RunOnUiThread([] {});

    std::vector<TestHost::Record> done;
    for (const auto& t : Oprt(MSG_LOAD))
        if (t.wParam >= 0)
            done.push_back(t);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].wParam, 0);
    EXPECT_EQ(done[0].curSize, a.nSize);
    EXPECT_EQ(done[1].wParam, 1);
    EXPECT_EQ(done[1].curSize, a.nSize + b.nSize);
    EXPECT_EQ(done[1].totalSize, a.nSize + b.nSize);
    for (const auto& t : Oprt(MSG_LOAD))
        EXPECT_FALSE(t.posted);
}

}  // namespace
