/*
 * Checks the install step end to end: a record ticked for install, a package zip on the PC, one
 * Run, then the phone's files, the record, the messages, the kept failure and the log. Three
 * fixtures build on one another: Install makes sound packages, SafeInstall writes zips entry by
 * entry so that one can be given a defect, and CardInstall runs on mounted FAT and exFAT cards.
 * Trouble in mid-step comes from host handlers that act on MSG_ITEM or MSG_SYNC and from seams for
 * free space and flushing. These outlive a loop round, so rounds that set them replace or remove
 * them.
 */
#include "EngineFixture.h"

#include "FuseCard.h"
#include "ScratchMount.h"
#include "ZipWriter.h"

#include "core/Log.h"
#include "core/UniqueFd.h"
#include "device/VolumeMonitor.h"
#include "operations/CardSpace.h"
#include "operations/LoadLoc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// Adds what an install needs to the engine's ground. A test calls Chosen first and SetCatalogue
// last, since that copies the record and later changes to the local one no longer reach the
// engine.
class Install : public Engine {
protected:
    // A city package: its stamp file plus two more files.
    std::int64_t CityPackage(const tagKSDataVer& r) {
        // Three entries per city, so an install of one city reports MSG_SYNC three times. Only
        // map.dat matches the record's szVerFile and gets stamp bytes; the other two carry their
        // own name and version, which lets a test see which package wrote them.
        const std::string sub = U16ToUtf8(U16View(r.szSubDir));
        return MakePackage(r, {"mapdata/dbdata/" + sub + "/map.dat", "mapdata/dbdata/" + sub + "/road.dat",
                               "mapdata/3ddata/" + sub + "/model.3d"});
    }
    // Ticks a record and makes it look downloaded, with szPCVer equal to the offer. The state is
    // worked out rather than set: no phone version gives STATE_NOT_ON_PND, and V13.1.1010.0017
    // against an offered V13.2.1102.0030 gives STATE_NEWER, meaning that the offer is the newer
    // one.
    static tagKSDataVer Chosen(tagKSDataVer r, const char* pndVer = "") {
        r.bCheck[CHECK_INSTALL] = CHOOSE_YES;
        EXPECT_TRUE(CStrDeal::Copy(r.szPCVer, std::string_view(r.szVer)));
        EXPECT_TRUE(CStrDeal::Copy(r.szPNDVer, std::string_view(pndVer)));
        r.nState = CompareVer(r.szVer, r.szPNDVer);
        return r;
    }
    std::string Phone(const std::string& rel) const { return ReadFile(Root() / rel); }
};

TEST_F(Install, TwoCitiesReplaceTheOlderVersionAndReportEachPackage) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"), "V13.1.1010.0017");
    auto sh = Chosen(City(u"上海", u"shanghai", "V13.2.1102.0030"));
    CityPackage(bj);
    CityPackage(sh);
    // What the phone holds: the older Beijing, and a stray file under Shanghai.
    WriteStamp(bj, "V13.1.1010.0017");
    ::WriteFile(Root() / "mapdata/3ddata/beijing/old.3d", "old");
    ::WriteFile(Root() / "mapdata/dbdata/shanghai/user.dat", "user");
    // The heading record takes index 0 and has nothing to install, so the cities are 1 and 2 in
    // Rec and in the wParam of MSG_ITEM.
    SetCatalogue({Group(u"直辖市"), bj, sh});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);

    EXPECT_FALSE(fs::exists(Root() / "mapdata/3ddata/beijing/old.3d"));
    EXPECT_EQ(Phone("mapdata/dbdata/beijing/road.dat"),
              "data of mapdata/dbdata/beijing/road.dat V13.2.1102.0030");
    EXPECT_TRUE(fs::exists(Root() / "mapdata/3ddata/beijing/model.3d"));
    EXPECT_EQ(Phone("mapdata/dbdata/shanghai/user.dat"), "user");  // not installed before: nothing removed
    EXPECT_TRUE(fs::exists(Root() / "mapdata/dbdata/shanghai/map.dat"));
    for (int i : {1, 2}) {
        EXPECT_EQ(Rec(i).nState, STATE_SAME);
        EXPECT_STREQ(Rec(i).szPNDVer, "V13.2.1102.0030");
        EXPECT_EQ(Rec(i).bCheck[CHECK_INSTALL], 0);
    }

    const auto items = Oprt(MSG_ITEM);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].wParam, 1);
    EXPECT_EQ(items[1].wParam, 2);
    const auto syncs = Oprt(MSG_SYNC);
    // Two packages of three entries. The counter starts again with each package and shows the
    // entries already done, so it runs 0, 1, 2 and does not reach 3.
    ASSERT_EQ(syncs.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(syncs[i].wParam, -1);
        EXPECT_EQ(syncs[i].curSize, i % 3);
        EXPECT_EQ(syncs[i].totalSize, 3);
    }
    const auto texts = Oprt(MSG_TEXT);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].stateText, u"正在向手机恢复 北京 数据...");
    EXPECT_EQ(texts[1].stateText, u"正在向手机恢复 上海 数据...");
    EXPECT_EQ(texts[1].totalSize, 10);
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_DONE);
    EXPECT_EQ(res.wParam, OPRT_INSTALL);
    EXPECT_EQ(res.stateText, u"已完成操作!");
    // The package stays on the PC for a later install.
    EXPECT_TRUE(fs::exists(PcFolder() / "city/beijing.zip"));
}

// stale.dat lies in a folder the package knows nothing of, so it can only vanish if the whole of
// szSubDir is removed first; overwriting files would leave it.
TEST_F(Install, TrafficDataIsClearedBeforeUnpacking) {
    auto tmc = Chosen(Traffic("V13.2.1102.0030"), "V13.1.1010.0017");
    MakePackage(tmc, {"mapdata/tmc/tmcdata/tmcmap0.dat"});
    WriteStamp(tmc, "V13.1.1010.0017");
    ::WriteFile(Root() / "mapdata/tmc/old/stale.dat", "stale");
    SetCatalogue({tmc});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);
    EXPECT_FALSE(fs::exists(Root() / "mapdata/tmc/old"));
    EXPECT_TRUE(fs::exists(Root() / "mapdata/tmc/tmcdata/tmcmap0.dat"));
}

// The zip is 4 signature bytes and 18 zeros, the 22 bytes of a well-formed archive with no
// entries. The refusal must therefore come from the absent version file, as the box says, and not
// from an unreadable package.
TEST_F(Install, AnEmptyPackageHasNoStampAndIsRefused) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    // The end-of-central-directory record alone.
    ::WriteFile(PcFolder() / "city/beijing.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    SetCatalogue({bj});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);
    EXPECT_TRUE(Oprt(MSG_SYNC).empty());
    EXPECT_EQ(Rec(0).nState, STATE_NOT_ON_PND);
    EXPECT_TRUE(Oprt(MSG_ITEM).empty());
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{
                           u"北京 数据包中没有版本文件“mapdata/dbdata/beijing/map.dat”，无法安装！"});
}

TEST_F(Install, APackageWithoutAStampFileInstallsWithoutOne) {
    auto theme = Theme();
    // Emptied before the record reaches the catalogue, so the engine sees no stamp path. There is
    // then no version on the card to read back, and the step has to set STATE_SAME without one.
    theme.szVerFile[0] = 0;
    theme = Chosen(theme);
    MakePackage(theme, {"skin/a.png"});
    SetCatalogue({theme});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);
    EXPECT_TRUE(fs::exists(Root() / "skin/a.png"));
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
}

// A record with STATE_NO_DATA is passed over even when ticked. The step then has no package
// installed, which counts as a failure, and the tick stays as the user left it.
TEST_F(Install, NothingToInstallFails) {
    auto none = City(u"北京", u"beijing", "");
    none.nState = STATE_NO_DATA;
    none.bCheck[CHECK_INSTALL] = CHOOSE_YES;
    SetCatalogue({none});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);
    EXPECT_EQ(Rec(0).bCheck[CHECK_INSTALL], CHOOSE_YES);
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
}

TEST_F(Install, ABrokenOrMissingPackageKeepsTheInstalledVersion) {
    // The empty string means no file at all: *content is 0 and nothing is written after the
    // remove. Both rounds must keep old.3d, so the package has to prove readable before the old
    // version is cleared.
    for (const char* content : {"", "this is not a zip file"}) {
        SCOPED_TRACE(*content ? "corrupt" : "missing");
        m_host.Clear();
        auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"), "V13.1.1010.0017");
        WriteStamp(bj, "V13.1.1010.0017");
        ::WriteFile(Root() / "mapdata/3ddata/beijing/old.3d", "old");
        fs::remove(PcFolder() / "city/beijing.zip");
        if (*content)
            ::WriteFile(PcFolder() / "city/beijing.zip", content);
        SetCatalogue({bj});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        EXPECT_EQ(Phone("mapdata/3ddata/beijing/old.3d"), "old");
        EXPECT_TRUE(fs::exists(Root() / "mapdata/dbdata/beijing/map.dat"));
        EXPECT_STREQ(Rec(0).szPNDVer, "V13.1.1010.0017");
        EXPECT_EQ(Rec(0).nState, STATE_NEWER);
        EXPECT_EQ(Rec(0).bCheck[CHECK_INSTALL], CHOOSE_YES);
        const auto res = Result();
        EXPECT_EQ(res.lParam, MSG_FAIL);
        EXPECT_EQ(res.stateText, u"未能完成操作!");
    }
}

