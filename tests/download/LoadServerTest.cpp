// The downloader against the stand-in: whole files, resumes, every answer a server can
// give wrongly, aborts and the connection it keeps.

#include "CurlLimits.h"
#include "LoadFixture.h"
#include "ScopedEnv.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Gives one entry a line without its newline, and none for empty text, so the size of the result
// is the number of requests recorded.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits until the running transfer has received at least n bytes (resume offset included).
bool WaitForBytes(const CKSLoad& load, std::uint32_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polled from the test's thread while LoadObject runs on another. The count returns to 0 when
    // a transfer ends, so this works only with a server that holds the transfer open; otherwise
    // the wait can run to its deadline and return false.
    while (load.GetCurLength() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST_F(LoadTest, FreshDownloadIsByteIdenticalAndSendsTheExpectedRequest) {
    ASSERT_TRUE(m_load.LoadObject(Object("big.bin").c_str(), Local("big.td1").c_str(), 0));
    EXPECT_EQ(LocalBytes("big.td1"), s_big);
    // A success sets both counters back to zero, also for a resume. After a failure GetHaveWrite
    // instead holds the offset from which the next attempt can go on.
    EXPECT_EQ(m_load.GetHaveWrite(), 0u);
    EXPECT_EQ(m_load.GetCurLength(), 0u);
    EXPECT_EQ(LastErr(m_load), u"");

    const auto lines = Lines(s_server->Get("/_requests"));
    // A single entry shows that the length is taken from the answer that also carries the body,
    // with no separate query before it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        "/big.bin\tRange: \tUser-Agent: DODuzi\tAccept: */*\tCache-Control: no-cache\tPragma: no-cache");
}

TEST_F(LoadTest, NamesWithSpacesAndChineseAreSentEncoded) {
    ASSERT_TRUE(m_load.LoadObject(Object("pkg/中文 包.zip").c_str(), Local("p.td1").c_str(), 0));
    // Size and seed are those used when the suite wrote the file, so the bytes can be made again
    // instead of being kept.
    EXPECT_EQ(LocalBytes("p.td1"), Pattern(70000, 2));
}

TEST_F(LoadTest, ResumeAsksFromTheOffsetAndCompletesTheFile) {
    constexpr std::uint32_t kOffset = 1048576 + 77;
    // A partial file as the download step leaves it: full size, real bytes up to the offset.
    std::string partial = s_big.substr(0, kOffset) + std::string(kBig - kOffset, '\0');
    WriteFile(m_local.Path() / "big.td1", partial);

    // The offset is passed in by the caller. The file is already at its full size, so its length
    // could not tell how much of it is real.
    ASSERT_TRUE(m_load.LoadObject(Object("big.bin").c_str(), Local("big.td1").c_str(), kOffset));
    EXPECT_EQ(LocalBytes("big.td1"), s_big);
    EXPECT_EQ(m_load.GetHaveWrite(), 0u);
    const auto lines = Lines(s_server->Get("/_requests"));
    ASSERT_EQ(lines.size(), 1u);
    // 1048576 + 77 = 1048653. The range is left open at the end, which asks for everything from
    // there on.
    EXPECT_NE(lines[0].find("\tRange: bytes=1048653-\t"), std::string::npos) << lines[0];
}

TEST_F(LoadTest, RedirectsAreFollowedAndTheResumeAsksTheFinalAddressForItsRange) {
    constexpr std::uint32_t kOffset = 4096;
    std::string partial = s_big.substr(0, kOffset) + std::string(kBig - kOffset, '\0');
    WriteFile(m_local.Path() / "big.td1", partial);

    const kestrel::Result<void> loaded =
        m_load.LoadObject(Object("big.bin?redirect=5").c_str(), Local("big.td1").c_str(), kOffset);
    ASSERT_TRUE(loaded) << Narrow(loaded.error().text);
    EXPECT_EQ(LocalBytes("big.td1"), s_big);
    const auto lines = Lines(s_server->Get("/_requests"));
    // Five redirects and the file itself make six requests.
    ASSERT_EQ(lines.size(), 6u);
    // Every hop carries the same request, the range included; the last is the file itself.
    for (const std::string& line : lines)
        EXPECT_NE(line.find("\tRange: bytes=4096-\tUser-Agent: DODuzi\t"), std::string::npos) << line;
    // A line starts with the path, up to the first tab. The web location is "/" here, so the last
    // path is "/_hop/0/big.bin".
    EXPECT_EQ(lines.back().substr(0, lines.back().find('\t')), m_webLoc + "_hop/0" + m_webLoc + "big.bin");
}

TEST_F(LoadTest, ZeroLengthFileGivesAnEmptyLocalFile) {
    // The old content has to go although no body byte arrives, so emptying the file cannot depend
    // on a first write.
    WriteFile(m_local.Path() / "zero.td1", "old content");
    ASSERT_TRUE(m_load.LoadObject(Object("zero.bin").c_str(), Local("zero.td1").c_str(), 0));
    EXPECT_EQ(LocalBytes("zero.td1"), "");
    EXPECT_EQ(LastErr(m_load), u"");
}

// One row of the fault table. A start of 0 is a fresh download; any other value is a resume over a
// file whose bytes are real up to that offset.
struct ServerFault {
    const char* name;
    const char* object;  // below the web location, faults in the query
    std::uint32_t start;
    const char16_t* text;
    std::uint32_t haveWrite;  // expected GetHaveWrite afterwards ...
    std::uint32_t slack;      // ... or up to this much less (where a buffer flush lands)
    std::int64_t keptBytes;   // leading bytes of big.bin that must be in the file; -1: file untouched
};

// Found by gtest through the argument's type. Without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const ServerFault& f, std::ostream* os) { *os << f.name; }

// gtest counts this as a suite of its own, so the served folder and the server are built once more
// for it.
class LoadFaultTest : public LoadTest, public ::testing::WithParamInterface<ServerFault> {};

TEST_P(LoadFaultTest, FailsWithTheTextAndKeepsWhatWasWritten) {
    const ServerFault& f = GetParam();
    const std::string before = "the earlier partial file";
    WriteFile(m_local.Path() / "t.td1", before);
    // A resume gets a file of full size with real bytes up to the start and zeros after it; a
    // fresh case keeps the short text, which shows whether the file was touched.
    if (f.start > 0) {
        std::string partial = s_big.substr(0, f.start) + std::string(kBig - f.start, '\0');
        WriteFile(m_local.Path() / "t.td1", partial);
    }
    const std::string original = LocalBytes("t.td1");

    const kestrel::Result<void> loaded =
        m_load.LoadObject(Object(f.object).c_str(), Local("t.td1").c_str(), f.start);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Narrow(loaded.error().text), Narrow(f.text));
    EXPECT_LE(m_load.GetHaveWrite(), f.haveWrite);
    // The subtraction is unsigned, so slack must not exceed haveWrite. For ReadFailure the
    // accepted range is 1048576 - 511 = 1048065 up to 1048576, and keptBytes is its lower end.
    EXPECT_GE(m_load.GetHaveWrite(), f.haveWrite - f.slack);
    EXPECT_EQ(m_load.GetCurLength(), 0u);
    const std::string now = LocalBytes("t.td1");
    // These failures are visible in the answer's status or headers, so they have to be found
    // before the local file is created, resized or written.
    if (f.keptBytes < 0) {
        EXPECT_EQ(now, original);
    } else {
        // Created at full size at once, real up to what was written.
        ASSERT_EQ(now.size(), kBig);
        EXPECT_EQ(now.substr(0, f.keptBytes), s_big.substr(0, f.keptBytes));
    }
}

// The two short resumes show the difference between a close and a break. With cut=1000 the 1000
// bytes that came are written, and 5000 + 1000 = 6000 count. With break=1000 the same bytes are
// still in the buffer when the read fails, so the count stays at 5000. Failures seen in the
// headers of a resume leave it at 5000 as well, so the same offset can be asked for again.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoadFaultTest,
    ::testing::Values(
        ServerFault{"Missing", "nothing.bin", 0, u"要下载的文件不存在!", 0, 0, -1},
        ServerFault{"Status408", "big.bin?status=408", 0, u"等待请求下载文件的回复超时!", 0, 0, -1},
        ServerFault{"Status401", "big.bin?status=401", 0, u"检测请求下载文件的回复失败!", 0, 0, -1},
        ServerFault{"Status407", "big.bin?status=407", 0, u"检测请求下载文件的回复失败!", 0, 0, -1},
        ServerFault{"Status500", "big.bin?status=500", 0, u"检测请求下载文件的回复失败!", 0, 0, -1},
        ServerFault{"FreshAnswered206", "big.bin?fresh206", 0, u"检测请求下载文件的回复失败!", 0, 0, -1},
        ServerFault{"ResumeAnswered200", "big.bin?resume200", 5000, u"检测请求下载文件的回复失败!", 5000, 0,
                    -1},
        ServerFault{"ResumeWithoutContentRange", "big.bin?norange", 5000, u"无法进行断点继传!", 5000, 0, -1},
        ServerFault{"ResumeAtAnotherOffset", "big.bin?shift=7", 5000, u"断点继传定位错误!", 5000, 0, -1},
        ServerFault{"NoContentLength", "big.bin?nolength", 0, u"无法获取待下载文件的长度!", 0, 0, -1},
        ServerFault{"ResumeNoContentLength", "big.bin?nolength", 5000, u"无法获取待下载文件的长度!", 5000, 0,
                    -1},
        // The connection closes early: every byte that came is written.
        ServerFault{"ShortBody", "big.bin?cut=1300000", 0, u"下载文件有缺失!", 1300000, 0, 1300000},
        ServerFault{"ShortResumedBody", "big.bin?cut=1000", 5000, u"下载文件有缺失!", 6000, 0, 6000},
        // A read failure drops what is still buffered: only the first full MiB counts.
        ServerFault{"ReadFailure", "big.bin?break=1572864", 0, u"服务器繁忙，获取文件失败，请稍候再试!",
                    1048576, 511, 1048065},
        ServerFault{"ReadFailureSmall", "big.bin?break=1000", 5000, u"服务器繁忙，获取文件失败，请稍候再试!",
                    5000, 0, 5000},
        // Redirects: five are followed, a sixth is not, nor one to another kind of address.
        ServerFault{"SixRedirects", "big.bin?redirect=6", 0, u"下载地址重定向次数过多!", 0, 0, -1},
        ServerFault{"RedirectToFtp", "big.bin?offsite", 0, u"下载地址被重定向到不支持的协议!", 0, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The result's record is what the retry policy and the step's report decide by: the
// kind, the answer and the address, the local file, and whether asking again may help.
TEST_F(LoadTest, AFailedTransferIsOneRecordOfWhatItMet) {
    using kestrel::FailureClass;
    using kestrel::FailureKind;
    // status is 0 where the failure is not the server's answer, and retryAfter is empty unless the
    // answer named a delay. A 404 is permanent, while 408 and 503 are worth another try.
    struct Case {
        const char* object;
        const char* local;
        FailureKind kind;
        long status;
        FailureClass transience;
        std::optional<std::int64_t> retryAfter;
        int error;        // errno on the local file
        bool curlReason;  // libcurl's reason is the detail
    };
    const Case cases[] = {
        {"nothing.bin", "t.td1", FailureKind::Server, 404, FailureClass::Permanent, {}, 0, false},
        {"big.bin?status=503&retryafter=7", "t.td1", FailureKind::Server, 503, FailureClass::Transient, 7, 0,
         false},
        {"big.bin?status=408", "t.td1", FailureKind::Server, 408, FailureClass::Transient, {}, 0, false},
        // A body cut short can be resumed; the client's reason says how it ended.
        {"big.bin?cut=1000", "t.td1", FailureKind::Network, 0, FailureClass::Transient, {}, 0, true},
        {"big.bin?break=1000", "t.td1", FailureKind::Network, 0, FailureClass::Transient, {}, 0, true},
        {"big.bin", "no/such/dir.td1", FailureKind::Disk, 0, FailureClass::Permanent, {}, ENOENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        const kestrel::Result<void> loaded =
            m_load.LoadObject(Object(c.object).c_str(), Local(c.local).c_str(), 0);
        ASSERT_FALSE(loaded);
        const kestrel::Failure& f = loaded.error();
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_FALSE(f.text.empty());
        EXPECT_EQ(f.status, c.status);
        // The address is the whole one that was asked for, with its query. URL() ends without a
        // slash, and the object path brings its own.
        EXPECT_EQ(f.address, s_server->URL() + U16ToUtf8(Object(c.object)));
        EXPECT_EQ(f.transience, c.transience);
        EXPECT_EQ(f.retryAfter, c.retryAfter);
        EXPECT_EQ(f.error, c.error);
        // The path is filled in only together with an errno, so a network or server failure does
        // not point at a local file.
        EXPECT_EQ(f.path, c.error ? (m_local.Path() / c.local).string() : "");
        // Checks both directions: a detail must be there when libcurl gave the reason, and must be
        // missing when the status or the file system did.
        EXPECT_EQ(f.problem.empty(), !c.curlReason) << Narrow(f.problem);
    }
    // A success says nothing.
    EXPECT_FALSE(m_load.LoadObject(Object("big.bin").c_str(), Local("ok.td1").c_str(), 0).error());
}

// The base address and the connection fail apart: an address that cannot be used is the
// server's (its text names it), a connection that cannot be opened the network's.
TEST(LoadUrlTest, TheBaseAddressAndTheConnectionFailWithTheirOwnKinds) {
    CKSLoad load;
    char16_t loc[256] = {};
    // 70000 is above the highest port, 65535, so the parse fails before there is any server to
    // ask.
    const kestrel::Result<void> parsed = load.GetWebLoc(u"http://127.0.0.1:70000/x/", loc, 256);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, kestrel::FailureKind::Server);
    EXPECT_EQ(parsed.error().address, "http://127.0.0.1:70000/x/");
    // A location that does not fit has no words of its own, nor any left from the call before.
    char16_t small[4] = {};
    // Uses the same downloader as the failed call above, so the empty text also proves that the
    // earlier message was dropped.
    const kestrel::Result<void> cut = load.GetWebLoc(u"http://example.org/long/", small, 4);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, kestrel::FailureKind::Server);
    EXPECT_EQ(cut.error().text, u"");
    // A downloader that has no server to connect to.
    CKSLoad unset;
    const kestrel::Result<void> connected = unset.Connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, kestrel::FailureKind::Network);
}

TEST_F(LoadTest, ReadFailureWithoutNetworkSaysSo) {
    // Overrides the fixture's own guard, which reports a network, until the end of this test. The
    // same kind of break gives the busy-server text while the network counts as up.
    ProbeGuard down(false);
    const kestrel::Result<void> loaded =
        m_load.LoadObject(Object("big.bin?break=100").c_str(), Local("t.td1").c_str(), 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"网络不通，请重新确认网络！");
}

TEST_F(LoadTest, LocalFileErrors) {
    // A resume needs the partial file.
    kestrel::Result<void> loaded =
        m_load.LoadObject(Object("big.bin").c_str(), Local("absent.td1").c_str(), 100);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"打开电脑临时保存文件失败!");
    // The offset counts as written even though the file could not be opened, so the count still
    // names the place to resume from.
    EXPECT_EQ(m_load.GetHaveWrite(), 100u);
    // A new file needs its folder.
    loaded = m_load.LoadObject(Object("big.bin").c_str(), Local("no/such/dir.td1").c_str(), 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"创建电脑临时保存文件失败!");
    loaded = m_load.LoadObject(Object("big.bin").c_str(), u"", 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"没有本地路径!");
    loaded = m_load.LoadObject(nullptr, Local("x").c_str(), 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"LoadFile参数错误");
    // A bare slash names no file, so it is refused like a bad argument, with a text of its own.
    loaded = m_load.LoadObject(u"/", Local("x").c_str(), 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"待下载的文件地址无效!");
    // The downloader stays usable after every failure.
    EXPECT_TRUE(m_load.LoadObject(Object("big.bin").c_str(), Local("ok.td1").c_str(), 0));
    EXPECT_EQ(LocalBytes("ok.td1"), s_big);
}

