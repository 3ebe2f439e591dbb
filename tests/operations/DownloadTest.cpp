#include "EngineFixture.h"

#include "Standin.h"
#include "ZipWriter.h"

#include "device/VolumeMonitor.h"

#include "core/Log.h"

#include <functional>
#include <memory>
#include <sstream>

namespace {

std::string Bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// A zip package of exactly `size` bytes (at least 100): one stored entry of noise.
std::string SoundZip(std::size_t size, unsigned seed) {
    TestZipEntry e;
    e.name = "d";
    e.method = 0;
    e.data = Bytes(size - 100, seed);
    std::string zip = BuildTestZip({e});
    EXPECT_EQ(zip.size(), size);
    return zip;
}

class Download : public Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        fs::create_directories(m_tmp / "server/data/V13");
        m_server = std::make_unique<Standin>(m_tmp / "server");
        EXPECT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stData.stDataInfo.szWebPath,
                                   Utf8ToU16(m_server->URL() + "/data/V13/")));
    }
    void TearDown() override {
        m_server.reset();
        Engine::TearDown();
    }

public:
    // A chosen city package of the given size, served by the stand-in.
    tagKSDataVer Package(const std::u16string& sub, std::size_t size) {
        auto r = City(u"城市" + sub, sub, "V13.2.1102.0030");
        r.nSize = static_cast<std::int64_t>(size);
        r.nUnzipSize = 3 * r.nSize;
        r.bCheck[CHECK_INSTALL] = CHOOSE_YES;
        unsigned seed = 7;
        for (char16_t c : sub)
            seed = seed * 131 + c;
        ::WriteFile(m_tmp / "server/data/V13" / UrlPath(r).substr(1), SoundZip(size, seed));
        return r;
    }
    // "/city/<sub>.zip", the package's path below the base URL.
    static std::string UrlPath(const tagKSDataVer& r) { return "/" + ToFsPath(U16View(r.szSubUrl)); }
    fs::path OnServer(const tagKSDataVer& r) const {
        return m_tmp / "server/data/V13" / UrlPath(r).substr(1);
    }
    std::string Served(const tagKSDataVer& r) const {
        return ReadFile(m_tmp / "server/data/V13" / UrlPath(r).substr(1));
    }
    fs::path Zip(const tagKSDataVer& r) const { return PcFolder() / ToFsPath(U16View(r.szSubUrl)); }
    fs::path Part(const tagKSDataVer& r) const { return Zip(r).string() + ".td1"; }
    fs::path Resume(const tagKSDataVer& r) const { return Zip(r).string() + ".td2"; }
    void SetFault(const tagKSDataVer& r, const std::string& query) {
        m_server->Get("/_fault?path=/data/V13" + UrlPath(r) + "&" + query);
    }
    // The Range header of every request for the package, in order.
    std::vector<std::string> Ranges(const tagKSDataVer& r) const {
        std::vector<std::string> out;
        std::istringstream lines(m_server->Get("/_requests"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("/data/V13" + UrlPath(r) + "\t", 0) != 0)
                continue;
            const auto at = line.find("Range: ");
            out.push_back(line.substr(at + 7, line.find('\t', at) - at - 7));
        }
        return out;
    }
    // Lets the host's thread deliver what is queued.
    void Settle() {
        m_host.RunOnUiThread([] {});
    }

    std::unique_ptr<Standin> m_server;
};

