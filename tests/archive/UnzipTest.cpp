#include "archive/Unzip.h"

#include "TempDir.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) { return Utf8ToU16(s); }
std::u16string U16(const fs::path& p) { return Utf8ToU16(p.string()); }

std::string Name(const ZIPENTRY& ze) { return U16ToUtf8(U16View(ze.szName)); }

// The archive opened and its base folder set; closed at the end of the scope.
struct Opened {
    ZipHandle hz;
    Opened(const fs::path& zip, const fs::path& base) : hz(OpenZip(U16(zip).c_str(), "")) {
        if (hz) {
            EXPECT_EQ(SetUnzipBaseDir(hz.get(), U16(base).c_str()), ZR_OK);
        }
    }
    ZIPENTRY Entry(int i) {
        ZIPENTRY ze{};
        EXPECT_EQ(GetZipItem(hz.get(), i, &ze), ZR_OK) << "entry " << i;
        return ze;
    }
    // Describes entry i and unpacks it under its own name, as the installer does.
    ZRESULT Unpack(int i) {
        ZIPENTRY ze{};
        if (const ZRESULT zr = GetZipItem(hz.get(), i, &ze); zr != ZR_OK)
            return zr;
        return UnzipItem(hz.get(), i, ze.szName);
    }
};

fs::path WriteZip(const TempDir& tmp, const std::string& name, const std::vector<TestZipEntry>& entries) {
    fs::path p = tmp / name;
    WriteFile(p, BuildTestZip(entries));
    return p;
}

TestZipEntry File(std::string name, std::string data) {
    TestZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void RunIn(const fs::path& cwd, const std::string& cmd) {
    const std::string full = "cd '" + cwd.string() + "' && " + cmd;
    ASSERT_EQ(std::system(full.c_str()), 0) << full;
}

std::uint64_t FileTimeOf(std::time_t t) {
    return static_cast<std::uint64_t>(t) * 10000000ULL + 116444736000000000ULL;
}

std::time_t LocalDos(std::uint32_t dos) {
    std::tm tm{};
    tm.tm_year = 80 + static_cast<int>(dos >> 25);
    tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(2 * (dos & 0x1F));
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct stat StatOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

}  // namespace

TEST(UnzipHandle, CountAndIndexRange) {
    TempDir tmp;
    const fs::path zip =
        WriteZip(tmp, "three.zip", {File("a.txt", "A"), File("b.txt", "B"), File("c.txt", "C")});
    Opened z(zip, tmp / "out");
    ASSERT_TRUE(z.hz);

    ZIPENTRY ze{};
    ze.szName[0] = u'x';
    ASSERT_EQ(GetZipItem(z.hz.get(), -1, &ze), ZR_OK);
    EXPECT_EQ(ze.nIndex, 3);
    EXPECT_EQ(ze.szName[0], 0);
    EXPECT_EQ(ze.dwAttr, 0u);
    EXPECT_EQ(ze.ftModify, 0u);

    EXPECT_EQ(GetZipItem(z.hz.get(), 3, &ze), ZR_ARGS);
    EXPECT_EQ(GetZipItem(z.hz.get(), -2, &ze), ZR_ARGS);
    EXPECT_EQ(UnzipItem(z.hz.get(), 3, u"x"), ZR_ARGS);
    EXPECT_EQ(UnzipItem(z.hz.get(), -1, u"x"), ZR_ARGS);
    EXPECT_EQ(GetZipItem(z.hz.get(), 0, nullptr), ZR_ARGS);

    // Backwards and repeated requests give the same descriptions.
    EXPECT_EQ(Name(z.Entry(2)), "c.txt");
    EXPECT_EQ(Name(z.Entry(0)), "a.txt");
    EXPECT_EQ(Name(z.Entry(0)), "a.txt");
    EXPECT_EQ(z.Entry(1).nIndex, 1);
    EXPECT_EQ(UnzipItem(z.hz.get(), 2, u"c.txt"), ZR_OK);
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"a.txt"), ZR_OK);
    EXPECT_EQ(ReadFile(tmp / "out/c.txt"), "C");
    EXPECT_EQ(ReadFile(tmp / "out/a.txt"), "A");
}

TEST(UnzipHandle, NullAndForeignHandles) {
    ZIPENTRY ze{};
    EXPECT_EQ(SetUnzipBaseDir(nullptr, u"/tmp"), ZR_ARGS);
    EXPECT_EQ(GetZipItem(nullptr, -1, &ze), ZR_ARGS);
    EXPECT_EQ(UnzipItem(nullptr, 0, u"x"), ZR_ARGS);
    EXPECT_EQ(CloseZipU(nullptr), ZR_ARGS);

    TUnzipHandleData other;
    other.nKind = 2;
    EXPECT_EQ(SetUnzipBaseDir(&other, u"/tmp"), ZR_NOTUNZIP);
    EXPECT_EQ(GetZipItem(&other, -1, &ze), ZR_NOTUNZIP);
    EXPECT_EQ(UnzipItem(&other, 0, u"x"), ZR_NOTUNZIP);
    EXPECT_EQ(CloseZipU(&other), ZR_NOTUNZIP);
}

