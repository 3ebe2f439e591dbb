#include "ui/UiWorker.h"

#include <algorithm>
#include <mutex>

namespace kestrel {

namespace {
// Every owner alive; the owners live on the UI thread, the mutex keeps the list sound
// for a test that makes one elsewhere.
struct {
    std::mutex mutex;
    std::vector<UiWorker*> list;
} g_owners;
}  // namespace

UiWorker::UiWorker() {
    std::lock_guard lock(g_owners.mutex);
    g_owners.list.push_back(this);
}

UiWorker::~UiWorker() {
    {
        std::lock_guard lock(g_owners.mutex);
        std::erase(g_owners.list, this);
    }
    Join();
}

void UiWorker::ReapFinished() {
    std::erase_if(m_threads, [](Thread& t) {
        if (!t.done->load())
            return false;
        t.thread.join();  // its function has returned: this takes no time
        return true;
    });
}

void UiWorker::Start(std::function<void()> fn) {
    ReapFinished();
    m_bEnded = false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_threads.push_back({std::thread([fn = std::move(fn), done] {
                             fn();
                             done->store(true);
                         }),
                         done});
}

bool UiWorker::Running() const {
    return !m_bEnded &&
           std::any_of(m_threads.begin(), m_threads.end(), [](const Thread& t) { return !t.done->load(); });
}

void UiWorker::Join() {
    for (Thread& t : m_threads)
        if (t.thread.joinable())
            t.thread.join();
    m_threads.clear();
}

void UiWorker::JoinAll() {
    std::vector<UiWorker*> owners;
    {
        std::lock_guard lock(g_owners.mutex);
        owners = g_owners.list;
    }
    for (UiWorker* w : owners)
        w->Join();
}

}  // namespace kestrel
