/*
 * Exercises the install that replaces a city's map files on the phone's card with a newer package,
 * checking which version the card holds before, during and after the change. The fixture puts an
 * older version on the card and a newer zip on the PC, then judges results by the file names and
 * version text found on the card, by what the data list reads back, and by whether the staging
 * folder is gone. Some tests look at the card from the host's message handler while the install
 * runs. Others kill a forked child in mid-swap, or plant remains under the staging name, and then
 * let an ordinary install settle the card.
 */
#include "EngineFixture.h"

#include "archive/Unzip.h"
#include "catalogue/CheckData.h"
#include "core/Log.h"
#include "operations/CardSpace.h"
#include "operations/LoadLoc.h"
#include "operations/StagedSwap.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace {

// These strings are also searched for inside the card's files to tell the versions apart, so
// neither may contain the other.
constexpr const char* kOld = "V13.1.1010.0017";
constexpr const char* kNew = "V13.2.1102.0030";

// Waits for the child to end (an event, not a pause), killing it after a generous
// deadline so that a stuck child fails the test instead of hanging it.
bool WaitChild(pid_t pid, int* status) {
    // A pidfd becomes readable when its process ends, which lets poll wait with a deadline. If
    // none can be had, the function relies on waitpid alone.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // A timeout gives 0 and an error gives -1, so both count as a child that did not end.
        ended = ::poll(&p, 1, 60'000) == 1;
        ::close(fd);
    }
    if (!ended)
        ::kill(pid, SIGKILL);
    // The child is reaped even after being killed here, so no zombie stays behind. The result is
    // then still false, although status has been filled in.
    return ::waitpid(pid, status, 0) == pid && ended;
}

class StagedInstall : public Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        m_oldLog = g_stDefaultLog.GetPath();
        g_stDefaultLog.SetPath(Utf8ToU16((m_tmp / "app/log.log").string()));
    }
    void TearDown() override {
        // The log object is global and outlives the fixture, so its former path is put back for
        // the tests that follow.
        g_stDefaultLog.SetPath(m_oldLog);
        Engine::TearDown();
    }

    // Makes a record ready for the install step without a download: chosen, and with the PC's
    // version equal to the catalogue's. An empty pndVer stands for a city the phone does not have.
    static tagKSDataVer Chosen(tagKSDataVer r, const char* pndVer) {
        r.bCheck[CHECK_INSTALL] = CHOOSE_YES;
        r.nUnzipSize = 0;
        EXPECT_TRUE(CStrDeal::Copy(r.szPCVer, std::string_view(r.szVer)));
        EXPECT_TRUE(CStrDeal::Copy(r.szPNDVer, std::string_view(pndVer)));
        // Must follow the copy into szPNDVer, because the state is derived from comparing the two
        // versions.
        r.nState = CompareVer(r.szVer, r.szPNDVer);
        return r;
    }
    // The files of Beijing in a version: each version has one the other lacks.
    static std::set<std::string> Files(const std::string& ver) {
        return {"mapdata/dbdata/beijing/map.dat", "mapdata/dbdata/beijing/road.dat",
                "mapdata/3ddata/beijing/model.3d",
                ver == kOld ? "mapdata/3ddata/beijing/old-only.3d" : "mapdata/3ddata/beijing/new-only.3d"};
    }
    // Beijing installed in the older version, its package of the newer one on the PC.
    tagKSDataVer Beijing() {
        const tagKSDataVer bj = Chosen(City(u"北京", u"beijing", kNew), kOld);
        WriteStamp(bj, kOld);
        // Skips map.dat so that the loop does not overwrite what WriteStamp put there. The version
        // goes into the text of the others because Whole looks for it.
        for (const std::string& f : Files(kOld))
            if (!f.ends_with("map.dat"))
                ::WriteFile(Root() / f, "data of " + f + " " + kOld);
        const std::set<std::string> files = Files(kNew);
        MakePackage(bj, {files.begin(), files.end()});
        return bj;
    }
    std::u16string ZipOf(const tagKSDataVer& r) const {
        return WinPath(PcFolder()) + u"\\" + std::u16string(U16View(r.szSubUrl));
    }

    // Beijing's folders on the card hold exactly the files of `ver`, each of that version.
    ::testing::AssertionResult Whole(const std::string& ver) const {
        std::set<std::string> found;
        for (const char* folder : {"mapdata/dbdata/beijing", "mapdata/3ddata/beijing"}) {
            if (!fs::exists(Root() / folder))
                continue;
            for (const auto& e : fs::recursive_directory_iterator(Root() / folder)) {
                // Paths are taken relative to the card's root so that they compare directly with
                // the names from Files.
                const std::string rel = fs::relative(e.path(), Root()).string();
                found.insert(rel);
                // Three of the four names are the same in both versions, so the names alone could
                // not reveal a mixture. The content has to be checked as well.
                if (ReadFile(e.path()).find(ver) == std::string::npos)
                    return ::testing::AssertionFailure() << rel << " is not of " << ver;
            }
        }
        // A folder that is absent was skipped above, and its files are then missing from the set
        // here. A leftover old-only.3d beside the new files fails here too.
        if (found != Files(ver))
            return ::testing::AssertionFailure() << "the card holds another set of files than " << ver;
        return ::testing::AssertionSuccess();
    }
    // The version the data list reads for the record from the card.
    std::string Listed(tagKSDataVer r) const {
        // The record was passed by value, so the version read from the card lands in the copy and
        // the catalogue's record keeps its own.
        CheckPngDataZip(m_phone.get(), WinPath(PcFolder()).c_str(), WinPath(Root()).c_str(), &r, 1);
        return r.szPNDVer;
    }
    // symlink_status does not follow links, so a link under this name counts as present even when
    // its target is gone.
    bool Staging() const { return fs::exists(fs::symlink_status(Root() / ".kestrel-staging")); }
    std::string Log() const { return ReadFile(m_tmp / "app/log.log"); }

    std::u16string m_oldLog;
};

