// The libcurl layer both HTTP clients stand on: libcurl started once whatever the
// threads, and a refused option that stops a request instead of sending it half set.

#include "CurlLimits.h"
#include "net/download/CurlEasy.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CurlEasy, StartsOnceForThreadsThatAskTogether) {
    constexpr int kThreads = 8;
    std::latch ready(kThreads);
    std::vector<CURLcode> started(kThreads, CURLE_FAILED_INIT);
    // One element a thread: vector<bool> would pack them into shared words.
    std::vector<char> opened(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            started[i] = kestrel::CurlGlobalInit();
            opened[i] = kestrel::CCurlEasy::Open() ? 1 : 0;
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(started[i], CURLE_OK) << i;
        EXPECT_EQ(opened[i], 1) << i;
    }
}

TEST(CurlEasy, ARefusedOptionEndsTheBatch) {
    const std::string overlong(kOverlongOption, 'a');
    struct Case {
        const char* what;
        void (*set)(kestrel::CCurlOptions&, const std::string&);
    } cases[] = {
        {"an unknown HTTP version",
         [](kestrel::CCurlOptions& o, const std::string&) { o.Set(CURLOPT_HTTP_VERSION, 1000L); }},
        {"an overlong address",
         [](kestrel::CCurlOptions& o, const std::string& s) { o.Address("http://" + s); }},
        {"an overlong agent",
         [](kestrel::CCurlOptions& o, const std::string& s) { o.Set(CURLOPT_USERAGENT, s.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrel::CCurlEasy easy = kestrel::CCurlEasy::Open();
        ASSERT_TRUE(easy);
        kestrel::CCurlOptions options(easy.Get());
        EXPECT_TRUE(options.Common().Ok());
        c.set(options, overlong);
        EXPECT_FALSE(options.Ok());
        const CURLcode refused = options.Result();
        EXPECT_NE(refused, CURLE_OK);
        // Nothing after the refusal is set, and the first code is the one kept.
        int mark = 0;
        options.Set(CURLOPT_PRIVATE, &mark).Set(CURLOPT_HTTP_VERSION, 1000L);
        EXPECT_EQ(options.Result(), refused);
        void* privateData = &mark;
        ASSERT_EQ(curl_easy_getinfo(easy.Get(), CURLINFO_PRIVATE, &privateData), CURLE_OK);
        EXPECT_EQ(privateData, nullptr);
    }
}

TEST(CurlEasy, HeaderListsGrowInOrder) {
    kestrel::CCurlHeaders headers;
    EXPECT_EQ(headers.Get(), nullptr);
    ASSERT_TRUE(headers.Append("A: 1"));
    ASSERT_TRUE(headers.Append("B: 2"));
    const curl_slist* l = headers.Get();
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->data, "A: 1");
    ASSERT_NE(l->next, nullptr);
    EXPECT_STREQ(l->next->data, "B: 2");
    EXPECT_EQ(l->next->next, nullptr);
}

}  // namespace
