// Two threads at once, neither of them the test's own: one keeps something busy (a long
// block that holds the instrument), the other acts once the first is well under way.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace nuva_test {

// Runs busy on one thread and, a moment after it has begun, act on another; returns once
// both have ended. True when busy had not ended by the time act began (false means the
// busy part was too short to show anything).
inline bool actWhileBusy(const std::function<void()>& busy, const std::function<void()>& act)
{
    std::atomic<bool> begun{false};
    std::atomic<bool> ended{false};
    bool overlapped = false;
    std::thread busyThread([&] {
        begun = true;
        busy();
        ended = true;
    });
    std::thread actThread([&] {
        while (!begun)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        overlapped = !ended;
        act();
    });
    busyThread.join();
    actThread.join();
    return overlapped;
}

}  // namespace nuva_test
