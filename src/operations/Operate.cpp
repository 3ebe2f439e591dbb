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

std::int32_t FlushPnd(tagOprtData& od, int rootFd, std::string_view what) {
    const std::function<int(int)> flush = kestrel::Seams().pndFlush;
    const bool ok = flush ? flush(rootFd) != 0 : rootFd >= 0 && ::syncfs(rootFd) == 0;
    if (!ok) {
        const int error = errno;
        const std::string line = "flushing " + std::string(what) + ": " + std::strerror(error);
        StrLog(line.c_str(), 0);
        SetOprtFailure(od, kestrel::Failure(kestrel::FailureKind::Disk, u"")
                               .Because(u"写入的数据未能全部保存到手机")
                               .At(std::string(what), error));
    }
    return ok ? 1 : 0;
}

void SetOprtText(tagOprtData& od, std::u16string_view text) {
    auto& field = od.stMsg.szText;
    if (CStrDeal::Copy(field, text))
        return;
    // Only shown: a text longer than the field ends in "…", so that the cut is seen.
    CStrDeal::StringToTCHAR(text, field, static_cast<int>(std::size(field)) - 1);
    const std::size_t n = U16Len(field);
    field[n] = u'…';
    field[n + 1] = 0;
}

void SendOprtMsg(tagOprtData& od, std::intptr_t wParam, std::int32_t nCode) {
    if (od.hWnd)
        od.hWnd->Send(od.nMsgOprt, wParam, nCode);
}

void SendShowMsg(tagOprtData& od) {
    if (od.hWnd)
        od.hWnd->Send(od.nMsgShow, reinterpret_cast<std::intptr_t>(od.stMsg.szText), 1);
}

std::int32_t SetOprtFailure(tagOprtData& od, kestrel::Failure f) {
    std::lock_guard lock(od.failureMutex);
    if (!od.stFailure)
        od.stFailure = std::move(f);
    return 0;
}

kestrel::Failure OprtFailure(tagOprtData& od) {
    std::lock_guard lock(od.failureMutex);
    return od.stFailure;
}

void AddOprtDone(tagOprtData& od, const tagKSDataVer& r) {
    std::lock_guard lock(od.failureMutex);
    od.vStepDone.emplace_back(U16View(r.szName));
}

std::vector<std::u16string> OprtDone(tagOprtData& od) {
    std::lock_guard lock(od.failureMutex);
    return od.vStepDone;
}

std::int32_t ShowRefusal(tagOprtData& od, kestrel::Failure f) {
    SetOprtText(od, f.text);
    SetOprtFailure(od, std::move(f));
    SendShowMsg(od);
    // The box told the step's failure, whichever came first.
    std::lock_guard lock(od.failureMutex);
    od.stFailure.told = true;
    return 0;
}

std::int32_t ShowRefusal(tagOprtData& od, std::u16string_view text, kestrel::FailureKind kind) {
    return ShowRefusal(od, kestrel::Failure(kind, text));
}

kestrel::Failure PackagePathTooLong(const tagKSDataVer& r, std::u16string_view path) {
    return kestrel::Failure(
               kestrel::FailureKind::PathTooLong,
               u"数据包“" + std::u16string(U16View(r.szName)) + u"”在电脑上的路径太长，无法使用！")
        .About(U16View(r.szName))
        .At(ToFsPath(path));
}

