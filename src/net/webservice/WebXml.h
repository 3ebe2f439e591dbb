#pragma once
// Pieces shared by every web service request: the failure type, building request text
// and reading numbers.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

// A failure of one request (transport, answer document, a value in it). The text is
// UTF-8 and never holds the request body.
class CWebError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens every request (the space before "?>" is what the service expects).
inline constexpr std::u16string_view kXmlDecl = u"<?xml version=\"1.0\" encoding=\"GBK\" ?>";

// A value as XML character data: "&", "<" and ">" as entity references.
std::u16string XmlText(std::u16string_view value);

// Local time as "yyyyMMddHHmmss".
std::u16string ProcessTime();

// Decimal numbers in answers; a value that is no number raises CWebError naming what.
std::int32_t ParseInt32(std::string_view text, std::string_view what);
std::int64_t ParseInt64(std::string_view text, std::string_view what);

// Writes a caught failure of a web request or thread to the log.
void LogWebFailure(const std::exception& e);
// The failure's text as the requests hand it to the user.
std::u16string FailureText(const std::exception& e);
