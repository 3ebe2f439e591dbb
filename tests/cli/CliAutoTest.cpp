// kestrel-cli for scripts against the stand-in's fault switches: retries, the bandwidth
// cap, the plan of --dry-run and the --json events.

#include "CliFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace cli_e2e;

namespace {

// The ranges the stand-in was asked for, one entry per request of path ("" for none).
std::vector<std::string> Ranges(const std::string& requests, const std::string& path) {
    // A log line starts with the path and a tab, so comparing both keeps a longer path with the
    // same start out. The value runs from the key to the next tab; a request without a range has
    // that tab right after the key, which gives "".
    std::vector<std::string> out;
    for (std::size_t p = 0, q; (q = requests.find('\n', p)) != std::string::npos; p = q + 1) {
        const std::string line = requests.substr(p, q - p);
        if (!line.starts_with(path + "\t"))
            continue;
        const std::string key = "Range: ";
        const std::size_t at = line.find(key);
        const std::size_t end = line.find('\t', at);
        out.push_back(line.substr(at + key.size(), end - at - key.size()));
    }
    return out;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size()))
        ++n;
    return n;
}

class CliAuto : public CliEndToEnd {
protected:
    // Every line of stdout is one JSON object with an event, and the last one is the end
    // event that matches the exit code; expr must hold for the array of all events.
    void ExpectEvents(const ProcessResult& r, const std::string& expr = "true") {
        const fs::path file = m_tmp / "events.txt";
        WriteFile(file, r.out);
        // The end event follows from the exit code: 0 is done, 130 cancelled, anything else
        // failed. A usage error with exit code 2 must therefore end in failed with code 2.
        const std::string last = r.code == 0 ? "done" : r.code == 130 ? "cancelled" : "failed";
        // jq reads the whole output as one string and parses it line by line, so a line that is
        // not JSON makes it fail. The output ends in a newline, which leaves an empty last piece
        // for .[:-1] to drop. Counting the end events keeps a second one from hiding earlier in
        // the stream.
        const std::string check =
            "split(\"\\n\") | .[:-1] | map(fromjson) as $e | ($e | all(type == \"object\" and "
            "(.event | IN(\"progress\", \"item\", \"text\", \"retry\", \"done\", \"failed\", "
            "\"cancelled\")))) "
            "and ($e[-1].event == \"" +
            last + "\") and ($e[-1].code == " + std::to_string(r.code) +
            ") and "
            "([$e[] | select(.event | IN(\"done\", \"failed\", \"cancelled\"))] | length == 1) and ($e | " +
            expr + ")";
        auto jq = RunProcess({"/usr/bin/jq", "-R", "-s", "-e", check, file.string()});
        EXPECT_EQ(jq.code, 0) << check << "\n" << jq.err << r.out;
        // Needed beside the jq check, because .[:-1] would silently drop any text after the last
        // newline.
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    }
};

TEST_F(CliAuto, ACutTransferIsResumedUntilItCompletes) {
    const std::string target = "/city/suzhou.zip";
    // Both faulty answers break off after 10000 bytes, so the third request starts at 20000 and
    // gets the rest. Two cuts need two of the three retries.
    m_standin->Get("/_fault?path=" + target + "&cut=10000&times=2");
    auto r = OnDisk("update", {"--pick", "苏州市", "--retry", "3"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(ReadFile(PcFolder() / "city/suzhou.zip") == ReadFile(m_served / "city/suzhou.zip"));
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/suzhou/map.dat"));
    // Each retry asks for the rest from where the last one stopped.
    EXPECT_EQ(Ranges(m_standin->Get("/_requests"), target),
              (std::vector<std::string>{"", "bytes=10000-", "bytes=20000-"}));
    // One progress line and one log line per wait.
    EXPECT_EQ(Count(r.err, "次重试"), 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "第1次重试（共3次），等待1秒")) << r.err;
    EXPECT_TRUE(Contains(r.err, "第2次重试（共3次），等待2秒")) << r.err;
    EXPECT_EQ(Count(ReadFile(m_app / "log.log"), "次重试"), 2);
}

TEST_F(CliAuto, TransientAnswersAreRetriedFromTheStart) {
    struct Case {
        const char* what;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"request timeout", "status=408"},
        {"too many requests", "status=429"},
        {"server error", "status=500"},
        {"bad gateway", "status=502"},
        {"unavailable without Retry-After", "status=503"},
        {"cut before any byte", "cut=0"},
    };
    const std::string target = "/city/guangzhou.zip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_standin->Get("/_reset");
        m_standin->Get("/_fault?path=" + target + "&" + c.fault + "&times=1");
        auto r = OnDisk("download", {"--pick", "广州市", "--retry", "1"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(ReadFile(PcFolder() / "city/guangzhou.zip") == ReadFile(m_served / "city/guangzhou.zip"));
        EXPECT_EQ(Count(r.err, "次重试"), 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "广州市 下载失败（")) << r.err;
        EXPECT_TRUE(Contains(r.err, "第1次重试（共1次），等待1秒…")) << r.err;
        // Nothing had arrived, so nothing is resumed.
        EXPECT_EQ(Ranges(m_standin->Get("/_requests"), target), (std::vector<std::string>{"", ""}));
        // A finished archive left here would count as already on the PC, and the next case would
        // have nothing to download.
        fs::remove_all(PcFolder() / "city");
    }
}