TEST_F(LoadTest, AFailedFileWriteIsAnErrorAndNotCounted) {
    // /dev/full takes the open and the seek, and fails every write.
    constexpr std::uint32_t kOffset = 5000;
    // Has to be a resume: a fresh download would already fail when the file is given its size, as
    // the second half shows, and would not reach a write.
    kestrel::Result<void> loaded = m_load.LoadObject(Object("big.bin").c_str(), u"/dev/full", kOffset);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"写入电脑临时保存文件失败!");
    // Bytes were received but none could be stored, and the count follows the file, so it stays at
    // 5000.
    EXPECT_EQ(m_load.GetHaveWrite(), kOffset);
    // A new file cannot even be sized.
    loaded = m_load.LoadObject(Object("big.bin").c_str(), u"/dev/full", 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"创建电脑临时保存文件失败!");
}

TEST_F(LoadTest, WithTheSwitchOnErrorsAreShownWhenRecorded) {
    TestHost host;
    m_load.m_hNotifyWnd = &host;
    m_load.m_nNotifyMsg = UMSG_SHOWMSG;
    // Turns on what Start turned off. The message must then arrive during LoadObject itself, with
    // no call to ShowLastErr.
    m_load.SetErrShow(1);
    EXPECT_FALSE(m_load.LoadObject(Object("nothing.bin").c_str(), Local("a").c_str(), 0));
    const auto records = host.Records(UMSG_SHOWMSG);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, u"要下载的文件不存在!");
    // host is a local and m_load belongs to the fixture, so the pointer has to be cleared before
    // host goes out of scope.
    m_load.m_hNotifyWnd = nullptr;
}

