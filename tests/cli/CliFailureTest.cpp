// kestrel-cli when things go wrong or there is nothing to do: why a run failed (stderr and
// the --json end event), the words for answers that are no catalogue, the exit code of an
// update with nothing to do, and what a province weighs in the list.

#include "CliFixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace cli_e2e;

namespace {

// A server on 127.0.0.1 that reads each request whole and answers it with the same bytes,
// whatever they are, then closes the connection.
class RawServer {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns; its connection waits in the queue until Serve accepts it.
    explicit RawServer(std::string reply) : m_reply(std::move(reply)) {
        // Close-on-exec keeps the programs started by RunProcess from inheriting the listening
        // socket and holding the port open.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("raw server: cannot listen");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends the waits in Readable within about 100 ms, join waits for
    // Serve to return, and then the descriptor can go. Closed earlier, its number could be reused
    // while the thread still polls it.
    ~RawServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    // The thread holds this and the object owns the descriptor, so a copy would close the same
    // socket twice.
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string URL() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    // Waits for fd to become readable, looking at the stop flag in between.
    bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) and an interrupted poll (-1) both lead back to the flag. A hang-up counts
        // as readable too, and the recv that follows then reports the end.
        while (!m_stop)
            if (::poll(&p, 1, 100) > 0)
                return true;
        return false;
    }
    void Serve() {
        // Connections are served one after another on this thread; the loop ends when the stop
        // flag makes Readable return false.
        while (Readable(m_fd)) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // The whole request, body included, so that the client reads the answer
            // rather than a reset.
            std::string request;
            // npos stands for "length not known yet", which keeps the loop reading until the blank
            // line after the headers has been seen.
            std::size_t need = std::string::npos;
            char buf[4096];
            while (request.size() < need && Readable(c)) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<std::size_t>(n));
                const std::size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos && need == std::string::npos) {
                    const std::size_t at = request.find("Content-Length: ");
                    // Without the header, at is npos and the body counts as 0; a match inside the
                    // body lies beyond head and is ignored too. With head at 120 and a length of
                    // 300, need becomes 120 + 4 + 300 = 424.
                    const std::size_t body = at < head ? std::stoul(request.substr(at + 16)) : 0;
                    need = head + 4 + body;
                }
            }
            for (std::size_t sent = 0; sent < m_reply.size();) {
                // send may take only part of a long reply, hence the offset. MSG_NOSIGNAL turns a
                // client that hung up early into an error return; a SIGPIPE would end the whole
                // test program.
                const ssize_t n = ::send(c, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    std::string m_reply;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A text as a JSON string for jq.
std::string Quoted(const std::string& s) {
    // Only quotes and backslashes are escaped, so the text must hold no line breaks or other
    // control characters.
    std::string q = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\')
            q += '\\';
        q += ch;
    }
    return q + "\"";
}

std::string LastLine(const std::string& out) {
    std::string s = out;
    // Trailing line breaks go first, otherwise output ending in one would give an empty last line.
    // With --json the last line is the end event.
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    const std::size_t p = s.rfind('\n');
    return p == std::string::npos ? s : s.substr(p + 1);
}

// A size as the list writes it.
std::string SizeText(long long n) {
    // The number is right-aligned in seven places: 1536 gives "    1.5 KB" and 1000 gives "   1000
    // B". The unit is chosen before rounding, so 1048575 reads " 1024.0 KB" and not 1.0 MB.
    char text[64];
    if (n >= 1073741824)
        std::snprintf(text, sizeof text, "%7.2f GB", static_cast<double>(n) / 1073741824);
    else if (n >= 1048576)
        std::snprintf(text, sizeof text, "%7.1f MB", static_cast<double>(n) / 1048576);
    else if (n >= 1024)
        std::snprintf(text, sizeof text, "%7.1f KB", static_cast<double>(n) / 1024);
    else
        std::snprintf(text, sizeof text, "%7lld B", n);
    return text;
}

class CliFailure : public CliEndToEnd {
protected:
    // This replaces the whole file, leaving MapData as the one address in it. StartStandin writes
    // the full set again.
    void PointServiceAt(const std::string& url) {
        WriteFile(m_app / "Tessera.ini", "[Web]\nMapData=" + url + "/mapdata\n");
    }
    // A closed port: nothing listens there any more.
    std::string ClosedUrl() {
        // The folder is declared first and so outlives the server that uses it; the address is
        // taken before both are destroyed on return.
        TempDir empty;
        Standin gone(empty.Path());
        return gone.URL();
    }
};

// Each case runs twice on the same arranged fault, first for the plain texts and then with --json,
// so the first run must leave the fault in place.
TEST_F(CliFailure, AFailureSaysWhyAfterItsTextAndInTheEndEvent) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> args;
        std::string text;    // on stdout
        std::string reason;  // after "原因：" on stderr; "" for none; {standin}: its address
        std::string kind;
    };
    // Fetched once, because the arranged ini file and the expected reason have to name the same
    // port.
    const std::string closed = ClosedUrl();
    const fs::path config = Pnd() / ".ImageOnSDCard22/config";
    const std::vector<Case> cases = {
        {"package missing on the server",
         [this] { fs::remove(m_served / "city/suzhou.zip"); },
         {"update", "--pick", "苏州市"},
         "未能完成操作!",
         "苏州市：要下载的文件不存在!（服务器回复状态 404，地址 {standin}/city/suzhou.zip）",
         "server"},
        {"service not reachable",
         [&] { PointServiceAt(closed); },
         {"update", "--all"},
         "无法与服务器建立连接",
         "地址 " + closed + "/mapdata",
         "network"},
        {"a phone that names no model",
         [&] { WriteFile(config, "[info]\nmek_version=5.0.2.1\n"); },
         {"download", "--all"},
         "Kestrel导航的配置中没有设备型号，请下载新程序重新安装！",
         "",
         "phone"},
    };
    const std::string logLine = "日志：" + (m_app / "log.log").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The arranging step damages files that StartAfresh has just made, so it has to come
        // second.
        StartAfresh();
        c.arrange();
        std::string reason = c.reason;
        if (const std::size_t at = reason.find("{standin}"); at != std::string::npos)
            reason.replace(at, 9, m_standin->URL());

        // The command itself is left out here, since OnDisk puts it ahead of --disk and these
        // arguments after it.
        std::vector<std::string> more(c.args.begin() + 1, c.args.end());
        auto r = OnDisk(c.args[0], more);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, c.text + "\n")) << r.out;
        // The design's texts stay as they were: the reason is added on stderr only.
        EXPECT_FALSE(Contains(r.out, "原因：")) << r.out;
        if (reason.empty())
            EXPECT_FALSE(Contains(r.err, "原因：")) << r.err;
        else
            EXPECT_TRUE(Contains(r.err, "原因：" + reason + "\n" + logLine + "\n")) << r.err;
        // Checked outside the branch because the log is named even when there is no reason to
        // give, as in the phone case.
        EXPECT_TRUE(Contains(r.err, logLine)) << r.err;

        more.push_back("--json");
        auto j = OnDisk(c.args[0], more);
        EXPECT_EQ(j.code, 1) << j.err;
        // An empty reason becomes "" in the expression, so the field must be present and empty,
        // not missing.
        ExpectJson(LastLine(j.out), ".event == \"failed\" and .code == 1 and .kind == \"" + c.kind +
                                        "\" and .reason == " + Quoted(reason));
    }
}