TEST_F(CliAuto, TheCatalogueQueryIsRetriedTheSameWay) {
    struct Case {
        const char* what;
        std::string status;      // the web service's answer, as many times as times says
        std::string retryAfter;  // its Retry-After, "" for none
        int times;
        bool reachable;  // false: nothing listens at the address
        int code;
        std::vector<std::string> waits;  // the retry lines' "等待N秒"
        int requests;                    // catalogue requests answered with status
    };
    const std::vector<Case> cases = {
        {"unavailable once", "503", "", 1, true, 0, {"等待1秒"}, 1},
        {"unavailable with Retry-After", "503", "2", 1, true, 0, {"等待2秒"}, 1},
        {"not found", "404", "", 5, true, 1, {}, 1},
        {"cannot connect", "", "", 0, false, 1, {"等待1秒", "等待2秒"}, 0},
    };
    // Starting a server and letting it go at the end of the block yields a port that was in use a
    // moment ago and has no listener now, so connecting to it fails.
    std::uint16_t closedPort = 0;
    {
        TempDir empty;
        Standin gone(empty.Path());
        closedPort = static_cast<std::uint16_t>(gone.Port());
    }
    // Kept because each case writes the file anew: reachable ones get this text back, the other
    // one an address on the closed port.
    const std::string tessera = ReadFile(m_app / "Tessera.ini");
    const fs::path canned = m_served / "answers/mapdata";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_served / "answers");
        fs::create_directories(m_served / "answers");
        if (!c.status.empty()) {
            WriteFile(canned.string() + ".status", c.status);
            WriteFile(canned.string() + ".times", std::to_string(c.times));
        }
        if (!c.retryAfter.empty())
            WriteFile(canned.string() + ".retry-after", c.retryAfter);
        WriteFile(m_app / "Tessera.ini",
                  c.reachable
                      ? tessera
                      : "[Web]\nMapData=http://127.0.0.1:" + std::to_string(closedPort) + "/mapdata\n");
        auto r = OnDisk("list", {"--retry", "2"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // One message for each wait; the last failed attempt is not followed by a wait and prints
        // no such line. With --retry 2 and a dead address that is three attempts and two lines.
        EXPECT_EQ(Count(r.err, "读取数据目录失败"), static_cast<int>(c.waits.size())) << r.err;
        for (std::size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_TRUE(Contains(r.err, "第" + std::to_string(i + 1) + "次重试（共2次），" + c.waits[i]))
                << r.err;
        EXPECT_EQ(Count(ReadFile(m_app / "log.log"), "读取数据目录失败"), static_cast<int>(c.waits.size()));
        if (!c.status.empty()) {
            // What is left in the file gives the number of answers sent with the status: the 404
            // starts with 5 and must leave 4, so it was asked for once, while the 503 goes from 1
            // to 0.
            EXPECT_EQ(ReadFile(canned.string() + ".times"), std::to_string(c.times - c.requests));
        }
        if (c.code == 0) {
            EXPECT_TRUE(Contains(r.out, "苏州市")) << r.out;
        }
        fs::remove(m_app / "log.log");
    }
}

TEST_F(CliAuto, PermanentFailuresAndNoRetryOptionAreNotRetried) {
    struct Case {
        const char* what;
        std::string fault;  // switches for the package, "" for a missing file
        std::vector<std::string> options;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"missing package", "", {"--retry", "3"}, "要下载的文件不存在!"},
        {"forbidden", "status=403", {"--retry", "3"}, "检测请求下载文件的回复失败!"},
        {"fresh request answered in part", "fresh206", {"--retry", "3"}, "检测请求下载文件的回复失败!"},
        {"cut without --retry", "cut=10000", {}, "未能完成操作!"},
    };
    const std::string target = "/city/guangzhou.zip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_standin->Get("/_reset");
        const fs::path zip = m_served / "city/guangzhou.zip";
        // The missing package is made by moving the served archive away for one run and back
        // before the checks, so later cases find it. rename does not cross file systems, so m_tmp
        // and m_served have to lie on the same one.
        const fs::path aside = m_tmp / "aside.zip";
        if (c.fault.empty())
            fs::rename(zip, aside);
        else
            m_standin->Get("/_fault?path=" + target + "&" + c.fault);
        std::vector<std::string> args = {"--pick", "广州市"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = OnDisk("download", args);
        if (c.fault.empty())
            fs::rename(aside, zip);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // One message; the downloader's own text is the reason under it.
        EXPECT_TRUE(Contains(r.out, "未能完成操作!")) << r.out;
        EXPECT_TRUE(Contains(r.out + r.err, c.text)) << r.out << r.err;
        EXPECT_FALSE(Contains(r.err, "重试")) << r.err;
        EXPECT_EQ(Ranges(m_standin->Get("/_requests"), target).size(), 1u);
        fs::remove_all(PcFolder() / "city");
    }
}

