/*
 * Judges the status code, Content-Range and Content-Length of an answer, each check handing back
 * an error text or null and keeping no state. Both header checks read numbers through
 * LeadingNumber, which ignores what follows the digits.
 */
#include "net/download/LoadChecks.h"

#include "core/StrUtil.h"

#include <climits>

namespace kestrel {

std::int64_t LeadingNumber(std::string_view s, bool* hasDigits) {
    return Str::LeadingNumber(Str::TrimLeft(s, Str::kBlanks), Str::Overflow::Saturate, hasDigits);
}

const char16_t* StatusError(int nStatus, std::uint64_t dwStart) {
    if (nStatus <= 0)
        return u"检测请求下载文件的回复失败! 请重新操作。";
    if (nStatus == 404)
        return u"要下载的文件不存在!";
    if (nStatus == 408)
        return u"等待请求下载文件的回复超时!";
    // A 200 to a resume would carry the file from byte 0, so it fails here.
    if (nStatus != (dwStart == 0 ? 200 : 206))
        return u"检测请求下载文件的回复失败!";
    return nullptr;
}

const char16_t* RangeError(std::optional<std::string_view> contentRange, std::uint64_t dwStart) {
    if (!contentRange)
        return u"无法进行断点继传!";
    // Six is the length of "bytes ", so "bytes 500-999/1000" yields 500.
    if (contentRange->size() < 6 || dwStart > INT64_MAX ||
        LeadingNumber(contentRange->substr(6)) != static_cast<std::int64_t>(dwStart))
        return u"断点继传定位错误!";
    return nullptr;
}

LengthCheck CheckLength(std::optional<std::string_view> contentLength, std::uint64_t dwBefore) {
    bool digits = false;
    const std::int64_t length = contentLength ? LeadingNumber(*contentLength, &digits) : 0;
    // A total that reaches the largest file offset is no length (and a saturated number).
    if (!digits || length < 0 || dwBefore >= static_cast<std::uint64_t>(INT64_MAX - length))
        return {u"无法获取待下载文件的长度!", -1};
    // The test above subtracts instead of adding, so this sum cannot overflow.
    return {nullptr, static_cast<std::int64_t>(dwBefore) + length};
}

}  // namespace kestrel
