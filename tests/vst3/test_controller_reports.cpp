// What the edit controller tells the host when the engine reports: gestures around values,
// a reload of titles and values after a state load, latency changes and editor resizes,
// each marking the project changed; and values a host's full output list refused, which
// reach it later. The engine's reports reach the controller through the host callback it
// registered; where the engine itself is not asked, the test calls that callback as the
// engine does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallWatchdog.h"
#include "ModuleTest.h"
#include "HolderLink.h"
#include "ReportsFixture.h"

using namespace vst3_test;

namespace {

class PlainFrame : public FObject, public IPlugFrame
{
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override
    {
        if (r)
            resized.push_back(*r);
        return kResultOk;
    }
    std::vector<ViewRect> resized;

    OBJ_METHODS(PlainFrame, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IPlugFrame)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};


using Calls = std::vector<std::string>;

TEST_F(Vst3ControllerReports, GesturesFrameEveryValueInOrder)
{
    // A gesture opened by the engine, a value inside it, then a value on another parameter:
    // the values the engine holds.
    const auto engine = [&](int32_t id) {
        bool changed = false;
        return link->holder->wrapper->getParameter(uint16_t(id), true, &changed);
    };
    EXPECT_EQ(report(ostinel::HOST_BEGIN_GESTURE, 0, 300), 0);
    EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, 300, 0, engine(300)), 0);
    EXPECT_EQ(report(ostinel::HOST_BEGIN_GESTURE, 0, 301), 0);
    EXPECT_EQ(report(ostinel::HOST_END_GESTURE, 0, 300), 0);  // not the open one: nothing
    EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, 302, 0, engine(302)), 0);
    // Mode 1 changes the parameter object only.
    EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, 303, 1, 0.75f), 0);
    EXPECT_EQ(callsSeen(), (Calls{"begin 300", "perform 300", "end 300", "begin 301", "end 301", "begin 302",
                                  "perform 302", "end 302"}));
    EXPECT_EQ(inst->handler->calls[1].value, engine(300));
    // Opcodes the controller does not serve are answered 2.
    EXPECT_EQ(report(0x2009), 2);
}

// More values reported inside one engine call than a block holds: the host's next
// UI-thread call has it read every value again.
TEST_F(Vst3ControllerReports, ReportsBeyondWhatABlockHoldsHaveTheHostReadEveryValue)
{
    bool changed = false;
    const float value = link->holder->wrapper->getParameter(300, true, &changed);
    link->holder->openBlockReports();  // as the processor marks its engine call
    for (size_t i = 0; i <= varnel::LUMOWrapperHolder::kBlockReportCapacity; ++i)
        EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, 300, 0, value), 0);
    link->holder->closeBlockReports();
    EXPECT_TRUE(inst->handler->calls.empty());
    inst->controller->getParameterCount();
    EXPECT_EQ(callsSeen(), (Calls{"restart " + std::to_string(kParamValuesChanged)}));
}

TEST_F(Vst3ControllerReports, LatencyChangeAsksForARestartAndMarksTheProjectChanged)
{
    EXPECT_EQ(report(ostinel::HOST_LATENCY_CHANGED), 0);
    EXPECT_EQ(callsSeen(), (Calls{"restart " + std::to_string(kLatencyChanged), "dirty 1"}));
}

TEST_F(Vst3ControllerReports, ResizeRequestReachesTheFrame)
{
    IPlugView* view = inst->controller->createView("editor");
    ASSERT_NE(view, nullptr);
    auto frame = owned(new PlainFrame);
    ASSERT_EQ(view->setFrame(frame), kResultOk);
    EXPECT_EQ(report(ostinel::HOST_RESIZE_EDITOR, 640, 360), 0);
    ASSERT_EQ(frame->resized.size(), 1u);
    EXPECT_EQ(frame->resized[0].getWidth(), 640);
    EXPECT_EQ(frame->resized[0].getHeight(), 360);
    EXPECT_EQ(callsSeen(), (Calls{"dirty 1"}));
    view->setFrame(nullptr);
    view->release();
}

TEST_F(Vst3ControllerReports, StateLoadReloadsTitlesAndValues)
{
    // A state whose fine tune differs from this instance's.
    std::vector<uint8_t> saved;
    ASSERT_NO_FATAL_FAILURE(stateWithProgram(5, saved));
    ASSERT_EQ(inst->component->setState(streamOf(saved)), kResultOk);
    EXPECT_EQ(callsSeen(), (Calls{"restart " + std::to_string(kParamTitlesChanged | kParamValuesChanged), "dirty 1"}));
}

}  // namespace

namespace {

// What a host shows of each parameter: what it read when it took the plug-in, then the
// values the blocks carried and the edits the controller performed; everything is read
// again when the controller asks for a restart with changed values.
class HostView
{
public:
    HostView(IEditController* c, ComponentHandler& h) : controller(c), handler(h) { readAll(); }

    void readAll()
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk)
                shown[info.id] = controller->getParamNormalized(info.id);
        }
    }
    // A block's output list, handed to the controller as hosts do.
    void take(const OutputList& list)
    {
        for (const auto& [id, value] : list.values()) {
            shown[id] = value;
            controller->setParamNormalized(id, value);
        }
        takeHandlerCalls();
    }
    void takeHandlerCalls()
    {
        for (; seen < handler.calls.size(); ++seen) {
            const ComponentHandler::Call& c = handler.calls[seen];
            if (c.what == "perform")
                shown[c.id] = c.value;
            else if (c.what == "restart" && (c.id & kParamValuesChanged))
                readAll();
        }
    }

    std::map<ParamID, ParamValue> shown;

private:
    IEditController* controller;
    ComponentHandler& handler;
    size_t seen = 0;
};

// What comes between the blocks the host refuses and the ordinary blocks after them.
enum class Meanwhile {
    Nothing,
    HostSetsOne,  // the host sets one of the refused parameters itself, in the next block
    UiReport,     // the engine reports one of them again from the UI thread
    StateLoad,    // a state is loaded, then a program change is refused again
    StopAndStart,  // processing stops and starts again: no value changes
    Reactivation,  // the component is deactivated and activated again: no value changes
};

struct RefusalCase {
    const char* name;
    Refusal refusal;
    size_t accepted;  // parameters the list still takes with Refusal::NewParameters
    Meanwhile meanwhile;
};

class Vst3RefusedReports : public Vst3ControllerReports, public ::testing::WithParamInterface<RefusalCase>
{
protected:
    // One block; the output list refuses as asked, and the host takes what it accepted.
    void block(ParameterChanges* changes, Refusal refusal = Refusal::Nothing, size_t accepted = 0)
    {
        out->startBlock(refusal, accepted);
        inst->run(256, nullptr, changes, nullptr, nullptr, refusal == Refusal::NoList ? nullptr : out.get());
        if (refusal != Refusal::NoList)
            view->take(*out);
    }

    // A program change in a block the host refuses, then a block it refuses as well; the
    // parameters the first block changed in the engine and did not show the host.
    std::vector<ParamID> refusedProgramChange(int program)
    {
        const std::map<ParamID, ParamValue> before = view->shown;
        auto change = owned(new ParameterChanges);
        change->set(kFirstProgramChangeId, program / 127.0, 10);
        const RefusalCase& c = GetParam();
        block(change, c.refusal, c.accepted);
        if (c.refusal == Refusal::NewParameters) {
            EXPECT_EQ(out->values().size(), c.accepted);
        }
        std::vector<ParamID> refused;
        for (const auto& [id, value] : before) {
            if (id < ParamID(ostinel::kParameterSlots) &&
                std::fabs(inst->controller->getParamNormalized(id) - view->shown[id]) > 1e-6)
                refused.push_back(id);
        }
        block(nullptr, c.refusal, c.accepted);
        return refused;
    }

    // The state of a fresh instance whose layer A plays program and whose layer B was set
    // to another patch by the host.
    void stateWithLayerBElsewhere(int program, std::vector<uint8_t>& bytes)
    {
        Instance source(*module, host);
        ASSERT_GT(source.controller->getParameterCount(), ostinel::kParameterSlots);
        ASSERT_TRUE(source.prepare(48000.0));
        const int32 layerB = slotTitled(source.controller, "B: : Bank Patch");
        ASSERT_GE(layerB, 0);
        auto change = owned(new ParameterChanges);
        change->set(kFirstProgramChangeId, program / 127.0, 0);
        source.run(256, nullptr, change);
        auto patch = owned(new ParameterChanges);
        patch->set(ParamID(layerB), 0.5, 0);
        source.run(256, nullptr, patch);
        MemoryStream saved;
        ASSERT_EQ(source.component->getState(&saved), kResultOk);
        bytes = bytesOf(saved);
    }

