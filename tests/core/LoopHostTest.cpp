/*
 * Drives a LoopHost from the test thread and checks which thread handles messages, in what order,
 * and how waiting callers get free. Post queues and goes on, while Send waits until its message is
 * handled or the host stops. The tests use that wait as their synchronisation: after Send returns,
 * what the handler recorded can be read without a lock.
 */
#include "core/LoopHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

struct Seen {
    std::uint32_t msg;
    bool posted;
    bool onLoop;
};

}  // namespace

TEST(LoopHost, DeliversInOrderOnItsOwnThread) {
    std::vector<Seen> seen;
    // The handler needs the host before its constructor has returned, so it goes through this
    // pointer, which must be set before the first message.
    LoopHost* self = nullptr;
    LoopHost host([&](std::uint32_t msg, std::intptr_t, std::intptr_t, bool posted) {
        seen.push_back({msg, posted, self->OnHostThread()});
    });
    self = &host;
    host.Post(1, 0, 0);
    host.Send(2, 0, 0);  // returns once handled, so the post before it is handled too
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, 1u);
    EXPECT_TRUE(seen[0].posted);
    EXPECT_EQ(seen[1].msg, 2u);
    EXPECT_FALSE(seen[1].posted);
    EXPECT_TRUE(seen[0].onLoop && seen[1].onLoop);
}

TEST(LoopHost, SendFromTheLoopThreadRunsAtOnce) {
    LoopHost* self = nullptr;
    std::vector<std::uint32_t> order;
    LoopHost host([&](std::uint32_t msg, std::intptr_t, std::intptr_t, bool) {
        order.push_back(msg);
        if (msg == 1)
            self->Send(2, 0, 0);  // would deadlock if it queued
        order.push_back(msg + 10);
    });
    self = &host;
    host.Send(1, 0, 0);
    // The nested Send finishes inside the handling of message 1, so 12 comes before 11.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 12, 11}));
}

TEST(LoopHost, TimersRunUntilKilled) {
    LoopHost host([](std::uint32_t, std::intptr_t, std::intptr_t, bool) {});
    std::atomic<int> fast{0};
    std::atomic<int> slow{0};
    std::promise<void> enough;
    host.SetTimer(1, 200, [&] { ++slow; });
    host.SetTimer(2, 10, [&] {
        // Compares with == because setting a promise twice would throw on a later tick.
        if (++fast == 5)
            enough.set_value();
    });
    enough.get_future().wait();
    host.RunOnUiThread([&] { host.KillTimer(2); });
    const int after = fast.load();
    // Leaves room for about five ticks of the 10 ms timer, had it survived.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fast.load(), after);
    host.KillTimer(1);
}

TEST(LoopHost, StopReleasesASenderWhoseMessageWasNotHandled) {
    std::promise<void> inHandler;
    std::promise<void> release;
    auto released = release.get_future().share();
    LoopHost host([&](std::uint32_t msg, std::intptr_t, std::intptr_t, bool) {
        if (msg == 1) {
            inHandler.set_value();
            released.wait();
        }
    });
    host.Post(1, 0, 0);
    inHandler.get_future().wait();
    std::thread sender([&] { host.Send(2, 0, 0); });  // queued behind the busy handler
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread stopper([&] { host.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    stopper.join();
    sender.join();  // returns although message 2 was dropped
}
