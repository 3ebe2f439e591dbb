/*
 * Builds Failure values through their chained setters and checks the two texts made from them: the
 * reason shown to a person and the line written to the log. Each setter adds one known part, and
 * parts that were not given leave no trace in the text. The log test works on the global
 * g_stDefaultLog, so it redirects that log and puts its path back.
 */
#include "core/Failure.h"

#include "TempDir.h"
#include "core/Log.h"
#include "core/Text.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using kestrel::Failure;
using kestrel::FailureKind;

// What the person reads under the text: only the parts that are known, in one order.
TEST(Failure, TheReasonNamesWhatIsKnown) {
    struct Case {
        const char* what;
        Failure f;
        std::u16string reason;
    };
    // The subject is followed by a full-width colon, later parts by full-width commas. Sizes
    // switch units: 3 * 1024 * 1024 + 512 * 1024 bytes read as 3.50 MB, while 1000 stays in bytes.
    const Case cases[] = {
        {"nothing beyond the text", Failure(FailureKind::Other, u"未能完成操作!"), u""},
        {"a server's answer",
         Failure(FailureKind::Server, u"").About(u"北京市").Answer(404, "http://127.0.0.1:8080/data/a.zip"),
         u"北京市：服务器回复状态 404，地址 http://127.0.0.1:8080/data/a.zip"},
        {"a file the system refused", Failure(FailureKind::Disk, u"").At("/home/u/Data/a.zip.td1", EACCES),
         u"路径 /home/u/Data/a.zip.td1，权限不够"},
        {"a damaged entry",
         Failure(FailureKind::Package, u"").About(u"上海市").Because(u"数据已损坏").InEntry(u"map/a.dat"),
         u"上海市：数据已损坏，条目 map/a.dat"},
        {"room on the phone", Failure(FailureKind::Space, u"").Bytes(3 * 1024 * 1024 + 512 * 1024, 1000),
         u"需要 3.50 MB，可用 1000 字节"},
        {"an errno without a name of ours", Failure(FailureKind::Disk, u"").At("", 9999), u"系统错误 9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.f.Reason(), c.reason);
    }
}

TEST(Failure, OnlyNoneIsNoFailure) {
    EXPECT_FALSE(Failure{});
    EXPECT_TRUE(Failure(FailureKind::Cancelled, u""));
    EXPECT_EQ(kestrel::KindName(FailureKind::PathTooLong), "path-too-long");
    EXPECT_EQ(kestrel::KindName(FailureKind::DeviceGone), "device-gone");
}

TEST(Failure, TheLogLineCarriesTheSystemsOwnWordsAndTheExactBytes) {
    TempDir dir;
    const std::u16string saved = g_stDefaultLog.GetPath();
    g_stDefaultLog.SetPath(dir.Win() + u"\\log.log");
    Failure(FailureKind::Space, u"SD卡的容量不够，请删除部分数据!")
        .At("/media/phone", ENOSPC)
        .Bytes(5000, 20)
        .Log();
    g_stDefaultLog.SetPath(saved);
    const std::string log = ReadFile(dir / "log.log");
    EXPECT_NE(log.find("failure space: SD卡的容量不够，请删除部分数据! | 路径 /media/phone，设备上没有空间"),
              std::string::npos);
    // The number comes from the macro and the system's wording is left open; the trailing blank
    // keeps a longer number from matching.
    EXPECT_NE(log.find("errno " + std::to_string(ENOSPC) + " "), std::string::npos);
    EXPECT_NE(log.find("bytes need 5000 free 20"), std::string::npos);
}

}  // namespace
