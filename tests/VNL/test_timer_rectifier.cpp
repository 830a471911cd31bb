/*
 * Tests the rectifier's pacing: time between calls is summed, a call is due once the sum reaches
 * one period, and the sum then restarts from zero with the excess dropped. A gap longer than a
 * period credits one period only, and a clock going backwards credits nothing. ScriptedRectifier
 * feeds chosen times to the protected advance step, while the last tests use the public tick and
 * setRate.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VNL/TimerRectifier.h"

namespace {

// Drives the pacing step with a scripted clock instead of the wall clock.
class ScriptedRectifier : public varnel::TimerRectifier {
public:
    // Starting at 100 s lets each call be scripted as an absolute time.
    explicit ScriptedRectifier(double rateHz) : TimerRectifier(rateHz) { last = 100.0; }
    bool tickAt(double time, double& due) { return advance(time, due); }
    bool tickAt(double time) {
        double due = 0.0;
        return advance(time, due);
    }
    double accumulatedTime() const { return accumulated; }
    double creditedStep() const { return lastStep; }
    double lastTime() const { return last; }
};

// Which of n calls, spaced stepSeconds apart, are due.
std::vector<bool> duePattern(double rateHz, double stepSeconds, int n) {
    ScriptedRectifier r(rateHz);
    std::vector<bool> pattern;
    for (int i = 1; i <= n; ++i) {
        // Call i comes i steps after the start time, so even the first gap is one full step.
        pattern.push_back(r.tickAt(100.0 + i * stepSeconds));
    }
    return pattern;
}

TEST(TimerRectifier, DueTicksDropTheExcessAboveOnePeriod) {
    // 60 Hz called every 10 ms: every second call (50 Hz); every 5 ms: every fourth call.
    EXPECT_EQ(duePattern(60, 0.010, 6), (std::vector<bool>{false, true, false, true, false, true}));
    // At 5 ms the fourth call sums to 20 ms, the first sum to reach 1/60 s (about 16.7 ms).
    EXPECT_EQ(duePattern(60, 0.005, 8),
              (std::vector<bool>{false, false, false, true, false, false, false, true}));
    // Calls slower than the rate are due every time, one period each.
    EXPECT_EQ(duePattern(60, 0.050, 3), (std::vector<bool>{true, true, true}));
}

TEST(TimerRectifier, DueReportsAccumulatedTime) {
    ScriptedRectifier r(10);  // 100 ms
    double due = -1.0;
    EXPECT_FALSE(r.tickAt(100.04, due));
    EXPECT_NEAR(due, 0.04, 1e-9);
    EXPECT_FALSE(r.tickAt(100.07, due));
    EXPECT_NEAR(due, 0.07, 1e-9);
    EXPECT_NEAR(r.accumulatedTime(), 0.07, 1e-9);
    // 0.12 s passes the 0.1 s period; due still reports the whole 0.12, and the 0.02 above the
    // period is not kept.
    EXPECT_TRUE(r.tickAt(100.12, due));
    EXPECT_NEAR(due, 0.12, 1e-9);
    EXPECT_EQ(r.accumulatedTime(), 0.0);
}

TEST(TimerRectifier, StallCreditsOnePeriodOnce) {
    ScriptedRectifier r(60);
    double due = 0.0;
    EXPECT_FALSE(r.tickAt(100.01));
    EXPECT_TRUE(r.tickAt(102.01, due));  // a 2 s stall
    // Only one period of the 2 s gap is credited, added to the earlier 0.01.
    EXPECT_NEAR(due, 0.01 + 1.0 / 60, 1e-9);
    EXPECT_NEAR(r.creditedStep(), 1.0 / 60, 1e-12);
    EXPECT_FALSE(r.tickAt(102.02, due));  // starts from 0 again
    EXPECT_NEAR(due, 0.01, 1e-9);
}

TEST(TimerRectifier, ClockSteppingBackCreditsNothing) {
    ScriptedRectifier r(60);
    EXPECT_FALSE(r.tickAt(100.01));
    double due = 0.0;
    EXPECT_FALSE(r.tickAt(99.0, due));
    EXPECT_EQ(r.creditedStep(), 0.0);
    EXPECT_NEAR(due, 0.01, 1e-9);
    EXPECT_EQ(r.lastTime(), 100.01);  // the clock is taken as not having moved
    // 10 ms on from 100.01 adds to the earlier 10 ms, and 20 ms passes 1/60 s.
    EXPECT_TRUE(r.tickAt(100.02));
}

TEST(TimerRectifier, SetRateIgnoresNonPositiveRates) {
    varnel::TimerRectifier r(60);
    EXPECT_NEAR(r.getRate(), 60.0, 1e-9);
    r.setRate(0);
    r.setRate(-5);
    EXPECT_NEAR(r.getRate(), 60.0, 1e-9);
    r.setRate(25);
    EXPECT_NEAR(r.getRate(), 25.0, 1e-9);
}

TEST(TimerRectifier, WallClockTickNeverCreditsMoreThanAPeriod) {
    varnel::TimerRectifier r(1000);
    r.reset();
    double due = -1.0;
    // Right after reset the wall-clock gap is tiny, and it is capped at one period, 1 ms at 1000
    // Hz.
    r.tick(due);
    EXPECT_GE(due, 0.0);
    EXPECT_LE(due, 0.001);
}

TEST(TimerRectifier, PlainTickCallsTheOverride) {
    struct Counting : varnel::TimerRectifier {
        Counting() : TimerRectifier(60) {}
        bool tick(double& due) override {
            ++calls;
            due = 0.0;
            return calls % 2 == 0;
        }
        using TimerRectifier::tick;
        int calls = 0;
    } r;
    // Through the base reference, the tick without arguments still reaches Counting's override of
    // tick(double&).
    varnel::TimerRectifier& base = r;
    EXPECT_FALSE(base.tick());
    EXPECT_TRUE(base.tick());
    EXPECT_EQ(r.calls, 2);
}

}  // namespace
