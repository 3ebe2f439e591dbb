// The engine's one start and stop: the program-wide state is put together and taken
// apart here, in one order, for the window, the command line and the tests alike.

#include "app/KSeal.h"

#include "app/DeviceChangeReport.h"
#include "core/AppDir.h"
#include "device/VolumeMonitor.h"
#include "net/download/KSLoad.h"
#include "net/webservice/WebGlobal.h"
#include "operations/OprtData.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::u16string_view kSkinFile = u"WinImg.dat";

// The engines started and not yet destroyed: a process that leaves through exit() (Qt
// does so when the display goes away) has their operations and workers ended before any
// static object, the log among them, is destroyed. Process-wide by nature.
struct StartedEngines {
    std::mutex mutex;
    std::vector<CKSeal*> engines;
};

StartedEngines& Started() {
    static StartedEngines started;
    return started;
}

void StopStartedEngines() {
    std::vector<CKSeal*> engines;
    {
        std::lock_guard lock(Started().mutex);
        engines = Started().engines;
    }
    for (CKSeal* e : engines) {
        e->StopWorkers();
        e->JoinWorkers(true);
    }
}

void AddStarted(CKSeal* e) {
    // The list is made before the handler is registered, so that it is still there when
    // the handler runs.
    StartedEngines& started = Started();
    static const bool registered = std::atexit(StopStartedEngines) == 0;
    (void)registered;
    std::lock_guard lock(started.mutex);
    if (std::find(started.engines.begin(), started.engines.end(), e) == started.engines.end())
        started.engines.push_back(e);
}

void ForgetStarted(CKSeal* e) {
    std::lock_guard lock(Started().mutex);
    std::erase(Started().engines, e);
}

}  // namespace

// The program folder is known from the start, so that every front end and the tests
// have it before start-up runs.
CKSeal::CKSeal() : strAppPath(UserDirWin()) {}

CKSeal::~CKSeal() {
    StopEngine();
    JoinWorkers(true);
    ForgetStarted(this);
}

void CKSeal::StopAtExit() { AddStarted(this); }

kestrel::Failure CKSeal::StartEngine(IHost& host, IMainView& view, const EngineStart& start) {
    StopAtExit();
    pDesktop = start.pDesktop;
    bMakeShortcut = start.bMakeShortcut;
    stWeb.bAbort = false;  // a stop before this one aborted the requests
    frmMainWnd = &view;
    hMainWnd = &host;
    bWorkersUp = true;
    std::exception_ptr failed;
    kestrel::Failure refused;
    host.RunOnUiThread([&] {
        try {
            // The instance marker and the skin; without a usable skin the program cannot
            // start (the desktop said why).
            InitGlobalData();
            if (pDesktop && !LoadPic(kSkinFile)) {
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
                if (pDesktop)
                    ShowMsg(refused.text, 1, refused.Reason());
                return;
            }
            InitWeb();
            stOprtData.pCurData = &stOprtData.stData;
            // No current device; from now on volume changes are followed.
            SetDeviceState(nullptr);
            if (start.bWatchVolumes) {
                pVolumes = std::make_unique<CVolumeMonitor>();
                pVolumes->Start(&host, DeviceChangeReport(*this));
            }
            view.OnFunc_GetDeviceRoot(nullptr);
            if (start.bStartWeather)
                StartWeather();
            bfrmMainInit = 1;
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
    IHost* host = hMainWnd;
    if (!host)
        return;
    bfrmMainInit = 0;
    StopWorkers();
    // The host's thread may still be handling a message that reads the catalogue.
    host->RunOnUiThread([this] { FreeGlobalData(); });
    hMainWnd = nullptr;
    frmMainWnd = nullptr;
    stOprtData.hWnd = nullptr;
    stOprtData.stOnlyLoad.m_hNotifyWnd = nullptr;
}

int CKSeal::InitGlobalData() {
    strAppPath = UserDirWin();
    MakeUserDir();
    if (pDesktop)
        pDesktop->Listen();
    return 1;
}

int CKSeal::FreeGlobalData() {
    if (pDesktop)
        pDesktop->HideTray();
    FreePic();
    FreeDevice();
    if (hMainWnd) {
        if (pDesktop)
            pDesktop->Unlisten();
        hMainWnd = nullptr;
    }
    return 1;
}

void CKSeal::StopWorkers() {
    if (!bWorkersUp.exchange(false))
        return;
    // Nothing new comes in: no device change is handled while the workers end.
    if (pVolumes) {
        pVolumes->Stop();
        pVolumes.reset();
    }
    // A close is refused while an operation runs; should one still run, it stops here.
    if (stOprtData.bRunning)
        AbortOprtData(stOprtData, stOprtData.pDevice);
    // Web requests end at once: stopping does not wait for a server that does not answer.
    stWeb.bAbort = true;
    if (pDesktop)
        pDesktop->EndUiWork();
    JoinWorkers(true);
}

void CKSeal::AppExit() {
    if (pDesktop)
        pDesktop->HideMainWindow();
    StopEngine();
    if (pDesktop)
        pDesktop->Quit();
    std::exit(0);
}
