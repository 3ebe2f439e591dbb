// The web service transport: one POST, one XML answer.

#include "net/webservice/internal/Transport.h"

#include "core/GbkText.h"
#include "net/download/CurlEasy.h"
#include "net/download/CurlText.h"
#include "net/download/Redirect.h"
#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/AnswerXml.h"

#include "core/Text.h"

#include <curl/curl.h>

#include <cctype>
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

// The header lines wanted of an answer; the first of each counts.
struct Heads {
    std::string retryAfter;
    std::optional<std::string> location;
};

// The value of the header line if its name is name (lower case, with the colon).
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
    if (line.size() <= name.size())
        return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return std::nullopt;
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return value;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    const std::string_view line(data, size * count);
    auto* heads = static_cast<Heads*>(user);
    if (auto value = HeaderValue(line, "retry-after:"); value && heads->retryAfter.empty())
        heads->retryAfter = *value;
    else if (auto where = HeaderValue(line, "location:"); where && !heads->location)
        heads->location = std::string(*where);
    return size * count;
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

    std::string urlText = U16ToUtf8(url);
    Body body;
    char errbuf[CURL_ERROR_SIZE] = {};
    Heads heads;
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
        .Set(CURLOPT_HEADERFUNCTION, &OnHeader)
        .Set(CURLOPT_HEADERDATA, &heads)
        .Set(CURLOPT_XFERINFOFUNCTION, &OnProgress)
        .Set(CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&bAbort))
        .Set(CURLOPT_NOPROGRESS, 0L);

    long status = 0;
    for (int hops = 0;; ++hops) {
        body = {};
        heads = {};
        errbuf[0] = 0;
        // A setting libcurl refused fails the request before anything is sent.
        if (!options.Address(urlText).Ok())
            ThrowCurlFailure(bAbort, nullptr, options.Result(), errbuf);
        CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            if (!body.tooLarge && !bAbort.load())
                failed.kind = kestrel::ClassifyCurl(rc);
            if (body.tooLarge)
                throw CWebError("服务器的回复过大");
            ThrowCurlFailure(bAbort, h, rc, errbuf);
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!kestrel::IsRedirect(status) || !heads.location)
            break;
        // The same query goes to the next address, its body included: the service
        // takes nothing but POST. It carries what the user typed (a password, feedback),
        // so it never leaves an encrypted connection for a plain one.
        switch (kestrel::NextHop(urlText, *heads.location, hops, true)) {
        case kestrel::Hop::Follow:
            break;
        case kestrel::Hop::TooMany:
            throw CWebError("服务器地址重定向次数过多!");
        case kestrel::Hop::OtherScheme:
            throw CWebError("服务器地址被重定向到不支持的协议!");
        case kestrel::Hop::Downgrade:
            throw CWebError("服务器地址被重定向到不加密的地址，已拒绝!");
        }
    }
    if (status != 200) {
        failed.kind = kestrel::ClassifyStatus(status);
        failed.status = status;
        failed.retryAfter = kestrel::ParseRetryAfter(heads.retryAfter, std::time(nullptr));
        return nullptr;
    }
    auto doc = ParseAnswer(body.bytes);
    failed.kind = kestrel::FailureClass::None;
    return doc;
}