TEST_F(LoadTest, OnlyTheLastErrorOfASeriesIsShown) {
    EXPECT_FALSE(m_load.LoadObject(Object("nothing.bin").c_str(), Local("a").c_str(), 0));
    EXPECT_FALSE(m_load.LoadObject(Object("big.bin?status=408").c_str(), Local("b").c_str(), 0));
    TestHost host;
    m_load.m_hNotifyWnd = &host;
    m_load.m_nNotifyMsg = UMSG_SHOWMSG;
    // No window was attached during the two failures, so nothing was delivered then. The second
    // text has replaced the first, and one record comes out.
    m_load.ShowLastErr();
    const auto records = host.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].msg, UMSG_SHOWMSG);
    EXPECT_FALSE(records[0].posted);
    EXPECT_EQ(records[0].lParam, 1);
    EXPECT_EQ(records[0].text, u"等待请求下载文件的回复超时!");
    m_load.m_hNotifyWnd = nullptr;
}

TEST_F(LoadTest, SendFailureTellsNetworkFromServer) {
    std::uint16_t closedPort = 0;
    {
        // The server picks a port and is destroyed at the end of this block, which leaves a port
        // number that very likely nobody listens on.
        TempDir empty;
        Standin gone(empty.Path());
        closedPort = static_cast<std::uint16_t>(gone.Port());
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    // Start succeeds although the server is gone: Connect does not reach out to it, and the
    // refusal shows only when a file is asked for.
    Start(m_load, base);
    {
        ProbeGuard up(true);
        // The same refused connection is reported in two ways. With a network up the request is
        // said to have failed; in the next block, with none, the text blames the network.
        const kestrel::Result<void> loaded = m_load.LoadObject(u"/x.bin", Local("x").c_str(), 0);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text, u"发送下载文件请求失败!");
    }
    {
        ProbeGuard down(false);
        const kestrel::Result<void> loaded = m_load.LoadObject(u"/x.bin", Local("x").c_str(), 0);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text, u"网络不通，请重新确认网络！");
    }
    // The client's own code stays in the log.
    EXPECT_NE(Log().find("libcurl 7："), std::string::npos) << Log();
}