TEST_F(Install, SpaceForTheSecondPackageMissing) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    auto sh = Chosen(City(u"上海", u"shanghai", "V13.2.1102.0030"));
    sh.nUnzipSize = 900'000'000;
    CityPackage(bj);
    CityPackage(sh);
    SetCatalogue({bj, sh});
    // The step's total is set to 2000 though the records ask for 900,002,000, so that the shortage
    // shows up only at the second package: 900,000,000 free less 900,000,000 leaves 0 units where
    // 50 are needed. Beijing's 2000 bytes still leave 729.
    m_seal.stOprtData.nUnzipNeed = 2000;
    m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) {
        *n = 900'000'000;
        return 1;
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_EQ(Rec(1).nState, STATE_NOT_ON_PND);
    EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/shanghai"));
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"SD卡的容量不够，请删除部分数据!"});
    // The box told the user: no result is posted.
    m_host.RunOnUiThread([] {});
    EXPECT_TRUE(Oprt(MSG_FAIL).empty());
    EXPECT_TRUE(Oprt(MSG_DONE).empty());
    EXPECT_EQ(m_seal.stOprtData.bRunning, 0);
}

TEST_F(Install, PullingThePhoneOutAbortsBeforeTheNextPackage) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    auto sh = Chosen(City(u"上海", u"shanghai", "V13.2.1102.0030"));
    CityPackage(bj);
    CityPackage(sh);
    SetCatalogue({bj, sh});
    // The raw pointer is kept only to ask at the end whether the record still exists; the test
    // does not follow it once m_phone has let go.
    CDevice* phone = m_phone.get();
    m_phone.reset();  // only the registry and the engine hold the record now
    // The main window learns of the removal while the first package is being reported.
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    // MSG_ITEM comes when the first package is complete and the second has not begun. The folder
    // goes before the removal is announced, as with a real pull, so the engine cannot still find
    // the card. After that the device is null and the second record keeps its tick.
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_ITEM) {
            fs::remove_all(m_tmp / "phone");
            m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
        }
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
    EXPECT_TRUE(g_UDisk.MountPoints().empty());
    EXPECT_EQ(m_view.Count(u"SetDeviceInfo"), 2);
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_EQ(Rec(1).bCheck[CHECK_INSTALL], CHOOSE_YES);
    EXPECT_EQ(Oprt(MSG_ITEM).size(), 1u);
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.stateText, u"未能完成操作!");  // nobody cancelled
    EXPECT_TRUE(RetainUDisk(phone));             // kept until the next phone is chosen
}

TEST_F(Install, AnOverlongPackagePathIsRefused) {
    auto bj = City(u"北京", u"beijing", "V13.2.1102.0030");
    EXPECT_EQ(
        UnzipDataZipDir(m_seal.stOprtData, m_phone.get(), OPRT_INSTALL, &bj,
                        (WinPath(PcFolder()) + std::u16string(300, u'x')).c_str(), WinPath(Root()).c_str()),
        0);
}

}  // namespace

namespace {

// Every file and folder below the phone's card, with the files' bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Keys are paths relative to root, and folders are entered too, so comparing two snapshots
    // also shows an empty folder left behind or lost, which a list of files alone would miss.
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        tree[fs::relative(e.path(), root).string()] = e.is_directory() ? "<folder>" : ReadFile(e.path());
    return tree;
}

// Packages written byte by byte, for faults the zip tools never make; and the log of the
// program folder, to see what it names.
class SafeInstall : public Install {
protected:
    // The base runs first, because it starts the engine; the log is then turned to the test's own
    // folder, where Log finds only what this test caused.
    void SetUp() override {
        Install::SetUp();
        m_oldLog = g_stDefaultLog.GetPath();
        g_stDefaultLog.SetPath(Utf8ToU16((m_tmp / "app/log.log").string()));
    }
    void TearDown() override {
        // g_stDefaultLog is global and outlives the test. Its old path is put back while the
        // temporary folder still exists, so that later tests do not write to a folder that is
        // gone.
        g_stDefaultLog.SetPath(m_oldLog);
        Install::TearDown();
    }

    // Leaves the other fields at their defaults; a test then overrides crc, method, rawData, flags
    // or uncompSize to make the entry disagree with its data.
    static TestZipEntry Entry(std::string name, std::string data) {
        TestZipEntry e;
        e.name = std::move(name);
        e.data = std::move(data);
        return e;
    }
    // Beijing's three files in the new version, the stamp first as the tools order it.
    static std::vector<TestZipEntry> Beijing() {
        // The text is 19 characters, HHHH and 15 of version, and one NUL brings it to 20. With
        // tail that is 24 bytes, the layout StampBytes gives for offset 4 and length 16. Tests
        // reach the entries by index: 0 is the stamp, 1 road.dat, 2 model.3d.
        std::string stamp = "HHHHV13.2.1102.0030";
        stamp.resize(20, '\0');
        return {Entry("mapdata/dbdata/beijing/map.dat", stamp + "tail"),
                Entry("mapdata/dbdata/beijing/road.dat", std::string(100000, 'r')),
                Entry("mapdata/3ddata/beijing/model.3d", std::string(50000, 'm'))};
    }
    void WritePackage(const tagKSDataVer& r, const std::vector<TestZipEntry>& entries) {
        ::WriteFile(PcFolder() / ToFsPath(U16View(r.szSubUrl)), BuildTestZip(entries));
    }
    // The card reports room for the package over what it holds, not beside it: the
    // installed version is removed before the unpack (the card keeps 50 units of 1204 KiB
    // to spare).
    void OnlyRoomForOne(const tagKSDataVer& r) {
        // Needs the package already written and the phone's folder in place, as both are opened
        // here to be measured.
        const ZipHandle zip(
            OpenZip((WinPath(PcFolder()) + u"\\" + std::u16string(U16View(r.szSubUrl))).c_str(), ""));
        const CUniqueFd root(::open(Root().c_str(), O_RDONLY | O_DIRECTORY));
        CardNeed over, beside;
        ASSERT_TRUE(MeasureOnCard(zip.get(), root.Get(), &over, CardStart::AsItIs));
        ASSERT_TRUE(MeasureOnCard(zip.get(), root.Get(), &beside, CardStart::Beside));
        ASSERT_GT(beside.nBytes, over.nBytes);
        // This is the smallest amount the check lets through for unpacking over: after the package
        // exactly 50 units of 1,232,896 bytes remain, 61,644,800 in all. Unpacking beside needs
        // more, which leaves 49 or fewer, so the engine has to remove the installed version first.
        // The larger of the announced and the measured size is used, as either could decide.
        const std::int64_t free = 50 * std::int64_t{1232896} + std::max(r.nUnzipSize, over.nBytes);
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [free](const char16_t*, std::int64_t* n) {
            *n = free;
            return 1;
        });
    }
    // Beijing chosen and installed in the older version, with a file of its own.
    tagKSDataVer InstalledBeijing() {
        // old.3d is not among the files Beijing returns, so it is the witness: while it is there,
        // the old version has not been cleared. The stamp on the card and szPNDVer agree from the
        // start. The caller still has to write the package and set the catalogue.
        auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"), "V13.1.1010.0017");
        WriteStamp(bj, "V13.1.1010.0017");
        ::WriteFile(Root() / "mapdata/3ddata/beijing/old.3d", "old");
        return bj;
    }
    void ExpectOldBeijing(int i) {
        EXPECT_EQ(Phone("mapdata/3ddata/beijing/old.3d"), "old");
        EXPECT_TRUE(Contains(Phone("mapdata/dbdata/beijing/map.dat"), "V13.1.1010.0017"));
        EXPECT_STREQ(Rec(i).szPNDVer, "V13.1.1010.0017");
        EXPECT_EQ(Rec(i).nState, STATE_NEWER);
        EXPECT_EQ(Rec(i).bCheck[CHECK_INSTALL], CHOOSE_YES);
    }
    // Beijing gone from the phone, and the record saying so.
    void ExpectNoBeijing(int i) {
        // Both of the city's folders must be gone, not just the stamp, and the record must no
        // longer claim a version; otherwise the list would show data that is not there.
        EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/beijing"));
        EXPECT_FALSE(fs::exists(Root() / "mapdata/3ddata/beijing"));
        EXPECT_EQ(Rec(i).nState, STATE_NOT_ON_PND);
        EXPECT_STREQ(Rec(i).szPNDVer, "");
    }
    static bool Contains(const std::string& s, const std::string& part) {
        return s.find(part) != std::string::npos;
    }
    std::string Log() const { return ReadFile(m_tmp / "app/log.log"); }

    std::u16string m_oldLog;
};

TEST_F(SafeInstall, ADamagedPackageNeverCostsTheInstalledVersion) {
    auto bj = InstalledBeijing();
    auto entries = Beijing();
    // The checksum of model.3d no longer fits its bytes. It is the last entry, yet road.dat before
    // it must not stay on the phone, so one bad entry has to hold back the whole package.
    entries[2].crc = 0x1234;
    WritePackage(bj, entries);
    SetCatalogue({bj});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    ExpectOldBeijing(0);
    EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/beijing/road.dat"));
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
    EXPECT_TRUE(Contains(Log(), "mapdata/3ddata/beijing/model.3d")) << Log();
    // The package goes from the PC, so that the next update fetches it again.
    EXPECT_FALSE(fs::exists(PcFolder() / "city/beijing.zip"));
    EXPECT_STREQ(Rec(0).szPCVer, "");
}

