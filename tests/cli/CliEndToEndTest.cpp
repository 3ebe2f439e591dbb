// kestrel-cli against the stand-in: a demo data set made small, a demo phone folder and
// a program folder of its own per test.

#include "CliFixture.h"
#include "ForwardProxy.h"
#include "ScratchMount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace cli_e2e;

namespace {

// A folder that cannot be written, holding the given files: a read-only tmpfs when the
// tests run as root (permissions do not stop root), else its mode. Undone on destruction.
class ReadOnlyFolder {
public:
    // Failures are kept in m_skip instead of thrown, so a test can build the folder, ask Skip()
    // and skip itself. When the mount fails the constructor returns early: no files are written,
    // and the destructor only resets the mode.
    ReadOnlyFolder(fs::path dir, const std::map<std::string, std::string>& files) : m_dir(std::move(dir)) {
        fs::create_directories(m_dir);
        if (::geteuid() == 0) {
            if (::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
                m_skip = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
                return;
            }
            // Set as soon as the mount exists, so the destructor unmounts it even if the later
            // switch to read-only fails.
            m_mounted = true;
        }
        // The files go in after the mount, which hides whatever the directory held before, and
        // before the folder turns read-only, which would refuse them.
        for (const auto& [name, bytes] : files)
            WriteFile(m_dir / name, bytes);
        // MS_REMOUNT changes the flags of the tmpfs already there and keeps its files. Without it
        // a second, empty tmpfs would be stacked on top.
        const bool ro = m_mounted
                            ? ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0
                            : ::chmod(m_dir.c_str(), 0555) == 0;
        if (!ro)
            m_skip = "cannot make the folder read-only: " + std::string(std::strerror(errno));
    }
    ~ReadOnlyFolder() {
        // MNT_DETACH takes the mount out of the tree even while a process still has something open
        // in it. In the other branch the write permission comes back, so the temporary folder can
        // be cleared.
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
        else
            ::chmod(m_dir.c_str(), 0755);
    }
    // A copy would unmount the folder, or make it writable again, while the original still counts
    // on it being read-only.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Why the folder could not be made, or empty.
    const std::string& Skip() const { return m_skip; }

private:
    fs::path m_dir;
    // Tells the destructor which way to undo: unmount when true, restore the mode when false.
    bool m_mounted = false;
    std::string m_skip;
};

TEST_F(CliEndToEnd, InfoShowsThePhone) {
    // The whole output is compared, so the order of the lines and the closing newline are part of
    // what is tested.
    auto r = OnDisk("info");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The folders in use follow: --app-dir names one folder for everything.
    EXPECT_EQ(r.out, kModel + "\n屏幕：480*800\n平台：Android 4.0\n地址：" + (Pnd() / "mapdata").string() +
                         "\n程序文件夹：" + m_app.string() + "\n用户文件夹：" + m_app.string() +
                         "\n应用配置：" + (m_app / "Tessera.ini").string() + "\n资源文件夹：" +
                         m_app.string() + "\n");
}

// Runs the same data set through both output forms. The words in the plain rows and the nState
// numbers in the JSON must agree row by row.
TEST_F(CliEndToEnd, ListShowsStatesInWordsAndAsJson) {
    auto r = OnDisk("list");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> lines;
    // Cuts at each newline and drops anything after the last one: "a\nb\n" gives "a" and "b". A
    // last row without its newline would therefore be missing from the count.
    for (std::size_t p = 0, q; (q = r.out.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(r.out.substr(p, q - p));
    // Must stop the test on failure, since the loop below indexes lines up to 10.
    ASSERT_EQ(lines.size(), 11u) << r.out;
    // 北京市 appears twice: row 3 is the level 1 heading without data of its own, row 4 is the level
    // 2 city under it. The other provinces have differently named cities.
    const std::vector<std::pair<std::string, std::string>> expected = {{"全国基础地图", "服务器有新数据"},
                                                                       {"实时交通数据", "已是最新"},
                                                                       {"导航主题", "已是最新"},
                                                                       {"北京市", "无数据"},
                                                                       {"北京市", "服务器有新数据"},
                                                                       {"江苏省", "无数据"},
                                                                       {"南京市", "已是最新"},
                                                                       {"苏州市", "手机没有数据"},
                                                                       {"广东省", "无数据"},
                                                                       {"广州市", "手机没有数据"},
                                                                       {"深圳市", "服务器有新数据"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(Contains(lines[i], expected[i].first)) << lines[i];
        EXPECT_TRUE(Contains(lines[i], expected[i].second)) << lines[i];
    }
    EXPECT_TRUE(Contains(lines[0], kDataVersion + " / -               / V13.1.1010.0017")) << lines[0];

    auto j = OnDisk("list", {"--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    // The first three rows are the required packages; the headings and cities after them bring the
    // total to 11.
    ExpectJson(j.out, ".nNeedNum == 3 and .nDataNum == 11 and (.records | length) == 11");
    ExpectJson(j.out,
               ".szVer == \"" + kDataVersion + "\" and (.szWebPath | startswith(\"http://127.0.0.1:\"))");
    ExpectJson(j.out, ".szPCPath == \"" + PcFolder().string() + "\"");
    ExpectJson(j.out, ".device == {\"m_szName\": \"" + kModel + "\", \"m_szAppPath\": \"" + Pnd().string() +
                          "\", \"m_szDataPath\": \"" + (Pnd() / "mapdata").string() +
                          "\", \"m_szPixel\": \"480*800\", \"m_szSystem\": \"Android 4.0\"}");
    ExpectJson(j.out, "[.records[] | .index] == [range(11)]");
    // Read beside the words expected above: 0 is 手机没有数据, 1 is 无数据, 3 is 服务器有新数据 and 6 is 已是最新. Row
    // 4, for example, is 3 here and 服务器有新数据 there.
    ExpectJson(j.out, "[.records[] | .nState] == [3, 6, 6, 1, 3, 1, 6, 0, 1, 0, 3]");
    // Level 1 marks required packages and province headings, level 2 the cities under a heading.
    // Rows 5 to 7 read 1, 2, 2: 江苏省 with its two cities.
    ExpectJson(j.out, "[.records[] | .nLevel] == [1, 1, 1, 1, 2, 1, 2, 2, 1, 2, 2]");
    // Record fields as the system keeps them: backslash paths, the theme's fixed stamp.
    ExpectJson(j.out,
               ".records[4] | .szName == \"北京市\" and .nType == 0 and .nAdcode == 110100 and "
               ".szSubDir == \"beijing\" and .szSubUrl == \"city/beijing.zip\" and "
               ".szVerFile == \"\\\\mapdata\\\\dbdata\\\\beijing\\\\map.dat\" and .nVerOffset == 4 and "
               ".nVerLength == 16 and .szPNDVer == \"V13.1.1010.0017\" and .szPCVer == \"\" and "
               ".nSize > 0 and .nUnzipSize > 0");
    ExpectJson(j.out,
               ".records[2] | .szVer == \"2.6.0.1\" and .szVerFile == \"\\\\Theme50.dat\" and "
               ".nVerOffset == 8 and .nVerLength == 8");
    EXPECT_TRUE(j.err.empty()) << j.err;
}

TEST_F(CliEndToEnd, ACityUnderARequiredPackageChangesNoRow) {
    std::string catalogue = ReadFile(m_served / "catalogue.txt");
    const std::size_t optional = catalogue.find("[optional]");
    ASSERT_NE(optional, std::string::npos);
    // Inserting at the marker's own offset pushes the marker down, so the new city line ends the
    // section before it and belongs to a required package.
    catalogue.insert(optional, "city = 多余的城市 | 0 | 990100 | city/extra.zip\n");
    WriteFile(m_served / "catalogue.txt", catalogue);

    auto r = OnDisk("list");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "多余的城市")) << r.out;
    // One newline per row: the count must be the same 11 as with the unchanged catalogue.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 11) << r.out;
    auto j = OnDisk("list", {"--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    ExpectJson(j.out, ".nNeedNum == 3 and .nDataNum == 11 and (.records | length) == 11");
    ExpectJson(j.out, "[.records[] | .nLevel] == [1, 1, 1, 1, 2, 1, 2, 2, 1, 2, 2]");
}

TEST_F(CliEndToEnd, UpdateAllInstallsByteExactAndEverythingIsCurrentAfterwards) {
    // Taken before the update, so the data of 南京市, current from the start, can be compared with
    // its old bytes afterwards.
    const auto before = Snapshot(Pnd());
    auto r = OnDisk("update", {"--all"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "已完成操作!")) << r.out;

    // Every package's entries lie on the phone byte for byte, and its zip on the PC.
    for (const char* sub : {"base/china.zip", "city/beijing.zip", "city/suzhou.zip", "city/guangzhou.zip",
                            "city/shenzhen.zip"}) {
        // A reference folder for each package, so files of one package are not checked under the
        // name of another.
        const fs::path ref = m_tmp / "ref" / sub;
        fs::create_directories(ref);
        // The reference copy comes from the system's unzip, so the program's own unpacking is
        // checked against an independent result.
        auto unzip =
            RunProcess({"/usr/bin/unzip", "-qq", "-o", (m_served / sub).string(), "-d", ref.string()});
        ASSERT_EQ(unzip.code, 0) << unzip.err;
        // Walks the reference and looks up each file on the phone. It proves that nothing of the
        // package is missing or altered, not that the phone holds nothing more.
        for (const auto& [rel, bytes] : Snapshot(ref))
            EXPECT_TRUE(ReadFile(Pnd() / rel) == bytes) << sub << ": " << rel;
        // The package stays on the PC after the install, and the .td1 partial file must have gone
        // once the download was complete.
        EXPECT_TRUE(ReadFile(PcFolder() / sub) == ReadFile(m_served / sub)) << sub;
        EXPECT_FALSE(fs::exists(PcFolder() / (std::string(sub) + ".td1"))) << sub;
    }
    // The older city was removed before unpacking; the base map is never removed.
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/3ddata/shenzhen/old.idx"));
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/china/old.idx"));
    // Current data was not touched.
    EXPECT_EQ(ReadFile(Pnd() / "mapdata/dbdata/nanjing/map.dat"),
              before.at("mapdata/dbdata/nanjing/map.dat"));

    auto list = OnDisk("list", {"--json"});
    ASSERT_EQ(list.code, 0) << list.err;
    // Rows with an empty szVer are left out, because only a row with a version on the server can
    // become current.
    ExpectJson(list.out, "[.records[] | select(.szVer != \"\") | .nState] | all(. == 6)");
    // Rows 1, 2 and 6 were current before the update, so nothing was downloaded for them and their
    // PC version need not match.
    ExpectJson(list.out,
               "[.records[] | select(.szVer != \"\") | .szPCVer == .szVer or .index == 1 or "
               ".index == 2 or .index == 6] | all");

    // Everything current: an update has nothing to do, says so and succeeds, whether all
    // or a current record was asked for; a download of nothing chosen still fails.
    const std::string current = "您使用的已经是该软件版本的出厂预装数据！";
    // 苏州市 was installed by the run above, so picking it asks for a record that is now current. The
    // first element spells out its type because the element type of the list is deduced from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--all"}, {"--pick", "苏州市"}}) {
        auto again = OnDisk("update", args);
        EXPECT_EQ(again.code, 0) << args[0] << "\n" << again.out << again.err;
        EXPECT_TRUE(Contains(again.out, current)) << again.out;
        EXPECT_FALSE(Contains(again.out, "您还未选数据，请选择！")) << again.out;
    }
    // The same pick that succeeds for update fails here: download treats a selection with nothing
    // to fetch as no selection.
    auto download = OnDisk("download", {"--pick", "苏州市"});
    EXPECT_EQ(download.code, 1);
    EXPECT_TRUE(Contains(download.out, "您还未选数据，请选择！")) << download.out;
}

TEST_F(CliEndToEnd, DownloadOnlyFillsThePcAndLeavesThePhone) {
    const auto before = Snapshot(Pnd());
    // Picking the province stands for its cities. Of the two under 江苏省, only 苏州市 has something to
    // fetch.
    auto r = OnDisk("download", {"--pick", "江苏省"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "已完成操作!")) << r.out;
    EXPECT_TRUE(ReadFile(PcFolder() / "city/suzhou.zip") == ReadFile(m_served / "city/suzhou.zip"));
    // 南京市 is current on the phone: a click on its province leaves it out.
    EXPECT_FALSE(fs::exists(PcFolder() / "city/nanjing.zip"));
    // Compares every path and its content, so a download that wrote anything at all to the phone
    // would fail here.
    EXPECT_EQ(Snapshot(Pnd()), before);
}

TEST_F(CliEndToEnd, InterruptedDownloadResumesFromItsOffset) {
    const std::string target = "/city/suzhou.zip";
    m_standin->Get("/_fault?path=" + target + "&cut=10000");
    auto r = OnDisk("update", {"--pick", "苏州市"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // One message; the downloader's text is the reason under it.
    bool downloaderText = false;
    for (const auto& t : kCutTexts)
        downloaderText = downloaderText || Contains(r.err, "原因：苏州市：" + t);
    EXPECT_TRUE(downloaderText) << r.err;
    EXPECT_TRUE(Contains(r.out, "未能完成操作!")) << r.out;
    const fs::path pkg = PcFolder() / "city/suzhou.zip";
    ASSERT_TRUE(fs::exists(pkg.string() + ".td1"));
    // The .td2 file holds the resume offset as decimal text. Here it must equal the point of the
    // cut, as every byte that arrived counts.
    const std::string offset = ReadFile(pkg.string() + ".td2");
    EXPECT_EQ(offset, "10000");
    // An incomplete package must not be unpacked, not even in part.
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/dbdata/suzhou"));

    // The same request without cut lifts the fault, so the next run can finish.
    m_standin->Get("/_fault?path=" + target);
    auto again = OnDisk("update", {"--pick", "苏州市"});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    // The Range header is the proof of resuming. Comparing the finished file alone would also pass
    // if the program had started again from zero.
    EXPECT_TRUE(Contains(m_standin->Get("/_requests"), "bytes=" + offset + "-"))
        << m_standin->Get("/_requests");
    EXPECT_TRUE(ReadFile(pkg) == ReadFile(m_served / "city/suzhou.zip"));
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/suzhou/map.dat"));
}

// The environment names the proxy: options for a run with these variables and none of
// the other proxy variables.
ProcessOptions WithProxyEnv(std::map<std::string, std::string> env) {
    // Passing only http_proxy leaves the other seven names on the unset list. A proxy set up on
    // the machine that runs the tests then cannot change the result.
    ProcessOptions options;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"})
        if (!env.count(name))
            options.unset.push_back(name);
    // Moved only after the loop, which still has to look up names in env.
    options.env = std::move(env);
    return options;
}

TEST_F(CliEndToEnd, TheEnvironmentsProxyCarriesTheCatalogueQueryAndAResumedDownload) {
    ForwardProxy proxy;
    const std::string target = "/city/suzhou.zip";
    m_standin->Get("/_fault?path=" + target + "&cut=10000");
    // The first run goes direct and is cut short, so the second run has a resumable download to
    // send through the proxy.
    auto cut = OnDisk("update", {"--pick", "苏州市"}, WithProxyEnv({}));
    ASSERT_EQ(cut.code, 1) << cut.out << cut.err;
    ASSERT_EQ(ReadFile(PcFolder() / "city/suzhou.zip.td2"), "10000");
    // Without a proxy variable nothing may reach the proxy. This also makes sure that the entries
    // found later come from the second run.
    EXPECT_TRUE(proxy.Requests().empty());

    m_standin->Get("/_fault?path=" + target);
    auto again = OnDisk("update", {"--pick", "苏州市"}, WithProxyEnv({{"http_proxy", proxy.URL()}}));
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_TRUE(ReadFile(PcFolder() / "city/suzhou.zip") == ReadFile(m_served / "city/suzhou.zip"));
    // Kept in a local so that both ends of each search belong to the same list.
    const auto through = proxy.Requests();
    EXPECT_NE(std::find(through.begin(), through.end(), "POST " + m_standin->URL() + "/mapdata"),
              through.end());
    // The entry is matched whole, with its Range part: the proxied download has to go on at 10000,
    // not fetch the package again.
    EXPECT_NE(std::find(through.begin(), through.end(),
                        "GET " + m_standin->URL() + target + " Range: bytes=10000-"),
              through.end());

    // The upper-case name counts too; no_proxy sends the host past the proxy.
    struct Case {
        // The variables of the run, handed to WithProxyEnv, which unsets the rest.
        std::map<std::string, std::string> env;
        bool viaProxy;
    };
    const Case cases[] = {
        {{{"HTTP_PROXY", proxy.URL()}}, true},
        {{{"http_proxy", proxy.URL()}, {"no_proxy", "127.0.0.1"}}, false},
        {{{"HTTP_PROXY", proxy.URL()}, {"NO_PROXY", "*"}}, false},
        {{{"https_proxy", proxy.URL()}}, false},
    };
    for (const Case& c : cases) {
        // The proxy keeps its requests across the cases, so each case looks at the growth of the
        // list instead of its length.
        const std::size_t before = proxy.Requests().size();
        auto r = OnDisk("list", {}, WithProxyEnv(c.env));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(proxy.Requests().size() > before, c.viaProxy) << c.env.begin()->first;
    }
}

TEST_F(CliEndToEnd, CtrlCCancelsAndLeavesResumableFiles) {
    const std::string target = "/city/guangzhou.zip";
    // Slowed down so that the transfer is still running when the interrupt comes.
    m_standin->Get("/_fault?path=" + target + "&rate=8000");
    const fs::path pkg = PcFolder() / "city/guangzhou.zip";
    const fs::path partial = pkg.string() + ".td1";
    // The zero time point means that the partial file has not been seen yet.
    std::chrono::steady_clock::time_point seen{};
    ProcessOptions options;
    // Polled while the program runs; true sends the interrupt. The clock starts when the .td1 file
    // appears, and the 800 ms after that give the transfer time to bring in bytes, which the
    // offset check below needs.
    options.interruptWhen = [&] {
        if (!fs::exists(partial))
            return false;
        auto now = std::chrono::steady_clock::now();
        if (seen == std::chrono::steady_clock::time_point{})
            seen = now;
        return now - seen > std::chrono::milliseconds(800);
    };
    auto r = OnDisk("update", {"--pick", "广州市"}, options);
    // 130 is 128 plus SIGINT's number 2, the shell's convention for a program ended by Ctrl+C.
    EXPECT_EQ(r.code, 130) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "已经取消操作!")) << r.out;
    const std::string offset = ReadFile(pkg.string() + ".td2");
    // Ends the test on a missing or empty offset file, since std::stoll throws on an empty string.
    ASSERT_FALSE(offset.empty());
    EXPECT_GT(std::stoll(offset), 0);
    // The package's final name may appear only when the download is complete. Until then the bytes
    // stay under .td1.
    EXPECT_FALSE(fs::exists(pkg));

    m_standin->Get("/_fault?path=" + target);
    auto again = OnDisk("update", {"--pick", "广州市"});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    // The second run must ask for exactly the offset that the cancelled run left behind.
    EXPECT_TRUE(Contains(m_standin->Get("/_requests"), "bytes=" + offset + "-"));
    EXPECT_TRUE(ReadFile(pkg) == ReadFile(m_served / "city/guangzhou.zip"));
}

// Unlike Ctrl+C, SIGKILL gives the program no chance to save anything on its way out. The offset
// must already have been written while the transfer ran.
TEST_F(CliEndToEnd, AKilledDownloadResumesNearWhereItStopped) {
    const std::string target = "/city/guangzhou.zip";
    m_standin->Get("/_fault?path=" + target + "&rate=5000");
    const fs::path pkg = PcFolder() / "city/guangzhou.zip";
    const fs::path partial = pkg.string() + ".td1";
    const fs::path resume = pkg.string() + ".td2";
    // Killed once the offset of flushed bytes is on disk, or after long enough for it.
    std::chrono::steady_clock::time_point seen{};
    ProcessOptions options;
    options.interruptSignal = SIGKILL;
    options.interruptWhen = [&] {
        if (!fs::exists(partial))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (seen == std::chrono::steady_clock::time_point{})
            seen = now;
        // The six seconds only bound the wait. If no offset file has appeared by then, the kill
        // still comes and the check for an empty offset fails the test.
        return fs::exists(resume) || now - seen > std::chrono::seconds(6);
    };
    auto r = OnDisk("update", {"--pick", "广州市"}, options);
    // SIGKILL is 9, so the expected code is 137.
    EXPECT_EQ(r.code, 128 + SIGKILL) << r.out << r.err;
    const std::string offset = ReadFile(resume);
    ASSERT_FALSE(offset.empty());
    EXPECT_GT(std::stoll(offset), 0);
    // Below the full size, so there is something left to fetch and the second run really sends a
    // range.
    EXPECT_LT(std::stoll(offset), static_cast<long long>(fs::file_size(m_served / "city/guangzhou.zip")));

    m_standin->Get("/_fault?path=" + target);
    auto again = OnDisk("update", {"--pick", "广州市"});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_TRUE(Contains(m_standin->Get("/_requests"), "bytes=" + offset + "-"));
    EXPECT_TRUE(ReadFile(pkg) == ReadFile(m_served / "city/guangzhou.zip"));
    // The offset file has to go with the finished download, or a later one could resume from a
    // stale position.
    EXPECT_FALSE(fs::exists(resume));
}

// The phone pulled out while an update downloads: the download ends on the PC and one
// message says to connect the phone; the reason says where the data is and what installs it.
TEST_F(CliEndToEnd, APhonePulledOutDuringTheDownloadIsOneMessage) {
    // Slow enough that the volume monitor, looking once a second, sees the pull however
    // loaded the machine.
    m_standin->Get("/_fault?path=/city/guangzhou.zip&rate=1500");
    const fs::path partial = PcFolder() / "city/guangzhou.zip.td1";
    // Renaming the phone folder to this place makes all of it vanish in one step, as a pulled
    // cable would.
    const fs::path away = m_tmp / "away";
    ProcessOptions options;
    options.env["KESTREL_REMOVABLE"] = m_phone.string();
    // Not an interrupt: the poll is where the phone is pulled once the transfer runs.
    options.interruptWhen = [&] {
        // The partial file can disappear between two polls when the download ends. The forms with
        // an error code turn that into false instead of throwing out of the poll. After the rename
        // m_phone no longer exists, so later polls do nothing.
        std::error_code ec;
        if (fs::exists(partial, ec) && fs::exists(m_phone, ec))
            fs::rename(m_phone, away, ec);
        return false;
    };
    auto r = OnDisk("update", {"--pick", "广州市", "--json"}, options);
    // If the transfer ended before any poll saw it, the phone was never pulled and the checks
    // below would mean nothing.
    ASSERT_TRUE(fs::exists(away));
    // Put back before the checks, so the phone folder is in its place again whatever they find.
    fs::rename(away, m_phone);

    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(ReadFile(PcFolder() / "city/guangzhou.zip") == ReadFile(m_served / "city/guangzhou.zip"));
    EXPECT_FALSE(Contains(r.out, "您还未连接设备")) << r.out;
    // Counts occurrences by searching on from one past the last hit.
    std::size_t messages = 0;
    for (std::size_t p = r.out.find("\"kind\": \"message\""); p != std::string::npos;
         p = r.out.find("\"kind\": \"message\"", p + 1))
        ++messages;
    EXPECT_EQ(messages, 1u) << r.out;
    // Takes the last line only. The output ends in a newline, so the search starts one character
    // before it: in "a\nbc\n" it starts at 3, finds the newline at 1 and yields "bc\n". With a
    // single line rfind gives npos, which plus one wraps to 0 and takes everything.
    ExpectJson(
        r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
        ".event == \"failed\" and .text == \"已完成操作，请连接手机!\" and .kind == \"device-gone\" and "
        "(.reason | contains(\"数据已下载到电脑\") and contains(\"kestrel-cli update\"))");
    // With --json the reason is in the event, and a person still gets it on stderr.
    EXPECT_TRUE(Contains(r.err, "数据已下载到电脑，连接手机后运行 kestrel-cli update 即可安装到手机。"))
        << r.err;
}

TEST_F(CliEndToEnd, DeleteOfACityRemovesBothItsFolders) {
    // Without a terminal and without --yes nothing is deleted.
    auto refused = OnDisk("delete", {"--pick", "北京市"});
    // The refusal counts as a usage error, hence 2 and not the 1 of a failed operation.
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/beijing"));

    auto r = OnDisk("delete", {"--pick", "北京市", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "已完成操作!")) << r.out;
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/dbdata/beijing"));
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/3ddata/beijing"));
    // The neighbouring cities must survive: only the folders of the picked city may go.
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/nanjing/map.dat"));
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/shenzhen/map.dat"));

    // Required data is never offered for deleting.
    auto required = OnDisk("delete", {"--pick", "实时交通数据", "--yes"});
    // The name exists, but not among what delete offers, so it is turned down as a wrong argument
    // and no operation starts.
    EXPECT_EQ(required.code, 2);
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/tmc/tmcdata/tmcmap0.dat"));
}

// What a failed install left without its stamp is still the city's data: it is listed
// for deleting and goes like any other.
TEST_F(CliEndToEnd, ACityWithoutItsStampCanStillBeDeleted) {
    // This file holds the version by which 北京市 is recognised, as its szVerFile shows. Removing it
    // leaves the rest of the city in place.
    fs::remove(Pnd() / "mapdata/dbdata/beijing/map.dat");
    ASSERT_TRUE(fs::exists(Pnd() / "mapdata/3ddata/beijing"));

    auto r = OnDisk("delete", {"--pick", "北京市", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "已完成操作!")) << r.out;
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/dbdata/beijing"));
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/3ddata/beijing"));
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/nanjing/map.dat"));

    // Nothing of it left: nothing to delete.
    auto again = OnDisk("delete", {"--pick", "北京市", "--yes"});
    // With both folders gone the city is no longer on offer, and the same command now ends as a
    // wrong argument.
    EXPECT_EQ(again.code, 2) << again.out << again.err;
}

// Each case breaks one input, runs update and expects exit code 1, an unchanged phone and no
// leftover package.
TEST_F(CliEndToEnd, BadInputsSayWhyAndLoseNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> args;
        // Expected in stdout. Empty means that any output will do, because the wording for a
        // malformed answer is not fixed here.
        std::string text;
        std::string err = {};  // on stderr: the reason under the text
    };
    // Used by the arrange steps after each StartAfresh, so the phone must be rebuilt at the same
    // path.
    const fs::path config = Pnd() / ".ImageOnSDCard22/config";
    const std::vector<Case> cases = {
        {"no identification file", [&] { fs::remove(config); }, {"--all"}, "机型未知，请首先运行Kestrel导航"},
        {"no model",
         [&] { WriteFile(config, "[info]\nmek_version=5.0.2.1\n"); },
         {"--all"},
         "Kestrel导航的配置中没有设备型号，请下载新程序重新安装！"},
        {"result code 1001",
         [this] {
             // The result code goes ahead of the existing catalogue, which stays valid otherwise.
             // Only the code can then cause the failure.
             std::string cat = ReadFile(m_served / "catalogue.txt");
             WriteFile(m_served / "catalogue.txt", "rspcode = 1001\n" + cat);
         },
         {"--all"},
         "交易超时！"},
        {"malformed answer",
         [this] {
             WriteFile(m_served / "answers/mapdata.xml",
                       "<?xml version=\"1.0\" encoding=\"GBK\"?><opg><rspcode>0</rspcode><info>");
         },
         {"--all"},
         ""},
        {"missing package",
         [this] { fs::remove(m_served / "city/suzhou.zip"); },
         {"--pick", "苏州市"},
         "未能完成操作!",
         "原因：苏州市：要下载的文件不存在!"},
        {"corrupt package",
         [this] {
             const fs::path zip = m_served / "city/beijing.zip";
             // The same length as the real package, so a check of the size cannot notice the
             // damage and the content has to be examined.
             WriteFile(zip, std::string(fs::file_size(zip), 'x'));
         },
         {"--pick", "北京市"},
         "未能完成操作!",
         "原因：下载的 北京市 数据包已损坏，已删除，请重新下载！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before arrange: rebuilding afterwards would undo the damage, and without it
        // one case's damage would carry over to the next.
        StartAfresh();
        c.arrange();
        // Taken after arrange, since some cases change the phone themselves. Only what the program
        // does should count as a change.
        const auto before = Snapshot(Pnd());
        std::vector<std::string> args = c.args;
        auto r = OnDisk("update", args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        if (!c.text.empty())
            EXPECT_TRUE(Contains(r.out, c.text)) << r.out;
        else
            EXPECT_FALSE(r.out.empty());
        // One message: the failing part's own text is the reason, not a message of its own.
        EXPECT_EQ(Contains(r.out, "原因："), false) << r.out;
        if (!c.err.empty()) {
            EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
        }
        EXPECT_EQ(Snapshot(Pnd()), before);
        // In the last case the damaged package was downloaded and then deleted. In the others it
        // must never have arrived.
        EXPECT_FALSE(fs::exists(PcFolder() / "city/beijing.zip"));
    }
}

TEST_F(CliEndToEnd, ADamagedPackageOnThePcCostsThePhoneNothing) {
    // Shenzhen is on the phone in an older version; a package of the right size but
    // damaged inside lies on the PC already, so nothing is downloaded.
    const fs::path zip = PcFolder() / "city/shenzhen.zip";
    std::string bytes = ReadFile(m_served / "city/shenzhen.zip");
    // The XOR with a nonzero value is certain to change the byte, and the size stays right.
    bytes[bytes.size() / 3] ^= 0x55;
    WriteFile(zip, bytes);
    const auto before = Snapshot(Pnd());

    auto r = OnDisk("update", {"--pick", "深圳市"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "未能完成操作!")) << r.out;
    EXPECT_FALSE(Contains(r.out, "已完成操作!")) << r.out;
    // The old version must still be complete, which holds only if the package is checked before
    // the old city is removed.
    EXPECT_EQ(Snapshot(Pnd()), before);
    EXPECT_TRUE(Contains(ReadFile(m_app / "log.log"), "shenzhen")) << ReadFile(m_app / "log.log");
    // The damaged package is gone, so the next update fetches and installs it.
    EXPECT_FALSE(fs::exists(zip));
    auto again = OnDisk("update", {"--pick", "深圳市"});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_TRUE(ReadFile(zip) == ReadFile(m_served / "city/shenzhen.zip"));
    // Now that a good package was there, the older version was removed ahead of the install.
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/3ddata/shenzhen/old.idx"));
}

TEST_F(CliEndToEnd, LinksOnThePhoneLeadNowhere) {
    // A city folder on the card that leads to a folder of the PC's is removed as a link.
    WriteFile(m_tmp / "pc/keep.dat", "keep");
    // The real folder has to go first, because a link cannot be created under a name already in
    // use.
    fs::remove_all(Pnd() / "mapdata/3ddata/beijing");
    fs::create_directory_symlink(m_tmp / "pc", Pnd() / "mapdata/3ddata/beijing");
    auto r = OnDisk("delete", {"--pick", "北京市", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // symlink_status looks at the link itself and not at what it leads to, so this fails as long
    // as the link is there, whatever has become of its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Pnd() / "mapdata/3ddata/beijing")));
    EXPECT_EQ(ReadFile(m_tmp / "pc/keep.dat"), "keep");

    // A data root that is itself a link: the phone is refused and nothing is touched.
    fs::rename(Pnd(), m_tmp / "elsewhere");
    fs::create_directory_symlink(m_tmp / "elsewhere", Pnd());
    // Taken of the real folder behind the link, which is where a write through the link would
    // land.
    const auto before = Snapshot(m_tmp / "elsewhere");
    auto refused = OnDisk("update", {"--all"});
    EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
    EXPECT_TRUE(Contains(refused.out, "手机上的velantordata50不是真实的文件夹，无法使用该设备！"))
        << refused.out;
    EXPECT_EQ(Snapshot(m_tmp / "elsewhere"), before);
}

TEST_F(CliEndToEnd, APackageAddressThatCouldLeaveTheDataFolderFailsTheLoad) {
    // Covers parent steps with either slash, absolute paths, drive letters and control characters.
    // Every address keeps "esc" in its file name, which the search below relies on.
    const std::vector<std::string> addresses = {"../../../escape.zip",    "city/../../../../escape.zip",
                                                "..\\..\\..\\escape.zip", "/escape.zip",
                                                "\\escape.zip",           "C:escape.zip",
                                                "c:\\escape.zip",         "city/esc\x01ape.zip",
                                                "city/esc\tape.zip"};
    // The untouched text is kept, so every round replaces the address in a fresh copy and finds
    // the original one again.
    const std::string catalogue = ReadFile(m_served / "catalogue.txt");
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        std::string changed = catalogue;
        // 16 is the length of "city/beijing.zip", so exactly the address is replaced and the rest
        // of the line stays.
        changed.replace(changed.find("city/beijing.zip"), 16, address);
        WriteFile(m_served / "catalogue.txt", changed);
        const auto phone = Snapshot(Pnd());
        auto r = OnDisk("update", {"--all"});
        EXPECT_EQ(r.code, 1) << r.err;
        // One bad address stops the whole load, even with --all: the message is the entire output
        // and no other package is started.
        EXPECT_EQ(r.out, "获取的地图数据信息中“北京市”的下载地址无效！\n");
        EXPECT_EQ(Snapshot(Pnd()), phone);
        // No package was offered, so none was fetched, inside the data folder or out of it.
        for (const auto& entry : fs::recursive_directory_iterator(m_tmp.Path())) {
            // The folder being served is not something the program fetched, so its packages are
            // left out of the search.
            if (entry.path().string().starts_with(m_served.string()))
                continue;
            EXPECT_EQ(entry.path().filename().string().find("esc"), std::string::npos) << entry.path();
            // Folders may exist under Data, but no file. That would be a package fetched in spite
            // of the refusal.
            EXPECT_FALSE(entry.is_regular_file() &&
                         entry.path().string().starts_with((m_app / "Data").string()))
                << entry.path();
        }
    }
}

TEST_F(CliEndToEnd, ASecondCopyOnTheSameProgramFolderSaysSoAndTouchesNothing) {
    const std::string target = "/city/guangzhou.zip";
    m_standin->Get("/_fault?path=" + target + "&rate=4000");
    const fs::path pkg = PcFolder() / "city/guangzhou.zip";
    const fs::path partial = pkg.string() + ".td1";
    // Set by the test's thread and read by the poll on the first copy's thread, so it has to be
    // atomic. It is declared before the future, whose destructor waits for that thread, and so
    // outlives its use there.
    std::atomic<bool> secondDone{false};
    // std::launch::async gives the first copy a thread of its own. A deferred call would not start
    // until get(), and the wait below would see no download.
    auto first = std::async(std::launch::async, [&] {
        ProcessOptions options;
        options.interruptWhen = [&] { return secondDone.load(); };
        return OnDisk("update", {"--pick", "广州市"}, options);
    });
    // The limit keeps a first copy that never starts downloading from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(partial) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(partial)) << "the first copy never started its download";

    // Compared after the second copies have run, to show that they did not write to the log of a
    // folder they do not own. The first copy must not log during that time either.
    const std::string log = ReadFile(m_app / "log.log");
    const auto phone = Snapshot(Pnd());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"update", "--disk", m_phone.string(), "--pick", "广州市"},
          std::vector<std::string>{"list", "--disk", m_phone.string(), "--json"},
          std::vector<std::string>{"delete", "--disk", m_phone.string(), "--all", "--yes"}}) {
        SCOPED_TRACE(args[0]);
        auto second = Cli(args);
        EXPECT_EQ(second.code, 1);
        const std::string line = "另一个Kestrel程序正在使用这个程序文件夹，请等它结束后再试！\n";
        // Both streams are joined, so the line must appear exactly once, on whichever of them,
        // with nothing else beside it.
        EXPECT_EQ(second.out + second.err, line);
    }
    EXPECT_EQ(ReadFile(m_app / "log.log"), log);
    EXPECT_EQ(Snapshot(Pnd()), phone);

    // Makes the first copy's poll return true, which interrupts it. Without this get() would wait
    // for the slow transfer to finish.
    secondDone = true;
    auto r = first.get();
    EXPECT_EQ(r.code, 130) << r.out << r.err;
    // The first copy's partial file was left alone: it resumes and completes.
    m_standin->Get("/_fault?path=" + target);
    auto again = OnDisk("update", {"--pick", "广州市"});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_TRUE(ReadFile(pkg) == ReadFile(m_served / "city/guangzhou.zip"));
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/guangzhou/map.dat"));
}

TEST_F(CliEndToEnd, AnotherProgramWritingThePhoneKeepsThisCopyOff) {
    // Another program folder's copy (the desktop program, another user) is writing the
    // phone: it holds the phone's data root, as every writing step does.
    const int other = ::open(Pnd().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file, so the program, which opens the folder itself, runs into
    // it although the test started it. LOCK_NB reports a folder already locked at once instead of
    // waiting.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // The whole phone is compared, not just its data root, so a stray file left beside it would be
    // noticed too.
    const auto phone = Snapshot(m_phone);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"update", "--disk", m_phone.string(), "--pick", "深圳市"},
          std::vector<std::string>{"delete", "--disk", m_phone.string(), "--pick", "北京市", "--yes"}}) {
        SCOPED_TRACE(args[0]);
        auto r = Cli(args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "另一个程序正在更新这部手机的数据，请等它完成后再试！")) << r.out;
        EXPECT_FALSE(Contains(r.out, "已完成操作!")) << r.out;
        EXPECT_EQ(Snapshot(m_phone), phone);
    }

    // Once the other copy is done, this one updates the phone.
    ::close(other);
    // Closing the only descriptor released the lock, so the same update that was refused above can
    // now go through.
    auto again = OnDisk("update", {"--pick", "深圳市"});
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_FALSE(fs::exists(Pnd() / "mapdata/3ddata/shenzhen/old.idx"));
}

TEST_F(CliEndToEnd, TheDryRunCountsThePhoneAsTheInstallDoes) {
    // With the package already on the PC, the later update has nothing to fetch and only the room
    // on the phone is in question.
    ASSERT_EQ(OnDisk("download", {"--pick", "广州市"}).code, 0);
    // A card with bytes to spare but only two file entries left: fewer than 广州市's
    // files and new folders.
    std::uint64_t used = 1;
    // The count starts at 1 for the top folder, which the iterator does not report. Ten entries
    // below it give 11, and the limit below then becomes 13.
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(m_phone))
        ++used;
    const fs::path card = m_tmp.Path() / "card";
    // A gibibyte of space, so bytes cannot be what runs out; the limit of used + 2 entries is.
    ScratchMount mount(card, 1ull << 30, used + 2);
    SKIP_WITHOUT_MOUNT(mount);
    // Copied after mounting, as the mount would hide anything put there earlier. The copy uses up
    // all entries but two.
    fs::copy(m_phone, card, fs::copy_options::recursive);
    const auto before = Snapshot(card);

