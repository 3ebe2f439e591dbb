#pragma once
// Entries inflated and checked on a second thread a little ahead of the unpack, so that
// one core writes files while the other inflates the next ones. The unpack still
// creates every file itself and gets the same verdict on an entry's data as when it
// inflates the entry alone.

#include "archive/Unzip.h"
#include "archive/ZipData.h"
#include "archive/ZipSource.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CUnpackAhead {
public:
    // entries: every entry by index; those not wanted (folders, refused ones) are left to
    // the caller, as are those too large to hold in memory. The source must outlive this.
    CUnpackAhead(const CZipSource& source, std::vector<TZipData> entries, std::vector<bool> wanted);
    ~CUnpackAhead();
    CUnpackAhead(const CUnpackAhead&) = delete;
    CUnpackAhead& operator=(const CUnpackAhead&) = delete;

    // Null when no second thread can be had.
    static std::unique_ptr<CUnpackAhead> Start(const CZipSource& source, std::vector<TZipData> entries,
                                               std::vector<bool> wanted);

    // Writes entry `index` to fd when the thread has it or is at it (waiting for it then)
    // and answers as CEntryUnpacker::Unpack would; nothing when the thread does not hold
    // the entry, which the caller then unpacks itself. The thread moves on past `index`.
    std::optional<ZRESULT> WriteTo(std::size_t index, int fd);

private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        std::size_t capacity = 0;
    };
    struct Slot {
        Buffer buffer;
        std::size_t size = 0;
        bool done = false;
        ZRESULT code = ZR_OK;
        int error = 0;  // errno of a failed read
    };

    void Run();
    // Both under the lock.
    Buffer TakeBuffer(std::size_t size);
    void Release(Slot& slot);

    const CZipSource& m_source;
    const std::vector<TZipData> m_entries;
    std::vector<bool> m_wanted;
    CEntryUnpacker m_unpacker;  // the thread's own

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;               // the next entry the thread may take up
    std::map<std::size_t, Slot> m_slots;  // entries taken up, by index
    std::size_t m_held = 0;               // bytes the slots' buffers hold
    std::vector<Buffer> m_free;           // buffers to reuse: no fresh pages for every entry
    std::size_t m_freeBytes = 0;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once everything above is set
};
