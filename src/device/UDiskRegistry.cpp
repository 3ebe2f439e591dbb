/*
 * Keeps one shared record per mount point and drops it on request or once its volume is gone. Get
 * and Move both normalize the path first, so they agree on the key. One mutex guards two maps:
 * m_disks owns the records, while m_made only observes them by address, so Retain can still find a
 * dropped record that someone holds.
 */
#include "device/UDiskRegistry.h"

#include "device/Removable.h"

CUDiskRegistry g_UDisk;

std::shared_ptr<CUDisk> CUDiskRegistry::Get(std::u16string_view mountPoint) {
    const std::u16string key = NormalMountPoint(mountPoint);
    std::lock_guard lock(m_mutex);
    auto& slot = m_disks[key];
    if (!slot) {
        slot = std::make_shared<CUDisk>(key);
        // Dead entries are swept only here, when a record is made, so m_made does not grow with
        // each remount.
        for (auto it = m_made.begin(); it != m_made.end();)
            it = it->second.expired() ? m_made.erase(it) : std::next(it);
        m_made[slot.get()] = slot;
    }
    return slot;
}

void CUDiskRegistry::Move(std::u16string_view mountPoint) {
    const std::u16string key = NormalMountPoint(mountPoint);
    std::shared_ptr<CUDisk> gone;  // released outside the lock
    std::lock_guard lock(m_mutex);
    auto it = m_disks.find(key);
    if (it != m_disks.end()) {
        gone = std::move(it->second);
        m_disks.erase(it);
    }
}

void CUDiskRegistry::MoveGone() {
    std::vector<std::u16string> keys = MountPoints();
    std::vector<std::u16string> vanished;
    for (const auto& k : keys)  // file system queries without holding the lock
        if (!IsVolumePresent(k))
            vanished.push_back(k);
    // Move takes m_mutex itself, and a std::mutex must not be locked twice by one thread, so no
    // lock is held here.
    for (const auto& k : vanished)
        Move(k);
}

void CUDiskRegistry::MoveAll() {
    // Declared before the lock, so the records are released after the unlock.
    std::map<std::u16string, std::shared_ptr<CUDisk>> gone;
    std::lock_guard lock(m_mutex);
    gone.swap(m_disks);
}

std::shared_ptr<CUDisk> CUDiskRegistry::Retain(const CDevice* pDevice) {
    if (!pDevice)
        return nullptr;
    std::lock_guard lock(m_mutex);
    // The pointer is only a key and is never dereferenced; a record that died but was not yet
    // swept gives null from lock().
    auto it = m_made.find(pDevice);
    return it == m_made.end() ? nullptr : it->second.lock();
}

std::vector<std::u16string> CUDiskRegistry::MountPoints() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::u16string> keys;
    for (const auto& [k, v] : m_disks)
        keys.push_back(k);
    return keys;
}

std::shared_ptr<CUDisk> GetUDisk(std::u16string_view mountPoint) { return g_UDisk.Get(mountPoint); }

void MoveUDisk(std::u16string_view mountPoint) { g_UDisk.Move(mountPoint); }

void IsUDiskMove() { g_UDisk.MoveGone(); }

void MoveAllUDisk() { g_UDisk.MoveAll(); }

std::int32_t IsDeviceMove(CDevice* pDevice) {
    if (!pDevice)
        return 0;
    return pDevice->PNDGetFileAttributes(pDevice->m_szAppPath) == INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

std::shared_ptr<CUDisk> RetainUDisk(const CDevice* pDevice) { return g_UDisk.Retain(pDevice); }