// A setting libcurl refuses (here a proxy exception list longer than it takes) fails
// the request before anything is sent, with the downloader's own text.
TEST_F(LoadTest, ARefusedSettingSendsNothing) {
    Start(m_load, s_server->URL() + "/");
    {
        // libcurl's clients take hosts to be reached without a proxy from this variable. The guard
        // ends with the block, so the last request of the test no longer meets the long value.
        ScopedEnv noProxy("no_proxy", std::string(kOverlongOption, 'a'));
        const kestrel::Result<void> loaded =
            m_load.LoadObject(Object("big.bin").c_str(), Local("refused").c_str(), 0);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text, u"设置待下载的文件属性失败，以至于不能下载文件!");
        // The request is set up before the local file is created, so a refused setting leaves no
        // empty file behind.
        EXPECT_FALSE(std::filesystem::exists(m_local.Path() / "refused"));
    }
    // 43 is CURLE_BAD_FUNCTION_ARGUMENT, which libcurl returns for a string option beyond its
    // length limit.
    EXPECT_NE(Log().find("设置请求失败，libcurl 43："), std::string::npos) << Log();
    // The next request is set afresh.
    EXPECT_TRUE(m_load.LoadObject(Object("big.bin").c_str(), Local("big").c_str(), 0));
    EXPECT_EQ(LocalBytes("big"), s_big);
}

