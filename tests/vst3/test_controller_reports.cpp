// What the edit controller tells the host when the engine reports: gestures around values,
// a reload of titles and values after a state load, latency changes and editor resizes,
// each marking the project changed. The engine's reports reach the controller through the
// host callback it registered; the test calls that callback as the engine does.
#include <gtest/gtest.h>

#include "ModuleTest.h"
#include "wrapper/LUMOWrapperHolder.h"

using namespace vst3_test;

namespace {

// Passes messages between processor and controller and keeps the holder address the
// processor hands over.
class RecordingLink : public FObject, public IConnectionPoint
{
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        if (!message)
            return kInvalidArgument;
        const bool fromProcessor = std::string(message->getMessageID()) == "OstinelHandle";
        if (fromProcessor) {
            int64 address = 0;
            if (message->getAttributes() && message->getAttributes()->getInt("No", address) == kResultOk)
                holder = reinterpret_cast<varnel::LUMOWrapperHolder*>(intptr_t(address));
        }
        IConnectionPoint* to = fromProcessor ? controller : processor;
        return to ? to->notify(message) : kResultFalse;
    }

    IConnectionPoint* processor = nullptr;
    IConnectionPoint* controller = nullptr;
    varnel::LUMOWrapperHolder* holder = nullptr;

    OBJ_METHODS(RecordingLink, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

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
