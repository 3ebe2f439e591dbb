#pragma once
// The texts and figures of the data panel's progress display, shared by the panel and
// kestrel-cli: size, speed, remaining time, percentage, and the speed taken from two
// progress ticks.

#include <cstdint>
#include <string>

// Size text of a byte count: "%7.2f GB", "%7.1f MB", "%7.1f KB" or "%7d B" (UTF-8).
std::string GetDataSizeStr(std::int64_t n);

namespace kestrel {

// "速度：%5.2f MB/s", "速度：%5.1f KB/s" or "速度：%5.2f KB/s".
std::string SpeedText(std::int64_t bytesPerSecond);
// "%d:%02d:%02d" of a count of seconds.
std::string Clock(std::int64_t seconds);
// "%4.1f%%" of a ratio; 100 % is never shown (capped at 99.9).
std::string PercentText(double ratio);

struct DownloadRate {
    std::int64_t speed = 0;    // bytes per second; 0 when unknown or implausible
    std::int64_t seconds = 0;  // remaining at that speed; 0 when the speed is 0
};
// The rate between the previous tick (preSize, updated to done) and this one. A speed
// above 10 MB/s counts as a jump of the counter rather than a transfer: 0.
DownloadRate SampleRate(std::int64_t& preSize, std::int64_t done, std::int64_t total, std::int32_t tickRate);

}  // namespace kestrel
