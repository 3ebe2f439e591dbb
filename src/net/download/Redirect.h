#pragma once
// Redirects as both HTTP clients follow them: a bounded number of hops, each to an
// HTTP or HTTPS address resolved against the request's own.

#include <string>

namespace kestrel {

// Redirects followed for one request, as the platform's HTTP client does.
inline constexpr int kMaxRedirects = 5;

// 301, 302, 303, 307 and 308: the answers whose Location names the next address.
bool IsRedirect(long nStatus);

// The address a Location header names, resolved against base; its scheme in scheme
// (lower case). Empty when it cannot be read.
std::string ResolveRedirect(const std::string& base, const std::string& location, std::string& scheme);

// True when a request sent to `from` would go on to an address of scheme `toScheme`
// without the encryption it had: HTTPS down to HTTP.
bool IsDowngrade(const std::string& from, const std::string& toScheme);

enum class Hop { Follow, TooMany, OtherScheme, Downgrade };

// The rules both clients keep for the hop after `hops` followed ones: at most
// kMaxRedirects, HTTP or HTTPS only and, with keepEncryption, never from HTTPS down to
// HTTP. On Follow, url becomes the address location names.
Hop NextHop(std::string& url, const std::string& location, int hops, bool keepEncryption);

}  // namespace kestrel