TEST_F(CliFailure, ARunThatSucceedsOrIsRefusedByUsageSaysNoReason) {
    auto done = OnDisk("update", {"--pick", "北京市"});
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_FALSE(Contains(done.err, "原因：")) << done.err;
    EXPECT_FALSE(Contains(done.err, "日志：")) << done.err;

    // Nothing chosen fails without a record of why beyond its own text.
    auto nothing = OnDisk("download", {"--pick", "南京市", "--json"});
    // This run fails with code 1 like those in the table above, yet its end event carries an empty
    // reason and stderr stays without one.
    EXPECT_EQ(nothing.code, 1) << nothing.err;
    ExpectJson(LastLine(nothing.out),
               ".event == \"failed\" and .text == \"您还未选数据，请选择！\" and .kind == \"other\" and "
               ".reason == \"\"");
    EXPECT_FALSE(Contains(nothing.err, "原因：")) << nothing.err;
}

TEST_F(CliFailure, AnswersThatAreNoCatalogueAreNamedInChinese) {
    struct Case {
        const char* what;
        std::string reply;  // the raw server's bytes; empty: the stand-in answers the XML below
        std::string xml;
        std::string text;
    };
    const std::string decl = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
    const std::vector<Case> cases = {
        {"tags that do not match", "", decl + "<opg><rspcode>0</rspcode><info></opg>",
         "回复的XML格式错误：开始标签与结束标签不匹配"},
        {"no HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", "", "服务器的回复不是HTTP格式"},
        {"a header of 300 KB",
         "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(300 * 1024, 'a') + "\r\nContent-Length: 0\r\n\r\n",
         "", "服务器回复的头部过长"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so each raw server lives through its case's run and is stopped
        // before the next case.
        std::unique_ptr<RawServer> raw;
        if (c.reply.empty()) {
            // Besides starting the server, this points MapData back at it, whatever an earlier
            // case left in the ini file.
            StartStandin();
            WriteFile(m_served / "answers/mapdata.xml", c.xml);
        } else {
            raw = std::make_unique<RawServer>(c.reply);
            PointServiceAt(raw->URL());
        }
        auto r = OnDisk("list");
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with(c.text)) << r.out;
        // No English words of the client or the parser reach the person.
        for (const char* english : {"mismatch", "protocol", "memory", "HTTP/0.9", "Start-end"})
            EXPECT_FALSE(Contains(r.out + r.err, english)) << english;
        // Removing a file that does not exist is no error, so the raw cases pass through here
        // unharmed.
        fs::remove(m_served / "answers/mapdata.xml");
    }
    // The parser's own words are kept for whoever reads the log.
    EXPECT_TRUE(Contains(ReadFile(m_app / "log.log"), "Start-end tags mismatch"))
        << ReadFile(m_app / "log.log");
}

