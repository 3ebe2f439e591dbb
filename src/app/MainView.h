#pragma once
// What the core asks of the main window. The desktop front end implements it; the
// command-line front end and the tests provide their own.

#include <cstdint>
#include <string_view>

class IMainView {
public:
    virtual ~IMainView() = default;

    // Shows the data management panel in a mode (1 update, other values manage;
    // -1 and -2 as the catalogue load passes them).
    virtual void OnFunc_ClickDataManage(std::int32_t nOperate) = 0;
    virtual void OnFunc_ShowNotice() = 0;
    // Shows the disk selection panel; szName is the model name to show, or null.
    virtual void OnFunc_GetDeviceRoot(const char16_t* szName) = 0;
    // Modal message box; 1 = confirmed.
    virtual std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum) = 0;
    // A failure's text in a one-button box, note (FailureNote) under it. A front end that
    // tells the note its own way shows the text alone.
    virtual void ShowFailure(std::u16string_view text, std::u16string_view /*note*/) { ShowMsg(text, 1); }
    // Redraws the device area from the current device. Called on the UI thread.
    virtual void SetDeviceInfo() = 0;
    // True while the data panel runs the download step of an update (the step that
    // only writes to the PC).
    virtual bool IsInDownloadStep() = 0;
    // True when the data management panel exists and is visible: a finished catalogue
    // load then refreshes it. A front end without that panel keeps the default.
    virtual bool IsDataManageShown() { return false; }
    // Redraws the weather strip from the current forecast. Called on the UI thread.
    virtual void ShowWeather() {}
    // Shows the registration form (the login strip's link).
    virtual void OnFunc_Regist() {}
    // Puts a user name into the login strip, logged out (after a registration).
    virtual void ShowUserName(std::u16string_view) {}
    // Builds the window's controls once the skin is loaded, before the configuration is
    // read (a start-up step). A front end without a window keeps the default.
    virtual void BuildWindow() {}
};
