// Where a redirect leads, and which ones a query may not follow.

#include "net/download/Redirect.h"

#include <gtest/gtest.h>

namespace {

// ResolveRedirect returns the absolute address and hands its scheme back through the third
// argument. A relative location replaces the last path segment, so "z" against /x/y gives /x/z,
// and "//c.example/p" borrows only the scheme of the base. The ftp and file rows resolve normally,
// because refusing a scheme is left to NextHop.
TEST(Redirect, LocationIsResolvedAgainstTheRequest) {
    struct Case {
        const char* base;
        const char* location;
        const char* next;  // empty: unreadable
        const char* scheme;
    } cases[] = {
        {"http://a.example/x/y?q=1", "/z", "http://a.example/z", "http"},
        {"http://a.example/x/y", "z", "http://a.example/x/z", "http"},
        {"http://a.example/x", "HTTPS://b.example:8443/p", "https://b.example:8443/p", "https"},
        {"https://a.example/x", "//c.example/p", "https://c.example/p", "https"},
        {"http://a.example/x", "ftp://b.example/p", "ftp://b.example/p", "ftp"},
        {"http://a.example/x", "file:///etc/passwd", "file:///etc/passwd", "file"},
        {"http://a.example/x", "http://[bad", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        std::string scheme;
        EXPECT_EQ(kestrel::ResolveRedirect(c.base, c.location, scheme), c.next);
        // An unreadable location is signalled by the empty result alone; the scheme it leaves
        // behind is not part of the contract.
        if (*c.next) {
            EXPECT_EQ(scheme, c.scheme);
        }
    }
}

// The first argument is a whole address whose scheme is matched without regard to case, while the
// second is a bare scheme such as ResolveRedirect yields.
TEST(Redirect, OnlyHttpsToHttpIsADowngrade) {
    struct Case {
        const char* from;
        const char* to;
        bool downgrade;
    } cases[] = {
        {"https://a.example/x", "http", true},   {"HTTPS://a.example/x", "http", true},
        {"https://a.example/x", "https", false}, {"http://a.example/x", "http", false},
        {"http://a.example/x", "https", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(kestrel::IsDowngrade(c.from, c.to), c.downgrade);
    }
}

// The hop count is the number of redirects already followed: 4 still allows a fifth, 5 is TooMany.
// An unreadable location gets the same verdict as a foreign scheme, and https to http is refused
// only when keepEncryption is set.
TEST(Redirect, NextHopKeepsTheRulesOfBothClients) {
    struct Case {
        const char* url;
        const char* location;
        int hops;
        bool keepEncryption;
        kestrel::Hop verdict;
        const char* next;  // the url afterwards
    } cases[] = {
        {"http://a.example/x", "/y", 0, false, kestrel::Hop::Follow, "http://a.example/y"},
        {"http://a.example/x", "/y", 4, true, kestrel::Hop::Follow, "http://a.example/y"},
        {"http://a.example/x", "/y", 5, false, kestrel::Hop::TooMany, "http://a.example/x"},
        {"http://a.example/x", "ftp://b.example/", 0, false, kestrel::Hop::OtherScheme, "http://a.example/x"},
        {"http://a.example/x", "http://[bad", 0, false, kestrel::Hop::OtherScheme, "http://a.example/x"},
        {"https://a.example/x", "http://b.example/", 0, true, kestrel::Hop::Downgrade, "https://a.example/x"},
        {"https://a.example/x", "http://b.example/", 0, false, kestrel::Hop::Follow, "http://b.example/"},
        {"http://a.example/x", "https://b.example/", 0, true, kestrel::Hop::Follow, "https://b.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " -> " + c.location);
        std::string url = c.url;
        EXPECT_EQ(kestrel::NextHop(url, c.location, c.hops, c.keepEncryption), c.verdict);
        // Checked for refusals too: NextHop rewrites the url only on Follow, so after a refusal
        // the caller still holds the address that sent the redirect.
        EXPECT_EQ(url, c.next);
    }
}

}  // namespace
