#pragma once
// The one libcurl layer under both HTTP clients, the downloader and the web service:
// libcurl started once, owned handles and header lists, and the settings every request
// of this program goes out with, and the reader of an answer's headers. Redirects follow
// FollowRedirects (Redirect.h), addresses are read and built by Url.h, and failures read
// as CurlErrorText (CurlText.h); each client keeps its own texts around them.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// What the platform's own HTTP stack waits before it gives up: a connection, and a
// transfer slower than one byte a second for as long.
inline constexpr long kConnectTimeoutSec = 60;
inline constexpr long kStallTimeoutSec = 60;

// Starts libcurl for the process on the first call, from whichever thread; every later
// call returns that first result. Nothing else in the program starts it.
CURLcode CurlGlobalInit();

// An easy handle and its cleanup.
// A URL handle of libcurl's URL API, and a string it hands out.
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;
struct CurlStringDeleter {
    void operator()(char* p) const { curl_free(p); }
};

class CCurlEasy {
public:
    CCurlEasy() = default;
    // libcurl started, then a fresh handle; an empty object when either failed.
    static CCurlEasy Open();

    explicit operator bool() const { return m_h != nullptr; }
    CURL* Get() const { return m_h.get(); }
    void Reset() { m_h.reset(); }

private:
    struct Cleanup {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    std::unique_ptr<CURL, Cleanup> m_h;
};

// A request's own header lines; libcurl keeps only a pointer to them.
class CCurlHeaders {
public:
    // False when the line could not be added (the list is then as it was).
    bool Append(const char* line);
    curl_slist* Get() const { return m_list.get(); }
    void Reset() { m_list.reset(); }

private:
    struct Free {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, Free> m_list;
};

// An answer's header block as libcurl hands it over, one line a call (OnLine as
// CURLOPT_HEADERFUNCTION, the object as CURLOPT_HEADERDATA): the status and the first value
// of each header a client reads. A status line starts the block afresh, so an interim 1xx
// answer leaves nothing behind; lines after the final block (trailers) are ignored.
class CResponseHeaders {
public:
    void Clear() { *this = CResponseHeaders(); }
    void Line(std::string_view line);
    static std::size_t OnLine(char* data, std::size_t size, std::size_t n, void* self);

    // The status code; 0 when none could be read.
    int Status() const { return m_nStatus; }
    // The final block has ended: what follows is the body.
    bool Done() const { return m_bDone; }

    std::optional<std::string> contentLength;
    std::optional<std::string> contentRange;
    std::optional<std::string> location;
    std::optional<std::string> retryAfter;

private:
    int m_nStatus = 0;
    bool m_bDone = false;
};

// Sets options on a handle one after another and keeps the first refusal: once one is
// refused the rest are not tried, and the caller sends nothing.
class CCurlOptions {
public:
    explicit CCurlOptions(CURL* h) : m_h(h) {}

    template <typename T>
    CCurlOptions& Set(CURLoption option, T value) {
        if (m_result == CURLE_OK)
            m_result = curl_easy_setopt(m_h, option, value);
        return *this;
    }

    // HTTP and HTTPS only; redirects left to the client, which checks each hop with
    // NextHop; no signals, so that any thread may run a request; the connect and stall
    // limits; the server's certificate and name checked against the system's CA store
    // (libcurl's default on this system, asked for explicitly so that nothing turns it
    // off).
    CCurlOptions& Common(long nStallBytes = 1, long nStallSeconds = kStallTimeoutSec);
    // The address, and the proxy the environment names for it (NetEnv).
    CCurlOptions& Address(const std::string& url);

    // CURLE_OK while every option took, else the code of the first refused one.
    CURLcode Result() const { return m_result; }
    bool Ok() const { return m_result == CURLE_OK; }

private:
    CURL* m_h;
    CURLcode m_result = CURLE_OK;
};

}  // namespace kestrel
