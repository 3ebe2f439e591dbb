#pragma once
// The command-line front end's host: one loop thread that delivers the core's messages,
// runs its timers and the routines handed over to the "user interface thread".

#include "core/Host.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class CliHost : public IHost {
public:
    using Handler = std::function<void(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam)>;

    explicit CliHost(Handler handler);
    ~CliHost() override;
    CliHost(const CliHost&) = delete;
    CliHost& operator=(const CliHost&) = delete;

    void Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) override;
    void KillTimer(std::uint32_t id) override;
    void RunOnUiThread(std::function<void()> fn) override;

    // Queues fn for the loop thread and returns at once.
    void PostJob(std::function<void()> fn);
    bool OnHostThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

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
