/*
 * Decides whether a failed request is worth repeating and how long to wait first. The two Classify
 * functions sort HTTP statuses and libcurl codes into transient or permanent, and ParseRetryAfter
 * turns the server's header into seconds. NextWait works from a Failure's transience and
 * retryAfter, and answers nullopt when the caller should give up.
 */
#include "net/download/RetryPolicy.h"

#include "core/StrUtil.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace kestrel {

FailureClass ClassifyStatus(long status) {
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
        return FailureClass::Transient;
    return FailureClass::Permanent;
}

FailureClass ClassifyCurl(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
        return FailureClass::None;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return FailureClass::Transient;
    default:
        return FailureClass::Permanent;
    }
}

std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::time_t now) {
    // A header line as the HTTP client hands it over still ends in CR LF.
    value = kestrel::Str::TrimRight(kestrel::Str::TrimLeft(value, kestrel::Str::kBlanks),
                                    kestrel::Str::kWhiteSpace);
    if (value.empty())
        return std::nullopt;
    if (value.front() >= '0' && value.front() <= '9') {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // from_chars moves past all the digits even when the number overflows, so this refuses
        // trailing text such as "120 s" in both cases.
        if (p != value.data() + value.size())
            return std::nullopt;
        // More digits than fit: an absurd wait, which the policy cuts anyway.
        return ec == std::errc{} ? n : INT64_MAX;
    }
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    const std::string text(value);
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // A match must also use up the whole text; anything after GMT refuses the value.
    if (!end || *end)
        return std::nullopt;
    // timegm reads the fields as UTC, so the machine's time zone does not shift the result.
    const std::time_t at = ::timegm(&tm);
    // A date already past gives 0, a retry without delay, and not nullopt.
    return at > now ? static_cast<std::int64_t>(at - now) : 0;
}

std::optional<std::int64_t> CRetryPolicy::NextWait(const Failure& f, int attempt,
                                                   std::int64_t elapsed) const {
    if (f.transience != FailureClass::Transient || attempt < 1 || attempt > m_retries)
        return std::nullopt;
    // Stays at the cap from the eleventh attempt on, which also bounds the shift below. Without a
    // Retry-After the wait doubles: attempt 1 gives kFirstWait, attempt 3 four times that, cut at
    // kMaxWait.
    std::int64_t wait = kMaxWait;
    if (f.retryAfter)
        wait = std::clamp<std::int64_t>(*f.retryAfter, 0, kMaxWait);
    else if (attempt <= 10)
        wait = std::min(kFirstWait << (attempt - 1), kMaxWait);
    // The wait itself counts against the limit: with m_maxTime 60 and 50 elapsed, a wait of 10
    // passes and 11 ends the retries. Zero or less means no limit.
    if (m_maxTime > 0 && elapsed + wait > m_maxTime)
        return std::nullopt;
    return wait;
}

}  // namespace kestrel
