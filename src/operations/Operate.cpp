#include "operations/OprtData.h"

#include "device/Device.h"
#include "device/UDiskRegistry.h"
#include "net/download/KSLoad.h"
#include "operations/DelData.h"
#include "operations/LoadLoc.h"
#include "operations/LoadWeb.h"

#include "core/CoreSeams.h"
#include "core/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

tagOprtData g_stOprtData;
tagUMsg* g_pMsg = nullptr;

std::int32_t FlushPnd(int rootFd, std::string_view what) {
    const std::function<int(int)> flush = kestrel::Seams().pndFlush;
    const bool ok = flush ? flush(rootFd) != 0 : rootFd >= 0 && ::syncfs(rootFd) == 0;
    if (!ok) {
        const int error = errno;
        const std::string line = "flushing " + std::string(what) + ": " + std::strerror(error);
        StrLog(line.c_str(), 0);
        SetOprtFailure(kestrel::Failure(kestrel::FailureKind::Disk, u"")
                           .Because(u"写入的数据未能全部保存到手机")
                           .At(std::string(what), error));
    }
    return ok ? 1 : 0;
}

void SetOprtText(std::u16string_view text) { CStrDeal::Copy(g_stOprtData.stMsg.szText, text); }

void SendOprtMsg(std::intptr_t wParam, std::int32_t nCode) {
    if (g_stOprtData.hWnd)
        g_stOprtData.hWnd->Send(g_stOprtData.nMsgOprt, wParam, nCode);
}

void SendShowMsg() {
    if (g_stOprtData.hWnd)
        g_stOprtData.hWnd->Send(g_stOprtData.nMsgShow,
                                reinterpret_cast<std::intptr_t>(g_stOprtData.stMsg.szText), 1);
}

std::int32_t SetOprtFailure(kestrel::Failure f) {
    std::lock_guard lock(g_stOprtData.failureMutex);
    if (!g_stOprtData.stFailure)
        g_stOprtData.stFailure = std::move(f);
    return 0;
}

kestrel::Failure OprtFailure() {
    std::lock_guard lock(g_stOprtData.failureMutex);
    return g_stOprtData.stFailure;
}

std::int32_t ShowRefusal(kestrel::Failure f) {
    SetOprtText(f.text);
    SetOprtFailure(std::move(f));
    SendShowMsg();
    g_stOprtData.bMsgShown = 1;
    return 0;
}

std::int32_t ShowRefusal(std::u16string_view text, kestrel::FailureKind kind) {
    return ShowRefusal(kestrel::Failure(kind, text));
}

kestrel::Failure PackagePathTooLong(const tagKSDataVer& r, std::u16string_view path) {
    return kestrel::Failure(
               kestrel::FailureKind::PathTooLong,
               u"数据包“" + std::u16string(U16View(r.szName)) + u"”在电脑上的路径太长，无法使用！")
        .About(U16View(r.szName))
        .At(ToFsPath(path));
}

namespace {

void PostOprtMsg(std::int32_t nOperate, std::int32_t nCode) {
    if (g_stOprtData.hWnd)
        g_stOprtData.hWnd->Post(g_stOprtData.nMsgOprt, nOperate, nCode);
}

// How a failed step ends up in its record, before its result is posted: an abort replaces
// what the step met on its way out (the transfer it cut, the entry it stopped), and a
// reason that no box has shown takes the result's text.
void SettleFailure(bool bAborted, std::u16string_view resultText) {
    std::lock_guard lock(g_stOprtData.failureMutex);
    kestrel::Failure& f = g_stOprtData.stFailure;
    if (bAborted) {
        const bool gone = g_stOprtData.eAbort == kestrel::FailureKind::DeviceGone;
        kestrel::Failure abort(gone ? kestrel::FailureKind::DeviceGone : kestrel::FailureKind::Cancelled,
                               resultText);
        abort.subject = f.subject;
        if (gone)
            abort.Because(u"手机已断开连接");
        f = std::move(abort);
    } else if (!f) {
        f = kestrel::Failure(kestrel::FailureKind::Other, resultText);
    } else if (f.text.empty()) {
        f.text = resultText;
    }
    f.Log();
}

void ClearFailure() {
    std::lock_guard lock(g_stOprtData.failureMutex);
    g_stOprtData.stFailure = {};
}

}  // namespace

void BeginOprtData(CDevice* pDevice) {
    if (pDevice)
        pDevice->m_bCancel = 0;
    g_stOprtData.bMsgShown = 0;
}