// Judged by the record's nUnzipSize of 2000, 1,000,000,000 free bytes would leave 811 units and
// pass. The zip's own headers claim 3,000,000,000 for one entry, so the check has to take the
// package's figure when it is the larger.
TEST_F(SafeInstall, APackageIsMeasuredByWhatItUnpacksTo) {
    auto bj = InstalledBeijing();
    auto entries = Beijing();
    // A few bytes that claim to unpack to 3 GB: far more than the catalogue announced.
    entries[1].uncompSize = 3'000'000'000u;
    WritePackage(bj, entries);
    SetCatalogue({bj});
    m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) {
        *n = 1'000'000'000;
        return 1;
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    ExpectOldBeijing(0);
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"SD卡的容量不够，请删除部分数据!"});
}

// Here the second record has an installed version to lose. 900,000,000 needed out of 900,000,000
// free leaves 0 units, so it is refused, while Shanghai before it has gone through and stays
// installed.
TEST_F(SafeInstall, EachPackagesSpaceIsCheckedBeforeItsOldVersionGoes) {
    auto sh = Chosen(City(u"上海", u"shanghai", "V13.2.1102.0030"));
    CityPackage(sh);
    auto bj = InstalledBeijing();
    bj.nUnzipSize = 900'000'000;
    WritePackage(bj, Beijing());
    SetCatalogue({sh, bj});
    m_seal.stOprtData.nUnzipNeed = 2000;
    m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) {
        *n = 900'000'000;
        return 1;
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    ExpectOldBeijing(1);
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"SD卡的容量不够，请删除部分数据!"});
}

TEST_F(SafeInstall, AFailedUnpackLeavesNoStampAndNoHalfPackage) {
    auto bj = InstalledBeijing();
    auto entries = Beijing();
    // An entry the phone cannot take: a file stands where its folder would go, put there
    // by another program once the unpacking has begun (one there before is refused first).
    entries.push_back(Entry("mapdata/common/extra.dat", "x"));
    WritePackage(bj, entries);
    SetCatalogue({bj});
    // Must follow WritePackage, which makes the file it measures. The tight room forces the way in
    // which the old Beijing is removed first; with room for both it would survive a failed unpack.
    OnlyRoomForOne(bj);
    // Acts on the first MSG_SYNC only, as the file exists afterwards. A plain file named common
    // then blocks the folder needed for mapdata/common/extra.dat, and it must still be there with
    // its text at the end, since it is not the package's to remove.
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC && !fs::exists(Root() / "mapdata/common"))
            ::WriteFile(Root() / "mapdata/common", "a file of the phone's");
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    // The stamp came first in the package but was never written: a partial install never
    // looks current, and what it wrote is gone again.
    ExpectNoBeijing(0);
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
    EXPECT_TRUE(Contains(Log(), "mapdata/common/extra.dat")) << Log();
    EXPECT_EQ(Phone("mapdata/common"), "a file of the phone's");
}

TEST_F(SafeInstall, TheStampIsWrittenLast) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    WritePackage(bj, Beijing());
    SetCatalogue({bj});
    std::vector<bool> stampSeen;
    // Looks at the card at each of the three reports. The stamp is first in the package, so
    // written in that order it would be seen from the second report on. The record has no older
    // version, so a stamp seen here could only be the new one.
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC)
            stampSeen.push_back(fs::exists(Root() / "mapdata/dbdata/beijing/map.dat"));
    });
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);
    EXPECT_EQ(stampSeen, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(Contains(Phone("mapdata/dbdata/beijing/map.dat"), "V13.2.1102.0030"));
}

// The package's stamp must carry the catalogue's version as the list compares it (the
// major and minor number of a "V" version, the whole text otherwise), read from the same
// bytes of the file; a package whose stamp does not is refused before the installed
// version is touched, and goes from the PC so that the next update fetches it again.
TEST_F(SafeInstall, ThePackagesStampMustCarryTheOfferedVersion) {
    const auto stamp = [](std::string ver, const std::string& tail = "tail") {
        ver.resize(16, '\0');
        return "HHHH" + ver + tail;
    };
    // Takes data by value because the returned function is kept in the table and runs long after
    // this call.
    const auto stampData = [](std::string data) {
        return [data](std::vector<TestZipEntry>& e) { e[0].data = data; };
    };
    const std::u16string older = u"数据包中的版本V13.1.1010.0017与服务器的版本V13.2.1102.0030不符";
    struct Case {
        const char* what;
        std::function<void(std::vector<TestZipEntry>&)> make;
        std::u16string box;  // empty: the package installs
        std::u16string reason;
    };
    // V13.2.9999.0001 passes because only 13 and 2 are compared. With the version two bytes early,
    // the read from offset 4 skips HHV1 and yields 3.2.1102.0030. The two-byte stamp ends before
    // offset 4, so its version is empty. Where the reason is empty in a refused case, it is not
    // compared.
    const std::vector<Case> cases = {
        {"the offered version", nullptr, u"", u""},
        {"another build of the same minor version", stampData(stamp("V13.2.9999.0001")), u"", u""},
        {"stored, behind a large tail",
         [&](std::vector<TestZipEntry>& e) {
             // 3 << 20 is 3 MiB, stored without compression by method 0, so the version must be
             // found without relying on the entry being short or deflated.
             e[0].data = stamp("V13.2.1102.0030", std::string(3 << 20, 't'));
             e[0].method = 0;
         },
         u"", u""},
        {"an older version", stampData(stamp("V13.1.1010.0017")), older,
         u"北京：" + older + u"，条目 mapdata/dbdata/beijing/map.dat"},
        {"an older version behind a large deflated tail",
         stampData(stamp("V13.1.1010.0017", std::string(3 << 20, 't'))), older,
         u"北京：" + older + u"，条目 mapdata/dbdata/beijing/map.dat"},
        {"a newer major version", stampData(stamp("V14.0.0101.0001")),
         u"数据包中的版本V14.0.0101.0001与服务器的版本V13.2.1102.0030不符", u""},
        // The list reads nVerLength bytes from nVerOffset, and so does the check.
        {"the version two bytes early", stampData(std::string("HHV13.2.1102.0030\0\0\0\0tail", 25)),
         u"数据包中的版本3.2.1102.0030与服务器的版本V13.2.1102.0030不符", u""},
        {"a stamp file too short to hold a version", stampData("HH"),
         u"数据包中的版本与服务器的版本V13.2.1102.0030不符", u""},
        {"an older version in a stamp spelled another way",
         [&](std::vector<TestZipEntry>& e) {
             // The leading ./ and the backslash still lead to the stamp's path once normalised, so
             // the old version in it is found; the reason quotes the name as the package spells
             // it.
             e[0].name = "./mapdata\\dbdata/beijing/map.dat";
             e[0].data = stamp("V13.1.1010.0017");
         },
         older, u"北京：" + older + u"，条目 ./mapdata\\dbdata/beijing/map.dat"},
        {"no stamp", [](std::vector<TestZipEntry>& e) { e.erase(e.begin()); },
         u"北京 数据包中没有版本文件“mapdata/dbdata/beijing/map.dat”，无法安装！",
         u"北京：数据包中没有版本文件，条目 mapdata/dbdata/beijing/map.dat"},
        {"the stamp as a folder",
         [](std::vector<TestZipEntry>& e) {
             // The closing slash makes the entry a folder, and a folder cannot hold a version, so
             // the package counts as having no version file.
             e[0].name = "mapdata/dbdata/beijing/map.dat/";
             e[0].data.clear();
         },
         u"北京 数据包中没有版本文件“mapdata/dbdata/beijing/map.dat”，无法安装！", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        auto entries = Beijing();
        if (c.make)
            c.make(entries);
        WritePackage(bj, entries);
        SetCatalogue({bj});
        // Taken after InstalledBeijing has put the old stamp back, so files left from a case that
        // installed are part of the picture and do not disturb the comparison.
        const auto before = Snapshot(m_tmp / "phone");

        const std::int32_t result = Run(OPRT_INSTALL, STEP_INSTALL);

        if (c.box.empty()) {
            EXPECT_EQ(result, 1) << Log();
            EXPECT_EQ(Rec(0).nState, STATE_SAME);
            EXPECT_EQ(Result().stateText, u"已完成操作!");
            EXPECT_TRUE(Boxes().empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Snapshot(m_tmp / "phone"), before);
        ExpectOldBeijing(0);
        EXPECT_EQ(Boxes(), std::vector<std::u16string>{c.box});
        EXPECT_EQ(Result().stateText, u"未能完成操作!");
        if (!c.reason.empty()) {
            EXPECT_EQ(OprtFailure(m_seal.stOprtData).Reason(), c.reason);
        }
        EXPECT_FALSE(fs::exists(PcFolder() / "city/beijing.zip"));
        EXPECT_STREQ(Rec(0).szPCVer, "");
    }
}

// However the stamp's entry spells its path, it is the stamp: it is checked, and written
// after every other entry, so that an install cut short never looks current.
TEST_F(SafeInstall, TheStampIsWrittenLastHoweverItIsSpelled) {
    for (const char* name : {"./mapdata/dbdata/beijing/map.dat", "x/../mapdata/dbdata/beijing/map.dat",
                             "mapdata\\dbdata\\beijing\\map.dat", "/mapdata//dbdata/./beijing/map.dat"}) {
        SCOPED_TRACE(name);
        m_host.Clear();
        auto bj = InstalledBeijing();
        auto entries = Beijing();
        entries[0].name = name;
        WritePackage(bj, entries);
        SetCatalogue({bj});
        // The new stamp on the card, in place or in the staging folder beside it.
        std::vector<bool> stampSeen;
        // The older stamp sits at the same path until it is replaced, so finding the file is not
        // enough: the new version must be in it. The staging folder is looked at as well because
        // with enough room the package is first unpacked there.
        m_host.SetHandler([&](const TestHost::Record& r) {
            if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC) {
                bool seen = false;
                for (const fs::path& at : {Root(), Root() / ".kestrel-staging/new"})
                    seen = seen ||
                           (fs::exists(at / "mapdata/dbdata/beijing/map.dat") &&
                            Contains(ReadFile(at / "mapdata/dbdata/beijing/map.dat"), "V13.2.1102.0030"));
                stampSeen.push_back(seen);
            }
        });

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1) << Log();

        EXPECT_EQ(stampSeen, (std::vector<bool>{false, false, false}));
        EXPECT_TRUE(Contains(Phone("mapdata/dbdata/beijing/map.dat"), "V13.2.1102.0030"));
        EXPECT_EQ(Rec(0).nState, STATE_SAME);
        m_host.SetHandler(nullptr);
    }
}