TEST_F(StagedInstall, TheOlderVersionStaysWholeUntilTheNewOneIsOnTheCard) {
    SetCatalogue({Beijing()});
    std::vector<bool> oldWhole;
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC)
            oldWhole.push_back(Whole(kOld) && Listed(Rec(0)) == kOld);
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);

    // The new package holds four files and four reports are expected. Comparing the whole vector
    // fails on a wrong sample as well as on a missing or extra report.
    EXPECT_EQ(oldWhole, std::vector<bool>(4, true));
    EXPECT_TRUE(Whole(kNew));
    EXPECT_STREQ(Rec(0).szPNDVer, kNew);
    EXPECT_FALSE(Staging());
    // The end state alone would not show which way the install took, so the log is asked.
    EXPECT_NE(Log().find("staged"), std::string::npos) << Log();
}

TEST_F(StagedInstall, ACardWithoutRoomForBothRemovesTheOlderVersionFirst) {
    const tagKSDataVer bj = Beijing();
    SetCatalogue({bj});
    // Room for the package over the card as it is, not for it beside the older version:
    // the card keeps 50 units of 1204 KiB to spare.
    CardNeed over, beside;
    {
        const ZipHandle zip(OpenZip(ZipOf(bj).c_str(), ""));
        const CUniqueFd root(::open(Root().c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(MeasureOnCard(zip.get(), root.Get(), &over, CardStart::AsItIs));
        ASSERT_TRUE(MeasureOnCard(zip.get(), root.Get(), &beside, CardStart::Beside));
    }
    // Without a gap between the two needs, no amount of free space could allow one way and rule
    // out the other.
    ASSERT_GT(beside.nBytes, over.nBytes);
    // The spare comes to 61,644,800 bytes. Adding over.nBytes makes an exact fit for unpacking
    // over the card as it is, and falls short for unpacking beside by beside.nBytes - over.nBytes.
    const std::int64_t free = 50 * std::int64_t{1232896} + over.nBytes;
    m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [free](const char16_t*, std::int64_t* n) {
        *n = free;
        return 1;
    });
    std::vector<bool> oldGone;
    m_host.SetHandler([&](const TestHost::Record& r) {
        // The new package has no old-only.3d, so its absence means the older version was removed,
        // not merely overwritten.
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC)
            oldGone.push_back(!fs::exists(Root() / "mapdata/3ddata/beijing/old-only.3d"));
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);

    EXPECT_EQ(oldGone, std::vector<bool>(4, true));
    EXPECT_TRUE(Whole(kNew));
    EXPECT_FALSE(Staging());
    EXPECT_NE(Log().find("remove-first"), std::string::npos) << Log();
}

TEST_F(StagedInstall, AFailedUnpackBeforeTheSwapCostsNothing) {
    SetCatalogue({Beijing()});
    // A file put where the new version's folder goes once the unpacking has begun.
    m_host.SetHandler([&](const TestHost::Record& r) {
        // The first report plants the file and the exists check keeps later ones from writing it
        // again. A folder cannot be made where a file stands, so mapdata/common/extra.dat cannot
        // be unpacked.
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC && !fs::exists(Root() / "mapdata/common"))
            ::WriteFile(Root() / "mapdata/common", "a file of the phone's");
    });
    const std::set<std::string> files = Files(kNew);
    std::vector<std::string> withCommon(files.begin(), files.end());
    // Appended after the four ordinary files, so that there is something to unpack before the
    // entry that fails.
    withCommon.push_back("mapdata/common/extra.dat");
    // Replaces the package that Beijing() made for the same record.
    MakePackage(Rec(0), withCommon);

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_TRUE(Whole(kOld));
    EXPECT_STREQ(Rec(0).szPNDVer, kOld);
    EXPECT_EQ(ReadFile(Root() / "mapdata/common"), "a file of the phone's");
    EXPECT_FALSE(Staging());
}

