#pragma once
// A main window stand-in that records what the core asks of it, one line per call.

#include "app/MainView.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class RecordingView : public IMainView {
public:
    void OnFunc_ClickDataManage(std::int32_t nOperate) override;
    void OnFunc_ShowNotice() override;
    void OnFunc_GetDeviceRoot(const char16_t* szName) override;
    std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum) override;
    void SetDeviceInfo() override;
    bool IsInDownloadStep() override { return m_bDownloadStep; }
    bool IsDataManageShown() override { return m_bDataShown; }
    void ShowWeather() override;

    // Calls in order, e.g. "ClickDataManage -2", "ShowMsg 机型未知…", "GetDeviceRoot null".
    std::vector<std::u16string> Calls() const;
    void Clear();
    // How many calls were exactly this one.
    int Count(std::u16string_view call) const;
    // Waits until a call starting with prefix was recorded; false on timeout.
    bool WaitFor(std::u16string_view prefix, int timeoutMs = 30000) const;

    bool m_bDataShown = false;
    std::atomic<bool> m_bDownloadStep{false};
    // Runs inside ShowMsg before it returns (lets a test hold the completion step).
    std::function<void()> m_onShowMsg;

private:
    void Add(std::u16string call);
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::u16string> m_calls;
};
