// What the host shows of a stepped, list or on/off parameter: for every normalized value,
// also one between the steps, its text and plain value are the step the engine plays for
// it. The host automates, forwards the blocks' output lists at once and tells the controller
// its own value after each block; it is never asked to read every value again. Projects
// stored with such values load to the same engine values, and texts typed in land on the
// step typed.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "HolderLink.h"
#include "ModuleTest.h"
#include "OutputList.h"
#include "VNL/ParameterInfo.h"

using namespace vst3_test;

namespace {

// The values a host shows: what it read, the values it forwards or sets, the controller's
// edits, and every value again when the controller asks it to read them.
struct HostView {
    explicit HostView(Instance& i) : inst(i)
    {
        inst.handler->onPerform = [this](ParamID id, ParamValue v) { shown[id] = v; };
        inst.handler->onRestart = [this](int32 flags) {
            if (flags & kParamValuesChanged)
                for (auto& [id, v] : shown)
                    v = inst.controller->getParamNormalized(id);
        };
    }
    ~HostView()
    {
        inst.handler->onPerform = nullptr;
        inst.handler->onRestart = nullptr;
    }
    HostView(const HostView&) = delete;
    HostView& operator=(const HostView&) = delete;

    void forward(const std::vector<std::pair<ParamID, ParamValue>>& values)
    {
        for (const auto& [id, v] : values) {
            shown[id] = v;
            inst.controller->setParamNormalized(id, v);
        }
    }

    Instance& inst;
    std::map<ParamID, ParamValue> shown;
};

class Vst3ParameterDisplay : public ModuleTest
{
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        inst = connected();
        ASSERT_NE(inst, nullptr);
        ASSERT_NE(holderOf(*inst), nullptr);
    }
    void TearDown() override
    {
        for (Linked& l : instances) {
            l.inst->processorPoint->disconnect(l.link);
            l.inst->controllerPoint->disconnect(l.link);
        }
        instances.clear();
        ModuleTest::TearDown();
    }

    // An instance whose processor and controller talk through a link that keeps the holder.
    Instance* connected()
    {
        auto i = std::make_unique<Instance>(*module, host, ConnectOrder::ProcessorFirst, false);
        if (!i->componentOk)
            return nullptr;
        auto l = owned(new RecordingLink);
        l->processor = i->processorPoint;
        l->controller = i->controllerPoint;
        i->processorPoint->connect(l);
        i->controllerPoint->connect(l);
        if (i->controller->getParameterCount() <= ostinel::kParameterSlots || !l->holder || !i->prepare(48000.0, 256))
            return nullptr;
        i->handler->calls.clear();
        instances.push_back({std::move(i), l});
        return instances.back().inst.get();
    }
    varnel::LUMOWrapper* wrapperOf(Instance& i)
    {
        varnel::LUMOWrapperHolder* holder = holderOf(i);
        return holder ? holder->wrapper : nullptr;
    }
    varnel::LUMOWrapperHolder* holderOf(Instance& i)
    {
        for (const Linked& l : instances)
            if (l.inst.get() == &i)
                return l.link->holder;
        return nullptr;
    }

    // The value the engine plays: stepped and list parameters their step, on/off ones 0 or 1.
    double enginePlain(Instance& i, ParamID id)
    {
        bool changed = false;
        return wrapperOf(i)->getParameter(uint16_t(id), false, &changed);
    }
    // The engine's own text of the value it plays.
    std::string engineText(Instance& i, ParamID id)
    {
        ::ParameterInfo* d = nullptr;
        if (!wrapperOf(i)->getParameterInfo(uint16_t(id), &d) || !d)
            return "(no descriptor)";
        float plain = float(enginePlain(i, id));
        d->unpackOnOff(plain);
        char text[128] = {};
        d->toString(text, plain, sizeof text);
        return text;
    }
    static std::string hostText(Instance& i, ParamID id, ParamValue v)
    {
        String128 text = {};
        if (i.controller->getParamStringByValue(id, v, text) != kResultOk)
            return "(no text)";
        return narrow(text);
    }
    // One block that plays value for id.
    static void play(Instance& i, ParamID id, ParamValue value, OutputList* out = nullptr)
    {
        auto in = owned(new ParameterChanges);
        in->set(id, value);
        if (out)
            out->startBlock();
        ASSERT_EQ(i.run(256, nullptr, in, nullptr, nullptr, out), kResultOk);
    }