// After the install the stamp is read back from the card as the list reads it: a card
// that does not hold the offered version fails the install, and the record says what the
// card holds.
TEST_F(SafeInstall, TheStampReadBackFromTheCardDecides) {
    // make changes the package, onFlush the card. left is the expected bPndLeft: 1 where files are
    // on the phone but no version can be read, 0 where a stamp is found, even an old one.
    struct Case {
        const char* what;
        std::function<void(std::vector<TestZipEntry>&)> make;
        std::function<void(const tagKSDataVer&)> onFlush;
        std::int32_t state;
        const char* pndVer;
        std::int32_t left;
    };
    const std::vector<Case> cases = {
        {"the card kept an older stamp", nullptr,
         [this](const tagKSDataVer& r) { WriteStamp(r, "V13.1.1010.0017"); }, STATE_NEWER, "V13.1.1010.0017",
         0},
        {"the card lost the stamp", nullptr,
         [this](const tagKSDataVer&) { fs::remove(Root() / "mapdata/dbdata/beijing/map.dat"); },
         STATE_NOT_ON_PND, "", 1},
        // A card that tells letter case apart keeps the two names apart: the list reads
        // the name the catalogue gives, which the package never wrote.
        {"the stamp written in other letter case",
         [](std::vector<TestZipEntry>& e) { e[0].name = "mapdata/dbdata/beijing/MAP.DAT"; }, nullptr,
         STATE_NOT_ON_PND, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        auto entries = Beijing();
        if (c.make)
            c.make(entries);
        WritePackage(bj, entries);
        SetCatalogue({bj});
        // The flush comes after the files are written and before the stamp is read back, so a
        // change made here is met by the read-back. c and bj are held by reference, which is why
        // the seam is taken out at the end of each round.
        m_seams.Set(&kestrel::CoreSeams::pndFlush, [&c, &bj](int) {
            if (c.onFlush)
                c.onFlush(bj);
            return 1;
        });

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        EXPECT_EQ(Rec(0).nState, c.state);
        EXPECT_STREQ(Rec(0).szPNDVer, c.pndVer);
        EXPECT_EQ(Rec(0).bPndLeft, c.left);
        EXPECT_EQ(Rec(0).bCheck[CHECK_INSTALL], CHOOSE_YES);
        EXPECT_TRUE(Oprt(MSG_ITEM).empty());
        EXPECT_EQ(Result().stateText, u"未能完成操作!");
        const std::u16string reason = OprtFailure(m_seal.stOprtData).Reason();
        EXPECT_NE(
            reason.find(u"安装后手机上的版本" + Utf8ToU16(c.pndVer) + u"与服务器的版本V13.2.1102.0030不符"),
            std::u16string::npos)
            << U16ToUtf8(reason);
        m_seams.Set(&kestrel::CoreSeams::pndFlush, nullptr);
        fs::remove_all(Root() / "mapdata");
    }
}

TEST_F(SafeInstall, APulledPhoneStopsTheInstallBetweenEntries) {
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    struct Case {
        const char* what;
        std::function<void()> pull;
    };
    const std::vector<Case> cases = {
        // The card goes; its mount point stays behind as an empty folder of the PC's.
        {"card gone",
         [&] {
             // Renaming takes the files away in one step while descriptors already open still lead
             // to them, so a step that went on writing would do so in gone. That is why both
             // places are searched below.
             fs::rename(m_tmp / "phone", m_tmp / "gone");
             fs::create_directories(m_tmp / "phone");
             m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
         }},
        // The device handling has let go of the phone while its folder still answers.
        {"device let go",
         [&] {
             // DeviceGone is passed so that the stop is not taken for the user's cancel; the text
             // expected below is the plain failure. Only the device is let go here, and the files
             // remain reachable.
             AbortOprtData(m_seal.stOprtData, m_seal.stOprtData.pDevice, kestrel::FailureKind::DeviceGone);
             m_seal.SetDeviceState(nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
        WritePackage(bj, Beijing());
        SetCatalogue({bj});
        m_host.SetHandler([&](const TestHost::Record& r) {
            // At curSize 1 one entry is done and the second has been announced. The stop must come
            // before the third is, which makes two MSG_SYNC in all.
            if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC && r.curSize == 1) {
                c.pull();
            }
        });

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        EXPECT_EQ(Oprt(MSG_SYNC).size(), 2u);
        EXPECT_FALSE(fs::exists(m_tmp / "phone/velantordata50/mapdata/dbdata/beijing"));
        EXPECT_FALSE(fs::exists(m_tmp / "gone/velantordata50/mapdata/dbdata/beijing"));
        EXPECT_EQ(Rec(0).nState, STATE_NOT_ON_PND);
        EXPECT_EQ(Result().stateText, u"未能完成操作!");  // nobody cancelled

        m_host.SetHandler(nullptr);
        fs::remove_all(m_tmp / "gone");
        fs::remove_all(m_tmp / "phone");
        fs::create_directories(Root() / "mapdata");
        m_seal.SetDeviceState(m_phone.get());
    }
}

TEST_F(SafeInstall, ACardUnmountedDuringTheInstallIsNeverRecreatedOnThePc) {
    // The mount point: an empty folder of the PC's own.
    fs::remove_all(m_tmp / "phone");
    ScratchMount card(m_tmp / "phone", 16 << 20);
    SKIP_WITHOUT_MOUNT(card);
    fs::create_directories(Root() / "mapdata");
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    WritePackage(bj, Beijing());
    SetCatalogue({bj});
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC && r.curSize == 1) {
            // After the detach the same path is the PC's own empty folder. A step that opened
            // files by full path and made folders as needed would build the package there, so Root
            // must not exist at the end.
            EXPECT_TRUE(card.Detach());
        }
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_FALSE(fs::exists(Root()));
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
}

TEST_F(SafeInstall, AFullCardLeavesNoHalfPackage) {
    // 256 KiB cannot hold the 400 KiB of road.dat, but the seam still reports plenty, so the
    // shortage shows only when a write fails.
    ScratchMount card(m_tmp / "phone", 256 << 10);
    SKIP_WITHOUT_MOUNT(card);
    auto bj = InstalledBeijing();
    auto entries = Beijing();
    entries[1].data = std::string(400 << 10, 'r');
    WritePackage(bj, entries);
    SetCatalogue({bj});

    // Unpacked beside the installed version, which stays whole.
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);
    ExpectOldBeijing(0);
    EXPECT_FALSE(fs::exists(Root() / ".kestrel-staging"));
    EXPECT_EQ(Result().stateText, u"未能完成操作!");

    // Over it, once it was removed.
    m_host.Clear();
    // The record is still ticked and the package still on the PC. Now only the way over the old
    // version is open, so the same failed write costs the old Beijing, and the half-written new
    // one must go too.
    OnlyRoomForOne(bj);
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);
    ExpectNoBeijing(0);
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
}

TEST_F(SafeInstall, TheCardIsFlushedBeforeEachPackageCountsAsInstalled) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    WritePackage(bj, Beijing());
    SetCatalogue({bj});
    std::vector<std::string> events;
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_ITEM)
            events.push_back("item");
    });
    struct stat rootStat {};
    ASSERT_EQ(::stat(Root().c_str(), &rootStat), 0);
    // The descriptor handed to the flush must be that of the data root on the card; comparing
    // inodes proves it whatever path was used to open it.
    m_seams.Set(&kestrel::CoreSeams::pndFlush, [&](int fd) {
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_ino, rootStat.st_ino);
        events.push_back("flush");
        return 1;
    });
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);
    // More than one flush is allowed, so only the end of the list is fixed: the item report comes
    // last and a flush stands right before it. The other way round, a package could count as
    // installed while its data is still in memory.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::count(events.begin(), events.end(), "item"), 1);
    EXPECT_EQ(events.back(), "item");
    EXPECT_EQ(events[events.size() - 2], "flush");
    EXPECT_EQ(Result().stateText, u"已完成操作!");

    // A flush that fails is a failed install.
    m_host.Clear();
    // The package and the files of the first run are still there. With room only for unpacking
    // over them, there is no earlier version to fall back on once the flush has failed, so nothing
    // of Beijing may stay.
    auto again = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    SetCatalogue({again});
    OnlyRoomForOne(again);
    m_seams.Set(&kestrel::CoreSeams::pndFlush, [](int) {
        errno = EIO;
        return 0;
    });
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);
    ExpectNoBeijing(0);
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
}

