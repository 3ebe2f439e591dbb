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

// The speed over the last seconds of ticks: any speed a line gives, the first second
// left out, old ticks dropped, a count that goes back starting over.
TEST(ProgressText, RateOverASlidingWindow) {
    using namespace std::chrono_literals;
    constexpr std::int64_t MiB = 1048576;
    struct Tick {
        std::chrono::milliseconds at;
        std::int64_t done;
    };
    const struct {
        const char* what;
        std::int64_t total;
        std::vector<Tick> ticks;
        std::int64_t speed, seconds;  // after the last tick
    } cases[] = {
        {"50 MiB/s",
         1000 * MiB,
         {{1000ms, 60 * MiB}, {2000ms, 110 * MiB}, {3000ms, 160 * MiB}},
         50 * MiB,
         17},
        {"only the first second: not known yet", 100 * MiB, {{500ms, 30 * MiB}, {999ms, 60 * MiB}}, 0, 0},
        {"the first second's burst is not counted",
         100 * MiB,
         {{400ms, 50 * MiB}, {1000ms, 51 * MiB}, {2000ms, 52 * MiB}},
         MiB,
         48},
        {"one tick after the first second: not known yet", 10 * MiB, {{1000ms, MiB}}, 0, 0},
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
        {"the count went back: measured again from there",
         100 * MiB,
         {{1000ms, 10 * MiB}, {2000ms, 20 * MiB}, {3000ms, 5 * MiB}, {4000ms, 7 * MiB}},
         2 * MiB,
         47},
        {"nothing moves", 100, {{1000ms, 10}, {2000ms, 10}}, 0, 0},
        {"a second partly left: a whole second shown", 1000, {{1000ms, 0}, {2000ms, 600}}, 600, 1},
        {"two ticks a second", 10'000, {{1000ms, 1000}, {1500ms, 2000}, {2000ms, 3000}}, 2000, 4},
    };
    const auto start = kestrel::CRateWindow::Clock::time_point{} + 100s;
    for (const auto& c : cases) {
        kestrel::CRateWindow window;
        window.Start(start);
        kestrel::DownloadRate r;
        for (const Tick& t : c.ticks)
            r = window.Sample(start + t.at, t.done, c.total);
        EXPECT_EQ(r.speed, c.speed) << c.what;
        EXPECT_EQ(r.seconds, c.seconds) << c.what;
    }
}

}  // namespace