    IPtr<OutputList> out = owned(new OutputList);
    std::unique_ptr<HostView> view;
};

// A host whose output list is full or refuses points in the block of a program change
// and the next: the values the engine reported there reach it with the blocks that
// follow, never after a newer value of the same parameter, so that it shows what
// getParamNormalized answers, with no gesture left open.
TEST_P(Vst3RefusedReports, HostShowsTheEnginesValuesAFewBlocksLater)
{
    const RefusalCase& c = GetParam();
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    view = std::make_unique<HostView>(inst->controller, *inst->handler);
    const std::map<ParamID, ParamValue> before = view->shown;

    const std::vector<ParamID> refused = refusedProgramChange(5);
    ASSERT_FALSE(refused.empty());
    const ParamID one = refused.back();

    // Where the host rightly shows other than the engine's value.
    std::map<ParamID, ParamValue> expected;
    bool hostAlsoTellsTheController = false;
    auto next = owned(new ParameterChanges);
    switch (c.meanwhile) {
    case Meanwhile::Nothing: break;
    case Meanwhile::HostSetsOne:
        // Back to its old value: newer than the refused one, which must not follow it.
        // The host tells the controller too, once the block went.
        next->set(one, before.at(one), 0);
        view->shown[one] = before.at(one);
        hostAlsoTellsTheController = true;
        break;
    case Meanwhile::UiReport: {
        // The engine's editor changes it.
        const double engine = inst->controller->getParamNormalized(one);
        link->holder->wrapper->setParameter(uint16_t(one), true, float(engine < 0.5 ? engine + 0.25 : engine - 0.25));
        bool changed = false;
        const float newer = link->holder->wrapper->getParameter(uint16_t(one), true, &changed);
        EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, int32_t(one), 0, newer), 0);
        view->takeHandlerCalls();
        EXPECT_EQ(view->shown[one], double(newer));
        expected[one] = newer;
        break;
    }
    case Meanwhile::StateLoad: {
        // Layer A keeps what the load gave it, which the values refused before the load
        // must not undo; layer B's change is refused again.
        std::vector<uint8_t> state;
        ASSERT_NO_FATAL_FAILURE(stateWithLayerBElsewhere(9, state));
        ASSERT_EQ(inst->component->setState(streamOf(state)), kResultOk);
        inst->controller->getParameterCount();
        view->takeHandlerCalls();
        EXPECT_EQ(refusedProgramChange(9).size(), 1u);
        break;
    }
    case Meanwhile::StopAndStart:
        EXPECT_EQ(inst->processor->setProcessing(false), kResultOk);
        EXPECT_EQ(inst->processor->setProcessing(true), kResultOk);
        break;
    case Meanwhile::Reactivation:
        EXPECT_EQ(inst->processor->setProcessing(false), kResultOk);
        EXPECT_EQ(inst->component->setActive(false), kResultOk);
        EXPECT_EQ(inst->component->setActive(true), kResultOk);
        EXPECT_EQ(inst->processor->setProcessing(true), kResultOk);
        break;
    }
    block(next);
    if (hostAlsoTellsTheController) {
        inst->controller->setParamNormalized(one, before.at(one));
        view->takeHandlerCalls();
    }
    for (int b = 0; b < 3; ++b)
        block(nullptr);
    // A UI-thread call hands over what waited for it.
    inst->controller->getParameterCount();
    view->takeHandlerCalls();

    for (const auto& [id, shown] : view->shown) {
        if (id >= ParamID(ostinel::kParameterSlots))
            continue;
        const auto special = expected.find(id);
        const double engine = special != expected.end() ? special->second : inst->controller->getParamNormalized(id);
        EXPECT_NEAR(shown, engine, 1e-5) << "parameter " << id;
    }
    EXPECT_EQ(inst->handler->count("begin"), inst->handler->count("end"));
}

const RefusalCase kRefusalCases[] = {
    {"NoRoomForParameters", Refusal::NewParameters, 0, Meanwhile::Nothing},
    {"RoomForOneParameter", Refusal::NewParameters, 1, Meanwhile::Nothing},
    {"PointsRefused", Refusal::Points, 0, Meanwhile::Nothing},
    {"ThenTheHostSetsOne", Refusal::NewParameters, 0, Meanwhile::HostSetsOne},
    {"ThenTheUiThreadReportsOne", Refusal::Points, 0, Meanwhile::UiReport},
    {"ThenAStateLoad", Refusal::Points, 0, Meanwhile::StateLoad},
    {"NoList", Refusal::NoList, 0, Meanwhile::Nothing},
    {"NoListThenTheHostSetsOne", Refusal::NoList, 0, Meanwhile::HostSetsOne},
    {"NoListThenAStateLoad", Refusal::NoList, 0, Meanwhile::StateLoad},
    {"ThenAStopAndStart", Refusal::Points, 0, Meanwhile::StopAndStart},
    {"ThenAReactivation", Refusal::NewParameters, 0, Meanwhile::Reactivation},
    {"NoListThenAReactivation", Refusal::NoList, 0, Meanwhile::Reactivation},
};

INSTANTIATE_TEST_SUITE_P(Refusals, Vst3RefusedReports, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A value the engine reports on a thread other than the UI thread waits for it; when a
// block carries a newer value of that parameter meanwhile, the waiting one is out of date
// and does not reach the host after it.
TEST_F(Vst3ControllerReports, AWaitingValueDoesNotFollowANewerOneABlockCarried)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    std::thread other([&] { EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, bankPatch, 0, 0.75f), 0); });
    other.join();
    EXPECT_TRUE(inst->handler->calls.empty());

    auto change = owned(new ParameterChanges);
    change->set(kFirstProgramChangeId, 5 / 127.0, 10);
    auto out = owned(new OutputList);
    out->startBlock();
    inst->run(256, nullptr, change, nullptr, nullptr, out);
    bool carried = false;
    for (const auto& [id, value] : out->values())
        carried |= id == ParamID(bankPatch) && value != 0.75;
    ASSERT_TRUE(carried);

    // The UI thread's next call hands over what waited.
    inst->controller->getParameterCount();
    EXPECT_EQ(callsSeen(), Calls{});
}

}  // namespace

namespace {

// The UI thread hands a waiting value to the host while the audio thread plays a block that
// carries a newer value of the same parameter: the older value is not performed after the
// block's went out, so the host ends with what the engine holds.
TEST_F(Vst3ControllerReports, ABlockDuringTheUiThreadsEditDoesNotGoOutBeforeTheOlderValue)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    HostView view(inst->controller, *inst->handler);
    auto out = owned(new OutputList);

    // Program 5, reported off the UI thread: it waits for the UI thread's next call.
    const float five = float(inst->controller->plainParamToNormalized(ParamID(bankPatch), 5.0));
    std::thread other([&] { EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, bankPatch, 0, five), 0); });
    other.join();

    // While the UI thread begins that edit, a block changes the program to 9; the host takes
    // its output as the block returns.
    bool played = false;
    inst->handler->onBegin = [&](ParamID id) {
        if (id != ParamID(bankPatch) || played)
            return;
        played = true;
        std::thread audio([&] {
            auto change = owned(new ParameterChanges);
            change->set(kFirstProgramChangeId, 9 / 127.0, 0);
            out->startBlock();
            inst->run(256, nullptr, change, nullptr, nullptr, out);
        });
        audio.join();
        view.take(*out);
    };
    inst->controller->getParameterCount();
    inst->handler->onBegin = nullptr;
    ASSERT_TRUE(played);
    view.takeHandlerCalls();
    for (int b = 0; b < 3; ++b) {
        out->startBlock();
        inst->run(256, nullptr, nullptr, nullptr, nullptr, out);
        view.take(*out);
    }
    const double engine = inst->controller->getParamNormalized(ParamID(bankPatch));
    EXPECT_NEAR(inst->controller->normalizedParamToPlain(ParamID(bankPatch), engine), 9.0, 0.01);
    EXPECT_NEAR(view.shown[ParamID(bankPatch)], engine, 1e-6);
    EXPECT_EQ(inst->handler->count("begin"), inst->handler->count("end"));
    // The older value never reached the host, not even for a moment.
    for (const auto& c : inst->handler->calls)
        EXPECT_FALSE(c.what == "perform" && c.id == ParamID(bankPatch) && std::fabs(c.value - five) < 1e-6);
}

}  // namespace

