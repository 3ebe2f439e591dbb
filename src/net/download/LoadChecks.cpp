#include "net/download/LoadChecks.h"

#include <climits>

namespace kestrel {

std::int64_t LeadingNumber(std::string_view s, bool* hasDigits) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::int64_t value = 0;
    const std::size_t first = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        value = value <= (INT64_MAX - digit) / 10 ? value * 10 + digit : INT64_MAX;
    }
    if (hasDigits)
        *hasDigits = i > first;
    return negative ? -value : value;
}

const char16_t* StatusError(int nStatus, std::uint32_t dwStart) {
    if (nStatus <= 0)
        return u"检测请求下载文件的回复失败! 请重新操作。";
    if (nStatus == 404)
        return u"要下载的文件不存在!";
    if (nStatus == 408)
        return u"等待请求下载文件的回复超时!";
    if (nStatus != (dwStart == 0 ? 200 : 206))
        return u"检测请求下载文件的回复失败!";
    return nullptr;
}

const char16_t* RangeError(std::optional<std::string_view> contentRange, std::uint32_t dwStart) {
    if (!contentRange)
        return u"无法进行断点继传!";
    if (contentRange->size() < 6 || LeadingNumber(contentRange->substr(6)) != dwStart)
        return u"断点继传定位错误!";
    return nullptr;
}

LengthCheck CheckLength(std::optional<std::string_view> contentLength, std::uint32_t dwBefore) {
    bool digits = false;
    const std::int64_t length = contentLength ? LeadingNumber(*contentLength, &digits) : 0;
    if (!digits || length < 0)
        return {u"无法获取待下载文件的长度!", -1};
    const std::int64_t total = static_cast<std::int64_t>(dwBefore) + length;
    if (total > INT32_MAX)
        return {kTooLargeText, -1};
    return {nullptr, static_cast<std::int32_t>(total)};
}

}  // namespace kestrel
