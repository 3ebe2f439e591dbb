#pragma once
// The worker threads a panel starts (data operations, account and feedback requests).
// Each is joined once it has ended, when its owner goes, and at exit (JoinAll), so no
// thread outlives the state it works on.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kestrel {

class UiWorker {
public:
    UiWorker();
    ~UiWorker();
    UiWorker(const UiWorker&) = delete;
    UiWorker& operator=(const UiWorker&) = delete;

    // Starts fn on a new thread. UI thread only. A thread still handing its end step to
    // the UI thread may be the caller: it is kept and joined later.
    void Start(std::function<void()> fn);
    // True while a started thread has not finished its function, unless its end step has
    // already called Ended: once the user sees the result, the thread's last instructions
    // must not refuse the next attempt.
    bool Running() const;
    // The task's end step has run (UI thread).
    void Ended() { m_bEnded = true; }
    // Waits for every thread of this owner. The UI thread must not be needed by them
    // (the host's exit state lets their hand-overs return).
    void Join();

    // Joins the threads of every owner (exit).
    static void JoinAll();

private:
    struct Thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinished();
    std::vector<Thread> m_threads;
    bool m_bEnded = false;
};

}  // namespace kestrel