namespace {


// A block on the host's audio thread that waits in the host's output list, for a lock the
// host's UI thread holds while it makes the call uiCall.
void blockWaitingInTheList(Instance& inst, ParameterChanges* in, OutputList& out, const char* what,
                           const std::function<void()>& uiCall)
{
    std::mutex hostLock;
    std::atomic<bool> inList{false};
    out.startBlock();
    out.onAdd = [&] {
        inList = true;
        std::lock_guard<std::mutex> guard(hostLock);
    };
    nuva_test::CallWatchdog watchdog(std::chrono::milliseconds(5000));
    watchdog.watch(what);
    {
        std::unique_lock<std::mutex> held(hostLock);
        std::thread audio([&] { inst.run(256, nullptr, in, nullptr, nullptr, &out); });
        while (!inList)
            std::this_thread::yield();
        uiCall();
        held.unlock();
        audio.join();
    }
    watchdog.done();
    out.onAdd = nullptr;
}

// A host whose UI thread forwards values to the controller under a lock of its own, which
// its output list takes too. A block without a list carried a program change; the next
// block hands the kept values over, and waits in the list for the host's lock while the UI
// thread, holding it, sets another parameter. Neither may wait for the other.
TEST_F(Vst3ControllerReports, NoThreadWaitsForTheOtherAcrossTheHostsOwnLock)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    const int32 fineTune = slotTitled(inst->controller, "Fine Tune");
    ASSERT_GE(fineTune, 0);
    EXPECT_EQ(inst->run(256, nullptr, programChange(5)), kResultOk);

    auto out = owned(new OutputList);
    blockWaitingInTheList(*inst, nullptr, *out, "a block in the host's list and setParamNormalized under the host's lock",
                          [&] { EXPECT_EQ(inst->controller->setParamNormalized(ParamID(fineTune), 0.5), kResultOk); });
    // The kept values went out with that block.
    EXPECT_GT(out->values().size(), 1u);
}

// How a host passes values on, besides its lists.
enum class Habit {
    ForwardsLate,    // hands a block's output values to the controller after later blocks
    SendsEditsBack,  // sends each performed edit to the processor as an input change
};

struct HabitCase {
    const char* name;
    Habit habit;
};

class Vst3HostHabits : public Vst3ControllerReports, public ::testing::WithParamInterface<HabitCase>
{
};

// Program 5 and then program 9 reach the engine; whatever the host does with the values in
// between, host, plug-in and instrument end on program 9's values, each value having
// reached the host by one route.
TEST_P(Vst3HostHabits, HostPluginAndInstrumentEndOnTheLastProgram)
{
    const std::map<ParamID, ParamValue> nine = programValues(9);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    auto out = owned(new OutputList);
    std::vector<std::pair<ParamID, ParamValue>> sentBack;  // edits the host sends back
    const auto block = [&](ParameterChanges* in, bool list) {
        out->startBlock();
        EXPECT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, list ? out.get() : nullptr), kResultOk);
        return list ? out->values() : std::vector<std::pair<ParamID, ParamValue>>{};
    };
    switch (GetParam().habit) {
    case Habit::ForwardsLate: {
        // Block 1's values reach the controller only after block 2, which has no list.
        const auto first = block(programChange(5), true);
        ASSERT_FALSE(first.empty());
        block(programChange(9), false);
        view.forward(first);
        break;
    }
    case Habit::SendsEditsBack: {
        // Program 5 in a block without a list; a block with program 9 plays while the UI
        // thread tells the host about it.
        block(programChange(5), false);
        std::vector<std::pair<ParamID, ParamValue>> second;
        view.meanwhile = [&] { std::thread([&] { second = block(programChange(9), true); }).join(); };
        inst->controller->getParameterCount();
        ASSERT_FALSE(view.meanwhile) << "the UI thread told the host nothing";
        view.forward(second);
        sentBack = view.performed;
        break;
    }
    }
    for (int b = 0; b < 3; ++b) {
        auto in = owned(new ParameterChanges);
        for (const auto& [id, v] : sentBack)
            in->set(id, v);
        sentBack.clear();
        view.forward(block(in, true));
        if (GetParam().habit == Habit::SendsEditsBack)
            sentBack = std::exchange(view.performed, {});
    }
    inst->controller->getParameterCount();

    expectAgreement(view.shown, nine);
    EXPECT_EQ(inst->handler->count("begin"), inst->handler->count("end"));
}

const HabitCase kHabitCases[] = {
    {"ForwardsABlocksValuesLate", Habit::ForwardsLate},
    {"SendsEditsBackToTheProcessor", Habit::SendsEditsBack},
};

INSTANTIATE_TEST_SUITE_P(Habits, Vst3HostHabits, ::testing::ValuesIn(kHabitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The host's own value, set in the controller and on its way to the processor, and values
// the plug-in kept from an earlier block: a block's output list or no list at all.
struct OwnValueCase {
    const char* name;
    bool list;  // the program change's block has a list (refusing its points), or the
                // program changes before the host's value
};

class Vst3HostsOwnValue : public Vst3ControllerReports, public ::testing::WithParamInterface<OwnValueCase>
{
protected:
    // One block; its list (when it has one) takes everything and the host forwards it.
    void block(LiveView& view, ParameterChanges* in)
    {
        out->startBlock();
        EXPECT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        view.forward(out->values());
    }
    // Program 9 in a block whose values the plug-in keeps: its list refuses them, or it
    // has none and a UI-thread call follows.
    void keptProgramNine()
    {
        out->startBlock(Refusal::Points);
        EXPECT_EQ(inst->run(256, nullptr, programChange(9), nullptr, nullptr, GetParam().list ? out.get() : nullptr),
                  kResultOk);
        if (!GetParam().list)
            inst->controller->getParameterCount();
    }
    IPtr<ParameterChanges> change(ParamID id, ParamValue v)
    {
        auto in = owned(new ParameterChanges);
        in->set(id, v);
        return in;
    }

    IPtr<OutputList> out = owned(new OutputList);
};

// The user sets A: Bank Patch 2 after a block kept program 9: the host shows 2 and tells
// the controller at once; the processor gets 2 with the block after next. The kept 9 does
// not go out in the block between, and everything ends on 2.
TEST_P(Vst3HostsOwnValue, AnOlderKeptValueGivesWayToIt)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    keptProgramNine();
    const double two = inst->controller->plainParamToNormalized(ParamID(bankPatch), 2.0);
    view.forward({{ParamID(bankPatch), two}});

    out->startBlock();
    EXPECT_EQ(inst->run(256, nullptr, nullptr, nullptr, nullptr, out), kResultOk);
    for (const auto& [id, v] : out->values())
        EXPECT_NE(id, ParamID(bankPatch)) << "the kept value " << v << " went out after the host's own";
    view.forward(out->values());
    block(view, change(ParamID(bankPatch), two));
    for (int b = 0; b < 3; ++b)
        block(view, nullptr);

    EXPECT_NEAR(inst->controller->getParamNormalized(ParamID(bankPatch)), two, 1e-6);
    std::map<ParamID, ParamValue> plugin;
    for (ParamID id : LiveView::engineIds(*inst->controller))
        plugin[id] = inst->controller->getParamNormalized(id);
    expectAgreement(view.shown, plugin);
}

// A value the host set here and has not sent yet: when a block without a list has the host
// read every value again, the host reads its own back, not the engine's older one.
TEST_P(Vst3HostsOwnValue, TheHostReadsItBackWhenAskedToReadEveryValue)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    for (const auto& [title, plainValue] : {std::pair<const char*, double>{"Fine Tune", -50.0}, {"A: : Bank Patch", 2.0}}) {
        SCOPED_TRACE(title);
        const int32 id = slotTitled(inst->controller, title);
        ASSERT_GE(id, 0);
        const double own = inst->controller->plainParamToNormalized(ParamID(id), plainValue);
        // Before the host's value or after it, a block without a list changes the program;
        // the host's next UI-thread call has it read every value again.
        if (GetParam().list) {
            EXPECT_EQ(inst->run(256, nullptr, programChange(9)), kResultOk);
        }
        view.forward({{ParamID(id), own}});
        if (!GetParam().list) {
            EXPECT_EQ(inst->run(256, nullptr, programChange(9)), kResultOk);
        }
        inst->controller->getParameterCount();
        EXPECT_NEAR(view.shown[ParamID(id)], own, 1e-6);
        block(view, change(ParamID(id), own));
        for (int b = 0; b < 3; ++b)
            block(view, nullptr);
        inst->controller->getParameterCount();
        EXPECT_NEAR(inst->controller->getParamNormalized(ParamID(id)), own, 1e-6);
        std::map<ParamID, ParamValue> plugin;
        for (ParamID p : LiveView::engineIds(*inst->controller))
            plugin[p] = inst->controller->getParamNormalized(p);
        expectAgreement(view.shown, plugin);
    }
}

