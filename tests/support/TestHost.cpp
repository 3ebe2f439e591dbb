#include "TestHost.h"

#include "core/Text.h"

#include <future>

TestHost::TestHost() : m_thread([this] { Loop(); }) {}

TestHost::~TestHost() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void TestHost::Loop() {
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

void TestHost::Enqueue(std::function<void()> job, bool wait) {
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
        m_jobs.push_back([&] {
            job();
            done.set_value();
        });
    }
    m_cv.notify_all();
    fut.wait();
}

void TestHost::Deliver(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam, bool posted) {
    Record r;
    r.msg = msg;
    r.wParam = wParam;
    r.lParam = lParam;
    r.posted = posted;
    if (msg == UMSG_SHOWMSG && wParam)
        r.text = U16View(reinterpret_cast<const char16_t*>(wParam));
    std::function<void(Record&)> snap;
    std::function<void(const Record&)> handler;
    {
        std::lock_guard lock(m_mutex);
        snap = m_snapshot;
        handler = m_handler;
    }
    if (snap)
        snap(r);
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(r);
    }
    m_recorded.notify_all();
    if (handler)
        handler(r);
}

void TestHost::Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    Enqueue([=, this] { Deliver(msg, wParam, lParam, false); }, true);
}

void TestHost::Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    Enqueue([=, this] { Deliver(msg, wParam, lParam, true); }, false);
}

void TestHost::SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        m_timers[id] = Timer{ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                             std::move(fn)};
    }
    m_cv.notify_all();
}

void TestHost::KillTimer(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

void TestHost::RunOnUiThread(std::function<void()> fn) { Enqueue(std::move(fn), true); }

void TestHost::SetSnapshot(std::function<void(Record&)> fn) {
    std::lock_guard lock(m_mutex);
    m_snapshot = std::move(fn);
}

void TestHost::SetHandler(std::function<void(const Record&)> fn) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(fn);
}

std::vector<TestHost::Record> TestHost::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<TestHost::Record> TestHost::Records(std::uint32_t msg) const {
    std::lock_guard lock(m_mutex);
    std::vector<Record> out;
    for (const auto& r : m_records)
        if (r.msg == msg)
            out.push_back(r);
    return out;
}

void TestHost::Clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

bool TestHost::WaitFor(const std::function<bool(const Record&)>& pred,
                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_recorded.wait_for(lock, timeout, [&] {
        for (const auto& r : m_records)
            if (pred(r))
                return true;
        return false;
    });
}
