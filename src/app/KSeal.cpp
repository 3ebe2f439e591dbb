#include "app/KSeal.h"

#include "core/AppDir.h"
#include "net/webservice/WebGlobal.h"

AppStr CKSeal::g_stAppStr;
// Filled at load so that every front end and the tests have it before start-up runs.
std::u16string CKSeal::g_strAppPath = UserDirWin();
IHost* CKSeal::g_hMainWnd = nullptr;
IMainView* CKSeal::g_frmMainWnd = nullptr;
bool CKSeal::g_bMakeShortcut = true;
std::atomic<std::int32_t> CKSeal::g_bfrmMainInit{0};
std::atomic<std::int32_t> CKSeal::g_bCheckData{0};
std::u16string CKSeal::g_strErrCityList;
std::thread CKSeal::g_tCityList;
std::thread CKSeal::g_tWeather;

namespace {
// A front end that ends through exit() without JoinWorkers (Qt does so when the display
// goes away) would otherwise be terminated by a joinable thread. Destroyed before the
// threads above; their requests end at once.
struct JoinWorkersAtExit {
    ~JoinWorkersAtExit() {
        CWebGlobal::g_bAbort = true;
        if (CKSeal::g_tCityList.joinable())
            CKSeal::g_tCityList.join();
        if (CKSeal::g_tWeather.joinable())
            CKSeal::g_tWeather.join();
    }
} g_joinWorkersAtExit;
}  // namespace

tagUserParam g_stUserParam;
