#pragma once
// The worker thread of a panel: runs a web request off the user-interface thread, then
// hands its end step to that thread and waits for it. A panel has one at a time.
// Every worker is joined at exit, after the host stopped running hand-overs and web
// requests were aborted, so a late reply changes nothing.

#include <atomic>
#include <functional>
#include <thread>

namespace kestrel {

class PanelWorker {
public:
    PanelWorker();
    ~PanelWorker();
    PanelWorker(const PanelWorker&) = delete;
    PanelWorker& operator=(const PanelWorker&) = delete;

    // True from Start until the end step has run (or was dropped).
    bool Running() const { return m_bRunning.load(); }
    // UI thread only, and only while not Running.
    void Start(std::function<void()> work, std::function<void()> end);
    void Join();

    // Joins every worker that exists (UI thread, at exit).
    static void JoinAll();

private:
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
};

}  // namespace kestrel
