// What the edit controller tells the host when the engine reports: gestures around values,
// a reload of titles and values after a state load, latency changes and editor resizes,
// each marking the project changed; and values a host's full output list refused, which
// reach it later. The engine's reports reach the controller through the host callback it
// registered; where the engine itself is not asked, the test calls that callback as the
// engine does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "CallWatchdog.h"
#include "ModuleTest.h"
#include "HolderLink.h"
#include "OutputList.h"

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

class Vst3ControllerReports : public ModuleTest
{
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        inst = std::make_unique<Instance>(*module, host, ConnectOrder::ProcessorFirst, false);
        ASSERT_TRUE(inst->componentOk);
        link = owned(new RecordingLink);
        link->processor = inst->processorPoint;
        link->controller = inst->controllerPoint;
        inst->processorPoint->connect(link);
        inst->controllerPoint->connect(link);
        ASSERT_GT(inst->controller->getParameterCount(), ostinel::kParameterSlots);
        ASSERT_NE(link->holder, nullptr);
        ASSERT_NE(link->holder->wrapper, nullptr);
        record = link->holder->wrapper->hostCallbackRecord();
        ASSERT_NE(record.callback, nullptr);
        ASSERT_NE(record.user, nullptr);
        inst->handler->calls.clear();
    }
    void TearDown() override
    {
        if (inst && link) {
            inst->processorPoint->disconnect(link);
            inst->controllerPoint->disconnect(link);
        }
        inst.reset();
        ModuleTest::TearDown();
    }

    int32_t report(int32_t op, int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f)
    {
        return record.callback(op, nullptr, nullptr, i1, i2, i3, record.user, f);
    }

    std::vector<std::string> callsSeen() const
    {
        std::vector<std::string> seen;
        for (const auto& c : inst->handler->calls)
            seen.push_back(c.what + " " + std::to_string(c.id));
        return seen;
    }

    std::unique_ptr<Instance> inst;
    IPtr<RecordingLink> link;
    ostinel::HostCallbackRecord record{};
};

using Calls = std::vector<std::string>;

TEST_F(Vst3ControllerReports, GesturesFrameEveryValueInOrder)
{
    // A gesture opened by the engine, a value inside it, then a value on another parameter.
    EXPECT_EQ(report(ostinel::HOST_BEGIN_GESTURE, 0, 300), 0);
    EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, 300, 0, 0.25f), 0);
    EXPECT_EQ(report(ostinel::HOST_BEGIN_GESTURE, 0, 301), 0);
    EXPECT_EQ(report(ostinel::HOST_END_GESTURE, 0, 300), 0);  // not the open one: nothing
    EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, 302, 0, 0.5f), 0);
    // Mode 1 changes the parameter object only.
    EXPECT_EQ(report(ostinel::HOST_PARAMETER_VALUE, 0, 303, 1, 0.75f), 0);
    EXPECT_EQ(callsSeen(), (Calls{"begin 300", "perform 300", "end 300", "begin 301", "end 301", "begin 302",
                                  "perform 302", "end 302"}));
    EXPECT_EQ(inst->handler->calls[1].value, 0.25);
    // Opcodes the controller does not serve are answered 2.
    EXPECT_EQ(report(0x2009), 2);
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
        const double engine = inst->controller->getParamNormalized(one);
        const float newer = float(engine < 0.5 ? engine + 0.25 : engine - 0.25);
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
    const int32 bankPatch = slotTitled(inst->controller, "A: : Bank Patch");
    ASSERT_GE(bankPatch, 0);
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
    const int32 bankPatch = slotTitled(inst->controller, "A: : Bank Patch");
    ASSERT_GE(bankPatch, 0);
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
}

}  // namespace

