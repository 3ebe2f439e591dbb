/*
 * Sends a request and follows its redirects until another answer, a failed send or a refused hop
 * ends the chain. FollowRedirects counts the hops, NextHop applies the rules, and libcurl's URL
 * parser resolves each location. The caller's url carries the state: it moves on only when a hop
 * is accepted, so after a refusal it still names the address that redirected.
 */
#include "net/download/Redirect.h"

#include "net/download/CurlEasy.h"

#include <curl/curl.h>

#include <memory>

namespace kestrel {

bool IsRedirect(long nStatus) {
    return nStatus == 301 || nStatus == 302 || nStatus == 303 || nStatus == 307 || nStatus == 308;
}

namespace {
// The scheme of url in lower case; empty when it cannot be read.
std::string SchemeOf(const std::string& url) {
    CUrlHandle u(curl_url());
    char* part = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK)
        return {};
    // The returned string is copied before the temporary owner frees libcurl's buffer.
    return std::unique_ptr<char, CurlStringDeleter>(part).get();
}
}  // namespace

bool IsDowngrade(const std::string& from, const std::string& toScheme) {
    return toScheme == "http" && SchemeOf(from) == "https";
}

std::string ResolveRedirect(const std::string& base, const std::string& location, std::string& scheme) {
    // Setting a second URL on the same handle resolves it against the first: path /a/b with
    // location "c" gives /a/c.
    CUrlHandle u(curl_url());
    // Any scheme is parsed, so that the caller can refuse it by name.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK)
        return {};
    scheme = std::unique_ptr<char, CurlStringDeleter>(part).get();
    if (curl_url_get(u.get(), CURLUPART_URL, &part, 0) != CURLUE_OK)
        return {};
    return std::unique_ptr<char, CurlStringDeleter>(part).get();
}

Hop NextHop(std::string& url, const std::string& location, int hops, bool keepEncryption) {
    // hops starts at 0, so five redirects are followed and the sixth is refused.
    if (hops >= kMaxRedirects)
        return Hop::TooMany;
    std::string scheme;
    std::string next = ResolveRedirect(url, location, scheme);
    // A location that cannot be parsed leaves scheme empty and is refused here too.
    if (scheme != "http" && scheme != "https")
        return Hop::OtherScheme;
    // Compares with the address of the current hop, so it must run before url is replaced.
    if (keepEncryption && IsDowngrade(url, scheme))
        return Hop::Downgrade;
    url = std::move(next);
    return Hop::Follow;
}

Hop FollowRedirects(std::string& url, bool keepEncryption, const CResponseHeaders& heads,
                    const std::function<bool(const std::string& url)>& send) {
    for (int hops = 0;; ++hops) {
        // The order matters: heads describes this answer only once send has returned true.
        if (!send(url) || !IsRedirect(heads.Status()) || !heads.location)
            return Hop::Follow;
        if (const Hop hop = NextHop(url, *heads.location, hops, keepEncryption); hop != Hop::Follow)
            return hop;
    }
}

}  // namespace kestrel
