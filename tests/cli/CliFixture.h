#pragma once
// kestrel-cli against the stand-in: a demo data set made small, a demo phone folder and
// a program folder of its own per test. Shared by the end-to-end test files.

#include "CliProcess.h"
#include "Standin.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace cli_e2e {

const std::string kDataVersion = "V13.2.1102.0030";
const std::string kModel = "KS-N810";
// Texts the downloader can end a cut transfer with.
const std::vector<std::string> kCutTexts = {"服务器繁忙，获取文件失败，请稍候再试!", "下载文件有缺失!",
                                            "网络不通，请重新确认网络！"};

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every file below a folder with its bytes: a phone's state to compare before and after.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files[fs::relative(it->path(), root).string()] = ReadFile(it->path());
    return files;
}

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        auto gen = RunProcess({KESTREL_DEMO_DATA_PATH, "--served", m_served.string(), "--phone",
                               m_phone.string(), "--size", "256K"});
        ASSERT_EQ(gen.code, 0) << gen.err;
        fs::create_directories(m_app);
        StartStandin();
        // No desktop shortcut from a test run.
        WriteFile(m_app / "Config.ini", "[Config]\nCreateLnk=1\n");
    }

    // Demo data, program folder and stand-in made again, for the next case of a table.
    void StartAfresh() {
        m_standin.reset();
        fs::remove_all(m_served);
        fs::remove_all(m_phone);
        fs::remove_all(m_app);
        SetUp();
    }

    void StartStandin(const std::vector<std::string>& extra = {}) {
        m_standin.reset();
        m_standin = std::make_unique<Standin>(m_served, extra);
        const std::string url = m_standin->URL();
        WriteFile(m_app / "Tessera.ini", "[Web]\nRegist=" + url + "/regist\nAdvice=" + url +
                                             "/advice\nWeather=" + url + "/weather\nMapData=" + url +
                                             "/mapdata\n");
    }

    ProcessResult Cli(std::vector<std::string> args, ProcessOptions options = {}) {
        args.insert(args.begin(), {KESTREL_CLI_PATH, "--app-dir", m_app.string()});
        options.env["HOME"] = m_tmp.Path().string();
        options.unset.push_back("KESTREL_APP_DIR");
        options.unset.push_back("KESTREL_REMOVABLE");
        return RunProcess(args, options);
    }
    ProcessResult OnDisk(const std::string& command, std::vector<std::string> more = {},
                         ProcessOptions options = {}) {
        std::vector<std::string> args = {command, "--disk", m_phone.string()};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args, std::move(options));
    }

    // The JSON document of list, checked with jq: the expression must hold.
    void ExpectJson(const std::string& json, const std::string& expr) {
        const fs::path file = m_tmp / "list.json";
        WriteFile(file, json);
        auto jq = RunProcess({"/usr/bin/jq", "-e", expr, file.string()});
        EXPECT_EQ(jq.code, 0) << expr << "\n" << jq.err << json;
    }

    fs::path Pnd() const { return m_phone / "velantordata50"; }
    fs::path PcFolder() const { return m_app / "Data" / kModel / kDataVersion; }

    TempDir m_tmp;
    fs::path m_served = m_tmp / "served";
    fs::path m_phone = m_tmp / "phone";
    fs::path m_app = m_tmp / "app";
    std::unique_ptr<Standin> m_standin;
};

}  // namespace cli_e2e