TEST(UnzipHandle, NotAZipFailsAtOpen) {
    TempDir tmp;
    WriteFile(tmp / "plain.zip", std::string(5000, 'x'));
    WriteFile(tmp / "empty.zip", "");
    EXPECT_EQ(OpenZip(U16(tmp / "plain.zip").c_str(), ""), nullptr);
    EXPECT_EQ(OpenZip(U16(tmp / "empty.zip").c_str(), ""), nullptr);
    EXPECT_EQ(OpenZip(U16(tmp / "missing.zip").c_str(), ""), nullptr);
    EXPECT_EQ(OpenZip(U16(tmp.Path()).c_str(), nullptr), nullptr);
    ASSERT_EQ(::mkfifo((tmp / "fifo.zip").c_str(), 0600), 0);
    EXPECT_EQ(OpenZip(U16(tmp / "fifo.zip").c_str(), ""), nullptr);  // refused, not waited for
    EXPECT_EQ(OpenZip(nullptr, nullptr), nullptr);
}

TEST(UnzipHandle, EmptyArchiveHasNoEntries) {
    TempDir tmp;
    Opened z(WriteZip(tmp, "none.zip", {}), tmp / "out");
    ASSERT_TRUE(z.hz);
    EXPECT_EQ(z.Entry(-1).nIndex, 0);
    ZIPENTRY ze{};
    EXPECT_EQ(GetZipItem(z.hz.get(), 0, &ze), ZR_ARGS);
}

TEST(UnzipHandle, BaseFolderText) {
    TempDir tmp;
    const fs::path zip = WriteZip(tmp, "one.zip", {File("f.txt", "1")});
    ZipHandle hz(OpenZip(U16(zip).c_str(), nullptr));
    ASSERT_TRUE(hz);
    EXPECT_EQ(SetUnzipBaseDir(hz.get(), u""), ZR_ARGS);
    EXPECT_EQ(SetUnzipBaseDir(hz.get(), nullptr), ZR_ARGS);
    EXPECT_EQ(SetUnzipBaseDir(hz.get(), std::u16string(259, u'd').c_str()), ZR_ARGS);

    // Backslash texts, with or without the closing separator.
    for (const std::string sub : {"x", "y\\"}) {
        const std::u16string base = tmp.Win() + u"\\" + U16(sub);
        ASSERT_EQ(SetUnzipBaseDir(hz.get(), base.c_str()), ZR_OK);
        EXPECT_EQ(UnzipItem(hz.get(), 0, u"f.txt"), ZR_OK);
    }
    EXPECT_EQ(ReadFile(tmp / "x/f.txt"), "1");
    EXPECT_EQ(ReadFile(tmp / "y/f.txt"), "1");
}

TEST(UnzipNames, HostileNamesLandBelowTheBase) {
    struct Case {
        const char* raw;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\a\\b.txt", "a\\b.txt"},
        {"/a/b.txt", "a/b.txt"},
        {"x/../a/b.txt", "a/b.txt"},
        {"../a/b.txt", "a/b.txt"},
        {"..\\..\\a\\b.txt", "a\\b.txt"},
        {"C:/../\\a/b.txt", "a/b.txt"},
        {"q/..\\../..//a/b.txt", "/a/b.txt" + 1},
        {"a/./b.txt", "a/./b.txt"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path zip = WriteZip(tmp, "h.zip", {File(c.raw, "payload")});
        Opened z(zip, tmp / "base");
        ASSERT_TRUE(z.hz) << c.raw;
        EXPECT_EQ(Name(z.Entry(0)), c.name) << c.raw;
        EXPECT_EQ(z.Unpack(0), ZR_OK) << c.raw;
        EXPECT_EQ(ReadFile(tmp / "base/a/b.txt"), "payload") << c.raw;
        // Nothing besides the archive and the base folder.
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.Path()))
            ++count;
        EXPECT_EQ(count, 2u) << c.raw;
    }
}