const OwnValueCase kOwnValueCases[] = {
    {"KeptByARefusingList", true},
    {"KeptFromABlockWithoutAList", false},
};

INSTANTIATE_TEST_SUITE_P(Kept, Vst3HostsOwnValue, ::testing::ValuesIn(kOwnValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine reports A: Bank Patch 5 from a thread of its own; while the UI thread performs
// it, a block reports program 9, and the host sends the edit 5 back with its next block.
// The echo does not undo the newer program: host, plug-in and instrument end on 9.
TEST_F(Vst3ControllerReports, TheEchoOfAStaleEditDoesNotUndoANewerValue)
{
    const std::map<ParamID, ParamValue> nine = programValues(9);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    auto out = owned(new OutputList);
    const float five = float(inst->controller->plainParamToNormalized(ParamID(bankPatch), 5.0));
    std::thread([&] { report(ostinel::HOST_PARAMETER_VALUE, 0, bankPatch, 0, five); }).join();

    std::vector<std::pair<ParamID, ParamValue>> carried;
    view.meanwhileAtPerform = true;
    view.meanwhile = [&] {
        std::thread([&] {
            out->startBlock();
            inst->run(256, nullptr, programChange(9), nullptr, nullptr, out);
            carried = out->values();
        }).join();
    };
    inst->controller->getParameterCount();
    ASSERT_FALSE(view.meanwhile) << "the UI thread performed no edit";
    view.forward(carried);
    auto echo = owned(new ParameterChanges);
    for (const auto& [id, v] : view.performed)
        echo->set(id, v);
    IPtr<ParameterChanges> in = echo;
    for (int b = 0; b < 3; ++b) {
        out->startBlock();
        EXPECT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        view.forward(out->values());
        in = nullptr;
    }
    expectAgreement(view.shown, nine);
    EXPECT_EQ(inst->handler->count("begin"), inst->handler->count("end"));
}

// The engine sets Fine Tune to 10, then 20, on the UI thread: the controller performs each,
// and the host sends them back in order, a block each. Before the second comes back the
// engine sets 30 from a thread of its own. Neither echo undoes the engine's newer value:
// host, plug-in and engine end on 30.
TEST_F(Vst3ControllerReports, EditsSentBackInOrderDoNotUndoANewerValue)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    const int32 fineTune = slotTitled(inst->controller, "Fine Tune");
    ASSERT_GE(fineTune, 0);
    LiveView view(*inst);
    const auto value = [&](double cents) {
        return float(inst->controller->plainParamToNormalized(ParamID(fineTune), cents));
    };
    const auto engineSets = [&](float v) {
        link->holder->wrapper->setParameter(uint16_t(fineTune), true, v);
        report(ostinel::HOST_PARAMETER_VALUE, 0, fineTune, 0, v);
    };
    engineSets(value(10));
    engineSets(value(20));
    const auto sentBack = std::exchange(view.performed, {});
    ASSERT_EQ(sentBack.size(), 2u);
    for (size_t n = 0; n < sentBack.size(); ++n) {
        if (n == 1)
            std::thread([&] { engineSets(value(30)); }).join();
        auto echo = owned(new ParameterChanges);
        echo->set(sentBack[n].first, sentBack[n].second);
        ASSERT_EQ(inst->run(256, nullptr, echo), kResultOk);
    }
    inst->controller->getParameterCount();
    bool changed = false;
    EXPECT_NEAR(link->holder->wrapper->getParameter(uint16_t(fineTune), true, &changed), value(30), 1e-6);
    EXPECT_NEAR(inst->controller->getParamNormalized(ParamID(fineTune)), value(30), 1e-6);
    EXPECT_NEAR(view.shown[ParamID(fineTune)], value(30), 1e-6);
}

// The engine selects A: Bank Patch 5 on the UI thread; the host then sets A:Operator 1
// Volume to 50 with a block, and sends the bank patch edit back with the next. The engine
// holds patch 5 already: the echo does not load the voice again over the newer volume.
TEST_F(Vst3ControllerReports, ABankPatchEditSentBackDoesNotLoadTheVoiceOverANewerValue)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    const int32 volume = slotTitled(inst->controller, "A:Operator 1 : Volume");
    ASSERT_GE(volume, 0);
    LiveView view(*inst);
    const float five = float(inst->controller->plainParamToNormalized(ParamID(bankPatch), 5.0));
    link->holder->wrapper->setParameter(uint16_t(bankPatch), true, five);
    report(ostinel::HOST_PARAMETER_VALUE, 0, bankPatch, 0, five);
    const auto sentBack = std::exchange(view.performed, {});
    ASSERT_EQ(sentBack.size(), 1u);
    const double fifty = inst->controller->plainParamToNormalized(ParamID(volume), 50.0);
    bool changed = false;
    ASSERT_GT(std::fabs(link->holder->wrapper->getParameter(uint16_t(volume), true, &changed) - fifty), 1e-3);
    auto out = owned(new OutputList);
    auto own = owned(new ParameterChanges);
    own->set(ParamID(volume), fifty);
    view.forward({{ParamID(volume), fifty}});
    auto echo = owned(new ParameterChanges);
    echo->set(sentBack[0].first, sentBack[0].second);
    for (ParameterChanges* in : {own.get(), echo.get(), static_cast<ParameterChanges*>(nullptr)}) {
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        view.forward(out->values());
    }
    inst->controller->getParameterCount();
    EXPECT_NEAR(link->holder->wrapper->getParameter(uint16_t(volume), true, &changed), fifty, 1e-6);
    EXPECT_NEAR(view.shown[ParamID(volume)], fifty, 1e-6);
    EXPECT_NEAR(inst->controller->getParamNormalized(ParamID(volume)), fifty, 1e-6);
}

// A block's list carried program 9; the host loads a state with program 0 and only then
// forwards that list. Forwarding is all it does: it ends on program 0's values. Rows: the
// list alone, and a block without a list between, whose program 5 the plug-in kept: the
// load makes kept values old, and they do not hold the host on the list.
TEST_F(Vst3ControllerReports, AListForwardedAfterAStateLoadDoesNotLeaveTheHostBeforeIt)
{
    const std::map<ParamID, ParamValue> zero = programValues(0);
    std::vector<uint8_t> state;
    ASSERT_NO_FATAL_FAILURE(stateWithProgram(0, state));
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    for (const bool keptBetween : {false, true}) {
        SCOPED_TRACE(keptBetween ? "values kept between" : "the list alone");
        LiveView view(*inst);
        auto out = owned(new OutputList);
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, programChange(9), nullptr, nullptr, out), kResultOk);
        const auto carried = out->values();
        ASSERT_FALSE(carried.empty());
        if (keptBetween) {
            ASSERT_EQ(inst->run(256, nullptr, programChange(5)), kResultOk);
        }
        ASSERT_EQ(inst->component->setState(streamOf(state)), kResultOk);
        ASSERT_EQ(inst->controller->setComponentState(streamOf(state)), kResultOk);
        view.forward(carried);
        expectAgreement(view.shown, zero);
    }
}

// The host sends its own value with a block and tells the controller only after a later
// block changed the program; it makes an ordinary call before it forwards that block's
// list. Its value is no stranger to the processor: the host is not asked to read every
// value again, and ends on the program's values.
TEST_F(Vst3ControllerReports, AHostTellingItsOwnValueAfterItsBlockIsNotAskedToReadEveryValue)
{
    const std::map<ParamID, ParamValue> nine = programValues(9);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    auto out = owned(new OutputList);
    const double two = inst->controller->plainParamToNormalized(ParamID(bankPatch), 2.0);
    auto own = owned(new ParameterChanges);
    own->set(ParamID(bankPatch), two);
    out->startBlock();
    ASSERT_EQ(inst->run(256, nullptr, own, nullptr, nullptr, out), kResultOk);
    view.forward(out->values());
    out->startBlock();
    ASSERT_EQ(inst->run(256, nullptr, programChange(9), nullptr, nullptr, out), kResultOk);
    const auto carried = out->values();
    ASSERT_TRUE(std::any_of(carried.begin(), carried.end(), [&](const auto& c) { return c.first == ParamID(bankPatch); }));
    inst->handler->calls.clear();

    view.forward({{ParamID(bankPatch), two}});
    inst->controller->getParameterCount();
    view.forward(carried);
    inst->controller->getParameterCount();

    EXPECT_EQ(inst->handler->count("restart"), 0);
    expectAgreement(view.shown, nine);
}

