// The time of a test host's UI, which the controller reads in place of the system's clock:
// a host whose UI keeps pace with its audio (in real time, or in an export faster than real
// time) advances it with every block it plays; a stopped host's UI advances it by hand.
// The tests run one after the other, so one clock serves them all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Vst3Host.h"
#include "wrapper/LUMOWrapperHolder.h"

namespace vst3_test {

class UiClock
{
public:
    static int64_t read() { return now().load(std::memory_order_relaxed); }
    static void advance(std::chrono::nanoseconds by) { now().fetch_add(by.count(), std::memory_order_relaxed); }

    // The controller of inst reads this clock; every block inst plays advances it by the
    // block's length in audio divided by speed (0: blocks do not advance it).
    static void install(Instance& inst, varnel::LUMOWrapperHolder& holder, double speed = 1.0)
    {
        holder.uiClock = &read;
        if (speed > 0)
            inst.afterBlock = [&inst, speed](int32 frames) {
                advance(std::chrono::nanoseconds(int64_t(double(frames) / inst.sampleRate / speed * 1e9)));
            };
        else
            inst.afterBlock = nullptr;
    }
    // The system's clock again.
    static void remove(Instance& inst, varnel::LUMOWrapperHolder& holder)
    {
        holder.uiClock = nullptr;
        inst.afterBlock = nullptr;
    }

private:
    static std::atomic<int64_t>& now()
    {
        static std::atomic<int64_t> time{1'000'000'000};
        return time;
    }
};

}  // namespace vst3_test
