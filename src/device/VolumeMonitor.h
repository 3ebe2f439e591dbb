#pragma once
// Notices volumes being mounted and unmounted (and KESTREL_REMOVABLE folders appearing
// and vanishing) and reports each one to the host's thread.

#include "core/Host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

// Event codes, as the device-change handling knows them.
constexpr std::uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr std::uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

// Host timer that hands the monitor's events over to the host's thread.
constexpr std::uint32_t KS_TIMER_VOLUME = 0x219;

class CVolumeMonitor {
public:
    using Report = std::function<void(std::uint32_t nEvent, const std::u16string& mountPoint)>;

    CVolumeMonitor() = default;
    ~CVolumeMonitor();
    CVolumeMonitor(const CVolumeMonitor&) = delete;
    CVolumeMonitor& operator=(const CVolumeMonitor&) = delete;

    // Starts watching. Volumes present now are not reported; every later arrival and
    // removal is, in order, through report on the host's thread. 1 = watching, 0 = failed.
    int Start(IHost* host, Report report);
    // Stops watching; reports not yet delivered are dropped. Safe on any thread (called
    // off the host's thread, a report already running there may still be finishing).
    void Stop();

    struct Queue;
    // What tells one mounting of a volume from the next at the same place, or a folder
    // of KESTREL_REMOVABLE with a card mounted on it from the folder left behind.
    using Volumes = std::map<std::string, std::uint64_t>;

private:
    void Run(Volumes known);

    IHost* m_host = nullptr;
    std::shared_ptr<Queue> m_queue;
    std::thread m_thread;
    int m_mountFd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
};