TEST_F(StagedInstall, APackageWritingIntoTheStagingFolderIsRefused) {
    SetCatalogue({Beijing()});
    const std::set<std::string> files = Files(kNew);
    std::vector<std::string> planted(files.begin(), files.end());
    // This is the name under which the swap's own list lies in the staging folder, so the package
    // would bring a list of its own.
    planted.push_back(".kestrel-staging/swap");
    MakePackage(Rec(0), planted);

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_TRUE(Whole(kOld));
    // Asserted, not expected, because the next line indexes the first box.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(u"临时文件夹"), std::u16string::npos) << U16ToUtf8(Boxes()[0]);
    EXPECT_FALSE(Staging());
}

// One point at which the install is killed. An empty wholeAtOnce means that neither version need
// be whole at that moment, and the check right after the kill is skipped.
struct KillCase {
    const char* step;
    const char* wholeAtOnce;  // the version whole on the card right after the kill, if one is
    const char* settled;      // the version whole once the next install has run
};

class KilledSwap : public StagedInstall, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledSwap, LeavesOneWholeVersionThatTheNextInstallSettles) {
    const KillCase c = GetParam();
    const tagKSDataVer bj = Beijing();
    // Shanghai is new to the phone and is the second record. Its install is the one that has to
    // settle Beijing's interrupted swap.
    const tagKSDataVer sh = Chosen(City(u"上海", u"shanghai", kNew), "");
    MakePackage(sh, {"mapdata/dbdata/shanghai/map.dat", "mapdata/dbdata/shanghai/road.dat"});
    SetCatalogue({bj, sh});

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, so it changes the child's copy of the seams and the parent's later
        // install runs undisturbed. SIGKILL cannot be caught, so no destructor or cleanup runs in
        // the child.
        m_seams.Set(&kestrel::CoreSeams::swapStep, [&](std::string_view step) {
            if (step == c.step)
                ::raise(SIGKILL);
        });
        // No window: the child has none of the test host's threads.
        tagOprtData od;
        od.pDevice = m_phone.get();
        // Set by hand because the child calls the unpacking directly instead of going through Run.
        od.bRunning = 1;
        tagKSDataVer r = bj;
        UnzipDataZipDir(od, m_phone.get(), OPRT_INSTALL, &r, ZipOf(bj).c_str(), WinPath(Root()).c_str());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_TRUE(WaitChild(child, &status));
    // A child that got past the step exits normally with 0 and fails here, so a misspelt or
    // renamed step cannot pass unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the install never reached " << c.step;