TEST_F(Download, SeveralPackagesWithProgressAndAResume) {
    auto done = Package(u"a", 300'000);
    auto resumed = Package(u"b", 1'500'000);
    auto slow = Package(u"c", 300'000);
    auto other = Package(u"d", 1000);
    other.bCheck[CHECK_INSTALL] = 0;
    auto group = Group(u"组");
    group.bCheck[CHECK_INSTALL] = CHOOSE_YES;
    // The first lies complete on the PC already; the second was interrupted at 65536.
    EXPECT_TRUE(CStrDeal::Copy(done.szPCVer, std::string_view(done.szVer)));
    ::WriteFile(Zip(done), Served(done));
    std::string part = Served(resumed).substr(0, 65536);
    part.resize(1'500'000, '\0');
    ::WriteFile(Part(resumed), part);
    ::WriteFile(Resume(resumed), "65536");
    SetFault(slow, "rate=100000");
    SetCatalogue({done, group, resumed, slow, other});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);

    for (int i : {0, 2, 3}) {
        EXPECT_EQ(ReadFile(Zip(Rec(i))), Served(Rec(i)));
        EXPECT_STREQ(Rec(i).szPCVer, "V13.2.1102.0030");
        EXPECT_FALSE(fs::exists(Part(Rec(i))));
        EXPECT_FALSE(fs::exists(Resume(Rec(i))));
    }
    EXPECT_FALSE(fs::exists(Zip(other)));
    EXPECT_TRUE(Ranges(done).empty());
    EXPECT_EQ(Ranges(resumed), std::vector<std::string>{"bytes=65536-"});
    EXPECT_EQ(Ranges(slow), std::vector<std::string>{""});
    EXPECT_EQ(m_seal.stOprtData.nUnzipNeed, slow.nUnzipSize);
    EXPECT_EQ(m_seal.stOprtData.nLoadTotal, 2'100'000);
    EXPECT_EQ(m_seal.stOprtData.nLoadDone, 2'100'000);

    // Progress reaches the window through the timer, once a second, in bytes, and when a
    // transferred package completes (its index as wParam).
    const auto ticks = Oprt(MSG_LOAD);
    std::vector<std::intptr_t> completed;
    for (const auto& t : ticks)
        if (t.wParam != -1)
            completed.push_back(t.wParam);
    EXPECT_EQ(completed, (std::vector<std::intptr_t>{2, 3}));
    ASSERT_GE(ticks.size() - completed.size(), 2u);
    std::int64_t last = 0;
    for (const auto& t : ticks) {
        EXPECT_FALSE(t.posted);
        EXPECT_EQ(t.totalSize, 2'100'000);
        EXPECT_GE(t.curSize, last);
        // What lay on the PC already (the first package, the second's resumed part) counts
        // from the first tick on, however fast the machine.
        EXPECT_GE(t.curSize, 300'000 + 65'536);
        last = t.curSize;
    }
    EXPECT_TRUE(Oprt(MSG_TEXT).empty());
    // The phone is attached: the install step follows, nothing is posted.
    Settle();
    EXPECT_TRUE(Oprt(MSG_DONE).empty());
    EXPECT_TRUE(Oprt(MSG_FAIL).empty());
}

// The share shown never goes back within the step, though a package turns out longer
// than the catalogue said: its count stands until the next packages pass it.
TEST_F(Download, ProgressNeverGoesBackOverSeveralPackages) {
    auto longer = Package(u"a", 100'000);
    ::WriteFile(OnServer(longer), SoundZip(800'000, 11));
    auto next = Package(u"b", 800'000);
    SetFault(longer, "rate=400000");
    SetFault(next, "rate=200000");
    SetCatalogue({longer, next});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);

    const auto ticks = Oprt(MSG_LOAD);
    ASSERT_GE(ticks.size(), 3u);
    std::int64_t last = 0;
    for (const auto& t : ticks) {
        EXPECT_EQ(t.totalSize, 900'000);
        EXPECT_GE(t.curSize, last);
        last = t.curSize;
    }
}

TEST_F(Download, EveryStateOfThePcFilesLeadsToACompletePackage) {
    struct Case {
        const char* name;
        std::function<void(Download&, const tagKSDataVer&)> prepare;
        std::vector<std::string> ranges;  // requests the step makes
    };
    const std::size_t size = 200'000;
    auto partial = [](Download& t, const tagKSDataVer& r, std::size_t len, std::size_t good) {
        std::string part = t.Served(r).substr(0, good);
        part.resize(len, '\0');
        ::WriteFile(t.Part(r), part);
    };
    // A partial file whose first 4096 bytes are sound, and the resume file's text.
    auto resumeText = [&](const std::string& text) {
        return [&, text](Download& t, const tagKSDataVer& r) {
            partial(t, r, size, 4096);
            ::WriteFile(t.Resume(r), text);
        };
    };
    const Case cases[] = {
        {"nothing", [](Download&, const tagKSDataVer&) {}, {""}},
        {"partial with resume offset", resumeText("4096"), {"bytes=4096-"}},
        {"partial without resume file",
         [&](Download& t, const tagKSDataVer& r) { partial(t, r, size, 4096); },
         {""}},
        {"partial of another length",
         [&](Download& t, const tagKSDataVer& r) {
             partial(t, r, size - 1, 4096);
             ::WriteFile(t.Resume(r), "4096");
         },
         {""}},
        {"resume file without digits", resumeText("x4096"), {""}},
        {"resume offset with a sign", resumeText("+4096"), {""}},
        {"resume offset past 32 bits", resumeText("4294971392"), {""}},
        {"resume file longer than it may be", resumeText(std::string(40, '0') + "4096"), {""}},
        {"resume offset at the end",
         [&](Download& t, const tagKSDataVer& r) {
             partial(t, r, size, size);
             ::WriteFile(t.Resume(r), std::to_string(size));
         },
         {""}},
        {"package file of the right length",
         [](Download& t, const tagKSDataVer& r) {
             ::WriteFile(t.Zip(r), t.Served(r));
             ::WriteFile(t.Part(r), "x");
             ::WriteFile(t.Resume(r), "1");
         },
         {}},
        {"package file of another length",
         [](Download& t, const tagKSDataVer& r) { ::WriteFile(t.Zip(r), "short"); },
         {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->Get("/_reset");
        fs::remove_all(PcFolder());
        auto pkg = Package(u"s", size);
        c.prepare(*this, pkg);
        SetCatalogue({pkg});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);

        EXPECT_EQ(ReadFile(Zip(pkg)), Served(pkg));
        EXPECT_FALSE(fs::exists(Part(pkg)));
        EXPECT_FALSE(fs::exists(Resume(pkg)));
        EXPECT_STREQ(Rec(0).szPCVer, "V13.2.1102.0030");
        EXPECT_EQ(Ranges(pkg), c.ranges);
    }
}

TEST_F(Download, ABrokenTransferKeepsItsResumeOffsetForTheNextAttempt) {
    auto pkg = Package(u"big", 1'600'000);
    SetFault(pkg, "cut=1300000");
    SetCatalogue({pkg});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

    // What reached the file before the connection broke is kept.
    const std::string offset = ReadFile(Resume(pkg));
    ASSERT_FALSE(offset.empty());
    const std::size_t n = std::stoul(offset);
    EXPECT_GE(n, 1'048'064u);
    EXPECT_LE(n, 1'300'000u);
    EXPECT_EQ(ReadFile(Part(pkg)).size(), 1'600'000u);
    EXPECT_EQ(ReadFile(Part(pkg)).substr(0, n), Served(pkg).substr(0, n));
    EXPECT_STREQ(Rec(0).szPCVer, "");
    // One box: the result, with the downloader's own text as its reason.
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
    EXPECT_FALSE(OprtFailure(m_seal.stOprtData).text.empty());

    m_host.Clear();
    SetFault(pkg, "");
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);
    EXPECT_EQ(ReadFile(Zip(pkg)), Served(pkg));
    EXPECT_EQ(Ranges(pkg).back(), "bytes=" + offset + "-");
}

TEST_F(Download, AMissingPackageFailsWithTheDownloaderTextAsItsReason) {
    auto pkg = Package(u"gone", 1000);
    fs::remove(m_tmp / "server/data/V13" / UrlPath(pkg).substr(1));
    SetCatalogue({pkg});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(OprtFailure(m_seal.stOprtData).text, u"要下载的文件不存在!");
    EXPECT_FALSE(fs::exists(Resume(pkg)));
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.wParam, OPRT_INSTALL);
    EXPECT_EQ(res.stateText, u"未能完成操作!");
}

TEST_F(Download, CancelDuringTheSecondOfThree) {
    auto first = Package(u"p1", 100'000);
    auto second = Package(u"p2", 400'000);
    auto third = Package(u"p3", 100'000);
    SetFault(second, "rate=100000");
    SetCatalogue({first, second, third});
    // The cancel button, pressed once the second package is on its way.
    m_host.SetHandler([this](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_LOAD && r.curSize > 100'000)
            AbortOprtData(m_seal.stOprtData, m_seal.stOprtData.pDevice);
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

    EXPECT_EQ(ReadFile(Zip(first)), Served(first));
    EXPECT_STREQ(Rec(0).szPCVer, "V13.2.1102.0030");
    EXPECT_FALSE(fs::exists(Zip(second)));
    EXPECT_EQ(ReadFile(Part(second)).size(), 400'000u);
    const std::size_t n = std::stoul(ReadFile(Resume(second)));
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 400'000u);
    EXPECT_EQ(ReadFile(Part(second)).substr(0, n), Served(second).substr(0, n));
    EXPECT_STREQ(Rec(1).szPCVer, "");
    EXPECT_FALSE(fs::exists(Zip(third)));
    EXPECT_FALSE(fs::exists(Part(third)));
    EXPECT_TRUE(Ranges(third).empty());
    EXPECT_TRUE(Boxes().empty());  // an abort is not an error
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.stateText, u"已经取消操作!");
}

TEST_F(Download, PcSpaceCountsBytesAlreadyInPartialFiles) {
    auto pkg = Package(u"p", 200'000);
    ::WriteFile(Part(pkg), std::string(200'000, '\0'));
    SetCatalogue({pkg});
    std::int64_t free = 616'448'000;  // exactly enough when nothing more is written
    m_seams.Set(&kestrel::CoreSeams::pcFreeSpace, [&](const char16_t*, std::int64_t* n) {
        *n = free;
        return 1;
    });
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);

    m_server->Get("/_reset");
    fs::remove_all(PcFolder());
    SetCatalogue({pkg});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Ranges(pkg).empty());  // nothing was fetched
    Settle();
    EXPECT_TRUE(Oprt(MSG_FAIL).empty());  // the box said it all
}

TEST_F(Download, NothingToFetchSucceedsAtOnce) {
    auto pkg = Package(u"p", 1000);
    EXPECT_TRUE(CStrDeal::Copy(pkg.szPCVer, std::string_view(pkg.szVer)));
    auto none = City(u"无", u"none", "");
    none.bCheck[CHECK_INSTALL] = CHOOSE_YES;
    none.nSize = 5;
    SetCatalogue({pkg, none});
    m_seams.Set(&kestrel::CoreSeams::pcFreeSpace,
                [](const char16_t*, std::int64_t*) { return 0; });  // never asked
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);
    EXPECT_EQ(m_seal.stOprtData.nLoadTotal, 1000);
    EXPECT_EQ(m_seal.stOprtData.nUnzipNeed, pkg.nUnzipSize);
    Settle();
    EXPECT_TRUE(m_host.Records().empty());
    EXPECT_EQ(m_server->Stat("requests"), 0);
}

TEST_F(Download, AFinishedDownloadThatIsNoSoundZipIsNotKept) {
    const std::u16string oldLog = g_stDefaultLog.GetPath();
    g_stDefaultLog.SetPath(Utf8ToU16((m_tmp / "log.log").string()));
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> spoil;
    };
    const Case cases[] = {
        {"not a zip", [](const std::string& z) { return std::string(z.size(), 'x'); }},
        // The stored entry's last byte changed: the CRC no longer fits.
        {"one byte changed",
         [](std::string z) {
             z[z.size() - 100] ^= 1;
             return z;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto pkg = Package(u"bad", 50'000);
        ::WriteFile(m_tmp / "server/data/V13" / UrlPath(pkg).substr(1), c.spoil(Served(pkg)));
        SetCatalogue({pkg});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

        EXPECT_FALSE(fs::exists(Zip(pkg)));
        EXPECT_FALSE(fs::exists(Part(pkg)));
        EXPECT_FALSE(fs::exists(Resume(pkg)));
        EXPECT_STREQ(Rec(0).szPCVer, "");
        // One box: the result, with the verdict as its reason.
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).text, u"下载的 城市bad 数据包已损坏，已删除，请重新下载！");
        EXPECT_EQ(Result().stateText, u"未能完成操作!");
        EXPECT_NE(ReadFile(m_tmp / "log.log").find("bad.zip"), std::string::npos);
    }
    g_stDefaultLog.SetPath(oldLog);
}

// A package refused for how it is made, not for damage, would come the same again: it
// is kept on the PC, and the box says why.
TEST_F(Download, AFinishedDownloadRefusedForHowItIsMadeIsKept) {
    const std::u16string oldLog = g_stDefaultLog.GetPath();
    g_stDefaultLog.SetPath(Utf8ToU16((m_tmp / "log.log").string()));
    struct Case {
        const char* what;
        std::function<void(TestZipEntry&)> make;
        std::u16string text;
        const char* logged;
    };
    const Case cases[] = {
        {"bzip2",
         [](TestZipEntry& e) {
             e.method = 12;
             e.rawData = "BZh91AY&SY";
         },
         u"城市bad 数据包使用了本程序不支持的压缩方式（bzip2），无法安装！", "compression method 12 (bzip2)"},
        {"xz",
         [](TestZipEntry& e) {
             e.method = 95;
             e.rawData =
                 "\xFD"
                 "7zXZ";
         },
         u"城市bad 数据包使用了本程序不支持的压缩方式（xz），无法安装！", "compression method 95 (xz)"},
        {"encrypted", [](TestZipEntry& e) { e.flags = 1; }, u"城市bad 数据包已加密，本程序无法安装！",
         "encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto pkg = Package(u"bad", 50'000);
        TestZipEntry e;
        e.name = "mapdata/dbdata/bad/map.dat";
        e.data = "map";
        c.make(e);
        ::WriteFile(m_tmp / "server/data/V13" / UrlPath(pkg).substr(1), BuildTestZip({e}));
        SetCatalogue({pkg});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

        EXPECT_EQ(ReadFile(Zip(pkg)), Served(pkg));
        EXPECT_FALSE(fs::exists(Part(pkg)));
        EXPECT_FALSE(fs::exists(Resume(pkg)));
        EXPECT_STREQ(Rec(0).szPCVer, "V13.2.1102.0030");
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).text, c.text);
        EXPECT_EQ(Result().stateText, u"未能完成操作!");
        EXPECT_NE(ReadFile(m_tmp / "log.log").find(c.logged), std::string::npos)
            << ReadFile(m_tmp / "log.log");
        fs::remove(Zip(pkg));
    }
    g_stDefaultLog.SetPath(oldLog);
}

TEST_F(Download, PullingThePhoneOutLetsTheDownloadFinish) {
    auto pkg = Package(u"p", 250'000);
    SetFault(pkg, "rate=100000");
    SetCatalogue({pkg});
    m_view.m_bDownloadStep = true;
    CUDisk* phone = m_phone.get();
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_LOAD && m_seal.stOprtData.pDevice.load()) {
            fs::remove_all(m_tmp / "phone");
            m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
        }
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);

    EXPECT_EQ(ReadFile(Zip(pkg)), Served(pkg));
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
    EXPECT_TRUE(g_UDisk.MountPoints().empty());
    EXPECT_EQ(phone->m_bCancel, 0);
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_DONE);
    EXPECT_EQ(res.wParam, OPRT_INSTALL);
    EXPECT_EQ(res.stateText, u"已完成操作，请连接手机!");
}

// The step keeps why it failed, for the window and the command line: the kind they decide
// by, the text that was shown, and which package met what.
TEST_F(Download, AFailedStepKeepsWhatHappenedToWhichPackage) {
    struct Case {
        const char* what;
        std::function<void(Download&, const tagKSDataVer&)> spoil;
        kestrel::FailureKind kind;
        std::u16string text;
        std::vector<std::u16string> reason;  // parts of the reason
        int error;                           // errno kept, 0 for none
    };
    const Case cases[] = {
        {"not on the server",
         [](Download& t, const tagKSDataVer& r) { fs::remove(t.OnServer(r)); },
         kestrel::FailureKind::Server,
         u"要下载的文件不存在!",
         {u"城市f：", u"服务器回复状态 404", u"/data/V13/city/f.zip"},
         0},
        {"cut short",
         [](Download& t, const tagKSDataVer& r) { t.SetFault(r, "cut=60000"); },
         kestrel::FailureKind::Network,
         u"",
         {u"城市f：", u"/data/V13/city/f.zip"},
         0},
        {"not a zip",
         [](Download& t, const tagKSDataVer& r) { ::WriteFile(t.OnServer(r), std::string(100'000, 'x')); },
         kestrel::FailureKind::Package,
         u"下载的 城市f 数据包已损坏，已删除，请重新下载！",
         {u"城市f："},
         0},
        // The partial file's name is taken by a folder: the PC's failure, not the network's.
        {"the partial file cannot be made",
         [](Download& t, const tagKSDataVer& r) { fs::create_directories(t.Part(r) / "x"); },
         kestrel::FailureKind::Disk,
         u"创建电脑临时保存文件失败!",
         {u"城市f：", u"f.zip.td1", u"是一个文件夹"},
         EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        m_server->Get("/_reset");
        fs::remove_all(PcFolder());
        auto pkg = Package(u"f", 100'000);
        c.spoil(*this, pkg);
        SetCatalogue({pkg});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

        const kestrel::Failure f = OprtFailure(m_seal.stOprtData);
        EXPECT_EQ(f.kind, c.kind);
        // The failing part's own text is kept for the result's box; a cut transfer's text
        // is the downloader's, which depends on where the cut fell.
        if (c.text.empty())
            EXPECT_FALSE(f.text.empty());
        else
            EXPECT_EQ(f.text, c.text);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(f.error, c.error);
        for (const std::u16string& part : c.reason)
            EXPECT_NE(f.Reason().find(part), std::u16string::npos) << U16ToUtf8(f.Reason());
        EXPECT_EQ(Result().stateText, u"未能完成操作!");
    }

    // A step that succeeds has nothing to say.
    m_host.Clear();
    fs::remove_all(PcFolder());
    auto pkg = Package(u"f", 100'000);
    SetCatalogue({pkg});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);
    EXPECT_FALSE(OprtFailure(m_seal.stOprtData));
}

TEST_F(Download, ACancelledStepIsKeptAsCancelled) {
    auto pkg = Package(u"p", 400'000);
    SetFault(pkg, "rate=100000");
    SetCatalogue({pkg});
    m_host.SetHandler([this](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_LOAD && r.curSize > 0)
            AbortOprtData(m_seal.stOprtData, m_seal.stOprtData.pDevice);
    });
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);
    const kestrel::Failure f = OprtFailure(m_seal.stOprtData);
    EXPECT_EQ(f.kind, kestrel::FailureKind::Cancelled);
    EXPECT_EQ(f.text, u"已经取消操作!");
    EXPECT_EQ(Result().stateText, u"已经取消操作!");
}

// The downloader's answers to the base address were not looked at: a bad one went on to
// ask whatever server the last series used.
TEST_F(Download, ABaseAddressTheDownloaderRefusesEndsTheStepBeforeAnyRequest) {
    struct Case {
        std::string base;
        std::u16string text;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/data/V13/", u"UrlPath必须以“http://”开头"},
        {"http://127.0.0.1", u"UrlPath的主机名必须含有“/”"},
        {"", u"ParseUrl参数错误"},
    };
    auto pkg = Package(u"p", 1000);
    // A series that reached the stand-in first: its server is the downloader's last.
    SetCatalogue({pkg});
    ASSERT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        m_host.Clear();
        m_server->Get("/_reset");
        fs::remove_all(PcFolder());
        SetCatalogue({pkg});
        EXPECT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stData.stDataInfo.szWebPath, Utf8ToU16(c.base)));

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

        EXPECT_EQ(Boxes(), std::vector<std::u16string>{c.text});
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).kind, kestrel::FailureKind::Server);
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).address, c.base);
        EXPECT_TRUE(Ranges(pkg).empty());
        EXPECT_FALSE(fs::exists(PcFolder() / "city"));
        Settle();
        EXPECT_TRUE(Oprt(MSG_FAIL).empty());  // the box said it all
    }
}

// A package path cut to the record's size would be another file; the step refuses it
// before it writes or asks for anything.
TEST_F(Download, APackagePathTooLongForTheRecordsIsRefused) {
    auto pkg = Package(u"p", 1000);
    // Long enough that the package's own name no longer fits, short enough to be kept.
    fs::path deep = m_tmp / "deep";
    while (deep.string().size() < 250)
        deep /= "folder";
    fs::create_directories(deep);
    SetCatalogue({pkg});
    EXPECT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stData.stDataInfo.szPCPath, WinPath(deep)));
    ASSERT_STREQ(U16ToUtf8(U16View(m_seal.stOprtData.stData.stDataInfo.szPCPath)).c_str(),
                 U16ToUtf8(WinPath(deep)).c_str());

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"数据包“城市p”在电脑上的路径太长，无法使用！"});
    const kestrel::Failure f = OprtFailure(m_seal.stOprtData);
    EXPECT_EQ(f.kind, kestrel::FailureKind::PathTooLong);
    EXPECT_EQ(f.path, (deep / "city/p.zip.td1").string());
    EXPECT_TRUE(Ranges(pkg).empty());
    EXPECT_TRUE(fs::is_empty(deep));
    EXPECT_STREQ(Rec(0).szPCVer, "");
}

