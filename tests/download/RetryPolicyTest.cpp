/*
 * Checks how a failed transfer becomes a decision to wait or give up. HTTP statuses and libcurl
 * results are sorted into failure classes, a Retry-After header is turned into seconds, and
 * NextWait combines both with the retry count and the time cap. The tests feed these stages
 * separately, so a wait can be checked without a transfer, a clock or any sleeping.
 */
#include "net/download/RetryPolicy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

using kestrel::CRetryPolicy;
using kestrel::FailureClass;

namespace {

constexpr auto T = FailureClass::Transient;
constexpr auto P = FailureClass::Permanent;

// What the policy reads of a failed request.
struct Net {
    FailureClass transience;
    std::optional<std::int64_t> retryAfter;
    // The implicit conversion lets a table row go straight to NextWait. Kind and text are the same
    // for every row, so only the class and the Retry-After value vary.
    operator kestrel::Failure() const {
        kestrel::Failure f(kestrel::FailureKind::Network, u"");
        f.transience = transience;
        f.retryAfter = retryAfter;
        return f;
    }
};

// 408, 429 and the 5xx range are worth retrying; 599 and 600 pin the upper edge of that range.
// ClassifyStatus has no success answer here: even 200 and 206 come back Permanent, whereas
// ClassifyCurl maps CURLE_OK to None.
TEST(RetryPolicy, StatusesAndTransferResultsAreClassified) {
    const std::vector<std::pair<long, FailureClass>> statuses = {
        {408, T}, {429, T}, {500, T}, {502, T}, {503, T}, {504, T}, {599, T}, {404, P},
        {400, P}, {401, P}, {403, P}, {407, P}, {416, P}, {200, P}, {206, P}, {600, P},
    };
    for (const auto& [status, kind] : statuses)
        EXPECT_EQ(kestrel::ClassifyStatus(status), kind) << status;

    const std::vector<std::pair<CURLcode, FailureClass>> results = {
        {CURLE_OK, FailureClass::None},  {CURLE_COULDNT_CONNECT, T},
        {CURLE_COULDNT_RESOLVE_HOST, T}, {CURLE_OPERATION_TIMEDOUT, T},
        {CURLE_RECV_ERROR, T},           {CURLE_SEND_ERROR, T},
        {CURLE_PARTIAL_FILE, T},         {CURLE_GOT_NOTHING, T},
        {CURLE_WRITE_ERROR, P},          {CURLE_WEIRD_SERVER_REPLY, P},
        {CURLE_UNSUPPORTED_PROTOCOL, P}, {CURLE_URL_MALFORMAT, P},
        {CURLE_OUT_OF_MEMORY, P},        {CURLE_PEER_FAILED_VERIFICATION, P},
    };
    for (const auto& [code, kind] : results)
        EXPECT_EQ(kestrel::ClassifyCurl(code), kind) << curl_easy_strerror(code);
}

TEST(RetryPolicy, RetryAfterIsSecondsOrADate) {
    // 2026-01-01 00:00:00 UTC
    const std::time_t now = 1767225600;
    struct Case {
        const char* value;
        std::optional<std::int64_t> seconds;
    };
    // A date becomes its distance from now: 00:00:30 gives 30, and one an hour in the past gives 0
    // instead of a negative wait. A number too large for 64 bits saturates at INT64_MAX.
    // Unreadable values give nullopt, which must stay distinct from 0, a valid request to retry at
    // once.
    const std::vector<Case> cases = {
        {"0", 0},
        {"7", 7},
        {" 120 ", 120},
        {" 7\r\n", 7},
        {"99999999999999999999999", INT64_MAX},
        {"Thu, 01 Jan 2026 00:00:30 GMT", 30},
        {"Wed, 31 Dec 2025 23:00:00 GMT", 0},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"5s", std::nullopt},
        {"soon", std::nullopt},
        {"Thu, 01 Jan 2026 00:00:30", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kestrel::ParseRetryAfter(c.value, now), c.seconds) << c.value;
}

// Attempts count from 1, so retry n waits 2^(n-1) seconds: retry 10 waits 512, and retry 11 would
// be 1024 but is held at 600. A maxTime of 0 means no time limit, and 20 retries outlast the 13
// waits listed.
TEST(RetryPolicy, WaitsDoubleFromOneSecondUpToTenMinutes) {
    const CRetryPolicy policy(20, 0);
    const Net cut{T, std::nullopt};
    const std::vector<std::int64_t> waits = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600, 600};
    for (std::size_t i = 0; i < waits.size(); ++i)
        EXPECT_EQ(policy.NextWait(cut, static_cast<int>(i) + 1, 0), waits[i]) << "retry " << i + 1;
}

TEST(RetryPolicy, GivesUpWhenItShould) {
    struct Case {
        const char* what;
        int retries;
        std::int64_t maxTime;
        Net failure;
        int attempt;
        std::int64_t elapsed;
        std::optional<std::int64_t> wait;
    };
    // The cap is inclusive and covers the coming wait: at retry 3, 6 elapsed plus 4 reaches 10 and
    // passes, while 7 plus 4 is 11 and gives up.
    const std::vector<Case> cases = {
        {"no retries asked", 0, 0, {T, {}}, 1, 0, std::nullopt},
        {"last retry", 3, 0, {T, {}}, 3, 0, 4},
        {"retries used up", 3, 0, {T, {}}, 4, 0, std::nullopt},
        {"permanent", 3, 0, {P, {}}, 1, 0, std::nullopt},
        {"no failure", 3, 0, {FailureClass::None, {}}, 1, 0, std::nullopt},
        {"Retry-After replaces the back-off", 5, 0, {T, 7}, 1, 0, 7},
        {"Retry-After of 0", 5, 0, {T, 0}, 3, 0, 0},
        {"Retry-After cut at ten minutes", 5, 0, {T, 86400}, 1, 0, 600},
        {"Retry-After on a permanent failure", 5, 0, {P, 7}, 1, 0, std::nullopt},
        {"wait ends inside the cap", 10, 10, {T, {}}, 3, 6, 4},
        {"wait would end past the cap", 10, 10, {T, {}}, 3, 7, std::nullopt},
        {"cap already over", 10, 10, {T, {}}, 1, 11, std::nullopt},
        {"Retry-After past the cap", 10, 60, {T, 120}, 1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const CRetryPolicy policy(c.retries, c.maxTime);
        EXPECT_EQ(policy.NextWait(c.failure, c.attempt, c.elapsed), c.wait) << c.what;
    }
}

}  // namespace
