#pragma once
// The application controller: the state and entry points shared by the whole tool.
// What only the desktop program can do it asks of the desktop (app/Desktop.h).

#include "app/Desktop.h"
#include "app/MainView.h"
#include "core/Failure.h"
#include "core/Host.h"
#include "net/webservice/WebGlobal.h"
#include "operations/OprtData.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CDevice;
struct EjectResult;  // device/Eject.h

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

inline constexpr std::u16string_view kEjectRunningText = u"正在操作，请等操作结束后再弹出手机！";

// How a front end starts the engine; the defaults are the desktop program's.
struct EngineStart {
    IDesktop* pDesktop = nullptr;  // instance marker, skin, message box, tray
    // The one-time desktop shortcut: a front end that is no desktop program makes none,
    // it would start that front end.
    bool bMakeShortcut = true;
    // Volume changes followed (tests report them by hand).
    bool bWatchVolumes = true;
    // The weather strip's first query.
    bool bStartWeather = true;
};

class CKSeal {
public:
    CKSeal() = delete;

    static AppStr g_stAppStr;
    static std::u16string g_strAppPath;  // user folder (UserDirWin), backslash form, no trailing separator
    static IHost* g_hMainWnd;            // where worker threads send their messages
    static IMainView* g_frmMainWnd;
    static IDesktop* g_pDesktop;  // null outside the desktop program
    static bool g_bMakeShortcut;  // InitWeb makes the desktop shortcut (EngineStart)
    // Cleared for a plan (a dry run): the catalogue load then leaves the PC folder of the
    // data version unmade; a missing folder only means nothing is on the PC yet.
    static bool g_bMakePcFolder;
    static std::atomic<std::int32_t> g_bfrmMainInit;
    static std::atomic<std::int32_t> g_bCheckData;
    // Why the last catalogue load failed (kind None when it did not); its text is the one
    // shown.
    static kestrel::Failure g_stCityListFailure;
    static std::thread g_tCityList;
    static std::thread g_tWeather;
    // The operation engine's state, its progress block and its downloader.
    static tagOprtData stOprtData;
    // The web service client.
    static CWebGlobal stWeb;

    // The one start and stop of the engine for every front end. StartEngine runs the
    // start-up steps in their fixed order on the host's thread (view.BuildWindow among
    // them) and rethrows a step's failure after undoing what it set up; StopEngine ends
    // the workers and frees what start-up took, in the shutdown order. Both on the
    // thread that owns the view; StopEngine is idempotent.
    // A program folder the records cannot hold, or a skin the desktop cannot use, is
    // refused: the engine is then stopped again and the refusal, logged and shown by the
    // desktop, returned (the front end ends with a failure status).
    static kestrel::Failure StartEngine(IHost& host, IMainView& view, const EngineStart& start = {});
    static void StopEngine();

    // Program folder and configuration files (core). A program folder that does not fit
    // the records is refused: nothing may then be set up or written in its name.
    static kestrel::Failure InitDevice();
    static void InitWeb();

    // Devices (core).
    static void SetDeviceState(CDevice* pDevice);
    static void DeviceChange(std::uint32_t wParam, std::u16string_view mountPoint);
    static void FreeDevice();
    // Lets go of the phone's disk at mountPoint through the system's disk service, unless a
    // step or the catalogue load is working on a phone. Once done, the phone is gone as if
    // pulled out. Blocks until the service answers: not on the view's thread.
    static EjectResult EjectPhone(std::u16string_view mountPoint);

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
    // among them) is destroyed. StartEngine registers its own handler after this one, so
    // that StopWorkers runs first. Idempotent.
    static void JoinWorkersAtExit();

    // Start-up and shutdown steps; the desktop's part of each is left out without one.
    static int InitGlobalData();
    static int FreeGlobalData();
    // Stops the engine and ends the process with status 0.
    [[noreturn]] static void AppExit();
    // Ends the operation and the workers; also run at exit() when the process leaves
    // without StopEngine (Qt does so when the display is lost). Once per start.
    static void StopWorkers();

    // The desktop's skin, message box and window dragging. Without a desktop nothing is
    // loaded and no box is shown (ShowMsg answers 0, not confirmed).
    static int LoadPic(std::u16string_view strPicName);
    static int FreePic();
    static std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum, std::u16string_view note = {});
    static void MoveWindows(void* hWnd);  // hWnd: the QWidget to drag
};
