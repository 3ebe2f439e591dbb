#include "app/KSeal.h"

#include "app/DeviceChangeReport.h"
#include "device/Removable.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_currentMutex;
// The current device's record, and the one current before it: a worker that picked up
// the old pointer just before the phone was pulled out may still use it, so it is let
// go only when another phone becomes current (or at shutdown).
std::shared_ptr<CUDisk> g_pCurrent;
std::shared_ptr<CUDisk> g_pRetired;

// The phone's own volume was reported gone: even when a card is back at the same place
// already, it is another attachment, to be identified afresh.
bool OnVolume(CDevice* pDevice, std::u16string_view mountPoint) {
    const std::shared_ptr<CUDisk> disk = RetainUDisk(pDevice);
    return disk && !mountPoint.empty() &&
           NormalMountPoint(U16View(disk->m_cUName)) == NormalMountPoint(mountPoint);
}

}  // namespace

void CKSeal::SetDeviceState(CDevice* pDevice) {
    std::shared_ptr<CUDisk> released;  // destroyed outside the lock
    {
        std::lock_guard lock(g_currentMutex);
        if (pDevice) {
            released = std::move(g_pRetired);
            g_pRetired = nullptr;
            if (g_pCurrent.get() != pDevice) {
                g_pRetired = std::move(g_pCurrent);
                g_pCurrent = RetainUDisk(pDevice);
            }
        } else if (g_pCurrent) {
            released = std::move(g_pRetired);
            g_pRetired = std::move(g_pCurrent);
            g_pCurrent = nullptr;
        }
        stOprtData.pDevice = pDevice;
    }
    if (g_hMainWnd && g_frmMainWnd)
        g_hMainWnd->RunOnUiThread([] {
            if (g_frmMainWnd)
                g_frmMainWnd->SetDeviceInfo();
        });
}

void CKSeal::DeviceChange(std::uint32_t wParam, std::u16string_view mountPoint) {
    CDevice* pDevice = stOprtData.pDevice;
    if (wParam == DBT_DEVICEARRIVAL) {
        if (!pDevice)
            GetUDisk(mountPoint);
        return;
    }
    if (wParam != DBT_DEVICEREMOVECOMPLETE)
        return;
    if (pDevice && (IsDeviceMove(pDevice) || OnVolume(pDevice, mountPoint))) {
        // A download to the PC goes on without the phone.
        if (!(g_frmMainWnd && g_frmMainWnd->IsInDownloadStep()))
            AbortOprtData(stOprtData, pDevice, kestrel::FailureKind::DeviceGone);
        SetDeviceState(nullptr);
        MoveAllUDisk();
    } else {
        MoveUDisk(mountPoint);
        IsUDiskMove();
    }
}

void CKSeal::FreeDevice() {
    stOprtData.stData.stDataInfo.FreeDataVer();
    MoveAllUDisk();
    std::shared_ptr<CUDisk> current, retired;
    std::lock_guard lock(g_currentMutex);
    stOprtData.pDevice = nullptr;
    current = std::move(g_pCurrent);
    retired = std::move(g_pRetired);
}

CVolumeMonitor::Report DeviceChangeReport() {
    return [](std::uint32_t nEvent, const std::u16string& mountPoint) {
        CKSeal::DeviceChange(nEvent, mountPoint);
    };
}