    auto plan = Cli({"update", "--disk", card.string(), "--pick", "广州市", "--dry-run", "--json"});
    // The dry run must have looked at the phone and found too little room, the same verdict that
    // the real update reaches below.
    ExpectJson(plan.out, ".phone.checked and (.phone.enough | not)");
    auto r = Cli({"update", "--disk", card.string(), "--pick", "广州市"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "SD卡的容量不够，请删除部分数据!")) << r.out;
    EXPECT_EQ(Snapshot(card), before);
    // The log names the resource that ran out, and its 2 is what used + 2 leaves after the copy.
    EXPECT_TRUE(Contains(ReadFile(m_app / "log.log"), " file entries, free 2"))
        << ReadFile(m_app / "log.log");
}

TEST_F(CliEndToEnd, HttpClientFailuresAreShownInChinese) {
    std::uint16_t closedPort = 0;
    {
        TempDir empty;
        Standin gone(empty.Path());
        closedPort = static_cast<std::uint16_t>(gone.Port());
    }
    WriteFile(m_app / "Tessera.ini",
              "[Web]\nMapData=http://127.0.0.1:" + std::to_string(closedPort) + "/mapdata\n");
    auto r = OnDisk("list");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "无法与服务器建立连接\n");
    // 7 is libcurl's code for a failed connection. The user sees the Chinese text only, while
    // libcurl's own words go to the log.
    EXPECT_TRUE(Contains(ReadFile(m_app / "log.log"), "libcurl 7: ")) << ReadFile(m_app / "log.log");
}

