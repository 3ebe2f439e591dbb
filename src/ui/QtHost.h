#pragma once
// The desktop program's host: the core's messages, timers and hand-overs delivered on the
// Qt user-interface thread, as LoopHost does for the command line. The main window owns
// one and handles its messages.

#include "core/Host.h"

#include <QObject>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

class QTimer;

class QtHost : public QObject, public IHost {
    Q_OBJECT
public:
    // Runs on the UI thread for every message.
    using Handler = std::function<void(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam)>;

    explicit QtHost(Handler handler);
    ~QtHost() override;
    QtHost(const QtHost&) = delete;
    QtHost& operator=(const QtHost&) = delete;

    void Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) override;
    void KillTimer(std::uint32_t id) override;
    void RunOnUiThread(std::function<void()> fn) override;

    bool OnHostThread() const;
    // From here on, calls from worker threads return without waiting for the UI thread
    // (and without running): at exit the workers are joined while this thread waits.
    // Idempotent.
    void BeginExit();

private:
    void RunBlocking(std::function<void()> fn);

    Handler m_handler;
    struct HostTimer {
        QTimer* timer = nullptr;
        std::function<void()> fn;
    };
    std::map<std::uint32_t, HostTimer> m_timers;

    std::mutex m_callMutex;
    std::condition_variable m_callDone;
    bool m_bExiting = false;
    int m_nWaiting = 0;
};
