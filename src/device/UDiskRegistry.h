#pragma once
// The registry of disk records, one per mounted volume, keyed by its mount point.
// Records are shared: the registry, the current device and a running operation each
// hold a reference, so a record stays valid after its volume vanished and the registry
// let go of it.

#include "device/Device.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CUDiskRegistry {
public:
    std::shared_ptr<CUDisk> Get(std::u16string_view mountPoint);
    void Move(std::u16string_view mountPoint);
    void MoveGone();
    void MoveAll();
    std::shared_ptr<CUDisk> Retain(const CDevice* pDevice);
    std::vector<std::u16string> MountPoints() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::u16string, std::shared_ptr<CUDisk>> m_disks;
    // Every record handed out, by address, so a plain pointer can be turned back into
    // a reference while anyone still holds the record.
    std::map<const CDevice*, std::weak_ptr<CUDisk>> m_made;
};

extern CUDiskRegistry g_UDisk;

// The volume's record, created empty (m_cUName = the mount point) when missing.
std::shared_ptr<CUDisk> GetUDisk(std::u16string_view mountPoint);
// Drops the volume's record, if there is one.
void MoveUDisk(std::u16string_view mountPoint);
// Drops every record whose volume is no longer there.
void IsUDiskMove();
void MoveAllUDisk();
// 1 when the device's navigation data root is gone, else 0.
std::int32_t IsDeviceMove(CDevice* pDevice);
// A reference to a record made by the registry, still held by someone; null otherwise.
std::shared_ptr<CUDisk> RetainUDisk(const CDevice* pDevice);
