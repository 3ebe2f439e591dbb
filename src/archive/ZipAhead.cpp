#include "archive/ZipAhead.h"

#include "core/FdIo.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

// What the thread may hold ahead: enough to keep it busy while a file is written, and
// little enough that the data is still in the processor's cache when it is (further
// ahead, writing it costs more than inflating it took).
constexpr std::size_t kAheadBytes = 2 * 1024 * 1024;
constexpr std::size_t kAheadEntries = 16;
constexpr std::size_t kBufferStep = 256 * 1024;

}  // namespace

CUnpackAhead::CUnpackAhead(const CZipSource& source, std::vector<TZipData> entries, std::vector<bool> wanted)
    : m_source(source), m_entries(std::move(entries)), m_wanted(std::move(wanted)) {
    m_wanted.resize(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_wanted[i] = m_wanted[i] && m_unpacker.FitsWhole(m_entries[i]);
    m_thread = std::thread(&CUnpackAhead::Run, this);
}

CUnpackAhead::~CUnpackAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::unique_ptr<CUnpackAhead> CUnpackAhead::Start(const CZipSource& source, std::vector<TZipData> entries,
                                                  std::vector<bool> wanted) {
    try {
        return std::make_unique<CUnpackAhead>(source, std::move(entries), std::move(wanted));
    } catch (const std::system_error&) {
        return nullptr;  // no thread to be had: the caller inflates everything itself
    }
}

CUnpackAhead::Buffer CUnpackAhead::TakeBuffer(std::size_t size) {
    auto best = m_free.end();
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->capacity >= size && (best == m_free.end() || it->capacity < best->capacity))
            best = it;
    }
    if (best == m_free.end())
        return {};
    Buffer b = std::move(*best);
    m_free.erase(best);
    m_freeBytes -= b.capacity;
    return b;
}

void CUnpackAhead::Release(Slot& slot) {
    m_held -= slot.buffer.capacity;
    if (m_freeBytes + slot.buffer.capacity <= kAheadBytes) {
        m_freeBytes += slot.buffer.capacity;
        m_free.push_back(std::move(slot.buffer));
    }
}

void CUnpackAhead::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_next < m_entries.size() && !m_wanted[m_next])
            ++m_next;
        if (m_stop || m_next >= m_entries.size())
            return;  // the caller only ever moves it on
        const auto size = static_cast<std::size_t>(m_entries[m_next].uncompSize);
        if (!m_slots.empty() && (m_held + size > kAheadBytes || m_slots.size() >= kAheadEntries)) {
            m_changed.wait(lock);
            continue;
        }
        const std::size_t index = m_next++;
        Slot& slot = m_slots[index];  // stays in place: only a done slot is ever taken out
        slot.buffer = TakeBuffer(size);
        if (!slot.buffer.data) {
            // Whole steps, so that buffers fit later entries: fresh memory costs a page
            // fault for every page.
            slot.buffer.capacity = (size / kBufferStep + 1) * kBufferStep;
            slot.buffer.data = std::make_unique_for_overwrite<unsigned char[]>(slot.buffer.capacity);
        }
        slot.size = size;
        m_held += slot.buffer.capacity;
        lock.unlock();
        errno = 0;
        const ZRESULT code = m_unpacker.InflateWhole(m_source, m_entries[index], slot.buffer.data.get());
        const int error = errno;
        lock.lock();
        slot.code = code;
        slot.error = error;
        slot.done = true;
        m_changed.notify_all();
    }
}

std::optional<ZRESULT> CUnpackAhead::WriteTo(std::size_t index, int fd) {
    std::unique_lock lock(m_mutex);
    // The unpack goes in order: entries passed over will hardly be asked for, and their
    // room goes to the next ones.
    for (auto it = m_slots.begin(); it != m_slots.end() && it->first < index;) {
        if (it->second.done) {
            Release(it->second);
            it = m_slots.erase(it);
        } else {
            ++it;
        }
    }
    if (m_next <= index)
        m_next = index + 1;
    m_changed.notify_all();
    const auto at = m_slots.find(index);
    if (at == m_slots.end())
        return std::nullopt;
    m_changed.wait(lock, [&] { return at->second.done; });
    Slot slot = std::move(at->second);
    m_slots.erase(at);
    lock.unlock();

    // errno as the caller's own reading or writing would leave it: set only by a failure.
    ZRESULT zr = slot.code;
    int error = slot.error;
    if (zr == ZR_OK && !WriteFully(fd, slot.buffer.data.get(), slot.size)) {
        zr = ZR_WRITE;
        error = errno;
    }
    lock.lock();
    Release(slot);
    lock.unlock();
    m_changed.notify_all();
    if (error != 0)
        errno = error;
    return zr;
}