namespace {

void PostOprtMsg(tagOprtData& od, std::int32_t nOperate, std::int32_t nCode) {
    if (od.hWnd)
        od.hWnd->Post(od.nMsgOprt, nOperate, nCode);
}

// How a failed step ends up in its record, before its result is posted: an abort replaces
// what the step met on its way out (the transfer it cut, the entry it stopped), and a
// reason that no box has shown takes the result's text.
void SettleFailure(tagOprtData& od, bool bAborted, std::u16string_view resultText) {
    std::lock_guard lock(od.failureMutex);
    kestrel::Failure& f = od.stFailure;
    if (bAborted) {
        const bool gone = od.eAbort == kestrel::FailureKind::DeviceGone;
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

void ClearFailure(tagOprtData& od) {
    std::lock_guard lock(od.failureMutex);
    od.stFailure = {};
}

void ClearDone(tagOprtData& od) {
    std::lock_guard lock(od.failureMutex);
    od.vStepDone.clear();
}

}  // namespace

void BeginOprtData(tagOprtData& od, CDevice* pDevice) {
    if (pDevice)
        pDevice->m_bCancel = 0;
    ClearFailure(od);
}

void AbortOprtData(tagOprtData& od, CDevice* pDevice, kestrel::FailureKind why) {
    od.eAbort = why;
    if (pDevice)
        pDevice->m_bCancel = 1;
    // The cancel request is visible before the transfer ends: the worker, woken by the
    // downloader, must find it when it decides how the step ended.
    od.bRunning = 0;
    od.stOnlyLoad.Abort();
}

namespace {

void LoadWebTick(tagOprtData& od, std::intptr_t wParam) {
    tagUMsg& msg = od.stMsg;
    msg.nTotalSize = od.nLoadTotal.load();
    // Between the end of a package's transfer and its count joining nLoadDone (its check
    // and rename), and for a package longer than announced, the sum falls back: the
    // progress shown never does.
    const std::int64_t now = od.nLoadDone + static_cast<std::int64_t>(od.stOnlyLoad.GetCurLength());
    if (now > msg.nCurSize)
        msg.nCurSize = now;
    SendOprtMsg(od, wParam, MSG_LOAD);
}

}  // namespace

void LoadWebProc(tagOprtData& od) { LoadWebTick(od, -1); }

void LoadWebPackageDone(tagOprtData& od, std::int32_t index) {
    // On the host's thread, as the timer's ticks: the two never write the block at once.
    if (IHost* host = od.hWnd)
        host->RunOnUiThread([&od, index] { LoadWebTick(od, index); });
}

kestrel::Result<void> Operate(tagOprtData& od, CDevice* pDevice, std::int32_t /*nDataType*/,
                              std::int32_t nOperate, std::int32_t nStep) {
    std::int32_t idle = 0;
    // The front ends start no second step; one that slips through is refused untold.
    if (!od.bRunning.compare_exchange_strong(idle, 1))
        return kestrel::Failure(kestrel::FailureKind::Busy, u"").Because(u"另一个操作正在进行");
    // Keeps the device record alive should the phone be pulled out while the step runs.
    const std::shared_ptr<CUDisk> hold = RetainUDisk(pDevice);
    od.eAbort = kestrel::FailureKind::None;
    od.bAwaitPhone = 0;
    od.nStepRun = nOperate == OPRT_DELETE ? 0 : nStep;
    ClearFailure(od);
    ClearDone(od);

    tagKSData& data = od.stData;
    tagKSDataVer* pDataVers = data.stDataInfo.pDataVers.get();
    const std::int32_t nDataNum = data.stDataInfo.nDataNum;
    IHost* hWnd = od.hWnd;

    std::int32_t nResult = 0;
    if (nOperate == OPRT_INSTALL && nStep == STEP_DOWNLOAD) {
        od.nTickRate = 1;
        od.stMsg.nTotalSize = 0;
        od.stMsg.nCurSize = 0;
        if (hWnd)
            hWnd->SetTimer(KS_TIMER_LOAD, 1000 / od.nTickRate, [&od] { LoadWebProc(od); });
        nResult = LoadWebDataZip(od, pDevice, nOperate, pDataVers, nDataNum, data.stDataInfo.szPCPath,
                                 data.stDataInfo.szWebPath);
    } else if (nOperate == OPRT_INSTALL && nStep == STEP_INSTALL) {
        nResult = LoadLocDataZip(od, pDevice, nOperate, pDataVers, nDataNum, data.stDataInfo.szPCPath,
                                 data.szPNDPath);
    } else if (nOperate == OPRT_DELETE) {
        nResult = DelPndDataZip(od, pDevice, data.stDataInfo.nNeedNum, pDataVers, nDataNum, data.szPNDPath);
    }
    if (hWnd)
        hWnd->KillTimer(KS_TIMER_LOAD);

    if (nResult == 1) {
        ClearFailure(od);
        if (!od.pDevice.load()) {
            od.bAwaitPhone = nOperate == OPRT_INSTALL && nStep == STEP_DOWNLOAD ? 1 : 0;
            SetOprtText(od, u"已完成操作，请连接手机!");
            PostOprtMsg(od, nOperate, MSG_DONE);
        } else if (static_cast<std::uint32_t>(od.nMsgLevel) <
                       static_cast<std::uint32_t>(KS_MSG_LEVEL_QUIET) ||
                   nOperate == OPRT_DELETE || nStep == STEP_INSTALL) {
            SetOprtText(od, u"已完成操作!");
            PostOprtMsg(od, nOperate, MSG_DONE);
        }
    } else if (od.bRunning == 0) {
        // Nobody cancelled when the phone was pulled out: the step failed, and its record
        // says why.
        SetOprtText(od, od.eAbort == kestrel::FailureKind::DeviceGone ? u"未能完成操作!" : u"已经取消操作!");
        SettleFailure(od, true, od.stMsg.szText);
        PostOprtMsg(od, nOperate, MSG_FAIL);
    } else if (!OprtFailure(od).told) {
        SetOprtText(od, u"未能完成操作!");
        SettleFailure(od, false, od.stMsg.szText);
        PostOprtMsg(od, nOperate, MSG_FAIL);
    } else {
        SettleFailure(od, false, od.stMsg.szText);
    }
    od.bRunning = 0;
    if (nResult)
        return {};
    return OprtFailure(od);
}