// A block's list carried program 3's A: Bank Patch; the host sends that same value as its
// own with the next block, and a later block changes the program to 9. The host forwards
// both lists, and only then tells the controller its own value. What it forwarded first was
// the list's value, not its own: the host ends on program 9's values.
TEST_F(Vst3ControllerReports, AForwardOfTheHostsOwnValueFromAnEarlierListIsTakenForTheList)
{
    const std::map<ParamID, ParamValue> three = programValues(3);
    const std::map<ParamID, ParamValue> nine = programValues(9);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    const double own = three.at(ParamID(bankPatch));
    ASSERT_GT(std::fabs(own - nine.at(ParamID(bankPatch))), 1e-3);
    LiveView view(*inst);
    auto out = owned(new OutputList);
    std::vector<std::vector<std::pair<ParamID, ParamValue>>> carried;
    auto ownValue = owned(new ParameterChanges);
    ownValue->set(ParamID(bankPatch), own);
    const IPtr<ParameterChanges> blocks[] = {programChange(3), ownValue, programChange(9)};
    for (ParameterChanges* in : blocks) {
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        carried.push_back(out->values());
    }
    for (const auto& values : carried)
        view.forward(values);
    view.forward({{ParamID(bankPatch), own}});
    inst->controller->getParameterCount();
    expectAgreement(view.shown, nine);
}

// The host sets A: Bank Patch 2 in the controller and never sends it to the processor. The
// value is waited for a few blocks, not for good: the host comes back to the engine's.
TEST_F(Vst3ControllerReports, AHostsValueThatNeverReachesTheProcessorIsNotWaitedForForGood)
{
    const std::map<ParamID, ParamValue> fresh = programValues(0);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    ASSERT_EQ(inst->run(256, nullptr, programChange(0)), kResultOk);
    LiveView view(*inst);
    view.forward({{ParamID(bankPatch), inst->controller->plainParamToNormalized(ParamID(bankPatch), 2.0)}});
    // A quarter of a second, and a block, while the host's UI ticks at 30 Hz.
    for (int b = 0; b < 48; ++b) {
        ASSERT_EQ(inst->run(256), kResultOk);
        if (b % 6 == 5)
            inst->controller->getParameterCount();
    }
    inst->controller->getParameterCount();
    expectAgreement(view.shown, fresh);
}

// A host that plays plainly: lists that take everything, forwarded after their blocks (now
// and then a few blocks late, in order), its own values set in the controller and sent to
// the processor a block or two later, values the engine reports from a thread of its own
// sent back as edits, and its ordinary UI-thread calls. It is never asked to read every
// value again, and ends where the plug-in is.
TEST_F(Vst3ControllerReports, APoliteHostPlayingPlainlyIsNeverAskedToReadEveryValue)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    const int32 fineTune = slotTitled(inst->controller, "Fine Tune");
    const int32 volume = slotTitled(inst->controller, "A:Operator 1 : Volume");
    ASSERT_GE(fineTune, 0);
    ASSERT_GE(volume, 0);
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    struct OnItsWay {
        ParamID id;
        ParamValue value;
        int blocks;
    };
    std::vector<OnItsWay> onItsWay;
    std::vector<std::vector<std::pair<ParamID, ParamValue>>> late;
    uint32_t draw = 12345;
    const auto below = [&](uint32_t n) {
        draw = draw * 1103515245u + 12345u;
        return (draw >> 16) % n;
    };
    const auto forwardLate = [&] {
        for (const auto& values : std::exchange(late, {}))
            view.forward(values);
    };
    for (int b = 0; b < 240; ++b) {
        auto in = owned(new ParameterChanges);
        for (const auto& [id, v] : std::exchange(view.performed, {}))
            in->set(id, v);
        for (auto it = onItsWay.begin(); it != onItsWay.end();)
            if (--it->blocks == 0) {
                in->set(it->id, it->value);
                it = onItsWay.erase(it);
            } else {
                ++it;
            }
        if (onItsWay.empty() && below(5) == 0)
            in->set(kFirstProgramChangeId, below(128) / 127.0, int32(below(256)));
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        late.push_back(out->values());
        if (below(3) != 0)
            forwardLate();
        switch (below(12)) {
        case 0: {
            const ParamID id = ParamID(below(2) == 0 ? fineTune : volume);
            const double v = below(100) / 99.0;
            forwardLate();
            view.forward({{id, v}});
            onItsWay.push_back({id, v, 1 + int(below(2))});
            break;
        }
        case 1: {
            if (!onItsWay.empty())
                break;
            const ParamID id = ParamID(below(2) == 0 ? fineTune : volume);
            bool changed = false;
            const float v = link->holder->wrapper->getParameter(uint16_t(id), true, &changed);
            std::thread([&] { report(ostinel::HOST_PARAMETER_VALUE, 0, int32_t(id), 0, v); }).join();
            break;
        }
        case 2: inst->controller->getParameterCount(); break;
        case 3: view.readAll(); break;
        default: break;
        }
    }
    for (int b = 0; b < 4; ++b) {
        auto in = owned(new ParameterChanges);
        for (const auto& [id, v] : std::exchange(view.performed, {}))
            in->set(id, v);
        for (const OnItsWay& w : std::exchange(onItsWay, {}))
            in->set(w.id, w.value);
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        late.push_back(out->values());
        forwardLate();
    }
    inst->controller->getParameterCount();
    EXPECT_EQ(inst->handler->count("restart"), 0);
    std::map<ParamID, ParamValue> plugin;
    for (ParamID id : LiveView::engineIds(*inst->controller))
        plugin[id] = inst->controller->getParamNormalized(id);
    expectAgreement(view.shown, plugin);
}

// How a host plays for a thousand blocks: what it automates, how it hands its values to the
// controller, and what the plug-in's own editor does meanwhile. None of it leaves the host
// showing other than the plug-in's values, so it is never asked to read every value again.
enum class Playing {
    AutomationToldBefore,      // a point every block, set in the controller before its block
    AutomationToldAfter,       // a point every block, set in the controller after its block
    GappedAutomationBefore,    // a point every 4th block
    GappedAutomationAfter,
    SteppedBetweenStepsAfter,  // A: Bank Patch drawn between its steps
    SteppedBetweenStepsBefore,
    EditorDrags,   // the editor's drags: 10 values each, inside the editor's gesture
    EditorClicks,  // the editor's single values
    HostDrags,     // the user's drags in the host: set in the controller, sent with the next block
    HostDragsWhileStopped,  // the same while processing is stopped, the last value sent once it starts
    ProgramChanges,  // a program change every 8th block
    Toggled,         // the same, processing and the plug-in switched off and on every 25th block
};

struct PlainUseCase {
    const char* name;
    Playing playing;
};

class Vst3PlainUse : public Vst3ControllerReports, public ::testing::WithParamInterface<PlainUseCase>
{
};

