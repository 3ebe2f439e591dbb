// The progress texts both front ends show, and the speed taken from two ticks.

#include "app/ProgressText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

TEST(ProgressText, RateFromTwoTicks) {
    const struct {
        const char* what;
        std::int64_t pre, done, total;
        std::int32_t tickRate;
        std::int64_t speed, seconds, preAfter;
    } cases[] = {
        {"1 MiB in a tick", 0, 1048576, 4194304, 1, 1048576, 3, 1048576},
        {"two ticks a second", 1000, 2000, 11000, 2, 2000, 4, 2000},
        {"nothing moved", 5000, 5000, 9000, 1, 0, 0, 5000},
        {"a jump above 10 MB/s", 0, 10485761, 20000000, 1, 0, 0, 10485761},
        {"exactly 10 MB/s", 0, 10485760, 20971520, 1, 10485760, 1, 10485760},
        {"the counter went back (a new file)", 9000, 100, 9000, 1, 0, 0, 100},
    };
    for (const auto& c : cases) {
        std::int64_t pre = c.pre;
        const kestrel::DownloadRate r = kestrel::SampleRate(pre, c.done, c.total, c.tickRate);
        EXPECT_EQ(r.speed, c.speed) << c.what;
        EXPECT_EQ(r.seconds, c.seconds) << c.what;
        EXPECT_EQ(pre, c.preAfter) << c.what;
    }
}

}  // namespace
