// What is on its way to the host waits for its UI as well as its audio. Hosts that export
// faster than real time, render in blocks longer than a quarter of a second, stop just
// before their UI's tick, keep their UI thread busy between calls or send their own values
// out of order: none is asked to read every value again in vain, and each shows the
// engine's values within half a second of its time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ReportsFixture.h"

using namespace vst3_test;

namespace {

using Values = std::vector<std::pair<ParamID, ParamValue>>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kTick{1'000'000'000 / 30};  // a UI tick of 30 Hz

class Vst3HostClock : public Vst3ControllerReports
{
protected:
    void SetUp() override
    {
        Vst3ControllerReports::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fineTune = ParamID(slotTitled(inst->controller, "Fine Tune"));
        cutoff = ParamID(slotTitled(inst->controller, "High-Pass Cutoff"));
        ASSERT_LT(fineTune, ParamID(ostinel::kParameterSlots));
        ASSERT_LT(cutoff, ParamID(ostinel::kParameterSlots));
    }
    // The editor's timer, which delivers the engine's reports on the UI thread.
    void timer() { inst->controller->getParameterCount(); }
    // Host, plug-in and instrument agree on every engine parameter.
    void expectAgreementWithThePlugIn(const LiveView& view)
    {
        std::map<ParamID, ParamValue> plugin;
        for (ParamID id : LiveView::engineIds(*inst->controller))
            plugin[id] = inst->controller->getParamNormalized(id);
        expectAgreement(view.shown, plugin);
    }

    ParamID fineTune = 0;
    ParamID cutoff = 0;
};

// An export faster than real time: blocks back to back, a program change about every two
// seconds of audio (in the block after a tick of the host's UI), Fine Tune automated in
// every block. The host's UI ticks at 30 Hz of its wall time: it passes on, in order, what
// the lists carried since its last tick and tells its automation's current value; the
// editor's timer runs 3 ms later, while the export goes on.
struct ExportCase {
    const char* name;
    double speed;  // audio seconds per second of the UI's time
    int32 frames;
    bool wall;  // the system's clock, the export paced by sleeping; else the tests' clock
};

class Vst3Export : public Vst3HostClock
{
protected:
    void play(const ExportCase& c);
};

void Vst3Export::play(const ExportCase& c)
{
    constexpr double kRate = 48000.0;
    inst->processMode = kOffline;
    ASSERT_TRUE(inst->prepare(kRate, c.frames));
    if (c.wall)
        UiClock::remove(*inst, *link->holder);
    else
        UiClock::install(*inst, *link->holder, c.speed);
    LiveView view(*inst);
    inst->handler->calls.clear();
    const Clock::time_point wallStart = Clock::now();
    const int64_t uiStart = UiClock::read();
    const auto uiNow = [&] {
        return c.wall ? nanoseconds(Clock::now() - wallStart) : nanoseconds(UiClock::read() - uiStart);
    };
    auto out = owned(new OutputList);
    Values held;
    ParamValue automation = 0.0;
    const int64_t playing = int64_t(6 * kRate);
    nanoseconds nextTick = kTick, timerAt{-1}, quietUntil{-1};
    int64_t at = 0, nextProgram = int64_t(0.5 * kRate);
    int program = 0;
    bool ticked = false;
    const auto tick = [&] {
        view.forward(std::exchange(held, {}));
        view.forward({{fineTune, automation}});
    };
    while (quietUntil.count() < 0 || uiNow() < quietUntil) {
        auto in = owned(new ParameterChanges);
        for (const auto& [id, v] : std::exchange(view.performed, {}))
            in->set(id, v);
        automation = double(at % int64_t(kRate)) / kRate;
        in->set(fineTune, automation);
        if (at >= nextProgram && at < playing && std::exchange(ticked, false)) {
            program = program == 9 ? 2 : 9;
            in->set(kFirstProgramChangeId, program / 127.0, 0);
            nextProgram += int64_t(2 * kRate);
        }
        out->startBlock();
        ASSERT_EQ(inst->run(c.frames, nullptr, in, nullptr, nullptr, out), kResultOk);
        at += c.frames;
        const Values values = out->values();
        held.insert(held.end(), values.begin(), values.end());
        if (c.wall)
            std::this_thread::sleep_until(wallStart + nanoseconds(int64_t(double(at) / kRate / c.speed * 1e9)));
        if (uiNow() >= nextTick) {
            nextTick = uiNow() + kTick;
            timerAt = uiNow() + milliseconds(3);
            tick();
            ticked = true;
        } else if (timerAt.count() >= 0 && uiNow() >= timerAt) {
            timerAt = nanoseconds(-1);
            timer();
        }
        // Half a second of the UI's time after the program changes, the export still running.
        if (at >= playing && quietUntil.count() < 0)
            quietUntil = uiNow() + milliseconds(500);
    }
    tick();
    timer();
    const int restarts = inst->handler->count("restart");
    RecordProperty(std::string("restarts_") + c.name, restarts);
    EXPECT_EQ(restarts, 0);
    expectAgreementWithThePlugIn(view);
}

const ExportCase kExportCases[] = {
    {"RealTime256", 1, 256, false},      {"RealTime2048", 1, 2048, false},   {"Faster10x256", 10, 256, false},
    {"Faster10x2048", 10, 2048, false},  {"Faster30x256", 30, 256, false},   {"Faster30x2048", 30, 2048, false},
    {"Faster100x256", 100, 256, false},  {"Faster100x2048", 100, 2048, false}, {"WallClock10x2048", 10, 2048, true},
    {"WallClock100x2048", 100, 2048, true},
};

TEST_F(Vst3Export, TheHostIsNeverAskedToReadEveryValueInVain)
{
    playRows(kExportCases, [&](const ExportCase& c) { play(c); });
}

// Blocks longer than a quarter of a second, as hosts render offline; Fine Tune automated in
// every block. After each block the editor's timer runs, then the host's tick passes the
// list on and tells its automation.
struct LongBlockCase {
    const char* name;
    double rate;
    int32 frames;
    double seconds;
};

class Vst3LongBlocks : public Vst3HostClock, public ::testing::WithParamInterface<LongBlockCase>
{
};

TEST_P(Vst3LongBlocks, TheHostIsNeverAskedToReadEveryValueInVain)
{
    const LongBlockCase& c = GetParam();
    inst->processMode = kOffline;
    ASSERT_TRUE(inst->prepare(c.rate, c.frames));
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    int64_t at = 0;
    while (at < int64_t(c.seconds * c.rate)) {
        auto in = owned(new ParameterChanges);
        const ParamValue automation = double(at % int64_t(c.rate)) / c.rate;
        in->set(fineTune, automation);
        out->startBlock();
        ASSERT_EQ(inst->run(c.frames, nullptr, in, nullptr, nullptr, out), kResultOk);
        at += c.frames;
        timer();
        view.forward(out->values());
        view.forward({{fineTune, automation}});
    }
    const int restarts = inst->handler->count("restart");
    RecordProperty("restarts", restarts);
    EXPECT_EQ(restarts, 0);
    expectAgreementWithThePlugIn(view);
}

const LongBlockCase kLongBlockCases[] = {
    {"Frames8192At22050", 22050.0, 8192, 8.0},
    {"Frames16384At44100", 44100.0, 16384, 12.0},
};

INSTANTIATE_TEST_SUITE_P(Rows, Vst3LongBlocks, ::testing::ValuesIn(kLongBlockCases),
                         [](const ::testing::TestParamInfo<LongBlockCase>& info) { return std::string(info.param.name); });

// A block with a program change (or automation of two parameters), then the host stops (a
// host suspending its engine or starting an export), then its UI ticks: the first tick
// passes that block's list on or tells its automation. Some hosts pass values on in blocks
// of no frames while processing is off. Controls: everything passed on before the stop; a
// stop and a start before the tick.
enum class Carried { Program, TwoAutomated };
enum class StopOrder { Processing, ProcessingAndActive, ActiveOnly, PassedOnBefore, StopAndStart };

struct StopBeforeTickCase {
    std::string name;
    Carried carried;
    StopOrder order;
    bool zeroFrameBlocks;
};

class Vst3StopBeforeTick : public Vst3HostClock
{
protected:
    void play(const StopBeforeTickCase& c);
};

void Vst3StopBeforeTick::play(const StopBeforeTickCase& c)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    for (int b = 0; b < 4; ++b)
        ASSERT_EQ(inst->run(256), kResultOk);
    timer();
    inst->handler->calls.clear();
    auto in = c.carried == Carried::Program ? programChange(9) : owned(new ParameterChanges);
    const Values automation{{fineTune, 0.25}, {cutoff, 0.75}};
    if (c.carried == Carried::TwoAutomated)
        for (const auto& [id, v] : automation)
            in->set(id, v);
    auto out = owned(new OutputList);
    out->startBlock();
    ASSERT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
    Values passOn = out->values();
    if (c.carried == Carried::TwoAutomated)
        passOn.insert(passOn.end(), automation.begin(), automation.end());
    if (c.order == StopOrder::PassedOnBefore)
        view.forward(std::exchange(passOn, {}));
    if (c.order != StopOrder::ActiveOnly) {
        ASSERT_EQ(inst->processor->setProcessing(false), kResultOk);
    }
    if (c.order == StopOrder::ProcessingAndActive || c.order == StopOrder::ActiveOnly) {
        ASSERT_EQ(inst->component->setActive(false), kResultOk);
    }
    if (c.order == StopOrder::StopAndStart) {
        ASSERT_EQ(inst->processor->setProcessing(true), kResultOk);
    }
    if (c.zeroFrameBlocks) {
        // The host's values again, and an output list, in a block of no frames.
        auto again = owned(new ParameterChanges);
        if (c.carried == Carried::TwoAutomated)
            for (const auto& [id, v] : automation)
                again->set(id, v);
        out->startBlock();
        ASSERT_EQ(inst->run(0, nullptr, again, nullptr, nullptr, out), kResultOk);
        const Values values = out->values();
        passOn.insert(passOn.end(), values.begin(), values.end());
    }
    UiClock::advance(milliseconds(10));
    view.forward(passOn);
    timer();
    EXPECT_EQ(inst->handler->count("restart"), 0) << "at the tick";
    for (int tick = 0; tick < 15; ++tick) {
        UiClock::advance(kTick);
        if (c.zeroFrameBlocks) {
            out->startBlock();
            ASSERT_EQ(inst->run(0, nullptr, nullptr, nullptr, nullptr, out), kResultOk);
            view.forward(out->values());
        }
        timer();
    }
    const int restarts = inst->handler->count("restart");
    RecordProperty("restarts_" + c.name, restarts);
    EXPECT_EQ(restarts, 0);
    expectAgreementWithThePlugIn(view);
}

std::vector<StopBeforeTickCase> stopBeforeTickCases()
{
    std::vector<StopBeforeTickCase> cases;
    for (const auto& [carried, carriedName] :
         {std::pair{Carried::Program, "Program"}, std::pair{Carried::TwoAutomated, "TwoAutomated"}})
        for (const auto& [order, orderName] :
             {std::pair{StopOrder::Processing, "Processing"}, std::pair{StopOrder::ProcessingAndActive, "ProcessingAndActive"},
              std::pair{StopOrder::ActiveOnly, "ActiveOnly"}, std::pair{StopOrder::PassedOnBefore, "PassedOnBefore"},
              std::pair{StopOrder::StopAndStart, "StopAndStart"}})
            for (const bool zero : {false, true})
                // Blocks of no frames only while the plug-in stays active.
                if (!zero || (order != StopOrder::ProcessingAndActive && order != StopOrder::ActiveOnly))
                    cases.push_back({std::string(carriedName) + orderName + (zero ? "ZeroFrameBlocks" : ""), carried, order, zero});
    return cases;
}

TEST_F(Vst3StopBeforeTick, TheHostIsNeverAskedToReadEveryValueInVain)
{
    playRows(stopBeforeTickCases(), [&](const StopBeforeTickCase& c) { play(c); });
}

// A program change's list never passed on, then the host stops: saying so (processing off,
// or only the plug-in deactivated) or not at all. Its UI ticks at 30 Hz. A host that said it
// stops is brought back once its UI has had a tick since (150 ms of its time), not earlier;
// one that said nothing once it waited a quarter of a second.
struct SaidStopCase {
    const char* name;
    StopOrder order;  // Processing, ActiveOnly, or PassedOnBefore for no call at all
    milliseconds from, until;
};

class Vst3SaidStop : public Vst3HostClock, public ::testing::WithParamInterface<SaidStopCase>
{
};

TEST_P(Vst3SaidStop, TheHostIsBroughtBackOnceItsUiHadATick)
{
    const SaidStopCase& c = GetParam();
    const std::map<ParamID, ParamValue> nine = programValues(9);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    out->startBlock();
    ASSERT_EQ(inst->run(256, nullptr, programChange(9), nullptr, nullptr, out), kResultOk);
    if (c.order == StopOrder::Processing) {
        ASSERT_EQ(inst->processor->setProcessing(false), kResultOk);
    }
    if (c.order == StopOrder::ActiveOnly) {
        ASSERT_EQ(inst->component->setActive(false), kResultOk);
    }
    milliseconds waited{0};
    while (inst->handler->count("restart") == 0 && waited < milliseconds(500)) {
        timer();
        if (inst->handler->count("restart") != 0)
            break;
        UiClock::advance(milliseconds(10));
        waited += milliseconds(10);
    }
    RecordProperty("waited_ms", int(waited.count()));
    EXPECT_EQ(inst->handler->count("restart"), 1);
    EXPECT_GE(waited, c.from);
    EXPECT_LT(waited, c.until);
    expectAgreement(view.shown, nine);
}

const SaidStopCase kSaidStopCases[] = {
    {"ProcessingOff", StopOrder::Processing, milliseconds(150), milliseconds(200)},
    {"DeactivatedOnly", StopOrder::ActiveOnly, milliseconds(150), milliseconds(200)},
    {"NoCall", StopOrder::PassedOnBefore, milliseconds(250), milliseconds(300)},
};

INSTANTIATE_TEST_SUITE_P(Rows, Vst3SaidStop, ::testing::ValuesIn(kSaidStopCases),
                         [](const ::testing::TestParamInfo<SaidStopCase>& info) { return std::string(info.param.name); });

// The calling thread's time waiting for a processor, from the scheduler's account.
nanoseconds runQueueWait()
{
    const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return nanoseconds(0);
    char text[96] = {};
    const ssize_t n = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (n <= 0)
        return nanoseconds(0);
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    return nanoseconds(int64_t(std::strtoull(end, nullptr, 10)));
}

// A stopped host that never says so: a program change's list refused every point (the
// values are kept), then no block and no call but its UI thread's, getParameterCount at its
// UI rate, on the system's clock. Idle between calls, busy drawing for most of each tick,
// or never sleeping at all (polling its events): within half a second of its time (wall
// time less what a loaded machine kept it from running) it shows the engine's values.
enum class UiThread { Idle, Busy, Polling };

struct UiThreadCase {
    const char* name;
    UiThread kind;
    milliseconds period;
};

class Vst3StoppedUiThread : public Vst3HostClock, public ::testing::WithParamInterface<UiThreadCase>
{
};

TEST_P(Vst3StoppedUiThread, ShowsTheEnginesValuesWithinHalfASecond)
{
    const UiThreadCase& c = GetParam();
    const std::map<ParamID, ParamValue> nine = programValues(9);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    UiClock::remove(*inst, *link->holder);
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    out->startBlock(Refusal::Points);
    ASSERT_EQ(inst->run(256, nullptr, programChange(9), nullptr, nullptr, out), kResultOk);
    const Clock::time_point start = Clock::now();
    const nanoseconds waitStart = runQueueWait();
    const auto hostTime = [&] { return nanoseconds(Clock::now() - start) - (runQueueWait() - waitStart); };
    Clock::time_point nextCall = start;
    while (inst->handler->count("restart") == 0 && Clock::now() - start < std::chrono::seconds(3)) {
        timer();
        nextCall += c.period;
        if (c.kind == UiThread::Busy)
            while (Clock::now() < nextCall - c.period / 3) {
            }
        if (c.kind == UiThread::Polling)
            while (Clock::now() < nextCall) {
            }
        std::this_thread::sleep_until(nextCall);
    }
    const nanoseconds took = hostTime();
    RecordProperty("host_time_ms", int(std::chrono::duration_cast<milliseconds>(took).count()));
    EXPECT_EQ(inst->handler->count("restart"), 1);
    EXPECT_LE(took, milliseconds(500));
    expectAgreement(view.shown, nine);
}

const UiThreadCase kUiThreadCases[] = {
    {"Idle60Hz", UiThread::Idle, milliseconds(17)},
    {"Idle30Hz", UiThread::Idle, milliseconds(33)},
    {"Busy30Hz", UiThread::Busy, milliseconds(33)},
    {"Polling60Hz", UiThread::Polling, milliseconds(17)},
};

INSTANTIATE_TEST_SUITE_P(Rows, Vst3StoppedUiThread, ::testing::ValuesIn(kUiThreadCases),
                         [](const ::testing::TestParamInfo<UiThreadCase>& info) { return std::string(info.param.name); });

// At its tick the host tells Fine Tune three steps of a drag, then sends them to the
// processor in the blocks after, the last first. The engine plays the first step while the
// host shows the last; nothing is on its way (the host told each value before its block
// took it), so its next UI-thread call brings it back.
TEST_F(Vst3HostClock, ValuesToldBeforeTheirBlocksAreNotWaitedFor)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    inst->handler->calls.clear();
    const std::vector<ParamValue> steps{0.1, 0.2, 0.3};
    for (const ParamValue v : steps)
        view.forward({{fineTune, v}});
    for (auto v = steps.rbegin(); v != steps.rend(); ++v) {
        auto in = owned(new ParameterChanges);
        in->set(fineTune, *v);
        ASSERT_EQ(inst->run(256, nullptr, in), kResultOk);
    }
    timer();
    EXPECT_EQ(inst->handler->count("restart"), 1);
    EXPECT_NEAR(view.shown[fineTune], 0.1, 1e-6);
    expectAgreementWithThePlugIn(view);
}