TEST_F(SafeInstall, ManySmallFilesAreCountedAsTheCardCountsThem) {
    // 20,000 files of 10 bytes: 200 KB as bytes, 84 MB in 4 KiB pages with their folder's
    // names, 20,000 entries. Either card would fill half way through the unpack.
    struct Case {
        const char* what;
        std::uint64_t bytes;
        std::uint64_t inodes;
        const char* logged;
    };
    // Counted in bytes, 200,000 and the spare of 61,644,800 fit the first card's 75,497,472;
    // counted in pages, 20,000 x 4096 = 81,920,000 do not. The second card has 1 GiB but only 5000
    // entries for more than 20,000 files. Of the logged need only the first digit is matched, as
    // the rest depends on the card.
    const std::vector<Case> cases = {
        // Room for the bytes and the spare the check keeps, not for the pages.
        {"allocation units", 72ull << 20, 0, "phone space short: need 8"},
        // Plenty of bytes, too few file entries.
        {"file entries", 1ull << 30, 5000, " file entries, free "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        ScratchMount card(m_tmp / "phone", c.bytes, c.inodes);
        SKIP_WITHOUT_MOUNT(card);
        // The mounted card must be asked itself; the plentiful seam from SetUp would hide its
        // size.
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, nullptr);
        auto bj = InstalledBeijing();
        auto entries = Beijing();
        for (int i = 0; i < 20000; ++i)
            entries.push_back(
                Entry("mapdata/dbdata/beijing/tiles/" + std::to_string(i) + ".dat", "0123456789"));
        WritePackage(bj, entries);
        SetCatalogue({bj});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        ExpectOldBeijing(0);
        EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/beijing/tiles"));
        EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"SD卡的容量不够，请删除部分数据!"});
        EXPECT_TRUE(Contains(Log(), c.logged)) << Log();
        EXPECT_TRUE(fs::exists(PcFolder() / "city/beijing.zip"));
    }
}

TEST_F(SafeInstall, ASecondWriterOnThePhoneIsToldAndTouchesNothing) {
    struct Case {
        const char* what;
        std::int32_t nOperate;
        std::int32_t nStep;
    };
    for (const Case& c : {Case{"install", OPRT_INSTALL, STEP_INSTALL}, Case{"delete", OPRT_DELETE, 0}}) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        fs::remove_all(Root() / "mapdata");
        auto bj = InstalledBeijing();
        bj.bCheck[CHECK_DELETE] = CHOOSE_YES;
        WritePackage(bj, Beijing());
        SetCatalogue({bj});
        // The other writer: another program folder's step, holding the phone.
        const int other = ::open(Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // A flock belongs to the open file description, so this one conflicts with the engine's
        // own even within one process. LOCK_NB makes the test fail at once rather than hang if the
        // lock is already held.
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

        EXPECT_EQ(Run(c.nOperate, c.nStep), 0);

        ExpectOldBeijing(0);
        EXPECT_EQ(Rec(0).bCheck[CHECK_DELETE], CHOOSE_YES);
        EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/beijing/road.dat"));
        EXPECT_EQ(Boxes(),
                  std::vector<std::u16string>{u"另一个程序正在更新这部手机的数据，请等它完成后再试！"});
        m_host.RunOnUiThread([] {});
        EXPECT_TRUE(Oprt(MSG_FAIL).empty());

        // Once it is done, the phone is this program's to write.
        ::close(other);
        m_host.Clear();
        // The same record and ticks are used again, so this run also shows that the refusal
        // changed neither.
        EXPECT_EQ(Run(c.nOperate, c.nStep), 1);
        // Delivered before the next case's step writes the shared text again.
        EXPECT_EQ(Result().lParam, MSG_DONE);
        EXPECT_TRUE(Boxes().empty());
    }
}

// What the window and the command line are told of a failed install, beyond its text: the
// kind they decide by and which package met what.
TEST_F(SafeInstall, AFailedInstallKeepsWhatHappenedToWhichPackage) {
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    // prepare may change the entries or set a handler or a seam, as the case needs. reason holds
    // parts only, since the text also contains figures that depend on the measured package.
    struct Case {
        const char* what;
        std::function<void(std::vector<TestZipEntry>&)> prepare;
        kestrel::FailureKind kind;
        std::u16string text;
        std::vector<std::u16string> reason;  // parts of the reason
    };
    const std::vector<Case> cases = {
        {"an entry fails its check",
         [](std::vector<TestZipEntry>& entries) { entries[2].crc = 0x1234; },
         kestrel::FailureKind::Package,
         u"未能完成操作!",
         {u"北京：", u"条目 mapdata/3ddata/beijing/model.3d"}},
        {"the phone is pulled out",
         [&](std::vector<TestZipEntry>&) {
             m_host.SetHandler([&](const TestHost::Record& r) {
                 if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC && r.curSize == 1) {
                     fs::rename(m_tmp / "phone", m_tmp / "gone");
                     m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
                 }
             });
         },
         kestrel::FailureKind::DeviceGone,
         u"未能完成操作!",
         {u"北京：", u"手机已断开连接"}},
        {"the card is short of room",
         [&](std::vector<TestZipEntry>&) {
             // 1,000,000 / 1024 = 976.56, the figure the reason must show as available.
             m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) {
                 *n = 1'000'000;
                 return 1;
             });
         },
         kestrel::FailureKind::Space,
         u"SD卡的容量不够，请删除部分数据!",
         {u"需要 ", u"可用 976.56 KB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        auto entries = Beijing();
        c.prepare(entries);
        WritePackage(bj, entries);
        SetCatalogue({bj});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        const kestrel::Failure f = OprtFailure(m_seal.stOprtData);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.text, c.text);
        for (const std::u16string& part : c.reason)
            EXPECT_NE(f.Reason().find(part), std::u16string::npos) << U16ToUtf8(f.Reason());

        // The handler and the seam stay set until replaced. Plenty is put back rather than
        // nullptr, which would let the real disk decide the next case.
        m_host.SetHandler(nullptr);
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) {
            *n = kPlenty;
            return 1;
        });
        fs::remove_all(m_tmp / "gone");
        fs::remove_all(m_tmp / "phone");
        fs::create_directories(Root() / "mapdata");
        m_seal.SetDeviceState(m_phone.get());
    }
}

// A phone pulled out during an install is one failure, told once with why, whichever
// notices it first: the card that no longer answers, or the device handling.
TEST_F(SafeInstall, APhonePulledOutIsOneResultWithItsReason) {
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    const auto pull = [this] { fs::rename(m_tmp / "phone", m_tmp / "gone"); };
    const auto pullAndReport = [this, mountPoint] {
        fs::rename(m_tmp / "phone", m_tmp / "gone");
        m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
    };
    // A case sets one of the two: when acts inside the room query, before the package is unpacked,
    // and atEntry at the second entry.
    const struct {
        const char* what;
        std::function<void()> when;  // at the room query
        std::function<void()> atEntry;
    } cases[] = {
        {"the card no longer answers, not yet reported", pull, nullptr},
        {"reported while the room is asked", pullAndReport, nullptr},
        {"reported between entries", nullptr, pullAndReport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        WritePackage(bj, Beijing());
        SetCatalogue({bj});
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [&c](const char16_t*, std::int64_t* n) {
            if (c.when) {
                c.when();
                // A query that fails with the phone still there would bring the box about
                // unreadable free space. Here the phone is gone, so the step must notice that and
                // show no box.
                return 0;
            }
            *n = kPlenty;
            return 1;
        });
        m_host.SetHandler([&c](const TestHost::Record& r) {
            if (c.atEntry && r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC && r.curSize == 1)
                c.atEntry();
        });

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        ExpectPhoneGoneResult();

        m_host.SetHandler(nullptr);
        // Works only while nothing has been written at the old place, as a folder cannot be
        // renamed over one with files in it; so it also shows that the step did not build the
        // phone's folder anew.
        fs::rename(m_tmp / "gone", m_tmp / "phone");
        m_seal.SetDeviceState(m_phone.get());
    }
}

TEST_F(SafeInstall, ACancelDuringTheLastPackageFinishesItAndEndsAsCancelled) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    WritePackage(bj, Beijing());
    SetCatalogue({bj});
    m_host.SetHandler([this](const TestHost::Record& r) {
        // The cancel comes with the first report, when no entry is done, and still all three
        // entries follow. A cancel takes effect after the package, unlike a pulled phone, which
        // stops the work between entries. The step then ends as failed though its one record is
        // installed.
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_SYNC && r.curSize == 0)
            AbortOprtData(m_seal.stOprtData, m_seal.stOprtData.pDevice);
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    // The package being unpacked is finished and counts as installed.
    EXPECT_EQ(Oprt(MSG_SYNC).size(), 3u);
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_TRUE(fs::exists(Root() / "mapdata/3ddata/beijing/model.3d"));
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.stateText, u"已经取消操作!");
}

