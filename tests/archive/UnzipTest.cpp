/*
 * Builds small zip archives, opens them through the unzip handle functions and compares names,
 * result codes and the files that land on disk with what is expected. Usually File makes an entry,
 * the test changes one field of it, WriteZip packs the list into a temporary folder, and Opened
 * opens the archive and sets the base folder that must be known before relative names can be
 * unpacked. Unpack then describes an entry and extracts it under the described name. Later tests
 * run TestZip, which has to find the faulty entry without writing files, and compare the results
 * with archives made by common command-line tools. Those tool tests skip themselves where a tool
 * is not installed.
 */
#include "archive/Unzip.h"

#include "TempDir.h"
#include "ZipWriter.h"
#include "core/UniqueFd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// A bare string literal would convert equally well to either overload and not compile, so callers
// pass a std::string or a path.
std::u16string U16(const std::string& s) { return Utf8ToU16(s); }
// The narrow path text is taken as UTF-8, which the tests with Chinese file names rely on.
std::u16string U16(const fs::path& p) { return Utf8ToU16(p.string()); }

// Goes back to UTF-8 so that expectations can be written as ordinary literals and joined to paths.
std::string Name(const ZIPENTRY& ze) { return U16ToUtf8(U16View(ze.szName)); }

// The archive opened and its base folder set; closed at the end of the scope.
struct Opened {
    ZipHandle hz;
    // The base folder need not exist yet: most callers name one that the first unpacked entry has
    // to create. When the open fails hz stays empty and no base is set, so a test must assert hz
    // before it calls Entry or Unpack. The temporary UTF-16 text lives until the call returns,
    // which is long enough for c_str().
    Opened(const fs::path& zip, const fs::path& base) : hz(OpenZip(U16(zip).c_str(), "")) {
        if (hz) {
            EXPECT_EQ(SetUnzipBaseDir(hz.get(), U16(base).c_str()), ZR_OK);
        }
    }
    // Index -1 asks for the archive itself and returns the number of entries in nIndex. A failure
    // is recorded but does not stop the test, and the structure is still returned.
    ZIPENTRY Entry(int i) {
        ZIPENTRY ze{};
        EXPECT_EQ(GetZipItem(hz.get(), i, &ze), ZR_OK) << "entry " << i;
        return ze;
    }
    // Describes entry i and unpacks it under its own name, as the installer does.
    ZRESULT Unpack(int i) {
        // Failures are returned rather than expected away here, because many tests want one. The
        // code may come from the description or from the extraction: an entry whose headers
        // contradict each other already stops at GetZipItem.
        ZIPENTRY ze{};
        if (const ZRESULT zr = GetZipItem(hz.get(), i, &ze); zr != ZR_OK)
            return zr;
        return UnzipItem(hz.get(), i, ze.szName);
    }
};

// Returns the path so that the call can stand directly inside the constructor arguments of Opened.
fs::path WriteZip(const TempDir& tmp, const std::string& name, const std::vector<TestZipEntry>& entries) {
    fs::path p = tmp / name;
    WriteFile(p, BuildTestZip(entries));
    return p;
}

// Sets name and data and leaves the other fields at the defaults of TestZipEntry, so a test shows
// just the fields it bends.
TestZipEntry File(std::string name, std::string data) {
    TestZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// command -v exits with 0 when the shell finds the tool on its path. The name goes into the
// command unquoted, so it has to be a plain word.
bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The folder is put in single quotes, so its path must not contain one. A failed ASSERT leaves
// this helper only; the calling test runs on and fails at its next check.
void RunIn(const fs::path& cwd, const std::string& cmd) {
    const std::string full = "cd '" + cwd.string() + "' && " + cmd;
    ASSERT_EQ(std::system(full.c_str()), 0) << full;
}

// A FILETIME counts steps of 100 ns from 1601, so seconds are multiplied by ten million and moved
// by the distance between 1601 and 1970. For example 1600000000 gives 16000000000000000 +
// 116444736000000000 = 132444736000000000.
std::uint64_t FileTimeOf(std::time_t t) {
    return static_cast<std::uint64_t>(t) * 10000000ULL + 116444736000000000ULL;
}

// Unpacks the 32-bit MS-DOS date and time: year, month and day in the upper half, hour, minute and
// half seconds in the lower. 0x512D6354 gives year 40 (1980 + 40 = 2020), month 9, day 13, hour
// 12, minute 26 and 20 half-steps, that is 40 seconds. tm counts years from 1900 and months from
// 0, hence the 80 and the -1.
std::time_t LocalDos(std::uint32_t dos) {
    std::tm tm{};
    tm.tm_year = 80 + static_cast<int>(dos >> 25);
    tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(2 * (dos & 0x1F));
    // Lets mktime decide whether summer time held on that day; with 0 the result would be an hour
    // off for summer dates in zones that have it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Uses lstat so that a symbolic link would be reported as a link and not as the file it points to.
struct stat StatOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

}  // namespace

// Covers the special index -1, the borders of the valid range 0 to 2, and requests out of order,
// since a reader that only walks forward through the directory would fail the last group.
TEST(UnzipHandle, CountAndIndexRange) {
    TempDir tmp;
    const fs::path zip =
        WriteZip(tmp, "three.zip", {File("a.txt", "A"), File("b.txt", "B"), File("c.txt", "C")});
    Opened z(zip, tmp / "out");
    ASSERT_TRUE(z.hz);

    ZIPENTRY ze{};
    // Puts a character in the name beforehand, so that the empty name checked below proves the
    // call cleared it.
    ze.szName[0] = u'x';
    ASSERT_EQ(GetZipItem(z.hz.get(), -1, &ze), ZR_OK);
    EXPECT_EQ(ze.nIndex, 3);
    EXPECT_EQ(ze.szName[0], 0);
    EXPECT_EQ(ze.dwAttr, 0u);
    EXPECT_EQ(ze.ftModify, 0u);

    // With three entries 3 is the first index past the end. -2 shows that -1 is a single special
    // value and not the start of a range.
    EXPECT_EQ(GetZipItem(z.hz.get(), 3, &ze), ZR_ARGS);
    EXPECT_EQ(GetZipItem(z.hz.get(), -2, &ze), ZR_ARGS);
    EXPECT_EQ(UnzipItem(z.hz.get(), 3, u"x"), ZR_ARGS);
    // The count request belongs to GetZipItem; for unpacking, -1 is an ordinary wrong index.
    EXPECT_EQ(UnzipItem(z.hz.get(), -1, u"x"), ZR_ARGS);
    EXPECT_EQ(GetZipItem(z.hz.get(), 0, nullptr), ZR_ARGS);

    // Backwards and repeated requests give the same descriptions.
    EXPECT_EQ(Name(z.Entry(2)), "c.txt");
    EXPECT_EQ(Name(z.Entry(0)), "a.txt");
    EXPECT_EQ(Name(z.Entry(0)), "a.txt");
    EXPECT_EQ(z.Entry(1).nIndex, 1);
    // Unpacks the last entry before the first on one handle, so extraction may not depend on the
    // order in the archive.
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

    // A handle of another kind must be told apart from a null one by its own code. It lives on the
    // stack, so CloseZipU has to look at nKind before it frees anything.
    TUnzipHandleData other;
    other.nKind = 2;
    EXPECT_EQ(SetUnzipBaseDir(&other, u"/tmp"), ZR_NOTUNZIP);
    EXPECT_EQ(GetZipItem(&other, -1, &ze), ZR_NOTUNZIP);
    EXPECT_EQ(UnzipItem(&other, 0, u"x"), ZR_NOTUNZIP);
    EXPECT_EQ(CloseZipU(&other), ZR_NOTUNZIP);
}

// None of these holds an end record, so the open itself must fail with a null handle instead of
// leaving the error to the first entry: 5000 equal bytes, an empty file, a path that does not
// exist, a folder, a named pipe and no path at all.
TEST(UnzipHandle, NotAZipFailsAtOpen) {
    TempDir tmp;
    WriteFile(tmp / "plain.zip", std::string(5000, 'x'));
    WriteFile(tmp / "empty.zip", "");
    EXPECT_EQ(OpenZip(U16(tmp / "plain.zip").c_str(), ""), nullptr);
    EXPECT_EQ(OpenZip(U16(tmp / "empty.zip").c_str(), ""), nullptr);
    EXPECT_EQ(OpenZip(U16(tmp / "missing.zip").c_str(), ""), nullptr);
    EXPECT_EQ(OpenZip(U16(tmp.Path()).c_str(), nullptr), nullptr);
    // Opening a pipe for reading normally blocks until somebody writes to it, so a plain open
    // would hang the test here.
    ASSERT_EQ(::mkfifo((tmp / "fifo.zip").c_str(), 0600), 0);
    EXPECT_EQ(OpenZip(U16(tmp / "fifo.zip").c_str(), ""), nullptr);  // refused, not waited for
    EXPECT_EQ(OpenZip(nullptr, nullptr), nullptr);
}

// An archive without entries is valid: it opens, reports a count of 0, and then index 0 is already
// out of range.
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
    // The longest full target accepted in the overlong-name test has 259 units, so a base of 259
    // leaves no room for a separator and a name.
    EXPECT_EQ(SetUnzipBaseDir(hz.get(), std::u16string(259, u'd').c_str()), ZR_ARGS);

    // Backslash texts, with or without the closing separator.
    for (const std::string sub : {"x", "y\\"}) {
        // Gives the texts ending in \x and \y\, which must both lead to one separator before the
        // file name. The second round also changes the base of a handle that has already unpacked.
        const std::u16string base = tmp.Win() + u"\\" + U16(sub);
        ASSERT_EQ(SetUnzipBaseDir(hz.get(), base.c_str()), ZR_OK);
        EXPECT_EQ(UnzipItem(hz.get(), 0, u"f.txt"), ZR_OK);
    }
    EXPECT_EQ(ReadFile(tmp / "x/f.txt"), "1");
    EXPECT_EQ(ReadFile(tmp / "y/f.txt"), "1");
}

