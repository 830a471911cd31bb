// A unit of work that runs on exact frames of the emulated output. The quantum
// manager calls `tick` when the timer is due; the result is the number of frames
// until the next call.
#pragma once

#include <cstdint>
#include <limits>

namespace varnel {

class QuantumTimer {
public:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    virtual ~QuantumTimer() = default;

    // Hook for timers that convert a delay before it is used; the manager never
    // calls it.
    virtual int64_t mapDelay(int64_t delay) { return delay; }

    // Does the timer's work; `rate` is the manager's rate (frames per second of
    // the emulated output). Returns the frames until the next call; the default
    // timer never wants to run.
    virtual int64_t tick(double rate) {
        (void)rate;
        return kNever;
    }

    // Returns the timer to its starting point; the manager never calls it.
    virtual void reset() {}
};

} // namespace varnel