TEST_F(LoadTest, AbortWritesWhatWasReceivedAndRecordsNoText) {
    constexpr std::uint32_t kOffset = 4096;
    // One full buffer of 1048576 bytes is flushed on the way, and the other 451424 bytes are still
    // in memory when the abort comes.
    constexpr std::uint32_t kStall = 1500000;  // more than one buffer flush, then silence
    WriteFile(m_local.Path() / "big.td1", s_big.substr(0, kOffset) + std::string(kBig - kOffset, '\0'));
    const std::u16string object = Object("big.bin?hold=20000&stall=" + std::to_string(kStall));
    const std::u16string local = Local("big.td1");
    // The lambda uses object and local by reference. Both are declared before the future, whose
    // destructor waits for the task, so they outlive the transfer even if an assertion leaves the
    // test early.
    auto running = std::async(std::launch::async,
                              [&] { return m_load.LoadObject(object.c_str(), local.c_str(), kOffset); });

    // The count includes the resume offset, so 4096 + 1500000 = 1504096 bytes must be reached
    // before the abort; an earlier one would make the exact count below unpredictable.
    ASSERT_TRUE(WaitForBytes(m_load, kOffset + kStall));
    m_load.Abort();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(running.get());
    // An abort writes out the partly filled buffer, unlike a failed read, which drops it.
    // Everything received is therefore kept and counted.
    EXPECT_EQ(m_load.GetHaveWrite(), kOffset + kStall);
    EXPECT_EQ(m_load.GetCurLength(), 0u);
    EXPECT_EQ(LastErr(m_load), u"");
    EXPECT_EQ(LocalBytes("big.td1").substr(0, kOffset + kStall), s_big.substr(0, kOffset + kStall));

    // Errors stay silent until the next successful Connect.
    EXPECT_FALSE(m_load.LoadObject(Object("nothing.bin").c_str(), local.c_str(), 0));
    EXPECT_EQ(LastErr(m_load), u"");
    // Connect ends the silence that Abort began, so the same missing file now leaves its text.
    ASSERT_TRUE(m_load.Connect());
    EXPECT_FALSE(m_load.LoadObject(Object("nothing.bin").c_str(), local.c_str(), 0));
    EXPECT_EQ(LastErr(m_load), u"要下载的文件不存在!");
}

TEST_F(LoadTest, AbortWhileTheServerSendsNothing) {
    const std::u16string object = Object("big.bin?hold=20000&stall=0");
    const std::u16string local = Local("s.td1");
    auto running =
        std::async(std::launch::async, [&] { return m_load.LoadObject(object.c_str(), local.c_str(), 0); });
    // The answer arrives, then no body byte: the transfer waits in its read.
    while (s_server->Stat("requests") < 1)
        std::this_thread::sleep_for(10ms);
    // The server counts the request before its answer has necessarily arrived. The pause gives the
    // headers time, so that the abort most likely meets a transfer waiting for its body.
    std::this_thread::sleep_for(100ms);
    m_load.Abort();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(running.get());
    EXPECT_EQ(m_load.GetHaveWrite(), 0u);
    EXPECT_EQ(LastErr(m_load), u"");
}

