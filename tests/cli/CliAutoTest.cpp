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
        const std::string last = r.code == 0 ? "done" : r.code == 130 ? "cancelled" : "failed";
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
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    }
};

TEST_F(CliAuto, ACutTransferIsResumedUntilItCompletes) {
    const std::string target = "/city/suzhou.zip";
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
        EXPECT_TRUE(Contains(r.out, c.text)) << r.out;
        EXPECT_FALSE(Contains(r.err, "重试")) << r.err;
        EXPECT_EQ(Ranges(m_standin->Get("/_requests"), target).size(), 1u);
        fs::remove_all(PcFolder() / "city");
    }
}

TEST_F(CliAuto, ServerBusyIsRetriedAfterItsRetryAfterAndTheCatalogueQueryToo) {
    m_standin->Get("/_fault?path=/city/beijing.zip&status=503&retryafter=2&times=1");
    WriteFile(m_served / "answers/mapdata.status", "503");
    WriteFile(m_served / "answers/mapdata.times", "1");
    auto r = OnDisk("download", {"--pick", "北京市", "--retry", "2", "--json"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ExpectEvents(r,
                 "[.[] | select(.event == \"retry\")] | length == 2 and "
                 ".[0].what == \"\" and .[0].wait == 1 and .[0].retryAfter == false and "
                 ".[1].what == \"北京市\" and .[1].wait == 2 and .[1].retryAfter == true and "
                 ".[1].attempt == 1 and .[1].retries == 2");
    EXPECT_TRUE(ReadFile(PcFolder() / "city/beijing.zip") == ReadFile(m_served / "city/beijing.zip"));

    // Without --retry the same answer ends the run as it always did.
    WriteFile(m_served / "answers/mapdata.times", "1");
    auto once = OnDisk("list");
    EXPECT_EQ(once.code, 1);
    EXPECT_TRUE(Contains(once.out, "获取地图数据信息失败！")) << once.out;
}

TEST_F(CliAuto, RetryMaxTimeEndsTheRunInTime) {
    m_standin->Get("/_fault?path=/city/beijing.zip&status=503");
    const auto start = std::chrono::steady_clock::now();
    auto r = OnDisk("download", {"--pick", "北京市", "--retry", "20", "--retry-max-time", "3"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // Waits of 1 and 2 s fit the cap; the next, 4 s, would not. Without the cap, twenty
    // retries would wait hours.
    const int waits = Count(r.err, "次重试");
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

TEST_F(CliAuto, LimitRateCapsTheDownload) {
    // A data set whose base map takes several seconds at 1 MiB/s.
    m_standin.reset();
    fs::remove_all(m_served);
    fs::remove_all(m_phone);
    auto gen = RunProcess({KESTREL_DEMO_DATA_PATH, "--served", m_served.string(), "--phone", m_phone.string(),
                           "--size", "16M"});
    ASSERT_EQ(gen.code, 0) << gen.err;
    StartStandin();
    const double size = static_cast<double>(fs::file_size(m_served / "base/china.zip"));
    ASSERT_GT(size, 4 * 1048576.0);

    const auto start = std::chrono::steady_clock::now();
    auto r = OnDisk("download", {"--pick", "全国基础地图", "--limit-rate", "1M", "--json"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The whole run is timed, start-up included, so the rate can only come out lower than
    // the transfer's; a load on the machine also only slows it.
    const double rate = size / seconds / 1048576.0;
    EXPECT_LE(rate, 1.10) << seconds << " s";
    EXPECT_GE(rate, 0.5) << seconds << " s";
    ExpectEvents(r,
                 "[.[] | select(.event == \"progress\" and .step == \"download\")] | length > 0 and "
                 "all(.limit == 1048576)");
}

TEST_F(CliAuto, DryRunPrintsEachActionAndChangesNothing) {
    // A phone and PC in mixed states: 苏州市 half downloaded, 广州市 complete on the PC.
    m_standin->Get("/_fault?path=/city/suzhou.zip&cut=10000&times=1");
    ASSERT_EQ(OnDisk("download", {"--pick", "苏州市"}).code, 1);
    ASSERT_EQ(OnDisk("download", {"--pick", "广州市"}).code, 0);
    WriteFile(m_app / "Config.ini", "[Config]\nCreateLnk=1\n[Cli]\nLoadSpeed=10240\n");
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
    ExpectJson(j.out,
               "[.packages[] | {(.szName): .actions}] | add == {\"全国基础地图\": [\"download\", \"remove\", "
               "\"install\"], \"北京市\": [\"download\", \"remove\", \"install\"], \"苏州市\": [\"resume\", "
               "\"install\"], \"广州市\": [\"on_pc\", \"install\"], \"深圳市\": [\"download\", \"remove\", "
               "\"install\"]}");
    ExpectJson(j.out,
               ".packages[] | select(.szName == \"苏州市\") | .from == 10000 and .bytes == .nSize - 10000");
    ExpectJson(j.out,
               ".bytes == ([.packages[].bytes] | add) and .pc.checked and .pc.enough and .phone.checked "
               "and .phone.enough and .speed == 10240 and .seconds == (.bytes / 10240 | floor) and .ok");

    auto d = OnDisk("delete", {"--all", "--dry-run"});
    ASSERT_EQ(d.code, 0) << d.out << d.err;
    for (const char* name : {"北京市", "南京市", "深圳市"})
        EXPECT_TRUE(Contains(d.out, std::string(name) + " ")) << d.out;
    auto dj = OnDisk("download", {"--pick", "苏州市", "--dry-run", "--json"});
    ASSERT_EQ(dj.code, 0) << dj.err;
    ExpectJson(dj.out, "[.packages[].actions] == [[\"resume\"]] and (.phone.checked | not)");

    EXPECT_EQ(Snapshot(m_phone), phone);
    EXPECT_EQ(Snapshot(m_app), app);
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
    ExpectEvents(missing, "any(.event == \"text\" and .text == \"要下载的文件不存在!\")");

    auto unconfirmed = OnDisk("delete", {"--pick", "北京市", "--json"});
    EXPECT_EQ(unconfirmed.code, 2);
    ExpectEvents(unconfirmed);

    auto deleted = OnDisk("delete", {"--pick", "深圳市", "--yes", "--json"});
    EXPECT_EQ(deleted.code, 0);
    ExpectEvents(deleted, "any(.event == \"progress\" and .step == \"delete\")");

    m_standin->Get("/_fault?path=/city/guangzhou.zip&rate=8000");
    const fs::path partial = PcFolder() / "city/guangzhou.zip.td1";
    std::chrono::steady_clock::time_point seen{};
    ProcessOptions options;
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

TEST_F(CliAuto, OptionsThatDoNotFitAreUsageErrors) {
    const std::string disk = m_phone.string();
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
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