TEST(UnzipNames, TargetsThatStillLeaveAreRefused) {
    TempDir tmp;
    const fs::path zip = WriteZip(tmp, "t.zip", {File("f.txt", "data"), File("..", "x"), File("d/..", "y")});
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);
    // The caller's own relative names are checked as well.
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"../f.txt"), ZR_NOFILE);
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"a\\..\\..\\f.txt"), ZR_NOFILE);
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"C:f.txt"), ZR_NOFILE);
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"sub/"), ZR_NOFILE);
    EXPECT_EQ(z.Unpack(1), ZR_NOFILE);
    EXPECT_EQ(z.Unpack(2), ZR_NOFILE);
    EXPECT_FALSE(fs::exists(tmp / "f.txt"));
    EXPECT_FALSE(fs::exists(tmp / "base/f.txt"));
}

TEST(UnzipNames, LinksInsideTheBaseAreNotFollowed) {
    TempDir tmp;
    fs::create_directories(tmp / "base");
    fs::create_directories(tmp / "outside");
    WriteFile(tmp / "outside/victim.txt", "keep");
    fs::create_directory_symlink(tmp / "outside", tmp / "base/link");
    fs::create_symlink(tmp / "outside/victim.txt", tmp / "base/file");

    const fs::path zip = WriteZip(
        tmp, "l.zip", {File("link/new.txt", "x"), File("link/victim.txt", "x"), File("file", "replaced")});
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);
    EXPECT_EQ(z.Unpack(0), ZR_NOFILE);
    EXPECT_EQ(z.Unpack(1), ZR_NOFILE);
    // A link in the place of the file itself is replaced, not written through.
    EXPECT_EQ(z.Unpack(2), ZR_OK);
    EXPECT_FALSE(fs::exists(tmp / "outside/new.txt"));
    EXPECT_EQ(ReadFile(tmp / "outside/victim.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(tmp / "base/file"));
    EXPECT_EQ(ReadFile(tmp / "base/file"), "replaced");
}

TEST(UnzipNames, OverlongTargetsAreRefusedNotCut) {
    TempDir tmp;
    const fs::path base = tmp / "base";
    const std::size_t baseLen = U16(base).size() + 1;
    const std::string fits(259 - baseLen, 'n');
    const std::string tooLong(260 - baseLen, 'n');
    const std::string huge(400, 'n');
    const fs::path zip = WriteZip(tmp, "long.zip", {File(fits, "ok"), File(tooLong, "no"), File(huge, "no")});
    Opened z(zip, base);
    ASSERT_TRUE(z.hz);
    EXPECT_EQ(z.Unpack(0), ZR_OK);
    EXPECT_EQ(z.Unpack(1), ZR_NOFILE);
    EXPECT_EQ(z.Unpack(2), ZR_NOFILE);
    EXPECT_EQ(ReadFile(base / fits), "ok");
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
}

TEST(UnzipNames, Utf8FlagAndGbkFallback) {
    TempDir tmp;
    TestZipEntry flagged =
        File("\xE5\x9C\xB0\xE5\x9B\xBE/\xE5\x8C\x97\xE4\xBA\xAC.dat", "utf8");  // 地图/北京.dat
    flagged.flags = 0x0800;
    TestZipEntry plainUtf8 = File("\xE6\x95\xB0\xE6\x8D\xAE.txt", "raw utf8");  // 数据.txt, no flag
    TestZipEntry gbk = File("\xB5\xD8\xCD\xBC\\\xC9\xCF\xBA\xA3.dat", "gbk");   // 地图\上海.dat in GBK
    TestZipEntry trailSlash = File("\xB1\x5C.txt", "trail");  // 盶: its second GBK byte is "\"
    TestZipEntry trailEnd = File("\xB1\x5C", "trail end");    // a file, though its last byte is that "\"
    TestZipEntry broken = File("bad\xFF\xFE.txt", "bad");
    TestZipEntry brokenFlagged = File("bad\xC3.txt", "bad2");
    brokenFlagged.flags = 0x0800;
    const fs::path zip =
        WriteZip(tmp, "n.zip", {flagged, plainUtf8, gbk, trailSlash, broken, brokenFlagged, trailEnd});
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);
    EXPECT_EQ(Name(z.Entry(0)), "地图/北京.dat");
    EXPECT_EQ(Name(z.Entry(1)), "数据.txt");
    EXPECT_EQ(Name(z.Entry(2)), "地图\\上海.dat");
    EXPECT_EQ(Name(z.Entry(3)), "盶.txt");
    EXPECT_TRUE(IsValidUtf8(Name(z.Entry(4))));
    EXPECT_NE(Name(z.Entry(4)).find("bad"), std::string::npos);
    EXPECT_EQ(Name(z.Entry(5)), "bad\xEF\xBF\xBD.txt");
    EXPECT_EQ(Name(z.Entry(6)), "盶");
    EXPECT_FALSE(z.Entry(6).dwAttr & ZA_FOLDER);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(z.Unpack(i), ZR_OK) << i;
    EXPECT_EQ(ReadFile(tmp / "base/地图/北京.dat"), "utf8");
    EXPECT_EQ(ReadFile(tmp / "base/地图/上海.dat"), "gbk");
    EXPECT_EQ(ReadFile(tmp / "base/盶.txt"), "trail");
    EXPECT_EQ(ReadFile(tmp / "base/盶"), "trail end");
}