// A package that cannot go onto the card as it is made ends before the installed version
// is touched: the phone stays as it was to the byte, the box says why, and the package
// stays on the PC (a new download would bring the same file).
TEST_F(SafeInstall, APackageTheCardCannotTakeIsRefusedBeforeAnythingIsRemoved) {
    // rawData takes the place of the compressed bytes and is no real compressed stream. That is
    // enough, as the refusal goes by the method number and nothing is unpacked.
    const auto method = [](std::uint16_t m) {
        return [m](std::vector<TestZipEntry>& e) {
            e[1].method = m;
            e[1].rawData = "packed";
        };
    };
    // The new entry goes behind Beijing's three, so it has index 3 and a clash names the earlier
    // one: entry 1 in the log is road.dat, counted from 0.
    const auto add = [](const std::string& name, const std::function<void(TestZipEntry&)>& change = nullptr) {
        return [name, change](std::vector<TestZipEntry>& e) {
            e.push_back(Entry(name, "x"));
            if (change)
                change(e.back());
        };
    };
    // The upper 16 bits of the external attributes hold the Unix mode: 0120000 marks a symbolic
    // link and 0777 its permissions. 040755 in the folder case below marks a directory in the same
    // way.
    const auto link = [](TestZipEntry& e) { e.externalAttr = 0120777u << 16; };
    const std::u16string pkg = u"北京 数据包";
    struct Case {
        const char* what;
        std::function<void(std::vector<TestZipEntry>&)> make;
        std::u16string text;
        const char* logged;
    };
    // logged is a piece of the log that shows the technical cause beside the user's text. For the
    // name that is no GBK it is the raw bytes in hex, where 81 20 FF are the three that cannot be
    // read, since the name itself cannot be shown.
    const std::vector<Case> cases = {
        {"a name that is no GBK", add("mapdata/dbdata/beijing/\x81\x20\xFF.dat"),
         pkg + u"中的文件名无法识别，无法安装！",
         "74 61 2F 64 62 64 61 74 61 2F 62 65 69 6A 69 6E 67 2F 81 20 FF 2E 64 61 74]"},
        {"two names the card takes for one", add("mapdata/dbdata/BEIJING/Road.DAT"),
         pkg + u"中的“mapdata/dbdata/BEIJING/Road.DAT”与“mapdata/dbdata/beijing/"
               u"road.dat”在手机存储卡上是同一个文件（"
               u"不区分大小写），无法安装！",
         "the same file on the card as entry 1"},
        {"a colon", add("mapdata/dbdata/beijing/a:b.dat"),
         pkg + u"中的文件名“mapdata/dbdata/beijing/a:b.dat”不能存放在手机存储卡上，无法安装！", "a:b.dat"},
        {"a dot at the end", add("mapdata/dbdata/beijing/road."),
         pkg + u"中的文件名“mapdata/dbdata/beijing/road.”不能存放在手机存储卡上，无法安装！", "road."},
        {"ends in ..", add("mapdata/dbdata/beijing/.."),
         pkg + u"中的文件名“mapdata/dbdata/beijing/..”不能存放在手机存储卡上，无法安装！", "beijing/.."},
        {"a path through a file", add("mapdata/dbdata/beijing/road.dat/pwn.txt"),
         pkg + u"中的“mapdata/dbdata/beijing/road.dat/pwn.txt”要放在文件“mapdata/dbdata/beijing/"
               u"road.dat”之下，无法安装！",
         "runs through the file of entry 1"},
        {"a file and a folder of one name",
         add("mapdata/3ddata/beijing/model.3d/", [](TestZipEntry& e) { e.externalAttr = 040755u << 16; }),
         pkg + u"中的“mapdata/3ddata/beijing/model.3d/”与“mapdata/3ddata/beijing/"
               u"model.3d”在手机存储卡上是同一个文件（"
               u"不区分大小写），无法安装！",
         "model.3d"},
        {"a link and a file through it",
         [&](std::vector<TestZipEntry>& e) {
             add("mapdata/dbdata/beijing/lnk", link)(e);
             add("mapdata/dbdata/beijing/lnk/pwn.txt")(e);
         },
         pkg + u"中含有链接文件“mapdata/dbdata/beijing/lnk”，无法安装！", "a symbolic link"},
        {"the phone's identity", add(".ImageOnSDCard22/config"), pkg + u"会改写手机的识别信息，无法安装！",
         "identification folder"},
        {"bzip2", method(12), pkg + u"使用了本程序不支持的压缩方式（bzip2），无法安装！",
         "method 12 (bzip2)"},
        {"LZMA", method(14), pkg + u"使用了本程序不支持的压缩方式（LZMA），无法安装！", "method 14 (LZMA)"},
        {"zstd", method(93), pkg + u"使用了本程序不支持的压缩方式（zstd），无法安装！", "method 93 (zstd)"},
        {"xz", method(95), pkg + u"使用了本程序不支持的压缩方式（xz），无法安装！", "method 95 (xz)"},
        {"PPMd", method(98), pkg + u"使用了本程序不支持的压缩方式（PPMd），无法安装！", "method 98 (PPMd)"},
        {"another method", method(3), pkg + u"使用了本程序不支持的压缩方式（编号 3），无法安装！",
         "method 3"},
        {"traditional encryption", [](std::vector<TestZipEntry>& e) { e[2].flags = 1; },
         pkg + u"已加密，本程序无法安装！", "encrypted"},
        {"AES", method(99), pkg + u"已加密，本程序无法安装！", "encrypted (method 99)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        ::WriteFile(Root() / ".ImageOnSDCard22/config", "model=X");
        auto entries = Beijing();
        c.make(entries);
        WritePackage(bj, entries);
        const std::string package = ReadFile(PcFolder() / "city/beijing.zip");
        SetCatalogue({bj});
        const auto before = Snapshot(m_tmp / "phone");

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        EXPECT_EQ(Snapshot(m_tmp / "phone"), before);
        ExpectOldBeijing(0);
        // One box: the result, with the refusal's text as its reason.
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).text, c.text);
        EXPECT_EQ(Result().stateText, u"未能完成操作!");
        EXPECT_EQ(ReadFile(PcFolder() / "city/beijing.zip"), package);
        EXPECT_STREQ(Rec(0).szPCVer, "V13.2.1102.0030");
        EXPECT_TRUE(Contains(Log(), c.logged)) << Log();
    }
}

// The reason of a refusal (the "原因：" line, the JSON's reason) names the entry and says
// what is wrong with it.
TEST_F(SafeInstall, ARefusalsReasonNamesTheEntryAndWhatIsWrong) {
    struct Case {
        const char* what;
        TestZipEntry extra;
        std::u16string reason;
    };
    TestZipEntry bzip2 = Entry("mapdata/dbdata/beijing/extra.dat", "x");
    bzip2.method = 12;
    bzip2.rawData = "packed";
    TestZipEntry link = Entry("mapdata/dbdata/beijing/lnk", "x");
    link.externalAttr = 0120777u << 16;
    // The reason is matched whole: the record's name, what is wrong, then the entry as the package
    // spells it. extra comes last in the package, so for the clash the earlier road.dat is the one
    // quoted.
    const std::vector<Case> cases = {
        {"the phone's identity", Entry(".ImageOnSDCard22/config", "x"),
         u"北京：会改写手机的识别信息，条目 .ImageOnSDCard22/config"},
        {"bzip2", bzip2,
         u"北京：使用了本程序不支持的压缩方式（bzip2），条目 mapdata/dbdata/beijing/extra.dat"},
        {"a link", link, u"北京：是链接文件，条目 mapdata/dbdata/beijing/lnk"},
        {"a colon", Entry("mapdata/dbdata/beijing/a:b.dat", "x"),
         u"北京：文件名不能存放在手机存储卡上，条目 mapdata/dbdata/beijing/a:b.dat"},
        {"two names the card takes for one", Entry("mapdata/dbdata/BEIJING/Road.DAT", "x"),
         u"北京：与“mapdata/dbdata/beijing/road.dat”在手机存储卡上是同一个文件（不区分大小写），条目 "
         u"mapdata/dbdata/BEIJING/Road.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        auto entries = Beijing();
        entries.push_back(c.extra);
        WritePackage(bj, entries);
        SetCatalogue({bj});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

        ExpectOldBeijing(0);
        EXPECT_EQ(Result().stateText, u"未能完成操作!");
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).Reason(), c.reason);
    }
}

