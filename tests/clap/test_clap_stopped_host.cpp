// A host that stops processing while something waits for it (values its full lists refused,
// a gesture end it is owed, a correction the rate holds back) and from then on serves only
// its main thread: the callbacks and flushes the plug-in asks for, the plug-in's timers if it
// offers them, a flush on its audio thread while the plug-in is active. With or without the
// thread check and timer support, its audio thread a thread of its own or its main thread,
// the plug-in calls every host function on a thread CLAP allows it on (the host records any
// other call and fails the test), the host shows the engine's values within half a second of
// wall time, and it is asked for flushes no faster than its main thread turns. The plug-in
// reads the test's wall clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ClapInstance.h"
#include "PluginInside.h"
#include "ProductSandbox.h"
#include "ReportProperty.h"

using namespace cliptest;

namespace {

// What the host offers beyond the extensions every host here offers, and where its audio
// thread runs: on a thread of its own, or on its main thread (CLAP lets a host mark any
// thread, the main one included, as its audio thread for a call).
struct HostKind {
    bool threadCheck;
    bool timers;
    bool audioOnMainThread = false;
};

const HostKind kHostKinds[] = {{true, true},  {true, false},       {false, true},
                               {false, false}, {false, true, true}, {false, false, true}};

std::string nameOf(const HostKind& k)
{
    return std::string(k.threadCheck ? "ThreadCheck" : "NoThreadCheck") + (k.timers ? "Timers" : "NoTimers") +
           (k.audioOnMainThread ? "AudioOnMainThread" : "");
}

// The host's main thread turns at about 30 Hz.
constexpr uint64_t kTickMs = 33;

// A host whose audio thread is a thread of its own or its main thread. It plays, then stops;
// from then on its main thread turns every tickMs of the wall clock (the test's), serving
// the callbacks and the flush asked for (in the turn it was asked in, or in the next one,
// its UI reading the bank patch in each), and fires the plug-in's timers at their periods.
// A flush's list takes at most flushRoom events into its view; its blocks' lists, the room
// each block gives.
class StoppingHost {
public:
    Instance i;
    std::optional<HostView> view;
    clap_id bankPatch = CLAP_INVALID_ID;
    bool active = false;
    uint64_t ms = 10'000;  // the wall clock
    uint64_t tickMs = kTickMs;
    // Rounds of one turn: each serves the callback and the flush asked for; more serve what
    // those asked for in turn, as a host serving requests as they come does.
    int rounds = 2;
    size_t flushRoom = SIZE_MAX;
    bool flushesWhenAsked = true;
    bool flushesNextTurn = false;
    size_t flushes = 0;
    size_t callbacks = 0;

    explicit StoppingHost(const HostKind& kind) : m_audioOnMainThread(kind.audioOnMainThread)
    {
        if (!kind.threadCheck)
            withoutThreadCheck(i.host);
        if (!kind.timers)
            i.host.offered.erase(
                std::find(i.host.offered.begin(), i.host.offered.end(), std::string(CLAP_EXT_TIMER_SUPPORT)));
    }

