/*
 * Writes log lines and reads the file back as raw bytes to check their format, their length rules
 * and what happens when logging fails. A line is a 20-byte time stamp, the message and CR LF, so
 * the tests cut at offset 20 to get the message alone. Tests of Save use a CLog of their own in a
 * temporary folder. LogException takes no log, so its test points the global g_stDefaultLog at
 * that folder and restores it afterwards.
 */
#include "core/Log.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/Text.h"

#include <ctime>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Five characters of date, a blank, twelve of time with milliseconds and two blanks make the 20
// that the tests cut off.
const std::regex kStamp(R"(\d\d-\d\d \d\d:\d\d:\d\d:\d\d\d  )");

// Splits at CR LF only, so a bare LF stays inside its line. A rest without CR LF is marked, which
// makes a half-written last line fail the comparison instead of passing as whole.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < log.size()) {
        const auto end = log.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(log.substr(pos) + "<unterminated>");
            break;
        }
        lines.push_back(log.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

class Log : public ::testing::Test {
protected:
    std::filesystem::path File() const { return m_dir / "log.log"; }
    CLog Make() const { return CLog(m_dir.Win() + u"\\log.log"); }

    TempDir m_dir;
};

// "MM-DD hh" of the local time now.
std::string LocalDayHour() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d-%02d %02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour);
    return buf;
}

TEST_F(Log, LineIsStampMessageAndCrLf) {
    CLog log = Make();
    // The hour can turn while the line is being saved, so a stamp matching the time before or
    // after the call is accepted.
    const std::string before = LocalDayHour();
    EXPECT_EQ(log.Save("连接失败", 0), 0);
    const std::string after = LocalDayHour();
    const std::string text = ReadFile(File());
    ASSERT_EQ(text.size(), 20u + std::string("连接失败").size() + 2);
    EXPECT_TRUE(std::regex_match(text.substr(0, 20), kStamp)) << text;
    EXPECT_TRUE(text.starts_with(before) || text.starts_with(after)) << text;
    EXPECT_EQ(text.substr(20), "连接失败\r\n");
}

TEST_F(Log, PositiveSizeWritesExactlyThatManyBytes) {
    CLog log = Make();
    // Four bytes take in the NUL and the 'c' after it. A size of 0 or -1 takes the text up to its
    // terminator instead.
    log.Save("ab\0cdef", 4);
    log.Save("second", -1);
    const auto lines = Lines(ReadFile(File()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "ab\0c"s);
    EXPECT_EQ(lines[1].substr(20), "second");
}

TEST_F(Log, UnopenableLogLosesTheLineQuietly) {
    CLog log(m_dir.Win() + u"\\missing\\log.log");
    EXPECT_EQ(log.Save("lost", 0), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing"));
}

TEST_F(Log, DefaultPathIsTheProgramFolder) {
    ScopedEnv app("KESTREL_APP_DIR", m_dir.Path().string());
    EXPECT_EQ(ToFsPath(CLog().GetPath()), m_dir.Path().string() + "/log.log");
}

TEST_F(Log, ExceptionWithInnerCauseLogsTheInnerMessage) {
    const std::string saved = ToFsPath(g_stDefaultLog.GetPath());
    g_stDefaultLog.SetPath(Utf8ToU16(File().string()));
    try {
        try {
            throw std::runtime_error("inner cause");
        } catch (...) {
            // Wraps the exception being handled inside the new one. Only the inner message is
            // expected in the log; "outer" must not appear.
            std::throw_with_nested(std::logic_error("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(CLogEx::LogException(e), 1);
    }
    EXPECT_EQ(CLogEx::LogException(std::runtime_error("plain")), 1);
    g_stDefaultLog.SetPath(Utf8ToU16(saved));

    const auto lines = Lines(ReadFile(File()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "inner cause");
    EXPECT_EQ(lines[1].substr(20), "plain");
}

TEST_F(Log, LinesOfDifferentThreadsNeverMix) {
    // All threads share this one object, so its own locking is what gets tested. The 300 repeated
    // letters differ per thread, so a mixed line shows up in the full comparison.
    CLog log = Make();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            const std::string msg = "thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
            for (int i = 0; i < kLines; ++i)
                log.Save(msg.c_str(), 0);
        });
    }
    for (auto& th : threads)
        th.join();
    const auto lines = Lines(ReadFile(File()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line.substr(0, 20), kStamp)) << line;
        // The stamp takes 20 characters and "thread " seven, so index 27 is the thread's digit.
        // This holds for one-digit numbers, so kThreads must not exceed 10.
        const int t = line[27] - '0';
        ASSERT_EQ(line.substr(20), "thread " + std::to_string(t) + " " + std::string(300, 'a' + t));
    }
}

}  // namespace