// Every name here must be unpacked as a/b.txt below the base, whatever drive, root or parent steps
// stand in front of it.
TEST(UnzipNames, HostileNamesLandBelowTheBase) {
    struct Case {
        const char* raw;
        const char* name;
    };
    // The described name loses its drive, its leading separators and everything up to the last
    // parent step, while the separators in the rest stay as packed: ..\..\a\b.txt becomes a\b.txt
    // and x/../a/b.txt becomes a/b.txt. A single dot inside, as in a/./b.txt, stays in the
    // description and is resolved when the file is made.
    const Case cases[] = {
        {"C:\\a\\b.txt", "a\\b.txt"},
        {"/a/b.txt", "a/b.txt"},
        {"x/../a/b.txt", "a/b.txt"},
        {"../a/b.txt", "a/b.txt"},
        {"..\\..\\a\\b.txt", "a\\b.txt"},
        {"C:/../\\a/b.txt", "a/b.txt"},
        {"q/..\\../..//a/b.txt", &"/a/b.txt"[1]},
        {"a/./b.txt", "a/./b.txt"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path zip = WriteZip(tmp, "h.zip", {File(c.raw, "payload")});
        // A fresh temporary folder for each case keeps the file of one row from satisfying the
        // check of the next.
        Opened z(zip, tmp / "base");
        ASSERT_TRUE(z.hz) << c.raw;
        EXPECT_EQ(Name(z.Entry(0)), c.name) << c.raw;
        EXPECT_EQ(z.Unpack(0), ZR_OK) << c.raw;
        EXPECT_EQ(ReadFile(tmp / "base/a/b.txt"), "payload") << c.raw;
        // Nothing besides the archive and the base folder.
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.Path()))
            ++count;
        // The two are h.zip and base. A name that was taken literally, such as a folder x or C:,
        // would raise the number.
        EXPECT_EQ(count, 2u) << c.raw;
    }
}

TEST(UnzipNames, TargetsThatStillLeaveAreRefused) {
    TempDir tmp;
    // The names .. and d/.. end in the parent step itself, so nothing is left behind it that could
    // name a file.
    const fs::path zip = WriteZip(tmp, "t.zip", {File("f.txt", "data"), File("..", "x"), File("d/..", "y")});
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);
    // The caller's own relative names are checked as well.
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"../f.txt"), ZR_NOFILE);
    // Goes down one folder and up two, which ends one level above the base even though the text
    // starts harmlessly.
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"a\\..\\..\\f.txt"), ZR_NOFILE);
    // A drive letter without a root after it is neither a plain relative name nor an absolute one,
    // and is refused.
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"C:f.txt"), ZR_NOFILE);
    // Entry 0 is a file, and a target ending in a separator gives it no file name.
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
    // The folder link leads out of the base, so following it would create new.txt or overwrite
    // victim.txt in outside.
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
    // Checks both sides of the replacement: the link is gone from the base, and the file it
    // pointed to still says keep.
    EXPECT_FALSE(fs::is_symlink(tmp / "base/file"));
    EXPECT_EQ(ReadFile(tmp / "base/file"), "replaced");
}

TEST(UnzipNames, OverlongTargetsAreRefusedNotCut) {
    TempDir tmp;
    const fs::path base = tmp / "base";
    // The 1 is the separator between base and name. With a base of 30 units baseLen is 31, so fits
    // gets 228 letters and the full target has 30 + 1 + 228 = 259 units; tooLong makes it 260. The
    // temporary path has to be short enough for the subtraction to stay positive.
    const std::size_t baseLen = U16(base).size() + 1;
    const std::string fits(259 - baseLen, 'n');
    const std::string tooLong(260 - baseLen, 'n');
    // Longer than the whole limit by itself, whatever the base is.
    const std::string huge(400, 'n');
    const fs::path zip = WriteZip(tmp, "long.zip", {File(fits, "ok"), File(tooLong, "no"), File(huge, "no")});
    Opened z(zip, base);
    ASSERT_TRUE(z.hz);
    EXPECT_EQ(z.Unpack(0), ZR_OK);
    EXPECT_EQ(z.Unpack(1), ZR_NOFILE);
    EXPECT_EQ(z.Unpack(2), ZR_NOFILE);
    EXPECT_EQ(ReadFile(base / fits), "ok");
    // A name cut down to the limit would appear as a second file here, so exactly one entry proves
    // the long ones were refused whole.
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
}

// Covers how name bytes are read: as UTF-8 when the flag says so, as UTF-8 without the flag when
// the bytes are valid, and otherwise as GBK. The entry numbers below follow the list given to
// WriteZip, in which trailEnd comes last.
TEST(UnzipNames, Utf8FlagAndGbkFallback) {
    TempDir tmp;
    TestZipEntry flagged =
        File("\xE5\x9C\xB0\xE5\x9B\xBE/\xE5\x8C\x97\xE4\xBA\xAC.dat", "utf8");  // 地图/北京.dat
    // Bit 11 of the general purpose flags declares the name to be UTF-8.
    flagged.flags = 0x0800;
    TestZipEntry plainUtf8 = File("\xE6\x95\xB0\xE6\x8D\xAE.txt", "raw utf8");  // 数据.txt, no flag
    TestZipEntry gbk = File("\xB5\xD8\xCD\xBC\\\xC9\xCF\xBA\xA3.dat", "gbk");   // 地图\上海.dat in GBK
    // Looking for separators before decoding would split this character and leave a folder named
    // by half of it.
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
    // Bytes that are neither UTF-8 nor GBK have no single right reading, so the test asks only for
    // valid text that still holds the readable part.
    EXPECT_NE(Name(z.Entry(4)).find("bad"), std::string::npos);
    // Under the flag there is no fallback to GBK: the lone lead byte C3 before the dot becomes one
    // U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(Name(z.Entry(5)), "bad\xEF\xBF\xBD.txt");
    EXPECT_EQ(Name(z.Entry(6)), "盶");
    // The decision between file and folder must be made on the decoded name, where the final byte
    // belongs to the character.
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
    // An archive made on Unix keeps the file mode in the upper 16 bits of the external attributes,
    // and 040000 is the folder type.
    unixDir.externalAttr = 040755u << 16;
    TestZipEntry dosDir = File("d", "");
    // The high byte of this field is the host and 20 leaves it 0, MS-DOS. The low attribute byte
    // then counts, where 0x10 marks a folder, so d needs no closing slash.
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
    // No entry stands for a or a/b, so their folders have to be made on the way to the file.
    EXPECT_EQ(z.Unpack(3), ZR_OK);
    EXPECT_TRUE(fs::is_directory(base / "u"));
    EXPECT_TRUE(fs::is_directory(base / "d"));
    EXPECT_TRUE(fs::is_directory(base / "s/t"));
    EXPECT_TRUE(fs::is_directory(base / "a/b"));
    EXPECT_EQ(ReadFile(base / "a/b/c.txt"), "deep");
    // Had the base been ignored, u would stand beside it.
    EXPECT_FALSE(fs::exists(tmp / "u"));

    // A folder where a file stands cannot be made.
    WriteFile(tmp / "other/u", "file");
    // Moves the same handle to a base where u is a plain file, so the folder entry that worked
    // before now has to fail.
    ASSERT_EQ(SetUnzipBaseDir(z.hz.get(), U16(tmp / "other").c_str()), ZR_OK);
    EXPECT_EQ(z.Unpack(0), ZR_NOFILE);
}

TEST(UnzipFiles, ExistingTargetIsReplaced) {
    TempDir tmp;
    TestZipEntry ro = File("ro.txt", "new read-only");
    ro.externalAttr = 0100444u << 16;
    const fs::path zip = WriteZip(tmp, "r.zip", {File("f.txt", "new"), ro});
    // The old file is much longer than the new one, so any remainder of it would show in the
    // comparison.
    WriteFile(tmp / "base/f.txt", std::string(100000, 'o'));
    // The second name keeps hold of the old file. It still has its 100000 bytes afterwards only if
    // the unpack puts a new file in place rather than rewriting the old one.
    fs::create_hard_link(tmp / "base/f.txt", tmp / "hardlink");
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);
    EXPECT_EQ(z.Unpack(0), ZR_OK);
    EXPECT_EQ(ReadFile(tmp / "base/f.txt"), "new");
    EXPECT_EQ(ReadFile(tmp / "hardlink").size(), 100000u);
    // A read-only file from an earlier unpacking is replaced as well.
    EXPECT_EQ(z.Unpack(1), ZR_OK);
    // The second round meets the read-only file that the first one left, which a plain open for
    // writing would refuse to an ordinary user.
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
    // The high byte of madeBy chooses the rule. Host 3 reads the Unix mode in the upper half,
    // where 0444 without a write bit becomes read-only and the archive bit is added. The other
    // rows take the low byte as it stands: 0x26 is 0x20 + 0x04 + 0x02, archive, system and hidden,
    // and 0x01 is read-only without archive.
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
        // One write bit is enough to count as writable, since the process umask may take away
        // those of group and others.
        EXPECT_EQ((mode & 0222) != 0, c.writable) << c.madeBy << " " << c.external;
    }
}

