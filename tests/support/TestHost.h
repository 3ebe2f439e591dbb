#pragma once
// A host with its own thread and loop that records every message it is given.

#include "core/Host.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHost : public IHost {
public:
    struct Record {
        std::uint32_t msg = 0;
        std::intptr_t wParam = 0;
        std::intptr_t lParam = 0;
        bool posted = false;
        std::u16string text;         // UMSG_SHOWMSG: the text wParam pointed at
        std::int64_t curSize = 0;    // filled by the snapshot hook, if set
        std::int64_t totalSize = 0;
        std::u16string stateText;
    };

    TestHost();
    ~TestHost() override;

    void Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) override;
    void KillTimer(std::uint32_t id) override;
    void RunOnUiThread(std::function<void()> fn) override;

    // Called on the host's thread for every message before it is recorded; lets a test
    // copy shared state (such as a progress block) as it was at that moment.
    void SetSnapshot(std::function<void(Record&)> fn);
    // Called on the host's thread after a message was recorded.
    void SetHandler(std::function<void(const Record&)> fn);

    std::vector<Record> Records() const;
    std::vector<Record> Records(std::uint32_t msg) const;
    void Clear();
    // Waits until a record matching pred exists; false on timeout.
    bool WaitFor(const std::function<bool(const Record&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool OnHostThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct Timer {
        std::uint32_t ms;
        std::chrono::steady_clock::time_point next;
        std::function<void()> fn;
    };
    void Loop();
    void Deliver(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam, bool posted);
    void Enqueue(std::function<void()> job, bool wait);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_recorded;
    std::deque<std::function<void()>> m_jobs;
    std::map<std::uint32_t, Timer> m_timers;
    std::vector<Record> m_records;
    std::function<void(Record&)> m_snapshot;
    std::function<void(const Record&)> m_handler;
    bool m_stop = false;
    std::thread m_thread;
};
