/*
 * Turns a libcurl result code into a short text for the user. CurlErrorText looks the code up in a
 * fixed table and falls back to a general text. CurlFailureText first asks the request's handle
 * how far it got, because two codes mean something else once a server has answered, and passes the
 * rest on to CurlErrorText.
 */
#include "net/download/CurlText.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>

namespace kestrel {

namespace {

struct CurlText {
    CURLcode code;
    // Views a string literal, so the text handed to callers stays valid for the whole run.
    std::u16string_view text;
};

// Searched from the front by code, so the order is free, but only the first entry for a code would
// be found.
constexpr CurlText kTexts[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, u"不支持该网址的协议"},
    {CURLE_URL_MALFORMAT, u"网址格式不正确"},
    {CURLE_COULDNT_RESOLVE_PROXY, u"无法解析代理服务器的名称"},
    {CURLE_COULDNT_RESOLVE_HOST, u"无法解析服务器的名称或地址"},
    {CURLE_COULDNT_CONNECT, u"无法与服务器建立连接"},
    {CURLE_WEIRD_SERVER_REPLY, u"服务器返回了无效的回复"},
    {CURLE_HTTP_RETURNED_ERROR, u"服务器返回了错误"},
    {CURLE_WRITE_ERROR, u"保存收到的数据失败"},
    {CURLE_READ_ERROR, u"读取要发送的数据失败"},
    {CURLE_OUT_OF_MEMORY, u"内存不足"},
    {CURLE_OPERATION_TIMEDOUT, u"操作超时"},
    {CURLE_SSL_CONNECT_ERROR, u"无法建立安全连接（TLS）"},
    {CURLE_ABORTED_BY_CALLBACK, u"操作已被用户取消"},
    {CURLE_TOO_MANY_REDIRECTS, u"重定向次数过多"},
    {CURLE_GOT_NOTHING, u"服务器没有返回任何数据"},
    {CURLE_SEND_ERROR, u"发送数据失败"},
    {CURLE_RECV_ERROR, u"接收数据失败"},
    {CURLE_SSL_CERTPROBLEM, u"安全证书有问题"},
    {CURLE_SSL_CIPHER, u"无法建立安全连接（TLS）"},
    {CURLE_PEER_FAILED_VERIFICATION, u"服务器的安全证书无效"},
    {CURLE_SSL_CACERT_BADFILE, u"无法读取受信任的根证书"},
    {CURLE_PARTIAL_FILE, u"传输的数据不完整"},
    {CURLE_LOGIN_DENIED, u"服务器拒绝登录"},
    {CURLE_AUTH_ERROR, u"身份验证失败"},
    {CURLE_HTTP2, u"HTTP/2 协议错误"},
    {CURLE_HTTP2_STREAM, u"HTTP/2 协议错误"},
    {CURLE_PROXY, u"代理服务器出错"},
};

}  // namespace

std::u16string_view CurlErrorText(int nCode) {
    const auto it = std::find_if(std::begin(kTexts), std::end(kTexts),
                                 [nCode](const CurlText& t) { return t.code == nCode; });
    return it != std::end(kTexts) ? it->text : u"网络请求失败";
}

std::u16string_view CurlFailureText(CURL* h, int nCode) {
    // The handle must still hold the finished transfer, since curl_easy_getinfo reads its details
    // from there. A null handle skips both special cases.
    if (h && nCode == CURLE_UNSUPPORTED_PROTOCOL) {
        // Only the http and https schemes are let through, so a request that reached a
        // server met an answer in no protocol it knows.
        const char* ip = nullptr;
        // No address means no connection was made, so the scheme itself was refused and the
        // table's text is right.
        if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && ip[0])
            return u"服务器的回复不是HTTP格式";
    }
    if (h && nCode == CURLE_OUT_OF_MEMORY) {
        // The status line was read: the headers after it were more than libcurl takes.
        long status = 0;
        // A status of 200 with this code gives the text about long headers; status 0 means no
        // answer was read, and the plain out-of-memory text stands.
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
            return u"服务器回复的头部过长";
    }
    return CurlErrorText(nCode);
}

}  // namespace kestrel
