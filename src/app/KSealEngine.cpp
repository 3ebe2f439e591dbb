// The engine's one start and stop: the program-wide state is put together and taken
// apart here, in one order, for the window, the command line and the tests alike.

#include "app/KSeal.h"

#include "app/DeviceChangeReport.h"
#include "core/AppDir.h"
#include "device/VolumeMonitor.h"
#include "net/download/KSLoad.h"
#include "net/webservice/WebGlobal.h"
#include "operations/OprtData.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

constexpr std::u16string_view kSkinFile = u"WinImg.dat";

std::unique_ptr<CVolumeMonitor> g_pVolumes;
// From StartEngine to the first StopWorkers after it.
std::atomic<bool> g_bWorkersUp{false};

}  // namespace

kestrel::Failure CKSeal::StartEngine(IHost& host, IMainView& view, const EngineStart& start) {
    // A process that leaves through exit() (Qt does so when the display goes away) has
    // the operation and the workers ended before any static object, the log among them,
    // is destroyed. Registered after JoinWorkersAtExit's handler, so it runs first.
    JoinWorkersAtExit();
    static const bool registered = std::atexit([] { StopWorkers(); }) == 0;
    (void)registered;

    g_pDesktop = start.pDesktop;
    g_bMakeShortcut = start.bMakeShortcut;
    CKSeal::stWeb.bAbort = false;  // a stop before this one aborted the requests
    g_frmMainWnd = &view;
    g_hMainWnd = &host;
    g_bWorkersUp = true;
    std::exception_ptr failed;
    kestrel::Failure refused;
    host.RunOnUiThread([&] {
        try {
            // The instance marker and the skin; without a usable skin the program cannot
            // start (the desktop said why).
            InitGlobalData();
            if (g_pDesktop && !LoadPic(kSkinFile)) {
                refused = kestrel::Failure(kestrel::FailureKind::Other, kestrel::kStartFailedText)
                              .About(kSkinFile)
                              .Because(u"图片资源包无法使用");
                refused.Log();
                return;
            }
            view.BuildWindow();
            // Paths, configuration, engine start state.
            if (kestrel::Failure f = InitDevice()) {
                // Nothing may be set up or written in the name of a folder the records would cut.
                refused = std::move(f);
                if (g_pDesktop)
                    ShowMsg(refused.text, 1, refused.Reason());
                return;
            }
            InitWeb();
            stOprtData.pCurData = &stOprtData.stData;
            // No current device; from now on volume changes are followed.
            SetDeviceState(nullptr);
            if (start.bWatchVolumes) {
                g_pVolumes = std::make_unique<CVolumeMonitor>();
                g_pVolumes->Start(&host, DeviceChangeReport());
            }
            view.OnFunc_GetDeviceRoot(nullptr);
            if (start.bStartWeather)
                StartWeather();
            g_bfrmMainInit = 1;
        } catch (...) {
            failed = std::current_exception();
        }
    });
    if (failed) {
        StopEngine();
        std::rethrow_exception(failed);
    }
    if (refused)
        StopEngine();
    return refused;
}

void CKSeal::StopEngine() {
    IHost* host = g_hMainWnd;
    if (!host)
        return;
    g_bfrmMainInit = 0;
    StopWorkers();
    // The host's thread may still be handling a message that reads the catalogue.
    host->RunOnUiThread([] { FreeGlobalData(); });
    g_hMainWnd = nullptr;
    g_frmMainWnd = nullptr;
    stOprtData.hWnd = nullptr;
    stOprtData.stOnlyLoad.m_hNotifyWnd = nullptr;
}

int CKSeal::InitGlobalData() {
    g_strAppPath = UserDirWin();
    MakeUserDir();
    if (g_pDesktop)
        g_pDesktop->Listen();
    return 1;
}

int CKSeal::FreeGlobalData() {
    if (g_pDesktop)
        g_pDesktop->HideTray();
    FreePic();
    FreeDevice();
    if (g_hMainWnd) {
        if (g_pDesktop)
            g_pDesktop->Unlisten();
        g_hMainWnd = nullptr;
    }
    return 1;
}

void CKSeal::StopWorkers() {
    if (!g_bWorkersUp.exchange(false))
        return;
    // Nothing new comes in: no device change is handled while the workers end.
    if (g_pVolumes) {
        g_pVolumes->Stop();
        g_pVolumes.reset();
    }
    // A close is refused while an operation runs; should one still run, it stops here.
    if (stOprtData.bRunning)
        AbortOprtData(stOprtData, stOprtData.pDevice);
    // Web requests end at once: stopping does not wait for a server that does not answer.
    CKSeal::stWeb.bAbort = true;
    if (g_pDesktop)
        g_pDesktop->EndUiWork();
    JoinWorkers(true);
}

void CKSeal::AppExit() {
    if (g_pDesktop)
        g_pDesktop->HideMainWindow();
    StopEngine();
    if (g_pDesktop)
        g_pDesktop->Quit();
    std::exit(0);
}
