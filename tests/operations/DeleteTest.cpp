/*
 * Runs the delete operation on a scratch phone folder and checks three things: the files left
 * there, the catalogue records and the messages sent to the host. A test usually puts files in
 * place with Install, marks the record with Installed, hands the records over through SetCatalogue
 * and then calls Run, whose 1 or 0 is the step's success. Files and records are prepared
 * separately, so both must be set for a package to count as present. Handlers on m_host act in the
 * middle of a run, which is how cancelling and unplugging are staged.
 */
#include "EngineFixture.h"

#include "ScratchMount.h"

#include "core/Log.h"
#include "device/VolumeMonitor.h"

namespace {

class Delete : public Engine {
protected:
    // Writes files only; the record's version and state are untouched, so pair it with Installed.
    // Records of nType 0 also get a file under 3ddata, because their delete has two folders to
    // remove.
    void Install(const tagKSDataVer& r, const std::string& ver) {
        WriteStamp(r, ver);
        if (r.nType == 0)
            ::WriteFile(Root() / "mapdata/3ddata" / U16ToUtf8(U16View(r.szSubDir)) / "b/x.3d", "3d");
    }
    // Works on a copy and returns it, so the caller must use the result. It sets the phone version
    // equal to szVer, the state to STATE_SAME and the delete choice, but writes nothing to disk.
    tagKSDataVer Installed(tagKSDataVer r) {
        EXPECT_TRUE(CStrDeal::Copy(r.szPNDVer, std::string_view(r.szVer)));
        r.nState = STATE_SAME;
        r.bCheck[CHECK_DELETE] = CHOOSE_YES;
        return r;
    }
};

TEST_F(Delete, RequiredRecordsAreNeverDeleted) {
    std::vector<tagKSDataVer> recs;
    for (int i = 0; i < 6; ++i) {
        // Gives c0 to c5, so index 5 has folder c5 and the name 城c5 expected in the progress text
        // below.
        const std::u16string sub = u"c" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        recs.push_back(City(u"城" + sub, sub, "V13.2.1102.0030"));
        Install(recs.back(), "V13.2.1102.0030");
    }
    recs[1] = Installed(recs[1]);
    recs[5] = Installed(recs[5]);
    // The count 3 protects indices 0 to 2. Records 1 and 5 are both chosen, but 1 < 3 keeps its
    // files and its choice, while 5 is deleted.
    SetCatalogue(recs, 3);

    EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 1);

    EXPECT_TRUE(fs::exists(Root() / "mapdata/dbdata/c1/map.dat"));
    EXPECT_EQ(Rec(1).bCheck[CHECK_DELETE], CHOOSE_YES);
    EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/c5"));
    EXPECT_FALSE(fs::exists(Root() / "mapdata/3ddata/c5"));
    // c4 is installed but not chosen, so it shows that the delete stays within the chosen record's
    // folders.
    EXPECT_TRUE(fs::exists(Root() / "mapdata/3ddata/c4"));
    EXPECT_EQ(Rec(5).nState, STATE_NOT_ON_PND);
    EXPECT_STREQ(Rec(5).szPNDVer, "");
    EXPECT_EQ(Rec(5).bCheck[CHECK_DELETE], 0);

    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_DONE);
    EXPECT_EQ(res.wParam, OPRT_DELETE);
    EXPECT_TRUE(res.posted);
    EXPECT_EQ(res.stateText, u"已完成操作!");
    const auto texts = Oprt(MSG_TEXT);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].wParam, -1);
    EXPECT_EQ(texts[0].stateText, u"准备删除数据...");
    EXPECT_EQ(texts[0].totalSize, 10);
    EXPECT_EQ(texts[0].curSize, 0);
    EXPECT_EQ(texts[1].wParam, 5);
    EXPECT_EQ(texts[1].stateText, u"正在从手机删除 城c5 数据...");
    // The total counts only records that will be deleted: the protected record 1 is left out,
    // giving 1 of 1.
    EXPECT_EQ(texts[1].totalSize, 1);
    EXPECT_EQ(texts[1].curSize, 1);
}

