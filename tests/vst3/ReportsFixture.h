// The fixture of the controller's report tests: an instance whose processor and controller
// talk through a recording link, so a test reaches the engine host callback the
// controller registered and reports as the engine does; what a host shows as it happens;
// and agreement of host, plug-in and instrument.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HolderLink.h"
#include "ModuleTest.h"
#include "OutputList.h"
#include "UiClock.h"

namespace vst3_test {

class Vst3ControllerReports : public ModuleTest
{
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        start();
    }
    void TearDown() override
    {
        finish();
        ModuleTest::TearDown();
    }
    // A new instance in place of the test's: for each row of a table played in one test.
    void fresh()
    {
        finish();
        start();
    }
    // Plays the rows of a table in this one process, each on a new instance, up to the
    // first fatal failure.
    template <typename Rows, typename Play>
    void playRows(const Rows& rows, Play&& play)
    {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            fresh();
            play(row);
            if (HasFatalFailure())
                return;
        }
    }

    void start()
    {
        inst = std::make_unique<Instance>(*module, host, ConnectOrder::ProcessorFirst, false);
        ASSERT_TRUE(inst->componentOk);
        link = owned(new RecordingLink);
        link->processor = inst->processorPoint;
        link->controller = inst->controllerPoint;
        inst->processorPoint->connect(link);
        inst->controllerPoint->connect(link);
        ASSERT_GT(inst->controller->getParameterCount(), ostinel::kParameterSlots);
        bankPatch = slotTitled(inst->controller, "A: : Bank Patch");
        ASSERT_GE(bankPatch, 0);
        ASSERT_NE(link->holder, nullptr);
        ASSERT_NE(link->holder->wrapper, nullptr);
        // A host whose UI keeps pace with its audio, unless a test says otherwise.
        UiClock::install(*inst, *link->holder);
        record = link->holder->wrapper->hostCallbackRecord();
        ASSERT_NE(record.callback, nullptr);
        ASSERT_NE(record.user, nullptr);
        inst->handler->calls.clear();
    }
    void finish()
    {
        if (inst && link) {
            inst->processorPoint->disconnect(link);
            inst->controllerPoint->disconnect(link);
        }
        inst.reset();
        link = nullptr;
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

    // The engine's values of a fresh instance after program: what the instrument holds.
    std::map<ParamID, ParamValue> programValues(int program);
    // Host, plug-in and instrument hold one value of every parameter the instrument's
    // values name.
    void expectAgreement(const std::map<ParamID, ParamValue>& shown, const std::map<ParamID, ParamValue>& instrument);

    std::unique_ptr<Instance> inst;
    IPtr<RecordingLink> link;
    ostinel::HostCallbackRecord record{};
    int32 bankPatch = -1;  // A: Bank Patch, the parameter most checks follow
};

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
        inst.handler->onBegin = [this](ParamID) {
            if (!meanwhileAtPerform)
                runMeanwhile();
        };
        inst.handler->onPerform = [this](ParamID id, ParamValue v) {
            shown[id] = v;
            performed.emplace_back(id, v);
            if (meanwhileAtPerform)
                runMeanwhile();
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
    // Runs once, at the controller's next begin of an edit or restart (or, when
    // meanwhileAtPerform, its next performed edit): a block the audio thread plays while
    // the UI thread tells the host something.
    std::function<void()> meanwhile;
    bool meanwhileAtPerform = false;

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

inline IPtr<ParameterChanges> programChange(int program)
{
    auto change = owned(new ParameterChanges);
    change->set(kFirstProgramChangeId, program / 127.0, 10);
    return change;
}

inline std::map<ParamID, ParamValue> Vst3ControllerReports::programValues(int program)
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

inline void Vst3ControllerReports::expectAgreement(const std::map<ParamID, ParamValue>& shown,
                                            const std::map<ParamID, ParamValue>& instrument)
{
    size_t differ = 0;
    for (const auto& [id, held] : instrument) {
        const double own = inst->controller->getParamNormalized(id);
        const auto at = shown.find(id);
        const double host = at != shown.end() ? at->second : NAN;
        if (!(std::fabs(host - own) <= 1e-5 && std::fabs(own - held) <= 1e-5))
            if (differ++ < 4)
                ADD_FAILURE() << "parameter " << id << ": host " << host << ", plug-in " << own << ", instrument "
                              << held;
    }
    EXPECT_EQ(differ, 0u) << "parameters differ";
}

}  // namespace vst3_test