namespace {

// What a host shows of each parameter as it happens: what it read when it took the plug-in,
// the blocks' values as it forwards them to the controller, each edit the controller
// performs (at once), and every value again when the controller asks for a restart with
// changed values.
class LiveView
{
public:
    explicit LiveView(Instance& i) : inst(i)
    {
        readAll();
        inst.handler->onBegin = [this](ParamID) { runMeanwhile(); };
        inst.handler->onPerform = [this](ParamID id, ParamValue v) {
            shown[id] = v;
            performed.emplace_back(id, v);
        };
        inst.handler->onRestart = [this](int32 flags) {
            runMeanwhile();
            if (flags & kParamValuesChanged)
                readAll();
        };
    }
    ~LiveView()
    {
        inst.handler->onBegin = nullptr;
        inst.handler->onPerform = nullptr;
        inst.handler->onRestart = nullptr;
    }
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    void readAll()
    {
        for (ParamID id : engineIds(*inst.controller))
            shown[id] = inst.controller->getParamNormalized(id);
    }
    void forward(const std::vector<std::pair<ParamID, ParamValue>>& values)
    {
        for (const auto& [id, v] : values) {
            shown[id] = v;
            inst.controller->setParamNormalized(id, v);
        }
    }
    static std::vector<ParamID> engineIds(IEditController& controller)
    {
        std::vector<ParamID> ids;
        for (int32 i = 0; i < controller.getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller.getParameterInfo(i, info) == kResultOk && info.id < ParamID(ostinel::kParameterSlots))
                ids.push_back(info.id);
        }
        return ids;
    }

    Instance& inst;
    std::map<ParamID, ParamValue> shown;
    std::vector<std::pair<ParamID, ParamValue>> performed;
    // Runs once, at the controller's next begin of an edit or restart: a block the audio
    // thread plays while the UI thread tells the host something.
    std::function<void()> meanwhile;

private:
    void runMeanwhile()
    {
        if (!meanwhile)
            return;
        const std::function<void()> once = std::move(meanwhile);
        meanwhile = nullptr;
        once();
    }
};

IPtr<ParameterChanges> programChange(int program)
{
    auto change = owned(new ParameterChanges);
    change->set(kFirstProgramChangeId, program / 127.0, 10);
    return change;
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

    std::mutex hostLock;
    std::atomic<bool> inList{false};
    auto out = owned(new OutputList);
    out->startBlock();
    out->onAdd = [&] {
        inList = true;
        std::lock_guard<std::mutex> guard(hostLock);
    };
    nuva_test::CallWatchdog watchdog(std::chrono::milliseconds(5000));
    watchdog.watch("a block in the host's list and setParamNormalized under the host's lock");
    {
        std::unique_lock<std::mutex> held(hostLock);
        std::thread audio([&] { inst->run(256, nullptr, nullptr, nullptr, nullptr, out); });
        while (!inList)
            std::this_thread::yield();
        EXPECT_EQ(inst->controller->setParamNormalized(ParamID(fineTune), 0.5), kResultOk);
        held.unlock();
        audio.join();
    }
    watchdog.done();
    out->onAdd = nullptr;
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
protected:
    // The engine's values of a fresh instance after program: what the instrument holds.
    std::map<ParamID, ParamValue> programValues(int program)
    {
        Instance reference(*module, host);
        std::map<ParamID, ParamValue> values;
        EXPECT_GT(reference.controller->getParameterCount(), ostinel::kParameterSlots);
        EXPECT_TRUE(reference.prepare(48000.0, 256));
        reference.run(256, nullptr, programChange(program));
        reference.run(256);
        for (ParamID id : LiveView::engineIds(*reference.controller))
            values[id] = reference.controller->getParamNormalized(id);
        return values;
    }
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

    size_t differ = 0;
    for (const auto& [id, instrument] : nine) {
        const double own = inst->controller->getParamNormalized(id);
        if (std::fabs(view.shown[id] - own) > 1e-5 || std::fabs(own - instrument) > 1e-5)
            if (differ++ < 4)
                ADD_FAILURE() << "parameter " << id << ": host " << view.shown[id] << ", plug-in " << own
                              << ", instrument " << instrument;
    }
    EXPECT_EQ(differ, 0u) << "parameters differ";
    EXPECT_EQ(inst->handler->count("begin"), inst->handler->count("end"));
}

const HabitCase kHabitCases[] = {
    {"ForwardsABlocksValuesLate", Habit::ForwardsLate},
    {"SendsEditsBackToTheProcessor", Habit::SendsEditsBack},
};

INSTANTIATE_TEST_SUITE_P(Habits, Vst3HostHabits, ::testing::ValuesIn(kHabitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