TEST_F(Delete, EachKindRemovesItsOwnFolders) {
    auto traffic = Installed(Traffic("V13.2.1102.0030"));
    auto theme = Installed(Theme());
    auto group = Group(u"省");
    group.bCheck[CHECK_DELETE] = CHOOSE_YES;
    auto city = Installed(City(u"北京", u"beijing", "V13.2.1102.0030"));
    // A copy of the city at level 2, placed after the group to make it the group's member. It
    // shares the city's folder, so the files installed for city are the ones deleted for it.
    auto member = city;
    member.nLevel = 2;
    Install(traffic, "V13.2.1102.0030");
    Install(theme, "2.6.0.1");
    Install(city, "V13.2.1102.0030");
    ::WriteFile(Root() / "mapdata/tmcextra/keep.dat", "keep");
    SetCatalogue({traffic, theme, group, member});

    EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 1);

    EXPECT_FALSE(fs::exists(Root() / "mapdata/tmc"));
    // The name begins with "tmc" too, so this would fail if folders were matched by prefix.
    EXPECT_TRUE(fs::exists(Root() / "mapdata/tmcextra/keep.dat"));
    EXPECT_EQ(Rec(0).nState, STATE_NOT_ON_PND);
    // A theme is unchosen and reported, but nothing of it is removed.
    EXPECT_TRUE(fs::exists(Root() / "Theme50.dat"));
    EXPECT_EQ(Rec(1).nState, STATE_SAME);
    EXPECT_STREQ(Rec(1).szPNDVer, "2.6.0.1");
    EXPECT_EQ(Rec(1).bCheck[CHECK_DELETE], 0);
    // The group has no package: skipped without a message, its selection follows its
    // members.
    EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/beijing"));
    EXPECT_FALSE(fs::exists(Root() / "mapdata/3ddata/beijing"));
    EXPECT_EQ(Rec(2).bCheck[CHECK_DELETE], 0);
    const auto texts = Oprt(MSG_TEXT);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1].wParam, 0);
    EXPECT_EQ(texts[2].wParam, 1);
    EXPECT_EQ(texts[3].wParam, 3);
    // Traffic, theme and member make 3; the group at index 2 is not counted, which is also why the
    // indices go from 1 to 3.
    EXPECT_EQ(texts[3].totalSize, 3);
}

TEST_F(Delete, CancelBeforeTheFirstRecordChangesNothing) {
    auto city = Installed(City(u"北京", u"beijing", "V13.2.1102.0030"));
    Install(city, "V13.2.1102.0030");
    SetCatalogue({city});
    m_host.SetHandler([this](const TestHost::Record& r) {
        // There is no test of wParam, so this already fires on the preparing text, which carries
        // -1 and comes before any record's own text.
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_TEXT)
            AbortOprtData(m_seal.stOprtData, m_seal.stOprtData.pDevice);
    });
    EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 0);
    EXPECT_TRUE(fs::exists(Root() / "mapdata/dbdata/beijing/map.dat"));
    EXPECT_EQ(Rec(0).bCheck[CHECK_DELETE], CHOOSE_YES);
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.stateText, u"已经取消操作!");
}

// A phone pulled out during a delete is one failure, told once with why, whether the
// device handling reported it or the step found the card gone.
TEST_F(Delete, APhonePulledOutIsOneResultWithItsReason) {
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "not yet reported");
        m_host.Clear();
        auto bj = Installed(City(u"北京", u"beijing", "V13.2.1102.0030"));
        auto sh = Installed(City(u"上海", u"shanghai", "V13.2.1102.0030"));
        Install(bj, "V13.2.1102.0030");
        Install(sh, "V13.2.1102.0030");
        SetCatalogue({bj, sh});
        m_host.SetHandler([&](const TestHost::Record& r) {
            // Waits for the first record's text, so the phone vanishes once the delete is under
            // way. Renaming rather than removing keeps the files for putting back afterwards.
            if (r.msg == UMSG_OPERATE && r.lParam == MSG_TEXT && r.wParam == 0) {
                fs::rename(m_tmp / "phone", m_tmp / "gone");
                if (reported)
                    m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
            }
        });

        EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 0);

        ExpectPhoneGoneResult();

        m_host.SetHandler(nullptr);
        // Clears anything now at the old path, since a rename onto a folder with content would
        // fail. The device is then set again so that the next pass starts with a phone attached.
        fs::remove_all(m_tmp / "phone");
        fs::rename(m_tmp / "gone", m_tmp / "phone");
        m_seal.SetDeviceState(m_phone.get());
    }
}

