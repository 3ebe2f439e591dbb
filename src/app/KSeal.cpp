#include "app/KSeal.h"

#include "core/AppDir.h"

AppStr CKSeal::g_stAppStr;
// Filled at load so that every front end and the tests have it before start-up runs.
std::u16string CKSeal::g_strAppPath = UserDirWin();
IHost* CKSeal::g_hMainWnd = nullptr;
IMainView* CKSeal::g_frmMainWnd = nullptr;
IDesktop* CKSeal::g_pDesktop = nullptr;
bool CKSeal::g_bMakeShortcut = true;
bool CKSeal::g_bMakePcFolder = true;
std::atomic<std::int32_t> CKSeal::g_bfrmMainInit{0};
std::atomic<std::int32_t> CKSeal::g_bCheckData{0};
kestrel::Failure CKSeal::g_stCityListFailure;
std::thread CKSeal::g_tCityList;
std::thread CKSeal::g_tWeather;
tagOprtData CKSeal::stOprtData;
CWebGlobal CKSeal::stWeb;

tagUserParam g_stUserParam;