    bool play()
    {
        if (!i.init())
            return false;
        bankPatch = clap_id(i.paramId("A: Bank Patch"));
        view.emplace(i.values());  // the scan at load
        useTestWallClock(i, ms);
        active = i.plugin->activate(i.plugin, 44100.0, 1, 256);
        return active && startProcessing() && bankPatch != CLAP_INVALID_ID;
    }
    void onAudioThread(const std::function<void()>& call) { m_audioOnMainThread ? call() : m_audio.run(call); }
    bool startProcessing()
    {
        bool started = false;
        onAudioThread([&] { started = i.plugin->start_processing(i.plugin); });
        return started;
    }
    void stopProcessing()
    {
        onAudioThread([&] { i.plugin->stop_processing(i.plugin); });
    }
    void reset()
    {
        onAudioThread([&] { i.plugin->reset(i.plugin); });
    }
    void deactivate()
    {
        i.plugin->deactivate(i.plugin);
        active = false;
    }
    // One block of 256 frames carrying in, its list into the view (with room) or into held.
    void block(const EventList* in = nullptr, size_t room = SIZE_MAX, EventList* held = nullptr)
    {
        view->nextBlock(room);
        onAudioThread([&] { i.renderInto(256, in, held ? held->out() : view->out()); });
    }
    // A list held back taken into the view now.
    void forward(const EventList& held)
    {
        view->nextBlock();
        for (size_t e = 0; e < held.size(); ++e)
            view->out()->try_push(view->out(), held.at(e));
    }
    void flush(const EventList& in = EventList())
    {
        ++flushes;
        view->nextBlock(flushRoom);
        const auto call = [&] { i.params->flush(i.plugin, in.in(), view->out()); };
        active ? onAudioThread(call) : call();
    }
    // One turn of the main thread: the callback and the flush asked for.
    void turn()
    {
        if (flushesNextTurn) {
            i.value(bankPatch);
            if (std::exchange(m_flushDue, false))
                flush();
        }
        for (int round = 0; round < rounds; ++round) {
            const bool callback = i.host.callbackRequests.exchange(0) != 0;
            if (callback) {
                ++callbacks;
                i.plugin->on_main_thread(i.plugin);
            }
            const int asked = i.host.flushRequests.load();
            const bool flushAsked = asked != m_flushRequestsServed && flushesWhenAsked;
            if (flushAsked) {
                m_flushRequestsServed = asked;
                if (flushesNextTurn)
                    m_flushDue = true;
                else
                    flush();
            }
            if (!callback && !flushAsked)
                return;
        }
    }
    // One millisecond of the wall clock.
    void step()
    {
        g_wallMicroseconds = ++ms * 1000;
        for (const auto& [id, period] : i.host.runningTimers())
            if (ms % period == 0)
                i.timer->on_timer(i.plugin, id);
        if (ms % tickMs == 0)
            turn();
    }
    // What the host shows that the engine does not hold, one parameter a line.
    std::string differences() const
    {
        return view->differences([&](clap_id id) { return engineValue(i, id); });
    }
    // The engine reports the value it set itself, as its editor does (on the main thread).
    void editorSets(const char* name, float value)
    {
        const clap_id id = clap_id(i.paramId(name));
        ParameterInfo* info = nullptr;
        object(i)->wrapper->getParameterInfo(uint16_t(id), &info);
        object(i)->wrapper->setParameter(uint16_t(id), false, value);
        nuvaclap::hostOpcodeCallback(ostinel::HOST_PARAMETER_VALUE, info, nullptr, 0, int32_t(id), 0, object(i),
                                     value);
    }

private:
    const bool m_audioOnMainThread;
    nuva_test::report_property::LockstepThread m_audio;
    int m_flushRequestsServed = 0;
    bool m_flushDue = false;
};

// A program change reports bank patch `program` (and the voice it selects); the host sets
// its own `own` before it takes that block's list into its view, and sends it in the next
// block: its own value crosses the report, and it shows the program's.
void ownValueCrossesAReport(StoppingHost& h, uint8_t program, double own)
{
    const ProgramChange change(program);
    EventList held;
    h.block(&change, SIZE_MAX, &held);
    h.view->set(h.bankPatch, own);
    h.forward(held);
    EventList mine;
    mine.add(paramValue(h.bankPatch, own));
    h.block(&mine);
}

// Within 40 ms of audio the host's own bank patch crosses two reports; the plug-in corrects
// the first in the block after, and the rate holds the second correction back: the host
// shows 11, the engine holds 6.
void twoCrossings(StoppingHost& h)
{
    ownValueCrossesAReport(h, 9, 4.0);
    h.block();
    ownValueCrossesAReport(h, 11, 6.0);
    h.block();
}

// A program change, in a list of its own.
const ProgramChange kNine(9);

// A host without timer support gets the correction the rate held back when it stopped: the
// plug-in comes back through main-thread callbacks, at the pace the host serves them, and
// asks for the flush once the hold has ended; then it asks for nothing more.
TEST(ClapStoppedHost, WithoutTimersGetsAHeldCorrectionAtThePaceOfItsMainThread)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        for (const bool threadCheck : {true, false})
        for (const uint64_t tickMs : {10u, 33u, 100u}) {
            SCOPED_TRACE(std::string(threadCheck ? "thread check, " : "no thread check, ") + "a turn every " +
                         std::to_string(tickMs) + " ms");
            StoppingHost h({threadCheck, false});
            h.tickMs = tickMs;
            ASSERT_TRUE(h.play());
            twoCrossings(h);
            h.stopProcessing();
            ASSERT_EQ(h.view->shown(h.bankPatch), 11.0);
            ASSERT_EQ(engineValue(h.i, h.bankPatch), 6.0);
            const uint64_t stop = h.ms;
            while (h.ms < stop + 500 && h.view->shown(h.bankPatch) != 6.0)
                h.step();
            EXPECT_EQ(h.view->shown(h.bankPatch), 6.0) << "within half a second of the stop";
            EXPECT_GT(h.callbacks, 1u) << "came back through the main thread";
            const size_t callbacks = h.callbacks;
            for (const uint64_t end = h.ms + 300; h.ms < end;)
                h.step();
            EXPECT_LE(h.callbacks, callbacks + 1) << "callbacks asked for with nothing held";
            EXPECT_EQ(h.differences(), "");
            h.deactivate();
        }
    });
}