// A base address whose port is out of range is refused with the address named; the
// server that the port cut to 16 bits would reach is not asked.
TEST_F(Download, ABaseAddressWithAPortOutOfRangeIsRefusedAndNothingConnects) {
    auto pkg = Package(u"p", 1000);
    SetCatalogue({pkg});
    const std::u16string base =
        Utf8ToU16("http://127.0.0.1:" + std::to_string(m_server->Port() + 65536) + "/data/V13/");
    ASSERT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stData.stDataInfo.szWebPath, base));

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

    const std::u16string text = u"地址 " + base + u" 的端口无效";
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{text});
    EXPECT_EQ(OprtFailure(m_seal.stOprtData).text, text);
    EXPECT_FALSE(fs::exists(Part(pkg)));
    // The one connection is this question's own.
    EXPECT_EQ(m_server->Stat("accepted"), 1);
}

// A resume record past 2^31 stands as it is (it was taken for none and the package
// started over): the request asks from there, and the whole file is judged.
TEST_F(Download, AResumeOffsetPast2GiBIsAskedForAsItStands) {
    // The stand-in's generated body serves as a package of that size; it is no zip.
    constexpr std::int64_t kSize = 150ll * (16 << 20) + 777;
    constexpr std::int64_t kOffset = kSize - (9 << 20) - 5;
    static_assert(kOffset > (1ll << 31));
    const std::string gen = "/_gen/" + std::to_string(kSize);
    auto pkg = City(u"城市big", u"big", "V13.2.1102.0030");
    pkg.nSize = kSize;
    pkg.nUnzipSize = kSize;
    pkg.bCheck[CHECK_INSTALL] = CHOOSE_YES;
    SetCatalogue({pkg});
    ASSERT_TRUE(CStrDeal::Copy(m_seal.stOprtData.stData.stDataInfo.szWebPath,
                               Utf8ToU16(m_server->URL() + gen + "/")));
    // The partial file as an interrupted run leaves it: full size, sparse past the offset.
    fs::create_directories(Part(pkg).parent_path());
    ::WriteFile(Part(pkg), "");
    fs::resize_file(Part(pkg), static_cast<std::uintmax_t>(kSize));
    ::WriteFile(Resume(pkg), std::to_string(kOffset));

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_DOWNLOAD), 0);

    std::vector<std::string> ranges;
    std::istringstream lines(m_server->Get("/_requests"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(gen + UrlPath(pkg) + "\t"))
            ranges.push_back(line.substr(line.find("Range: ") + 7,
                                         line.find('\t', line.find("Range: ")) - line.find("Range: ") - 7));
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(kOffset) + "-"});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(OprtFailure(m_seal.stOprtData).text, u"下载的 城市big 数据包已损坏，已删除，请重新下载！");
    EXPECT_FALSE(fs::exists(Part(pkg)));
    EXPECT_FALSE(fs::exists(Resume(pkg)));
}

}  // namespace