    struct Linked {
        std::unique_ptr<Instance> inst;
        IPtr<RecordingLink> link;
    };
    std::vector<Linked> instances;
    Instance* inst = nullptr;
};

struct DisplayCase {
    const char* name;
    const char* title;
    double from;  // the automation line: 200 values from here
    double to;    // to here
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class Vst3BetweenSteps : public Vst3ParameterDisplay, public ::testing::WithParamInterface<DisplayCase>
{
};

TEST_P(Vst3BetweenSteps, TheHostShowsTheStepTheEnginePlays)
{
    const DisplayCase& c = GetParam();
    const ParamID id = ParamID(slotTitled(inst->controller, c.title));
    ASSERT_LT(id, ParamID(ostinel::kParameterSlots)) << c.title;
    HostView view(*inst);
    view.shown[id] = inst->controller->getParamNormalized(id);
    auto out = owned(new OutputList);
    constexpr int kValues = 200;
    int differ = 0;
    std::string first;
    for (int k = 0; k < kValues; ++k) {
        const double n = c.from + (c.to - c.from) * k / (kValues - 1);
        play(*inst, id, n, out);
        view.forward(out->values());
        view.forward({{id, n}});
        // The host's UI thread, at its own rate.
        if (k % 6 == 5)
            inst->controller->getParameterCount();
        const std::string text = hostText(*inst, id, n);
        const double plain = inst->controller->normalizedParamToPlain(id, n);
        if (text != engineText(*inst, id) || plain != enginePlain(*inst, id))
            if (differ++ == 0)
                first = "at " + std::to_string(n) + " host \"" + text + "\" (" + std::to_string(plain) +
                        "), engine \"" + engineText(*inst, id) + "\" (" + std::to_string(enginePlain(*inst, id)) + ")";
    }
    EXPECT_EQ(differ, 0) << differ << " of " << kValues << " values shown as another step; first " << first;
    ASSERT_EQ(inst->run(256), kResultOk);
    inst->controller->getParameterCount();
    EXPECT_EQ(inst->handler->count("restart"), 0);
    // At the end the host shows what the engine plays.
    EXPECT_EQ(hostText(*inst, id, view.shown[id]), engineText(*inst, id));
    EXPECT_EQ(inst->controller->normalizedParamToPlain(id, view.shown[id]), enginePlain(*inst, id));
    EXPECT_EQ(hostText(*inst, id, inst->controller->getParamNormalized(id)), engineText(*inst, id));
}

// Lines that cross between steps where the engine's rounding and an equal division of 0..1
// part: the two disagreed on 51, 29 and 200 of the values.
const DisplayCase kDisplayCases[] = {
    {"Stepped", "A: : Bank Patch", 0.5, 0.02},
    {"List", "A:LFO : Wave", 0.5, 0.15},
    {"OnOff", "A:LFO : Sync", 0.3, 0.3},
};

INSTANTIATE_TEST_SUITE_P(Rows, Vst3BetweenSteps, ::testing::ValuesIn(kDisplayCases),
                         [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

// Every step's text, typed in, and its plain value, given to the controller, come back as
// normalized values the engine plays as that step.
TEST_F(Vst3ParameterDisplay, TypedTextsAndPlainValuesLandOnTheirStep)
{
    for (const DisplayCase& c : kDisplayCases) {
        SCOPED_TRACE(c.title);
        const ParamID id = ParamID(slotTitled(inst->controller, c.title));
        ASSERT_LT(id, ParamID(ostinel::kParameterSlots));
        Steinberg::Vst::ParameterInfo info{};
        for (int32 i = 0; i < inst->controller->getParameterCount() && info.id != id; ++i)
            inst->controller->getParameterInfo(i, info);
        ASSERT_EQ(info.id, id);
        ASSERT_GE(info.stepCount, 1);
        for (int32 step = 0; step <= info.stepCount; ++step) {
            // The engine's step and its own text, played from the SDK's normalized value of it.
            play(*inst, id, double(step) / info.stepCount);
            const std::string typed = engineText(*inst, id);
            const double plain = enginePlain(*inst, id);
            String128 text = {};
            for (size_t u = 0; u < typed.size() && u < 127; ++u)
                text[u] = TChar(static_cast<unsigned char>(typed[u]));
            ParamValue fromText = -1.0;
            ASSERT_EQ(inst->controller->getParamValueByString(id, text, fromText), kResultOk) << typed;
            const ParamValue fromPlain = inst->controller->plainParamToNormalized(id, plain);
            // Away from the step first, so that a value the engine does not take shows.
            play(*inst, id, step == 0 ? 1.0 : 0.0);
            play(*inst, id, fromText);
            EXPECT_EQ(engineText(*inst, id), typed) << "typed " << typed;
            EXPECT_EQ(hostText(*inst, id, fromText), typed);
            play(*inst, id, step == 0 ? 1.0 : 0.0);
            play(*inst, id, fromPlain);
            EXPECT_EQ(enginePlain(*inst, id), plain) << "plain " << plain;
        }
    }
}

// Every text the controller shows, typed back, lands on the step it showed: each step of
// every stepped, list and on/off parameter (the MIDI proxies too), and a few values of the
// others.
TEST_F(Vst3ParameterDisplay, EveryTextShownReadsBackAsTheSameStep)
{
    size_t texts = 0;
    for (int32 i = 0; i < inst->controller->getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        ASSERT_EQ(inst->controller->getParameterInfo(i, info), kResultOk);
        std::vector<ParamValue> values{0.0, 0.37, 1.0};
        if (info.stepCount > 0) {
            values.clear();
            for (int32 step = 0; step <= info.stepCount; ++step)
                values.push_back(double(step) / info.stepCount);
        }
        for (const ParamValue v : values) {
            String128 shown = {};
            ASSERT_EQ(inst->controller->getParamStringByValue(info.id, v, shown), kResultOk);
            ParamValue back = -1.0;
            const std::string text = narrow(shown);
            ++texts;
            if (inst->controller->getParamValueByString(info.id, shown, back) != kResultOk) {
                ADD_FAILURE() << narrow(info.title) << ": \"" << text << "\" is refused";
                continue;
            }
            EXPECT_EQ(hostText(*inst, info.id, back), text) << narrow(info.title) << " at " << v;
        }
    }
    RecordProperty("texts", int(texts));
}

// A project saved with values between steps: the processor's state and the values the host
// showed. A new instance loads it to the same engine values and the same normalized values,
// saves the same state again, and shows the host's values as the engine plays them.
TEST_F(Vst3ParameterDisplay, AProjectStoredBetweenStepsLoadsAsItWasSaved)
{
    std::map<ParamID, ParamValue> project;
    for (const DisplayCase& c : kDisplayCases) {
        const ParamID id = ParamID(slotTitled(inst->controller, c.title));
        ASSERT_LT(id, ParamID(ostinel::kParameterSlots)) << c.title;
        project[id] = c.to;
        play(*inst, id, c.to);
        inst->controller->setParamNormalized(id, c.to);
    }
    ASSERT_EQ(inst->run(256), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(inst->component->getState(&saved), kResultOk);
    const std::vector<uint8_t> state = bytesOf(saved);

    Instance* loaded = connected();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->component->setState(streamOf(state)), kResultOk);
    ASSERT_EQ(loaded->controller->setComponentState(streamOf(state)), kResultOk);
    // The host sends the values it keeps with the project in the first block.
    auto in = owned(new ParameterChanges);
    for (const auto& [id, v] : project) {
        in->set(id, v);
        loaded->controller->setParamNormalized(id, v);
    }
    ASSERT_EQ(loaded->run(256, nullptr, in), kResultOk);
    ASSERT_EQ(loaded->run(256), kResultOk);
    loaded->controller->getParameterCount();
    for (const auto& [id, v] : project) {
        SCOPED_TRACE("parameter " + std::to_string(id));
        EXPECT_EQ(enginePlain(*loaded, id), enginePlain(*inst, id));
        EXPECT_EQ(loaded->controller->getParamNormalized(id), inst->controller->getParamNormalized(id));
        EXPECT_EQ(hostText(*loaded, id, v), engineText(*loaded, id));
        EXPECT_EQ(loaded->controller->normalizedParamToPlain(id, v), enginePlain(*loaded, id));
    }
    MemoryStream again;
    ASSERT_EQ(loaded->component->getState(&again), kResultOk);
    EXPECT_EQ(bytesOf(again), state);
}

}  // namespace
