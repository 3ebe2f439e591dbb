/*
 * Keeps the engine's current phone in step with volume events. The volume monitor's report calls
 * DeviceChange, which on the phone's removal aborts its operation, unless that is a download, and
 * then clears the device through SetDeviceState. The raw pointer in stOprtData and the shared
 * records behind it change together under currentMutex.
 */
#include "app/KSeal.h"

#include "app/DeviceChangeReport.h"
#include "device/Removable.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <memory>
#include <mutex>

namespace {

// The phone's own volume was reported gone: even when a card is back at the same place
// already, it is another attachment, to be identified afresh.
bool OnVolume(CDevice* pDevice, std::u16string_view mountPoint) {
    const std::shared_ptr<CUDisk> disk = RetainUDisk(pDevice);
    // An empty mount point matches no phone, which leaves the decision to IsDeviceMove.
    return disk && !mountPoint.empty() &&
           NormalMountPoint(U16View(disk->m_cUName)) == NormalMountPoint(mountPoint);
}

}  // namespace

void CKSeal::SetDeviceState(CDevice* pDevice) {
    std::shared_ptr<CUDisk> released;  // destroyed outside the lock
    {
        std::lock_guard lock(currentMutex);
        if (pDevice) {
            released = std::move(pRetired);
            pRetired = nullptr;
            if (pCurrent.get() != pDevice) {
                pRetired = std::move(pCurrent);
                pCurrent = RetainUDisk(pDevice);
            }
        } else if (pCurrent) {
            // With A current and B retired, null releases B and retires A; a second null finds no
            // current record and leaves A held.
            released = std::move(pRetired);
            pRetired = std::move(pCurrent);
            pCurrent = nullptr;
        }
        stOprtData.pDevice = pDevice;
    }
    if (hMainWnd && frmMainWnd)
        hMainWnd->RunOnUiThread([this] {
            if (frmMainWnd)
                frmMainWnd->SetDeviceInfo();
        });
}

void CKSeal::DeviceChange(std::uint32_t wParam, std::u16string_view mountPoint) {
    CDevice* pDevice = stOprtData.pDevice;
    if (wParam == DBT_DEVICEARRIVAL) {
        // While a phone is current, an arrival changes nothing.
        if (!pDevice)
            GetUDisk(mountPoint);
        return;
    }
    if (wParam != DBT_DEVICEREMOVECOMPLETE)
        return;
    if (pDevice && (IsDeviceMove(pDevice) || OnVolume(pDevice, mountPoint))) {
        // A download to the PC goes on without the phone.
        if (!(frmMainWnd && frmMainWnd->IsInDownloadStep()))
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
    // Declared before the lock, so they are destroyed after it is released and no record is let go
    // under currentMutex.
    std::shared_ptr<CUDisk> current, retired;
    std::lock_guard lock(currentMutex);
    stOprtData.pDevice = nullptr;
    current = std::move(pCurrent);
    retired = std::move(pRetired);
}

CVolumeMonitor::Report DeviceChangeReport(CKSeal& seal) {
    // The engine is captured by reference, so the monitor must stop before the engine is
    // destroyed; StopWorkers sees to that.
    return [&seal](std::uint32_t nEvent, const std::u16string& mountPoint) {
        seal.DeviceChange(nEvent, mountPoint);
    };
}
