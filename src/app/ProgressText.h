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
    std::int64_t speed = 0;    // bytes per second; 0 while not yet known
    std::int64_t seconds = 0;  // remaining at that speed; 0 when the speed is 0
};

// The download speed over the last few seconds of progress, and the time left at it. The
// first second of a step is left out: it holds the connection's set-up and the packages
// found complete on the PC, not a transfer.
class CRateWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSettle{1000};
    static constexpr std::chrono::milliseconds kSpan{5000};

    // A step begins.
    void Start(Clock::time_point at);
    // The progress (done of total bytes) at a moment; the rate measured up to it.
    DownloadRate Sample(Clock::time_point at, std::int64_t done, std::int64_t total);

private:
    struct Point {
        Clock::time_point at;
        std::int64_t done;
    };
    Clock::time_point m_start{};
    std::deque<Point> m_points;
};

}  // namespace kestrel
