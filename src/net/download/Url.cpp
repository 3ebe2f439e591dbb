/*
 * Splits HTTP addresses into their parts and builds new ones from a server and a path, leaving the
 * judgement of host and port to libcurl's URL parser. ReadHttpUrl finds the end of the host
 * itself, escapes a path after it, and reads the parts back from one parser handle. The server
 * text it yields is what BuildUrl takes. Both escape with EscapeUrlText, and report trouble as a
 * UrlFault or an empty string.
 */
#include "net/download/Url.h"

#include "net/download/CurlEasy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace kestrel {

namespace {

// A part of u; empty when it is not there.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    // libcurl allocates the text, so it is copied and then released with curl_free. A failed call
    // and a missing part look alike here; a caller that needs the part has to test for empty.
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

UrlFault FaultOf(CURLUcode rc) {
    switch (rc) {
    case CURLUE_OK:
        return UrlFault::None;
    case CURLUE_BAD_PORT_NUMBER:
        return UrlFault::Port;
    case CURLUE_BAD_HOSTNAME:
    case CURLUE_BAD_IPV6:
    case CURLUE_NO_HOST:
        return UrlFault::Host;
    default:
        return UrlFault::Malformed;
    }
}

}  // namespace

std::string EscapeUrlText(std::string_view utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // A "%" is kept only with two hex digits after it: "%41" stays, while "100%" becomes
        // "100%25". A NUL falls under c <= 0x20 and becomes "%00", so it cannot end the result
        // early as a C string.
        const bool escape = c == '%' ? !(i + 2 < utf8.size() && IsHex(utf8[i + 1]) && IsHex(utf8[i + 2]))
                                     : c <= 0x20 || c >= 0x7F || std::strchr("\"#<>\\^`{|}", c);
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

UrlRead ReadHttpUrl(std::string_view text) {
    UrlRead read;
    const std::size_t prefix = text.starts_with("https://") ? 8 : text.starts_with("http://") ? 7 : 0;
    if (prefix == 0) {
        read.fault = UrlFault::Scheme;
        return read;
    }
    // The host part is the parser's to judge, raw; a path after it is escaped. libcurl
    // would take "http:///x" as host x.
    const std::size_t end = std::min(text.find_first_of("/?#", prefix), text.size());
    const bool slash = end < text.size() && text[end] == '/';
    const std::string escaped =
        std::string(text.substr(0, end)) + (slash ? EscapeUrlText(text.substr(end)) : "");
    const CUrlHandle u(curl_url());
    if (!u || end == prefix) {
        read.fault = u ? UrlFault::Host : UrlFault::Malformed;
        return read;
    }
    if (const UrlFault fault = FaultOf(curl_url_set(u.get(), CURLUPART_URL, escaped.c_str(), 0));
        fault != UrlFault::None) {
        read.fault = fault;
        return read;
    }
    HttpUrl& url = read.url;
    url.address = Part(u.get(), CURLUPART_URL);
    url.host = Part(u.get(), CURLUPART_HOST);
    const std::string port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    unsigned number = 0;
    // The range is tested on the wide number, before the cast below could wrap it. An empty port
    // text fails here too.
    const auto [last, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The parser takes port 0, to which nothing connects.
    if (ec != std::errc() || last != port.data() + port.size() || number == 0 || number > 65535) {
        read.fault = UrlFault::Port;
        return read;
    }
    url.port = static_cast<std::uint16_t>(number);
    if (url.address.empty() || url.host.empty()) {
        read.fault = url.address.empty() ? UrlFault::Malformed : UrlFault::Host;
        return read;
    }
    // The address has been read by now, so the same handle can be cut down to the server. libcurl
    // still writes "/" for the empty path, hence the pop_back after it.
    if (curl_url_set(u.get(), CURLUPART_PATH, nullptr, 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
        read.fault = UrlFault::Malformed;
        return read;
    }
    url.server = Part(u.get(), CURLUPART_URL);
    if (url.server.ends_with('/'))
        url.server.pop_back();
    if (!slash)
        read.fault = UrlFault::NoSlash;
    else
        url.path = std::string(text.substr(end));
    return read;
}

std::string BuildUrl(const std::string& server, std::string_view pathAndQuery) {
    const CUrlHandle u(curl_url());
    const std::string escaped = EscapeUrlText(pathAndQuery);
    // Only the first "?" splits: "/a?b?c" gives path "/a" and query "b?c". The flags of 0 below
    // keep libcurl from encoding the escapes a second time.
    const std::size_t question = escaped.find('?');
    const std::string path = escaped.substr(0, question);
    if (!u || path.empty() || path[0] != '/' ||
        curl_url_set(u.get(), CURLUPART_URL, server.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        return {};
    if (question != std::string::npos &&
        curl_url_set(u.get(), CURLUPART_QUERY, escaped.c_str() + question + 1, 0) != CURLUE_OK)
        return {};
    return Part(u.get(), CURLUPART_URL);
}

std::u16string UrlFaultText(UrlFault fault, std::u16string_view address) {
    const std::u16string named = u"地址 " + std::u16string(address);
    switch (fault) {
    case UrlFault::Port:
        return named + u" 的端口无效";
    case UrlFault::Host:
        return named + u" 的主机名无效";
    case UrlFault::Malformed:
        return named + u" 无效";
    case UrlFault::None:
    case UrlFault::Scheme:
    case UrlFault::NoSlash:
        break;
    }
    return {};
}

}  // namespace kestrel
