#include "app/KSeal.h"

#include "core/Log.h"
#include "core/Text.h"
#include "device/Eject.h"
#include "device/Removable.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <string>

namespace {

// Lets the engine go again however the eject ends.
class EngineHold {
public:
    explicit EngineHold(tagOprtData& od) : m_od(od) {
        std::int32_t idle = 0;
        m_held = m_od.bRunning.compare_exchange_strong(idle, 1);
    }
    ~EngineHold() {
        if (m_held)
            m_od.bRunning = 0;
    }
    EngineHold(const EngineHold&) = delete;
    EngineHold& operator=(const EngineHold&) = delete;
    bool Held() const { return m_held; }

private:
    tagOprtData& m_od;
    bool m_held = false;
};

EjectResult Logged(const std::u16string& mountPoint, EjectResult r) {
    std::string line = "eject " + U16ToUtf8(mountPoint) + ": " + std::string(EjectStatusName(r.status));
    if (!r.strError.empty())
        line += " " + r.strError;
    StrLog(line.c_str(), 0);
    if (r.failure)
        r.failure.Log();
    return r;
}

}  // namespace

EjectResult CKSeal::EjectPhone(std::u16string_view mountPoint) {
    const std::u16string mount = NormalMountPoint(mountPoint);
    // The engine admits one thing on the phone at a time: a step, or letting go of it.
    // Holding it keeps a step from starting on a card that is being unmounted.
    const EngineHold hold(stOprtData);
    if (!hold.Held() || bCheckData)
        return Logged(mount, EjectRefused(EjectStatus::Running, kEjectRunningText));
    EjectResult r = EjectVolume(ToFsPath(mount));
    if (!r.Done())
        return Logged(mount, std::move(r));
    // Gone as if pulled out, without waiting for the mount table to tell.
    const CDevice* current = stOprtData.pDevice;
    const auto* disk = dynamic_cast<const CUDisk*>(current);
    if (disk && NormalMountPoint(U16View(disk->m_cUName)) == mount) {
        SetDeviceState(nullptr);
        MoveAllUDisk();
    } else {
        MoveUDisk(mount);
    }
    return Logged(mount, std::move(r));
}
