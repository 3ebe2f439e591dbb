/*
 * Runs a panel's work on its own thread and then passes the end step to the host. Each object
 * enters itself in a list that JoinAll walks.
 */
#include "ui/PanelWorker.h"

#include "app/KSeal.h"
#include "core/Log.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace kestrel {

namespace {
// UI thread only.
std::vector<PanelWorker*>& Workers() {
    static std::vector<PanelWorker*> workers;
    return workers;
}
}  // namespace

PanelWorker::PanelWorker() { Workers().push_back(this); }

PanelWorker::~PanelWorker() {
    // The thread uses this object, so it must end before the members go.
    Join();
    std::erase(Workers(), this);
}

void PanelWorker::Start(std::function<void()> work, std::function<void()> end) {
    // A finished thread stays joinable, and assigning over it would terminate the program.
    Join();
    m_bRunning = true;
    m_thread = std::thread([this, work = std::move(work), end = std::move(end)] {
        try {
            work();
        } catch (const std::exception& e) {
            CLogEx::LogException(e);
        }
        // The host drops the hand-over once the window is closing.
        if (IHost* host = CKSeal::g_hMainWnd) host->RunOnUiThread(end);
        // Cleared last, so the end step still sees Running() as true.
        m_bRunning = false;
    });
}

void PanelWorker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void PanelWorker::JoinAll() {
    for (PanelWorker* w : Workers()) w->Join();
}

}  // namespace kestrel
