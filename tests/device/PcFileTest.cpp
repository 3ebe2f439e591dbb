/*
 * Checks the file helpers that take backslash paths and work on a Linux file system: sizes, free
 * space, deleting, creating and attributes. The tests build real files, links and folders below a
 * temporary folder with std::filesystem, pass the backslash form to a helper and then look at the
 * disk again. Much of the weight lies on deletion, which has to remove whole trees without passing
 * through a symbolic link. The helpers report through numbers, so the tests also fix what counts
 * as success: a missing target is fine for PcDeleteFile and PcDeleteFolder but a failure for the
 * plain DeleteFile.
 */
#include "device/PcFile.h"

#include "ScratchMount.h"
#include "TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Each test gets a temporary folder of its own, so names such as phone or outside can repeat
// between tests without meeting.
class PcFile : public ::testing::Test {
protected:
    // The backslash form the callers use.
    std::u16string Win(const std::string& rel) const { return m_dir.Win() + u"\\" + FromFsPath(rel); }

    TempDir m_dir;
};

// Both kinds of separator count, whichever comes last: a\b/c gives a\b. The result says whether a
// separator was found, not whether a parent is left, so \x returns 1 with an empty parent while
// name.zip returns 0 with an empty one.
TEST(PcGetParentFolder, CutsAtTheLastSeparator) {
    struct Case {
        std::u16string path;
        std::u16string parent;
        int result;
    };
    const Case cases[] = {
        {u"a\\b\\c", u"a\\b", 1}, {u"a/b/c.zip", u"a/b", 1}, {u"a\\b/c", u"a\\b", 1}, {u"name.zip", u"", 0},
        {u"a\\b\\", u"a\\b", 1},  {u"\\x", u"", 1},          {u"", u"", 0},
    };
    for (const Case& c : cases) {
        char16_t out[KS_MAX_PATH];
        // The buffer is filled with a visible character first, so a result that was not written or
        // not terminated shows up in the comparison, even where an empty parent is expected.
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(PcGetParentFolder(c.path.c_str(), out), c.result) << U16ToUtf8(c.path);
        EXPECT_EQ(std::u16string(out), c.parent) << U16ToUtf8(c.path);
    }
}

// The only separator sits at index 400, beyond the part that is kept, so none is found and the
// result is 0.
TEST(PcGetParentFolder, OverlongPathIsCutNotOverrun) {
    std::u16string path(400, u'x');
    path += u"\\y";
    char16_t out[KS_MAX_PATH + 1];
    // The extra element just past the size the function may use is a guard: it must still hold its
    // mark afterwards.
    out[KS_MAX_PATH] = u'#';
    EXPECT_EQ(PcGetParentFolder(path.c_str(), out), 0);
    EXPECT_EQ(out[KS_MAX_PATH], u'#');
}

// An empty file gives 0 and a failure gives -1, so a caller can tell the two apart.
TEST_F(PcFile, FileSize) {
    WriteFile(m_dir / "p.zip", std::string(1234, 'z'));
    EXPECT_EQ(PcGetFileSize(Win("p.zip").c_str()), 1234);
    WriteFile(m_dir / "empty.zip", "");
    EXPECT_EQ(PcGetFileSize(Win("empty.zip").c_str()), 0);
    EXPECT_EQ(PcGetFileSize(Win("missing.zip").c_str()), -1);
    EXPECT_EQ(PcGetFileSize(m_dir.Win().c_str()), -1);  // a folder has no size
    EXPECT_EQ(PcGetFileSize(u""), -1);
}