TEST_P(Vst3PlainUse, TheHostIsNeverAskedToReadEveryValueAgain)
{
    const Playing playing = GetParam().playing;
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    const int32 fineTune = slotTitled(inst->controller, "Fine Tune");
    ASSERT_GE(fineTune, 0);
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    const bool stepped = playing == Playing::SteppedBetweenStepsAfter || playing == Playing::SteppedBetweenStepsBefore;
    const ParamID automated = ParamID(stepped ? bankPatch : fineTune);
    std::vector<std::pair<ParamID, ParamValue>> nextBlock;  // the host's values for the next block
    const auto engineEdits = [&](double v) {
        link->holder->wrapper->setParameter(uint16_t(fineTune), true, float(v));
        report(ostinel::HOST_PARAMETER_VALUE, 0, fineTune, 0, float(v));
    };
    constexpr int kBlocks = 1000;
    for (int b = 0; b < kBlocks; ++b) {
        auto in = owned(new ParameterChanges);
        // Hosts send the plug-in's edits back to the processor, as they do the user's.
        for (const auto& [id, v] : std::exchange(view.performed, {}))
            in->set(id, v);
        for (const auto& [id, v] : std::exchange(nextBlock, {}))
            in->set(id, v);
        std::vector<std::pair<ParamID, ParamValue>> after;
        // A line across the parameter's range every 200 blocks; the stepped one lies
        // between its steps.
        const double line = stepped ? (std::fmod(b * 0.37, 126.0) + 0.3) / 127.0 : (b % 200) / 199.0;
        switch (playing) {
        case Playing::AutomationToldBefore:
        case Playing::SteppedBetweenStepsBefore:
            view.forward({{automated, line}});
            in->set(automated, line);
            break;
        case Playing::AutomationToldAfter:
        case Playing::SteppedBetweenStepsAfter:
            in->set(automated, line);
            after.emplace_back(automated, line);
            break;
        case Playing::GappedAutomationBefore:
            if (b % 4 == 0) {
                view.forward({{automated, line}});
                in->set(automated, line);
            }
            break;
        case Playing::GappedAutomationAfter:
            if (b % 4 == 0) {
                in->set(automated, line);
                after.emplace_back(automated, line);
            }
            break;
        case Playing::EditorDrags:
            if (b % 50 == 0)
                report(ostinel::HOST_BEGIN_GESTURE, 0, fineTune);
            if (b % 50 < 10)
                engineEdits(((b / 50) % 7 + (b % 50) * 0.1) / 7.0);
            if (b % 50 == 9)
                report(ostinel::HOST_END_GESTURE, 0, fineTune);
            break;
        case Playing::EditorClicks:
            if (b % 10 == 0)
                engineEdits((b / 10 % 11) / 10.0);
            break;
        case Playing::HostDrags:
            if (b % 50 < 10) {
                const double v = ((b / 50) % 7 + (b % 50) * 0.1) / 7.0;
                view.forward({{automated, v}});
                nextBlock.emplace_back(automated, v);
            }
            break;
        case Playing::HostDragsWhileStopped:
            if (b % 50 == 0) {
                ASSERT_EQ(inst->processor->setProcessing(false), kResultOk);
                for (int n = 0; n < 10; ++n) {
                    view.forward({{automated, ((b / 50) % 7 + n * 0.1) / 7.0}});
                    inst->controller->getParameterCount();
                }
                ASSERT_EQ(inst->processor->setProcessing(true), kResultOk);
                in->set(automated, view.shown[automated]);
            }
            break;
        case Playing::ProgramChanges:
        case Playing::Toggled:
            if (b % 8 == 0)
                in->set(kFirstProgramChangeId, (b / 8 % 32) / 127.0, 10);
            if (playing == Playing::Toggled && b % 25 == 0) {
                ASSERT_EQ(inst->processor->setProcessing(false), kResultOk);
                inst->controller->getParameterCount();
                ASSERT_EQ(inst->component->setActive(false), kResultOk);
                ASSERT_EQ(inst->component->setActive(true), kResultOk);
                ASSERT_EQ(inst->processor->setProcessing(true), kResultOk);
            }
            break;
        }
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        view.forward(out->values());
        view.forward(after);
        // The host's UI thread, at its own rate.
        if (b % 6 == 5)
            inst->controller->getParameterCount();
    }
    ASSERT_EQ(inst->run(256), kResultOk);
    inst->controller->getParameterCount();
    EXPECT_EQ(inst->handler->count("restart"), 0) << "restarts in " << kBlocks << " blocks";
    std::map<ParamID, ParamValue> plugin;
    for (ParamID id : LiveView::engineIds(*inst->controller))
        plugin[id] = inst->controller->getParamNormalized(id);
    if (stepped) {
        // The host shows the step the engine holds, between steps as it drew it.
        Steinberg::Vst::ParameterInfo info{};
        for (int32 i = 0; i < inst->controller->getParameterCount() && info.id != automated; ++i)
            inst->controller->getParameterInfo(i, info);
        ASSERT_GT(info.stepCount, 1);
        EXPECT_EQ(std::round(view.shown[automated] * info.stepCount), std::round(plugin.at(automated) * info.stepCount));
        view.shown[automated] = plugin.at(automated);
    }
    expectAgreement(view.shown, plugin);
}

const PlainUseCase kPlainUseCases[] = {
    {"AutomationToldBefore", Playing::AutomationToldBefore},
    {"AutomationToldAfter", Playing::AutomationToldAfter},
    {"GappedAutomationBefore", Playing::GappedAutomationBefore},
    {"GappedAutomationAfter", Playing::GappedAutomationAfter},
    {"SteppedBetweenStepsAfter", Playing::SteppedBetweenStepsAfter},
    {"SteppedBetweenStepsBefore", Playing::SteppedBetweenStepsBefore},
    {"EditorDrags", Playing::EditorDrags},
    {"EditorClicks", Playing::EditorClicks},
    {"HostDrags", Playing::HostDrags},
    {"HostDragsWhileStopped", Playing::HostDragsWhileStopped},
    {"ProgramChanges", Playing::ProgramChanges},
    {"Toggled", Playing::Toggled},
};

INSTANTIATE_TEST_SUITE_P(Rows, Vst3PlainUse, ::testing::ValuesIn(kPlainUseCases),
                         [](const ::testing::TestParamInfo<PlainUseCase>& info) { return std::string(info.param.name); });

// Program changes in twelve blocks while the host's UI thread is busy; then the host passes
// on only each parameter's last value (as hosts that pass output values at their UI rate
// do), or none at all, and sets a value of its own it never sends. More values waited than
// the plug-in records: none of them waits for good, and the host ends on the last
// program's values.
TEST_F(Vst3ControllerReports, ListsPassedOnLateOrNeverDoNotLeaveTheHostApart)
{
    const std::map<ParamID, ParamValue> last = programValues(2);
    for (const bool passesOn : {true, false}) {
        SCOPED_TRACE(passesOn ? "each parameter's last value passed on" : "nothing passed on");
        ASSERT_TRUE(inst->prepare(48000.0, 256));
        ASSERT_EQ(inst->run(256, nullptr, programChange(0)), kResultOk);
        LiveView view(*inst);
        auto out = owned(new OutputList);
        std::map<ParamID, ParamValue> lastCarried;
        for (int b = 0; b < 12; ++b) {
            out->startBlock();
            ASSERT_EQ(inst->run(256, nullptr, programChange(b % 2 == 0 ? 9 : 2), nullptr, nullptr, out), kResultOk);
            for (const auto& [id, v] : out->values())
                lastCarried[id] = v;
        }
        if (passesOn)
            view.forward({lastCarried.begin(), lastCarried.end()});
        // A value of the host's own that never reaches the processor: the host must still
        // be brought back to the engine's.
        view.forward({{ParamID(bankPatch), inst->controller->plainParamToNormalized(ParamID(bankPatch), 5.0)}});
        // A quarter of a second of audio, and a little more.
        for (int b = 0; b < 60; ++b) {
            out->startBlock();
            ASSERT_EQ(inst->run(256, nullptr, nullptr, nullptr, nullptr, out), kResultOk);
            if (passesOn)
                view.forward(out->values());
            if (b % 6 == 5)
                inst->controller->getParameterCount();
        }
        expectAgreement(view.shown, last);
    }
}

// A host that passes on every block's values in order, one block late: when it passes on
// the first, the second has carried a newer value already. That is no host that passes on
// only the last value: what the later blocks carried is still waited for, so a value passed
// on is never taken for the host's own, and the host reads the engine's value meanwhile.
// Bank patches 1, 2, 3, 2, 4, 5: a repeated value must not pair with the wrong block.
TEST_F(Vst3ControllerReports, AHostThatPassesValuesOnABlockLateIsWaitedForInOrder)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    auto out = owned(new OutputList);
    std::vector<std::vector<std::pair<ParamID, ParamValue>>> carried;
    const auto play = [&](int program) {
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, programChange(program), nullptr, nullptr, out), kResultOk);
        carried.push_back(out->values());
    };
    const auto patch = [&](int n) { return inst->controller->plainParamToNormalized(ParamID(bankPatch), n); };
    ASSERT_NO_FATAL_FAILURE(play(1));
    ASSERT_NO_FATAL_FAILURE(play(2));
    view.forward(carried[0]);
    inst->controller->getParameterCount();  // a UI tick that passes nothing on
    for (const int program : {3, 2, 4, 5})
        ASSERT_NO_FATAL_FAILURE(play(program));
    for (size_t b = 1; b < 5; ++b) {
        view.forward(carried[b]);
        EXPECT_NEAR(inst->controller->getParamNormalized(ParamID(bankPatch)), patch(5), 1e-6)
            << "after the host passed on block " << b + 1;
    }
    view.forward(carried[5]);
    for (int b = 0; b < 3; ++b) {
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, nullptr, nullptr, nullptr, out), kResultOk);
        view.forward(out->values());
    }
    inst->controller->getParameterCount();
    EXPECT_EQ(inst->handler->count("restart"), 0);
    expectAgreement(view.shown, programValues(5));
}

