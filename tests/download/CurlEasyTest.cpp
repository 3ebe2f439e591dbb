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
    // Holds the threads until the eighth arrives, so that their first calls to CurlGlobalInit
    // overlap as closely as possible.
    std::latch ready(kThreads);
    // Filled with a failure code, so a slot that no thread wrote cannot pass for a successful
    // start.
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
    // The slots are read only after the joins; these order the threads' plain writes before the
    // checks, so no lock is needed.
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
        // The lambdas below capture nothing and so convert to this plain function pointer; the
        // overlong text reaches them as an argument instead.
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
        // The common options must be accepted first, or the refusal below could not be put down to
        // the case's own option.
        EXPECT_TRUE(options.Common().Ok());
        c.set(options, overlong);
        EXPECT_FALSE(options.Ok());
        const CURLcode refused = options.Result();
        EXPECT_NE(refused, CURLE_OK);
        // Nothing after the refusal is set, and the first code is the one kept.
        int mark = 0;
        options.Set(CURLOPT_PRIVATE, &mark).Set(CURLOPT_HTTP_VERSION, 1000L);
        EXPECT_EQ(options.Result(), refused);
        // Starts at a non-null address, so the null found below proves two things: getinfo wrote
        // the variable, and CURLOPT_PRIVATE was skipped after the refusal.
        void* privateData = &mark;
        ASSERT_EQ(curl_easy_getinfo(easy.Get(), CURLINFO_PRIVATE, &privateData), CURLE_OK);
        EXPECT_EQ(privateData, nullptr);
    }
}

TEST(CurlEasy, HeaderListsGrowInOrder) {
    kestrel::CCurlHeaders headers;
    // A list without entries is a null pointer, which libcurl takes as no custom headers.
    EXPECT_EQ(headers.Get(), nullptr);
    ASSERT_TRUE(headers.Append("A: 1"));
    ASSERT_TRUE(headers.Append("B: 2"));
    const curl_slist* l = headers.Get();
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->data, "A: 1");
    ASSERT_NE(l->next, nullptr);
    EXPECT_STREQ(l->next->data, "B: 2");
    // The end of the chain: two appends gave exactly two nodes, with the first one still at the
    // head.
    EXPECT_EQ(l->next->next, nullptr);
}

// The one header reader of both clients, fed line by line as libcurl hands them over.
TEST(CurlEasy, ResponseHeadersKeepTheFinalBlocksFirstValues) {
    // The expected state after the last line. done turns true at the blank line that ends a final
    // block; the blank line after a 1xx status leaves it false, since another block has to follow.
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        int status;
        bool done;
        const char* location;  // null: none
        const char* length;
    } cases[] = {
        {"a plain answer",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "\r\n"},
         200,
         true,
         nullptr,
         "10"},
        {"names in any case, blanks around the value",
         {"HTTP/1.1 302 Found\r\n", "LOCATION:   /next  \r\n", "content-length:\t0\r\n", "\r\n"},
         302,
         true,
         "/next",
         "0"},
        // An interim answer's lines are not the final answer's.
        {"after 100 Continue",
         {"HTTP/1.1 100 Continue\r\n", "Location: /interim\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
          "Content-Length: 5\r\n", "\r\n"},
         200,
         true,
         nullptr,
         "5"},
        {"the first of two values",
         {"HTTP/1.1 301 Moved\r\n", "Location: /a\r\n", "Location: /b\r\n", "\r\n"},
         301,
         true,
         "/a",
         nullptr},
        // Trailers of a chunked body come after the block: they change nothing.
        {"trailers",
         {"HTTP/1.1 200 OK\r\n", "\r\n", "Content-Length: 99\r\n", "HTTP/1.1 500 Oops\r\n"},
         200,
         true,
         nullptr,
         nullptr},
        {"a status that is no number", {"HTTP/1.1 2x0 Odd\r\n", "\r\n"}, 0, true, nullptr, nullptr},
        {"still in the interim block",
         {"HTTP/1.1 103 Early Hints\r\n", "\r\n"},
         103,
         false,
         nullptr,
         nullptr},
        {"a line without a colon", {"HTTP/2 200\r\n", "garbage\r\n"}, 200, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrel::CResponseHeaders heads;
        for (const char* line : c.lines) {
            // OnLine takes a mutable char pointer, as libcurl's header callback does, so each
            // literal is copied first.
            std::string text(line);
            // The byte count is size times count, here 1 times the length. The callback has to
            // return exactly that, because libcurl takes any other number as an order to end the
            // transfer. Even garbage and trailers are therefore accepted in full.
            EXPECT_EQ(kestrel::CResponseHeaders::OnLine(text.data(), 1, text.size(), &heads), text.size());
        }
        EXPECT_EQ(heads.Status(), c.status);
        EXPECT_EQ(heads.Done(), c.done);
        // A missing header and a null expectation both become "(none)", so one comparison covers
        // presence and value, and a header that is present but empty would still differ from a
        // missing one.
        EXPECT_EQ(heads.location.value_or("(none)"), c.location ? c.location : "(none)");
        EXPECT_EQ(heads.contentLength.value_or("(none)"), c.length ? c.length : "(none)");
        // One object can serve several requests only if Clear drops the status, the done mark and
        // the stored values together.
        heads.Clear();
        EXPECT_EQ(heads.Status(), 0);
        EXPECT_FALSE(heads.Done());
        EXPECT_FALSE(heads.location);
    }
}

}  // namespace
