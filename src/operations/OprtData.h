#pragma once
// The operation engine: its state, the progress block the data panel reads, and the
// entry points that run one step of an operation on a worker thread. Every step is handed
// the state it works on; whoever holds a tagOprtData (the controller, a test) owns one
// engine, and two of them share nothing.

#include "catalogue/DataVer.h"
#include "core/Failure.h"
#include "core/Host.h"
#include "core/KSPath.h"
#include "core/Result.h"
#include "net/download/KSLoad.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CDevice;

enum OperateType : std::int32_t { OPRT_INSTALL = 1, OPRT_DELETE = 2 };
enum OperateStep : std::int32_t { STEP_DOWNLOAD = 1, STEP_INSTALL = 2 };
// Codes carried in the lParam of UMSG_OPERATE.
enum MessageBack : std::int32_t {
    MSG_TEXT = 0,
    MSG_SYNC = 1,
    MSG_LOAD = 2,
    MSG_ITEM = 3,
    MSG_DONE = 4,
    MSG_FAIL = 5,
};

// Host timer of the download progress.
constexpr std::uint32_t KS_TIMER_LOAD = 2;
// From this notification level on, a successful download step posts nothing.
constexpr std::int32_t KS_MSG_LEVEL_QUIET = 512;

// Progress block. The worker writes it before each sent message; the download timer
// writes the two counters on the host's thread.
struct tagUMsg {
    std::atomic<std::int64_t> nCurSize{0};
    std::atomic<std::int64_t> nTotalSize{0};
    char16_t szText[248] = {};
};

// Asked on the worker after a package's transfer failed and its resume offset was kept,
// with the transfer's failure and how often this package was resumed in this step
// already; true when the transfer is to be resumed now (the hook has done its waiting).
// Without one, as in the desktop program, a failed transfer ends the step.
using TransferRetryHook =
    std::function<bool(const tagKSDataVer& rec, const kestrel::Failure& failure, std::int32_t nRetried)>;

struct tagOprtData {
    std::atomic<CDevice*> pDevice{nullptr};
    tagKSData stData;
    tagKSData* pCurData = nullptr;
    std::int32_t nMsgLevel = 0;
    IHost* hWnd = nullptr;
    std::uint32_t nMsgShow = 0;
    std::uint32_t nMsgOprt = 0;
    std::int32_t nTickRate = 0;
    tagUMsg stMsg;
    std::atomic<std::int32_t> bRunning{0};
    std::int64_t nUnzipNeed = 0;
    std::atomic<std::int64_t> nLoadTotal{0};
    std::atomic<std::int64_t> nLoadDone{0};
    // Why the running step is being stopped; set before bRunning drops.
    std::atomic<kestrel::FailureKind> eAbort{kestrel::FailureKind::None};
    // The step's failure, the one place its reason is kept (SetOprtFailure, OprtFailure).
    std::mutex failureMutex;
    kestrel::Failure stFailure;
    // The packages the step finished (downloaded or installed), in order, under
    // failureMutex: the box that ends a failed step says what was done before it.
    std::vector<std::u16string> vStepDone;
    // 1 after a download step that succeeded while no phone was attached: its data waits
    // on the PC for the install the person starts.
    std::atomic<std::int32_t> bAwaitPhone{0};
    // The running or last step: STEP_DOWNLOAD or STEP_INSTALL, 0 for a delete.
    std::atomic<std::int32_t> nStepRun{0};
    // The engine's one downloader. Only the worker runs transfers; any thread may Abort
    // it, and its destructor waits until no transfer runs.
    CKSLoad stOnlyLoad;
    // Set before a step runs, never during one.
    TransferRetryHook fnRetry;
    // The program folder and its data folder (set at start-up).
    tagKSPath stPath;
};

void BeginOprtData(tagOprtData& od, CDevice* pDevice);
// Runs one step on the calling (worker) thread: done, or the step's failure (the record
// OprtFailure keeps).
kestrel::Result<void> Operate(tagOprtData& od, CDevice* pDevice, std::int32_t nDataType,
                              std::int32_t nOperate, std::int32_t nStep);
// Stops the running step; why says whether the person asked (Cancelled) or the phone went
// (DeviceGone).
void AbortOprtData(tagOprtData& od, CDevice* pDevice,
                   kestrel::FailureKind why = kestrel::FailureKind::Cancelled);

// The first failure a step meets is kept; later ones, its consequences, are not. Always 0,
// so that a step can return it.
std::int32_t SetOprtFailure(tagOprtData& od, kestrel::Failure f);
// The last step's failure (kind None after a success), complete once the step's result
// message is posted.
kestrel::Failure OprtFailure(tagOprtData& od);
// A package the running step has finished; the names of the last step's, in order.
void AddOprtDone(tagOprtData& od, const tagKSDataVer& r);
std::vector<std::u16string> OprtDone(tagOprtData& od);
// The download progress timer's routine: MSG_LOAD with wParam -1.
void LoadWebProc(tagOprtData& od);
// The same progress once a package's transfer has completed, with the record's index as
// wParam: a package done between two ticks is still reported, and a tick stays a second.
void LoadWebPackageDone(tagOprtData& od, std::int32_t index);

// Free space for a write of dwSize bytes: 1 = enough, 0 = not (the user was told).
std::int32_t IsPcFreeSpace(tagOprtData& od, std::int64_t dwSize);
std::int32_t IsPndFreeSpace(tagOprtData& od, CDevice* pDevice, std::int64_t dwSize);
inline constexpr std::u16string_view kPndFullText = u"SD卡的容量不够，请删除部分数据!";

// The same rules without telling anyone (a plan): the bytes free and the verdict.
struct SpaceCheck {
    std::int32_t bKnown = 0;  // the query answered; otherwise nFree is 0
    std::int64_t nFree = 0;
    bool bEnough = false;
};
SpaceCheck CheckPcFreeSpace(const tagOprtData& od, std::int64_t dwSize);
SpaceCheck CheckPndFreeSpace(CDevice* pDevice, std::int64_t dwSize);

// Flushes the file system that holds the open folder rootFd (syncfs): 1 = everything
// written there has reached the card. A failure is logged with what names the folder.
std::int32_t FlushPnd(tagOprtData& od, int rootFd, std::string_view what);

// For the steps: the status text, and messages to the main window.
void SetOprtText(tagOprtData& od, std::u16string_view text);
void SendOprtMsg(tagOprtData& od, std::intptr_t wParam, std::int32_t nCode);
void SendShowMsg(tagOprtData& od);
// A step refused for a reason the user must read: the text shown in a box at once, and no
// general result text after it. Always 0.
std::int32_t ShowRefusal(tagOprtData& od, kestrel::Failure f);
// A package whose file on the PC would not fit a path: refused, never cut to another file.
kestrel::Failure PackagePathTooLong(const tagKSDataVer& r, std::u16string_view path);
std::int32_t ShowRefusal(tagOprtData& od, std::u16string_view text,
                         kestrel::FailureKind kind = kestrel::FailureKind::Other);
