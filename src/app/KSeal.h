#pragma once
// The application controller: the engine a front end holds.
// What only the desktop program can do it asks of the desktop (app/Desktop.h).

#include "app/CityInfo.h"
#include "app/Desktop.h"
#include "app/MainView.h"
#include "core/Failure.h"
#include "core/Host.h"
#include "core/Ini.h"
#include "net/webservice/WebGlobal.h"
#include "operations/OprtData.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDevice;
class CUDisk;
class CVolumeMonitor;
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

// The engine a front end holds: one per phone, owning the operation state, the
// catalogue, the web client, the configuration and the workers. Constructed stopped;
// StartEngine puts it together, StopEngine (and the destructor) takes it apart. Nothing
// of it is program-wide: two engines run side by side in one process.
class CKSeal {
public:
    CKSeal();
    ~CKSeal();
    CKSeal(const CKSeal&) = delete;
    CKSeal& operator=(const CKSeal&) = delete;

    AppStr stAppStr;
    std::u16string strAppPath;  // user folder (UserDirWin), backslash form, no trailing separator
    IHost* hMainWnd = nullptr;  // where worker threads send their messages
    IMainView* frmMainWnd = nullptr;
    IDesktop* pDesktop = nullptr;  // null outside the desktop program
    bool bMakeShortcut = true;     // InitWeb makes the desktop shortcut (EngineStart)
    // Cleared for a plan (a dry run): the catalogue load then leaves the PC folder of the
    // data version unmade; a missing folder only means nothing is on the PC yet.
    bool bMakePcFolder = true;
    std::atomic<std::int32_t> bfrmMainInit{0};
    std::atomic<std::int32_t> bCheckData{0};
    // Why the last catalogue load failed (kind None when it did not); its text is the one
    // shown.
    kestrel::Failure stCityListFailure;
    std::thread tCityList;
    std::thread tWeather;
    // The operation engine's state, its progress block, its paths and its downloader.
    tagOprtData stOprtData;
    // The web service client.
    CWebGlobal stWeb;
    // "Tessera.ini" (service addresses, read only) and "Config.ini" (the user's choices),
    // and what the engine keeps of the latter.
    CIni stAppConf;
    CIni stUserConf;
    tagUserParam stUserParam;
    // The weather city selector's table (UI thread only).
    tagKSCityInfos stCityInfos;

    // The one start and stop of the engine for every front end. StartEngine runs the
    // start-up steps in their fixed order on the host's thread (view.BuildWindow among
    // them) and rethrows a step's failure after undoing what it set up; StopEngine ends
    // the workers and frees what start-up took, in the shutdown order. Both on the
    // thread that owns the view; StopEngine is idempotent.
    // A program folder the records cannot hold, or a skin the desktop cannot use, is
    // refused: the engine is then stopped again and the refusal, logged and shown by the
    // desktop, returned (the front end ends with a failure status).
    kestrel::Failure StartEngine(IHost& host, IMainView& view, const EngineStart& start = {});
    void StopEngine();

    // Program folder and configuration files (core). A program folder that does not fit
    // the records is refused: nothing may then be set up or written in its name.
    kestrel::Failure InitDevice();
    void InitWeb();

    // Devices (core).
    void SetDeviceState(CDevice* pDevice);
    void DeviceChange(std::uint32_t wParam, std::u16string_view mountPoint);
    void FreeDevice();
    // Lets go of the phone's disk at mountPoint through the system's disk service, unless a
    // step or the catalogue load is working on a phone. Once done, the phone is gone as if
    // pulled out. Blocks until the service answers: not on the view's thread.
    EjectResult EjectPhone(std::u16string_view mountPoint);

    // Catalogue load and weather (core). StartCityList, EndCityList and StartWeather run
    // on the user interface thread; the other two are thread bodies.
    void StartCityList(std::u16string_view mountPoint);
    void GetCityList(const std::u16string& mountPoint);
    void EndCityList();
    void StartWeather();
    void GetWeather(std::int32_t nCityCode);
    // Waits for the catalogue load and every weather thread; with bAbortRequests their
    // web requests end at once (shutdown). The host's RunOnUiThread must still run jobs,
    // or return without waiting, while this waits.
    void JoinWorkers(bool bAbortRequests = false);

    // Start-up and shutdown steps; the desktop's part of each is left out without one.
    int InitGlobalData();
    int FreeGlobalData();
    // Stops the engine and ends the process with status 0.
    [[noreturn]] void AppExit();
    // Ends the operation and the workers; also run at exit() when the process leaves
    // without StopEngine (Qt does so when the display is lost). Once per start.
    void StopWorkers();

    // The desktop's skin, message box and window dragging. Without a desktop nothing is
    // loaded and no box is shown (ShowMsg answers 0, not confirmed).
    int LoadPic(std::u16string_view strPicName);
    int FreePic();
    std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum, std::u16string_view note = {});
    void MoveWindows(void* hWnd);  // hWnd: the QWidget to drag

private:
    // From now until its destruction, the engine's workers are ended when the process
    // leaves through exit() without destroying it.
    void StopAtExit();

    struct WeatherThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::unique_ptr<CVolumeMonitor> pVolumes;
    // From StartEngine to the first StopWorkers after it.
    std::atomic<bool> bWorkersUp{false};
    // True from StartCityList until the thread body has returned from its completion step.
    std::atomic<bool> bCityListRunning{false};
    // Threads started before the one in tWeather, kept until they are joined. Several may
    // run at once when the user picks cities quickly. UI thread only.
    std::vector<WeatherThread> olderWeather;
    std::shared_ptr<std::atomic<bool>> latestDone;
    // The current device's record, and the one current before it: a worker that picked up
    // the old pointer just before the phone was pulled out may still use it, so it is let
    // go only when another phone becomes current (or at shutdown).
    std::mutex currentMutex;
    std::shared_ptr<CUDisk> pCurrent;
    std::shared_ptr<CUDisk> pRetired;
};
