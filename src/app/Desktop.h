#pragma once
// What only the desktop program carries out for the controller: the instance marker, the
// skin, the skinned message box, window dragging, the tray and the toolkit's own end.
// The desktop front end provides it when it starts the engine; the command line and the
// tests have none, and the controller then skips these steps.

#include <cstdint>
#include <string_view>

class IDesktop {
public:
    virtual ~IDesktop() = default;

    // From here on a second copy finds this one and asks it to come forward.
    virtual void Listen() = 0;
    // A later copy no longer finds this one (shutdown).
    virtual void Unlisten() = 0;
    // Loads the skin package; 0 after the user was told why not (the start-up then
    // fails).
    virtual std::int32_t LoadPic(std::u16string_view strPicName) = 0;
    // 1 when nothing was loaded, else 0.
    virtual std::int32_t FreePic() = 0;
    // Modal skinned message box; 1 = confirmed. note, when not empty, stands under the
    // text (why a failure happened, FailureNote).
    virtual std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum, std::u16string_view note) = 0;
    // Lets the user drag the borderless window hWnd with the mouse.
    virtual void MoveWindows(void* hWnd) = 0;
    virtual void HideTray() = 0;
    // Workers waiting for the window's thread are let go and the panels' own workers
    // end. Called on the window's thread, web requests already aborted.
    virtual void EndUiWork() = 0;
    // The first thing the user sees of the exit.
    virtual void HideMainWindow() = 0;
    // The tray is removed, the toolkit's loops are told to end and the instance lock is
    // let go; the process ends next.
    virtual void Quit() = 0;
};