// A host whose flush lists refuse everything the plug-in keeps, and which serves every
// callback and flush as soon as it is asked: it is asked for a flush at most once a tick of
// a 30 Hz main thread, yet asked again and again until its list takes what waits; a value
// the engine reports meanwhile asks at once.
TEST(ClapStoppedHost, WhoseListsRefuseIsAskedForAFlushAtMostOnceATick)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        for (const HostKind& kind : kHostKinds)
        for (const bool active : {true, false}) {
            SCOPED_TRACE(nameOf(kind) + (active ? ", active" : ", deactivated"));
            StoppingHost h(kind);
            h.tickMs = 1;
            h.rounds = 20;
            h.flushRoom = 0;
            ASSERT_TRUE(h.play());
            h.block(&kNine, 0);
            h.stopProcessing();
            if (!active)
                h.deactivate();
            const int before = h.i.host.flushRequests;
            for (const uint64_t end = h.ms + 1000; h.ms < end;)
                h.step();
            const int perSecond = h.i.host.flushRequests - before;
            std::fprintf(stderr, "  %s, %s: %d flush requests, %zu callbacks served in a second\n",
                         nameOf(kind).c_str(), active ? "active" : "deactivated", perSecond, h.callbacks);
            EXPECT_LE(perSecond, 34) << "flush requests in a second: about the ticks of a 30 Hz main thread";
            EXPECT_GE(perSecond, 10) << "flush requests in a second";
            const int beforeEdit = h.i.host.flushRequests;
            h.editorSets("Fine Tune", 30.0f);
            EXPECT_EQ(h.i.host.flushRequests, beforeEdit + 1) << "a new report asks at once";
            h.flushRoom = SIZE_MAX;
            for (const uint64_t end = h.ms + 100; h.ms < end;)
                h.step();
            EXPECT_EQ(h.differences(), "");
            expectWholeGestures(*h.view);
            if (h.active)
                h.deactivate();
        }
    });
}


// A host with something waiting for it that reads values again and again (100 reads over a
// second) without flushing is asked for one flush: the request stands until a flush hands
// something over.
TEST(ClapStoppedHost, ReadingValuesWithoutFlushingIsAskedForOneFlush)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        for (const HostKind& kind : kHostKinds) {
            SCOPED_TRACE(nameOf(kind));
            StoppingHost h(kind);
            h.flushesWhenAsked = false;
            ASSERT_TRUE(h.play());
            h.block(&kNine, 0);
            h.stopProcessing();
            const int before = h.i.host.flushRequests;
            for (int read = 0; read < 100; ++read) {
                for (int ms = 0; ms < 10; ++ms)
                    h.step();
                h.i.value(h.bankPatch);
            }
            EXPECT_EQ(h.i.host.flushRequests - before, 1);
            h.flushesWhenAsked = true;
            for (const uint64_t end = h.ms + 100; h.ms < end;)
                h.step();
            EXPECT_EQ(h.differences(), "");
            h.deactivate();
        }
    });
}


// What the host's playing leaves waiting for it when it stops.
struct Waiting {
    const char* name;
    void (*play)(StoppingHost&);
};

const Waiting kWaiting[] = {
    {"RefusedList", [](StoppingHost& h) { h.block(&kNine, 0); }},
    {"GestureEndOwed", [](StoppingHost& h) { h.block(&kNine, 2); }},  // its begin and value taken
    {"CorrectionHeld", twoCrossings},
    {"EditorValueRefusedBetweenBlocks",
     [](StoppingHost& h) {
         h.block();
         h.editorSets("Fine Tune", 30.0f);
         h.flushRoom = 0;
         h.flush();
         h.flushRoom = SIZE_MAX;
     }},
};

