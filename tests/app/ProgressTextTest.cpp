// The progress texts both front ends show, and the speed measured from the ticks.

#include "app/ProgressText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(ProgressText, SizeText) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "      0 B"},           {1023, "   1023 B"},        {1024, "    1.0 KB"},
        {1536, "    1.5 KB"},       {1048575, " 1024.0 KB"},    {1048576, "    1.0 MB"},
        {1073741823, " 1024.0 MB"}, {1073741824, "   1.00 GB"}, {5368709120, "   5.00 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDataSizeStr(c.bytes), c.text) << c.bytes;
}

TEST(ProgressText, SpeedClockAndPercent) {
    EXPECT_EQ(kestrel::SpeedText(0), "速度： 0.00 KB/s");
    EXPECT_EQ(kestrel::SpeedText(10240), "速度：10.00 KB/s");
    EXPECT_EQ(kestrel::SpeedText(10241), "速度： 10.0 KB/s");
    EXPECT_EQ(kestrel::SpeedText(1048576), "速度：1024.0 KB/s");
    EXPECT_EQ(kestrel::SpeedText(1048577), "速度： 1.00 MB/s");
    EXPECT_EQ(kestrel::Clock(0), "0:00:00");
    EXPECT_EQ(kestrel::Clock(3725), "1:02:05");
    EXPECT_EQ(kestrel::Clock(360000), "100:00:00");
    EXPECT_EQ(kestrel::PercentText(0), " 0.0%");
    EXPECT_EQ(kestrel::PercentText(0.5), "50.0%");
    EXPECT_EQ(kestrel::PercentText(1.0), "99.9%");  // never 100 %
}

// The speed over the last seconds of a step, from the bytes that arrived: known from the
// first tick on, whatever the packages are; old ticks dropped; a stall is 0 with no time
// left; a count that goes back starting over. A fake clock: no case waits.
TEST(ProgressText, RateOverASlidingWindow) {
    using namespace std::chrono_literals;
    constexpr std::int64_t MiB = 1048576;
    constexpr std::int64_t kUnknown = -1;
    struct Tick {
        std::chrono::milliseconds at;
        std::int64_t received;  // the downloader's count since the step began
    };
    const struct {
        const char* what;
        std::int64_t total;  // bytes the step transfers; left = total - received
        std::vector<Tick> ticks;
        std::int64_t speed, seconds;  // after the last tick
    } cases[] = {
        {"60 MiB in the first second, then 50 MiB/s: the mean since the start",
         1000 * MiB,
         {{1000ms, 60 * MiB}, {2000ms, 110 * MiB}, {3000ms, 160 * MiB}},
         (160 * MiB) / 3,
         16},
        {"twelve 5 MiB packages at 24 MiB/s: known at the first tick",
         60 * MiB,
         {{1000ms, 24 * MiB}},
         24 * MiB,
         2},
        {"twelve 5 MiB packages at 24 MiB/s, second tick",
         60 * MiB,
         {{1000ms, 24 * MiB}, {2000ms, 48 * MiB}},
         24 * MiB,
         1},
        {"one 6.4 MB package at 3 MB/s gets a speed before it ends",
         6'400'000,
         {{1000ms, 3'000'000}},
         3'000'000,
         2},
        {"the first second's burst is counted: every byte arrived in the step",
         100 * MiB,
         {{400ms, 50 * MiB}, {1000ms, 51 * MiB}, {2000ms, 52 * MiB}},
         26 * MiB,
         2},
        {"before half a second: not known yet", 10 * MiB, {{300ms, MiB}}, kUnknown, kUnknown},
        {"no tick yet past the start: not known", 10 * MiB, {}, kUnknown, kUnknown},
        {"a slow start leaves the window",
         1000 * MiB,
         {{1000ms, 0},
          {2000ms, MiB},
          {3000ms, 2 * MiB},
          {4000ms, 22 * MiB},
          {5000ms, 42 * MiB},
          {6000ms, 62 * MiB},
          {7000ms, 82 * MiB},
          {8000ms, 102 * MiB}},
         20 * MiB,
         45},
        {"a stall: 0 once the window holds no byte, the time left not known",
         100 * MiB,
         {{1000ms, 10 * MiB},
          {2000ms, 20 * MiB},
          {3000ms, 20 * MiB},
          {4000ms, 20 * MiB},
          {5000ms, 20 * MiB},
          {6000ms, 20 * MiB},
          {7000ms, 20 * MiB},
          {8000ms, 20 * MiB}},
         0,
         kUnknown},
        {"a short stall: the window still holds the bytes before it",
         100 * MiB,
         {{1000ms, 10 * MiB}, {2000ms, 20 * MiB}, {3000ms, 20 * MiB}},
         20 * MiB / 3,
         13},
        {"the count went back: measured again from there",
         100 * MiB,
         {{1000ms, 10 * MiB}, {2000ms, 20 * MiB}, {3000ms, 5 * MiB}, {4000ms, 7 * MiB}},
         2 * MiB,
         47},
        {"nothing moves", 100, {{1000ms, 0}, {2000ms, 0}}, 0, kUnknown},
        {"a second partly left: a whole second shown", 1000, {{1000ms, 0}, {2000ms, 600}}, 300, 2},
        {"two ticks a second", 10'000, {{500ms, 1000}, {1000ms, 2000}, {1500ms, 3000}}, 2000, 4},
    };
    const auto start = kestrel::CRateWindow::Clock::time_point{} + 100s;
    for (const auto& c : cases) {
        kestrel::CRateWindow window;
        // The downloader's count does not start at 0: earlier steps received bytes too.
        constexpr std::int64_t before = 7 * MiB;
        window.Start(start, before);
        kestrel::DownloadRate r;
        for (const Tick& t : c.ticks)
            r = window.Sample(start + t.at, before + t.received, c.total - t.received);
        EXPECT_EQ(r.speed, c.speed) << c.what;
        EXPECT_EQ(r.seconds, c.seconds) << c.what;
    }
}

// Packages found complete on the PC and the resumed part of a package count toward the
// step's progress, never toward the speed: only what the downloader receives does.
TEST(ProgressText, RateLeavesOutBytesNotTransferred) {
    using namespace std::chrono_literals;
    constexpr std::int64_t MiB = 1048576;
    const auto start = kestrel::CRateWindow::Clock::time_point{} + 100s;
    kestrel::CRateWindow window;
    window.Start(start, 0);
    // 40 MiB of 50 were on the PC; 2 MiB arrived in the first second.
    const kestrel::DownloadRate r = window.Sample(start + 1s, 2 * MiB, 50 * MiB - 42 * MiB);
    EXPECT_EQ(r.speed, 2 * MiB);
    EXPECT_EQ(r.seconds, 4);
}

}  // namespace
