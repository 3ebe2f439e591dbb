#include "EngineFixture.h"

#include "device/VolumeMonitor.h"
#include "operations/LoadLoc.h"

namespace {

class Install : public Engine {
protected:
    // A city package: its stamp file plus two more files.
    std::int64_t CityPackage(const tagKSDataVer& r) {
        const std::string sub = U16ToUtf8(U16View(r.szSubDir));
        return MakePackage(r, {"mapdata/dbdata/" + sub + "/map.dat",
                               "mapdata/dbdata/" + sub + "/road.dat",
                               "mapdata/3ddata/" + sub + "/model.3d"});
    }
    static tagKSDataVer Chosen(tagKSDataVer r, const char* pndVer = "") {
        r.bCheck[CHECK_INSTALL] = CHOOSE_YES;
        CStrDeal::Copy(r.szPCVer, std::string_view(r.szVer));
        CStrDeal::Copy(r.szPNDVer, std::string_view(pndVer));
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
    SetCatalogue({Group(u"直辖市"), bj, sh});

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);

    EXPECT_FALSE(fs::exists(Root() / "mapdata/3ddata/beijing/old.3d"));
    EXPECT_EQ(Phone("mapdata/dbdata/beijing/road.dat"), "data of mapdata/dbdata/beijing/road.dat V13.2.1102.0030");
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

TEST_F(Install, AnEmptyPackageMarksTheRecordInstalled) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    // The end-of-central-directory record alone.
    ::WriteFile(PcFolder() / "city/beijing.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    SetCatalogue({bj});
    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 1);
    EXPECT_TRUE(Oprt(MSG_SYNC).empty());
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_EQ(Oprt(MSG_ITEM).size(), 1u);
}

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
    g_stOprtData.nUnzipNeed = 2000;
    m_seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) { *n = 900'000'000; return 1; });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_EQ(Rec(1).nState, STATE_NOT_ON_PND);
    EXPECT_FALSE(fs::exists(Root() / "mapdata/dbdata/shanghai"));
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"SD卡的容量不够，请删除部分数据!"});
    // The box told the user: no result is posted.
    m_host.RunOnUiThread([] {});
    EXPECT_TRUE(Oprt(MSG_FAIL).empty());
    EXPECT_TRUE(Oprt(MSG_DONE).empty());
    EXPECT_EQ(g_stOprtData.bRunning, 0);
}

TEST_F(Install, PullingThePhoneOutAbortsBeforeTheNextPackage) {
    auto bj = Chosen(City(u"北京", u"beijing", "V13.2.1102.0030"));
    auto sh = Chosen(City(u"上海", u"shanghai", "V13.2.1102.0030"));
    CityPackage(bj);
    CityPackage(sh);
    SetCatalogue({bj, sh});
    CDevice* phone = m_phone.get();
    m_phone.reset();  // only the registry and the engine hold the record now
    // The main window learns of the removal while the first package is being reported.
    const std::u16string mountPoint = Utf8ToU16((m_tmp / "phone").string());
    m_host.SetHandler([&](const TestHost::Record& r) {
        if (r.msg == UMSG_OPERATE && r.lParam == MSG_ITEM) {
            fs::remove_all(m_tmp / "phone");
            CKSeal::DeviceChange(DBT_DEVICEREMOVECOMPLETE, mountPoint);
        }
    });

    EXPECT_EQ(Run(OPRT_INSTALL, STEP_INSTALL), 0);

    EXPECT_EQ(g_stOprtData.pDevice.load(), nullptr);
    EXPECT_TRUE(g_UDisk.MountPoints().empty());
    EXPECT_EQ(m_view.Count(u"SetDeviceInfo"), 2);
    EXPECT_EQ(Rec(0).nState, STATE_SAME);
    EXPECT_EQ(Rec(1).bCheck[CHECK_INSTALL], CHOOSE_YES);
    EXPECT_EQ(Oprt(MSG_ITEM).size(), 1u);
    const auto res = Result();
    EXPECT_EQ(res.lParam, MSG_FAIL);
    EXPECT_EQ(res.stateText, u"已经取消操作!");
    EXPECT_TRUE(RetainUDisk(phone));  // kept until the next phone is chosen
}

TEST_F(Install, AnOverlongPackagePathIsRefused) {
    auto bj = City(u"北京", u"beijing", "V13.2.1102.0030");
    EXPECT_EQ(UnzipDataZipDir(m_phone.get(), OPRT_INSTALL, &bj,
                              (WinPath(PcFolder()) + std::u16string(300, u'x')).c_str(),
                              WinPath(Root()).c_str()),
              0);
}

}  // namespace
