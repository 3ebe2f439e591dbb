// Addresses as both HTTP clients read and build them: what a server is, which port, and
// how a path and its query go on the wire.

#include "net/download/Url.h"

#include <gtest/gtest.h>

using kestrel::UrlFault;

namespace {

TEST(Url, ReadsServerHostPortAndPath) {
    struct Case {
        const char* text;
        UrlFault fault;
        const char* server;  // the rest only without a fault (NoSlash: server and port)
        const char* host;
        std::uint16_t port;
        const char* path;
    } cases[] = {
        {"http://example.org/maps/", UrlFault::None, "http://example.org", "example.org", 80, "/maps/"},
        {"https://example.org/x", UrlFault::None, "https://example.org", "example.org", 443, "/x"},
        {"http://example.org:8080/x?a=1", UrlFault::None, "http://example.org:8080", "example.org", 8080,
         "/x?a=1"},
        {"http://[::1]:8080/", UrlFault::None, "http://[::1]:8080", "[::1]", 8080, "/"},
        {"https://[2001:db8::7]/p", UrlFault::None, "https://[2001:db8::7]", "[2001:db8::7]", 443, "/p"},
        {"http://user@example.org/x", UrlFault::None, "http://user@example.org", "example.org", 80, "/x"},
        // The path as given: escaping is for the wire, not for the caller's text.
        {"http://example.org/地图 数据/a.zip", UrlFault::None, "http://example.org", "example.org", 80,
         "/地图 数据/a.zip"},
        {"http://example.org", UrlFault::NoSlash, "http://example.org", "example.org", 80, ""},
        {"http://example.org#x/y", UrlFault::NoSlash, "http://example.org", "example.org", 80, ""},
        {"http://example.org:70000/x", UrlFault::Port, "", "", 0, ""},
        {"http://example.org:65536/x", UrlFault::Port, "", "", 0, ""},
        {"http://example.org:0/x", UrlFault::Port, "", "", 0, ""},
        {"http://example.org:-1/x", UrlFault::Port, "", "", 0, ""},
        {"http://example.org:99999999999999999999/x", UrlFault::Port, "", "", 0, ""},
        {"http://[::1/x", UrlFault::Host, "", "", 0, ""},
        {"http:///x", UrlFault::Host, "", "", 0, ""},
        {"http:// /x", UrlFault::Host, "", "", 0, ""},
        {"ftp://example.org/x", UrlFault::Scheme, "", "", 0, ""},
        {"HTTP://example.org/x", UrlFault::Scheme, "", "", 0, ""},
        {"", UrlFault::Scheme, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const kestrel::UrlRead r = kestrel::ReadHttpUrl(c.text);
        EXPECT_EQ(r.fault, c.fault);
        if (r.fault != UrlFault::None && r.fault != UrlFault::NoSlash)
            continue;
        EXPECT_EQ(r.url.server, c.server);
        EXPECT_EQ(r.url.host, c.host);
        EXPECT_EQ(r.url.port, c.port);
        EXPECT_EQ(r.url.path, c.path);
    }
}

TEST(Url, BuildsEscapedAddresses) {
    struct Case {
        const char* server;
        const char* pathAndQuery;
        const char* address;  // empty: refused; libcurl writes escapes in lower case
    } cases[] = {
        {"http://example.org", "/maps/a.zip", "http://example.org/maps/a.zip"},
        {"http://example.org:8080", "/中文 包.zip",
         "http://example.org:8080/%e4%b8%ad%e6%96%87%20%e5%8c%85.zip"},
        // The query keeps its separators; its blanks and Chinese are escaped alike.
        {"http://example.org", "/get?file=a b.zip&city=北京",
         "http://example.org/get?file=a%20b.zip&city=%e5%8c%97%e4%ba%ac"},
        {"http://example.org", "/a?b=1?c=2", "http://example.org/a?b=1?c=2"},
        // An escape stays as it is; a lone "%" is a character.
        {"http://example.org", "/a%20b.zip", "http://example.org/a%20b.zip"},
        {"http://example.org", "/100%.zip", "http://example.org/100%25.zip"},
        {"http://example.org", "/a%2", "http://example.org/a%252"},
        // "#" is part of a name, not a fragment that would be left unsent.
        {"http://example.org", "/no#1.zip", "http://example.org/no%231.zip"},
        {"http://example.org", "/a\"<>\\^`{|}", "http://example.org/a%22%3c%3e%5c%5e%60%7b%7c%7d"},
        {"http://[::1]:8080", "/x.zip", "http://[::1]:8080/x.zip"},
        {"https://user@example.org", "/x", "https://user@example.org/x"},
        {"http://example.org", "x.zip", ""},
        {"not an address", "/x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathAndQuery);
        EXPECT_EQ(kestrel::BuildUrl(c.server, c.pathAndQuery), c.address);
    }
}

TEST(Url, FaultTextsNameTheAddress) {
    EXPECT_EQ(kestrel::UrlFaultText(UrlFault::Port, u"http://h:70000/"), u"地址 http://h:70000/ 的端口无效");
    EXPECT_EQ(kestrel::UrlFaultText(UrlFault::Host, u"http://[::1/"), u"地址 http://[::1/ 的主机名无效");
    EXPECT_EQ(kestrel::UrlFaultText(UrlFault::Malformed, u"http://h/\x01"), u"地址 http://h/\x01 无效");
    EXPECT_EQ(kestrel::UrlFaultText(UrlFault::Scheme, u"ftp://h/"), u"");
}

}  // namespace
