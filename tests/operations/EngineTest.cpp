/*
 * Checks rules that engine steps share, whatever their work: the free-space limits on the PC and
 * the phone, one step at a time, cancelling, and failing when no phone is there or the step number
 * is unknown. The space tests call the checks directly, mostly with a seam that reports a chosen
 * amount; the others go through Operate or Run. The outcome is read from stOprtData, the records
 * and the host's messages, so a loop renews these before its next case.
 */
#include "EngineFixture.h"

#include "device/Removable.h"

namespace {

// The room left over is counted in units of 1,232,896 bytes, and 500 must remain: (700,000,000 -
// 100,000,000) / 1,232,896 gives 486 and fails, while 616,448,000 is exactly 500 units and one
// byte less gives 499.
TEST_F(Engine, PcSpaceBoundaries) {
    struct Case {
        std::int64_t free;
        std::int64_t size;
        int ok;
    };
    const Case cases[] = {
        {700'000'000, 100'000'000, 0},                 // q = 486
        {720'000'000, 100'000'000, 1},                 // q = 502
        {616'448'000, 0, 1},                           // exactly 500 units left
        {616'447'999, 0, 0},           {100, 200, 0},  // negative quotient
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        m_host.Clear();
        // Starts each case with no failure told; otherwise the first case's failure would still
        // show in the second, which passes.
        BeginOprtData(m_seal.stOprtData, m_phone.get());
        m_seams.Set(&kestrel::CoreSeams::pcFreeSpace, [&](const char16_t* dir, std::int64_t* n) {
            EXPECT_EQ(U16View(dir), U16View(m_seal.stOprtData.stPath.szDataPath));
            *n = c.free;
            return 1;
        });
        EXPECT_EQ(IsPcFreeSpace(m_seal.stOprtData, c.size), c.ok);
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).told, c.ok == 0);
        EXPECT_EQ(Boxes().size(), c.ok ? 0u : 1u);
    }
    // The drive of the text is the mount point holding the data folder.
    const std::u16string volume = VolumeOfFolder(U16View(m_seal.stOprtData.stPath.szDataPath));
    ASSERT_FALSE(volume.empty());
    // The last case failed, so its box is still among the records.
    EXPECT_EQ(Boxes().at(0), u"本地硬盘 " + volume + u" 盘的容量不够，请删除部分文件！");
    const auto box = m_host.Records(UMSG_SHOWMSG).at(0);
    // The box gets the address of the shared text and is sent, not posted, so the text has to stay
    // unchanged only until the call returns.
    EXPECT_EQ(box.wParam, reinterpret_cast<std::intptr_t>(m_seal.stOprtData.stMsg.szText));
    EXPECT_EQ(box.lParam, 1);
    EXPECT_FALSE(box.posted);
}

// The phone keeps 50 units, a tenth of the PC's spare: 61,644,800 bytes are 50 x 1,232,896, and
// one byte less leaves 49. The last case writes 900,000,000 but returns 0, so the return value
// must be looked at before the amount.
TEST_F(Engine, PhoneSpaceBoundaries) {
    const std::u16string full = u"SD卡的容量不够，请删除部分数据!";
    struct Case {
        int queryOk;
        std::int64_t free;
        std::int64_t size;
        int ok;
        std::u16string box;
    };
    const Case cases[] = {
        {1, 100'000'000, 40'000'000, 0, full},  // q = 48
        {1, 110'000'000, 40'000'000, 1, u""},   // q = 56
        {1, 61'644'800, 0, 1, u""},
        {1, 61'644'799, 0, 0, full},
        // A query that fails is said as such, not as a full card.
        {0, 900'000'000, 0, 0, u"无法读取SD卡的可用空间，请检查手机是否连接！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        m_host.Clear();
        BeginOprtData(m_seal.stOprtData, m_phone.get());
        m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [&](const char16_t* dir, std::int64_t* n) {
            EXPECT_EQ(U16View(dir), U16View(m_phone->m_szAppPath));
            *n = c.free;
            return c.queryOk;
        });
        EXPECT_EQ(IsPndFreeSpace(m_seal.stOprtData, m_phone.get(), c.size), c.ok);
        EXPECT_EQ(Boxes(), c.ok ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.box});
        EXPECT_EQ(OprtFailure(m_seal.stOprtData).told, c.ok == 0);
    }
}

TEST_F(Engine, AFailedPcSpaceQueryIsNotAFullDisk) {
    m_seams.Set(&kestrel::CoreSeams::pcFreeSpace, [](const char16_t*, std::int64_t* n) {
        *n = 900'000'000'000;
        return 0;
    });
    EXPECT_EQ(IsPcFreeSpace(m_seal.stOprtData, 100), 0);
    const std::u16string volume = VolumeOfFolder(U16View(m_seal.stOprtData.stPath.szDataPath));
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"无法读取本地硬盘 " + volume + u" 盘的可用空间！"});
    EXPECT_TRUE(OprtFailure(m_seal.stOprtData).told);
}

