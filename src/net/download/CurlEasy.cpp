#include "net/download/CurlEasy.h"

#include "core/NetEnv.h"

namespace kestrel {

CURLcode CurlGlobalInit() {
    // libcurl's global start is not safe against itself on another thread; the static's
    // initialisation is, and runs once.
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    return started;
}

CCurlEasy CCurlEasy::Open() {
    CCurlEasy easy;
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
    m_list.reset(next);
    return true;
}

CCurlOptions& CCurlOptions::Common(long nStallBytes, long nStallSeconds) {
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
    return Set(CURLOPT_URL, url.c_str())
        .Set(CURLOPT_PROXY, proxy.proxy.c_str())
        .Set(CURLOPT_NOPROXY, proxy.noProxy.c_str());
}

}  // namespace kestrel