TEST_F(LoadTest, AbortBeforeASeriesEndsItsFirstTransferSilently) {
    // No transfer is running yet. The request to stop stays set until the next successful Connect,
    // so LoadObject does not clear it and the next transfer ends after its first read.
    m_load.Abort();
    EXPECT_FALSE(m_load.LoadObject(Object("big.bin").c_str(), Local("big.td1").c_str(), 0));
    EXPECT_EQ(LastErr(m_load), u"");
    // What the one read brought is written and counted.
    const std::uint64_t written = m_load.GetHaveWrite();
    EXPECT_GT(written, 0u);
    // How much one read brings is up to the network, so only the bounds are checked: something
    // arrived, but not the whole file of over 3 MiB.
    EXPECT_LT(written, kBig);
    EXPECT_EQ(LocalBytes("big.td1").substr(0, written), s_big.substr(0, written));
}

TEST_F(LoadTest, DestructionDuringATransferWaitsForItToStop) {
    auto load = std::make_unique<CKSLoad>();
    Start(*load, s_server->URL() + "/");
    const std::u16string object = Object("big.bin?hold=20000&stall=100000");
    const std::u16string local = Local("d.td1");
    auto running =
        std::async(std::launch::async, [&] { return load->LoadObject(object.c_str(), local.c_str(), 0); });
    // Also makes sure that the task has already used the pointer: bytes arrive only inside
    // LoadObject, so the reset below cannot race with the lambda reading load.
    ASSERT_TRUE(WaitForBytes(*load, 100000));
    // The destructor runs here while LoadObject is still at work on the same object in the other
    // thread. It has to stop the transfer and wait for it to leave, or that thread would go on
    // using freed memory.
    load.reset();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(running.get());
}

TEST_F(LoadTest, TwoSeriesToOneServerShareOneConnection) {
    for (int series = 0; series < 2; ++series) {
        // Parsing the same address and connecting again must keep the open connection, so a second
        // series does not pay for a new one.
        Start(m_load, s_server->URL() + "/");
        EXPECT_TRUE(m_load.LoadObject(Object("big.bin").c_str(), Local("a.td1").c_str(), 0));
        EXPECT_TRUE(m_load.LoadObject(Object("zero.bin").c_str(), Local("b.td1").c_str(), 0));
        // A failed answer that was read to its end keeps the connection, too.
        EXPECT_FALSE(m_load.LoadObject(Object("big.bin?status=401").c_str(), Local("c.td1").c_str(), 0));
    }
    // Three requests in each of two series make six, all of them over the single connection
    // counted below.
    EXPECT_EQ(s_server->Stat("requests"), 6);
    EXPECT_EQ(s_server->Stat("connections"), 1);
}

TEST_F(LoadTest, AnotherServerClosesTheConnectionAndOpensANewOne) {
    Standin other(s_served->Path());
    const auto series = [&](const Standin& server) {
        Start(m_load, server.URL() + "/");
        EXPECT_TRUE(m_load.LoadObject(Object("big.bin").c_str(), Local("a.td1").c_str(), 0));
        EXPECT_EQ(LocalBytes("a.td1"), s_big);
    };
    series(*s_server);
    series(other);
    series(other);
    series(*s_server);
    // The first server is used at the start and at the end. Going to the other one closed its
    // connection, so the return needs a second. The other server has its two series back to back,
    // and one connection serves both.
    EXPECT_EQ(s_server->Stat("connections"), 2);
    EXPECT_EQ(other.Stat("connections"), 1);
}