TEST(UnzipFiles, TimesFromDosAndExtendedTimestamp) {
    TempDir tmp;
    const std::uint32_t mtime = 1600000000;  // 2020-09-13
    TestZipEntry e = File("t.txt", "time");
    // A long foreign block first: its size does not fit in one byte.
    e.localExtra = ExtraBlock(0x7075, std::string(300, '\x55')) + UtBlock(1, {mtime});
    // The first argument is the flag byte of the block, and bit 0 announces a modification time
    // alone. Access and creation time therefore fall back to the MS-DOS time, as the checks below
    // expect.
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
    // Both times are set on the written file, each from its own source.
    EXPECT_EQ(st.st_atim.tv_sec, LocalDos(e.dosDateTime));
    EXPECT_EQ(ReadFile(tmp / "base/t.txt"), "time");  // data found behind the longer local extra

    // Without a timestamp block the MS-DOS time is used. The expected value was computed from the
    // first entry, which works because neither entry changes dosDateTime.
    const ZIPENTRY p = z.Entry(1);
    EXPECT_EQ(p.ftModify, dos);
    EXPECT_EQ(z.Unpack(1), ZR_OK);
    EXPECT_EQ(StatOf(tmp / "base/p.txt").st_mtim.tv_sec, LocalDos(plain.dosDateTime));
}

TEST(UnzipFiles, TruncatedTimestampBlocksAreIgnored) {
    TempDir tmp;
    TestZipEntry shortUt = File("s.txt", "x");
    // Flags 7 promise three times of four bytes each, 12 bytes in all, but only two bytes follow.
    // No part of the block may be used.
    shortUt.localExtra = ExtraBlock(0x5455, std::string("\x07\x01\x02", 3));
    TestZipEntry overlong = File("o.txt", "x");
    // Read as a header, UT is the block id 0x5455 and FF 7F the size 0x7FFF, 32767 bytes, while a
    // single byte is left.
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
    // A full path replaces the base altogether, and the folders elsewhere and deeper are made on
    // the way. Names from the archive are cut to relative ones instead, as the name tests show.
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, U16(target).c_str()), ZR_OK);
    EXPECT_EQ(ReadFile(target), "abs");
}

// Unpacks one sound entry behind eight bad ones, each with a single kind of fault, so that a code
// can be traced to its cause and one failure is seen not to spoil the next entry.
TEST(UnzipBadInput, EntryFailuresGiveTheirCodes) {
    TempDir tmp;
    const std::string text(200000, 'k');
    TestZipEntry encrypted = File("enc.txt", "secret");
    // Bit 0 of the flags marks the data as encrypted.
    encrypted.flags = 1;
    TestZipEntry badCrc = File("crc.txt", text);
    badCrc.crc = 0x12345678;
    TestZipEntry lyingSize = File("size.txt", text);
    // The stream itself is whole and yields 200000 bytes; only the announced 200010 is wrong, so
    // the fault shows at the end of the data.
    lyingSize.uncompSize = static_cast<std::uint32_t>(text.size() + 10);
    TestZipEntry cutDeflate = File("cut.txt", text);
    cutDeflate.rawData = RawDeflate(text).substr(0, 40);
    TestZipEntry garbage = File("garbage.txt", text);
    garbage.rawData = std::string(500, '\xFF');
    TestZipEntry mismatch = File("mismatch.txt", "x");
    // The local header now names another method than the central one. Such a contradiction is
    // ZR_CORRUPT, unlike bad data, which is ZR_FLATE.
    mismatch.localMethod = 0;
    TestZipEntry bzip2 = File("bz.txt", "x");
    bzip2.method = 12;
    bzip2.rawData = "BZh9";
    TestZipEntry storedShort = File("stored.txt", "abc");
    storedShort.method = 0;
    // A stored entry has no stream end of its own, so 3 bytes announced as 10 can be found out
    // only by counting.
    storedShort.uncompSize = 10;
    const fs::path zip = WriteZip(tmp, "bad.zip",
                                  {encrypted, badCrc, lyingSize, cutDeflate, garbage, mismatch, bzip2,
                                   storedShort, File("ok.txt", "ok")});
    Opened z(zip, tmp / "base");
    ASSERT_TRUE(z.hz);

    // In the order of the entries above, so a new entry needs its code at the same position and
    // the loop bound raised.
    const ZRESULT expected[] = {ZR_PASSWORD, ZR_FLATE, ZR_FLATE, ZR_FLATE, ZR_FLATE,
                                ZR_CORRUPT,  ZR_FLATE, ZR_FLATE, ZR_OK};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(z.Unpack(i), expected[i]) << i;
    // The encrypted entry is refused before its target is made.
    EXPECT_FALSE(fs::exists(tmp / "base/enc.txt"));
    EXPECT_EQ(ReadFile(tmp / "base/ok.txt"), "ok");
    // Failures leave the handle usable for the entries before them.
    EXPECT_EQ(z.Unpack(8), ZR_OK);
    // Goes back to a failed entry after a good one: the code is the same on the second try.
    EXPECT_EQ(z.Unpack(1), ZR_FLATE);
}

