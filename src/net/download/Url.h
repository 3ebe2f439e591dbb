#pragma once
// Addresses as both HTTP clients read and build them, with libcurl's URL parser: the
// scheme, the host (IPv6 literals in brackets), a port in range, and the escaping of
// path and query. Hand-made parsing cut a port of 70000 to 4464 and read [::1] as "[".

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

enum class UrlFault {
    None,
    Scheme,     // does not begin with "http://" or "https://"
    Port,       // out of range (1 to 65535) or not a number
    Host,       // missing, or not a host name or IP literal
    Malformed,  // anything else the parser refuses
    NoSlash,    // nothing starts with "/" after the host; the rest was read
};

struct HttpUrl {
    std::string address;     // the whole address, escaped, as libcurl writes it
    std::string server;      // scheme://[user@]host[:port] of address: one server, one text
    std::string host;        // IPv6 literals in brackets
    std::uint16_t port = 0;  // given, or the scheme's own
    std::string path;        // from the first "/" after the host to the end, as given
};

struct UrlRead {
    UrlFault fault = UrlFault::None;
    HttpUrl url;
};

// Reads an HTTP or HTTPS address; bytes that cannot stand raw after the host are escaped
// first (EscapeUrlText).
UrlRead ReadHttpUrl(std::string_view text);

// Percent-encodes the bytes that cannot stand raw in an address: controls, blanks,
// non-ASCII, "#" (a package name may hold it; nothing here sends a fragment), the
// characters RFC 3986 excludes, and a "%" that does not start an escape. "/", "?", "&"
// and "=" stay, so a path and its query keep their parts, and an escaped text comes
// out unchanged.
std::string EscapeUrlText(std::string_view utf8);

// The address of pathAndQuery (a path from "/", with its query after the first "?") on
// server (HttpUrl::server); empty when the parser refuses the result.
std::string BuildUrl(const std::string& server, std::string_view pathAndQuery);

// The reason for a fault of the parser, naming the address; empty for None, Scheme and
// NoSlash, whose texts are the client's own.
std::u16string UrlFaultText(UrlFault fault, std::u16string_view address);

}  // namespace kestrel