// The host pairs the controller with another processor, after the first played a while and
// its programs changed in blocks without lists (the host was asked four times to read every
// value again). What the first processor's blocks made says nothing of the second's: a
// program change of the second whose list never reaches the host is corrected within half
// a second, the rate of corrections counted afresh.
TEST_F(Vst3HostClock, AControllerPairedWithAnotherProcessorTimesItsBlocksAfresh)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    for (int b = 0; b < 800; ++b) {
        ASSERT_EQ(inst->run(256, nullptr, b % 200 == 0 ? programChange(b % 400 == 0 ? 9 : 2) : nullptr), kResultOk);
        if (b % 6 == 5)
            timer();
    }
    ASSERT_EQ(inst->handler->count("restart"), 4);

    // The host connects the controller to a processor of its own instead.
    Instance other(*module, host, ConnectOrder::ProcessorFirst, false);
    ASSERT_TRUE(other.componentOk);
    inst->processorPoint->disconnect(link);
    link->processor = other.processorPoint;
    other.processorPoint->connect(link);
    ASSERT_GT(inst->controller->getParameterCount(), ostinel::kParameterSlots);
    ASSERT_NE(link->holder, nullptr);
    UiClock::install(other, *link->holder);
    ASSERT_TRUE(other.prepare(48000.0, 256));

    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    out->startBlock();
    ASSERT_EQ(other.run(256, nullptr, programChange(9), nullptr, nullptr, out), kResultOk);
    for (int b = 0; b < 94; ++b) {
        ASSERT_EQ(other.run(256), kResultOk);
        if (b % 6 == 5)
            timer();
    }
    timer();
    EXPECT_EQ(inst->handler->count("restart"), 1);
    expectAgreementWithThePlugIn(view);
    other.processorPoint->disconnect(link);
}

}  // namespace
