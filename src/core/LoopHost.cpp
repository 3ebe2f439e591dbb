/*
 * Runs one loop thread that takes queued jobs and due timers one at a time. Send, Post, PostJob
 * and RunOnUiThread all become jobs through Enqueue, which either waits for the job or returns at
 * once. Jobs, timers and the stop flag share one mutex, and Loop lets go of it around each
 * callback so that callbacks can queue work or change timers.
 */
#include "core/LoopHost.h"

#include <future>

LoopHost::LoopHost(Handler handler) : m_handler(std::move(handler)), m_thread([this] { Loop(); }) {}

LoopHost::~LoopHost() { Stop(); }

void LoopHost::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // A handler may call Stop itself; a thread cannot join itself, so the loop then ends once that
    // job returns.
    if (m_thread.joinable() && !OnHostThread())
        m_thread.join();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_jobs);
    }
    // Destroyed here, outside the lock: each releases a sender still waiting for it.
}

void LoopHost::Loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        auto due = m_timers.end();
        auto wake = now + std::chrono::seconds(1);
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.next <= now) {
                due = it;
                break;
            }
            wake = std::min(wake, it->second.next);
        }
        if (due != m_timers.end()) {
            // Counted from now, not from the missed due time: a 100 ms timer picked up 30 ms late
            // runs next 130 ms after it was due.
            due->second.next = now + std::chrono::milliseconds(due->second.ms);
            auto fn = due->second.fn;  // the timer may be killed while it runs
            lock.unlock();
            fn();
            lock.lock();
            continue;
        }
        m_cv.wait_until(lock, wake);
    }
}

void LoopHost::Enqueue(std::function<void()> job, bool wait) {
    // Queueing and waiting here would block the only thread that could run the job.
    if (wait && OnHostThread()) {
        job();
        return;
    }
    if (!wait) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_cv.notify_all();
        return;
    }
    // The job owns the promise: a loop stopped before running it still releases the waiter.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    {
        std::lock_guard lock(m_mutex);
        // Checked under the lock that guards the push, so no waiter can queue a job after Stop has
        // emptied the queue.
        if (m_stop)
            return;
        m_jobs.push_back([job = std::move(job), done = std::move(done)] {
            job();
            done->set_value();
        });
    }
    m_cv.notify_all();
    // wait, not get: a dropped job breaks its promise, and get would throw.
    fut.wait();
}

void LoopHost::Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    Enqueue([=, this] { m_handler(msg, wParam, lParam, false); }, true);
}

void LoopHost::Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    Enqueue([=, this] { m_handler(msg, wParam, lParam, true); }, false);
}

void LoopHost::SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        m_timers[id] =
            Timer{ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(fn)};
    }
    m_cv.notify_all();
}

void LoopHost::KillTimer(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

void LoopHost::RunOnUiThread(std::function<void()> fn) { Enqueue(std::move(fn), true); }

void LoopHost::PostJob(std::function<void()> fn) { Enqueue(std::move(fn), false); }
