// The controller's queue of engine reports: full, empty and one past, and several threads
// filling it while one empties it, each thread's reports kept in their order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ReportQueue.h"

using nuva::vst3::EngineReport;
using nuva::vst3::ReportQueue;

namespace {

TEST(Vst3ReportQueue, FullEmptyAndOnePast)
{
    ReportQueue<8> queue;
    EngineReport out;
    EXPECT_FALSE(queue.ready());
    EXPECT_FALSE(queue.pop(out));
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(queue.push(EngineReport{0x2003, 0, i, round, float(i)})) << i;
        EXPECT_FALSE(queue.push(EngineReport{0x2003, 0, 99, round, 0.0f}));
        EXPECT_FALSE(queue.push(EngineReport{0x2003, 0, 99, round, 0.0f}));
        EXPECT_EQ(queue.takeDropped(), 2u);
        EXPECT_EQ(queue.takeDropped(), 0u);
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(queue.pop(out));
            EXPECT_EQ(out.i2, i);
            EXPECT_EQ(out.i3, round);
        }
        EXPECT_FALSE(queue.pop(out));
    }
    // Room again after one is taken.
    for (int i = 0; i < 8; ++i)
        queue.push(EngineReport{0x2002, 0, i, 0, 0.0f});
    ASSERT_TRUE(queue.pop(out));
    EXPECT_TRUE(queue.push(EngineReport{0x2002, 0, 8, 0, 0.0f}));
    EXPECT_FALSE(queue.push(EngineReport{0x2002, 0, 9, 0, 0.0f}));
}

TEST(Vst3ReportQueue, ProducersKeepTheirOrderAndEveryReportIsTakenOrCounted)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 20000;
    ReportQueue<64> queue;
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                queue.push(EngineReport{0x2003, p, i, 0, 0.0f});
            --running;
        });
    }
    std::vector<int> last(kProducers, -1);
    uint64_t taken = 0;
    bool inOrder = true;
    EngineReport out;
    for (;;) {
        const bool finished = running == 0;
        while (queue.pop(out)) {
            inOrder = inOrder && out.i2 > last[size_t(out.i1)];
            last[size_t(out.i1)] = out.i2;
            ++taken;
        }
        if (finished)
            break;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(taken + queue.takeDropped(), uint64_t(kProducers) * kEach);
}

}  // namespace