// The UI thread calls while a block is under way: the engine holds the block's program
// already, its list has not carried it yet. That is no difference to correct.
TEST_F(Vst3ControllerReports, ALookWhileABlockIsUnderWayFindsNothingToCorrect)
{
    const std::map<ParamID, ParamValue> nine = programValues(9);
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    blockWaitingInTheList(*inst, programChange(9), *out, "a UI-thread call while the block waits in the host's list",
                          [&] { inst->controller->getParameterCount(); });
    view.forward(out->values());
    inst->controller->getParameterCount();
    EXPECT_EQ(inst->handler->count("restart"), 0);
    expectAgreement(view.shown, nine);
}

// The editor set Fine Tune to a, then b; the host sent neither back. Later the host sends a
// itself: told to the controller first, in the next block, or played back from its lane
// many blocks later without telling the controller. It is the host's own value, not the
// echo of the older edit: the engine takes it.
TEST_F(Vst3ControllerReports, AHostsValueEqualToAnEarlierEditIsItsOwn)
{
    const int32 fineTune = slotTitled(inst->controller, "Fine Tune");
    ASSERT_GE(fineTune, 0);
    for (const bool toldFirst : {true, false}) {
        SCOPED_TRACE(toldFirst ? "told to the controller, then sent" : "sent many blocks later");
        ASSERT_TRUE(inst->prepare(48000.0, 256));
        LiveView view(*inst);
        const float a = toldFirst ? 0.25f : 0.75f;
        for (const float v : {a, 0.5f}) {
            link->holder->wrapper->setParameter(uint16_t(fineTune), true, v);
            report(ostinel::HOST_PARAMETER_VALUE, 0, fineTune, 0, v);
            ASSERT_EQ(inst->run(256), kResultOk);
        }
        view.performed.clear();
        if (toldFirst)
            view.forward({{ParamID(fineTune), a}});
        else
            for (int b = 0; b < 60; ++b)
                ASSERT_EQ(inst->run(256), kResultOk);
        auto own = owned(new ParameterChanges);
        own->set(ParamID(fineTune), a);
        auto out = owned(new OutputList);
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, own, nullptr, nullptr, out), kResultOk);
        view.forward(out->values());
        if (!toldFirst)
            view.forward({{ParamID(fineTune), a}});
        bool changed = false;
        EXPECT_FLOAT_EQ(link->holder->wrapper->getParameter(uint16_t(fineTune), true, &changed), a);
        inst->controller->getParameterCount();
        EXPECT_NEAR(view.shown[ParamID(fineTune)], a, 1e-6);
    }
}

// How hosts keep time: at 48 kHz, a UI tick every 1,600 frames (30 Hz), whatever the block
// size. What the host does in its blocks and at its ticks; none of it leaves the host
// showing other than the engine's value where nothing is on its way, so it is never asked
// to read every value again, and at a quiet point it shows the engine's values.
enum class Timing {
    TimerBeforeTell,     // automation every block, told after it; the editor's timer comes
                         // between the block and the tell every 6th block
    ToldAtTick,          // automation every block, told at the tick; the timer 3 ms later
    ListsBeforeOwn,      // a program change every 8th block; at the tick the host forwards
                         // the lists, then tells its automation
    TwoToldInTurn,       // two parameters automated, told one after the other
    ListsAtTick,         // a program change every 67 ms, lists forwarded at the tick
    BusyUiThread,        // a program change every 267 ms, lists forwarded at the tick, the UI
                         // thread busy for 133 ms before each forward
    ReadsBackRounded,    // after each restart the host reads every value and sets each back
                         // at its own resolution (1/16384)
    NoOutputList,        // a program change every 67 ms in blocks without an output list
};

struct TimingCase {
    const char* name;
    Timing timing;
    int32 frames;
};

class Vst3HostTime : public Vst3ControllerReports, public ::testing::WithParamInterface<TimingCase>
{
};

TEST_P(Vst3HostTime, TheHostShowsTheEnginesValuesAtAnyBlockSize)
{
    const auto [name, timing, frames] = GetParam();
    constexpr int64_t kTick = 1600;
    constexpr int64_t kSecond = 48000;
    ASSERT_TRUE(inst->prepare(48000.0, frames));
    const ParamID fineTune = ParamID(slotTitled(inst->controller, "Fine Tune"));
    const ParamID cutoff = ParamID(slotTitled(inst->controller, "High-Pass Cutoff"));
    ASSERT_LT(fineTune, ParamID(ostinel::kParameterSlots));
    ASSERT_LT(cutoff, ParamID(ostinel::kParameterSlots));
    LiveView view(*inst);
    if (timing == Timing::ReadsBackRounded) {
        const auto readsBack = [&] {
            for (auto& [id, v] : view.shown) {
                v = std::round(v * 16384.0) / 16384.0;
                inst->controller->setParamNormalized(id, v);
            }
        };
        inst->handler->onRestart = [&, readsBack](int32 flags) {
            if (flags & kParamValuesChanged) {
                view.readAll();
                readsBack();
            }
        };
        readsBack();
    }
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    std::vector<std::pair<ParamID, ParamValue>> held;  // output values the host shows at its tick
    std::vector<std::pair<ParamID, ParamValue>> own;   // its automation, told at its tick
    const auto timer = [&] { inst->controller->getParameterCount(); };
    // Two seconds of playing, then half a second without automation or program changes.
    // Where corrections are due more often than four a second, the last may wait a second.
    const bool bounded = timing == Timing::ReadsBackRounded || timing == Timing::NoOutputList;
    const int64_t playing = 2 * kSecond, quiet = bounded ? kSecond * 3 / 2 : kSecond / 2;
    int64_t at = 0, nextTick = kTick, busyUntil = -1, lastProgram = -kSecond, timerAt = -1;
    int program = 0;
    for (int b = 0; at < playing + quiet; ++b) {
        const bool plays = at < playing;
        auto in = owned(new ParameterChanges);
        for (const auto& [id, v] : std::exchange(view.performed, {}))
            in->set(id, v);
        const double line = double(at % kSecond) / kSecond;
        std::vector<std::pair<ParamID, ParamValue>> told;
        if (plays && timing != Timing::ListsAtTick && timing != Timing::BusyUiThread &&
            timing != Timing::ReadsBackRounded) {
            in->set(fineTune, line);
            (timing == Timing::TimerBeforeTell || timing == Timing::TwoToldInTurn ? told : own).emplace_back(fineTune,
                                                                                                          line);
            if (timing == Timing::TwoToldInTurn) {
                in->set(cutoff, 1.0 - line);
                told.emplace_back(cutoff, 1.0 - line);
            }
        }
        const bool programs = timing == Timing::ListsBeforeOwn || timing == Timing::ListsAtTick ||
                              timing == Timing::BusyUiThread || timing == Timing::NoOutputList;
        const int64_t programEvery = timing == Timing::ListsBeforeOwn ? int64_t(8) * frames
                                     : timing == Timing::BusyUiThread ? kSecond * 267 / 1000
                                                                      : kSecond * 67 / 1000;
        if (plays && programs && at - lastProgram >= programEvery) {
            lastProgram = at;
            program = program == 9 ? 2 : 9;
            in->set(kFirstProgramChangeId, program / 127.0, 0);
        }
        out->startBlock();
        ASSERT_EQ(inst->run(frames, nullptr, in, nullptr, nullptr, timing == Timing::NoOutputList ? nullptr : out.get()),
                  kResultOk);
        at += frames;
        const auto values = out->values();
        const bool listsAtTick = programs;
        if (listsAtTick)
            held.insert(held.end(), values.begin(), values.end());
        else
            view.forward(values);
        if (timing == Timing::TimerBeforeTell && b % 6 == 5)
            timer();
        if (timing == Timing::TwoToldInTurn && plays) {
            view.forward({told[0]});
            if (b % 6 == 5)
                timer();
            if (told.size() > 1)
                view.forward({told[1]});
        } else {
            view.forward(told);
        }
        if (timerAt >= 0 && at >= timerAt) {
            timerAt = -1;
            timer();
        }
        if (at >= nextTick) {
            nextTick += kTick;
            if (timing == Timing::BusyUiThread && busyUntil < 0)
                busyUntil = at + kSecond * 133 / 1000;
            if (timing != Timing::BusyUiThread || at >= busyUntil) {
                busyUntil = -1;
                view.forward(std::exchange(held, {}));
                if (!own.empty())
                    view.forward({own.back()});
                own.clear();
                timerAt = at + kSecond * 3 / 1000;
            }
        }
    }
    view.forward(std::exchange(held, {}));
    timer();
    const int restarts = inst->handler->count("restart");
    RecordProperty("restarts", restarts);
    if (bounded) {
        // Whatever the host does, at most 4 a second of audio.
        EXPECT_LE(restarts, 4 * (playing + quiet) / kSecond + 1);
        if (timing == Timing::ReadsBackRounded)
            return;
    } else {
        EXPECT_EQ(restarts, 0);
    }
    std::map<ParamID, ParamValue> plugin;
    for (ParamID id : LiveView::engineIds(*inst->controller))
        plugin[id] = inst->controller->getParamNormalized(id);
    expectAgreement(view.shown, plugin);
}