TEST(LoadUrlTest, ParsesTheBaseUrl) {
    // loc is compared only on success and text only on failure, so each row leaves the unused one
    // null.
    struct Case {
        const char16_t* url;
        int result;
        const char16_t* loc;   // on success
        const char16_t* text;  // on failure
    };
    const Case cases[] = {
        {u"http://example.org/maps/v5/", 1, u"/maps/v5/", nullptr},
        {u"http://example.org:8080/x", 1, u"/x", nullptr},
        {u"http://example.org/", 1, u"/", nullptr},
        {u"http://example.org", 0, nullptr, u"UrlPath的主机名必须含有“/”"},
        {u"https://example.org/x", 1, u"/x", nullptr},
        {u"https://example.org:8443/maps/", 1, u"/maps/", nullptr},
        {u"https://example.org", 0, nullptr, u"UrlPath的主机名必须含有“/”"},
        {u"ftp://example.org/x", 0, nullptr, u"UrlPath必须以“http://”开头"},
        {u"HTTP://example.org/x", 0, nullptr, u"UrlPath必须以“http://”开头"},
        {u"file:///etc/passwd", 0, nullptr, u"UrlPath必须以“http://”开头"},
        {u"example.org/x", 0, nullptr, u"UrlPath必须以“http://”开头"},
        // IPv6 literals: the port follows the bracket, the colons are the address's.
        {u"http://[::1]:8080/maps/", 1, u"/maps/", nullptr},
        {u"http://[::1]/maps/", 1, u"/maps/", nullptr},
        {u"http://[::1/x", 0, nullptr, u"地址 http://[::1/x 的主机名无效"},
        // A port is 1 to 65535, never cut to 16 bits.
        {u"http://example.org:65535/x", 1, u"/x", nullptr},
        {u"http://127.0.0.1:70000/x.zip", 0, nullptr, u"地址 http://127.0.0.1:70000/x.zip 的端口无效"},
        {u"http://127.0.0.1:65536/", 0, nullptr, u"地址 http://127.0.0.1:65536/ 的端口无效"},
        {u"http://127.0.0.1:0/x", 0, nullptr, u"地址 http://127.0.0.1:0/x 的端口无效"},
        {u"http://127.0.0.1:8a/x", 0, nullptr, u"地址 http://127.0.0.1:8a/x 的端口无效"},
        {u"http://example.org?x=/y", 0, nullptr, u"UrlPath的主机名必须含有“/”"},
        // The location is the text as given; it is escaped when a file is asked for.
        {u"http://example.org/地图 数据/?v=5", 1, u"/地图 数据/?v=5", nullptr},
        {u"", 0, nullptr, u"ParseUrl参数错误"},
        {nullptr, 0, nullptr, u"ParseUrl参数错误"},
    };
    for (const Case& c : cases) {
        // A new downloader for each row, so that no host or error text of the row before can
        // decide the result.
        CKSLoad load;
        char16_t loc[256] = {};
        const kestrel::Result<void> parsed = load.GetWebLoc(c.url, loc, 256);
        EXPECT_EQ(parsed.ok(), c.result == 1) << Narrow(U16View(c.url));
        if (c.result)
            EXPECT_EQ(std::u16string(loc), c.loc);
        else
            EXPECT_EQ(parsed.error().text, c.text) << Narrow(U16View(c.url));
    }
}

TEST(LoadUrlTest, RefusesWhatDoesNotFit) {
    CKSLoad load;
    // "/long/" needs six characters and a terminator, so four are too few. The call has to fail
    // instead of handing back a shortened location.
    char16_t loc[4] = {};
    EXPECT_FALSE(load.GetWebLoc(u"http://example.org/long/", loc, 4));
    // The location would be just "/x" and the buffer holds 256, so only the host name of 200
    // characters can be the cause of the refusal.
    const std::u16string longHost = u"http://" + std::u16string(200, u'h') + u"/x";
    char16_t big[256] = {};
    const kestrel::Result<void> parsed = load.GetWebLoc(longHost.c_str(), big, 256);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, u"ParseUrl参数错误");
}

// The port the hand-made parser cut to 16 bits would reach a server that is there: the
// address is refused, logged, and nothing connects to it.
TEST(LoadUrlTest, APortOutOfRangeIsRefusedAndNothingConnects) {
    TempDir served;
    Standin server(served.Path());
    TempDir logDir;
    const std::u16string oldLog = g_stDefaultLog.GetPath();
    g_stDefaultLog.SetPath(Utf8ToU16((logDir.Path() / "log.log").string()));
    // Adding 65536 leaves the low 16 bits as they are: port 40000 becomes 105536, which would turn
    // into 40000 again if it were cut to 16 bits.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port() + 65536) + "/x.zip";

    CKSLoad load;
    char16_t loc[256] = {};
    const kestrel::Result<void> parsed = load.GetWebLoc(Utf8ToU16(url).c_str(), loc, 256);
    EXPECT_FALSE(parsed);
    const std::string text = "地址 " + url + " 的端口无效";
    EXPECT_EQ(Narrow(parsed.error().text), text);
    // A failed parse leaves no server to connect to, so neither this call nor the next can reach
    // the running one.
    EXPECT_FALSE(load.Connect());
    EXPECT_FALSE(load.LoadObject(u"/x.zip", Utf8ToU16((served.Path() / "x").string()).c_str(), 0));
    // The log path is global and this test has no fixture to restore it, so it is put back here,
    // before the temporary folder goes.
    g_stDefaultLog.SetPath(oldLog);
    EXPECT_NE(ReadFile(logDir.Path() / "log.log").find(text), std::string::npos);
    // The one connection is this question's own.
    EXPECT_EQ(server.Stat("accepted"), 1);
}

