// Start-up's web part: the service addresses and the weather folder.

#include "ScopedEnv.h"
#include "TempDir.h"

#include "app/KSeal.h"
#include "app/ServiceHint.h"
#include "core/GbkText.h"
#include "core/Ini.h"
#include "core/KSPath.h"
#include "core/Text.h"
#include "net/webservice/WebGlobal.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(InitWeb, AddressesAndWeatherFolder) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    CKSeal seal;
    seal.strAppPath = dir.Win() + u"\\app";
    WriteFile(dir / "app" / "Config.ini", "[Config]\nCreateLnk=1\n");
    WriteFile(dir / "app" / "Tessera.ini",
              "[Web]\nRegist=http://h/regist\nAdvice=\nMapData = http://h/map \n");
    WriteFile(dir / "app" / "weather" / "winfo.txt", U16ToGbk(u"晴,qing.png\n"));

    seal.InitDevice();
    seal.InitWeb();
    EXPECT_EQ(seal.stWeb.stWebUrl.Regist, u"http://h/regist");
    EXPECT_EQ(seal.stWeb.stWebUrl.Advice, u"");   // present but empty: not configured
    EXPECT_EQ(seal.stWeb.stWebUrl.Weather, u"");  // missing
    EXPECT_EQ(seal.stWeb.stWebUrl.MapData, u"http://h/map");
    EXPECT_EQ(seal.stWeb.strPngPath, dir.Win() + u"\\app\\weather");
    ASSERT_EQ(seal.stWeb.stWinfo.size(), 1u);
    EXPECT_EQ(seal.stWeb.GetWinfoPng(u"晴"),
              std::vector<std::u16string>{dir.Win() + u"\\app\\weather\\qing.png"});
}

// A service without an address says why and what to do: the setting, the file it was
// read from, and where a Tessera.ini with the addresses belongs (the user's folder).
TEST(InitWeb, AMissingAddressSaysWhereItBelongs) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    CKSeal seal;
    seal.strAppPath = dir.Win() + u"\\app";
    // Only that folder is looked at, not the installed copy's.
    ScopedEnv appDir("KESTREL_APP_DIR", (dir / "app").string());
    const std::u16string folder = ToNativePath(seal.strAppPath);
    const std::u16string file = folder + u"/Tessera.ini";
    const struct {
        const char* what;
        const char* tessera;  // nullptr: no file
        kestrel::WebService service;
        std::u16string reason;
    } cases[] = {
        {"no file", nullptr, kestrel::WebService::MapData,
         u"没有找到写有服务地址的Tessera.ini；请把写有服务地址的Tessera.ini放到" + folder},
        {"a file without the services", "[Web]\n", kestrel::WebService::MapData,
         file + u"中没有地图数据服务的地址（[Web]中的MapData）；请在其中写上服务地址"},
        {"the weather's address empty", "[Web]\nMapData=http://h/map\nWeather=\n",
         kestrel::WebService::Weather,
         file + u"中没有天气服务的地址（[Web]中的Weather）；请在其中写上服务地址"},
        {"set", "[Web]\nMapData=http://h/map\n", kestrel::WebService::MapData, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "app");
        WriteFile(dir / "app" / "Config.ini", "[Config]\nCreateLnk=1\n");
        if (c.tessera)
            WriteFile(dir / "app" / "Tessera.ini", c.tessera);
        seal.stWeb.stWebUrl = WebUrl{};
        seal.InitDevice();
        seal.InitWeb();
        EXPECT_EQ(U16ToUtf8(kestrel::MissingAddressReason(seal, c.service)), U16ToUtf8(c.reason));
    }
}

}  // namespace
