/*
 * Runs jobs and timer callbacks one at a time on a single thread. Send, Post, RunOnUiThread and
 * PostJob all go through Enqueue into m_jobs, and Loop takes them out in order. The mutex guards
 * the queue, the timers and the stop flag, and is released while a job or callback runs, so that
 * these can call back into the host.
 */
#include "CliHost.h"

#include <future>

CliHost::CliHost(Handler handler) : m_handler(std::move(handler)), m_thread([this] { Loop(); }) {}

CliHost::~CliHost() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void CliHost::Loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Jobs go first: timers are looked at only when the queue is empty.
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        auto wake = now + std::chrono::seconds(1);
        bool fired = false;
        for (auto& [id, t] : m_timers) {
            if (t.next <= now) {
                // Counted from now, not from the missed due time: a 500 ms timer due at 1.0 s but
                // seen at 1.2 s is next due at 1.7 s.
                t.next = now + std::chrono::milliseconds(t.ms);
                // A copy, because the callback may kill or replace its own timer while it runs.
                auto fn = t.fn;
                lock.unlock();
                fn();
                lock.lock();
                fired = true;
                break;  // the timer map may have changed meanwhile
            }
            wake = std::min(wake, t.next);
        }
        if (!fired)
            m_cv.wait_until(lock, wake);
    }
}

void CliHost::Enqueue(std::function<void()> job, bool wait) {
    // Queuing here would block the only thread that could run the job.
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
    std::promise<void> done;
    auto fut = done.get_future();
    {
        std::lock_guard lock(m_mutex);
        // Capturing by reference works because the caller stays in this function until done is
        // set.
        m_jobs.push_back([&] {
            job();
            done.set_value();
        });
    }
    m_cv.notify_all();
    fut.wait();
}

void CliHost::Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    Enqueue([=, this] { m_handler(msg, wParam, lParam); }, true);
}

void CliHost::Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    Enqueue([=, this] { m_handler(msg, wParam, lParam); }, false);
}

void CliHost::SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        // An id already in use gets the new interval and callback.
        m_timers[id] = Timer{ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                             std::move(fn)};
    }
    // Wakes Loop to work out its wake time again, since the new timer may be due sooner.
    m_cv.notify_all();
}

void CliHost::KillTimer(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

void CliHost::RunOnUiThread(std::function<void()> fn) { Enqueue(std::move(fn), true); }

void CliHost::PostJob(std::function<void()> fn) { Enqueue(std::move(fn), false); }