// Without the seam the real card is asked twice, at different moments, so the amounts leave wide
// margins. Half is tried only above 1 GB, where it leaves at least 500,000,000 bytes, well over
// the 61,644,800 kept.
TEST_F(Engine, TheRealPhoneQueryAsksTheDevice) {
    m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, nullptr);
    std::int64_t nFree = 0;
    ASSERT_EQ(m_phone->PNDGetFreeSpace(m_phone->m_szAppPath, nullptr, &nFree), 1);
    EXPECT_EQ(IsPndFreeSpace(m_seal.stOprtData, m_phone.get(), nFree + 10'000'000'000), 0);
    if (nFree > 1'000'000'000) {
        EXPECT_EQ(IsPndFreeSpace(m_seal.stOprtData, m_phone.get(), nFree / 2), 1);
    }
}

TEST_F(Engine, ASecondStepIsRefusedWhileOneRuns) {
    SetCatalogue({City(u"北京", u"beijing", "V1.1")});
    m_seal.stOprtData.bRunning = 1;
    EXPECT_FALSE(Operate(m_seal.stOprtData, m_phone.get(), 0, OPRT_DELETE, STEP_INSTALL));
    EXPECT_EQ(m_seal.stOprtData.bRunning, 1);
    // An empty call on the UI thread lets messages posted before it arrive, so an empty list means
    // none was sent.
    m_host.RunOnUiThread([] {});
    EXPECT_TRUE(m_host.Records().empty());
}

// The abort raises the phone's cancel flag although nothing runs, and BeginOprtData must lower it
// again or the delete that follows would find it set.
TEST_F(Engine, AbortWithoutAStepOnlySetsTheFlags) {
    auto city = City(u"北京", u"beijing", "V13.2.1102.0030");
    city.bCheck[CHECK_DELETE] = CHOOSE_YES;
    SetCatalogue({city});
    AbortOprtData(m_seal.stOprtData, m_phone.get());
    EXPECT_EQ(m_phone->m_bCancel, 1);
    EXPECT_EQ(m_seal.stOprtData.bRunning, 0);
    BeginOprtData(m_seal.stOprtData, m_phone.get());
    EXPECT_EQ(m_phone->m_bCancel, 0);
    EXPECT_TRUE(Operate(m_seal.stOprtData, m_phone.get(), 0, OPRT_DELETE, STEP_INSTALL));
    EXPECT_EQ(Result().lParam, MSG_DONE);
}

// The phone was pulled out before the step picked up the device: a plain failure that
// leaves the records and the phone's folders as they were.
TEST_F(Engine, PhoneStepsWithoutAPhoneFail) {
    const struct {
        std::int32_t nOperate, nStep;
    } cases[] = {{OPRT_DELETE, STEP_INSTALL}, {OPRT_INSTALL, STEP_INSTALL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nOperate);
        // The round before ended with no device, so the phone is given back before its files and
        // the record are laid out.
        m_seal.SetDeviceState(m_phone.get());
        auto city = City(u"北京", u"beijing", "V13.2.1102.0030");
        EXPECT_TRUE(CStrDeal::Copy(city.szPNDVer, std::string_view("V13.1.1001.0010")));
        city.nState = STATE_OLDER;
        city.bCheck[CHECK_DELETE] = CHOOSE_YES;
        city.bCheck[CHECK_INSTALL] = CHOOSE_YES;
        SetCatalogue({city});
        WriteStamp(city, "V13.1.1001.0010");
        MakePackage(city, {"mapdata/dbdata/beijing/map.dat"});
        m_seal.SetDeviceState(nullptr);
        m_host.Clear();

        EXPECT_EQ(Run(c.nOperate, c.nStep), 0);
        const auto res = Result();
        EXPECT_EQ(res.lParam, MSG_FAIL);
        EXPECT_EQ(res.stateText, u"未能完成操作!");
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(Rec(0).nState, STATE_OLDER);
        EXPECT_STREQ(Rec(0).szPNDVer, "V13.1.1001.0010");
        EXPECT_TRUE(fs::exists(Root() / "mapdata/dbdata/beijing/map.dat"));
    }
}

// The record says what the result text cannot: that no phone was there to work on.
TEST_F(Engine, APhoneStepWithoutAPhoneKeepsWhy) {
    for (const std::int32_t nOperate : {OPRT_DELETE, OPRT_INSTALL}) {
        SCOPED_TRACE(nOperate);
        auto city = City(u"北京", u"beijing", "V13.2.1102.0030");
        city.bCheck[CHECK_DELETE] = CHOOSE_YES;
        city.bCheck[CHECK_INSTALL] = CHOOSE_YES;
        SetCatalogue({city});
        m_seal.SetDeviceState(nullptr);

        EXPECT_EQ(Run(nOperate, STEP_INSTALL), 0);

        const kestrel::Failure f = OprtFailure(m_seal.stOprtData);
        EXPECT_EQ(f.kind, kestrel::FailureKind::DeviceGone);
        EXPECT_EQ(f.text, u"未能完成操作!");
        EXPECT_EQ(f.Reason(), u"没有连接手机");
        m_seal.SetDeviceState(m_phone.get());
    }
}

TEST_F(Engine, AnUnknownStepFails) {
    SetCatalogue({City(u"北京", u"beijing", "V1.1")});
    // Step 3 is none the install knows. wParam still carries the operation, so the window can tell
    // which one failed.
    EXPECT_EQ(Run(OPRT_INSTALL, 3), 0);
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.wParam, OPRT_INSTALL);
    EXPECT_EQ(res.stateText, u"未能完成操作!");
}

}  // namespace