const TimingCase kTimingCases[] = {
    {"TimerBeforeTell32", Timing::TimerBeforeTell, 32},
    {"TimerBeforeTell256", Timing::TimerBeforeTell, 256},
    {"TimerBeforeTell2048", Timing::TimerBeforeTell, 2048},
    {"ToldAtTick32", Timing::ToldAtTick, 32},
    {"ToldAtTick256", Timing::ToldAtTick, 256},
    {"ToldAtTick2048", Timing::ToldAtTick, 2048},
    {"ListsBeforeOwn32", Timing::ListsBeforeOwn, 32},
    {"ListsBeforeOwn256", Timing::ListsBeforeOwn, 256},
    {"ListsBeforeOwn2048", Timing::ListsBeforeOwn, 2048},
    {"TwoToldInTurn32", Timing::TwoToldInTurn, 32},
    {"TwoToldInTurn256", Timing::TwoToldInTurn, 256},
    {"TwoToldInTurn2048", Timing::TwoToldInTurn, 2048},
    {"ListsAtTick32", Timing::ListsAtTick, 32},
    {"ListsAtTick256", Timing::ListsAtTick, 256},
    {"ListsAtTick2048", Timing::ListsAtTick, 2048},
    {"BusyUiThread32", Timing::BusyUiThread, 32},
    {"BusyUiThread256", Timing::BusyUiThread, 256},
    {"BusyUiThread2048", Timing::BusyUiThread, 2048},
    {"ReadsBackRounded32", Timing::ReadsBackRounded, 32},
    {"ReadsBackRounded256", Timing::ReadsBackRounded, 256},
    {"ReadsBackRounded2048", Timing::ReadsBackRounded, 2048},
    {"NoOutputList32", Timing::NoOutputList, 32},
    {"NoOutputList256", Timing::NoOutputList, 256},
    {"NoOutputList2048", Timing::NoOutputList, 2048},
};

INSTANTIATE_TEST_SUITE_P(Rows, Vst3HostTime, ::testing::ValuesIn(kTimingCases),
                         [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// How a host stops: processing switched off, the plug-in deactivated as well, or no call at
// all. Meanwhile its UI thread keeps calling at its tick.
enum class Stop { Processing, Deactivated, NoCall };
// What became of a program change's values in the block before.
enum class Carried { PassedOn, NeverPassedOn, Kept };
struct StopCase {
    std::string name;
    Stop stop;
    Carried carried;
    int32 frames;
};

class Vst3StoppedHost : public Vst3ControllerReports, public ::testing::WithParamInterface<Stop>
{
protected:
    void play(const StopCase& c, const std::map<ParamID, ParamValue>& nine);
};

// Within half a second of its UI's time the host shows the engine's values: one restart
// where the program's values did not reach it, none where they did.
void Vst3StoppedHost::play(const StopCase& c, const std::map<ParamID, ParamValue>& nine)
{
    ASSERT_TRUE(inst->prepare(48000.0, c.frames));
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    out->startBlock(c.carried == Carried::Kept ? Refusal::NewParameters : Refusal::Nothing, 0);
    ASSERT_EQ(inst->run(c.frames, nullptr, programChange(9), nullptr, nullptr, out), kResultOk);
    if (c.carried == Carried::PassedOn)
        view.forward(out->values());
    if (c.stop != Stop::NoCall) {
        ASSERT_EQ(inst->processor->setProcessing(false), kResultOk);
    }
    if (c.stop == Stop::Deactivated) {
        ASSERT_EQ(inst->component->setActive(false), kResultOk);
    }
    // The host's UI ticks at 30 Hz for half a second.
    for (int tick = 0; tick <= 15; ++tick) {
        inst->controller->getParameterCount();
        UiClock::advance(std::chrono::milliseconds(33));
    }
    EXPECT_EQ(inst->handler->count("restart"), c.carried == Carried::PassedOn ? 0 : 1);
    expectAgreement(view.shown, nine);
}

// One test a way of stopping, its rows (what became of the values, block sizes) in one
// process, each a new instance.
TEST_P(Vst3StoppedHost, ShowsTheEnginesValuesWithinHalfASecond)
{
    const std::map<ParamID, ParamValue> nine = programValues(9);
    std::vector<StopCase> rows;
    for (const auto& [carried, carriedName] :
         {std::pair{Carried::PassedOn, "PassedOn"}, std::pair{Carried::NeverPassedOn, "NeverPassedOn"},
          std::pair{Carried::Kept, "Kept"}})
        for (const int32 frames : {32, 256, 2048})
            rows.push_back({std::string(carriedName) + std::to_string(frames), GetParam(), carried, frames});
    playRows(rows, [&](const StopCase& c) { play(c, nine); });
}

INSTANTIATE_TEST_SUITE_P(Rows, Vst3StoppedHost, ::testing::Values(Stop::Processing, Stop::Deactivated, Stop::NoCall),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                             return std::string(info.param == Stop::Processing    ? "Processing"
                                                : info.param == Stop::Deactivated ? "Deactivated"
                                                                                  : "NoCall");
                         });

// A host whose only UI-thread calls are the values it passes on lost a program change's
// list; it goes on automating Fine Tune, told after each block. Within half a second of
// audio the host is brought back to the program's values, from inside a forward.
TEST_F(Vst3ControllerReports, AHostThatOnlyForwardsIsBroughtBackFromInsideAForward)
{
    const std::map<ParamID, ParamValue> nine = programValues(9);
    const ParamID fineTune = ParamID(slotTitled(inst->controller, "Fine Tune"));
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    LiveView view(*inst);
    inst->handler->calls.clear();
    auto out = owned(new OutputList);
    out->startBlock();
    ASSERT_EQ(inst->run(256, nullptr, programChange(9), nullptr, nullptr, out), kResultOk);
    for (int64_t at = 256; at < 24000 + 256; at += 256) {
        const double v = double(at % 48000) / 48000.0;
        auto in = owned(new ParameterChanges);
        in->set(fineTune, v);
        out->startBlock();
        ASSERT_EQ(inst->run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
        view.forward(out->values());
        view.forward({{fineTune, v}});
    }
    EXPECT_EQ(inst->handler->count("restart"), 1);
    std::map<ParamID, ParamValue> instrument = nine;
    instrument[fineTune] = view.shown[fineTune];
    expectAgreement(view.shown, instrument);
}

// Program changes in three blocks; at its tick the host passes on only each parameter's
// newest value of the lists it took, the last block's list not among them: it showed the
// second program where the engine plays the third. That list is on its way: passed on at
// the host's next tick, nobody is asked to read every value again; lost, the host reads
// them all once the list's span has passed, not before.
TEST_F(Vst3ControllerReports, ANewestValuesOnlyForwardWaitsForTheLastListASpan)
{
    const std::map<ParamID, ParamValue> nine = programValues(9);
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "the last list lost" : "the last list passed on at the next tick");
        fresh();
        ASSERT_TRUE(inst->prepare(48000.0, 256));
        LiveView view(*inst);
        inst->handler->calls.clear();
        auto out = owned(new OutputList);
        std::map<ParamID, ParamValue> newest;
        std::vector<std::pair<ParamID, ParamValue>> last;
        for (const int program : {9, 2, 9}) {
            out->startBlock();
            ASSERT_EQ(inst->run(256, nullptr, programChange(program), nullptr, nullptr, out), kResultOk);
            if (program == 2 || newest.empty())
                for (const auto& [id, v] : out->values())
                    newest[id] = v;
            last = out->values();
        }
        view.forward({newest.begin(), newest.end()});
        inst->controller->getParameterCount();
        EXPECT_EQ(inst->handler->count("restart"), 0);
        if (!lost)
            view.forward(last);
        // A quarter of a second of audio and a little more, the UI ticking every 6 blocks.
        for (int b = 0; b < 60; ++b) {
            out->startBlock();
            ASSERT_EQ(inst->run(256, nullptr, nullptr, nullptr, nullptr, out), kResultOk);
            if (b % 6 == 5)
                inst->controller->getParameterCount();
            if (b == 11) {
                EXPECT_EQ(inst->handler->count("restart"), 0) << "before the span passed";
            }
        }
        EXPECT_EQ(inst->handler->count("restart"), lost ? 1 : 0);
        expectAgreement(view.shown, nine);
    }
}

}  // namespace