// How it stops: the calls it makes, and how long its flushes' lists then refuse everything.
struct Stopping {
    const char* name;
    void (*stop)(StoppingHost&);
    uint64_t refusingMs = 0;
};

const Stopping kStopping[] = {
    {"Stop", [](StoppingHost& h) { h.stopProcessing(); }},
    {"StopAndDeactivate",
     [](StoppingHost& h) {
         h.stopProcessing();
         h.deactivate();
     }},
    {"StopStartAndStop",
     [](StoppingHost& h) {
         h.stopProcessing();
         h.startProcessing();
         h.stopProcessing();
     }},
    {"ResetAndStop",
     [](StoppingHost& h) {
         h.reset();
         h.stopProcessing();
     }},
    {"StopFlushesRefusing", [](StoppingHost& h) { h.stopProcessing(); }, 200},
};

// How soon the host flushes when asked.
enum class Pace { SameTurn, NextTurn };

std::string rowName(size_t waiting, size_t stopping, Pace pace)
{
    return std::string(kWaiting[waiting].name) + "_" + kStopping[stopping].name +
           (pace == Pace::SameTurn ? "_FlushesAtOnce" : "_FlushesNextTurn");
}

// The host shows the engine's values within half a second of the stop, and goes on showing
// them; meanwhile it was asked for at most one flush a turn of its main thread, and nothing
// is asked of it in the end.
void showsTheEnginesValuesWithinHalfASecond(const HostKind& kind, size_t waiting, size_t stopping, Pace pace)
{
    StoppingHost h(kind);
    h.flushesNextTurn = pace == Pace::NextTurn;
    ASSERT_TRUE(h.play());
    kWaiting[waiting].play(h);
    kStopping[stopping].stop(h);
    const uint64_t refusingMs = kStopping[stopping].refusingMs;
    const int requestsBefore = h.i.host.flushRequests;
    if (refusingMs != 0)
        h.flushRoom = 0;
    const uint64_t stop = h.ms;
    // ms after the stop from which the host shows the engine's values; only a flush
    // changes either
    int64_t agreedAt = h.differences().empty() ? 0 : -1;
    size_t flushes = h.flushes;
    int requestsAtTheEnd = 0;
    while (h.ms < stop + 700) {
        if (h.ms == stop + refusingMs)
            h.flushRoom = SIZE_MAX;
        h.step();
        if (h.flushes != std::exchange(flushes, h.flushes)) {
            const bool agree = h.differences().empty();
            if (agree && agreedAt < 0)
                agreedAt = int64_t(h.ms - stop);
            else if (!agree)
                agreedAt = -1;
        }
        if (h.ms == stop + 600)
            requestsAtTheEnd = h.i.host.flushRequests;
    }
    EXPECT_EQ(h.differences(), "");
    EXPECT_GE(agreedAt, 0);
    EXPECT_LE(agreedAt, 500) << "ms until the host shows the engine's values";
    const int requests = h.i.host.flushRequests - requestsBefore;
    EXPECT_LE(requests, int(700 / h.tickMs) + 1) << "flush requests: one a turn at most";
    EXPECT_EQ(h.i.host.flushRequests, requestsAtTheEnd) << "flush requests after everything went out";
    EXPECT_EQ(h.i.host.offThread(), "");
    expectWholeGestures(*h.view);
    if (h.active)
        h.deactivate();
}

// One test a kind of host, its rows in one process: what waits, how the host stops and
// how soon it flushes when asked.
class ClapStoppedHostOrders : public ::testing::TestWithParam<HostKind> {};

TEST_P(ClapStoppedHostOrders, ShowsTheEnginesValuesWithinHalfASecond)
{
    const HostKind kind = GetParam();
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [&] {
        for (size_t waiting = 0; waiting < std::size(kWaiting); ++waiting)
            for (size_t stopping = 0; stopping < std::size(kStopping); ++stopping)
                for (const Pace pace : {Pace::SameTurn, Pace::NextTurn}) {
                    SCOPED_TRACE(rowName(waiting, stopping, pace));
                    showsTheEnginesValuesWithinHalfASecond(kind, waiting, stopping, pace);
                }
    });
}

INSTANTIATE_TEST_SUITE_P(Rows, ClapStoppedHostOrders, ::testing::ValuesIn(kHostKinds),
                         [](const ::testing::TestParamInfo<HostKind>& info) { return nameOf(info.param); });

}  // namespace
