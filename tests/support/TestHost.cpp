/*
 * Passes every message from the loop through one function that copies it into a record, lets the
 * snapshot hook fill it in, stores it, wakes waiting tests and then calls the handler. The mutex
 * guards the records and both hooks, which tests set from their own threads.
 */
#include "TestHost.h"

#include "core/Text.h"

TestHost::TestHost()
    : m_loop([this](std::uint32_t msg, std::intptr_t w, std::intptr_t l, bool posted) {
          Deliver(msg, w, l, posted);
      }) {}

TestHost::~TestHost() { m_loop.Stop(); }

void TestHost::Deliver(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam, bool posted) {
    Record r;
    r.msg = msg;
    r.wParam = wParam;
    r.lParam = lParam;
    r.posted = posted;
    // The text is copied now, since wParam is just a pointer and the text may be gone later.
    if (msg == UMSG_SHOWMSG && wParam)
        r.text = U16View(reinterpret_cast<const char16_t*>(wParam));
    std::function<void(Record&)> snap;
    std::function<void(const Record&)> handler;
    {
        // The hooks are copied out and run unlocked, so they may call Records() or replace a hook
        // without a deadlock.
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

bool TestHost::WaitFor(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // pred runs with the mutex held, so it must not call back into Records() or Clear(). Older
    // records match as well.
    return m_recorded.wait_for(lock, timeout, [&] {
        for (const auto& r : m_records)
            if (pred(r))
                return true;
        return false;
    });
}