// The package is judged against the card as it is and as it will be once the older
// Beijing is removed: an entry the card cannot take, or that lands on another record's
// files, is refused before anything goes, and again on a rerun.
TEST_F(SafeInstall, EntriesAreJudgedAgainstTheCardBeforeAnythingIsRemoved) {
    // Asked of the folder itself, since the limit belongs to its file system and the message
    // quotes it.
    const long nameMax = ::pathconf(Root().c_str(), _PC_NAME_MAX);
    std::string longName;  // 86 characters, 258 bytes
    for (int i = 0; i < 86; ++i)
        longName += "北";
    // The same name in UTF-16 is 86 units, against 258 bytes of UTF-8 at three each. A check that
    // counted characters would let it through a limit of 255.
    const std::u16string longName16(86, u'北');
    const std::u16string pkg = u"数据包“北京”中的";
    struct Case {
        const char* what;
        std::function<void()> card;  // what the phone holds beside the two cities
        std::string entry;
        std::u16string text;    // empty: the install goes through
        std::u16string reason;  // beside "北京：", before the entry
        const char* logged;
    };
    // Only the last case installs: there the folder road.dat belongs to the older Beijing and goes
    // before the new file takes its name. nanjing belongs to no record of the catalogue and
    // Shenzhen is a record of its own, so what they hold must stay.
    const std::vector<Case> cases = {
        {"a file over a folder that stays",
         [&] { ::WriteFile(Root() / "mapdata/dbdata/nanjing/map.dat", "nanjing"); }, "mapdata/dbdata/nanjing",
         pkg + u"“mapdata/dbdata/nanjing”与手机上的文件夹“mapdata/dbdata/nanjing”冲突，无法安装！",
         u"与手机上的文件夹“mapdata/dbdata/nanjing”冲突", "the card holds a folder there"},
        {"an entry below a file", [&] { ::WriteFile(Root() / "Theme50.dat", "theme"); }, "Theme50.dat/x",
         pkg + u"“Theme50.dat/x”与手机上的文件“Theme50.dat”冲突，无法安装！",
         u"与手机上的文件“Theme50.dat”冲突", "meets a file or link on the card: Theme50.dat"},
        {"an entry through a link",
         [&] {
             // The link points to a folder beside the phone. The check at the end of the round
             // sees to it that nothing was written through it.
             fs::create_directories(m_tmp / "outside");
             fs::create_directory_symlink(m_tmp / "outside", Root() / "mapdata/dbdata/lnk");
         },
         "mapdata/dbdata/lnk/x.dat",
         pkg + u"“mapdata/dbdata/lnk/x.dat”与手机上的文件“mapdata/dbdata/lnk”冲突，无法安装！",
         u"与手机上的文件“mapdata/dbdata/lnk”冲突", "meets a file or link on the card: mapdata/dbdata/lnk"},
        {"a name too long in bytes", [] {}, "mapdata/dbdata/beijing/" + longName,
         pkg + u"“mapdata/dbdata/beijing/" + longName16 + u"”的名称太长（258字节，手机存储卡最多" +
             Utf8ToU16(std::to_string(nameMax)) + u"字节），无法安装！",
         u"名称太长（258字节，手机存储卡最多" + Utf8ToU16(std::to_string(nameMax)) + u"字节）",
         "has 258 bytes"},
        {"another record's stamp", [] {}, "mapdata/dbdata/shenzhen/map.dat",
         pkg + u"“mapdata/dbdata/shenzhen/map.dat”会改写其他数据“深圳”的文件，无法安装！",
         u"会改写其他数据“深圳”的文件", "replace the stamp file of 深圳"},
        {"another record's folder", [] {}, "mapdata/3ddata/shenzhen/x.3d",
         pkg + u"“mapdata/3ddata/shenzhen/x.3d”会写入其他数据“深圳”的文件夹，无法安装！",
         u"会写入其他数据“深圳”的文件夹", "write into the folders of 深圳"},
        {"a file over a folder the older Beijing had",
         [&] { ::WriteFile(Root() / "mapdata/3ddata/beijing/road.dat/old.dat", "old"); },
         "mapdata/3ddata/beijing/road.dat", u"", u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.entry.find("北") != std::string::npos && nameMax >= 258)
            continue;  // a card that takes the name
        m_host.Clear();
        // Clears what earlier cases put on the phone, the link included, which remove_all takes
        // away without following it.
        for (const auto& e : fs::directory_iterator(Root()))
            if (e.path().filename() != ".ImageOnSDCard22")
                fs::remove_all(e.path());
        auto bj = InstalledBeijing();
        // Installed and not ticked, so the step has no work to do on it; it is in the catalogue so
        // that its stamp and folders are known as another record's.
        auto sz = City(u"深圳", u"shenzhen", "V13.2.1102.0030");
        EXPECT_TRUE(CStrDeal::Copy(sz.szPNDVer, std::string_view(sz.szVer)));
        sz.nState = STATE_SAME;
        WriteStamp(sz, "V13.2.1102.0030");
        ::WriteFile(Root() / "mapdata/3ddata/shenzhen/model.3d", "shenzhen");
        c.card();
        auto entries = Beijing();
        entries.push_back(Entry(c.entry, "new"));
        WritePackage(bj, entries);
        const std::string package = ReadFile(PcFolder() / "city/beijing.zip");
        SetCatalogue({bj, sz});
        const auto before = Snapshot(m_tmp / "phone");

        if (c.text.empty()) {
            EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);
            EXPECT_EQ(Phone(c.entry), "new");
            EXPECT_FALSE(fs::exists(Root() / "mapdata/3ddata/beijing/old.3d"));
            EXPECT_EQ(Rec(0).nState, STATE_SAME);
            EXPECT_EQ(Phone("mapdata/3ddata/shenzhen/model.3d"), "shenzhen");
            continue;
        }
        // A refusal that left a staging folder or changed the record would show in the second run,
        // which must give the same box, reason and phone.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run ? "rerun" : "first run");
            m_host.Clear();

            EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

            EXPECT_EQ(Snapshot(m_tmp / "phone"), before);
            ExpectOldBeijing(0);
            EXPECT_EQ(Boxes(), std::vector<std::u16string>{c.text});
            EXPECT_EQ(Result().stateText, u"未能完成操作!");
            EXPECT_EQ(OprtFailure(m_seal.stOprtData).Reason(),
                      u"北京：" + c.reason + u"，条目 " + Utf8ToU16(c.entry));
            EXPECT_EQ(ReadFile(PcFolder() / "city/beijing.zip"), package);
            EXPECT_STREQ(Rec(0).szPCVer, "V13.2.1102.0030");
            EXPECT_TRUE(Contains(Log(), c.logged)) << Log();
        }
        EXPECT_TRUE(!fs::exists(m_tmp / "outside") || fs::is_empty(m_tmp / "outside"));
    }
}

// Archives that Info-ZIP and bsdtar read without error install, to the phone as the
// tools unpack them.
TEST_F(SafeInstall, ArchivesTheCommonToolsReadAreInstalled) {
    // Needs all four tools, to make the archives, test them and unpack them for comparison; if one
    // is absent the whole test is skipped.
    for (const char* tool : {"python3", "zip", "unzip", "bsdtar"}) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << tool << " not installed";
    }
    const auto shell = [](const fs::path& cwd, const std::string& cmd) {
        return std::system(("cd '" + cwd.string() + "' && " + cmd + " >/dev/null 2>&1").c_str());
    };
    // A classic end record all 0xFFFF, disks included, before a Zip64 end record and locator.
    const auto zip64End = [](std::string z) {
        // Searches from the end, where the classic end record stands. In it the entry count is at
        // offset 10, the directory's size at 12 and its start at 16.
        const std::size_t end = z.rfind("PK\x05\x06");
        // Writes v in n bytes, lowest first: le(45, 2) gives 2D 00.
        const auto le = [](std::uint64_t v, int n) {
            std::string s;
            for (int i = 0; i < n; ++i)
                s += static_cast<char>(v >> (8 * i));
            return s;
        };
        // Reads such a number back from the highest byte down. The cast to unsigned char keeps
        // bytes above 0x7F from turning negative.
        const auto at = [&](std::size_t p, int n) {
            std::uint64_t v = 0;
            for (int i = n - 1; i >= 0; --i)
                v = v << 8 | static_cast<unsigned char>(z[p + static_cast<std::size_t>(i)]);
            return v;
        };
        // 44 is what follows the length field in the 56-byte record: 56 less 4 of signature and 8
        // of the field itself. The counts are read from the classic record and widened to 8 bytes.
        const std::string z64 = "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                                le(at(end + 10, 2), 8) + le(at(end + 10, 2), 8) + le(at(end + 12, 4), 8) +
                                le(at(end + 16, 4), 8);
        // The locator points to end, where the new record begins, as the entries and the directory
        // before it have not moved. The classic record follows with 16 bytes of 0xFF and an empty
        // comment, so a reader has to take its figures from the Zip64 record.
        return z.substr(0, end) + z64 + "PK\x06\x07" + le(0, 4) + le(end, 8) + le(1, 4) + "PK\x05\x06" +
               std::string(16, '\xFF') + le(0, 2);
    };
    struct Case {
        const char* what;
        const char* make;
        std::function<std::string(std::string)> edit;
    };
    // The archives are written one level up, outside the folder being packed, so they cannot
    // contain themselves.
    const std::vector<Case> cases = {
        {"Info-ZIP", "zip -qr ../beijing.zip mapdata", nullptr},
        {"bsdtar", "bsdtar --format zip -cf ../beijing.zip mapdata", nullptr},
        {"Python zipfile, Zip64 end",
         "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('../beijing.zip','w',"
         "zipfile.ZIP_DEFLATED) as z:\n  for d,ds,fs in sorted(os.walk('mapdata')):\n"
         "    for f in sorted(fs): z.write(os.path.join(d,f))\"",
         zip64End},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        const fs::path src = m_tmp / "src";
        fs::remove_all(src);
        std::string stamp = "HHHHV13.2.1102.0030";
        stamp.resize(20, '\0');
        ::WriteFile(src / "mapdata/dbdata/beijing/map.dat", stamp + "tail");
        ::WriteFile(src / "mapdata/dbdata/beijing/道路.dat", std::string(100000, 'r'));
        ::WriteFile(src / "mapdata/3ddata/beijing/model.3d", "");
        ASSERT_EQ(shell(src, c.make), 0);
        const fs::path zip = m_tmp / "beijing.zip";
        if (c.edit)
            ::WriteFile(zip, c.edit(ReadFile(zip)));
        // Lets unzip test the archive first, so that a failed install cannot be put down to a
        // broken archive, above all after the Zip64 edit.
        ASSERT_EQ(shell(m_tmp.Path(), "unzip -tq beijing.zip"), 0);
        fs::remove_all(m_tmp / "ref");
        fs::create_directories(m_tmp / "ref");
        ASSERT_EQ(shell(m_tmp / "ref", "bsdtar -xf ../beijing.zip"), 0);
        fs::create_directories(PcFolder() / "city");
        fs::copy_file(zip, PcFolder() / "city/beijing.zip", fs::copy_options::overwrite_existing);
        // zip adds to an archive that already exists, so the old one must go before another round,
        // whatever the order of the cases.
        fs::remove(zip);
        SetCatalogue({bj});

        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);

        // The older version's own file went with it; what is there is what bsdtar unpacks.
        auto phone = Snapshot(Root() / "mapdata");
        for (const auto& [path, data] : Snapshot(m_tmp / "ref/mapdata"))
            EXPECT_EQ(phone[path], data) << path;
        EXPECT_FALSE(fs::exists(Root() / "mapdata/3ddata/beijing/old.3d"));
        EXPECT_EQ(Rec(0).nState, STATE_SAME);
        EXPECT_EQ(Result().stateText, u"已完成操作!");
    }
}

}  // namespace