    if (*c.wholeAtOnce) {
        EXPECT_TRUE(Whole(c.wholeAtOnce));
        EXPECT_EQ(Listed(bj), c.wholeAtOnce);
    }
    // The next install, of another city, settles what the killed one left.
    Rec(0).bCheck[CHECK_INSTALL] = CHOOSE_NO;
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);
    EXPECT_TRUE(Whole(c.settled));
    EXPECT_EQ(Listed(bj), c.settled);
    EXPECT_FALSE(Staging());
    EXPECT_STREQ(Rec(1).szPNDVer, kNew);
}

// The written list is the turning point: killed at "staged", the next install drops the new files
// and keeps the old version; from "listed" on, it ends with the new one. In the two cases between
// "listed" and "swapped", folders are partly exchanged, so no whole version is expected at once.
INSTANTIATE_TEST_SUITE_P(Steps, KilledSwap,
                         ::testing::Values(KillCase{"staged", kOld, kOld}, KillCase{"listed", kOld, kNew},
                                           KillCase{"in mapdata/3ddata/beijing", "", kNew},
                                           KillCase{"aside mapdata/dbdata/beijing", "", kNew},
                                           KillCase{"swapped", kNew, kNew}, KillCase{"cleaned", kNew, kNew}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             // Test names may hold only letters, digits and underscores: "in
                             // mapdata/3ddata/beijing" becomes "in_mapdata_3ddata_beijing".
                             std::string name = info.param.step;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// What an earlier run may have left under the staging folder's name: never followed,
// never listed, gone after the next install, the installed version untouched.
struct Leftover {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> make;
};

class Leftovers : public StagedInstall, public ::testing::WithParamInterface<Leftover> {};

TEST_P(Leftovers, AreRemovedAtTheNextInstallAndNeverFollowed) {
    const tagKSDataVer bj = Beijing();
    const fs::path outside = m_tmp / "outside";
    ::WriteFile(outside / "keep.txt", "the PC's own");
    GetParam().make(Root(), outside);
    SetCatalogue({bj});
    // Reading the list with the remains still in place must give the installed version, not one
    // found in the staging folder.
    EXPECT_EQ(Listed(bj), kOld);

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);

    EXPECT_TRUE(Whole(kNew));
    EXPECT_FALSE(Staging());
    // Clearing the staging folder through a link would have deleted this file.
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "the PC's own");
}

// The list contents are given with explicit lengths because a string made from a bare literal ends
// at its first NUL. The 16 bytes are one letter, 13 characters of path and two NULs.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Leftovers,
    ::testing::Values(
        Leftover{"LinkOutOfTheCard",
                 [](const fs::path& root, const fs::path& outside) {
                     fs::create_directory_symlink(outside, root / ".kestrel-staging");
                 }},
        Leftover{"LinkedNewFolder",
                 [](const fs::path& root, const fs::path& outside) {
                     fs::create_directories(root / ".kestrel-staging");
                     // Here the staging folder is real and the link sits one level down, so
                     // checking the top name alone would not be enough.
                     fs::create_directory_symlink(outside, root / ".kestrel-staging/new");
                 }},
        Leftover{"AFile",
                 [](const fs::path& root, const fs::path&) { ::WriteFile(root / ".kestrel-staging", "x"); }},
        Leftover{"AHalfWrittenList",
                 [](const fs::path& root, const fs::path&) {
                     ::WriteFile(root / ".kestrel-staging/new/mapdata/dbdata/beijing/map.dat", "HHHHV9");
                     ::WriteFile(root / ".kestrel-staging/swap.part", std::string("Rmapdata", 8));
                 }},
        Leftover{"AListNamingAFolderOutsideTheCard",
                 [](const fs::path& root, const fs::path&) {
                     ::WriteFile(root / ".kestrel-staging/swap", std::string("D../../outside\0\0", 16));
                 }},
        Leftover{"ADamagedList",
                 [](const fs::path& root, const fs::path&) {
                     ::WriteFile(root / ".kestrel-staging/swap", "Xnonsense");
                 }}),
    [](const ::testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

}  // namespace
