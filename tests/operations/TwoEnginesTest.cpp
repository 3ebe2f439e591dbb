// Two engines in one process, each with its own state, host, phone, PC folder and
// catalogue, running their steps at the same time on two threads: neither sees, writes
// or stops anything of the other's.

#include "EngineKit.h"
#include "SeamsGuard.h"
#include "Standin.h"
#include "TempDir.h"
#include "TestHost.h"
#include "ZipWriter.h"

#include "app/KSeal.h"
#include "catalogue/DataVer.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/Text.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPlenty = 100'000'000'000;
// Only a guard against a hang: every wait ends on a condition long before.
constexpr auto kGuard = std::chrono::seconds(60);
constexpr const char* kVer = "V13.2.1102.0030";

// A condition one thread waits for and another makes true.
class Event {
public:
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_cv.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kGuard, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// Where the engines meet: each arrives and waits until all have.
class Meeting {
public:
    explicit Meeting(int parties) : m_parties(parties) {}
    bool ArriveAndWait() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_cv.notify_all();
        return m_cv.wait_for(lock, kGuard, [this] { return m_arrived >= m_parties; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_parties;
    int m_arrived = 0;
};

// A city package: its name, its folder, and how many files of filler it holds.
struct City {
    std::u16string name;
    std::string sub;
    int fillers;
};

// Text that says whose file it is, long enough that a transfer takes many reads.
std::string Filler(const std::string& what, std::size_t size) {
    std::string s;
    for (int line = 0; s.size() < size; ++line)
        s += what + " line " + std::to_string(line) + "\n";
    s.resize(size);
    return s;
}

// The version stamp the way the navigation app writes it: 4 bytes, the version in 16.
std::string Stamp() {
    std::string stamp(kVer);
    stamp.resize(16, '\0');
    return "HHHH" + stamp + "tail";
}

// Every file below a folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).generic_string()] = ReadFile(e.path());
    return out;
}

// One engine and everything it owns. The host outlives the state that points at it.
class Side {
public:
    // Its folders below top, its packages served from served/<tag> as url/<tag>.
    Side(const fs::path& top, const fs::path& served, const std::string& url, const std::string& tag,
         std::vector<City> cities)
        : m_tag(tag), m_top(top / tag), m_served(served / tag), m_cities(std::move(cities)) {
        fs::create_directories(Root() / "mapdata");
        fs::create_directories(PcFolder());
        m_phone = GetUDisk(Utf8ToU16(Phone().string()));
        EXPECT_TRUE(CStrDeal::Copy(m_phone->m_szAppPath, WinPath(Root())));
        EXPECT_TRUE(CStrDeal::Copy(m_phone->m_szName, u"ModelX"));

        od.pDevice = m_phone.get();
        od.hWnd = &host;
        od.nMsgShow = UMSG_SHOWMSG;
        od.nMsgOprt = UMSG_OPERATE;
        // As the controller runs it: the install follows a download without a word.
        od.nMsgLevel = KS_MSG_LEVEL_QUIET;
        EXPECT_TRUE(CStrDeal::Copy(od.stData.szPNDPath, WinPath(Root())));
        auto& info = od.stData.stDataInfo;
        EXPECT_TRUE(CStrDeal::Copy(info.szPCPath, WinPath(PcFolder())));
        EXPECT_TRUE(CStrDeal::Copy(info.szWebPath, Utf8ToU16(url + "/" + tag + "/")));

        EXPECT_EQ(info.AllocDataVer(static_cast<std::int32_t>(m_cities.size())), 1);
        for (std::size_t i = 0; i < m_cities.size(); ++i) {
            const City& c = m_cities[i];
            std::vector<TestZipEntry> entries;
            auto add = [&](const std::string& rel, std::string bytes) {
                TestZipEntry e;
                e.name = rel;
                e.data = std::move(bytes);
                e.method = 0;  // stored: the transfer is as long as the files
                m_expected[rel] = e.data;
                entries.push_back(std::move(e));
            };
            add("mapdata/dbdata/" + c.sub + "/map.dat", Stamp());
            for (int f = 0; f < c.fillers; ++f) {
                const std::string rel = "mapdata/dbdata/" + c.sub + "/part" + std::to_string(f) + ".dat";
                add(rel, Filler(m_tag + " " + rel, 60'000));
            }
            const std::string zip = BuildTestZip(entries);
            ::WriteFile(OnServer(c), zip);

            tagKSDataVer& r = info.pDataVers[i];
            r = tagKSDataVer{};
            r.nLevel = 1;
            r.nType = 0;
            EXPECT_TRUE(CStrDeal::Copy(r.szName, c.name));
            EXPECT_TRUE(CStrDeal::Copy(r.szSubDir, Utf8ToU16(c.sub)));
            EXPECT_TRUE(CStrDeal::Copy(r.szSubUrl, u"city\\" + Utf8ToU16(c.sub) + u".zip"));
            EXPECT_TRUE(
                CStrDeal::Copy(r.szVerFile, u"\\mapdata\\dbdata\\" + Utf8ToU16(c.sub) + u"\\map.dat"));
            r.nVerOffset = 4;
            r.nVerLength = 16;
            EXPECT_TRUE(CStrDeal::Copy(r.szVer, std::string_view(kVer)));
            r.nSize = static_cast<std::int64_t>(zip.size());
            r.nUnzipSize = 2 * r.nSize;
            r.bCheck[CHECK_INSTALL] = CHOOSE_YES;
            r.nState = CompareVer(r.szVer, r.szPNDVer);
            m_total += r.nSize;
        }
        // Each message is seen with this engine's progress block as it was then. The
        // download timer's tick carries only the counters: the worker may be writing the
        // text meanwhile.
        host.SetSnapshot([this](TestHost::Record& r) {
            r.curSize = od.stMsg.nCurSize;
            r.totalSize = od.stMsg.nTotalSize;
            if (!(r.msg == UMSG_OPERATE && r.lParam == MSG_LOAD))
                r.stateText = U16View(od.stMsg.szText);
        });
    }
    ~Side() {
        host.SetSnapshot(nullptr);
        host.SetHandler(nullptr);
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    fs::path Phone() const { return m_top / "phone"; }
    fs::path Root() const { return Phone() / "velantordata50"; }
    fs::path PcFolder() const { return m_top / "pc/Data/ModelX/V13.2"; }
    fs::path OnServer(const City& c) const { return m_served / "city" / (c.sub + ".zip"); }
    fs::path Zip(const City& c) const { return PcFolder() / "city" / (c.sub + ".zip"); }
    fs::path Part(const City& c) const { return Zip(c).string() + ".td1"; }
    const std::vector<City>& Cities() const { return m_cities; }
    const std::string& Tag() const { return m_tag; }
    CUDisk* Device() const { return m_phone.get(); }
    std::int64_t Total() const { return m_total; }
    // What the phone must hold once every package is installed.
    const std::map<std::string, std::string>& Expected() const { return m_expected; }
    tagKSDataVer& Rec(int i) { return od.stData.stDataInfo.pDataVers[i]; }

    // The worker of the data panel: the download, and the install once it succeeded.
    void RunSteps() {
        BeginOprtData(od, Device());
        download = Operate(od, Device(), 0, OPRT_INSTALL, STEP_DOWNLOAD).ok() ? 1 : 0;
        if (download != 1)
            return;
        BeginOprtData(od, Device());
        install = Operate(od, Device(), 0, OPRT_INSTALL, STEP_INSTALL).ok() ? 1 : 0;
    }

    // The step's posted result (MSG_DONE or MSG_FAIL), once the host has delivered it.
    TestHost::Record Result() {
        auto isResult = [](const TestHost::Record& r) {
            return r.msg == UMSG_OPERATE && (r.lParam == MSG_DONE || r.lParam == MSG_FAIL);
        };
        EXPECT_TRUE(host.WaitFor(isResult, kGuard));
        for (const auto& r : host.Records())
            if (isResult(r))
                return r;
        return {};
    }

    std::vector<TestHost::Record> Oprt(std::int32_t code) const {
        std::vector<TestHost::Record> out;
        for (const auto& r : host.Records(UMSG_OPERATE))
            if (r.lParam == code)
                out.push_back(r);
        return out;
    }

    TestHost host;
    // The engine, and its operation state the steps are handed.
    CKSeal seal;
    tagOprtData& od = seal.stOprtData;
    std::int32_t download = -1;
    std::int32_t install = -1;
    // The packages the retry hook was asked about, on this engine's worker.
    std::vector<std::u16string> retried;

private:
    std::string m_tag;
    fs::path m_top;
    fs::path m_served;
    std::vector<City> m_cities;
    std::shared_ptr<CUDisk> m_phone;
    std::map<std::string, std::string> m_expected;
    std::int64_t m_total = 0;
};

class TwoEngines : public ::testing::Test {
protected:
    void SetUp() override {
        const auto plenty = [](const char16_t*, std::int64_t* n) {
            *n = kPlenty;
            return 1;
        };
        m_seams.Set(&kestrel::CoreSeams::pcFreeSpace, plenty).Set(&kestrel::CoreSeams::pndFreeSpace, plenty);
        // Both workers log (the abort's record): into the case's folder, not the program's.
        m_oldLog = g_stDefaultLog.GetPath();
        g_stDefaultLog.SetPath(Utf8ToU16((m_tmp / "log.log").string()));
        fs::create_directories(m_tmp / "server");
        m_server = std::make_unique<Standin>(m_tmp / "server");
    }
    void TearDown() override {
        m_server.reset();
        g_stDefaultLog.SetPath(m_oldLog);
    }

    // Two engines over their own folders below the case's folder; their cities share no
    // name, folder or size with the other's.
    std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> MakeSides(const std::string& caseTag) {
        const fs::path top = m_tmp / caseTag;
        const fs::path served = m_tmp / "server" / caseTag;
        const std::string url = m_server->URL() + "/" + caseTag;
        return {
            std::make_unique<Side>(top, served, url, "first",
                                   std::vector<City>{{u"北京", "beijing", 4}, {u"天津", "tianjin", 2}}),
            std::make_unique<Side>(top, served, url, "second",
                                   std::vector<City>{{u"上海", "shanghai", 3}, {u"重庆", "chongqing", 5}})};
    }
    void SetFault(const Side& s, const std::string& caseTag, const City& c, const std::string& query) {
        m_server->Get("/_fault?path=/" + caseTag + "/" + s.Tag() + "/city/" + c.sub + ".zip&" + query);
    }
    // The Range header of each request for the package, in order.
    std::vector<std::string> Ranges(const Side& s, const std::string& caseTag, const City& c) const {
        std::vector<std::string> out;
        std::istringstream lines(m_server->Get("/_requests"));
        const std::string path = "/" + caseTag + "/" + s.Tag() + "/city/" + c.sub + ".zip\t";
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(path, 0) != 0)
                continue;
            const auto at = line.find("Range: ");
            out.push_back(line.substr(at + 7, line.find('\t', at) - at - 7));
        }
        return out;
    }

    // Both steps done, the phone holding exactly the engine's own files, its records
    // marked, and every text and counter its own.
    static void ExpectInstalledAlone(Side& s, const Side& other) {
        SCOPED_TRACE(s.Tag());
        const TestHost::Record result = s.Result();
        EXPECT_EQ(result.lParam, MSG_DONE);
        EXPECT_EQ(result.stateText, u"已完成操作!");
        EXPECT_EQ(s.download, 1);
        EXPECT_EQ(s.install, 1);
        EXPECT_FALSE(OprtFailure(s.od)) << U16ToUtf8(OprtFailure(s.od).Reason());
        EXPECT_EQ(s.od.eAbort.load(), kestrel::FailureKind::None);
        EXPECT_EQ(s.Device()->m_bCancel.load(), 0);
        EXPECT_EQ(FilesBelow(s.Root()), s.Expected());
        for (std::size_t i = 0; i < s.Cities().size(); ++i) {
            const City& c = s.Cities()[i];
            EXPECT_STREQ(ReadFile(s.Root() / "mapdata/dbdata" / c.sub / "map.dat").substr(4, 16).c_str(),
                         kVer);
            EXPECT_EQ(ReadFile(s.Zip(c)), ReadFile(s.OnServer(c)));
            const tagKSDataVer& r = s.Rec(static_cast<int>(i));
            EXPECT_EQ(r.nState, STATE_SAME);
            EXPECT_STREQ(r.szPNDVer, kVer);
            EXPECT_STREQ(r.szPCVer, kVer);
            EXPECT_EQ(r.bCheck[CHECK_INSTALL], CHOOSE_NO);
        }
        EXPECT_EQ(s.od.nLoadTotal.load(), s.Total());
        EXPECT_EQ(s.od.nLoadDone.load(), s.Total());

        // The progress: its own packages, by their index, their entries and their names.
        std::vector<std::intptr_t> items;
        for (const auto& r : s.Oprt(MSG_ITEM))
            items.push_back(r.wParam);
        EXPECT_EQ(items, (std::vector<std::intptr_t>{0, 1}));
        std::vector<std::u16string> texts;
        for (const auto& r : s.Oprt(MSG_TEXT))
            texts.push_back(r.stateText);
        std::vector<std::u16string> want;
        for (const City& c : s.Cities())
            want.push_back(u"正在向手机恢复 " + c.name + u" 数据...");
        EXPECT_EQ(texts, want);
        std::vector<std::int64_t> syncTotals;
        for (const auto& r : s.Oprt(MSG_SYNC))
            syncTotals.push_back(r.totalSize);
        std::vector<std::int64_t> wantTotals;
        for (const City& c : s.Cities())
            wantTotals.insert(wantTotals.end(), static_cast<std::size_t>(c.fillers + 1), c.fillers + 1);
        EXPECT_EQ(syncTotals, wantTotals);
        for (const auto& r : s.Oprt(MSG_LOAD)) {
            EXPECT_EQ(r.totalSize, s.Total());
            EXPECT_LE(r.curSize, s.Total());
        }
        EXPECT_TRUE(s.host.Records(UMSG_SHOWMSG).empty());
        EXPECT_TRUE(s.Oprt(MSG_FAIL).empty());
        EXPECT_EQ(s.Oprt(MSG_DONE).size(), 1u);
        ExpectNothingOf(s, other);
    }

    // No text this engine showed or was asked about names a package of the other.
    static void ExpectNothingOf(const Side& s, const Side& other) {
        for (const auto& r : s.host.Records())
            for (const City& c : other.Cities()) {
                for (const std::u16string& text : {r.text, r.stateText}) {
                    EXPECT_EQ(text.find(c.name), std::u16string::npos) << U16ToUtf8(text);
                    EXPECT_EQ(text.find(Utf8ToU16(c.sub)), std::u16string::npos) << U16ToUtf8(text);
                }
            }
        for (const std::u16string& name : s.retried)
            for (const City& c : other.Cities())
                EXPECT_NE(name, c.name);
    }

    TempDir m_tmp;
    SeamsGuard m_seams;
    std::u16string m_oldLog;
    std::unique_ptr<Standin> m_server;
};

// Both engines are cut off in their first package and meet in their retry hooks, so each
// is halfway through its download while the other is too; then both finish and install.
TEST_F(TwoEngines, BothDownloadAndInstallAtOnceEachOnlyItsOwn) {
    const std::string caseTag = "both";
    auto [first, second] = MakeSides(caseTag);
    Meeting halfway(2);
    for (Side* s : {first.get(), second.get()}) {
        SetFault(*s, caseTag, s->Cities()[0], "cut=100000&times=1");
        s->od.fnRetry = [s, &halfway](const tagKSDataVer& r, const kestrel::Failure&, std::int32_t) {
            s->retried.push_back(std::u16string(U16View(r.szName)));
            return halfway.ArriveAndWait();
        };
    }

    std::latch start(2);
    auto run = [&start](Side& s) {
        start.arrive_and_wait();
        s.RunSteps();
    };
    std::thread a(run, std::ref(*first));
    std::thread b(run, std::ref(*second));
    a.join();
    b.join();

    ExpectInstalledAlone(*first, *second);
    ExpectInstalledAlone(*second, *first);
    for (Side* s : {first.get(), second.get()}) {
        SCOPED_TRACE(s->Tag());
        EXPECT_EQ(s->retried, std::vector<std::u16string>{s->Cities()[0].name});
        EXPECT_EQ(Ranges(*s, caseTag, s->Cities()[0]).size(), 2u);
        EXPECT_EQ(Ranges(*s, caseTag, s->Cities()[1]), std::vector<std::string>{""});
    }
}

// One engine is stopped while its transfer stalls and the other is halfway through its
// download; the other resumes only once the stopped one has ended, and finishes.
TEST_F(TwoEngines, AbortingOneLeavesTheOtherToFinish) {
    struct Case {
        const char* what;
        bool firstAborted;
    };
    const Case cases[] = {
        {"first aborted", true},
        {"second aborted", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string caseTag = c.firstAborted ? "abort-first" : "abort-second";
        auto [first, second] = MakeSides(caseTag);
        Side& stopped = c.firstAborted ? *first : *second;
        Side& goes = c.firstAborted ? *second : *first;

        // The stopped engine's transfer stands still after some bytes, far longer than
        // the case runs; the other's first transfer breaks and waits in its retry hook.
        SetFault(stopped, caseTag, stopped.Cities()[0], "stall=30000&hold=600000");
        SetFault(goes, caseTag, goes.Cities()[0], "cut=100000&times=1");
        Event halfway;
        Event stoppedEnded;
        goes.od.fnRetry = [&](const tagKSDataVer& r, const kestrel::Failure&, std::int32_t) {
            goes.retried.push_back(std::u16string(U16View(r.szName)));
            halfway.Set();
            return stoppedEnded.Wait();
        };

        std::latch start(2);
        auto run = [&start](Side& s) {
            start.arrive_and_wait();
            s.RunSteps();
        };
        std::thread a(run, std::ref(stopped));
        std::thread b(run, std::ref(goes));

        // The cancel, pressed on another thread once the stalled transfer has shown
        // progress and the other engine is halfway.
        const bool stalled = stopped.host.WaitFor(
            [](const TestHost::Record& r) {
                return r.msg == UMSG_OPERATE && r.lParam == MSG_LOAD && r.curSize > 0;
            },
            kGuard);
        EXPECT_TRUE(stalled);
        EXPECT_TRUE(halfway.Wait());
        AbortOprtData(stopped.od, stopped.Device());
        a.join();
        stoppedEnded.Set();
        b.join();

        {
            SCOPED_TRACE(stopped.Tag());
            const TestHost::Record result = stopped.Result();
            EXPECT_EQ(result.lParam, MSG_FAIL);
            EXPECT_EQ(result.stateText, u"已经取消操作!");
            EXPECT_EQ(stopped.download, 0);
            EXPECT_EQ(stopped.install, -1);
            EXPECT_EQ(OprtFailure(stopped.od).kind, kestrel::FailureKind::Cancelled);
            EXPECT_EQ(stopped.Device()->m_bCancel.load(), 1);
            EXPECT_EQ(stopped.Oprt(MSG_FAIL).size(), 1u);
            EXPECT_TRUE(stopped.Oprt(MSG_DONE).empty());
            EXPECT_TRUE(stopped.host.Records(UMSG_SHOWMSG).empty());
            // The stalled package keeps its partial file for a later resume; nothing
            // reached the phone, and the second package was never asked for.
            EXPECT_FALSE(fs::exists(stopped.Zip(stopped.Cities()[0])));
            EXPECT_TRUE(fs::exists(stopped.Part(stopped.Cities()[0])));
            EXPECT_TRUE(Ranges(stopped, caseTag, stopped.Cities()[1]).empty());
            EXPECT_TRUE(FilesBelow(stopped.Root()).empty());
            EXPECT_STREQ(stopped.Rec(0).szPCVer, "");
            EXPECT_TRUE(stopped.retried.empty());
            ExpectNothingOf(stopped, goes);
        }
        ExpectInstalledAlone(goes, stopped);
        EXPECT_EQ(goes.retried, std::vector<std::u16string>{goes.Cities()[0].name});
        EXPECT_EQ(Ranges(goes, caseTag, goes.Cities()[0]).size(), 2u);
    }
}

}  // namespace