TEST_F(CliAuto, ServerBusyIsRetriedAfterItsRetryAfterAndTheCatalogueQueryToo) {
    m_standin->Get("/_fault?path=/city/beijing.zip&status=503&retryafter=2&times=1");
    WriteFile(m_served / "answers/mapdata.status", "503");
    WriteFile(m_served / "answers/mapdata.times", "1");
    const auto start = std::chrono::steady_clock::now();
    auto r = OnDisk("download", {"--pick", "北京市", "--retry", "2", "--json"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The waits were kept: 1 s for the catalogue, the server's 2 s for the package.
    EXPECT_GE(took, std::chrono::seconds(3));
    // Retries are counted for each operation: the catalogue used one before, yet the package's
    // retry is attempt 1 again. The catalogue's event has an empty what, as no package is
    // involved, and retryAfter tells whether the server or the program set the wait.
    ExpectEvents(r,
                 "[.[] | select(.event == \"retry\")] | length == 2 and "
                 ".[0].what == \"\" and .[0].wait == 1 and .[0].retryAfter == false and "
                 ".[1].what == \"北京市\" and .[1].wait == 2 and .[1].retryAfter == true and "
                 ".[1].attempt == 1 and .[1].retries == 2");
    EXPECT_TRUE(ReadFile(PcFolder() / "city/beijing.zip") == ReadFile(m_served / "city/beijing.zip"));

    // Without --retry the same answer ends the run as it always did.
    WriteFile(m_served / "answers/mapdata.times", "1");
    // The run before used up the single 503, so the count was set again; without retries that one
    // answer is enough for exit code 1.
    auto once = OnDisk("list");
    EXPECT_EQ(once.code, 1);
    EXPECT_TRUE(Contains(once.out, "获取地图数据信息失败！")) << once.out;
}

TEST_F(CliAuto, RetryMaxTimeEndsTheRunInTime) {
    // No times here, so each attempt gets the 503 and only the time cap can end the run before its
    // twenty retries.
    m_standin->Get("/_fault?path=/city/beijing.zip&status=503");
    const auto start = std::chrono::steady_clock::now();
    auto r = OnDisk("download", {"--pick", "北京市", "--retry", "20", "--retry-max-time", "3"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // Waits of 1 and 2 s fit the cap; the next, 4 s, would not. Without the cap, twenty
    // retries would wait hours.
    const int waits = Count(r.err, "次重试");
    // The requests take time as well, so the second wait may no longer fit into the 3 s; one or
    // two waits are both right.
    EXPECT_GE(waits, 1) << r.err;
    EXPECT_LE(waits, 2) << r.err;
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(CliAuto, AStalledTransferCountsAsTransient) {
    m_standin->Get("/_fault?path=/city/beijing.zip&stall=10000&hold=30000&times=1");
    const auto start = std::chrono::steady_clock::now();
    auto r = OnDisk("download", {"--pick", "北京市", "--retry", "1", "--stall", "2"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.err, "次重试"), 1) << r.err;
    EXPECT_LT(took, std::chrono::seconds(25));
    EXPECT_TRUE(ReadFile(PcFolder() / "city/beijing.zip") == ReadFile(m_served / "city/beijing.zip"));
}

TEST_F(CliAuto, LimitRateReachesTheTransfer) {
    // A package of about 28 KB at 8 KiB/s lasts several seconds, so progress is shown,
    // with the cap; uncapped it would be over before the first tick. How closely the
    // rate is held is measured by bench/cli, not here.
    auto r = OnDisk("download", {"--pick", "广州市", "--limit-rate", "8K"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "限速 8.0 KB/s")) << r.err;
    EXPECT_TRUE(ReadFile(PcFolder() / "city/guangzhou.zip") == ReadFile(m_served / "city/guangzhou.zip"));

    auto j = OnDisk("download", {"--pick", "苏州市", "--limit-rate", "8K", "--json"});
    ASSERT_EQ(j.code, 0) << j.out << j.err;
    // all holds for an empty list, so the length test makes sure there was progress to look at. 8K
    // is 8 * 1024 = 8192 bytes per second.
    ExpectEvents(j,
                 "[.[] | select(.event == \"progress\" and .step == \"download\")] | length > 0 and "
                 "all(.limit == 8192)");
}

TEST_F(CliAuto, ADownloadRemembersItsSpeedOutsideTheDesktopSettings) {
    const std::string config = ReadFile(m_app / "Config.ini");
    // Slow enough for the speed to be measured over several ticks.
    m_standin->Get("/_fault?path=/city/guangzhou.zip&rate=7000");
    auto r = OnDisk("download", {"--pick", "广州市"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(m_app / "Config.ini"), config);
    EXPECT_TRUE(Contains(ReadFile(m_app / "CliState.ini"), "LoadSpeed=")) << ReadFile(m_app / "CliState.ini");

    auto plan = OnDisk("download", {"--pick", "苏州市", "--dry-run"});
    ASSERT_EQ(plan.code, 0) << plan.out << plan.err;
    EXPECT_TRUE(Contains(plan.out, "按上次测得的速度：")) << plan.out;
    EXPECT_TRUE(Contains(plan.out, "下载约需 ")) << plan.out;
    auto json = OnDisk("update", {"--pick", "苏州市", "--dry-run", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    ExpectJson(json.out, ".speed > 0 and .seconds >= 0");
    EXPECT_EQ(ReadFile(m_app / "Config.ini"), config);
}

TEST_F(CliAuto, DryRunPrintsEachActionAndChangesNothing) {
    // A phone and PC in mixed states: 苏州市 half downloaded, 广州市 complete on the PC.
    m_standin->Get("/_fault?path=/city/suzhou.zip&cut=10000&times=1");
    // Has to fail: without a retry the cut leaves the first 10000 bytes on the PC, which the plan
    // below must offer to resume.
    ASSERT_EQ(OnDisk("download", {"--pick", "苏州市"}).code, 1);
    ASSERT_EQ(OnDisk("download", {"--pick", "广州市"}).code, 0);
    // Replaces the speed the two downloads just measured by a known one, so that the plan can be
    // checked exactly: 10240 / 1024 is the 10.00 KB/s expected below.
    WriteFile(m_app / "CliState.ini", "[Cli]\nLoadSpeed=10240\n");
    const auto phone = Snapshot(m_phone);
    const auto app = Snapshot(m_app);

    auto r = OnDisk("update", {"--all", "--dry-run"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"全国基础地图", {"下载 ", "删除手机上的 V13.1.1010.0017", "安装到手机"}},
        {"北京市", {"下载 ", "删除手机上的 V13.1.1010.0017", "安装到手机"}},
        {"苏州市", {"从第 10000 字节续传", "安装到手机"}},
        {"广州市", {"已在电脑上", "安装到手机"}},
        {"深圳市", {"下载 ", "删除手机上的", "安装到手机"}},
    };
    for (const auto& [name, parts] : expected) {
        // The spaces around the name pick the package's own row. The row is then cut out up to its
        // newline, so an action printed for another package cannot satisfy the check.
        const std::size_t at = r.out.find("  " + name + " ");
        ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        for (const auto& part : parts)
            EXPECT_TRUE(Contains(line, part)) << line;
    }
    EXPECT_FALSE(Contains(r.out, "南京市")) << r.out;
    EXPECT_TRUE(Contains(r.out, "电脑：需要")) << r.out;
    EXPECT_TRUE(Contains(r.out, "手机：需要")) << r.out;
    EXPECT_TRUE(Contains(r.out, "空间足够")) << r.out;
    EXPECT_TRUE(Contains(r.out, "按上次测得的速度：10.00 KB/s，下载约需 0:00:")) << r.out;

    auto j = OnDisk("update", {"--all", "--dry-run", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    // add merges the one-key objects into a single one, and == compares it whole, so an extra
    // package or action fails here where the text check above would miss it.
    ExpectJson(j.out,
               "[.packages[] | {(.szName): .actions}] | add == {\"全国基础地图\": [\"download\", \"remove\", "
               "\"install\"], \"北京市\": [\"download\", \"remove\", \"install\"], \"苏州市\": [\"resume\", "
               "\"install\"], \"广州市\": [\"on_pc\", \"install\"], \"深圳市\": [\"download\", \"remove\", "
               "\"install\"]}");
    ExpectJson(j.out,
               ".packages[] | select(.szName == \"苏州市\") | .from == 10000 and .bytes == .nSize - 10000");
    // The time is rounded down: 25000 bytes at 10240 a second are 2.44 s and give 2.
    ExpectJson(j.out,
               ".bytes == ([.packages[].bytes] | add) and .pc.checked and .pc.enough and .phone.checked "
               "and .phone.enough and .speed == 10240 and .seconds == (.bytes / 10240 | floor) and .ok");

    // A plan needs no --yes; the real delete without it ends with code 2 in the next test.
    auto d = OnDisk("delete", {"--all", "--dry-run"});
    ASSERT_EQ(d.code, 0) << d.out << d.err;
    for (const char* name : {"北京市", "南京市", "深圳市"})
        EXPECT_TRUE(Contains(d.out, std::string(name) + " ")) << d.out;
    auto dj = OnDisk("download", {"--pick", "苏州市", "--dry-run", "--json"});
    ASSERT_EQ(dj.code, 0) << dj.err;
    ExpectJson(dj.out, "[.packages[].actions] == [[\"resume\"]] and (.phone.checked | not)");

    EXPECT_EQ(Snapshot(m_phone), phone);
    EXPECT_EQ(Snapshot(m_app), app);

    // A program folder that has downloaded nothing yet stays without its data folders.
    fs::remove_all(m_app / "Data");
    const auto fresh = Snapshot(m_app);
    // The space on the PC still has to be measured although the data folder is gone, and measuring
    // it must not create the folder.
    auto f = OnDisk("update", {"--all", "--dry-run", "--json"});
    ASSERT_EQ(f.code, 0) << f.err;
    ExpectJson(f.out, ".pc.checked and .pc.enough and .ok");
    ASSERT_EQ(OnDisk("download", {"--all", "--dry-run"}).code, 0);
    EXPECT_EQ(Snapshot(m_app), fresh);
    EXPECT_EQ(Snapshot(m_phone), phone);
}

TEST_F(CliAuto, JsonEventsAreOneObjectPerLineAndEndWithTheExitCode) {
    auto update = OnDisk("update", {"--pick", "北京市", "--json"});
    EXPECT_EQ(update.code, 0) << update.err;
    ExpectEvents(update,
                 "any(.event == \"item\" and .name == \"北京市\" and .nState == 6) and "
                 "any(.event == \"progress\" and .step == \"install\" and .unit == \"items\") and "
                 "any(.event == \"text\" and .kind == \"message\" and .text == \"已完成操作!\")");

    fs::remove(m_served / "city/suzhou.zip");
    auto missing = OnDisk("update", {"--pick", "苏州市", "--json"});
    EXPECT_EQ(missing.code, 1);
    // The package's error must come as the reason of the failed event, not as an event of its own.
    // Events without a text pass, as null differs from the string.
    ExpectEvents(missing,
                 "all(.text != \"要下载的文件不存在!\") and any(.event == \"failed\" and "
                 ".text == \"未能完成操作!\" and (.reason | startswith(\"苏州市：要下载的文件不存在!\")))");

    auto unconfirmed = OnDisk("delete", {"--pick", "北京市", "--json"});
    // A delete without --yes is refused with the usage code, yet the output still ends in a failed
    // event that carries the 2.
    EXPECT_EQ(unconfirmed.code, 2);
    ExpectEvents(unconfirmed);

    auto deleted = OnDisk("delete", {"--pick", "深圳市", "--yes", "--json"});
    EXPECT_EQ(deleted.code, 0);
    ExpectEvents(deleted, "any(.event == \"progress\" and .step == \"delete\")");

    m_standin->Get("/_fault?path=/city/guangzhou.zip&rate=8000");
    const fs::path partial = PcFolder() / "city/guangzhou.zip.td1";
    std::chrono::steady_clock::time_point seen{};
    ProcessOptions options;
    // Interrupts in the middle of the transfer: the partial file shows that data is arriving, and
    // 800 ms later the predicate turns true. About 28 KB at 8000 bytes a second last some 3.5 s,
    // so the download is still running then.
    options.interruptWhen = [&] {
        if (!fs::exists(partial))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (seen == std::chrono::steady_clock::time_point{})
            seen = now;
        return now - seen > std::chrono::milliseconds(800);
    };
    auto cancelled = OnDisk("update", {"--pick", "广州市", "--json"}, options);
    EXPECT_EQ(cancelled.code, 130);
    ExpectEvents(cancelled);
}

// A package that arrives before the one-second timer fires is still reported: one
// progress event as it completes, its bytes all there.
TEST_F(CliAuto, ASmallFastDownloadReportsProgressWhenItsPackageCompletes) {
    auto r = OnDisk("download", {"--pick", "北京市", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    ExpectEvents(r,
                 "any(.event == \"progress\" and .step == \"download\" and .unit == \"bytes\" and "
                 ".done == .total and .total > 0)");
}

// When one of several packages fails, the end event says which were done before it.
TEST_F(CliAuto, AFailedDownloadSaysWhichPackagesItFinished) {
    fs::remove(m_served / "city/suzhou.zip");
    auto r = OnDisk("download", {"--pick", "北京市", "--pick", "苏州市", "--json"});
    EXPECT_EQ(r.code, 1) << r.err;
    ExpectEvents(r, "any(.event == \"failed\" and .text == \"未能完成操作!\" and .done == [\"北京市\"])");
    // stderr carries the same list for a reader even with --json, directly above the line for the
    // log.
    EXPECT_TRUE(Contains(r.err, "\n已下载到电脑：北京市\n日志：")) << r.err;
}

TEST_F(CliAuto, OptionsThatDoNotFitAreUsageErrors) {
    const std::string disk = m_phone.string();
    // Each line breaks one rule: an option the command does not take, a value that is out of range
    // or not a number, or --retry-max-time with no --retry to limit.
    const std::vector<std::vector<std::string>> cases = {
        {"list", "--disk", disk, "--dry-run"},
        {"update", "--disk", disk, "--all", "--retry", "-1"},
        {"update", "--disk", disk, "--all", "--retry", "x"},
        {"update", "--disk", disk, "--all", "--retry-max-time", "10"},
        {"update", "--disk", disk, "--all", "--limit-rate", "fast"},
        {"update", "--disk", disk, "--all", "--limit-rate", "0"},
        {"update", "--disk", disk, "--all", "--stall", "0"},
        {"delete", "--disk", disk, "--all", "--limit-rate", "1M"},
        {"info", "--disk", disk, "--json"},
        {"weather", "--retry", "2"},
    };
    for (const auto& args : cases) {
        auto r = Cli(args);
        EXPECT_EQ(r.code, 2) << args[0] << " " << args.back() << "\n" << r.out << r.err;
        // Nothing on stdout, even for the line with --json: unlike the unconfirmed delete above,
        // these are refused before any event is written.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
