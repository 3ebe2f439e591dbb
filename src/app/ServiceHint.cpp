/*
 * Explains to the user why a web service has no address and how to supply one. The service is
 * first mapped to its address, its key and its display name; a filled address ends the matter with
 * an empty text. Otherwise the disk is checked for the settings file, and the result decides both
 * the reason and the advice.
 */
#include "app/ServiceHint.h"

#include "app/KSeal.h"
#include "core/Ini.h"
#include "core/Text.h"
#include "net/webservice/WebGlobal.h"

#include <filesystem>
#include <system_error>

namespace kestrel {

namespace {

// Here url points into the WebUrl given to SettingOf, so a Setting must not outlive it.
struct Setting {
    const std::u16string* url;
    std::u16string_view key;
    std::u16string_view service;
};

Setting SettingOf(const WebUrl& urls, WebService which) {
    switch (which) {
    case WebService::MapData:
        return {&urls.MapData, u"MapData", u"地图数据服务"};
    case WebService::Weather:
        return {&urls.Weather, u"Weather", u"天气服务"};
    case WebService::Regist:
        return {&urls.Regist, u"Regist", u"注册和登录服务"};
    case WebService::Advice:
        return {&urls.Advice, u"Advice", u"意见反馈服务"};
    }
    // A value outside the enumerators falls back to map data, so url is never null.
    return {&urls.MapData, u"MapData", u"地图数据服务"};
}

}  // namespace

std::u16string MissingAddressReason(const CKSeal& seal, WebService which) {
    const Setting s = SettingOf(seal.stWeb.stWebUrl, which);
    if (!s.url->empty())
        return {};
    // The file the addresses were read from at start-up, and the user's folder, which is
    // looked at first (Config.ini lies there).
    const std::u16string& used = seal.stAppConf.GetPath();
    const std::u16string& config = seal.stUserConf.GetPath();
    const std::size_t cut = config.rfind(u'\\');
    const std::u16string folder = config.substr(0, cut == std::u16string::npos ? 0 : cut);
    const std::u16string own = folder + u"\\Tessera.ini";
    // With an error code, a path that cannot be examined counts as not found instead of throwing.
    std::error_code ec;
    const bool found = std::filesystem::is_regular_file(ToFsPath(used), ec);
    std::u16string reason;
    if (found)
        reason = ToNativePath(used) + u"中没有" + std::u16string(s.service) + u"的地址（[Web]中的" +
                 std::u16string(s.key) + u"）";
    else
        reason = u"没有找到写有服务地址的Tessera.ini";
    // A file already in the user's folder only needs the address added; one read from elsewhere
    // leads to the advice to put a file there.
    if (found && used == own)
        return reason + u"；请在其中写上服务地址";
    return reason + u"；请把写有服务地址的Tessera.ini放到" + ToNativePath(folder);
}

}  // namespace kestrel