void AbortOprtData(CDevice* pDevice, kestrel::FailureKind why) {
    g_stOprtData.eAbort = why;
    if (pDevice)
        pDevice->m_bCancel = 1;
    // The cancel request is visible before the transfer ends: the worker, woken by the
    // downloader, must find it when it decides how the step ended.
    g_stOprtData.bRunning = 0;
    g_stOnlyLoad.Abort();
}

void LoadWebProc(IHost*, std::uint32_t, std::uintptr_t, std::uint32_t) {
    tagUMsg& msg = g_stOprtData.stMsg;
    msg.nTotalSize = g_stOprtData.nLoadTotal.load();
    // Between the end of a package's transfer and its count joining nLoadDone (its check
    // and rename), and for a package longer than announced, the sum falls back: the
    // progress shown never does.
    const std::int64_t now = g_stOprtData.nLoadDone + static_cast<std::int64_t>(g_stOnlyLoad.GetCurLength());
    if (now > msg.nCurSize)
        msg.nCurSize = now;
    SendOprtMsg(-1, MSG_LOAD);
}

std::int32_t Operate(CDevice* pDevice, std::int32_t /*nDataType*/, std::int32_t nOperate,
                     std::int32_t nStep) {
    std::int32_t idle = 0;
    if (!g_stOprtData.bRunning.compare_exchange_strong(idle, 1))
        return 0;
    // Keeps the device record alive should the phone be pulled out while the step runs.
    const std::shared_ptr<CUDisk> hold = RetainUDisk(pDevice);
    g_stOprtData.eAbort = kestrel::FailureKind::None;
    ClearFailure();

    tagKSData& data = g_stOprtData.stData;
    tagKSDataVer* pDataVers = data.stDataInfo.pDataVers.get();
    const std::int32_t nDataNum = data.stDataInfo.nDataNum;
    IHost* hWnd = g_stOprtData.hWnd;

    std::int32_t nResult = 0;
    if (nOperate == OPRT_INSTALL && nStep == STEP_DOWNLOAD) {
        g_stOprtData.nTickRate = 1;
        g_stOprtData.stMsg.nTotalSize = 0;
        g_stOprtData.stMsg.nCurSize = 0;
        if (hWnd)
            hWnd->SetTimer(KS_TIMER_LOAD, 1000 / g_stOprtData.nTickRate,
                           [hWnd] { LoadWebProc(hWnd, 0, KS_TIMER_LOAD, 0); });
        nResult = LoadWebDataZip(pDevice, nOperate, pDataVers, nDataNum, data.stDataInfo.szPCPath,
                                 data.stDataInfo.szWebPath);
    } else if (nOperate == OPRT_INSTALL && nStep == STEP_INSTALL) {
        nResult =
            LoadLocDataZip(pDevice, nOperate, pDataVers, nDataNum, data.stDataInfo.szPCPath, data.szPNDPath);
    } else if (nOperate == OPRT_DELETE) {
        nResult = DelPndDataZip(pDevice, data.stDataInfo.nNeedNum, pDataVers, nDataNum, data.szPNDPath);
    }
    if (hWnd)
        hWnd->KillTimer(KS_TIMER_LOAD);

    if (nResult == 1) {
        ClearFailure();
        if (!g_stOprtData.pDevice.load()) {
            SetOprtText(u"已完成操作，请连接手机!");
            PostOprtMsg(nOperate, MSG_DONE);
        } else if (static_cast<std::uint32_t>(g_stOprtData.nMsgLevel) <
                       static_cast<std::uint32_t>(KS_MSG_LEVEL_QUIET) ||
                   nOperate == OPRT_DELETE || nStep == STEP_INSTALL) {
            SetOprtText(u"已完成操作!");
            PostOprtMsg(nOperate, MSG_DONE);
        }
    } else if (g_stOprtData.bRunning == 0) {
        // Nobody cancelled when the phone was pulled out: the step failed, and its record
        // says why.
        SetOprtText(g_stOprtData.eAbort == kestrel::FailureKind::DeviceGone ? u"未能完成操作!"
                                                                            : u"已经取消操作!");
        SettleFailure(true, g_stOprtData.stMsg.szText);
        PostOprtMsg(nOperate, MSG_FAIL);
    } else if (g_stOprtData.bMsgShown == 0) {
        SetOprtText(u"未能完成操作!");
        SettleFailure(false, g_stOprtData.stMsg.szText);
        PostOprtMsg(nOperate, MSG_FAIL);
    } else {
        SettleFailure(false, g_stOprtData.stMsg.szText);
    }
    g_stOprtData.bRunning = 0;
    return nResult;
}
