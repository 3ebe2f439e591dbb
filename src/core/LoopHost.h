#pragma once
// A host without a window: one loop thread that delivers the core's messages in order,
// runs its timers and the routines handed over to the "user interface thread". The
// command-line front end and the tests use it.

#include "core/Host.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class LoopHost : public IHost {
public:
    // Runs on the loop thread for every message; posted tells Post from Send.
    using Handler =
        std::function<void(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam, bool posted)>;

    explicit LoopHost(Handler handler);
    ~LoopHost() override;
    LoopHost(const LoopHost&) = delete;
    LoopHost& operator=(const LoopHost&) = delete;

    void Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) override;
    void KillTimer(std::uint32_t id) override;
    void RunOnUiThread(std::function<void()> fn) override;

    // Queues fn for the loop thread and returns at once.
    void PostJob(std::function<void()> fn);
    bool OnHostThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // Ends the loop after the job it is running; queued jobs are dropped. Idempotent.
    // An owner whose handler uses its own members calls this before they go away.
    void Stop();

private:
    struct Timer {
        std::uint32_t ms;
        std::chrono::steady_clock::time_point next;
        std::function<void()> fn;
    };
    void Loop();
    void Enqueue(std::function<void()> job, bool wait);

    Handler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::map<std::uint32_t, Timer> m_timers;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once everything above exists
};
