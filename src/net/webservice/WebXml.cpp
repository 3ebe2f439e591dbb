/*
 * Converts between program values and the text of requests and answers, and passes caught failures
 * to the log and the user. Both integer readers share one strict template, which throws CWebError
 * on bad input. That error's UTF-8 text can then go through LogWebFailure and FailureText like
 * other standard exceptions.
 */
#include "net/webservice/WebXml.h"

#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/Text.h"

#include <charconv>
#include <ctime>

std::u16string XmlText(std::u16string_view value) {
    std::u16string out;
    out.reserve(value.size());
    for (char16_t c : value) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::u16string ProcessTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
    return Utf8ToU16(buf);
}

namespace {
template <typename T>
T ParseNumber(std::string_view text, std::string_view what) {
    std::string_view digits = kestrel::Str::Trim(text);
    // from_chars accepts a minus sign but no plus, so "+5" would fail without this.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    T value{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing characters, as in "12abc", and ec reports a value too large
    // for T, such as 3000000000 for 32 bits.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        std::string shown(text.substr(0, 40));
        throw CWebError("回复中“" + std::string(what) + "”的值不是有效的数字：" +
                        U16ToUtf8(Utf8ToU16(shown)));
    }
    return value;
}
}  // namespace

std::int32_t ParseInt32(std::string_view text, std::string_view what) {
    return ParseNumber<std::int32_t>(text, what);
}
std::int64_t ParseInt64(std::string_view text, std::string_view what) {
    return ParseNumber<std::int64_t>(text, what);
}

void LogWebFailure(const std::exception& e) { CLogEx::LogException(e); }

std::u16string FailureText(const std::exception& e) { return Utf8ToU16(e.what()); }