// The sizes sit where 32 bits give out. 0x7FFFFFFF is the largest signed value, 0x80000000 would
// turn negative, and 0x140000001 (5368709121) would shrink to 0x40000001 (1073741825) if the upper
// half were lost.
TEST_F(PcFile, FilesOfTwoAndFourGibibytesAndMoreReportTheirSize) {
    // An ASSERT inside the lambda leaves only the lambda. The test goes on, and the size check for
    // that file then fails as well.
    const auto sized = [&](const std::string& name, off_t size) {
        const int fd = ::open((m_dir / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: takes no space
        ::close(fd);
    };
    sized("below.zip", 0x7FFFFFFF);
    sized("limit.zip", 0x80000000LL);
    sized("past4.zip", 0x140000001LL);
    EXPECT_EQ(PcGetFileSize(Win("below.zip").c_str()), 0x7FFFFFFF);
    EXPECT_EQ(PcGetFileSize(Win("limit.zip").c_str()), 0x80000000LL);
    EXPECT_EQ(PcGetFileSize(Win("past4.zip").c_str()), 0x140000001LL);
}

TEST_F(PcFile, FreeSpace) {
    // Starting at -5, which is no possible amount, shows that both values are really written.
    std::int64_t total = -5, free = -5;
    EXPECT_EQ(PcGetFreeSpace(m_dir.Win().c_str(), &total, &free), 1);
    EXPECT_GT(total, 0);
    EXPECT_GE(free, 0);
    EXPECT_LE(free, total);
    // Either output may be left out by passing null; the result still tells whether the query
    // worked.
    EXPECT_EQ(PcGetFreeSpace(m_dir.Win().c_str(), nullptr, nullptr), 1);

    total = free = -5;
    // A failed query sets both outputs to 0 instead of leaving the old -5, so a caller that
    // ignores the result sees no space rather than stale numbers.
    EXPECT_EQ(PcGetFreeSpace(Win("missing/deeper").c_str(), &total, &free), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(free, 0);
}

TEST_F(PcFile, DeleteFile) {
    // A file that is already gone counts as deleted, but an empty or null path is a failure.
    EXPECT_EQ(PcDeleteFile(Win("missing.td1").c_str()), 1);
    EXPECT_EQ(PcDeleteFile(u""), 0);
    EXPECT_EQ(PcDeleteFile(nullptr), 0);

    WriteFile(m_dir / "ro.td2", "x");
    // On Linux the right to remove a file comes from its folder, but the helper must not refuse
    // because of the read-only mark either.
    fs::permissions(m_dir / "ro.td2", fs::perms::owner_read);
    EXPECT_EQ(PcDeleteFile(Win("ro.td2").c_str()), 1);
    EXPECT_FALSE(fs::exists(m_dir / "ro.td2"));

    fs::create_directory(m_dir / "folder");
    EXPECT_EQ(PcDeleteFile(Win("folder").c_str()), 0);
    EXPECT_TRUE(fs::exists(m_dir / "folder"));
}

// The tree holds what a simple walk could leave behind: a name without a dot, which *.* has to
// match as it does on Windows, a dot file, a read-only file and nested empty folders.
TEST_F(PcFile, DeleteFolderRemovesTheWholeTree) {
    EXPECT_EQ(PcDeleteFolder(Win("missing").c_str(), u"*.*"), 1);

    fs::create_directory(m_dir / "empty");
    EXPECT_EQ(PcDeleteFolder(Win("empty").c_str(), u"*.*"), 1);
    EXPECT_FALSE(fs::exists(m_dir / "empty"));

    WriteFile(m_dir / "tree/mapdata/dbdata/beijing/map.dat", "m");
    WriteFile(m_dir / "tree/mapdata/dbdata/beijing/noext", "n");
    WriteFile(m_dir / "tree/mapdata/.hidden", "h");
    WriteFile(m_dir / "tree/readonly.dat", "r");
    fs::permissions(m_dir / "tree/readonly.dat", fs::perms::owner_read);
    fs::create_directories(m_dir / "tree/a/b/c/d");
    EXPECT_EQ(PcDeleteFolder(Win("tree").c_str(), u"*.*"), 1);
    EXPECT_FALSE(fs::exists(m_dir / "tree"));
}

// The link itself goes with the tree, but the file behind it must keep its content.
TEST_F(PcFile, DeleteFolderRemovesLinksButNotWhatTheyPointTo) {
    WriteFile(m_dir / "outside/keep.dat", "k");
    fs::create_directories(m_dir / "phone/mapdata");
    fs::create_directory_symlink(m_dir / "outside", m_dir / "phone/mapdata/link");
    EXPECT_EQ(PcDeleteFolder(Win("phone").c_str(), u"*.*"), 1);
    EXPECT_FALSE(fs::exists(m_dir / "phone"));
    EXPECT_EQ(ReadFile(m_dir / "outside/keep.dat"), "k");
}

TEST_F(PcFile, DeleteFolderNeverFollowsALink) {
    WriteFile(m_dir / "outside/keep.dat", "k");
    struct Case {
        const char* what;
        std::string link;     // made as a link to "outside"
        std::string deleted;  // the folder given to PcDeleteFolder
    };
    // The first row hands the link itself to PcDeleteFolder; the second hides it three levels
    // below the folder being deleted.
    const Case cases[] = {
        {"the folder itself", "phone/mapdata/dbdata/beijing", "phone/mapdata/dbdata/beijing"},
        {"deep inside", "phone/mapdata/dbdata/beijing/a/b", "phone/mapdata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous row's folders are cleared so that the link can be created again. remove_all
        // does not follow links, so outside/ survives this too.
        fs::remove_all(m_dir / "phone");
        fs::create_directories((m_dir / c.link).parent_path());
        fs::create_directory_symlink(m_dir / "outside", m_dir / c.link);
        EXPECT_EQ(PcDeleteFolder(Win(c.deleted).c_str(), u"*.*"), 1);
        // symlink_status looks at the link rather than its target, so a link left behind is
        // noticed even if the target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / c.link)));
        EXPECT_EQ(ReadFile(m_dir / "outside/keep.dat"), "k");
    }
}

// The first argument is the root and the second a path below it. A link at the root or at a step
// of that path gives 0 and nothing is deleted, although the same folders would be reachable
// through it.
TEST_F(PcFile, DeleteBelowARootReachesNothingThroughALink) {
    WriteFile(m_dir / "outside/dbdata/beijing/keep.dat", "k");
    WriteFile(m_dir / "real/mapdata/dbdata/beijing/map.dat", "m");
    fs::create_directories(m_dir / "phone");
    // A data folder on the card that leads elsewhere: nothing below it is ours.
    fs::create_directory_symlink(m_dir / "outside", m_dir / "phone/mapdata");
    EXPECT_EQ(PcDeleteFolderBelow(Win("phone").c_str(), u"mapdata\\dbdata\\beijing", u"*.*"), 0);
    EXPECT_EQ(ReadFile(m_dir / "outside/dbdata/beijing/keep.dat"), "k");
    // The root itself a link: refused too.
    fs::create_directory_symlink(m_dir / "real", m_dir / "linkroot");
    EXPECT_EQ(PcDeleteFolderBelow(Win("linkroot").c_str(), u"mapdata\\dbdata\\beijing", u"*.*"), 0);
    EXPECT_TRUE(fs::exists(m_dir / "real/mapdata/dbdata/beijing/map.dat"));
    // A climb out is refused; a plain folder below the root goes; a missing one is done.
    EXPECT_EQ(PcDeleteFolderBelow(Win("real").c_str(), u"..\\outside", u"*.*"), 0);
    EXPECT_TRUE(fs::exists(m_dir / "outside"));
    // A leading backslash in the second argument is accepted and still means a path below the
    // root.
    EXPECT_EQ(PcDeleteFolderBelow(Win("real").c_str(), u"\\mapdata\\dbdata\\beijing", u"*.*"), 1);
    EXPECT_FALSE(fs::exists(m_dir / "real/mapdata/dbdata/beijing"));
    EXPECT_EQ(PcDeleteFolderBelow(Win("real").c_str(), u"mapdata\\3ddata\\beijing", u"*.*"), 1);
}

TEST_F(PcFile, DeleteFolderOnAReadOnlyFileSystemFails) {
    ScratchMount card(m_dir / "card", 1 << 20);
    SKIP_WITHOUT_MOUNT(card);
    WriteFile(m_dir / "card/mapdata/dbdata/beijing/map.dat", "m");
    // The file has to be written before the card turns read-only. After that both delete functions
    // must report 0 rather than claim a success that left the file in place.
    ASSERT_TRUE(card.ReadOnly());
    EXPECT_EQ(PcDeleteFolder(Win("card/mapdata/dbdata/beijing").c_str(), u"*.*"), 0);
    EXPECT_EQ(PcDeleteFolderBelow(Win("card").c_str(), u"mapdata\\dbdata", u"*.*"), 0);
    EXPECT_TRUE(fs::exists(m_dir / "card/mapdata/dbdata/beijing/map.dat"));
}

// The pattern ignores case, so *.txt takes one.TXT. The file two.dat does not match and stays, and
// since the folder cannot go while it is there, the result is 0.
TEST_F(PcFile, DeleteFolderWithANarrowPatternKeepsTheFolder) {
    WriteFile(m_dir / "d/one.TXT", "1");
    WriteFile(m_dir / "d/two.dat", "2");
    EXPECT_EQ(PcDeleteFolder(Win("d").c_str(), u"*.txt"), 0);  // the folder is not empty
    EXPECT_FALSE(fs::exists(m_dir / "d/one.TXT"));
    EXPECT_TRUE(fs::exists(m_dir / "d/two.dat"));
}

TEST_F(PcFile, CreateFolderMakesEveryMissingLevel) {
    EXPECT_EQ(PcCreateFolder(Win("Data/ModelX/V13.2.1102.0030/sub").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(m_dir / "Data/ModelX/V13.2.1102.0030/sub"));
    EXPECT_EQ(PcCreateFolder(Win("Data/ModelX").c_str()), 1);  // already there
    EXPECT_EQ(PcCreateFolder(u""), 0);
    EXPECT_EQ(PcCreateFolder(nullptr), 0);

    // A plain file blocks the way both as a parent and as the last name: something existing at the
    // path is only a success if it is a folder.
    WriteFile(m_dir / "file", "f");
    EXPECT_EQ(PcCreateFolder(Win("file/sub").c_str()), 0);
    EXPECT_EQ(PcCreateFolder(Win("file").c_str()), 0);
}

// On Linux these attributes have to be derived: a leading dot makes a file hidden, and missing
// write permission makes it read-only. The comparisons are exact, so each of these files carries
// one attribute and no other.
TEST_F(PcFile, AttributesMapToPermissionsAndNames) {
    WriteFile(m_dir / "f.dat", "x");
    WriteFile(m_dir / ".hidden", "x");
    EXPECT_EQ(PcGetFileAttributes(Win("f.dat").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(PcGetFileAttributes(m_dir.Win().c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(PcGetFileAttributes(Win(".hidden").c_str()), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(PcGetFileAttributes(Win("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(PcGetFileAttributes(u""), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(PcSetFileAttributes(Win("f.dat").c_str(), FILE_ATTRIBUTE_READONLY), 1);
    EXPECT_EQ(PcGetFileAttributes(Win("f.dat").c_str()), FILE_ATTRIBUTE_READONLY);
    // Setting NORMAL has to give the write permission back, or the file would stay read-only for
    // good.
    EXPECT_EQ(PcSetFileAttributes(Win("f.dat").c_str(), FILE_ATTRIBUTE_NORMAL), 1);
    EXPECT_EQ(PcGetFileAttributes(Win("f.dat").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(PcSetFileAttributes(Win("missing").c_str(), FILE_ATTRIBUTE_NORMAL), 0);
}

// These are stricter than the Pc functions: an existing folder or a missing file gives 0 where
// PcCreateFolder and PcDeleteFile give 1, and CreateDirectory makes one level only.
TEST_F(PcFile, WrappersReportWhatTheyDid) {
    EXPECT_EQ(CreateDirectory(Win("new").c_str()), 1);
    EXPECT_EQ(CreateDirectory(Win("new").c_str()), 0);  // exists already
    EXPECT_EQ(CreateDirectory(Win("a/b").c_str()), 0);  // no parent
    WriteFile(m_dir / "x.td1", "x");
    EXPECT_EQ(DeleteFile(Win("x.td1").c_str()), 1);
    EXPECT_EQ(DeleteFile(Win("x.td1").c_str()), 0);
}

}  // namespace
