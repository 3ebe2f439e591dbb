#pragma once
// kestrel-cli --retry: decides with the retry rules whether a failed transfer or
// catalogue query is tried again, says so (one progress line, one log line, an event)
// and waits; Ctrl-C ends the wait at once.

#include "net/download/RetryPolicy.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class CCliRetry {
public:
    struct Wait {
        std::string what;  // the package's name; empty for the catalogue query
        int attempt = 0;   // 1 for the first retry
        int retries = 0;
        std::int64_t seconds = 0;
        bool retryAfter = false;
        std::string reason;
    };
    using Notify = std::function<void(const Wait&)>;

    // The cap of maxTime seconds counts from here.
    CCliRetry(int retries, std::int64_t maxTime, Notify notify);

    // After a failure: true when the request is to be repeated now, after the wait.
    bool Retry(const kestrel::Failure& failure, std::string_view what, std::string_view reason, int nRetried);
    // Any thread: ends a wait at once; no retry follows.
    void Cancel();

    // "第k次重试，等待N秒…" with the package's name and the reason.
    static std::string Text(const Wait& w);

private:
    kestrel::CRetryPolicy m_policy;
    std::chrono::steady_clock::time_point m_start;
    Notify m_notify;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
};
