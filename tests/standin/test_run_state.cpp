// Starts and stops asked for from any thread while the instrument may be held: whatever
// the interleaving, the instrument ends in the state last asked for, and it is told so
// by the time its holder lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstrumentHold.h"

namespace {

using standin::InstrumentHold;

std::vector<bool> requestsOf(const std::string& words)
{
    std::vector<bool> runs;
    std::istringstream in(words);
    for (std::string word; in >> word;)
        runs.push_back(word == "start");
    return runs;
}

// An instrument that records what it was told, and asks the engine as START and STOP do:
// record, then take the instrument when it is free.
struct Instrument {
    InstrumentHold hold;
    std::string told;
    bool running = false;
    // Requests that land while the instrument is told its first command.
    std::vector<bool> during;

    void tell(bool start)
    {
        told += told.empty() ? "" : " ";
        told += start ? "start" : "stop";
        running = start;
        std::vector<bool> now;
        now.swap(during);
        for (bool run : now)
            ask(run);
    }
    auto teller()
    {
        return [this](bool start) { tell(start); };
    }
    void ask(bool run)
    {
        hold.request(run);
        if (hold.tryAcquire(teller()))
            hold.release(teller());
    }
};

struct Interleaving {
    const char* before;  // asked while another thread holds the instrument
    const char* during;  // asked while the instrument is told its first command
    const char* told;
    bool running;
};

TEST(RunState, EveryInterleavingEndsInTheStateLastAskedFor)
{
    const Interleaving cases[] = {
        {"", "", "", false},
        {"start", "", "start", true},
        {"stop", "", "stop", false},
        {"start stop", "", "stop", false},
        {"stop start", "", "stop start", true},
        {"stop", "start", "stop start", true},
        {"stop", "stop start", "stop stop start", true},
        {"start", "stop", "start stop", false},
        {"start", "stop start", "start stop start", true},
        {"start stop", "start", "stop start", true},
        {"stop start", "stop", "stop start stop", false},
    };
    for (const Interleaving& c : cases) {
        SCOPED_TRACE(std::string("asked \"") + c.before + "\", then while telling \"" + c.during + "\"");
        Instrument instrument;
        instrument.during = requestsOf(c.during);
        ASSERT_TRUE(instrument.hold.tryAcquire(instrument.teller()));  // a block, say
        for (bool run : requestsOf(c.before))
            instrument.ask(run);
        EXPECT_EQ(instrument.told, "") << "the instrument was held";
        instrument.hold.release(instrument.teller());
        const std::string whenLetGo = instrument.told;
        // The blocks that follow find nothing left to tell.
        for (int block = 0; block < 2; ++block) {
            ASSERT_TRUE(instrument.hold.tryAcquire(instrument.teller()));
            instrument.hold.release(instrument.teller());
        }
        EXPECT_EQ(instrument.told, c.told);
        EXPECT_EQ(whenLetGo, instrument.told) << "told only by a later block";
        EXPECT_EQ(instrument.running, c.running);
        EXPECT_EQ(instrument.hold.wanted(), c.running);
    }
}

// One thread asks to start and stop at random while another takes the instrument for
// one block after another: once both are done the instrument is in the state last asked
// for, with no further block to tell it.
TEST(RunState, TwoThreadsEndInTheStateLastAskedFor)
{
    for (int round = 0; round < 20; ++round) {
        Instrument instrument;
        std::atomic<bool> asking{true};
        bool last = false;
        std::thread player([&] {
            while (asking.load(std::memory_order_relaxed)) {
                if (instrument.hold.tryAcquire(instrument.teller()))
                    instrument.hold.release(instrument.teller());
            }
        });
        std::mt19937 random{unsigned(round)};
        for (int n = 0; n < 20000; ++n) {
            last = (random() & 1) != 0;
            instrument.ask(last);
        }
        asking = false;
        player.join();
        ASSERT_EQ(instrument.hold.wanted(), last) << "round " << round;
        ASSERT_EQ(instrument.running, last) << "round " << round;
    }
}

}  // namespace
