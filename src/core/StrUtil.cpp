/*
 * Trims and compares text and parses numbers without allocating or consulting the locale. The
 * trims return views into the caller's characters, so that storage must outlive the result.
 */
#include "core/StrUtil.h"

#include <limits>

namespace kestrel::Str {

std::string_view TrimLeft(std::string_view s, std::string_view chars) {
    const std::size_t b = s.find_first_not_of(chars);
    // Text made up of trimmed characters alone, or empty text, gives an empty view.
    return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimRight(std::string_view s, std::string_view chars) {
    const std::size_t e = s.find_last_not_of(chars);
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view Trim(std::string_view s, std::string_view chars) {
    return TrimRight(TrimLeft(s, chars), chars);
}

namespace {
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::int64_t LeadingNumber(std::string_view s, Overflow overflow, bool* hasDigits) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    std::uint32_t wrapped = 0;
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int d = s[i] - '0';
        wrapped = wrapped * 10u + static_cast<std::uint32_t>(d);
        // Tested before multiplying, because signed overflow is undefined. At 922337203685477580 a
        // further 7 gives exactly kMax, while an 8 saturates; later digits then leave it at kMax.
        value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
    }
    if (hasDigits)
        *hasDigits = i > 0;
    // Negating in unsigned arithmetic stays defined for every value: 4294967295 comes out as -1,
    // and 2147483648 as -2147483648.
    if (overflow == Overflow::Wrap32)
        return static_cast<std::int32_t>(negative ? 0u - wrapped : wrapped);
    return negative ? -value : value;
}

}  // namespace kestrel::Str
