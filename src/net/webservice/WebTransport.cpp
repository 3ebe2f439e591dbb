// The web service transport: one POST, one XML answer.

#include "core/GbkText.h"
#include "core/NetEnv.h"
#include "net/download/CurlText.h"
#include "net/download/Redirect.h"
#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"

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
// libcurl waits forever by default; these stand for the usual client defaults.
constexpr long kConnectTimeoutS = 60;
constexpr long kStallTimeoutS = 60;

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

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

int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return CWebGlobal::g_bAbort.load() ? 1 : 0;
}

// A request ended by the user's cancel says so in the words of a cancelled operation.
constexpr std::u16string_view kCancelText = u"已经取消操作!";

// The user reads the failure in Chinese; the log keeps the client's own code and text.
[[noreturn]] void ThrowCurlFailure(CURLcode rc, const char* errbuf) {
    const std::u16string shown = rc == CURLE_ABORTED_BY_CALLBACK && CWebGlobal::g_bAbort.load()
                                     ? std::u16string(kCancelText)
                                     : std::u16string(kestrel::CurlErrorText(rc));
    try {
        throw CWebError("libcurl " + std::to_string(static_cast<int>(rc)) + ": " +
                        (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    } catch (const CWebError&) {
        std::throw_with_nested(CWebError(U16ToUtf8(shown)));
    }
}

void EnsureCurlGlobal() {
    static const bool done = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
    (void)done;
}

}  // namespace

std::unique_ptr<pugi::xml_document> CWebGlobal::GetResponse(std::u16string_view url,
                                                            std::u16string_view str) {
    std::string bytes = U16ToGbk(str);
    return GetResponse(url, bytes.data(), bytes.size());
}

std::unique_ptr<pugi::xml_document> CWebGlobal::GetResponse(std::u16string_view url, const char* buf,
                                                            std::size_t size) {
    return GetResponse(url, buf, size, nullptr);
}

std::unique_ptr<pugi::xml_document> CWebGlobal::GetResponse(std::u16string_view url, const char* buf,
                                                            std::size_t size, kestrel::NetFailure* failure) {
    kestrel::NetFailure ignored;
    kestrel::NetFailure& failed = failure ? *failure : ignored;
    failed.kind = kestrel::FailureClass::Permanent;
    if (url.empty())
        return nullptr;
    if (g_bAbort.load())
        throw CWebError(U16ToUtf8(kCancelText));
    EnsureCurlGlobal();

    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl)
        throw CWebError("无法创建网络连接");
    // libcurl adds a form Content-Type and "Expect" to a POST on its own; the service
    // gets neither.
    curl_slist* raw = curl_slist_append(nullptr, "Content-Type:");
    if (raw)
        raw = curl_slist_append(raw, "Expect:");
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers(raw);
    if (!headers)
        throw CWebError("无法创建网络连接");

    std::string urlText = U16ToUtf8(url);
    Body body;
    char errbuf[CURL_ERROR_SIZE] = {};
    Heads heads;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one request per address, so that each hop gets its
    // own proxy and the downloader's limits.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, size ? buf : "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &heads);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    long status = 0;
    for (int hops = 0;; ++hops) {
        const kestrel::ProxySetting proxy = kestrel::ProxyFor(urlText);
        curl_easy_setopt(h, CURLOPT_URL, urlText.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
        body = {};
        heads = {};
        errbuf[0] = 0;
        CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            if (!body.tooLarge && !g_bAbort.load())
                failed.kind = kestrel::ClassifyCurl(rc);
            if (body.tooLarge)
                throw CWebError("服务器的回复过大");
            ThrowCurlFailure(rc, errbuf);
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
        failed.retryAfter = kestrel::ParseRetryAfter(heads.retryAfter, std::time(nullptr));
        return nullptr;
    }
    auto doc = ParseAnswer(body.bytes);
    failed.kind = kestrel::FailureClass::None;
    return doc;
}

std::unique_ptr<pugi::xml_document> ParseAnswer(std::string_view gbk) {
    std::string text = GbkToUtf8(gbk);
    auto doc = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result parsed = doc->load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
    if (!parsed)
        throw CWebError(std::string("回复的XML格式错误：") + parsed.description() + "（位置 " +
                        std::to_string(parsed.offset) + "）");
    return doc;
}