TEST(UnzipFolders, FolderEntriesMakeFoldersOnly) {
    TempDir tmp;
    TestZipEntry unixDir = File("u/", "");
    unixDir.externalAttr = 040755u << 16;
    TestZipEntry dosDir = File("d", "");
    dosDir.versionMadeBy = 20;
    dosDir.externalAttr = 0x10;
    TestZipEntry slashOnly = File("s/t/", "");  // no folder bit, but named as a folder
    slashOnly.versionMadeBy = 20;
    slashOnly.externalAttr = 0;
    const fs::path zip = WriteZip(tmp, "d.zip", {unixDir, dosDir, slashOnly, File("a/b/c.txt", "deep")});
    const fs::path base = tmp / "fresh";
    Opened z(zip, base);
    ASSERT_TRUE(z.hz);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(z.Entry(i).dwAttr & ZA_FOLDER) << i;
        EXPECT_EQ(z.Unpack(i), ZR_OK) << i;
    }
    EXPECT_EQ(z.Unpack(3), ZR_OK);
    EXPECT_TRUE(fs::is_directory(base / "u"));
    EXPECT_TRUE(fs::is_directory(base / "d"));
    EXPECT_TRUE(fs::is_directory(base / "s/t"));
    EXPECT_TRUE(fs::is_directory(base / "a/b"));
    EXPECT_EQ(ReadFile(base / "a/b/c.txt"), "deep");
    EXPECT_FALSE(fs::exists(tmp / "u"));

    // A folder where a file stands cannot be made.
    WriteFile(tmp / "other/u", "file");
    ASSERT_EQ(SetUnzipBaseDir(z.hz.get(), U16(tmp / "other").c_str()), ZR_OK);
    EXPECT_EQ(z.Unpack(0), ZR_NOFILE);
}

TEST(UnzipFiles, ExistingTargetIsReplaced) {
    TempDir tmp;
    TestZipEntry ro = File("ro.txt", "new read-only");
    ro.externalAttr = 0100444u << 16;
    const fs::path zip = WriteZip(tmp, "r.zip", {File("f.txt", "new"), ro});
    WriteFile(tmp / "base/f.txt", std::string(100000, 'o'));
    fs::create_hard_link(tmp / "base/f.txt", tmp / "hardlink");
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);
    EXPECT_EQ(z.Unpack(0), ZR_OK);
    EXPECT_EQ(ReadFile(tmp / "base/f.txt"), "new");
    EXPECT_EQ(ReadFile(tmp / "hardlink").size(), 100000u);
    // A read-only file from an earlier unpacking is replaced as well.
    EXPECT_EQ(z.Unpack(1), ZR_OK);
    EXPECT_EQ(z.Unpack(1), ZR_OK);
    EXPECT_EQ(ReadFile(tmp / "base/ro.txt"), "new read-only");
}

TEST(UnzipFiles, AttributesFromTheHost) {
    struct Case {
        std::uint16_t madeBy;
        std::uint32_t external;
        std::uint32_t attr;
        bool writable;
    };
    const Case cases[] = {
        {3 << 8, 0100644u << 16, ZA_ARCHIVE, true}, {3 << 8, 0100444u << 16, ZA_ARCHIVE | ZA_READONLY, false},
        {0, 0x21, ZA_ARCHIVE | ZA_READONLY, false}, {11 << 8, 0x26, ZA_ARCHIVE | ZA_HIDDEN | ZA_SYSTEM, true},
        {14 << 8, 0x20, ZA_ARCHIVE, true},          {7 << 8, 0x01, ZA_READONLY, false},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        TestZipEntry e = File("f.bin", "x");
        e.versionMadeBy = c.madeBy;
        e.externalAttr = c.external;
        Opened z(WriteZip(tmp, "a.zip", {e}), tmp / "base");
        ASSERT_TRUE(z.hz);
        EXPECT_EQ(z.Entry(0).dwAttr, c.attr) << c.madeBy << " " << c.external;
        EXPECT_EQ(z.Unpack(0), ZR_OK);
        const mode_t mode = StatOf(tmp / "base/f.bin").st_mode;
        EXPECT_EQ((mode & 0222) != 0, c.writable) << c.madeBy << " " << c.external;
    }
}

