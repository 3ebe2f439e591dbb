#pragma once
// The core's only way to reach its host (the main window, the command-line loop or a
// test loop). It stands where a window handle would: messages are delivered on the
// host's own thread, in order.

#include <cstdint>
#include <functional>

constexpr std::uint32_t UMSG_ACTIVATE = 0xBD0;
constexpr std::uint32_t UMSG_SHOWMSG = 0xBD1;
constexpr std::uint32_t UMSG_OPERATE = 0xBD2;

class IHost {
public:
    virtual ~IHost() = default;

    // Delivered on the host's thread; returns once it was handled. Runs at once when
    // called on the host's thread.
    virtual void Send(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) = 0;
    // Queued for the host's thread; returns at once.
    virtual void Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) = 0;
    // fn runs on the host's thread every ms milliseconds until KillTimer(id).
    virtual void SetTimer(std::uint32_t id, std::uint32_t ms, std::function<void()> fn) = 0;
    virtual void KillTimer(std::uint32_t id) = 0;
    // Runs fn on the host's thread and waits for it (at once on the host's thread).
    virtual void RunOnUiThread(std::function<void()> fn) = 0;
};