TEST(UnzipBadInput, DamagedArchives) {
    TempDir tmp;
    const std::string good = BuildTestZip({File("a.txt", std::string(5000, 'a')), File("b.txt", "b")});

    // Without its end record an archive is not recognised.
    for (std::size_t cut : {std::size_t{10}, good.size() / 2, good.size() - 30}) {
        // The end record of an archive without a comment is its last 22 bytes. Even the longest
        // cut, 30 bytes short, takes all of it and 8 bytes of the central directory.
        WriteFile(tmp / "cut.zip", good.substr(0, cut));
        ZipHandle hz(OpenZip(U16(tmp / "cut.zip").c_str(), ""));
        EXPECT_FALSE(hz) << cut;
    }

    // Central directory with a lying entry offset.
    std::string corrupt = good;
    const std::size_t cd = corrupt.find("PK\x01\x02");
    // Byte 42 of a central record is the low byte of the local header offset. The first entry
    // truly starts at 0; 0x70 sends the reader to offset 112, where its header does not begin.
    corrupt[cd + 42] = '\x70';
    WriteFile(tmp / "corrupt.zip", corrupt);
    Opened z(tmp / "corrupt.zip", tmp / "base");
    ASSERT_TRUE(z.hz);
    ZIPENTRY ze{};
    EXPECT_EQ(GetZipItem(z.hz.get(), 0, &ze), ZR_CORRUPT);
    EXPECT_EQ(UnzipItem(z.hz.get(), 0, u"a.txt"), ZR_CORRUPT);
    // The damage belongs to entry 0 alone, so its neighbour still unpacks.
    EXPECT_EQ(z.Unpack(1), ZR_OK);

    // An entry count that the directory does not hold.
    std::string count = good;
    // Bytes 8 and 10 of the end record hold the entry count for this disk and for the whole
    // archive. Both say 5 although the directory holds 2.
    count[good.size() - 22 + 8] = 5;
    count[good.size() - 22 + 10] = 5;
    WriteFile(tmp / "count.zip", count);
    Opened c(tmp / "count.zip", tmp / "base2");
    // Refusing the archive at the open is accepted too. If it opens, the two real entries must
    // work and the third must not be made up.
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
    // Has to come before the packing, since zip records the mode it finds.
    fs::permissions(src / "dir/ro.txt", fs::perms(0444));
    const timespec times[2] = {{1500000000, 0}, {1400000000, 0}};  // access, modification
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "dir/rw.txt").c_str(), times, 0), 0);
    // The first archive keeps the extended timestamps. The second is packed with -X, which leaves
    // the extra fields out, and gets no big.bin.
    RunIn(src, "zip -qr ../ut.zip dir big.bin && zip -qrX ../plain.zip dir");

    {
        Opened z(tmp / "ut.zip", tmp / "ut");
        ASSERT_TRUE(z.hz);
        const int n = z.Entry(-1).nIndex;
        ASSERT_EQ(n, 4);  // dir/, dir/rw.txt, dir/ro.txt, big.bin in some order
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(z.Unpack(i), ZR_OK) << i;
        EXPECT_EQ(ReadFile(tmp / "ut/dir/rw.txt"), "writable");
        // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB of text.
        EXPECT_TRUE(ReadFile(tmp / "ut/big.bin") == std::string(3 << 20, 'z'));
        const struct stat rw = StatOf(tmp / "ut/dir/rw.txt");
        EXPECT_EQ(rw.st_mtim.tv_sec, 1400000000);
        // The read-only bit must follow each entry: rw.txt stays writable by its owner while
        // ro.txt has no write bit.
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
                // The values are unsigned, so the smaller is taken from the larger; the other way
                // round would wrap to a huge number. The limit of 20000000 steps of 100 ns is two
                // seconds.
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
    // The three letters at the end make the size 700003 and would be missing if the last piece of
    // the stream were dropped.
    WriteFile(tmp / "in.txt", std::string(700000, 'q') + "end");
    // From a pipe zip writes Zip64 local headers and data descriptors; to a pipe, descriptors.
    RunIn(tmp.Path(),
          "cat in.txt | zip -q stream.zip - && zip -q - in.txt | cat > piped.zip && zip -q -fz forced.zip "
          "in.txt");
    for (const char* name : {"stream.zip", "piped.zip", "forced.zip"}) {
        Opened z(tmp / name, tmp / (std::string(name) + ".out"));
        ASSERT_TRUE(z.hz) << name;
        ASSERT_EQ(z.Entry(-1).nIndex, 1) << name;
        // The size must come out right even where the local header could not carry it when it was
        // written, which makes the central directory the source.
        const ZIPENTRY ze = z.Entry(0);
        EXPECT_EQ(ze.nUncompSize, 700003) << name;
        // Unpacked under a fixed name because the entry read from a pipe is called "-", not
        // in.txt.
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
        // A linear congruential step that wraps at 32 bits, as unsigned arithmetic may. The output
        // is taken from bit 16 upwards, because the lowest bits of such a generator repeat after a
        // few steps. Equal seeds give equal bytes, so a test can build the data again: seed 0
        // steps to 12345, whose shifted value is 0.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace

// Puts one spoiled entry between two sound ones and expects the check to name it by index and by
// name, to write nothing and to leave the handle usable.
TEST(UnzipCheck, AWholeArchiveIsCheckedWithoutWritingAnything) {
    const std::string text(200000, 'k');
    struct Case {
        const char* what;
        // Changes the middle entry in place before the archive is built. Some of these functions
        // hold a reference to text, which is declared first and so outlives them.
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
        // Always index 1, which is why the expected bad index below is 1 for every case but the
        // sound one.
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
        // The base folder is set but not there yet. A check that went through the ordinary unpack
        // would have created it.
        EXPECT_FALSE(fs::exists(tmp / "base"));
        // After the test the entries still unpack as before.
        ZIPENTRY ze{};
        // Entry 2 lies behind the spoiled one, so the check may leave neither a read position nor
        // an error state behind that disturbs it.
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
        // The sizes rise from 100000 to 159000 bytes and add up to 7770000. The 17 MiB entry below
        // brings the total to 25595792.
        entries.push_back(File("part" + std::to_string(i) + ".dat", Noise(100000 + 1000 * i, i)));
        total += entries.back().data.size();
    }
    // One entry that no single inflate call may hold, checked by streaming.
    entries.push_back(File("huge.dat", std::string(17 << 20, 'z')));
    total += entries.back().data.size();
    // Two entries are damaged, and the lower index has to be reported even if the checking reaches
    // 52 before it has finished 41.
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
    // The total covers all entries and is filled in although the check failed.
    EXPECT_EQ(check.nUnpackedSize, total);

    // Clears the overrides so that the builder uses the true values again; the one fault left is
    // in the large entry.
    entries[41].crc.reset();
    entries[52].rawData.reset();
    entries.back().crc = 7;
    const fs::path huge = WriteZip(tmp, "huge.zip", entries);
    ZipHandle hz2(OpenZip(U16(huge).c_str(), ""));
    ASSERT_TRUE(hz2);
    // Uses the same result structure again, so the 41 from the first run has to be overwritten.
    EXPECT_EQ(kestrel::TestZip(hz2.get(), &check), ZR_FLATE);
    // Sixty small entries take the indexes 0 to 59, so huge.dat is 60.
    EXPECT_EQ(check.nBadIndex, 60);
}

TEST(UnzipCheck, AnnouncedSizesAreSummedAsTheyStand) {
    TempDir tmp;
    TestZipEntry bomb = File("a.dat", "tiny");
    // Four bytes of data announced as four billion. The sum is made from the directory without
    // unpacking, so it follows the announcement: 4000000000 + 1000, already more than a signed
    // 32-bit number holds.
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
    // Writes the size lowest byte first. 5 << 30 is 0x140000000, so the bytes are 00 00 00 40 01
    // 00 00 00.
    for (int i = 0; i < 8; ++i)
        le += static_cast<char>((std::uint64_t{5} << 30) >> (8 * i));
    TestZipEntry big = File("maps\\big.dat", "b");
    // All ones in the 32-bit field refers the reader to the Zip64 block, id 0x0001, for the real
    // size.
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
    // The listing may give the name with its packed separator, so it is converted before the
    // comparison.
    EXPECT_EQ(ToNativePath(items[1].strName), u"maps/big.dat");
    EXPECT_EQ(items[2].nSize, 3u);
    EXPECT_EQ(kestrel::ListZip(hz.get(), nullptr), ZR_ARGS);
    EXPECT_EQ(kestrel::ListZip(nullptr, &items), ZR_ARGS);
}

TEST(UnzipNames, AnOpenBaseFolderIsUsedNotItsPath) {
    TempDir tmp;
    const fs::path zip = WriteZip(tmp, "p.zip", {File("mapdata/x.dat", "x")});
    fs::create_directories(tmp / "card/velantordata50");
    // The descriptor stays bound to this folder itself, whatever happens to the path it was opened
    // by.
    const int fd = ::open((tmp / "card/velantordata50").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The card goes away; an empty folder of the PC's own takes its name.
    fs::rename(tmp / "card", tmp / "gone");
    fs::create_directories(tmp / "card");
    ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
    ASSERT_TRUE(hz);
    ASSERT_EQ(SetUnzipBaseDir(hz.get(), U16(tmp / "card/velantordata50").c_str()), ZR_OK);
    // Set after the path, and it must win over it. The path just given now names a folder that
    // does not exist.
    ASSERT_EQ(kestrel::SetUnzipBaseFd(hz.get(), fd), ZR_OK);
    EXPECT_EQ(UnzipItem(hz.get(), 0, u"mapdata\\x.dat"), ZR_OK);
    // The file follows the renamed folder, and the old path is not created again by the way.
    EXPECT_EQ(ReadFile(tmp / "gone/velantordata50/mapdata/x.dat"), "x");
    EXPECT_FALSE(fs::exists(tmp / "card/velantordata50"));
    ::close(fd);
}

namespace {

TestZipEntry Folder(std::string name) {
    TestZipEntry e = File(std::move(name), "");
    // The Unix folder type in the upper half of the attributes, so that the entry is a folder by
    // its mode and not just by a closing slash.
    e.externalAttr = 040755u << 16;
    return e;
}

// The raw bytes are no valid stream of the given method. The check must therefore refuse the entry
// by its method number, without trying to decode it.
TestZipEntry Packed(std::string name, std::uint16_t method) {
    TestZipEntry e = File(std::move(name), "x");
    e.method = method;
    e.rawData = "packed";
    return e;
}

// The same entry with one thing changed.
TestZipEntry With(TestZipEntry e, const std::function<void(TestZipEntry&)>& change) {
    // The entry came in by value, so a shared one such as ok keeps its fields for the other cases.
    change(e);
    return e;
}

}  // namespace

// What a card or the unpack would refuse, or what no download can mend, ends the check
// with the entry named; nothing is written.
TEST(UnzipCheck, PackagesTheCardCannotTakeAreRefusedWithTheReason) {
    using kestrel::ZipFault;
    const TestZipEntry ok = File("mapdata/dbdata/beijing/map.dat", "map");
    // 0120000 is the Unix type of a symbolic link.
    const auto link = [](TestZipEntry& e) { e.externalAttr = 0120777u << 16; };
    struct Case {
        const char* what;
        std::vector<TestZipEntry> entries;
        ZipFault fault;
        std::int32_t index;
        // The entry it collides with, or -1 for faults that concern one entry alone.
        std::int32_t other = -1;
    };
    // When two entries take the same target, the later one is named and the earlier is the other.
    // When a file lies on the path of another entry, the one underneath it is named, whichever
    // comes first: beijing/a then beijing/A/pwn.txt gives 1 and 0, the reverse order 0 and 1. A
    // name part may have 255 units, so 251 letters and .dat pass and 252 do not. Method 99 marks
    // AES encryption and so counts as encrypted, not as an unknown method.
    const std::vector<Case> cases = {
        {"GBK and UTF-8 names",
         {File("\xB1\xB1\xBE\xA9/a.dat", "gbk"), File("北京/b.dat", "utf8")},
         ZipFault::None,
         -1},
        {"no GBK", {ok, File("mapdata/\x81\x20\xFF.dat", "x")}, ZipFault::UnreadableName, 1},
        {"a GBK lead byte cut off at the end", {File("mapdata/a\xB1", "x")}, ZipFault::UnreadableName, 0},
        {"bad UTF-8 under the flag",
         {With(File("mapdata/\xB1\xB1.dat", "x"), [](auto& e) { e.flags = 0x800; })},
         ZipFault::UnreadableName,
         0},
        {"letter case", {ok, File("mapdata/dbdata/BeiJing/MAP.dat", "x")}, ZipFault::SameTarget, 1, 0},
        {"letter case beyond ASCII", {File("Σ.dat", "x"), File("σ.dat", "y")}, ZipFault::SameTarget, 1, 0},
        {"twice under other separators",
         {ok, File("mapdata\\dbdata//beijing/./map.dat", "x")},
         ZipFault::SameTarget,
         1,
         0},
        {"a file and a folder of one name",
         {File("mapdata/x", "x"), Folder("mapdata/X/")},
         ZipFault::SameTarget,
         1,
         0},
        {"a folder twice", {Folder("mapdata/"), Folder("MAPDATA/"), ok}, ZipFault::None, -1},
        {"a path through a file",
         {File("beijing/a", "a"), File("beijing/A/pwn.txt", "x")},
         ZipFault::Blocked,
         1,
         0},
        {"a file under a file named later",
         {File("beijing/a/pwn.txt", "x"), File("beijing/a", "a")},
         ZipFault::Blocked,
         0,
         1},
        {"ends in ..", {ok, File("mapdata/dbdata/beijing/..", "x")}, ZipFault::BadName, 1},
        {"a folder ending in ..", {Folder("mapdata/dbdata/..")}, ZipFault::BadName, 0},
        {"no name", {File("", "x")}, ZipFault::BadName, 0},
        {"a dot at the end", {File("mapdata/map.", "x")}, ZipFault::BadName, 0},
        {"a space at the end of a folder", {File("mapdata /map.dat", "x")}, ZipFault::BadName, 0},
        {"a control character", {File("map\x01.dat", "x")}, ZipFault::BadName, 0},
        {"a colon", {File("mapdata/a:b.dat", "x")}, ZipFault::BadName, 0},
        {"an asterisk", {File("a*.dat", "x")}, ZipFault::BadName, 0},
        {"a question mark", {File("a?.dat", "x")}, ZipFault::BadName, 0},
        {"angle brackets", {File("a<b>.dat", "x")}, ZipFault::BadName, 0},
        {"a bar", {File("a|b.dat", "x")}, ZipFault::BadName, 0},
        {"a quote", {File("a\"b.dat", "x")}, ZipFault::BadName, 0},
        {"255 units", {File(std::string(251, 'n') + ".dat", "x")}, ZipFault::None, -1},
        {"256 units", {File(std::string(252, 'n') + ".dat", "x")}, ZipFault::BadName, 0},
        {"a link",
         {ok, With(File("beijing/lnk", "/etc"), link), File("beijing/lnk/pwn.txt", "x")},
         ZipFault::Link,
         1},
        {"a link made on a DOS host is a file",
         {With(File("beijing/lnk", "x"),
               [&](auto& e) {
                   link(e);
                   // 20 makes the host MS-DOS, for which the upper half of the attributes is no
                   // Unix mode. The link type set just before then has no meaning.
                   e.versionMadeBy = 20;
               })},
         ZipFault::None,
         -1},
        {"bzip2", {ok, Packed("a.dat", 12)}, ZipFault::Method, 1},
        {"LZMA", {Packed("a.dat", 14)}, ZipFault::Method, 0},
        {"zstd", {Packed("a.dat", 93)}, ZipFault::Method, 0},
        {"xz", {Packed("a.dat", 95)}, ZipFault::Method, 0},
        {"PPMd", {Packed("a.dat", 98)}, ZipFault::Method, 0},
        {"traditional encryption", {With(ok, [](auto& e) { e.flags = 1; })}, ZipFault::Encrypted, 0},
        {"AES", {Packed("a.dat", 99)}, ZipFault::Encrypted, 0},
        {"damage is named before everything else",
         {Packed("a.dat", 12), With(File("b.dat", "b"), [](auto& e) { e.crc = 7; })},
         ZipFault::Damaged,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path zip = WriteZip(tmp, "p.zip", c.entries);
        ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
        ASSERT_TRUE(hz);
        kestrel::TZipCheck check;
        const ZRESULT zr = kestrel::TestZip(hz.get(), &check);
        EXPECT_EQ(check.nFault, c.fault);
        EXPECT_EQ(zr == ZR_OK, c.fault == ZipFault::None);
        EXPECT_EQ(check.nBadIndex, c.index);
        EXPECT_EQ(check.nOtherIndex, c.other);
        if (c.index >= 0) {
            // The name is reported in its packed bytes, which matters most for the entries whose
            // name could not be decoded. The guard keeps -1 from becoming an index.
            EXPECT_EQ(check.rawName, c.entries[static_cast<std::size_t>(c.index)].name);
        }
        if (c.fault == ZipFault::Method) {
            EXPECT_EQ(check.nMethod, c.entries[static_cast<std::size_t>(c.index)].method);
        }
        // The archive itself is the one thing in the folder, so the check has left nothing behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1);
    }
}

// The refusals the unpack makes from a name alone are the check's: whatever it lets
// through the unpack can make, and what it refuses the unpack would fail on.
TEST(UnzipCheck, TheCheckRefusesWhatTheUnpackWouldFailOn) {
    for (const char* name : {"beijing/..", "..", "beijing/../..", "a/./b.dat", "./c.dat", "a//d.dat"}) {
        SCOPED_TRACE(name);
        TempDir tmp;
        const fs::path zip = WriteZip(tmp, "p.zip", {File(name, "x")});
        Opened z(zip, tmp / "base");
        ASSERT_TRUE(z.hz);
        kestrel::TZipCheck check;
        // Checks before it unpacks, while the base is still untouched. The row asks only that both
        // agree, not which of them refuses.
        const ZRESULT tested = kestrel::TestZip(z.hz.get(), &check);
        EXPECT_EQ(tested == ZR_OK, z.Unpack(0) == ZR_OK);
    }
    // The base folder's length counts once it is chosen.
    TempDir tmp;
    // The name has 200 + 1 + 50 = 251 units and neither part is over 255, so without a base there
    // is nothing to object to.
    const fs::path zip =
        WriteZip(tmp, "p.zip", {File(std::string(200, 'a') + "/" + std::string(50, 'b'), "x")});
    ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
    ASSERT_TRUE(hz);
    kestrel::TZipCheck check;
    EXPECT_EQ(kestrel::TestZip(hz.get(), &check), ZR_OK);
    // The base adds at least its 20 letters and a separator: 20 + 1 + 251 = 272 units, above the
    // limit of 259 before the temporary path is even counted. The same handle now has to refuse
    // what it passed a moment ago.
    ASSERT_EQ(SetUnzipBaseDir(hz.get(), U16(tmp / std::string(20, 'c')).c_str()), ZR_OK);
    EXPECT_EQ(kestrel::TestZip(hz.get(), &check), ZR_NOFILE);
    EXPECT_EQ(check.nFault, kestrel::ZipFault::BadName);
}

TEST(UnzipCheck, FoldersTheCallerKeepsOutAreNotWrittenInto) {
    const std::u16string_view keepOut[] = {u".ImageOnSDCard22"};
    struct Case {
        const char* name;
        bool refused;
    };
    // The first part of the cleaned name is compared as a whole and without regard to letter case.
    // One letter more makes it another folder, and the same name deeper down, below mapdata, is
    // allowed. The folder's own name is refused as a file as well.
    const Case cases[] = {
        {".ImageOnSDCard22/config", true},
        {".imageonsdcard22/CONFIG", true},
        {"/.ImageOnSDCard22/config", true},
        {"x/../.ImageOnSDCard22/config", true},
        {".ImageOnSDCard22", true},
        {".ImageOnSDCard22x/config", false},
        {"mapdata/.ImageOnSDCard22/config", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path zip = WriteZip(tmp, "p.zip", {File("mapdata/a.dat", "a"), File(c.name, "x")});
        ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
        ASSERT_TRUE(hz);
        kestrel::TZipCheck check;
        EXPECT_EQ(kestrel::TestZip(hz.get(), &check, keepOut), c.refused ? ZR_NOFILE : ZR_OK);
        EXPECT_EQ(check.nFault, c.refused ? kestrel::ZipFault::KeptOut : kestrel::ZipFault::None);
    }
}

namespace {

std::uint32_t Le32(const std::string& z, std::size_t at) {
    // char may be signed, so each byte first becomes unsigned to keep a value from 0x80 up from
    // filling the higher bits. The top byte is widened to 32 bits before its shift, where an int
    // would overflow. The caller must leave four bytes from at onwards.
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1]) << 8 |
        static_cast<unsigned char>(z[at + 2]) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(z[at + 3])) << 24);
}

void SetLe(std::string& z, std::size_t at, std::uint64_t v, int bytes) {
    // Overwrites the bytes in place, lowest first, and drops what does not fit: 0x1234 in two
    // bytes is written as 34 12. The length of the string stays the same.
    for (int i = 0; i < bytes; ++i)
        z[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::string Le(std::uint64_t v, int bytes) {
    std::string s(static_cast<std::size_t>(bytes), '\0');
    SetLe(s, 0, v, bytes);
    return s;
}

std::size_t Le16(const std::string& z, std::size_t at) {
    // Returned as size_t so that it can go straight into offset sums.
    return static_cast<unsigned char>(z[at]) | static_cast<std::size_t>(static_cast<unsigned char>(z[at + 1]))
                                                   << 8;
}

// The first file's local header gets another name, of another length; every offset
// behind it moves with it. For archives whose local headers carry the sizes.
std::string RenameFirstLocalFile(std::string z, const std::string& name) {
    std::size_t at = 0;
    // Steps over folder entries, whose name ends in a slash. A local header has 30 fixed bytes,
    // then the name (length at 26), the extra (length at 28) and the packed data (size at 18). For
    // mapdata/ with no extra and no data that is 30 + 8 = 38 bytes.
    while (z[at + 30 + Le16(z, at + 26) - 1] == '/')
        at += 30 + Le16(z, at + 26) + Le16(z, at + 28) + Le32(z, at + 18);
    const std::size_t oldLen = Le16(z, at + 26);
    // Signed, because the new name may be shorter: elsewhere/x has 11 bytes, and in place of a
    // 31-byte name the delta is -20.
    const std::int64_t delta = static_cast<std::int64_t>(name.size()) - static_cast<std::int64_t>(oldLen);
    z.replace(at + 30, oldLen, name);
    SetLe(z, at + 26, name.size(), 2);
    // Searched for after the replacement, since that has already moved the end record.
    const std::size_t end = z.rfind("PK\x05\x06");
    for (std::size_t cd = z.find("PK\x01\x02"); cd != std::string::npos && cd < end;
         cd = z.find("PK\x01\x02", cd + 4)) {
        // Only headers behind the renamed one have moved. Its own header still starts at the same
        // place, as do the folders before it, so their offsets stay.
        if (const std::uint32_t local = Le32(z, cd + 42); local > at)
            SetLe(z, cd + 42, static_cast<std::uint64_t>(local + delta), 4);
    }
    // Byte 16 of the end record is the start of the central directory, which lies behind the local
    // entries and moves with them.
    SetLe(z, end + 16, static_cast<std::uint64_t>(Le32(z, end + 16) + delta), 4);
    return z;
}

// A Zip64 end record and its locator in front of a classic end record whose every field
// says "see Zip64", the disk numbers included.
std::string Zip64EndWithFullMarkers(const std::string& z) {
    const std::size_t end = z.rfind("PK\x05\x06");
    const std::uint64_t count = Le16(z, end + 10);
    // 44 is the size of the record after its 4-byte signature and this 8-byte field itself: 2 + 2
    // + 4 + 4 and four times 8. Count, directory size and directory offset are copied from the
    // classic record before that is replaced.
    const std::string z64 = "PK\x06\x06" + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) + Le(0, 4) +
                            Le(count, 8) + Le(count, 8) + Le(Le32(z, end + 12), 8) + Le(Le32(z, end + 16), 8);
    // The Zip64 record takes the place where the classic one began, so the locator points to end.
    // The archive has one disk in all.
    const std::string locator = "PK\x06\x07" + Le(0, 4) + Le(end, 8) + Le(1, 4);
    // The 16 bytes cover the two disk numbers, both counts, the directory size and its offset. The
    // comment length after them stays 0, which makes the usual 22 bytes.
    const std::string classic = "PK\x05\x06" + std::string(16, '\xFF') + Le(0, 2);
    return z.substr(0, end) + z64 + locator + classic;
}

// Every file and folder below a folder, the files with their size and a hash of their bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Only a size and a hash are kept, so that a difference prints as a short line and not as
        // the file's contents.
        const std::string data = e.is_directory() ? std::string() : ReadFile(e.path());
        // Paths are relative to the root and the map sorts them, so trees from different folders
        // compare equal whatever order the file system lists them in.
        tree[fs::relative(e.path(), root).string()] =
            e.is_directory()
                ? "folder"
                : std::to_string(data.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(data));
    }
    return tree;
}

int Shell(const fs::path& cwd, const std::string& cmd) {
    const int rc = std::system(("cd '" + cwd.string() + "' && " + cmd + " >/dev/null 2>&1").c_str());
    // Gives the exit code of the command itself, or -1 when the shell did not end normally, so a
    // caller can tell the codes 0 and 1 apart.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A small package tree for the tools to pack.
void WriteSource(const fs::path& src) {
    // Each item covers its own case: compressible data, data that does not compress, an empty
    // file, and a folder with nothing in it, which reaches the other side only through a folder
    // entry.
    WriteFile(src / "mapdata/dbdata/beijing/map.dat", std::string(3000, 'm') + "北京");
    WriteFile(src / "mapdata/dbdata/beijing/road.dat", Noise(70000, 3));
    WriteFile(src / "mapdata/3ddata/beijing/model.3d", "");
    fs::create_directories(src / "mapdata/tmc");
}

// Has to run in the source folder. map.dat is stored and the rest deflated, so that one archive
// mixes both methods, and the sorting fixes the entry order. Folders are written as entries of
// their own.
constexpr const char* kPython =
    "python3 -c \"import zipfile,os\n"
    "with zipfile.ZipFile('../out.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
    "  for d,ds,fs in sorted(os.walk('mapdata')):\n"
    "    z.write(d)\n"
    "    for f in sorted(fs): z.write(os.path.join(d,f), compress_type=zipfile.ZIP_STORED if f=='map.dat' "
    "else "
    "zipfile.ZIP_DEFLATED)\n\"";

}  // namespace

// Archives that Info-ZIP and bsdtar both read without error, and whose CRCs hold, are
// checked sound and unpack to what the tools unpack.
TEST(UnzipTools, WhatTheCommonToolsReadIsSoundAndUnpacksAsTheyDo) {
    for (const char* tool : {"python3", "zip", "unzip", "bsdtar"}) {
        if (!HaveTool(tool))
            GTEST_SKIP() << tool << " not installed";
    }
    struct Case {
        const char* what;
        const char* make;  // run in the source folder, writes ../out.zip
        // Applied to the finished archive's bytes; asMade hands them back unchanged.
        std::function<std::string(std::string)> edit;
        const char* reference;  // the tool whose unpacking is the measure, run in the output folder
    };
    const auto asMade = [](std::string z) { return z; };
    const std::vector<Case> cases = {
        {"Python zipfile", kPython, asMade, "bsdtar -xf ../out.zip"},
        {"Info-ZIP", "zip -qr ../out.zip mapdata", asMade, "bsdtar -xf ../out.zip"},
        {"Info-ZIP from a pipe", "find mapdata | sort | zip -q ../out.zip -@ -fz", asMade,
         "bsdtar -xf ../out.zip"},
        {"bsdtar", "bsdtar --format zip -cf ../out.zip mapdata", asMade, "bsdtar -xf ../out.zip"},
        // bsdtar takes the local name here; Info-ZIP, like the install, the central one.
        {"a local name unlike the central one", kPython,
         [](std::string z) { return RenameFirstLocalFile(std::move(z), "elsewhere/x"); },
         "unzip -qo ../out.zip"},
        {"a classic end record all 0xFFFF before Zip64's", kPython, Zip64EndWithFullMarkers,
         "bsdtar -xf ../out.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        WriteSource(tmp / "src");
        ASSERT_EQ(Shell(tmp / "src", c.make), 0);
        // Written back before any tool looks at it, so that the tools judge the same edited bytes
        // as the code under test.
        WriteFile(tmp / "out.zip", c.edit(ReadFile(tmp / "out.zip")));
        // Both tools read it; Info-ZIP's 1 is a warning it reads on after.
        EXPECT_LE(Shell(tmp.Path(), "unzip -tq out.zip"), 1);
        EXPECT_EQ(Shell(tmp.Path(), "bsdtar -tf out.zip"), 0);
        fs::create_directories(tmp / "ref");
        EXPECT_LE(Shell(tmp / "ref", c.reference), 1);

        Opened z(tmp / "out.zip", tmp / "base");
        ASSERT_TRUE(z.hz);
        kestrel::TZipCheck check;
        EXPECT_EQ(kestrel::TestZip(z.hz.get(), &check), ZR_OK) << U16ToUtf8(U16View(check.szBadName));
        for (int i = 0; i < z.Entry(-1).nIndex; ++i)
            EXPECT_EQ(z.Unpack(i), ZR_OK) << i;
        EXPECT_EQ(Tree(tmp / "base"), Tree(tmp / "ref"));
        // Comparing with the source as well catches a case in which the tool and the unpack would
        // lose the same thing. It also shows that the central names were used where the local one
        // was changed.
        EXPECT_EQ(Tree(tmp / "base"), Tree(tmp / "src"));
    }
}

// The tools' own archives with another method, a password or a link are refused by
// what they are, not as damaged.
TEST(UnzipTools, ToolMadeMethodsPasswordsAndLinksAreNamed) {
    for (const char* tool : {"python3", "zip", "bsdtar"}) {
        if (!HaveTool(tool))
            GTEST_SKIP() << tool << " not installed";
    }
    using kestrel::ZipFault;
    struct Case {
        const char* make;
        ZipFault fault;
        std::uint32_t method;
    };
    // The links are packed as links: zip needs -y for that and bsdtar does it by itself. Both
    // archives also hold sound files, so the link has to be found among them.
    const Case cases[] = {
        {"python3 -c \"import zipfile\nwith zipfile.ZipFile('../out.zip','w',zipfile.ZIP_BZIP2) as z: "
         "z.write('mapdata/dbdata/beijing/road.dat')\"",
         ZipFault::Method, 12},
        {"python3 -c \"import zipfile\nwith zipfile.ZipFile('../out.zip','w',zipfile.ZIP_LZMA) as z: "
         "z.write('mapdata/dbdata/beijing/road.dat')\"",
         ZipFault::Method, 14},
        {"zip -qr -P secret ../out.zip mapdata", ZipFault::Encrypted, 8},
        {"ln -s road.dat mapdata/dbdata/beijing/lnk && zip -qry ../out.zip mapdata", ZipFault::Link, 0},
        {"ln -s /etc mapdata/dbdata/beijing/lnk && bsdtar --format zip -cf ../out.zip mapdata",
         ZipFault::Link, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        TempDir tmp;
        WriteSource(tmp / "src");
        ASSERT_EQ(Shell(tmp / "src", c.make), 0);
        ZipHandle hz(OpenZip(U16(tmp / "out.zip").c_str(), ""));
        ASSERT_TRUE(hz);
        kestrel::TZipCheck check;
        EXPECT_NE(kestrel::TestZip(hz.get(), &check), ZR_OK);
        EXPECT_EQ(check.nFault, c.fault);
        // For links the method plays no part, and the 0 in their rows is just a filler.
        if (c.fault != ZipFault::Link) {
            EXPECT_EQ(check.nMethod, c.method);
        }
    }
}

// The zip fuzzer's seeds for the package check find what they were made for.
TEST(UnzipCheck, FuzzSeedsHoldTheirFault) {
    using kestrel::ZipFault;
    const std::map<std::string, ZipFault> expected = {
        {"name-not-gbk.zip", ZipFault::UnreadableName},
        {"name-bad-utf8-under-flag.zip", ZipFault::UnreadableName},
        {"name-letter-case-clash.zip", ZipFault::SameTarget},
        {"name-unicode-case-clash.zip", ZipFault::SameTarget},
        {"name-same-target-other-separators.zip", ZipFault::SameTarget},
        {"name-fat-forbidden-chars.zip", ZipFault::BadName},
        {"name-control-char.zip", ZipFault::BadName},
        {"name-trailing-dot.zip", ZipFault::BadName},
        {"name-trailing-space.zip", ZipFault::BadName},
        {"name-component-256-units.zip", ZipFault::BadName},
        {"name-last-component-dotdot.zip", ZipFault::BadName},
        {"name-empty.zip", ZipFault::BadName},
        {"name-path-through-file.zip", ZipFault::Blocked},
        {"name-file-and-folder.zip", ZipFault::SameTarget},
        {"name-path-through-link.zip", ZipFault::Link},
        {"name-identification-folder.zip", ZipFault::KeptOut},
        {"method-unsupported-and-encrypted.zip", ZipFault::Method},
        {"local-name-differs-in-length.zip", ZipFault::None},
        {"end-record-ffff-before-zip64.zip", ZipFault::None},
        {"extra-padding-and-unicode-path.zip", ZipFault::None},
        {"end-record-wrong-directory-size.zip", ZipFault::None},
    };
    const std::u16string_view keepOut[] = {u".ImageOnSDCard22"};
    std::size_t seen = 0;
    for (const auto& file : fs::directory_iterator(KESTREL_UNZIP_CORPUS)) {
        const std::string name = file.path().filename().string();
        const auto want = expected.find(name);
        // Other files may lie in the corpus folder; they are passed over and not counted.
        if (want == expected.end())
            continue;
        SCOPED_TRACE(name);
        ++seen;
        ZipHandle hz(OpenZip(U16(file.path()).c_str(), ""));
        ASSERT_TRUE(hz);
        kestrel::TZipCheck check;
        // The result code is dropped on purpose, since this test looks at the kind of fault alone.
        // The kept-out folder must be passed, or the seed made for it would have nothing to clash
        // with.
        kestrel::TestZip(hz.get(), &check, keepOut);
        EXPECT_EQ(check.nFault, want->second);
    }
    // A seed that was removed or renamed would otherwise go unnoticed, because the loop sees only
    // files that are there.
    EXPECT_EQ(seen, expected.size());
}

namespace {

std::string Le32(std::uint32_t v) {
    std::string s;
    // Lowest byte first, so 0x12345678 becomes 78 56 34 12. It shares its name with the reader
    // above and differs in its parameters.
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

// The end record's "size of the central directory", changed from the true one.
void ChangeDirectorySize(std::string& zip, const std::function<std::uint32_t(std::uint32_t)>& change) {
    // Counts back the 22 bytes of an end record without a comment, which holds for archives from
    // BuildTestZip here.
    const std::size_t end = zip.size() - 22;
    // The directory runs from its first record up to the end record, so the difference is its true
    // size. With the directory at 100 and the end record at 210, change gets 110.
    const std::string field = Le32(change(static_cast<std::uint32_t>(end - zip.find("PK\x01\x02"))));
    zip.replace(end + 12, 4, field);
}

// An Info-ZIP Unicode Path block naming the entry, made for the name bytes `madeFor`.
std::string UnicodePath(const std::string& utf8, const std::string& madeFor) {
    // The CRC is taken over the name bytes the block was made for. A reader compares it with the
    // entry's own name and can tell when that was changed afterwards without the block.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(madeFor.data()), static_cast<uInt>(madeFor.size())));
    return ExtraBlock(0x7075, std::string(1, '\1') + Le32(crc) + utf8);
}

}  // namespace

// Archives that Info-ZIP and other readers take as sound are sound here too; what only
// its making keeps from the card is not called damaged.
TEST(UnzipCheck, WhatOtherReadersTakeIsNotCalledDamaged) {
    using kestrel::ZipFault;
    const std::string gbkBeijing = "\xB1\xB1\xBE\xA9.txt";  // 北京.txt
    const std::string ut = UtBlock(1, {1700000000});
    struct Entry {
        std::string rawName;
        std::string localExtra;
        std::string centralExtra;
        std::uint16_t method = 8;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        // Left null where the size should stay as built.
        std::function<std::uint32_t(std::uint32_t)> dirSize;  // from the true size
        ZRESULT code;
        ZipFault fault;
        std::vector<std::string> names;  // as the entries are named and unpacked
    };
    // Four zero bytes read as an empty block with id 0, and fewer than four cannot hold a block
    // header; neither is damage. A wrong directory size is no damage either, as long as the
    // entries are found. The name in a Unicode Path block counts only when its CRC fits the packed
    // name and its text is valid UTF-8; otherwise the packed name is read as usual.
    const std::vector<Case> cases = {
        {"zero padding after the last extra block",
         {{"a.txt", ut + std::string(4, '\0'), ut + std::string(2, '\0')},
          {"b.txt", std::string(1, '\0'), ""}},
         nullptr,
         ZR_OK,
         ZipFault::None,
         {"a.txt", "b.txt"}},
        {"trailing bytes short of a block header",
         {{"a.txt", ut + "\x01\x02\x03", ut + "\x7f"}, {"b.txt", "\x09\x00\x05", std::string(3, '\0')}},
         nullptr,
         ZR_OK,
         ZipFault::None,
         {"a.txt", "b.txt"}},
        {"directory size too small",
         {{"a.txt", "", ""}, {"b.txt", "", ""}},
         [](std::uint32_t size) { return size - 16; },
         ZR_OK,
         ZipFault::None,
         {"a.txt", "b.txt"}},
        {"directory size too large",
         {{"a.txt", "", ""}, {"b.txt", "", ""}},
         [](std::uint32_t size) { return size + 16; },
         ZR_OK,
         ZipFault::None,
         {"a.txt", "b.txt"}},
        {"directory size zero",
         {{"a.txt", "", ""}, {"b.txt", "", ""}},
         [](std::uint32_t) { return 0u; },
         ZR_OK,
         ZipFault::None,
         {"a.txt", "b.txt"}},
        {"Unicode Path made for the name",
         {{gbkBeijing, "", UnicodePath("上海.txt", gbkBeijing)},
          {"old.txt", "", ut + UnicodePath("新.txt", "old.txt")}},
         nullptr,
         ZR_OK,
         ZipFault::None,
         {"上海.txt", "新.txt"}},
        {"Unicode Path made for other bytes is ignored",
         {{gbkBeijing, "", UnicodePath("上海.txt", "renamed.txt")},
          {"old.txt", "", UnicodePath("新.txt", "new.txt")}},
         nullptr,
         ZR_OK,
         ZipFault::None,
         {"北京.txt", "old.txt"}},
        {"Unicode Path that is no UTF-8 is ignored",
         {{"old.txt", "", UnicodePath("\xFF\xFE", "old.txt")}},
         nullptr,
         ZR_OK,
         ZipFault::None,
         {"old.txt"}},
        {"unsupported method",
         {{"a.txt", "", ""}, {"lzma.txt", "", "", 14}},
         nullptr,
         ZR_FLATE,
         ZipFault::Method,
         {"a.txt", "lzma.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::vector<TestZipEntry> entries;
        for (const Entry& e : c.entries) {
            // The content carries the packed name, not the one it is unpacked under, so a file
            // read below shows which entry it came from.
            TestZipEntry t = File(e.rawName, "content of " + e.rawName);
            t.localExtra = e.localExtra;
            t.centralExtra = e.centralExtra;
            t.method = e.method;
            if (e.method != 0 && e.method != 8)
                t.rawData = std::string(20, '\x5D');
            entries.push_back(t);
        }
        std::string bytes = BuildTestZip(entries);
        if (c.dirSize)
            ChangeDirectorySize(bytes, c.dirSize);
        WriteFile(tmp / "p.zip", bytes);

        Opened z(tmp / "p.zip", tmp / "base");
        ASSERT_TRUE(z.hz);
        kestrel::TZipCheck check;
        EXPECT_EQ(kestrel::TestZip(z.hz.get(), &check), c.code);
        EXPECT_EQ(check.nFault, c.fault);
        ZIPENTRY ze{};
        ASSERT_EQ(GetZipItem(z.hz.get(), -1, &ze), ZR_OK);
        ASSERT_EQ(ze.nIndex, static_cast<int>(c.names.size()));
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(Name(z.Entry(static_cast<int>(i))), c.names[i]);
            // Names must be right even in a refused archive, so they are checked first; only a
            // sound one is unpacked.
            if (c.code != ZR_OK)
                continue;
            EXPECT_EQ(z.Unpack(static_cast<int>(i)), ZR_OK);
            EXPECT_EQ(ReadFile(tmp / "base" / c.names[i]), "content of " + c.entries[i].rawName);
        }
    }
}

namespace {

// The entries unpacked in the given order as the installer unpacks them, stopping at the
// first failure: "index:code" for each, with errno for a failed one and whether a
// written file holds the entry's data. With the table built first (as the package check
// builds it) the unpack inflates on a second thread ahead of the writes.
std::string UnpackWalk(const fs::path& zip, const fs::path& base, const std::vector<TestZipEntry>& entries,
                       const std::vector<int>& order, bool ahead) {
    ZipHandle hz(OpenZip(U16(zip).c_str(), ""));
    fs::create_directories(base);
    // The folder must exist before it can be opened, hence the line above. The descriptor has to
    // stay open for the whole walk, because the unpack works through it.
    const CUniqueFd root(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!hz || SetUnzipBaseDir(hz.get(), U16(base).c_str()) != ZR_OK ||
        kestrel::SetUnzipBaseFd(hz.get(), root.Get()) != ZR_OK)
        return "not opened";
    std::vector<kestrel::TZipListItem> items;
    // Called for its side effect on the handle, not for the list, which is not used again. With
    // ahead false the call is skipped and the entries are inflated on the calling thread.
    if (ahead && kestrel::ListZip(hz.get(), &items) != ZR_OK)
        return "not listed";
    std::string log;
    for (const int i : order) {
        ZIPENTRY ze{};
        // Cleared first so that a failure without a failed system call logs 0 and not a value left
        // over from earlier work.
        errno = 0;
        ZRESULT zr = GetZipItem(hz.get(), i, &ze);
        if (zr == ZR_OK)
            zr = UnzipItem(hz.get(), i, ze.szName);
        // Saved at once, since the formatting and string work below may change errno.
        const int error = errno;
        char code[48];
        // The code is written in hexadecimal. A log such as "0:0 1:0 2:0 3:0 4:5000000/0" says
        // that entries 0 to 3 unpacked and entry 4 failed with 5000000 and errno 0.
        std::snprintf(code, sizeof code, "%s%d:%X", log.empty() ? "" : " ", i, zr);
        log += code;
        if (zr != ZR_OK) {
            log += "/" + std::to_string(error);
            break;
        }
        // Reads the file back right after the call, so the data has to be complete on return even
        // when a second thread inflated it.
        if (ReadFile(base / Name(ze)) != entries[static_cast<std::size_t>(i)].data)
            log += "/wrong data";
    }
    return log;
}

// The same in a child process whose files may not grow beyond `limit` bytes: a write
// the system refuses (EFBIG) as a full card refuses one.
std::string UnpackWalkLimited(const fs::path& zip, const fs::path& base,
                              const std::vector<TestZipEntry>& entries, const std::vector<int>& order,
                              bool ahead, rlim_t limit) {
    // Lies beside the base and not in it, with 0 or 1 in the name so that the two modes do not
    // share a report.
    const fs::path report = base.parent_path() / ("walk-" + std::to_string(ahead));
    // The limit holds for a whole process, so it is set in a child and the test program keeps its
    // own. SIGXFSZ is ignored there because by default it ends the process, and then the write
    // would not return EFBIG.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const std::string log = UnpackWalk(zip, base, entries, order, ahead);
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
        // The child shares no memory with the parent, so the log goes back through a file. _exit
        // then ends it without running the exit handlers it inherited from the test program.
        WriteFile(report, log);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The text for a failed child matches none of the expected logs, so the test fails visibly.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadFile(report) : "child failed";
}

}  // namespace

// An entry found damaged or a write refused while the second thread inflates ahead ends
// the unpack with the failure, the entry and the errno it gives without that thread.
TEST(UnzipFiles, InflatingAheadFailsAsTheUnpackAlone) {
    constexpr std::size_t kMiB = 1 << 20;
    // Enough data for the second thread; mixed stored, deflated and empty entries.
    auto entries = [] {
        std::vector<TestZipEntry> e;
        for (int i = 0; i < 8; ++i) {
            const bool stored = i % 2 == 0;
            // Stored entries begin 16384 bytes under 1 MiB. The largest, number 6, has 1032192 +
            // 6000 = 1038192 bytes, still below the limit of 1048576 used further down, so a
            // refused write can only come from an entry made larger.
            const std::size_t size =
                (stored ? kMiB - 16384 : 128 * 1024) + 1000 * static_cast<std::size_t>(i);
            e.push_back(File("d" + std::to_string(i % 3) + "/part" + std::to_string(i) + ".dat",
                             Noise(size, static_cast<std::uint32_t>(i))));
            e.back().method = stored ? 0 : 8;
        }
        // The index is fixed here, and the expected logs count on entry 5 being empty and entry 8
        // being the 3 MiB text.
        e[5].data.clear();
        e.push_back(File("d0/text.txt", std::string(3 * kMiB, 't')));
        return e;
    };
    const std::vector<int> inOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // The version stamp is unpacked last, after the entries behind it.
    const std::vector<int> stampLast = {0, 1, 3, 4, 5, 6, 7, 8, 2};
    struct Case {
        const char* what;
        std::function<void(std::vector<TestZipEntry>&)> spoil;
        std::vector<int> order;
        rlim_t limit;  // 0: none
        // One expected text for both modes, which is the point of the test: the extra thread must
        // not be visible in the result.
        std::string log;
    };
    const std::string allOk = "0:0 1:0 2:0 3:0 4:0 5:0 6:0 7:0 8:0";
    // Damaged data gives 5000000 with errno 0, as no system call failed, while a refused write
    // gives 400 with EFBIG. The walk stops at the first failure, so each log ends there: with the
    // stamp last, a damaged entry 2 shows up only after 8.
    const std::vector<Case> cases = {
        {"sound", [](auto&) {}, inOrder, 0, allOk},
        {"sound, one entry last", [](auto&) {}, stampLast, 0, "0:0 1:0 3:0 4:0 5:0 6:0 7:0 8:0 2:0"},
        {"wrong CRC of a stored entry", [](auto& e) { e[4].crc = 1; }, inOrder, 0,
         "0:0 1:0 2:0 3:0 4:5000000/0"},
        {"wrong CRC of a deflated entry", [](auto& e) { e[7].crc = 1; }, inOrder, 0,
         "0:0 1:0 2:0 3:0 4:0 5:0 6:0 7:5000000/0"},
        {"deflate stream cut short", [](auto& e) { e[3].rawData = RawDeflate(e[3].data).substr(0, 5000); },
         inOrder, 0, "0:0 1:0 2:0 3:5000000/0"},
        {"more data than announced", [](auto& e) { e[6].uncompSize = 100; }, inOrder, 0,
         "0:0 1:0 2:0 3:0 4:0 5:0 6:5000000/0"},
        {"damaged entry unpacked last", [](auto& e) { e[2].crc = 1; }, stampLast, 0,
         "0:0 1:0 3:0 4:0 5:0 6:0 7:0 8:0 2:5000000/0"},
        {"write refused", [](auto&) {}, inOrder, kMiB,
         "0:0 1:0 2:0 3:0 4:0 5:0 6:0 7:0 8:400/" + std::to_string(EFBIG)},
        {"write refused for the entry unpacked last",
         [](auto& e) {
             // Ten bytes over the limit, so that the entry unpacked last is the one refused. Entry
             // 8 is cut to 512 KiB, as its 3 MiB would hit the limit first.
             e[2].data = Noise(kMiB + 10, 2);
             e[8].data.resize(kMiB / 2);
         },
         stampLast, kMiB, "0:0 1:0 3:0 4:0 5:0 6:0 7:0 8:0 2:400/" + std::to_string(EFBIG)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for each case, so one spoiled field does not carry over to the next.
        std::vector<TestZipEntry> e = entries();
        c.spoil(e);
        TempDir tmp;
        const fs::path zip = WriteZip(tmp, "p.zip", e);
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "inflating ahead" : "alone");
            // Each mode has its own base, so the second walk cannot pass on files the first one
            // wrote.
            const fs::path base = tmp / (ahead ? "ahead" : "alone");
            EXPECT_EQ(c.limit ? UnpackWalkLimited(zip, base, e, c.order, ahead, c.limit)
                              : UnpackWalk(zip, base, e, c.order, ahead),
                      c.log);
        }
    }
}