// A name from the server is one line wherever it is printed: its line breaks, C1 and
// bidirectional controls are shown as '?', so it cannot forge a line of the program's own
// (a "done" or another log). The JSON keeps it as it came, escaped.
TEST_F(CliFailure, AServerNameWithLineBreaksPrintsOnOneLine) {
    // The breaks are written as character references because an XML parser turns raw ones in an
    // attribute into spaces. The package city/gone.zip is not served, which makes the updates
    // below fail and print the name in a reason.
    WriteFile(
        m_served / "answers/mapdata.xml",
        "<?xml version=\"1.0\" encoding=\"GBK\"?><opg><activitycode>0001</activitycode><rspcode>0</rspcode>"
        "<info><version_data>" +
            kDataVersion + "</version_data><baseurl>" + m_standin->URL() +
            "/</baseurl><required/><optional><item name=\"苏州市&#10;已完成操作!&#13;&#10;日志：/dev/null"
            "&#x202E;&#x9B;&#x2028;\" type=\"0\"><adcode>320500</adcode><suburl>city/gone.zip</suburl>"
            "<size>1000</size><unzip_size>1000</unzip_size></item></optional></info></opg>");
    // One '?' per character: one for the first line feed, two for the carriage return and line
    // feed, three for U+202E, U+009B and U+2028.
    const std::string shown = "苏州市?已完成操作!??日志：/dev/null???";

    auto list = OnDisk("list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, shown)) << list.out;

    auto r = OnDisk("update", {"--all"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const std::string& out : {list.out, r.out, r.err}) {
        std::size_t start = 0;
        for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
            const std::string line = out.substr(start, end - start);
            // A whole line equal to the success text could only come from the name, since this
            // update fails.
            EXPECT_NE(line, "已完成操作!");
            EXPECT_FALSE(line.starts_with("日志：/dev/null")) << line;
            // The UTF-8 bytes of the carriage return, U+202E, U+009B and U+2028, in that order.
            for (const char* control : {"\r", "\xE2\x80\xAE", "\xC2\x9B", "\xE2\x80\xA8"})
                EXPECT_FALSE(Contains(line, control)) << line;
            start = end + 1;
        }
    }
    EXPECT_TRUE(Contains(r.err, "原因：" + shown + "：要下载的文件不存在!（服务器回复状态 404，地址 " +
                                    m_standin->URL() + "/city/gone.zip）\n日志："))
        << r.err;

    auto j = OnDisk("update", {"--all", "--json"});
    EXPECT_EQ(j.code, 1) << j.err;
    // jq decodes the escapes on both sides, so this compares the real characters of the name,
    // controls included.
    ExpectJson(LastLine(j.out),
               ".event == \"failed\" and (.reason | startswith(\"苏州市\\n已完成操作!\\r\\n"
               "日志：/dev/null\\u202e\\u009b\\u2028：\"))");
}

TEST_F(CliFailure, AnUpdateWithNothingToDoSucceedsWithoutARequiredList) {
    // Only provinces and their cities: no package stands on its own.
    std::string catalogue = ReadFile(m_served / "catalogue.txt");
    const std::size_t from = catalogue.find("[required]");
    const std::size_t to = catalogue.find("[optional]");
    // erase throws when its start is npos; the assertion gives a plain failure instead.
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    catalogue.erase(from, to - from);
    WriteFile(m_served / "catalogue.txt", catalogue);

    // This run brings the phone up to date, which is what leaves the later ones with nothing to
    // do.
    auto first = OnDisk("update", {"--all"});
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    const std::string current = "您使用的已经是该软件版本的出厂预装数据！";
    // The first element spells out its type, from which the type of the other braced lists is
    // deduced.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--all"},
                                                 {"--pick", "北京市"},
                                                 {"--pick", "江苏省"},
                                                 {"--pick", "苏州市"}}) {
        SCOPED_TRACE(args.back());
        auto again = OnDisk("update", args);
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        // Compared whole, so progress lines or a second message on stdout would fail the test.
        EXPECT_EQ(again.out, current + "\n");
        std::vector<std::string> json = args;
        json.push_back("--json");
        auto events = OnDisk("update", json);
        EXPECT_EQ(events.code, 0) << events.err;
        ExpectJson(LastLine(events.out), ".event == \"done\" and .code == 0");
    }
}

