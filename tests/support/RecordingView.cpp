/*
 * Turns each recorded view call into a line of text in a shared list that tests can read, count or
 * wait on. A mutex guards the list, so calls may come from another thread than the test's.
 */
#include "RecordingView.h"

#include <chrono>

void RecordingView::Add(std::u16string call) {
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    m_cv.notify_all();
}

void RecordingView::OnFunc_ClickDataManage(std::int32_t nOperate) {
    std::string n = std::to_string(nOperate);
    Add(u"ClickDataManage " + std::u16string(n.begin(), n.end()));
}
void RecordingView::OnFunc_ShowNotice() { Add(u"ShowNotice"); }
void RecordingView::OnFunc_GetDeviceRoot(const char16_t* szName) {
    Add(szName ? u"GetDeviceRoot " + std::u16string(szName) : u"GetDeviceRoot null");
}
std::int32_t RecordingView::ShowMsg(std::u16string_view text, std::int32_t) {
    Add(u"ShowMsg " + std::u16string(text));
    // The call is already recorded and the mutex free, so a test can wait for this message while
    // the hook holds the caller here.
    if (m_onShowMsg)
        m_onShowMsg();
    return 1;
}
void RecordingView::SetDeviceInfo() { Add(u"SetDeviceInfo"); }
void RecordingView::ShowWeather() { Add(u"ShowWeather"); }

std::vector<std::u16string> RecordingView::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int RecordingView::Count(std::u16string_view call) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& c : m_calls)
        if (c == call)
            ++n;
    return n;
}

void RecordingView::Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

bool RecordingView::WaitFor(std::u16string_view prefix, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    // Calls recorded before the wait count too; Clear() first to wait for a new one.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& c : m_calls)
            if (c.starts_with(prefix))
                return true;
        return false;
    });
}