namespace {

// Every file below a folder with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
    // Leaves folders out, unlike Snapshot, because an archive may name a folder or merely imply
    // it, and the two sides need only agree on files.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
    return files;
}

// A zip64 extra field giving an unpacked size only.
std::string Zip64Size(std::uint64_t size) {
    // Eight bytes, lowest first: for 1 << 32 only the fifth is 1. A reader looks here when the
    // size field in the header is 0xFFFFFFFF.
    std::string le;
    for (int i = 0; i < 8; ++i)
        le += static_cast<char>(size >> (8 * i));
    return ExtraBlock(0x0001, le);
}

// Runs each test once per kind of card. The card itself is mounted in the test body, where the
// test can still be skipped, and this has to come before InstalledBeijing, or the old version
// would be written to the PC's folder and hidden by the mount.
class CardInstall : public SafeInstall, public ::testing::WithParamInterface<FuseCard::Kind> {
protected:
    void SetUp() override {
        SafeInstall::SetUp();
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, nullptr);
        // The card is mounted on the phone's empty mount point.
        fs::remove_all(m_tmp / "phone");
    }
};

TEST_P(CardInstall, AnUpdateOnTheCardIsWhatBsdtarUnpacks) {
    FuseCard card(GetParam(), m_tmp / "phone", 128ull << 20);
    SKIP_WITHOUT_CARD(card);
    auto bj = InstalledBeijing();
    auto entries = Beijing();
    // The folder entry comes after files that lie in that folder, so the folder must be taken as
    // present and not as a clash.
    entries.push_back(Entry("mapdata/dbdata/beijing/", ""));
    // fusefat makes no name outside ASCII (EPERM), though FAT itself can hold them.
    entries.push_back(Entry("mapdata/dbdata/beijing/Roads/Road Names.dat", std::string(70000, 'n')));
    entries.push_back(Entry("mapdata/3ddata/beijing/empty.3d", ""));
    if (GetParam() == FuseCard::Kind::ExFat)
        entries.push_back(Entry("mapdata/dbdata/beijing/道路/名称.dat", "names"));
    WritePackage(bj, entries);
    SetCatalogue({bj});

    ASSERT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1) << Log();

    const fs::path ref = m_tmp / "bsdtar";
    fs::create_directories(ref);
    const std::string unpack =
        "bsdtar -xf '" + (PcFolder() / "city/beijing.zip").string() + "' -C '" + ref.string() + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    // Equal both ways: each file bsdtar unpacks is there and no other, neither old.3d nor a file
    // left in staging.
    EXPECT_EQ(Files(Root()), Files(ref));
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_EQ(Result().stateText, u"已完成操作!");
}

TEST_P(CardInstall, AFileOfFourGigabytesIsRefusedBeforeTheOldVersionGoes) {
    FuseCard card(GetParam(), m_tmp / "phone", 128ull << 20);
    SKIP_WITHOUT_CARD(card);
    auto bj = InstalledBeijing();
    const auto before = Files(Root());
    auto entries = Beijing();
    TestZipEntry big = Entry("mapdata/dbdata/beijing/huge.dat", "h");
    big.uncompSize = 0xFFFFFFFFu;
    // 4,294,967,296 bytes is one more than a FAT file can have. The 0xFFFFFFFF above is the marker
    // that sends a reader to the Zip64 field, which is put in both the local and the central
    // header so that they agree. The entry holds a single byte, so the refusal goes by the claimed
    // size.
    big.localExtra = big.centralExtra = Zip64Size(std::uint64_t{1} << 32);
    entries.push_back(big);
    WritePackage(bj, entries);
    SetCatalogue({bj});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_EQ(Files(Root()), before);
    ExpectOldBeijing(0);
    // A FAT card cannot hold the file at all; an exFAT card could, but has no room.
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{GetParam() == FuseCard::Kind::Fat32
                                                       ? std::u16string(kFatLimitText)
                                                       : u"SD卡的容量不够，请删除部分数据!"})
        << Log();
    EXPECT_TRUE(fs::exists(PcFolder() / "city/beijing.zip"));
}

TEST_P(CardInstall, TwoNamesTheCardTakesForOneAreRefusedBeforeTheOldVersionGoes) {
    FuseCard card(GetParam(), m_tmp / "phone", 128ull << 20);
    SKIP_WITHOUT_CARD(card);
    auto bj = InstalledBeijing();
    const auto before = Files(Root());
    auto entries = Beijing();
    // With the stamp already named map.dat, three entries now meet in one name once letter case is
    // ignored, and two of them are spelled exactly alike.
    entries.push_back(Entry("mapdata/dbdata/beijing/Map.dat", "upper"));
    entries.push_back(Entry("mapdata/dbdata/beijing/map.dat", "lower"));
    WritePackage(bj, entries);
    SetCatalogue({bj});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_EQ(Files(Root()), before);
    ExpectOldBeijing(0);
    EXPECT_TRUE(Boxes().empty()) << Log();
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
    const std::u16string text = OprtFailure(m_seal.stOprtData).text;
    EXPECT_NE(text.find(u"不区分大小写"), std::u16string::npos) << U16ToUtf8(text);
    EXPECT_TRUE(fs::exists(PcFolder() / "city/beijing.zip"));
}

// On the card, where letter case does not count: a folder that stays is met however the
// entry spells it, and a folder of the older Beijing is no obstacle, as it goes first.
TEST_P(CardInstall, EntriesAreJudgedAgainstTheCardItself) {
    if (GetParam() == FuseCard::Kind::Fat32)
        GTEST_SKIP() << "fusefat stops answering during this case; not yet understood";
    FuseCard card(GetParam(), m_tmp / "phone", 128ull << 20);
    SKIP_WITHOUT_CARD(card);
    struct Case {
        const char* what;
        std::string entry;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"a file over a folder that stays", "MAPDATA/dbdata/Nanjing", false},
        {"a file over a folder the older Beijing had", "mapdata/3ddata/beijing/road.dat", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_host.Clear();
        auto bj = InstalledBeijing();
        ::WriteFile(Root() / "mapdata/dbdata/nanjing/map.dat", "nanjing");
        ::WriteFile(Root() / "mapdata/3ddata/beijing/road.dat/old.dat", "old");
        const auto before = Files(Root());
        auto entries = Beijing();
        entries.push_back(Entry(c.entry, "new"));
        WritePackage(bj, entries);
        SetCatalogue({bj});

        if (c.installs) {
            EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1) << Log();
            EXPECT_EQ(Phone(c.entry), "new");
            EXPECT_EQ(Rec(0).nState, STATE_SAME);
            continue;
        }
        EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);
        EXPECT_EQ(Files(Root()), before);
        ExpectOldBeijing(0);
        // The text repeats the spelling of the entry, MAPDATA and Nanjing, not the lower-case
        // names the folders were made with.
        EXPECT_EQ(Boxes(),
                  std::vector<std::u16string>{u"数据包“北京”中的“MAPDATA/dbdata/Nanjing”与手机上的文件夹“"
                                              u"MAPDATA/dbdata/Nanjing”冲突，无法安装！"});
        EXPECT_TRUE(fs::exists(PcFolder() / "city/beijing.zip"));
    }
}

// Each test appears once per card, for instance as
// FatAndExFat/CardInstall.AnUpdateOnTheCardIsWhatBsdtarUnpacks/Fat32. GoogleTest needs the suffix
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(FatAndExFat, CardInstall,
                         ::testing::Values(FuseCard::Kind::Fat32, FuseCard::Kind::ExFat),
                         [](const ::testing::TestParamInfo<FuseCard::Kind>& info) {
                             return info.param == FuseCard::Kind::Fat32 ? "Fat32" : "ExFat";
                         });

}  // namespace
