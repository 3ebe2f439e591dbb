// The web service transport: one POST, one XML answer.

#include "net/webservice/internal/Transport.h"

#include "core/GbkText.h"
#include "net/download/CurlEasy.h"
#include "net/download/CurlText.h"
#include "net/download/Redirect.h"
#include "net/download/Url.h"
#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/AnswerXml.h"

#include "core/Text.h"

#include <curl/curl.h>

#include <ctime>
#include <exception>
#include <optional>
#include <string>

namespace {

// An answer larger than this is no catalogue; it is refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 32u << 20;

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    std::size_t n = size * count;
    if (body->bytes.size() + n > kMaxAnswerBytes) {
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

int OnProgress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

// A request ended by the user's cancel says so in the words of a cancelled operation.
constexpr std::u16string_view kCancelText = u"已经取消操作!";

// The user reads the failure in Chinese; the log keeps the client's own code and text.
[[noreturn]] void ThrowCurlFailure(const std::atomic<bool>& bAbort, CURL* h, CURLcode rc,
                                   const char* errbuf) {
    const std::u16string shown = rc == CURLE_ABORTED_BY_CALLBACK && bAbort.load()
                                     ? std::u16string(kCancelText)
                                     : std::u16string(kestrel::CurlFailureText(h, rc));
    try {
        throw CWebError("libcurl " + std::to_string(static_cast<int>(rc)) + ": " +
                        (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    } catch (const CWebError&) {
        std::throw_with_nested(CWebError(U16ToUtf8(shown)));
    }
}

}  // namespace

std::unique_ptr<pugi::xml_document> GetResponse(const std::atomic<bool>& bAbort, std::u16string_view url,
                                                std::u16string_view str) {
    std::string bytes = U16ToGbk(str);
    return GetResponse(bAbort, url, bytes.data(), bytes.size());
}

std::unique_ptr<pugi::xml_document> GetResponse(const std::atomic<bool>& bAbort, std::u16string_view url,
                                                const char* buf, std::size_t size) {
    return GetResponse(bAbort, url, buf, size, nullptr);
}

std::unique_ptr<pugi::xml_document> GetResponse(const std::atomic<bool>& bAbort, std::u16string_view url,
                                                const char* buf, std::size_t size,
                                                kestrel::NetFailure* failure) {
    kestrel::NetFailure ignored;
    kestrel::NetFailure& failed = failure ? *failure : ignored;
    failed.kind = kestrel::FailureClass::Permanent;
    if (url.empty())
        return nullptr;
    if (bAbort.load())
        throw CWebError(U16ToUtf8(kCancelText));

    kestrel::CCurlEasy curl = kestrel::CCurlEasy::Open();
    // libcurl adds a form Content-Type and "Expect" to a POST on its own; the service
    // gets neither.
    kestrel::CCurlHeaders headers;
    if (!curl || !headers.Append("Content-Type:") || !headers.Append("Expect:"))
        throw CWebError("无法创建网络连接");

    // A port out of range or a bad host is refused before anything connects; another
    // scheme is left to libcurl, which allows HTTP and HTTPS only.
    std::string urlText = U16ToUtf8(url);
    const kestrel::UrlRead read = kestrel::ReadHttpUrl(urlText);
    if (const std::u16string reason = kestrel::UrlFaultText(read.fault, url); !reason.empty())
        throw CWebError(U16ToUtf8(reason));
    if (!read.url.address.empty())
        urlText = read.url.address;
    Body body;
    char errbuf[CURL_ERROR_SIZE] = {};
    kestrel::CResponseHeaders heads;
    CURL* h = curl.Get();
    // Redirects are followed below, one request per address, so that each hop gets its
    // own proxy and the downloader's limits.
    kestrel::CCurlOptions options(h);
    options.Common()
        .Set(CURLOPT_POST, 1L)
        .Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size))
        .Set(CURLOPT_POSTFIELDS, size ? buf : "")
        .Set(CURLOPT_HTTPHEADER, headers.Get())
        .Set(CURLOPT_WRITEFUNCTION, &OnBody)
        .Set(CURLOPT_WRITEDATA, &body)
        .Set(CURLOPT_ERRORBUFFER, errbuf)
        .Set(CURLOPT_HEADERFUNCTION, &kestrel::CResponseHeaders::OnLine)
        .Set(CURLOPT_HEADERDATA, &heads)
        .Set(CURLOPT_XFERINFOFUNCTION, &OnProgress)
        .Set(CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&bAbort))
        .Set(CURLOPT_NOPROGRESS, 0L);

    // The same query goes to each address a redirect names, its body included: the
    // service takes nothing but POST. It carries what the user typed (a password,
    // feedback), so it never leaves an encrypted connection for a plain one.
    const kestrel::Hop hop = kestrel::FollowRedirects(urlText, true, heads, [&](const std::string& next) {
        body = {};
        heads.Clear();
        errbuf[0] = 0;
        // A setting libcurl refused fails the request before anything is sent.
        if (!options.Address(next).Ok())
            ThrowCurlFailure(bAbort, nullptr, options.Result(), errbuf);
        const CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            if (!body.tooLarge && !bAbort.load())
                failed.kind = kestrel::ClassifyCurl(rc);
            if (body.tooLarge)
                throw CWebError("服务器的回复过大");
            ThrowCurlFailure(bAbort, h, rc, errbuf);
        }
        return true;
    });
    switch (hop) {
    case kestrel::Hop::Follow:
        break;
    case kestrel::Hop::TooMany:
        throw CWebError("服务器地址重定向次数过多!");
    case kestrel::Hop::OtherScheme:
        throw CWebError("服务器地址被重定向到不支持的协议!");
    case kestrel::Hop::Downgrade:
        throw CWebError("服务器地址被重定向到不加密的地址，已拒绝!");
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        failed.kind = kestrel::ClassifyStatus(status);
        failed.status = status;
        failed.retryAfter = kestrel::ParseRetryAfter(heads.retryAfter.value_or(""), std::time(nullptr));
        return nullptr;
    }
    auto doc = ParseAnswer(body.bytes);
    failed.kind = kestrel::FailureClass::None;
    return doc;
}
