#pragma once
// Helpers for the device and operation tests: a main view that counts what it is asked
// to do, backslash paths and zip fixtures.

#include "ScopedEnv.h"

#include "core/MainView.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

class RecordingMainView : public IMainView {
public:
    void OnFunc_ClickDataManage(std::int32_t) override {}
    void OnFunc_ShowNotice() override {}
    void OnFunc_GetDeviceRoot(const char16_t*) override {}
    std::int32_t ShowMsg(std::u16string_view, std::int32_t) override { return 1; }
    void SetDeviceInfo() override { ++nDeviceInfo; }
    bool IsInDownloadStep() override { return bDownloadStep; }

    std::atomic<int> nDeviceInfo{0};
    std::atomic<bool> bDownloadStep{false};
};

// A file system path in the records' backslash form.
std::u16string WinPath(const std::filesystem::path& p);

// Zips the listed files (paths relative to dir, "/" separated) into zip with Info-ZIP,
// without folder entries. False when zip failed.
bool MakeZip(const std::filesystem::path& zip, const std::filesystem::path& dir,
             const std::vector<std::string>& entries);