TEST_F(Delete, NothingChosenFails) {
    auto city = City(u"北京", u"beijing", "V13.2.1102.0030");
    city.bCheck[CHECK_DELETE] = CHOOSE_YES;
    // The count 1 covers index 0, the sole record, so its delete choice is not honoured and
    // nothing remains to be done.
    SetCatalogue({city}, 1);
    EXPECT_EQ(Run(OPRT_DELETE, STEP_DOWNLOAD), 0);
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.wParam, OPRT_DELETE);
    EXPECT_EQ(res.stateText, u"未能完成操作!");
}

}  // namespace

namespace {

class SafeDelete : public Delete {};

TEST_F(SafeDelete, ALinkedPackageFolderIsRemovedAsALink) {
    auto city = Installed(City(u"北京", u"beijing", "V13.2.1102.0030"));
    Install(city, "V13.2.1102.0030");
    // The card's 3D folder of the city leads to a folder of the PC's.
    ::WriteFile(m_tmp / "pc/keep.dat", "keep");
    // Install has just made this a real folder, and a link cannot be created over an existing
    // path.
    fs::remove_all(Root() / "mapdata/3ddata/beijing");
    fs::create_directory_symlink(m_tmp / "pc", Root() / "mapdata/3ddata/beijing");
    SetCatalogue({city});

    EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 1);

    // symlink_status looks at the link itself; plain exists would follow it and also report false
    // for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / "mapdata/3ddata/beijing")));
    EXPECT_EQ(ReadFile(m_tmp / "pc/keep.dat"), "keep");
    EXPECT_EQ(Result().stateText, u"已完成操作!");
}

TEST_F(SafeDelete, WhatCannotBeRemovedIsAFailureNamedInTheLog) {
    // The log is global to the process, so its path is saved here and put back on the skip path as
    // well as at the end.
    const std::u16string oldLog = g_stDefaultLog.GetPath();
    g_stDefaultLog.SetPath(Utf8ToU16((m_tmp / "log.log").string()));
    fs::remove_all(m_tmp / "phone");
    ScratchMount card(m_tmp / "phone", 1 << 20);
    if (!card.Ok()) {
        g_stDefaultLog.SetPath(oldLog);
        GTEST_SKIP() << card.Why();
    }
    fs::create_directories(Root() / "mapdata");
    auto city = Installed(City(u"北京", u"beijing", "V13.2.1102.0030"));
    Install(city, "V13.2.1102.0030");
    SetCatalogue({city});
    // Must come after Install, which needs a writable card; from here on removals fail.
    ASSERT_TRUE(card.ReadOnly());

    EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 0);

    EXPECT_TRUE(fs::exists(Root() / "mapdata/dbdata/beijing/map.dat"));
    // The record shows what the phone still holds.
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_STREQ(Rec(0).szPNDVer, "V13.2.1102.0030");
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.stateText, u"未能完成操作!");
    EXPECT_NE(ReadFile(m_tmp / "log.log").find("mapdata/dbdata/beijing"), std::string::npos);
    g_stDefaultLog.SetPath(oldLog);
}

TEST_F(SafeDelete, TheCardIsFlushedBeforeTheDeleteIsDone) {
    auto city = Installed(City(u"北京", u"beijing", "V13.2.1102.0030"));
    Install(city, "V13.2.1102.0030");
    SetCatalogue({city});
    int flushes = 0;
    m_seams.Set(&kestrel::CoreSeams::pndFlush, [&](int fd) {
        // A negative descriptor answers 0, so the run succeeds only if the flush is given an open
        // one.
        ++flushes;
        return fd >= 0 ? 1 : 0;
    });
    EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 1);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(Result().stateText, u"已完成操作!");

    m_host.Clear();
    auto again = Installed(City(u"上海", u"shanghai", "V13.2.1102.0030"));
    Install(again, "V13.2.1102.0030");
    SetCatalogue({again});
    // Here only the flush fails, which shows that its answer decides the result of the whole step.
    m_seams.Set(&kestrel::CoreSeams::pndFlush, [](int) { return 0; });
    EXPECT_EQ(Run(OPRT_DELETE, STEP_INSTALL), 0);
    EXPECT_EQ(Result().stateText, u"未能完成操作!");
}

}  // namespace
