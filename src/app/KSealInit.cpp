#include "app/KSeal.h"

#include "core/AppDir.h"
#include "core/Ini.h"
#include "core/KSPath.h"
#include "core/Shortcut.h"
#include "core/Text.h"
#include "net/download/KSLoad.h"
#include "net/webservice/WebGlobal.h"
#include "operations/OprtData.h"

// The data folder is not hidden here: hiding takes a name that starts with ".", and the
// folder keeps its name "Data".
kestrel::Failure CKSeal::InitDevice() {
    stOprtData.stOnlyLoad.m_hNotifyWnd = g_hMainWnd;
    stOprtData.stOnlyLoad.m_nNotifyMsg = UMSG_SHOWMSG;
    stOprtData.nMsgLevel = KS_MSG_LEVEL_QUIET;
    stOprtData.hWnd = g_hMainWnd;
    stOprtData.nMsgShow = UMSG_SHOWMSG;
    stOprtData.nMsgOprt = UMSG_OPERATE;

    // Cut to the record's size, the folder would be another one.
    if (!CStrDeal::Copy(g_stPath.szAppPath, g_strAppPath) ||
        !CStrDeal::Copy(g_stPath.szDataPath, g_strAppPath + u"\\Data")) {
        g_stPath.szAppPath[0] = 0;
        g_stPath.szDataPath[0] = 0;
        kestrel::Failure f(kestrel::FailureKind::PathTooLong, kestrel::kAppPathTooLongText);
        f.At(ToFsPath(g_strAppPath))
            .Because(u"路径最多可有 " + Utf8ToU16(std::to_string(KS_MAX_PATH - 6)) + u" 个字符");
        f.Log();
        return f;
    }

    g_stAppConf.SetPath(FindResource(g_strAppPath, u"Tessera.ini"));
    g_stUserConf.SetPath(g_strAppPath + u"\\Config.ini");
    return {};
}

void CKSeal::InitWeb() {
    // An empty value leaves the service unconfigured; each feature then says so itself.
    auto readUrl = [](const char16_t* key, std::u16string& url) {
        char16_t value[KS_MAX_PATH] = {};
        g_stAppConf.Read(u"Web", key, u"", value, KS_MAX_PATH);
        if (value[0])
            url = value;
    };
    readUrl(u"Regist", CKSeal::stWeb.stWebUrl.Regist);
    readUrl(u"Advice", CKSeal::stWeb.stWebUrl.Advice);
    readUrl(u"Weather", CKSeal::stWeb.stWebUrl.Weather);
    readUrl(u"MapData", CKSeal::stWeb.stWebUrl.MapData);

    // Made once per user configuration; the flag is written only after a successful save.
    if (g_bMakeShortcut && !HasInstalledDesktopEntry() &&
        g_stUserConf.Read(u"Config", u"CreateLnk", 0) == 0 &&
        CreateDesktopShortcut(AppExePath(), ToFsPath(g_strAppPath)))
        g_stUserConf.Write(u"Config", u"CreateLnk", 1);

    g_stUserParam.bKnowNotice = g_stUserConf.Read(u"Config", u"KnowNotice", 0);
    g_stUserConf.Read(u"Config", u"CityName", u"北京市", g_stUserParam.szCityName,
                      static_cast<std::int32_t>(std::size(g_stUserParam.szCityName)));
    g_stUserParam.nCityCode = g_stUserConf.Read(u"Config", u"CityCode", 10);

    CKSeal::stWeb.SetWinfo(FindResource(g_strAppPath, u"weather"));
}
