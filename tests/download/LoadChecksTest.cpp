// The size query's judgement of status, Content-Range and Content-Length, header by
// header, without a server.

#include "net/download/LoadChecks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kestrel;

namespace {

std::u16string Text(const char16_t* s) { return s ? s : u""; }

}  // namespace

TEST(LoadChecks, Status) {
    struct Case {
        int status;
        std::uint64_t start;
        std::u16string error;
    };
    const Case cases[] = {
        {200, 0, u""},
        {206, 100, u""},
        {206, 0x80000000u, u""},
        {200, 0x100000000u, u"检测请求下载文件的回复失败!"},  // 2^32 is no fresh request
        {206, 0, u"检测请求下载文件的回复失败!"},             // a fresh request answered in part
        {200, 100, u"检测请求下载文件的回复失败!"},           // a resume answered with the whole file
        {404, 0, u"要下载的文件不存在!"},
        {404, 100, u"要下载的文件不存在!"},
        {408, 0, u"等待请求下载文件的回复超时!"},
        {401, 0, u"检测请求下载文件的回复失败!"},
        {407, 100, u"检测请求下载文件的回复失败!"},
        {500, 0, u"检测请求下载文件的回复失败!"},
        {0, 0, u"检测请求下载文件的回复失败! 请重新操作。"},  // no status line could be read
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(StatusError(c.status, c.start)), c.error) << c.status << " from " << c.start;
}

TEST(LoadChecks, ContentRange) {
    struct Case {
        std::optional<std::string> header;
        std::uint64_t start;
        std::u16string error;
    };
    const Case cases[] = {
        {"bytes 100-199/200", 100, u""},
        {"bytes 100-", 100, u""},
        {std::nullopt, 100, u"无法进行断点继传!"},
        {"bytes 101-199/200", 100, u"断点继传定位错误!"},
        {"bytes 0-199/200", 100, u"断点继传定位错误!"},
        {"bytes", 100, u"断点继传定位错误!"},
        {"", 100, u"断点继传定位错误!"},
        {"bytes */200", 100, u"断点继传定位错误!"},
        {"bytes 99999999999999999999-", 100, u"断点继传定位错误!"},  // saturates, never wraps
        // Offsets past 2 and 4 GiB are compared whole, not in their low 32 bits.
        {"bytes 2362232013-2684354559/2684354560", 2362232013u, u""},
        {"bytes 6442450944-6442450999/6442451000", 6442450944u, u""},
        {"bytes 2147483648-", 6442450944u, u"断点继传定位错误!"},
        {"bytes 2147483648-", 0x80000000u, u""},
        {"bytes 9223372036854775807-", 0xFFFFFFFFFFFFFFFFu, u"断点继传定位错误!"},
    };
    for (const Case& c : cases) {
        const auto view = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(Text(RangeError(view, c.start)), c.error) << c.header.value_or("(none)");
    }
}

TEST(LoadChecks, ContentLength) {
    struct Case {
        std::optional<std::string> header;
        std::uint64_t before;
        std::u16string error;
        std::int64_t total;
    };
    const Case cases[] = {
        {"1000", 0, u"", 1000},
        {"1000", 500, u"", 1500},  // a resume: the whole file's length
        {"0", 0, u"", 0},
        {" 42 ", 0, u"", 42},
        {std::nullopt, 0, u"无法获取待下载文件的长度!", -1},
        {"", 0, u"无法获取待下载文件的长度!", -1},
        {"abc", 0, u"无法获取待下载文件的长度!", -1},
        {"-5", 0, u"无法获取待下载文件的长度!", -1},
        {"2147483647", 0, u"", 2147483647},
        // Packages of 2 GiB and more: lengths are 64-bit.
        {"2147483648", 0, u"", 2147483648},
        {"2147483647", 1, u"", 2147483648},
        {"322122547", 2362232013u, u"", 2684354560},
        {"4294967296", 4294967296u, u"", 8589934592},
        // A total that no file offset holds.
        {"9223372036854775806", 0, u"", 9223372036854775806},
        {"9223372036854775807", 0, u"无法获取待下载文件的长度!", -1},
        {"9223372036854775800", 7, u"无法获取待下载文件的长度!", -1},
        {"1", 0xFFFFFFFFFFFFFFFFu, u"无法获取待下载文件的长度!", -1},
        {"99999999999999999999999", 0, u"无法获取待下载文件的长度!", -1},
    };
    for (const Case& c : cases) {
        const auto view = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        const LengthCheck r = CheckLength(view, c.before);
        EXPECT_EQ(Text(r.error), c.error) << c.header.value_or("(none)");
        EXPECT_EQ(r.nTotal, c.total) << c.header.value_or("(none)");
    }
}
