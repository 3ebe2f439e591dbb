#pragma once
// A host with its own thread and loop that records every message it is given.

#include "core/LoopHost.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class TestHost : public IHost {
public:
    struct Record {
        std::uint32_t msg = 0;
        std::intptr_t wParam = 0;
        std::intptr_t lParam = 0;
        bool posted = false;
        std::u16string text;       // UMSG_SHOWMSG: the text wParam pointed at
        std::int64_t curSize = 0;  // filled by the snapshot hook, if set
        std::int64_t totalSize = 0;
        std::u16string stateText;
    };

    TestHost();
    ~TestHost() override;

    void Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override {
        m_loop.Send(msg, wParam, lParam);
    }
    void Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override {
        m_loop.Post(msg, wParam, lParam);
    }
    void SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) override {
        m_loop.SetTimer(id, ms, std::move(fn));
    }
    void KillTimer(std::uint32_t id) override { m_loop.KillTimer(id); }
    void RunOnUiThread(std::function<void()> fn) override { m_loop.RunOnUiThread(std::move(fn)); }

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
    bool OnHostThread() const { return m_loop.OnHostThread(); }

private:
    void Deliver(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam, bool posted);

    mutable std::mutex m_mutex;
    std::condition_variable m_recorded;
    std::vector<Record> m_records;
    std::function<void(Record&)> m_snapshot;
    std::function<void(const Record&)> m_handler;
    LoopHost m_loop;  // last: its thread delivers into the members above
};
