// Start-up's web part: the service addresses and the weather folder.

#include "ScopedEnv.h"
#include "TempDir.h"

#include "app/KSeal.h"
#include "core/GbkText.h"
#include "core/Ini.h"
#include "core/KSPath.h"
#include "net/webservice/WebGlobal.h"

#include <gtest/gtest.h>

namespace {

TEST(InitWeb, AddressesAndWeatherFolder) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    const std::u16string savedAppPath = CKSeal::g_strAppPath;
    const tagKSPath savedPath = g_stPath;
    CKSeal::g_strAppPath = dir.Win() + u"\\app";
    WriteFile(dir / "app" / "Config.ini", "[Config]\nCreateLnk=1\n");
    WriteFile(dir / "app" / "Tessera.ini",
              "[Web]\nRegist=http://h/regist\nAdvice=\nMapData = http://h/map \n");
    WriteFile(dir / "app" / "weather" / "winfo.txt", U16ToGbk(u"晴,qing.png\n"));

    CKSeal::InitDevice();
    CKSeal::InitWeb();
    EXPECT_EQ(CWebGlobal::g_stWebUrl.Regist, u"http://h/regist");
    EXPECT_EQ(CWebGlobal::g_stWebUrl.Advice, u"");   // present but empty: not configured
    EXPECT_EQ(CWebGlobal::g_stWebUrl.Weather, u"");  // missing
    EXPECT_EQ(CWebGlobal::g_stWebUrl.MapData, u"http://h/map");
    EXPECT_EQ(CWebGlobal::g_strPngPath, dir.Win() + u"\\app\\weather");
    ASSERT_EQ(CWebGlobal::g_stWinfo.size(), 1u);
    EXPECT_EQ(CWebGlobal::GetWinfoPng(u"晴"),
              std::vector<std::u16string>{dir.Win() + u"\\app\\weather\\qing.png"});

    CWebGlobal::g_stWebUrl = WebUrl{};
    CWebGlobal::SetWinfo(u"");
    g_stAppConf.SetPath(u"");
    g_stUserConf.SetPath(u"");
    g_stUserParam = {};
    g_stPath = savedPath;
    CKSeal::g_strAppPath = savedAppPath;
}

}  // namespace
