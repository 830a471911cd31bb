/*
 * Tests QuantumManager, a frame-clock scheduler that queues timers by due frame. advance(n) fires
 * at most the head timer if it is due at the current frame, then renders up to n frames or up to
 * the next due frame, and returns the count. Adding a timer ticks it once at once with the current
 * rate, and each tick returns the delay to its next due frame. Timers due together fire one per
 * advance call in order of adding, giving zero-length stretches between them. Remove, reschedule
 * and rebase edit the queue and keep it sorted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quantum/QuantumManager.h"

using varnel::QuantumManager;
using varnel::QuantumTimer;

namespace {

// Ticks return the next delay from a script (the last one repeats); every tick
// is logged with the manager's clock.
struct ScriptedTimer : QuantumTimer {
    ScriptedTimer(std::string name, std::vector<int64_t> delays, std::vector<std::string>* log,
                  const QuantumManager* qm)
        : name(std::move(name)), delays(std::move(delays)), log(log), qm(qm) {}
    int64_t tick(double rate) override {
        lastRate = rate;
        log->push_back(name + "@" + std::to_string(qm->getNow()));
        // Past the end of the script the last delay repeats; an empty delays vector must not be
        // used.
        int64_t d = delays[std::min(calls, delays.size() - 1)];
        ++calls;
        return d;
    }
    std::string name;
    std::vector<int64_t> delays;
    std::vector<std::string>* log;
    const QuantumManager* qm;
    size_t calls = 0;
    double lastRate = 0.0;
};

struct QuantumManagerTest : ::testing::Test {
    QuantumManager qm;
    std::vector<std::string> log;
    ScriptedTimer timer(const char* name, std::vector<int64_t> delays) {
        return ScriptedTimer(name, std::move(delays), &log, &qm);
    }
    // Renders `frames` the way the controller does: stretch by stretch.
    std::vector<uint64_t> run(uint64_t frames) {
        std::vector<uint64_t> stretches;
        while (frames > 0) {
            uint64_t n = qm.advance(frames);
            stretches.push_back(n);
            frames -= n;
        }
        return stretches;
    }
};

} // namespace

TEST_F(QuantumManagerTest, EmptyQueueRendersTheWholeRequest) {
    EXPECT_EQ(qm.advance(256), 256u);
    EXPECT_EQ(qm.getNow(), 256u);
    EXPECT_FALSE(qm.isDueNow());
    EXPECT_EQ(qm.getRate(), 1.0);
}

// Traced: added at frame 0 with delay 100. advance(256) stops at 100 with the timer due.
// advance(156) fires it and renders to 200. advance(56) fires it at 200 and stops at the request's
// end, 256.
TEST_F(QuantumManagerTest, AddingTicksOnceAndCutsTheStretchAtTheDueFrame) {
    auto t = timer("t", {100});
    qm.setRate(48000.0);
    EXPECT_EQ(qm.addTimer(&t, 7), 1);
    EXPECT_EQ(log, std::vector<std::string>{"t@0"});
    EXPECT_EQ(t.lastRate, 48000.0);

    EXPECT_EQ(qm.advance(256), 100u);
    EXPECT_TRUE(qm.isDueNow());
    // The next call fires it at frame 100, then renders up to its next due (200).
    EXPECT_EQ(qm.advance(156), 100u);
    EXPECT_EQ(log, (std::vector<std::string>{"t@0", "t@100"}));
    EXPECT_EQ(qm.advance(56), 56u); // fires at 200, next due at 300
    EXPECT_EQ(qm.getNow(), 256u);
    EXPECT_EQ(log.back(), "t@200");
}

TEST_F(QuantumManagerTest, TimerDueAtTheEndOfAStretchFiresAtTheStartOfTheNext) {
    auto t = timer("t", {64});
    qm.addTimer(&t, 0);
    EXPECT_EQ(qm.advance(64), 64u);
    EXPECT_TRUE(qm.isDueNow());
    EXPECT_EQ(log.size(), 1u);
    qm.advance(10);
    EXPECT_EQ(log.back(), "t@64");
}

TEST_F(QuantumManagerTest, TimersDueTogetherFireInOrderOfAddingWithZeroStretchesBetween) {
    auto a = timer("a", {50});
    auto b = timer("b", {50});
    auto c = timer("c", {50});
    qm.addTimer(&a, 1);
    qm.addTimer(&b, 2);
    qm.addTimer(&c, 3);
    log.clear();
    // Stretches 50, 0, 0, 50: the first call stops at 50, each of the next three fires one timer,
    // and the last of these renders on to 100.
    EXPECT_EQ(run(120), (std::vector<uint64_t>{50, 0, 0, 50, 0, 0, 20}));
    EXPECT_EQ(log, (std::vector<std::string>{"a@50", "b@50", "c@50", "a@100", "b@100", "c@100"}));
}

TEST_F(QuantumManagerTest, DefaultTimerIsQueuedAtTheFarEndAndNeverFires) {
    QuantumTimer idle;
    // The base mapDelay passes its argument through unchanged.
    EXPECT_EQ(idle.mapDelay(-5), -5);
    qm.addTimer(&idle, 0);
    EXPECT_EQ(run(1000), std::vector<uint64_t>{1000});
    EXPECT_EQ(qm.getQueue().size(), 1u);
    EXPECT_EQ(qm.getQueue()[0].due, uint64_t(QuantumTimer::kNever));

    auto t = timer("t", {300});
    qm.addTimer(&t, 0); // due at 1300, ahead of the idle timer
    EXPECT_EQ(qm.getQueue()[0].timer, &t);
    EXPECT_EQ(qm.advance(1000), 300u);
}

// Removing a queued timer returns frames until its due frame (500 − 30 = 470). Removing one no
// longer queued returns 0. Removing the timer due now returns 0 and clears the due-now state, so
// it never fires.
TEST_F(QuantumManagerTest, RemoveReturnsTheWaitLeftAndZeroForAnUnknownTimer) {
    auto a = timer("a", {500});
    auto b = timer("b", {80});
    qm.addTimer(&a, 1);
    qm.addTimer(&b, 2);
    qm.advance(30);
    EXPECT_EQ(qm.removeTimer(&a), 470u);
    EXPECT_EQ(qm.removeTimer(&a), 0u);
    ASSERT_EQ(qm.getQueue().size(), 1u);
    EXPECT_EQ(qm.getQueue()[0].timer, &b);

    // Removing the timer the clock stopped at cancels its firing.
    EXPECT_EQ(qm.advance(100), 50u);
    EXPECT_TRUE(qm.isDueNow());
    EXPECT_EQ(qm.removeTimer(&b), 0u);
    EXPECT_FALSE(qm.isDueNow());
    log.clear();
    EXPECT_EQ(run(100), std::vector<uint64_t>{100});
    EXPECT_TRUE(log.empty());
}

TEST_F(QuantumManagerTest, RescheduleMovesEveryMatchingEntryAndResorts) {
    auto a = timer("a", {100});
    auto b = timer("b", {200});
    auto c = timer("c", {300});
    qm.addTimer(&a, 5);
    qm.addTimer(&b, 9);
    qm.addTimer(&c, 9);
    qm.advance(10);

    // Every entry with id 9 moves to now + 20 = 30, and the queue re-sorts them ahead of a, which
    // is due at 100.
    qm.rescheduleById(9, 20); // b and c now due at 30, before a
    ASSERT_EQ(qm.getQueue().size(), 3u);
    EXPECT_EQ(qm.getQueue()[0].due, 30u);
    EXPECT_EQ(qm.getQueue()[1].due, 30u);
    EXPECT_EQ(qm.getQueue()[2].timer, &a);

    qm.rescheduleTimer(&a, 0); // a due at once
    EXPECT_EQ(qm.getQueue()[0].timer, &a);
    log.clear();
    // a is due at frame 10, which is now, so this call only stops. The next call fires a and
    // renders to 30.
    EXPECT_EQ(qm.advance(100), 0u);
    EXPECT_EQ(qm.advance(100), 20u); // fires a at 10, stops at 30
    EXPECT_EQ(log, std::vector<std::string>{"a@10"});

    qm.rescheduleById(77, 5); // no entry: nothing moves
    EXPECT_EQ(qm.getQueue()[0].due, 30u);
}

TEST_F(QuantumManagerTest, OverdueTimerIsDueNow) {
    auto t = timer("t", {100});
    qm.addTimer(&t, 0);
    qm.advance(40);
    // A delay of 0 puts t due at the current frame 40, not at its old frame 100.
    qm.rescheduleTimer(&t, 0);
    qm.advance(0); // stops at 40 with t due
    EXPECT_EQ(qm.advance(500), 100u); // fires it; next due at 140
    EXPECT_EQ(log.back(), "t@40");
}

TEST_F(QuantumManagerTest, NegativeDelayIsTreatedAsDueNow) {
    // The first tick returns −30, which would fall before now (10), so the due frame is clamped to
    // now.
    auto t = timer("t", {-30, 1000});
    qm.advance(10);
    qm.addTimer(&t, 0);
    EXPECT_EQ(qm.getQueue()[0].due, 10u);
    EXPECT_EQ(qm.advance(100), 0u);
}

// Rebase subtracts now from the clock and from every due frame: 500 − 300 = 200.
TEST_F(QuantumManagerTest, RebaseMovesTheOriginToNow) {
    auto a = timer("a", {500});
    qm.addTimer(&a, 0);
    qm.advance(300);
    qm.rebase();
    EXPECT_EQ(qm.getNow(), 0u);
    EXPECT_FALSE(qm.isDueNow());
    EXPECT_EQ(qm.getQueue()[0].due, 200u);
    EXPECT_EQ(qm.advance(1000), 200u);
}
