#include "core/KSeal.h"

#include "core/AppDir.h"
#include "core/Ini.h"
#include "core/Shortcut.h"
#include "core/Text.h"
#include "device/KSPath.h"
#include "operations/OprtData.h"

// The data folder is not hidden here: hiding takes a name that starts with ".", and the
// folder keeps its name "Data".
void CKSeal::InitDevice() {
    g_stOprtData.nMsgLevel = KS_MSG_LEVEL_QUIET;
    g_stOprtData.hWnd = g_hMainWnd;
    g_stOprtData.nMsgShow = UMSG_SHOWMSG;
    g_stOprtData.nMsgOprt = UMSG_OPERATE;

    CStrDeal::Copy(g_stPath.szAppPath, g_strAppPath);
    CStrDeal::Copy(g_stPath.szDataPath, g_strAppPath + u"\\Data");

    g_stAppConf.SetPath(g_strAppPath + u"\\Tessera.ini");
    g_stUserConf.SetPath(g_strAppPath + u"\\Config.ini");
}

void CKSeal::InitWeb() {
    // Made once per user configuration; the flag is written only after a successful save.
    if (g_stUserConf.Read(u"Config", u"CreateLnk", 0) == 0 &&
        CreateDesktopShortcut(AppExePath(), ToFsPath(g_strAppPath)))
        g_stUserConf.Write(u"Config", u"CreateLnk", 1);

    g_stUserParam.bKnowNotice = g_stUserConf.Read(u"Config", u"KnowNotice", 0);
    g_stUserConf.Read(u"Config", u"CityName", u"北京市", g_stUserParam.szCityName,
                      static_cast<std::int32_t>(std::size(g_stUserParam.szCityName)));
    g_stUserParam.nCityCode = g_stUserConf.Read(u"Config", u"CityCode", 10);
}
