/*
 * Formats byte counts, speeds, seconds and ratios as display text, and measures a download's speed
 * over a sliding window of samples. Start seeds the window and each Sample adds a point, then
 * compares the newest with the oldest one kept. Those points are the only state; the text
 * functions depend on their argument alone.
 */
#include "app/ProgressText.h"

#include <algorithm>
#include <cstdio>

std::string GetDataSizeStr(std::int64_t n) {
    char buf[64];
    if (n >= 1073741824)
        std::snprintf(buf, sizeof buf, "%7.2f GB", static_cast<double>(n) / 1073741824.0);
    else if (n >= 1048576)
        std::snprintf(buf, sizeof buf, "%7.1f MB", static_cast<double>(n) / 1048576.0);
    else if (n >= 1024)
        std::snprintf(buf, sizeof buf, "%7.1f KB", static_cast<double>(n) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%7lld B", static_cast<long long>(n));
    return buf;
}

namespace kestrel {

std::string SpeedText(std::int64_t speed) {
    char buf[64];
    // The bounds are exclusive: 10240 still reads 10.00 KB/s, while 10241 loses a decimal and
    // reads 10.0 KB/s.
    if (speed > 1048576)
        std::snprintf(buf, sizeof buf, "速度：%5.2f MB/s", static_cast<double>(speed) / 1048576.0);
    else if (speed > 10240)
        std::snprintf(buf, sizeof buf, "速度：%5.1f KB/s", static_cast<double>(speed) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "速度：%5.2f KB/s", static_cast<double>(speed) / 1024.0);
    return buf;
}

std::string Clock(std::int64_t seconds) {
    char buf[48];
    // 3725 seconds give 1:02:05; hours are not wrapped into days.
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
    return buf;
}

std::string PercentText(double ratio) {
    char buf[16];
    // Without the cap a ratio of 0.9996 would round up to 100.0%.
    std::snprintf(buf, sizeof buf, "%4.1f%%", std::min(99.9, ratio * 100.0));
    return buf;
}

void CRateWindow::Start(Clock::time_point at, std::int64_t received) {
    m_points.clear();
    m_points.push_back({at, received});
}

DownloadRate CRateWindow::Sample(Clock::time_point at, std::int64_t received, std::int64_t left) {
    DownloadRate r;
    // A count that went back (another downloader) or a clock that did starts the measure
    // again from here.
    if (m_points.empty() || received < m_points.back().received || at < m_points.back().at) {
        m_points.clear();
        m_points.push_back({at, received});
        return r;
    }
    m_points.push_back({at, received});
    // The front goes only when its successor is already kSpan old, so the measure keeps covering
    // the full span. With a sample each second, the one at 7 s is measured from 2 s.
    while (m_points.size() > 2 && m_points[1].at <= at - kSpan)
        m_points.pop_front();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - m_points.front().at).count();
    if (ms < kFirst.count())
        return r;
    // The early return above also keeps this divisor from being zero.
    r.speed = (received - m_points.front().received) * 1000 / ms;
    if (r.speed > 0)
        r.seconds = (std::max<std::int64_t>(0, left) + r.speed - 1) / r.speed;
    return r;
}

}  // namespace kestrel