// The JSON document supplies the raw sizes and the plain list the printed ones; the two are
// matched by position, so both runs must list the records in the same order.
TEST_F(CliFailure, ListShowsWhatAProvinceWeighs) {
    auto j = OnDisk("list", {"--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    auto r = OnDisk("list");
    ASSERT_EQ(r.code, 0) << r.err;
    // Record sizes from the document, the lines as printed.
    const fs::path doc = m_tmp / "sizes.json";
    WriteFile(doc, j.out);
    auto sizes = RunProcess({"/usr/bin/jq", "-r", ".records[] | \"\\(.nLevel) \\(.nSize)\"", doc.string()});
    ASSERT_EQ(sizes.code, 0) << sizes.err;
    std::vector<std::pair<int, long long>> recs;
    for (std::size_t p = 0, q; (q = sizes.out.find('\n', p)) != std::string::npos; p = q + 1) {
        int level = 0;
        long long size = 0;
        // A missing field is printed by jq as "null", which yields fewer than two numbers and
        // stops the test here.
        ASSERT_EQ(std::sscanf(sizes.out.c_str() + p, "%d %lld", &level, &size), 2);
        recs.emplace_back(level, size);
    }
    std::vector<std::string> lines;
    for (std::size_t p = 0, q; (q = r.out.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(r.out.substr(p, q - p));
    ASSERT_EQ(lines.size(), recs.size()) << r.out;
    int provinces = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        long long shown = recs[i].second;
        // A level 1 record without a size of its own is expected to show the sum of the level 2
        // records directly after it. For (1,0), (2,1000), (2,2000), (1,500) the first line must
        // show 3000 as 2.9 KB, while the last keeps its own 500.
        if (recs[i].first == 1 && shown == 0) {
            ++provinces;
            for (std::size_t k = i + 1; k < recs.size() && recs[k].first == 2; ++k)
                shown += recs[k].second;
            EXPECT_GT(shown, 0) << lines[i];
        }
        EXPECT_TRUE(lines[i].ends_with("  " + SizeText(shown))) << lines[i] << " | " << SizeText(shown);
    }
    // Guards against a list in which the summing branch is never reached and the loop proves
    // nothing about it.
    EXPECT_EQ(provinces, 3);
}

}  // namespace
