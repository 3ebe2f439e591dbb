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
    stOprtData.stOnlyLoad.m_hNotifyWnd = hMainWnd;
    stOprtData.stOnlyLoad.m_nNotifyMsg = UMSG_SHOWMSG;
    stOprtData.nMsgLevel = KS_MSG_LEVEL_QUIET;
    stOprtData.hWnd = hMainWnd;
    stOprtData.nMsgShow = UMSG_SHOWMSG;
    stOprtData.nMsgOprt = UMSG_OPERATE;

    // Cut to the record's size, the folder would be another one.
    if (!CStrDeal::Copy(stOprtData.stPath.szAppPath, strAppPath) ||
        !CStrDeal::Copy(stOprtData.stPath.szDataPath, strAppPath + u"\\Data")) {
        stOprtData.stPath.szAppPath[0] = 0;
        stOprtData.stPath.szDataPath[0] = 0;
        kestrel::Failure f(kestrel::FailureKind::PathTooLong, kestrel::kAppPathTooLongText);
        f.At(ToFsPath(strAppPath))
            .Because(u"路径最多可有 " + Utf8ToU16(std::to_string(KS_MAX_PATH - 6)) + u" 个字符");
        f.Log();
        return f;
    }

    stAppConf.SetPath(FindResource(strAppPath, u"Tessera.ini"));
    stUserConf.SetPath(strAppPath + u"\\Config.ini");
    return {};
}

void CKSeal::InitWeb() {
    // An empty value leaves the service unconfigured; each feature then says so itself.
    auto readUrl = [this](const char16_t* key, std::u16string& url) {
        char16_t value[KS_MAX_PATH] = {};
        stAppConf.Read(u"Web", key, u"", value, KS_MAX_PATH);
        if (value[0])
            url = value;
    };
    readUrl(u"Regist", stWeb.stWebUrl.Regist);
    readUrl(u"Advice", stWeb.stWebUrl.Advice);
    readUrl(u"Weather", stWeb.stWebUrl.Weather);
    readUrl(u"MapData", stWeb.stWebUrl.MapData);

    // Made once per user configuration; the flag is written only after a successful save.
    if (bMakeShortcut && !HasInstalledDesktopEntry() && stUserConf.Read(u"Config", u"CreateLnk", 0) == 0 &&
        CreateDesktopShortcut(AppExePath(), ToFsPath(strAppPath)))
        stUserConf.Write(u"Config", u"CreateLnk", 1);

    stUserParam.bKnowNotice = stUserConf.Read(u"Config", u"KnowNotice", 0);
    stUserConf.Read(u"Config", u"CityName", u"北京市", stUserParam.szCityName,
                    static_cast<std::int32_t>(std::size(stUserParam.szCityName)));
    stUserParam.nCityCode = stUserConf.Read(u"Config", u"CityCode", 10);

    stWeb.SetWinfo(FindResource(strAppPath, u"weather"));
}
