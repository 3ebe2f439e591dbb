/*
 * Turns a failure into a wait or a refusal. Retry asks the policy for the seconds to wait,
 * announces the attempt in the log and through the callback, then sleeps on m_wake. Cancel may
 * come from another thread; its flag is never reset, so one call ends the current wait and refuses
 * later retries.
 */
#include "cli/CliRetry.h"

#include "core/Log.h"

CCliRetry::CCliRetry(int retries, std::int64_t maxTime, Notify notify)
    : m_policy(retries, maxTime), m_start(std::chrono::steady_clock::now()), m_notify(std::move(notify)) {}

std::string CCliRetry::Text(const Wait& w) {
    std::string text = w.what.empty() ? "读取数据目录失败" : w.what + " 下载失败";
    if (!w.reason.empty())
        text += "（" + w.reason + "）";
    text += "，第" + std::to_string(w.attempt) + "次重试（共" + std::to_string(w.retries) + "次），等待" +
            std::to_string(w.seconds) + "秒…";
    return text;
}

bool CCliRetry::Retry(const kestrel::Failure& failure, std::string_view what, std::string_view reason,
                      int nRetried) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start);
    // nRetried counts retries already made, so 0 asks about attempt 1. Elapsed time runs from
    // construction, across all failures.
    const auto seconds = m_policy.NextWait(failure, nRetried + 1, elapsed.count());
    if (!seconds)
        return false;
    Wait w;
    w.what = what;
    w.attempt = nRetried + 1;
    w.retries = m_policy.Retries();
    w.seconds = *seconds;
    w.retryAfter = failure.retryAfter.has_value();
    w.reason = reason;
    {
        std::lock_guard lock(m_mutex);
        // Checked before announcing, so a cancelled run does not promise another attempt.
        if (m_cancelled)
            return false;
    }
    const std::string text = Text(w);
    StrLog(("kestrel-cli: " + text).c_str(), 0);
    if (m_notify)
        m_notify(w);
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping, so a Cancel during the callback, when the mutex is
    // free, is not missed.
    m_wake.wait_for(lock, std::chrono::seconds(*seconds), [this] { return m_cancelled; });
    return !m_cancelled;
}

void CCliRetry::Cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
}