TEST(UnzipFiles, TimesFromDosAndExtendedTimestamp) {
    TempDir tmp;
    const std::uint32_t mtime = 1600000000;  // 2020-09-13
    TestZipEntry e = File("t.txt", "time");
    // A long foreign block first: its size does not fit in one byte.
    e.localExtra = ExtraBlock(0x7075, std::string(300, '\x55')) + UtBlock(1, {mtime});
    e.centralExtra = UtBlock(1, {mtime});
    TestZipEntry plain = File("p.txt", "dos only");
    Opened z(WriteZip(tmp, "t.zip", {e, plain}), tmp / "base");
    ASSERT_TRUE(z.hz);

    const std::uint64_t dos = FileTimeOf(LocalDos(e.dosDateTime));
    const ZIPENTRY ze = z.Entry(0);
    EXPECT_EQ(ze.ftModify, FileTimeOf(mtime));
    EXPECT_EQ(ze.ftAccess, dos);
    EXPECT_EQ(ze.ftCreate, dos);
    EXPECT_EQ(z.Unpack(0), ZR_OK);
    const struct stat st = StatOf(tmp / "base/t.txt");
    EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(mtime));
    EXPECT_EQ(st.st_atim.tv_sec, LocalDos(e.dosDateTime));
    EXPECT_EQ(ReadFile(tmp / "base/t.txt"), "time");  // data found behind the longer local extra

    const ZIPENTRY p = z.Entry(1);
    EXPECT_EQ(p.ftModify, dos);
    EXPECT_EQ(z.Unpack(1), ZR_OK);
    EXPECT_EQ(StatOf(tmp / "base/p.txt").st_mtim.tv_sec, LocalDos(plain.dosDateTime));
}

TEST(UnzipFiles, TruncatedTimestampBlocksAreIgnored) {
    TempDir tmp;
    TestZipEntry shortUt = File("s.txt", "x");
    shortUt.localExtra = ExtraBlock(0x5455, std::string("\x07\x01\x02", 3));
    TestZipEntry overlong = File("o.txt", "x");
    overlong.localExtra = std::string("UT\xFF\x7F\x01", 5);  // announces more than there is
    Opened z(WriteZip(tmp, "u.zip", {shortUt, overlong}), tmp / "base");
    ASSERT_TRUE(z.hz);
    const std::uint64_t dos = FileTimeOf(LocalDos(shortUt.dosDateTime));
    EXPECT_EQ(z.Entry(0).ftModify, dos);
    EXPECT_EQ(z.Entry(1).ftModify, dos);
}

TEST(UnzipFiles, AbsoluteTargetIsTheCallersChoice) {
    TempDir tmp;
    Opened z(WriteZip(tmp, "a.zip", {File("f.txt", "abs")}), tmp / "base");
    ASSERT_TRUE(z.hz);
    const fs::path target = tmp / "elsewhere/deeper/g.txt";
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, U16(target).c_str()), ZR_OK);
    EXPECT_EQ(ReadFile(target), "abs");
}

TEST(UnzipBadInput, EntryFailuresGiveTheirCodes) {
    TempDir tmp;
    const std::string text(200000, 'k');
    TestZipEntry encrypted = File("enc.txt", "secret");
    encrypted.flags = 1;
    TestZipEntry badCrc = File("crc.txt", text);
    badCrc.crc = 0x12345678;
    TestZipEntry lyingSize = File("size.txt", text);
    lyingSize.uncompSize = static_cast<std::uint32_t>(text.size() + 10);
    TestZipEntry cutDeflate = File("cut.txt", text);
    cutDeflate.rawData = RawDeflate(text).substr(0, 40);
    TestZipEntry garbage = File("garbage.txt", text);
    garbage.rawData = std::string(500, '\xFF');
    TestZipEntry mismatch = File("mismatch.txt", "x");
    mismatch.localMethod = 0;
    TestZipEntry bzip2 = File("bz.txt", "x");
    bzip2.method = 12;
    bzip2.rawData = "BZh9";
    TestZipEntry storedShort = File("stored.txt", "abc");
    storedShort.method = 0;
    storedShort.uncompSize = 10;
    const fs::path zip = WriteZip(tmp, "bad.zip",
                                  {encrypted, badCrc, lyingSize, cutDeflate, garbage, mismatch, bzip2,
                                   storedShort, File("ok.txt", "ok")});
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);

    const ZRESULT expected[] = {ZR_PASSWORD, ZR_FLATE, ZR_FLATE, ZR_FLATE, ZR_FLATE,
                                ZR_CORRUPT,  ZR_FLATE, ZR_FLATE, ZR_OK};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(z.Unpack(i), expected[i]) << i;
    // The encrypted entry is refused before its target is made.
    EXPECT_FALSE(fs::exists(tmp / "base/enc.txt"));
    EXPECT_EQ(ReadFile(tmp / "base/ok.txt"), "ok");
    // Failures leave the handle usable for the entries before them.
    EXPECT_EQ(z.Unpack(8), ZR_OK);
    EXPECT_EQ(z.Unpack(1), ZR_FLATE);
}

