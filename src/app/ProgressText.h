#pragma once
// The texts and figures of the data panel's progress display, shared by the panel and
// kestrel-cli: size, speed, remaining time, percentage, and the speed measured over the
// last seconds of a download.

#include <chrono>
#include <cstdint>
#include <deque>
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
    std::int64_t speed = -1;    // bytes per second; < 0 while not yet known
    std::int64_t seconds = -1;  // left at that speed; < 0 while not known or nothing flows
};

// What the front ends show while a figure is not known yet.
inline constexpr char kRateUnknownText[] = "计算中…";

// The download speed over the last seconds of a step, and the time left at it. It counts
// the bytes that arrived (the downloader's count, across every package of the step):
// packages found complete on the PC and the part of a package resumed from its partial
// file are not a transfer, and a count of the step's progress would take them for one.
class CRateWindow {
public:
    using Clock = std::chrono::steady_clock;
    // Once the step has run this long, the speed is that of its last kSpan.
    static constexpr std::chrono::milliseconds kSpan{5000};
    // A shorter measure than this says too little to be shown.
    static constexpr std::chrono::milliseconds kFirst{500};

    // A step begins; received is the downloader's count at that moment.
    void Start(Clock::time_point at, std::int64_t received);
    // The downloader's count and the bytes still to come at a moment; the rate up to it.
    DownloadRate Sample(Clock::time_point at, std::int64_t received, std::int64_t left);

private:
    struct Point {
        Clock::time_point at;
        std::int64_t received;
    };
    std::deque<Point> m_points;
};

}  // namespace kestrel
