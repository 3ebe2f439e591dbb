/*
 * Wraps the libcurl calls a request is built from and reads the headers of its answer. A handle
 * comes from CCurlEasy::Open, CCurlOptions sets it up in a chain that stops at the first refusal,
 * and libcurl then feeds OnLine one header line at a time. CResponseHeaders is a small state
 * machine over those lines: a status line resets it, and the blank line after a final answer
 * closes it.
 */
#include "net/download/CurlEasy.h"

#include "core/NetEnv.h"
#include "core/StrUtil.h"

namespace kestrel {

CURLcode CurlGlobalInit() {
    // libcurl's global start is not safe against itself on another thread; the static's
    // initialisation is, and runs once.
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    return started;
}

CCurlEasy CCurlEasy::Open() {
    CCurlEasy easy;
    // Checked first because curl_easy_init would otherwise start libcurl by itself, outside the
    // guarded static.
    if (CurlGlobalInit() == CURLE_OK)
        easy.m_h.reset(curl_easy_init());
    return easy;
}

bool CCurlHeaders::Append(const char* line) {
    curl_slist* next = curl_slist_append(m_list.get(), line);
    if (!next)
        return false;
    // The old head is now part of next.
    (void)m_list.release();
    // Without the release above, reset would free nodes that next still uses.
    m_list.reset(next);
    return true;
}

namespace {
// A header line's text: blanks before it, blanks and the line end after it.
std::string_view Trim(std::string_view s) {
    return Str::TrimRight(Str::TrimLeft(s, Str::kBlanks), Str::kWhiteSpace);
}
}  // namespace

void CResponseHeaders::Line(std::string_view line) {
    // Once done, even a new status line is ignored, so the object needs Clear before it serves
    // another request.
    if (m_bDone)
        return;
    if (line.starts_with("HTTP/")) {
        *this = CResponseHeaders();
        // In "HTTP/1.1 206 Partial Content" the space is at 8 and the three characters from 9 give
        // 206. A code that is missing or outside 100 to 999 leaves the status 0.
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            bool digits = false;
            const std::int64_t status = Str::LeadingNumber(
                Str::TrimLeft(line.substr(space + 1, 3), Str::kBlanks), Str::Overflow::Saturate, &digits);
            m_nStatus = digits && status >= 100 && status <= 999 ? static_cast<int>(status) : 0;
        }
        return;
    }
    const std::string_view text = Trim(line);
    if (text.empty()) {
        // A blank line after 100 keeps the object open for the answer that follows; after 200, or
        // an unreadable status, it ends the headers.
        if (m_nStatus == 0 || m_nStatus >= 200)
            m_bDone = true;
        return;
    }
    // Split at the first colon only, so the colons inside a Location address stay in the value.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = Trim(text.substr(0, colon));
    std::optional<std::string>* field = Str::EqualsNoCase(name, "Content-Length")  ? &contentLength
                                        : Str::EqualsNoCase(name, "Content-Range") ? &contentRange
                                        : Str::EqualsNoCase(name, "Location")      ? &location
                                        : Str::EqualsNoCase(name, "Retry-After")   ? &retryAfter
                                                                                   : nullptr;
    // A header present with an empty value still fills its field, and later repeats are ignored.
    if (field && !*field)
        *field = std::string(Trim(text.substr(colon + 1)));
}

std::size_t CResponseHeaders::OnLine(char* data, std::size_t size, std::size_t n, void* self) {
    static_cast<CResponseHeaders*>(self)->Line(std::string_view(data, size * n));
    // Any other count makes libcurl fail the transfer.
    return size * n;
}

CCurlOptions& CCurlOptions::Common(long nStallBytes, long nStallSeconds) {
    // curl_easy_setopt is variadic and reads these numbers as long, hence the L suffixes.
    return Set(CURLOPT_PROTOCOLS_STR, "http,https")
        .Set(CURLOPT_FOLLOWLOCATION, 0L)
        .Set(CURLOPT_NOSIGNAL, 1L)
        .Set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec)
        .Set(CURLOPT_LOW_SPEED_LIMIT, nStallBytes)
        .Set(CURLOPT_LOW_SPEED_TIME, nStallSeconds)
        .Set(CURLOPT_SSL_VERIFYPEER, 1L)
        .Set(CURLOPT_SSL_VERIFYHOST, 2L);
}

CCurlOptions& CCurlOptions::Address(const std::string& url) {
    // libcurl copies the texts: the setting may go out of scope.
    const ProxySetting proxy = ProxyFor(url);
    // The proxy texts are set on every request, so they replace libcurl's own reading of the proxy
    // variables.
    return Set(CURLOPT_URL, url.c_str())
        .Set(CURLOPT_PROXY, proxy.proxy.c_str())
        .Set(CURLOPT_NOPROXY, proxy.noProxy.c_str());
}

}  // namespace kestrel