TEST(LoadUrlTest, AnIpv6LiteralAddressReachesTheServerOnIt) {
    TempDir served;
    WriteFile(served.Path() / "f.bin", Pattern(100000, 3));
    std::unique_ptr<Standin> server;
    try {
        // The constructor throws when the server cannot start, which is taken to mean a machine
        // without an IPv6 loopback, and the test is skipped instead of failed.
        server = std::make_unique<Standin>(served.Path(), std::vector<std::string>{"--host", "::1"});
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no IPv6 loopback: " << e.what();
    }
    ASSERT_TRUE(server->URL().starts_with("http://[::1]:")) << server->URL();
    // Tests outside the fixture have no guard of their own, so the network answer is fixed here;
    // any error text then does not depend on the machine.
    ProbeGuard network(true);
    TempDir local;
    CKSLoad load;
    char16_t loc[256] = {};
    const kestrel::Result<void> parsed = load.GetWebLoc(Utf8ToU16(server->URL() + "/").c_str(), loc, 256);
    ASSERT_TRUE(parsed) << Narrow(parsed.error().text);
    EXPECT_EQ(std::u16string(loc), u"/");
    ASSERT_TRUE(load.Connect());
    const std::u16string target = Utf8ToU16((local.Path() / "f").string());
    const kestrel::Result<void> loaded = load.LoadObject(u"/f.bin", target.c_str(), 0);
    ASSERT_TRUE(loaded) << Narrow(loaded.error().text);
    EXPECT_EQ(ReadFile(local.Path() / "f"), Pattern(100000, 3));
}

TEST(LoadUrlTest, PortComesFromTheUrl) {
    TempDir served;
    WriteFile(served.Path() / "f.bin", "0123456789");
    Standin server(served.Path());
    TempDir local;
    CKSLoad load;
    char16_t loc[256] = {};
    // The port is given only inside the URL. The file can arrive only if the parser stored that
    // port and the connection used it.
    ASSERT_TRUE(load.GetWebLoc(Utf8ToU16(server.URL() + "/").c_str(), loc, 256));
    ASSERT_TRUE(load.Connect());
    const std::u16string target = Utf8ToU16((local.Path() / "f").string());
    ASSERT_TRUE(load.LoadObject(u"/f.bin", target.c_str(), 0));
    EXPECT_EQ(ReadFile(local.Path() / "f"), "0123456789");
}

TEST(LoadUrlTest, ConnectNeedsAServerName) {
    CKSLoad load;
    // GetWebLoc was not called, so there is no host yet, and Connect fails without trying the
    // network.
    const kestrel::Result<void> connected = load.Connect();
    EXPECT_FALSE(connected);
    EXPECT_EQ(connected.error().text, u"链接网络失败!");
}

// Other tests and the demo set faults per path or per run instead of in the query.
TEST_F(LoadTest, StandinFaultsPerPathAndPerRun) {
    // The fault is tied to the path, so the plain request below meets it without a query of its
    // own, and zero.bin is still served normally.
    ASSERT_EQ(s_server->Get("/_fault?path=/big.bin&status=408"), "ok\n");
    kestrel::Result<void> loaded = m_load.LoadObject(Object("big.bin").c_str(), Local("a").c_str(), 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"等待请求下载文件的回复超时!");
    EXPECT_TRUE(m_load.LoadObject(Object("zero.bin").c_str(), Local("z").c_str(), 0));
    // Naming the path with no fault removes the one set before, so the same download now succeeds.
    ASSERT_EQ(s_server->Get("/_fault?path=/big.bin"), "ok\n");
    EXPECT_TRUE(m_load.LoadObject(Object("big.bin").c_str(), Local("a").c_str(), 0));

    // Given at the start, the fault applies to this server's requests without a path or query
    // naming it. A fresh download cut at 1000 bytes then counts 0 + 1000.
    Standin faulty(s_served->Path(), {"--fault", "cut=1000"});
    Start(m_load, faulty.URL() + "/");
    loaded = m_load.LoadObject(Object("big.bin").c_str(), Local("a").c_str(), 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, u"下载文件有缺失!");
    EXPECT_EQ(m_load.GetHaveWrite(), 1000u);
}

TEST(LoadTlsTest, AnHttpsServerWhoseCertificateFailsIsRefusedWithItsOwnText) {
    TempDir dir;
    ASSERT_TRUE(Standin::MakeUntrustedCertificate(dir.Path()));
    WriteFile(dir.Path() / "f.bin", "0123456789");
    Standin server(dir.Path(),
                   {"--tls", (dir.Path() / "cert.pem").string(), (dir.Path() / "key.pem").string()});
    ASSERT_TRUE(server.URL().starts_with("https://")) << server.URL();

    ProbeGuard network(true);
    CKSLoad load;
    char16_t loc[256] = {};
    // The https address is parsed and connected without complaint; the certificate is looked at
    // only when the file is asked for.
    ASSERT_TRUE(load.GetWebLoc(Utf8ToU16(server.URL() + "/").c_str(), loc, 256));
    ASSERT_TRUE(load.Connect());
    const std::u16string local = Utf8ToU16((dir.Path() / "f.td1").string());
    const kestrel::Result<void> loaded =
        load.LoadObject((std::u16string(loc) + u"f.bin").c_str(), local.c_str(), 0);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Narrow(loaded.error().text), "服务器的安全证书无效");
    // The handshake fails before there is an answer, and the local file is created only after a
    // good one, so none may exist.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "f.td1"));
}
