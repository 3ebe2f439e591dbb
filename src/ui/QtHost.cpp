/*
 * Brings calls from other threads onto the thread this object lives in. Send, the timer calls and
 * RunOnUiThread go through RunBlocking, which queues the function and waits for it, while Post
 * queues and returns. m_callMutex guards the exit flag and the count of waiting callers, which
 * BeginExit brings down to zero.
 */
#include "ui/QtHost.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <memory>

QtHost::QtHost(Handler handler) : m_handler(std::move(handler)) {}

QtHost::~QtHost() { BeginExit(); }

bool QtHost::OnHostThread() const { return QThread::currentThread() == thread(); }

void QtHost::RunBlocking(std::function<void()> fn) {
    // Queueing from the host thread would make it wait for itself.
    if (OnHostThread()) {
        fn();
        return;
    }
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(m_callMutex);
        if (m_bExiting)
            return;
        // Counted under the same lock as the flag test, so BeginExit either sees this caller or
        // turns it away.
        ++m_nWaiting;
    }
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn), done] {
            bool run;
            {
                std::lock_guard lock(m_callMutex);
                // Tested again because the exit may have begun while the call was queued; the
                // caller is released either way.
                run = !m_bExiting;
            }
            if (run)
                fn();
            {
                std::lock_guard lock(m_callMutex);
                *done = true;
                --m_nWaiting;
            }
            m_callDone.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_callMutex);
    m_callDone.wait(lock, [&] { return *done; });
}

void QtHost::BeginExit() {
    {
        std::lock_guard lock(m_callMutex);
        m_bExiting = true;
    }
    // Release every worker still waiting for this thread.
    for (;;) {
        {
            std::lock_guard lock(m_callMutex);
            if (m_nWaiting == 0)
                break;
        }
        // Runs the queued calls without the event loop; this must happen on the host thread. The
        // loop repeats because a worker may be counted but not yet have queued its call.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void QtHost::Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    RunBlocking([=, this] { m_handler(msg, wParam, lParam); });
}

void QtHost::Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    QMetaObject::invokeMethod(
        this, [=, this] { m_handler(msg, wParam, lParam); }, Qt::QueuedConnection);
}

void QtHost::SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) {
    RunBlocking([this, id, ms, fn = std::move(fn)]() mutable {
        // Creates the entry on first use; a later call with the same id replaces the function and
        // restarts the interval.
        HostTimer& t = m_timers[id];
        if (!t.timer) {
            t.timer = new QTimer(this);
            connect(t.timer, &QTimer::timeout, this, [this, id] {
                const auto it = m_timers.find(id);
                if (it == m_timers.end() || !it->second.fn)
                    return;
                // The copy keeps the running function alive if it calls SetTimer or KillTimer for
                // its own id.
                const std::function<void()> run = it->second.fn;  // it may replace itself
                run();
            });
        }
        t.fn = std::move(fn);
        t.timer->start(static_cast<int>(ms));
    });
}

void QtHost::KillTimer(std::uint32_t id) {
    RunBlocking([this, id] {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        // The QTimer stays in the map for reuse by a later SetTimer.
        it->second.timer->stop();
        it->second.fn = nullptr;
    });
}

void QtHost::RunOnUiThread(std::function<void()> fn) { RunBlocking(std::move(fn)); }