TEST_F(CliEndToEnd, CtrlCWhileTheCatalogueLoadsSaysCancelledOnce) {
    WriteFile(m_served / "answers/mapdata.delay", "20000");
    ProcessOptions options;
    options.interruptWhen = [&] { return !m_standin->Get("/_web/last/mapdata").empty(); };
    auto r = OnDisk("list", {}, options);
    EXPECT_EQ(r.code, 130) << r.err;
    // The exact match rules out a second message, such as one for the broken transfer.
    EXPECT_EQ(r.out, "已经取消操作!\n");
}

// A program folder the system can name but the records cannot: cut, its data folder would be
// a sibling folder of the PC's, made and filled by the catalogue load. It is refused.
TEST_F(CliEndToEnd, AProgramFolderTooLongForTheRecordsIsRefused) {
    const fs::path parent = m_tmp / "deep";
    std::string leaf = "app";
    // Makes the full path 271 characters: with a parent of 20 the name gets 250, and the separator
    // adds one. The parent must be shorter than 270, or the unsigned subtraction wraps, and long
    // enough to keep the name within the file system's limit.
    leaf.resize(270 - parent.string().size(), 'a');
    const fs::path app = parent / leaf;
    fs::create_directories(app);
    // The settings are copied so that the length of the path is all that sets this folder apart
    // from a usable one.
    fs::copy_file(m_app / "Tessera.ini", app / "Tessera.ini");
    fs::copy_file(m_app / "Config.ini", app / "Config.ini");
    const auto phone = Snapshot(m_phone);
    const auto folder = Snapshot(app);

    // The program is started directly because this run needs another --app-dir. HOME is moved to
    // the temporary folder and the two variables are unset, so nothing from the surroundings takes
    // part.
    ProcessOptions options;
    options.env["HOME"] = m_tmp.Path().string();
    options.unset = {"KESTREL_APP_DIR", "KESTREL_REMOVABLE"};
    auto r = RunProcess({KESTREL_CLI_PATH, "--app-dir", app.string(), "list", "--disk", m_phone.string()},
                        options);

    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "程序文件夹的路径太长，无法使用！\n");
    // Nothing beside the folder; in it, nothing but its lock and the log that says why.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(parent), fs::directory_iterator()),
              std::vector<fs::path>{app});
    // Not const, because the log and the lock are taken out below. If the log is missing, the
    // lookup gives an empty text and the check fails without throwing.
    auto after = Snapshot(app);
    EXPECT_TRUE(Contains(after["log.log"], "failure path-too-long: 程序文件夹的路径太长，无法使用！"))
        << after["log.log"];
    // These two files are expected. Without them the folder must equal its earlier snapshot.
    after.erase("log.log");
    after.erase("Kestrel.lock");
    EXPECT_EQ(after, folder);
    EXPECT_FALSE(fs::exists(app / "Data"));
    EXPECT_EQ(Snapshot(m_phone), phone);
}

