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

#include "core/Log.h"
#include "core/Text.h"

#include <curl/curl.h>

#include <ctime>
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

// A request that ended without an answer, in one log line: what the person reads, then
// the client's own words.
kestrel::Failure Logged(kestrel::Failure f, const std::string& detail = {}) {
    StrLog((U16ToUtf8(f.text) + (detail.empty() ? "" : " | " + detail)).c_str(), 0);
    return f;
}

kestrel::Failure Refused(std::u16string_view text,
                         kestrel::FailureKind kind = kestrel::FailureKind::Network) {
    kestrel::Failure f(kind, text);
    f.transience = kestrel::FailureClass::Permanent;
    return Logged(std::move(f));
}

// The person reads the failure in Chinese; the log keeps the client's own code and text.
kestrel::Failure CurlFailure(const std::atomic<bool>& bAbort, CURL* h, CURLcode rc, const char* errbuf) {
    const std::string detail = "libcurl " + std::to_string(static_cast<int>(rc)) + ": " +
                               (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    kestrel::Failure f(kestrel::FailureKind::Network, kestrel::CurlFailureText(h, rc));
    f.transience = h ? kestrel::ClassifyCurl(rc) : kestrel::FailureClass::Permanent;
    if (rc == CURLE_ABORTED_BY_CALLBACK && bAbort.load()) {
        f = kestrel::Failure(kestrel::FailureKind::Cancelled, kCancelText);
        f.transience = kestrel::FailureClass::Permanent;
    }
    return Logged(std::move(f), detail);
}

}  // namespace

kestrel::Result<std::unique_ptr<pugi::xml_document>> Request(const std::atomic<bool>& bAbort,
                                                             std::u16string_view url, std::string_view body) {
    if (url.empty()) {
        kestrel::Failure f(kestrel::FailureKind::Other, u"");
        f.transience = kestrel::FailureClass::Permanent;
        return f;
    }
    if (bAbort.load())
        return Refused(kCancelText, kestrel::FailureKind::Cancelled);

    kestrel::CCurlEasy curl = kestrel::CCurlEasy::Open();
    // libcurl adds a form Content-Type and "Expect" to a POST on its own; the service
    // gets neither.
    kestrel::CCurlHeaders headers;
    if (!curl || !headers.Append("Content-Type:") || !headers.Append("Expect:"))
        return Refused(u"无法创建网络连接");

    // A port out of range or a bad host is refused before anything connects; another
    // scheme is left to libcurl, which allows HTTP and HTTPS only.
    std::string urlText = U16ToUtf8(url);
    const kestrel::UrlRead read = kestrel::ReadHttpUrl(urlText);
    if (const std::u16string reason = kestrel::UrlFaultText(read.fault, url); !reason.empty())
        return Refused(reason);
    if (!read.url.address.empty())
        urlText = read.url.address;
    Body answer;
    char errbuf[CURL_ERROR_SIZE] = {};
    kestrel::CResponseHeaders heads;
    CURL* h = curl.Get();
    // Redirects are followed below, one request per address, so that each hop gets its
    // own proxy and the downloader's limits.
    kestrel::CCurlOptions options(h);
    options.Common()
        .Set(CURLOPT_POST, 1L)
        .Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
        .Set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data())
        .Set(CURLOPT_HTTPHEADER, headers.Get())
        .Set(CURLOPT_WRITEFUNCTION, &OnBody)
        .Set(CURLOPT_WRITEDATA, &answer)
        .Set(CURLOPT_ERRORBUFFER, errbuf)
        .Set(CURLOPT_HEADERFUNCTION, &kestrel::CResponseHeaders::OnLine)
        .Set(CURLOPT_HEADERDATA, &heads)
        .Set(CURLOPT_XFERINFOFUNCTION, &OnProgress)
        .Set(CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&bAbort))
        .Set(CURLOPT_NOPROGRESS, 0L);

    // The same query goes to each address a redirect names, its body included: the
    // service takes nothing but POST. It carries what the user typed (a password,
    // feedback), so it never leaves an encrypted connection for a plain one.
    kestrel::Failure failed;
    const kestrel::Hop hop = kestrel::FollowRedirects(urlText, true, heads, [&](const std::string& next) {
        answer = {};
        heads.Clear();
        errbuf[0] = 0;
        // A setting libcurl refused fails the request before anything is sent.
        if (!options.Address(next).Ok()) {
            failed = CurlFailure(bAbort, nullptr, options.Result(), errbuf);
            return false;
        }
        const CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_OK)
            return true;
        failed = answer.tooLarge ? Refused(u"服务器的回复过大", kestrel::FailureKind::Server)
                                 : CurlFailure(bAbort, h, rc, errbuf);
        return false;
    });
    if (failed)
        return failed;
    switch (hop) {
    case kestrel::Hop::Follow:
        break;
    case kestrel::Hop::TooMany:
        return Refused(u"服务器地址重定向次数过多!", kestrel::FailureKind::Server);
    case kestrel::Hop::OtherScheme:
        return Refused(u"服务器地址被重定向到不支持的协议!", kestrel::FailureKind::Server);
    case kestrel::Hop::Downgrade:
        return Refused(u"服务器地址被重定向到不加密的地址，已拒绝!", kestrel::FailureKind::Server);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        // The request says what failed; the answer says whether to ask again.
        kestrel::Failure f(kestrel::FailureKind::Server, u"");
        f.Answer(status, urlText);
        f.transience = kestrel::ClassifyStatus(status);
        f.retryAfter = kestrel::ParseRetryAfter(heads.retryAfter.value_or(""), std::time(nullptr));
        return f;
    }
    return ParseAnswer(answer.bytes);
}
