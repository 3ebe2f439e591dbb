#pragma once
// Redirects as both HTTP clients follow them: a bounded number of hops, each to an
// HTTP or HTTPS address resolved against the request's own.

#include <functional>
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

// Follow: the hop may be taken (from NextHop), or every hop was taken (from
// FollowRedirects); the others name the rule that refused one.
enum class Hop { Follow, TooMany, OtherScheme, Downgrade };

// The rules both clients keep for the hop after `hops` followed ones: at most
// kMaxRedirects, HTTP or HTTPS only and, with keepEncryption, never from HTTPS down to
// HTTP. On Follow, url becomes the address location names.
Hop NextHop(std::string& url, const std::string& location, int hops, bool keepEncryption);

class CResponseHeaders;

// The one redirect loop of both clients: send asks url and fills heads with the answer's
// header block, or returns false when no answer came (the client knows why; the loop
// ends with Follow). A redirect with a Location sends the same request on to the address
// it names, under NextHop's rules; any other answer ends the loop with Follow, url being
// the address that gave it.
Hop FollowRedirects(std::string& url, bool keepEncryption, const CResponseHeaders& heads,
                    const std::function<bool(const std::string& url)>& send);

}  // namespace kestrel
