#pragma once
// When a failed network request is worth repeating, and after how long: failures are
// transient (the network or the server may recover) or permanent (asking again gives
// the same answer). The desktop program retries nothing; kestrel-cli asks this.

#include "core/Failure.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace kestrel {

// An HTTP status that ended a request: 408, 429 and 5xx are transient, other 4xx and
// anything unexpected permanent.
FailureClass ClassifyStatus(long status);
// A libcurl result: cannot connect or resolve, reset, timed out (a stall too), nothing
// or a cut answer are transient; everything else is permanent.
FailureClass ClassifyCurl(int curlCode);
// A Retry-After value: delta-seconds or an HTTP-date (seconds from now, 0 when past);
// nothing when it is neither.
std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::time_t now);

class CRetryPolicy {
public:
    static constexpr std::int64_t kFirstWait = 1;
    static constexpr std::int64_t kMaxWait = 600;

    // retries: how often a request may be repeated; maxTime: seconds from the first
    // attempt after which no retry starts (0: no cap).
    CRetryPolicy(int retries, std::int64_t maxTime) : m_retries(retries), m_maxTime(maxTime) {}

    int Retries() const { return m_retries; }

    // The wait before retry number attempt (1 for the first) of a request that failed
    // with f, elapsed seconds after the first attempt started; nothing to give up. The
    // wait doubles from 1 s up to 10 min; a Retry-After replaces it (cut at 10 min).
    // A retry whose wait would end past the cap is not started.
    std::optional<std::int64_t> NextWait(const Failure& f, int attempt, std::int64_t elapsed) const;

private:
    int m_retries;
    std::int64_t m_maxTime;
};

}  // namespace kestrel