TEST(UnzipBadInput, DamagedArchives) {
    TempDir tmp;
    const std::string good = BuildTestZip({File("a.txt", std::string(5000, 'a')), File("b.txt", "b")});

    // Without its end record an archive is not recognised.
    for (std::size_t cut : {std::size_t{10}, good.size() / 2, good.size() - 30}) {
        WriteFile(tmp / "cut.zip", good.substr(0, cut));
        ZipHandle hz(OpenZip(U16(tmp / "cut.zip").c_str(), ""));
        EXPECT_FALSE(hz) << cut;
    }

    // Central directory with a lying entry offset.
    std::string corrupt = good;
    const std::size_t cd = corrupt.find("PK\x01\x02");
    corrupt[cd + 42] = '\x70';
    WriteFile(tmp / "corrupt.zip", corrupt);
    Opened z(tmp / "corrupt.zip", tmp / "base");
    ASSERT_TRUE(z.hz);
    ZIPENTRY ze{};
    EXPECT_EQ(GetZipItem(z.hz.get(), 0, &ze), ZR_CORRUPT);
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"a.txt"), ZR_CORRUPT);
    EXPECT_EQ(z.Unpack(1), ZR_OK);

    // An entry count that the directory does not hold.
    std::string count = good;
    count[good.size() - 22 + 8] = 5;
    count[good.size() - 22 + 10] = 5;
    WriteFile(tmp / "count.zip", count);
    Opened c(tmp / "count.zip", tmp / "base2");
    if (c.hz) {
        EXPECT_EQ(c.Unpack(0), ZR_OK);
        EXPECT_EQ(c.Unpack(1), ZR_OK);
        EXPECT_NE(GetZipItem(c.hz.get(), 2, &ze), ZR_OK);
    }
}

TEST(UnzipTools, InfoZipArchives) {
    if (!HaveTool("zip"))
        GTEST_SKIP() << "Info-ZIP zip not installed";
    TempDir tmp;
    const fs::path src = tmp / "src";
    WriteFile(src / "dir/rw.txt", "writable");
    WriteFile(src / "dir/ro.txt", "read only");
    WriteFile(src / "big.bin", std::string(3 << 20, 'z'));
    fs::permissions(src / "dir/ro.txt", fs::perms(0444));
    const timespec times[2] = {{1500000000, 0}, {1400000000, 0}};  // access, modification
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "dir/rw.txt").c_str(), times, 0), 0);
    RunIn(src, "zip -qr ../ut.zip dir big.bin && zip -qrX ../plain.zip dir");

    {
        Opened z(tmp / "ut.zip", tmp / "ut");
        ASSERT_TRUE(z.hz);
        const int n = z.Entry(-1).nIndex;
        ASSERT_EQ(n, 4);  // dir/, dir/rw.txt, dir/ro.txt, big.bin in some order
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(z.Unpack(i), ZR_OK) << i;
        EXPECT_EQ(ReadFile(tmp / "ut/dir/rw.txt"), "writable");
        EXPECT_TRUE(ReadFile(tmp / "ut/big.bin") == std::string(3 << 20, 'z'));
        const struct stat rw = StatOf(tmp / "ut/dir/rw.txt");
        EXPECT_EQ(rw.st_mtim.tv_sec, 1400000000);
        EXPECT_NE(rw.st_mode & 0200, 0u);
        EXPECT_EQ(StatOf(tmp / "ut/dir/ro.txt").st_mode & 0222, 0u);
    }
    {
        Opened z(tmp / "plain.zip", tmp / "plain");
        ASSERT_TRUE(z.hz);
        for (int i = 0; i < z.Entry(-1).nIndex; ++i) {
            const ZIPENTRY ze = z.Entry(i);
            if (Name(ze) == "dir/rw.txt") {
                // Without extras only the two-second MS-DOS time is left, in local time.
                EXPECT_EQ(ze.ftModify, ze.ftAccess);
                EXPECT_LE(ze.ftModify > FileTimeOf(1400000000) ? ze.ftModify - FileTimeOf(1400000000)
                                                               : FileTimeOf(1400000000) - ze.ftModify,
                          20000000u);
            }
            EXPECT_EQ(z.Unpack(i), ZR_OK) << i;
        }
        EXPECT_EQ(ReadFile(tmp / "plain/dir/ro.txt"), "read only");
        EXPECT_EQ(StatOf(tmp / "plain/dir/ro.txt").st_mode & 0222, 0u);
    }
}

