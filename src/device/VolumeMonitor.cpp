#include "device/VolumeMonitor.h"

#include "core/Text.h"
#include "device/Removable.h"

#include <deque>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

// Events wait here until the host's thread takes them; shared with the hand-over timer
// so a late tick never touches a destroyed monitor.
struct CVolumeMonitor::Queue {
    std::mutex mutex;
    std::deque<std::pair<std::uint32_t, std::u16string>> events;
    Report report;
    bool closed = false;
};

namespace {

// How often the host's thread looks for reported events.
constexpr std::uint32_t kHandOverMs = 200;

// Mounts by their mount id; KESTREL_REMOVABLE folders by device and inode: a card
// unmounted from such a folder leaves the folder, which must not count as the card still
// there, and a folder renamed away and back counts as pulled out and put back.
CVolumeMonitor::Volumes PresentVolumes() {
    CVolumeMonitor::Volumes out;
    for (const auto& e : ReadMountTable())
        out[e.strMountPoint] = e.nMountId;
    for (const auto& f : RemovableFolders()) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            out[f] = (static_cast<std::uint64_t>(st.st_dev) << 32) ^ st.st_ino;
    }
    return out;
}

}  // namespace

CVolumeMonitor::~CVolumeMonitor() { Stop(); }

int CVolumeMonitor::Start(IHost* host, Report report) {
    if (m_thread.joinable() || !host || !report)
        return 0;
    m_mountFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        if (m_mountFd >= 0)
            ::close(m_mountFd);
        m_mountFd = -1;
        return 0;
    }
    m_host = host;
    m_queue = std::make_shared<Queue>();
    m_queue->report = std::move(report);
    // The host's thread collects the events with a timer of its own: the watching thread
    // never calls into the host, so Stop may wait for it on any thread.
    host->SetTimer(KS_TIMER_VOLUME, kHandOverMs, [queue = m_queue] {
        for (;;) {
            std::pair<std::uint32_t, std::u16string> e;
            {
                std::lock_guard lock(queue->mutex);
                if (queue->closed || queue->events.empty())
                    return;
                e = std::move(queue->events.front());
                queue->events.pop_front();
            }
            queue->report(e.first, e.second);
        }
    });
    m_stop = false;
    // Taken here, so a volume arriving right after Start is reported.
    m_thread = std::thread([this, known = PresentVolumes()]() mutable { Run(std::move(known)); });
    return 1;
}

void CVolumeMonitor::Stop() {
    if (!m_thread.joinable())
        return;
    m_stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->closed = true;
        m_queue->events.clear();
    }
    m_host->KillTimer(KS_TIMER_VOLUME);
    if (m_mountFd >= 0)
        ::close(m_mountFd);
    ::close(m_wakeFd);
    m_mountFd = m_wakeFd = -1;
}

void CVolumeMonitor::Run(Volumes known) {
    while (!m_stop) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_mountFd, POLLPRI, 0}};
        // The mount table signals changes at once; the folders are looked at every second.
        ::poll(fds, m_mountFd >= 0 ? 2 : 1, 1000);
        if (m_stop)
            break;
        Volumes now = PresentVolumes();
        std::deque<std::pair<std::uint32_t, std::u16string>> found;
        for (const auto& [mp, id] : known) {
            const auto it = now.find(mp);
            if (it == now.end() || it->second != id)
                found.emplace_back(DBT_DEVICEREMOVECOMPLETE, MountPointKey(mp));
        }
        for (const auto& [mp, id] : now) {
            const auto it = known.find(mp);
            if (it == known.end() || it->second != id)
                found.emplace_back(DBT_DEVICEARRIVAL, MountPointKey(mp));
        }
        known = std::move(now);
        if (found.empty())
            continue;
        std::lock_guard lock(m_queue->mutex);
        for (auto& e : found)
            m_queue->events.push_back(std::move(e));
    }
}
