#pragma once
// The application controller: the state and entry points shared by the whole tool.
// Members that need the desktop toolkit are defined by src/ui; the core never calls them.

#include "app/MainView.h"
#include "core/Failure.h"
#include "core/Host.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CDevice;

class AppStr {
public:
    std::u16string strMapData = u"出厂预装数据";
};

struct tagUserParam {
    std::int32_t bKnowNotice = 0;
    char16_t szCityName[128] = {};
    std::int32_t nCityCode = 0;
};

extern tagUserParam g_stUserParam;

class CKSeal {
public:
    CKSeal() = delete;

    static AppStr g_stAppStr;
    static std::u16string g_strAppPath;  // user folder (UserDirWin), backslash form, no trailing separator
    static IHost* g_hMainWnd;            // where worker threads send their messages
    static IMainView* g_frmMainWnd;
    // Cleared by a front end that is no desktop program (the command line): InitWeb then
    // makes no desktop shortcut, which would start that front end.
    static bool g_bMakeShortcut;
    // Cleared for a plan (a dry run): the catalogue load then leaves the PC folder of the
    // data version unmade; a missing folder only means nothing is on the PC yet.
    static bool g_bMakePcFolder;
    static std::atomic<std::int32_t> g_bfrmMainInit;
    static std::atomic<std::int32_t> g_bCheckData;
    static std::u16string g_strErrCityList;
    // Why the last catalogue load failed (kind None when it did not); its text is the one
    // g_strErrCityList shows.
    static kestrel::Failure g_stCityListFailure;
    static std::thread g_tCityList;
    static std::thread g_tWeather;

    // Program folder and configuration files (core). A program folder that does not fit
    // the records is refused: nothing may then be set up or written in its name.
    static kestrel::Failure InitDevice();
    static void InitWeb();

    // Devices (core).
    static void SetDeviceState(CDevice* pDevice);
    static void DeviceChange(std::uint32_t wParam, std::u16string_view mountPoint);
    static void FreeDevice();

    // Catalogue load and weather (core). StartCityList, EndCityList and StartWeather run
    // on the user interface thread; the other two are thread bodies.
    static void StartCityList(std::u16string_view mountPoint);
    static void GetCityList(const std::u16string& mountPoint);
    static void EndCityList();
    static void StartWeather();
    static void GetWeather(std::int32_t nCityCode);
    // Waits for the catalogue load and every weather thread; with bAbortRequests their
    // web requests end at once (shutdown). The host's RunOnUiThread must still run jobs,
    // or return without waiting, while this waits.
    static void JoinWorkers(bool bAbortRequests = false);
    // A process that leaves through exit() without JoinWorkers (Qt does so when the display
    // goes away) has the workers joined, requests aborted, before any static object (the log
    // among them) is destroyed. A front end whose own exit handler must run first registers
    // it after calling this. Idempotent.
    static void JoinWorkersAtExit();

    // Desktop front end only (src/ui).
    static int InitGlobalData();
    static int FreeGlobalData();
    [[noreturn]] static void AppExit();
    // Ends the operation and the workers before the process goes; also run at exit()
    // when the display is lost. Idempotent.
    static void StopWorkers();
    static int LoadPic(std::u16string_view strPicName);
    static int FreePic();
    static std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum);
    static void MoveWindows(void* hWnd);  // hWnd: the QWidget to drag
};