TEST_F(CliEndToEnd, AnIdentificationFileThatIsNoFileIsRefusedAtOnce) {
    const fs::path config = Pnd() / ".ImageOnSDCard22/config";
    struct Case {
        const char* what;
        // Puts the special file in place of the config. errno must still be that of the failed
        // call on return, since it is printed.
        std::function<bool()> make;  // false: cannot be made here
    };
    const std::vector<Case> cases = {
        {"FIFO", [&] { return ::mkfifo(config.c_str(), 0644) == 0; }},
        {"link to a device node",
         [&] {
             // create_symlink throws when it fails, so reaching the return means that the link
             // exists.
             fs::create_symlink("/dev/zero", config);
             return true;
         }},
        {"device node", [&] { return ::mknod(config.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the real file or the previous case's entry. For a link only the link itself is
        // removed, never the device.
        fs::remove(config);
        // Making a device node needs privileges that a normal user lacks. Only this case is passed
        // over and the others still run.
        if (!c.make()) {
            std::printf("skipped: cannot make a %s here (%s)\n", c.what, std::strerror(errno));
            continue;
        }
        ProcessOptions options;
        // Opening a FIFO without a writer blocks and /dev/zero never ends, so a program that reads
        // them would hang. The limit turns that into a failed test.
        options.timeoutSeconds = 20;
        auto r = OnDisk("list", {}, options);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, "Kestrel导航的配置文件无效，请下载新程序重新安装！\n");
    }
}

TEST_F(CliEndToEnd, AFolderThatCannotBeWrittenGetsItsOwnMessage) {
    struct Case {
        const char* what;
        fs::path folder;
        std::string text;
    };
    const fs::path readOnlyApp = m_tmp / "readonly-app";
    const std::vector<Case> cases = {
        {"program folder", readOnlyApp, "程序文件夹无法写入，请确认程序所在的文件夹存在并且可以写入！\n"},
        {"data folder", m_app / "Data",
         "无法在程序文件夹中建立数据文件夹，请确认程序所在的文件夹可以写入！\n"},
    };
    const std::map<std::string, std::string> files = {{"Tessera.ini", ReadFile(m_app / "Tessera.ini")},
                                                      {"Config.ini", ReadFile(m_app / "Config.ini")}};
    // m_app decides which program folder the fixture's runs use. The original is kept here so that
    // it can be put back.
    const fs::path writable = m_app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program folder gets its settings, so being read-only is its only flaw; the data
        // folder starts empty. The object lives for one round, so each folder is undone before the
        // next case.
        ReadOnlyFolder folder(c.folder,
                              c.folder == readOnlyApp ? files : std::map<std::string, std::string>{});
        if (!folder.Skip().empty())
            GTEST_SKIP() << folder.Skip();
        m_app = c.folder == readOnlyApp ? readOnlyApp : writable;
        auto r = OnDisk("list");
        EXPECT_EQ(r.code, 1) << r.err;
        // The message has to name the folder at fault. The exact match also excludes the other
        // case's text.
        EXPECT_EQ(r.out, c.text);
    }
    m_app = writable;
}

TEST_F(CliEndToEnd, WritesTheLogButNoDesktopShortcut) {
    // Removed so that the last check sees only what this run writes into it.
    fs::remove(m_app / "Config.ini");
    // Names a desktop folder below the temporary folder, so a shortcut would end up where the test
    // can see it.
    WriteFile(m_tmp / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    // The answer breaks off in the middle, so the load fails and there is a message to log.
    WriteFile(m_served / "answers/mapdata.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?><opg><info>");
    auto r = OnDisk("list");
    EXPECT_EQ(r.code, 1);
    // The failure's text is shown and written to the program folder's log.
    const std::string log = ReadFile(m_app / "log.log");
    ASSERT_FALSE(log.empty());
    // The first line of the output. Without a newline, find gives npos and substr takes the whole
    // text.
    const std::string shown = r.out.substr(0, r.out.find('\n'));
    EXPECT_TRUE(Contains(log, shown)) << log << "\n" << shown;
    EXPECT_FALSE(fs::exists(m_tmp / "Desktop"));
    EXPECT_FALSE(Contains(ReadFile(m_app / "Config.ini"), "CreateLnk"));
}

TEST_F(CliEndToEnd, WeatherPrintsTheForecast) {
    // Given as 592, the city must be sent as 0592, filled up to four digits, as the stored request
    // shows.
    auto r = Cli({"weather", "--city", "592"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(m_standin->Get("/_web/last/weather"), "<city>0592</city>"));
    EXPECT_TRUE(Contains(r.out, "℃-")) << r.out;

    // Replaces the settings with a section that holds no addresses, so there is nowhere to ask for
    // the weather.
    WriteFile(m_app / "Tessera.ini", "[Web]\n");
    auto none = Cli({"weather"});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.out.find("℃") == std::string::npos) << none.out;
}

TEST_F(CliEndToEnd, UsageErrorsNameTheirCommandAndExitWithTwo) {
    const std::string disk = m_phone.string();
    struct Case {
        std::vector<std::string> args;
        std::string first;  // the first line on stderr
    };
    // In the case with --bogus the command comes after the bad option, yet the message has to name
    // it, so the whole line is searched for the command before the error is reported. The first
    // two cases have no known command and carry the bare program name.
    const std::vector<Case> cases = {
        {{}, "kestrel-cli: 没有给出命令"},
        {{"frobnicate", "--disk", disk}, "kestrel-cli: 未知命令：frobnicate"},
        {{"list"}, "kestrel-cli list: 缺少 --disk MOUNT"},
        {{"list", "--disk", (m_tmp / "no-such-folder").string()},
         "kestrel-cli list: --disk：没有这个文件夹：" + (m_tmp / "no-such-folder").string()},
        {{"update", "--disk", disk},
         "kestrel-cli update: 请用 --all 或 --pick NAME ... 选择数据（二者选一）"},
        {{"update", "--disk", disk, "--all", "--pick", "北京市"},
         "kestrel-cli update: 请用 --all 或 --pick NAME ... 选择数据（二者选一）"},
        {{"update", "--disk", disk, "--pick"}, "kestrel-cli update: --pick 至少需要一个名称"},
        {{"update", "--disk", disk, "--pick", "无此城市"},
         "kestrel-cli update: --pick 无此城市：没有这项数据"},
        {{"info", "--disk", disk, "--json"},
         "kestrel-cli info: --json 只用于 list、download、update、delete 和 eject"},
        {{"--disk", disk, "--bogus", "info"}, "kestrel-cli info: 未知选项：--bogus"},
        {{"weather", "--city", "abc"}, "kestrel-cli weather: --city 需要一个正整数"},
    };
    for (const auto& c : cases) {
        auto r = Cli(c.args);
        SCOPED_TRACE(c.first);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        // Only the first line is compared, so the usage text may follow it and change freely.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first) << r.err;
        // A script reading stdout must not take an error text for a result.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CliEndToEnd, VersionAndHelpGoToStdoutAndExitWithZero) {
    auto version = Cli({"--version"});
    EXPECT_EQ(version.code, 0);
    // KESTREL_VERSION is a string literal that the compiler joins with its neighbours, so the test
    // expects the version it was built with.
    EXPECT_EQ(version.out, "kestrel-cli " KESTREL_VERSION "\n");

    auto all = Cli({"--help"});
    EXPECT_EQ(all.code, 0);
    // The bracket before the name is the end of the options in a usage line, so a command merely
    // mentioned in the text does not count.
    for (const char* command : {"info", "list", "download", "update", "delete", "weather"})
        EXPECT_TRUE(Contains(all.out, std::string("] ") + command)) << all.out;

    // A command's help is its own usage, whatever else is on the line.
    auto one = Cli({"delete", "--help", "--all"});
    // --help wins over everything else on the line: neither the missing --disk nor --all turns
    // this into a usage error or a deletion.
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_TRUE(one.out.starts_with("用法：kestrel-cli [--app-dir DIR] delete --disk MOUNT")) << one.out;
    // Another command's name would mean that the general help was printed.
    EXPECT_FALSE(Contains(one.out, " list ")) << one.out;
    EXPECT_TRUE(one.err.empty()) << one.err;
}

}  // namespace