TEST(UnzipTools, Zip64AndDataDescriptors) {
    if (!HaveTool("zip"))
        GTEST_SKIP() << "Info-ZIP zip not installed";
    TempDir tmp;
    WriteFile(tmp / "in.txt", std::string(700000, 'q') + "end");
    // From a pipe zip writes Zip64 local headers and data descriptors; to a pipe, descriptors.
    RunIn(tmp.Path(),
          "cat in.txt | zip -q stream.zip - && zip -q - in.txt | cat > piped.zip && zip -q -fz forced.zip "
          "in.txt");
    for (const char* name : {"stream.zip", "piped.zip", "forced.zip"}) {
        Opened z(tmp / name, tmp / (std::string(name) + ".out"));
        ASSERT_TRUE(z.hz) << name;
        ASSERT_EQ(z.Entry(-1).nIndex, 1) << name;
        const ZIPENTRY ze = z.Entry(0);
        EXPECT_EQ(ze.nUncompSize, 700003) << name;
        EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"x.txt"), ZR_OK) << name;
        EXPECT_TRUE(ReadFile(tmp / (std::string(name) + ".out") / "x.txt") ==
                    std::string(700000, 'q') + "end")
            << name;
    }
}

namespace {

// A stand-in for data that does not compress: the packed size stays the unpacked size.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace

TEST(UnzipCheck, AWholeArchiveIsCheckedWithoutWritingAnything) {
    const std::string text(200000, 'k');
    struct Case {
        const char* what;
        std::function<void(TestZipEntry&)> spoil;
        ZRESULT code;
    };
    const std::vector<Case> cases = {
        {"sound", [](TestZipEntry&) {}, ZR_OK},
        {"wrong CRC", [](TestZipEntry& e) { e.crc = 0x12345678; }, ZR_FLATE},
        {"more than announced",
         [&](TestZipEntry& e) { e.uncompSize = static_cast<std::uint32_t>(text.size() - 10); }, ZR_FLATE},
        {"less than announced",
         [&](TestZipEntry& e) { e.uncompSize = static_cast<std::uint32_t>(text.size() + 10); }, ZR_FLATE},
        {"cut deflate stream", [&](TestZipEntry& e) { e.rawData = RawDeflate(text).substr(0, 40); },
         ZR_FLATE},
        {"garbage", [](TestZipEntry& e) { e.rawData = std::string(500, '\xFF'); }, ZR_FLATE},
        {"stored and short",
         [](TestZipEntry& e) {
             e.method = 0;
             e.rawData = "abc";
         },
         ZR_FLATE},
        {"encrypted", [](TestZipEntry& e) { e.flags = 1; }, ZR_PASSWORD},
        {"unknown method",
         [](TestZipEntry& e) {
             e.method = 12;
             e.rawData = "BZh9";
         },
         ZR_FLATE},
        {"local header disagrees", [](TestZipEntry& e) { e.localMethod = 0; }, ZR_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        TestZipEntry bad = File("mapdata/dbdata/beijing/road.dat", text);
        c.spoil(bad);
        const fs::path zip = WriteZip(
            tmp, "p.zip",
            {File("mapdata/dbdata/beijing/a.dat", "a"), bad, File("mapdata/dbdata/beijing/map.dat", "m")});
        ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
        ASSERT_TRUE(hz);
        ASSERT_EQ(SetUnzipBaseDir(hz.get(), U16(tmp / "base").c_str()), ZR_OK);
        kestrel::TZipCheck check;
        EXPECT_EQ(kestrel::TestZip(hz.get(), &check), c.code);
        EXPECT_EQ(check.nBadIndex, c.code == ZR_OK ? -1 : 1);
        EXPECT_EQ(std::u16string(check.szBadName),
                  c.code == ZR_OK ? u"" : u"mapdata/dbdata/beijing/road.dat");
        EXPECT_FALSE(fs::exists(tmp / "base"));
        // After the test the entries still unpack as before.
        ZIPENTRY ze{};
        ASSERT_EQ(GetZipItem(hz.get(), 2, &ze), ZR_OK);
        EXPECT_EQ(UnzipItem(hz.get(), 2, ze.szName), ZR_OK);
        EXPECT_EQ(ReadFile(tmp / "base/mapdata/dbdata/beijing/map.dat"), "m");
    }
}

TEST(UnzipCheck, TheFirstFaultOfALargeArchiveIsNamed) {
    TempDir tmp;
    std::vector<TestZipEntry> entries;
    std::uint64_t total = 0;
    for (int i = 0; i < 60; ++i) {
        entries.push_back(File("part" + std::to_string(i) + ".dat", Noise(100000 + 1000 * i, i)));
        total += entries.back().data.size();
    }
    // One entry that no single inflate call may hold, checked by streaming.
    entries.push_back(File("huge.dat", std::string(17 << 20, 'z')));
    total += entries.back().data.size();
    entries[41].crc = 1;
    entries[52].rawData = std::string(100, '\xFF');
    const fs::path zip = WriteZip(tmp, "big.zip", entries);
    ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
    ASSERT_TRUE(hz);
    std::uint64_t size = 0;
    EXPECT_EQ(kestrel::GetZipUnpackedSize(hz.get(), &size), ZR_OK);
    EXPECT_EQ(size, total);
    kestrel::TZipCheck check;
    EXPECT_EQ(kestrel::TestZip(hz.get(), &check), ZR_FLATE);
    EXPECT_EQ(check.nBadIndex, 41);
    EXPECT_EQ(check.nUnpackedSize, total);

    entries[41].crc.reset();
    entries[52].rawData.reset();
    entries.back().crc = 7;
    const fs::path huge = WriteZip(tmp, "huge.zip", entries);
    ZipHandle hz2(OpenZip(U16(huge).c_str(), ""));
    ASSERT_TRUE(hz2);
    EXPECT_EQ(kestrel::TestZip(hz2.get(), &check), ZR_FLATE);
    EXPECT_EQ(check.nBadIndex, 60);
}

TEST(UnzipCheck, AnnouncedSizesAreSummedAsTheyStand) {
    TempDir tmp;
    TestZipEntry bomb = File("a.dat", "tiny");
    bomb.uncompSize = 4000000000u;
    const fs::path zip = WriteZip(tmp, "p.zip", {bomb, File("b.dat", std::string(1000, 'b'))});
    ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
    ASSERT_TRUE(hz);
    std::uint64_t size = 0;
    EXPECT_EQ(kestrel::GetZipUnpackedSize(hz.get(), &size), ZR_OK);
    EXPECT_EQ(size, 4000001000u);
    EXPECT_EQ(kestrel::GetZipUnpackedSize(hz.get(), nullptr), ZR_ARGS);
    EXPECT_EQ(kestrel::GetZipUnpackedSize(nullptr, &size), ZR_ARGS);
}

TEST(UnzipCheck, TheListingGivesNamesFoldersAndWholeSizes) {
    TempDir tmp;
    // A zip64 size that ZIPENTRY can only saturate.
    std::string le;
    for (int i = 0; i < 8; ++i)
        le += static_cast<char>((std::uint64_t{5} << 30) >> (8 * i));
    TestZipEntry big = File("maps\\big.dat", "b");
    big.uncompSize = 0xFFFFFFFFu;
    big.localExtra = big.centralExtra = ExtraBlock(0x0001, le);
    const fs::path zip = WriteZip(tmp, "p.zip", {File("maps/", ""), big, File("maps/a.dat", "aaa")});
    ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
    ASSERT_TRUE(hz);
    std::vector<kestrel::TZipListItem> items;
    ASSERT_EQ(kestrel::ListZip(hz.get(), &items), ZR_OK);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].bFolder);
    EXPECT_FALSE(items[1].bFolder);
    EXPECT_EQ(items[1].nSize, std::uint64_t{5} << 30);
    EXPECT_EQ(ToNativePath(items[1].strName), u"maps/big.dat");
    EXPECT_EQ(items[2].nSize, 3u);
    EXPECT_EQ(kestrel::ListZip(hz.get(), nullptr), ZR_ARGS);
    EXPECT_EQ(kestrel::ListZip(nullptr, &items), ZR_ARGS);
}

TEST(UnzipNames, AnOpenBaseFolderIsUsedNotItsPath) {
    TempDir tmp;
    const fs::path zip = WriteZip(tmp, "p.zip", {File("mapdata/x.dat", "x")});
    fs::create_directories(tmp / "card/velantordata50");
    const int fd = ::open((tmp / "card/velantordata50").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The card goes away; an empty folder of the PC's own takes its name.
    fs::rename(tmp / "card", tmp / "gone");
    fs::create_directories(tmp / "card");
    ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
    ASSERT_TRUE(hz);
    ASSERT_EQ(SetUnzipBaseDir(hz.get(), U16(tmp / "card/velantordata50").c_str()), ZR_OK);
    ASSERT_EQ(kestrel::SetUnzipBaseFd(hz.get(), fd), ZR_OK);
    EXPECT_EQ(UnzipItem(hz.get(), 0, u"mapdata\\x.dat"), ZR_OK);
    EXPECT_EQ(ReadFile(tmp / "gone/velantordata50/mapdata/x.dat"), "x");
    EXPECT_FALSE(fs::exists(tmp / "card/velantordata50"));
    ::close(fd);
}
