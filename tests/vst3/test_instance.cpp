// Processor and controller of one instance as a host wires them: the handshake in both
// connection orders, the parameters, units, program lists and MIDI mapping it yields, and
// the controller's refusal of anything but a live processor's holder.
#include <gtest/gtest.h>

#include "ModuleTest.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

using namespace vst3_test;

namespace {

// Channel aftertouch, pitch bend, the 128 controllers and program change for each of 16 channels,
// in the order the controller lists them: 16 + 16 + 2048 + 16 = 2096 proxy parameters.
constexpr int32 kProxyCount = 16 + 16 + 16 * 128 + 16;

class Vst3Instance : public ModuleTest
{
protected:
    // Counts only parameters whose info can be read and whose id is below kParameterSlots; the
    // handshake test relies on this to tell engine parameters apart from the bypass and the
    // proxies.
    int32 engineParameterCount(IEditController* c)
    {
        int32 n = 0;
        for (int32 i = 0; i < c->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (c->getParameterInfo(i, info) == kResultOk && info.id < ParamID(ostinel::kParameterSlots))
                ++n;
        }
        return n;
    }

    // Asks the host to create an IMessage, passing the interface id as both class and interface
    // id; obj stays null if the host refuses, and the caller owns and must release the reference
    // it gets.
    IMessage* newMessage()
    {
        TUID cid;
        IMessage::iid.toTUID(cid);
        void* obj = nullptr;
        host->createInstance(cid, cid, &obj);
        return static_cast<IMessage*>(obj);
    }

};

// Runs each handshake test once per ConnectOrder, so the result must not depend on which side
// connects first.
class Vst3Handshake : public Vst3Instance, public ::testing::WithParamInterface<ConnectOrder>
{
};

TEST_P(Vst3Handshake, ParametersAppearOnceProcessorAndControllerAreConnected)
{
    // The last argument leaves the two sides unconnected, so the first count is taken before any
    // engine is known and connect below performs the handshake.
    Instance inst(*module, host, GetParam(), false);
    ASSERT_TRUE(inst.componentOk);
    ASSERT_TRUE(inst.controllerOk);
    // No engine known yet: the slot count.
    EXPECT_EQ(inst.controller->getParameterCount(), ostinel::kParameterSlots);

    inst.connect(GetParam());
    const int32 total = inst.controller->getParameterCount();
    const int32 engine = engineParameterCount(inst.controller);
    EXPECT_GT(engine, 0);
    // Bypass, then engine parameters, then proxies; with 100 engine parameters the total would be
    // 1 + 100 + 2096 = 2197.
    EXPECT_EQ(total, 1 + engine + kProxyCount);

    ParameterInfo first{};
    ASSERT_EQ(inst.controller->getParameterInfo(0, first), kResultOk);
    EXPECT_EQ(first.id, 9000u);  // the bypass id hosts keep: pinned
    EXPECT_EQ(narrow(first.title), "Bypass");
    EXPECT_EQ(first.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    EXPECT_EQ(first.stepCount, 1);

    // Engine parameters by index, then the proxies in their order.
    ParamID previous = 0;
    // Engine parameters follow the bypass with strictly rising ids, all below 1024.
    for (int32 i = 1; i <= engine; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(inst.controller->getParameterInfo(i, info), kResultOk);
        EXPECT_LT(info.id, 1024u);
        if (i > 1) {
            EXPECT_GT(info.id, previous);
        }
        previous = info.id;
    }
    // Indexes follow kProxyCount's order and ids are pinned; for example, controller 7 on channel
    // 3 sits at 1 + engine + 32 + 128 * 3 + 7, with id 10000 + 391 = 10391.
    const struct {
        int32 index;
        ParamID id;
        const char* title;
        int32 steps;
        int32 flags;
    } proxies[] = {
        // The ids hosts keep in their projects and automation: pinned here, named elsewhere.
        {1 + engine, 12048, "Ch00 - ChanAft", 1, 0},
        {1 + engine + 15, 12063, "Ch15 - ChanAft", 1, 0},
        {1 + engine + 16, 12064, "Ch00 - PitchBend", 1, 0},
        {1 + engine + 32, 10000, "Ch00 - CC000", 1, 0},
        {1 + engine + 32 + 128 * 3 + 7, 10391, "Ch03 - CC007", 1, 0},
        {1 + engine + 32 + 2048, 12080, "Ch00 - ProgramChange", 127,
         ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange},
        {total - 1, 12095, "Ch15 - ProgramChange", 127, ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange},
    };
    for (const auto& p : proxies) {
        ParameterInfo info{};
        ASSERT_EQ(inst.controller->getParameterInfo(p.index, info), kResultOk) << p.title;
        EXPECT_EQ(info.id, p.id) << p.title;
        EXPECT_EQ(narrow(info.title), p.title);
        EXPECT_EQ(info.stepCount, p.steps) << p.title;
        EXPECT_EQ(info.flags, p.flags) << p.title;
    }
    // The last program-change proxy belongs to the last unit, the one the unit test finds at the
    // end of the unit list.
    ParameterInfo programChange{};
    inst.controller->getParameterInfo(total - 1, programChange);
    EXPECT_EQ(programChange.unitId, kLastProxyId);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, Vst3Handshake,
                         ::testing::Values(ConnectOrder::ProcessorFirst, ConnectOrder::ControllerFirst),
                         [](const auto& info) {
                             // Names each instance after its order, so a failure shows which order
                             // broke.
                             return info.param == ConnectOrder::ProcessorFirst ? std::string("ProcessorFirst")
                                                                                : std::string("ControllerFirst");
                         });

TEST_F(Vst3Instance, UnitsProgramListsAndMidiMapping)
{
    Instance inst(*module, host);
    auto* units = inst.controllerAs<IUnitInfo>();
    ASSERT_NE(units, nullptr);
    const int32 count = units->getUnitCount();
    // Root plus one unit per channel's program change gives the 17 units that the plain host sees
    // exactly.
    ASSERT_GE(count, 17);

    UnitInfo root{};
    ASSERT_EQ(units->getUnitInfo(0, root), kResultOk);
    EXPECT_EQ(root.id, kRootUnitId);
    EXPECT_EQ(root.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(narrow(root.name), "Root Unit");
    EXPECT_EQ(root.programListId, kNoProgramListId);

    UnitInfo last{};
    ASSERT_EQ(units->getUnitInfo(count - 1, last), kResultOk);
    EXPECT_EQ(last.id, kLastProxyId);
    EXPECT_EQ(last.parentUnitId, kRootUnitId);
    EXPECT_EQ(last.programListId, kLastProxyId);
    EXPECT_EQ(narrow(last.name), "Ch15 - ProgramChange");
    // An index one past the end, or below zero, is refused with kResultFalse rather than an error
    // code.
    EXPECT_EQ(units->getUnitInfo(count, last), kResultFalse);
    EXPECT_EQ(units->getUnitInfo(-1, last), kResultFalse);

    // One list of 128 programs per channel; a list's id equals its index, and index 16 is out of
    // range.
    EXPECT_EQ(units->getProgramListCount(), 16);
    ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(3, list), kResultOk);
    EXPECT_EQ(list.id, 3);
    EXPECT_EQ(narrow(list.name), "ProgramList 3");
    EXPECT_EQ(list.programCount, 128);
    EXPECT_EQ(units->getProgramListInfo(16, list), kResultFalse);
    String128 name{};
    ASSERT_EQ(units->getProgramName(0, 42, name), kResultOk);
    EXPECT_EQ(narrow(name), "Program 42");
    EXPECT_EQ(units->getProgramName(16, 0, name), kResultFalse);
    EXPECT_EQ(units->hasProgramPitchNames(0, 0), kResultFalse);

    // Event input bus 0, channel 5 maps to the unit numbered kFirstProgramChangeId + 5; audio
    // buses have no unit.
    UnitID byBus = -1;
    ASSERT_EQ(units->getUnitByBus(kEvent, kInput, 0, 5, byBus), kResultOk);
    EXPECT_EQ(byBus, kFirstProgramChangeId + 5);
    EXPECT_EQ(units->getUnitByBus(kAudio, kOutput, 0, 0, byBus), kResultFalse);
    // Only the root unit can be selected.
    EXPECT_EQ(units->getSelectedUnit(), 0);
    EXPECT_EQ(units->selectUnit(0), kResultOk);
    EXPECT_EQ(units->selectUnit(1), kResultFalse);
    units->release();

    auto* midi = inst.controllerAs<IMidiMapping>();
    ASSERT_NE(midi, nullptr);
    // Controller ids are kFirstControlChangeId + 128 * channel + number (channel 15, CC 127 is the
    // last); aftertouch and pitch bend map per channel, and a controller number of 130 is refused.
    const struct {
        int16 channel;
        CtrlNumber number;
        tresult result;
        ParamID id;
    } mappings[] = {{3, 7, kResultOk, kFirstControlChangeId + 128 * 3 + 7},
                    {0, 0, kResultOk, kFirstControlChangeId},
                    {15, 127, kResultOk, kFirstControlChangeId + 128 * 15 + 127},
                    {2, kAfterTouch, kResultOk, kFirstChannelAftertouchId + 2},
                    {4, kPitchBend, kResultOk, kFirstPitchBendId + 4},
                    {0, 130, kResultFalse, 0}};
    for (const auto& m : mappings) {
        ParamID id = 0;
        EXPECT_EQ(midi->getMidiControllerAssignment(0, m.channel, m.number, id), m.result) << m.number;
        if (m.result == kResultOk) {
            EXPECT_EQ(id, m.id) << m.number;
        }
    }
    midi->release();
}

TEST_F(Vst3Instance, HostNamedInTheListSeesUnitsInsteadOfUnitTitles)
{
    // A host whose name string the controller lists gets grouped units; the other instance uses
    // the test's ordinary host.
    auto presonus = owned(new TestHostApplication("PreSonus VST3 Host 6.5"));
    Instance plain(*module, host);
    Instance grouped(*module, presonus);
    ASSERT_GT(plain.controller->getParameterCount(), ostinel::kParameterSlots);
    ASSERT_GT(grouped.controller->getParameterCount(), ostinel::kParameterSlots);

    // Parameters whose names carry a unit prefix: the ordinary host sees the unit name in
    // the title and the root unit, the listed host a shorter title in a unit of its own.
    int prefixed = 0;
    // The loop stops at the first id outside the engine range. For a title like "A: : Bank Patch",
    // " : " is found at index 2, so the grouped host should see "Bank Patch".
    for (int32 i = 1; i < 1 + ostinel::kParameterSlots; ++i) {
        ParameterInfo a{}, b{};
        if (plain.controller->getParameterInfo(i, a) != kResultOk || a.id >= ParamID(ostinel::kParameterSlots))
            break;
        ASSERT_EQ(grouped.controller->getParameterInfo(i, b), kResultOk);
        const std::string title = narrow(a.title);
        if (title.find(" : ") == std::string::npos)
            continue;
        ++prefixed;
        EXPECT_EQ(a.unitId, kRootUnitId) << title;
        EXPECT_EQ(title.substr(title.find(" : ") + 3), narrow(b.title)) << title;
    }
    EXPECT_GT(prefixed, 0);

    auto* plainUnits = plain.controllerAs<IUnitInfo>();
    auto* groupedUnits = grouped.controllerAs<IUnitInfo>();
    EXPECT_EQ(plainUnits->getUnitCount(), 17);
    EXPECT_GT(groupedUnits->getUnitCount(), 17);
    // A group unit under a layer unit under the root.
    bool nested = false;
    for (int32 i = 1; i < groupedUnits->getUnitCount(); ++i) {
        UnitInfo u{};
        groupedUnits->getUnitInfo(i, u);
        // A parent above the root but below the program-change units is a unit that is neither of
        // those, so a unit under it is nested at least two deep.
        if (u.parentUnitId > 0 && u.parentUnitId < kFirstProgramChangeId)
            nested = true;
    }
    EXPECT_TRUE(nested);
    plainUnits->release();
    groupedUnits->release();
}

TEST_F(Vst3Instance, ControllerTakesOnlyTheAddressOfALiveProcessor)
{
    // Left unconnected, so the only way the controller could gain an engine is the messages below.
    Instance inst(*module, host, ConnectOrder::ProcessorFirst, false);
    auto* point = inst.controllerPoint;
    ASSERT_NE(point, nullptr);

    // A message with any other id is refused, and a null message is an invalid argument.
    IMessage* other = newMessage();
    ASSERT_NE(other, nullptr);
    other->setMessageID("SomethingElse");
    EXPECT_EQ(point->notify(other), kResultFalse);
    other->release();
    EXPECT_EQ(point->notify(nullptr), kInvalidArgument);

    // A forged handle is refused: the controller stays without an engine.
    int64 bogus = 0x12345678;
    IMessage* forged = newMessage();
    forged->setMessageID("OstinelHandle");
    // The "No" attribute carries the address of a local integer, not a processor's holder; the
    // controller must refuse it and keep only the slot count and no editor.
    forged->getAttributes()->setInt("No", reinterpret_cast<intptr_t>(&bogus));
    EXPECT_EQ(point->notify(forged), kResultFalse);
    forged->release();
    EXPECT_EQ(inst.controller->getParameterCount(), ostinel::kParameterSlots);
    EXPECT_EQ(inst.controller->createView("editor"), nullptr);
}

TEST_F(Vst3Instance, ProcessorGoneFirstLeavesTheControllerWithoutAnEngine)
{
    // Held through a pointer so the Instance can be reset at the end, after its processor side has
    // been torn down by hand.
    auto inst = std::make_unique<Instance>(*module, host);
    ASSERT_GT(inst->controller->getParameterCount(), ostinel::kParameterSlots);
    // The host drops the processor but keeps the controller.
    EXPECT_EQ(inst->controllerPoint->disconnect(inst->processorPoint), kResultOk);
    inst->processorPoint->disconnect(inst->controllerPoint);
    inst->component->terminate();
    inst->processorPoint->release();
    inst->processorPoint = nullptr;
    inst->processor->release();
    inst->processor = nullptr;
    inst->component->release();
    inst->component = nullptr;
    inst->connected = false;

    // Once the engine is gone, the controller falls back to the slot count, reads parameter 0 as 0
    // and makes no editor.
    EXPECT_EQ(inst->controller->getParameterCount(), ostinel::kParameterSlots);
    EXPECT_EQ(inst->controller->getParamNormalized(0), 0.0);
    EXPECT_EQ(inst->controller->createView("editor"), nullptr);
    inst.reset();
}

TEST_F(Vst3Instance, ControllerFollowsTheProcessorsBypassState)
{
    Instance inst(*module, host);
    ASSERT_GT(inst.controller->getParameterCount(), ostinel::kParameterSlots);
    // Eight bytes whose first is 1 turn the bypass on.
    const std::vector<uint8_t> on = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(inst.controller->setComponentState(streamOf(on)), kResultOk);
    // The host reads back what the state set.
    EXPECT_EQ(inst.controller->getParamNormalized(kBypassId), 1.0);
    // A null stream is refused. A two-byte state is still accepted, but it leaves the bypass
    // reading off.
    EXPECT_EQ(inst.controller->setComponentState(nullptr), kResultFalse);
    const std::vector<uint8_t> tooShort = {1, 0};
    EXPECT_EQ(inst.controller->setComponentState(streamOf(tooShort)), kResultOk);
    EXPECT_EQ(inst.controller->getParamNormalized(kBypassId), 0.0);
    // And what the host set itself.
    EXPECT_EQ(inst.controller->setParamNormalized(kBypassId, 1.0), kResultOk);
    EXPECT_EQ(inst.controller->getParamNormalized(kBypassId), 1.0);
}

}  // namespace
