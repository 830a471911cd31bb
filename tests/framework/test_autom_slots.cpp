/*
 * Exercises the automation slots of the test synth. It covers settings written and read through
 * host parameter ids, how stored values are rounded and saturated, how each write reaches both
 * zones of a slot, the descriptors a slot publishes, action lookup by name and route clearing, and
 * the ModAction that runs a slot's voices. The local helpers turn a host id back into a slot and
 * sub-id before calling the synth, so the host path and direct setAutomSlotParameter calls end in
 * the same setter. Most tests build a fresh TestSynth, so no setting carries over between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/AutomSlot.h"
#include "framework/ModAction.h"
#include "synth_fixture.h"

using namespace VSQ;
using synthtest::HostBlock;
using synthtest::TestSynth;

namespace {

// The chip host's path: host parameter ids kSlotHostBase + slot * 16 + sub-id.
constexpr uint32_t kSlotHostBase = 1280;

// Decodes the id by subtracting the base, taking the slot from the bits above the low four and the
// sub-id from the low four: 1350 gives (1350 - 1280) >> 4 = 4 and 1350 & 15 = 6. Taking the sub-id
// straight from the raw id works because 1280 is a multiple of 16.
void hostSet(TestSynth& synth, uint32_t hostId, float value) {
    synth.setAutomSlotParameter((hostId - kSlotHostBase) >> 4, hostId & 15, value);
}
// Uses the same decoding as hostSet, so a read names the same slot and sub-id as the matching
// write.
float hostGet(TestSynth& synth, uint32_t hostId) {
    return synth.getAutomSlotParameter((hostId - kSlotHostBase) >> 4, hostId & 15);
}

// Builds the id the helpers above decode. The round trip holds only while kAutomSettingCount is
// 16, since the decoding shifts by four bits.
uint32_t hostId(uint32_t slot, uint32_t subId) { return kSlotHostBase + slot * kAutomSettingCount + subId; }

}  // namespace

// Among the defaults, frame length 32 pairs with loop-out 31, the last frame, and the rate
// numerator and denominator give 1/16.
TEST(AutomSlotSettings, DefaultsThroughTheHostPath) {
    TestSynth synth;
    // Sub-ids 3 and 15 have no setting and read 0.
    const std::pair<uint16_t, float> defaults[] = {
        {kAutomOnOff, 0.0f},           {kAutomFrame, 0.0f},         {kAutomLoopMode, 0.0f},
        {3, 0.0f},                     {kAutomTimeBase, 0.0f},      {kAutomFrameLength, 32.0f},
        {kAutomSpeed, 1.0f},           {kAutomRateNumerator, 1.0f}, {kAutomRateDenominator, 16.0f},
        {kAutomLoopIn, 0.0f},          {kAutomLoopOut, 31.0f},      {kAutomDelay, 0.0f},
        {kAutomRetriggerMode, 0.0f},   {kAutomRamp, 0.0f},          {kAutomSwing, 0.0f},
        {15, 0.0f},
    };
    // Slots 0, 7 and 14 are the first, a middle and the last of the 15 slots that the descriptor
    // test counts.
    for (uint32_t slot : {0u, 7u, 14u})
        for (const auto& [subId, value] : defaults) EXPECT_EQ(hostGet(synth, hostId(slot, subId)), value) << subId;
    // Ids of slots 15-31 are accepted and ignored.
    for (uint16_t subId = 0; subId < 16; ++subId) EXPECT_EQ(hostGet(synth, hostId(20, subId)), 0.0f);
}

TEST(AutomSlotSettings, SetThenGetThroughTheHostPath) {
    struct Case {
        uint16_t subId;
        float value;
        float stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows show each setting's conversion. Loop mode, delay and ramp truncate (1.9 to 1, 5.9
    // to 5). The rate numerator rounds to nearest with a floor of 1 (3.4 to 3, 3.5 to 4, 0.4 and
    // -20 to 1), and the denominator rounds (7.6 to 8). Swing is entered in percent and kept as a
    // fraction (25 to 0.25). Frame length is unsigned, so -3 becomes 0 and 1e30 becomes the
    // largest 64-bit value.
    const Case cases[] = {
        {kAutomFrame, 3.0f, 3.0f},
        {kAutomLoopMode, 1.9f, 1.0f},
        {kAutomTimeBase, 2.0f, 2.0f},
        {kAutomFrameLength, 64.0f, 64.0f},
        {kAutomSpeed, 2.0f, 2.0f},
        {kAutomRateNumerator, 3.4f, 3.0f},
        {kAutomRateNumerator, 3.5f, 4.0f},
        {kAutomRateNumerator, 0.4f, 1.0f},
        {kAutomRateNumerator, -20.0f, 1.0f},
        {kAutomRateDenominator, 7.6f, 8.0f},
        {kAutomLoopIn, 4.0f, 4.0f},
        {kAutomLoopOut, 12.0f, 12.0f},
        {kAutomDelay, 5.9f, 5.0f},
        {kAutomRetriggerMode, 3.0f, 3.0f},
        {kAutomRamp, 100.7f, 100.0f},
        {kAutomSwing, 25.0f, 0.25f},
        {3, 9.0f, 0.0f},  // sub-ids without a setting keep nothing
        {15, 9.0f, 0.0f},
        // Outside data saturates instead of overflowing; NaN gives 0.
        {kAutomLoopMode, 1e30f, 2147483647.0f},
        {kAutomTimeBase, -1e30f, -2147483648.0f},
        {kAutomFrameLength, 1e30f, 18446744073709551615.0f},
        {kAutomFrameLength, -3.0f, 0.0f},
        {kAutomRateNumerator, 1e30f, 2147483647.0f},
        {kAutomRetriggerMode, nan, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.subId) + " <- " + std::to_string(c.value));
        // A fresh synth per case keeps one case's setting, such as a frame length that moves the
        // loop-out limit, from changing a later case's result.
        TestSynth synth;
        hostSet(synth, hostId(4, c.subId), c.value);
        EXPECT_EQ(hostGet(synth, hostId(4, c.subId)), c.stored);
        // Slot 3 is never written, so this only checks that the host path and the direct call
        // agree on an untouched slot.
        EXPECT_EQ(hostGet(synth, hostId(3, c.subId)), synth.getAutomSlotParameter(3, c.subId));
    }
}

TEST(AutomSlotSettings, OnOffSwitchesTheSlot) {
    TestSynth synth;
    hostSet(synth, hostId(2, kAutomOnOff), 1.0f);
    EXPECT_TRUE(synth.automSlots[2].active);
    EXPECT_EQ(hostGet(synth, hostId(2, kAutomOnOff)), 1.0f);
    hostSet(synth, hostId(2, kAutomOnOff), 0.0f);
    EXPECT_FALSE(synth.automSlots[2].active);
    synth.setAutomSlotParameter(20, 0, 1.0f);  // beyond the slots: nothing
    // The notifying setter records the change even for slot 20, which has no slot to store it in.
    synth.setAutomSlotParameterNotify(20, 6, 2.0f);
    ASSERT_EQ(synth.slotChanges.size(), 1u);  // the listener is told even so
    EXPECT_EQ(synth.slotChanges[0].slot, 20u);
    // Kind 0 marks a value set directly; the modulation test below sees kind 1.
    EXPECT_EQ(synth.slotChanges[0].kind, 0u);
    EXPECT_EQ(synth.slotChanges[0].value, 2.0f);
}

// baseRate is numerator / denominator (1 / 16 = 0.0625 by default, 3 / 8 = 0.375 here), and each
// voice's rate is baseRate / speed, so speed 2 gives 0.1875. Both zones and all 16 voices receive
// the same values.
TEST(AutomSlotSettings, RateAndSpeedReachBothZones) {
    TestSynth synth;
    AutomSlot& slot = synth.automSlots[5];
    hostSet(synth, hostId(5, kAutomRateNumerator), 0.4f);  // rounds up to the minimum 1
    for (int layer = 0; layer < 2; ++layer) {
        EXPECT_FLOAT_EQ(slot.zone(layer).baseRate, 0.0625f);
        EXPECT_FLOAT_EQ(slot.zone(layer).rate[9], 0.0625f);
    }
    hostSet(synth, hostId(5, kAutomRateNumerator), 3.0f);
    hostSet(synth, hostId(5, kAutomRateDenominator), 8.0f);
    hostSet(synth, hostId(5, kAutomSpeed), 2.0f);
    for (int layer = 0; layer < 2; ++layer) {
        AutomSlotZone& z = slot.zone(layer);
        EXPECT_FLOAT_EQ(z.baseRate, 0.375f);
        for (int v = 0; v < 16; ++v) {
            EXPECT_FLOAT_EQ(z.speed[v], 2.0f);
            EXPECT_FLOAT_EQ(z.rate[v], 0.1875f);
        }
    }
    // The speed passes its action, so it stays inside its descriptor's range.
    hostSet(synth, hostId(5, kAutomSpeed), 100.0f);
    // Speed 100 is clamped to the descriptor maximum of 8, so the rate becomes 0.375 / 8 =
    // 0.046875.
    EXPECT_FLOAT_EQ(slot.zone(1).speed[0], 8.0f);
    EXPECT_FLOAT_EQ(slot.zone(1).rate[0], 0.375f / 8.0f);
}

// Host writes reach both zones through each setting's action. Frame 3.7 truncates to 3 in every
// voice (voice 15 is checked here), and ramp 4 becomes a per-step increment of 1 / 4 = 0.25.
TEST(AutomSlotSettings, ZoneValuesFollowTheirActions) {
    TestSynth synth;
    AutomSlot& slot = synth.automSlots[1];
    hostSet(synth, hostId(1, kAutomFrame), 3.7f);
    hostSet(synth, hostId(1, kAutomLoopIn), 4.0f);
    hostSet(synth, hostId(1, kAutomLoopOut), 12.0f);
    hostSet(synth, hostId(1, kAutomDelay), 7.0f);
    hostSet(synth, hostId(1, kAutomRamp), 4.0f);
    for (int layer = 0; layer < 2; ++layer) {
        AutomSlotZone& z = slot.zone(layer);
        EXPECT_EQ(z.frame[15], 3u);
        EXPECT_EQ(z.loopIn, 4u);
        EXPECT_EQ(z.loopOut, 12u);
        EXPECT_EQ(z.delay, 7);
        EXPECT_FLOAT_EQ(z.rampIncrement, 0.25f);
    }
    // Ramp 0 means no fade: increment 1.0. Values at or below 0 give 0 steps.
    hostSet(synth, hostId(1, kAutomRamp), 0.0f);
    EXPECT_FLOAT_EQ(slot.zone(0).rampIncrement, 1.0f);
    // The arguments are the modulated value, a voice index and a sub-id. The negative frame clamps
    // to 0, and the negative delay is overwritten by the 1e9 call two lines down.
    slot.zone(0).parameterModulated(-5.0f, 2, kAutomFrame, false);
    slot.zone(0).parameterModulated(-5.0f, 0, kAutomDelay, false);
    slot.zone(0).parameterModulated(1e30f, 0, kAutomLoopOut, false);
    slot.zone(0).parameterModulated(1e9f, 0, kAutomDelay, false);
    slot.zone(0).parameterModulated(5.0f, 99, kAutomFrame, false);  // no such voice: ignored
    EXPECT_EQ(slot.zone(0).frame[2], 0u);
    // Out-of-range modulated values saturate at their field's limits: loop-out at the largest
    // 64-bit value, delay at 32767.
    EXPECT_EQ(slot.zone(0).loopOut, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(slot.zone(0).delay, 32767);
}

// The loop-in and loop-out maxima follow frame length minus one, so 64 gives 63. A length of 0
// leaves them at 63. Once the length is 16, a loop-out of 50 is clamped to 15.
TEST(AutomSlotSettings, FrameLengthSetsTheLoopRanges) {
    TestSynth synth;
    AutomSlot& slot = synth.automSlots[0];
    hostSet(synth, hostId(0, kAutomFrameLength), 64.0f);
    EXPECT_EQ(slot.descriptors[kAutomLoopIn].max, 63.0f);
    EXPECT_EQ(slot.descriptors[kAutomLoopOut].max, 63.0f);
    hostSet(synth, hostId(0, kAutomFrameLength), 0.0f);
    EXPECT_EQ(slot.descriptors[kAutomLoopOut].max, 63.0f);
    hostSet(synth, hostId(0, kAutomLoopOut), 50.0f);
    EXPECT_EQ(slot.zone(0).loopOut, 50u);
    hostSet(synth, hostId(0, kAutomFrameLength), 16.0f);
    hostSet(synth, hostId(0, kAutomLoopOut), 50.0f);
    EXPECT_EQ(slot.zone(0).loopOut, 15u);
}

// Routes channel pressure to slot 6's delay at amount 0.5. Full pressure of 127 gives 255 * 1.0 *
// 0.5 = 127.5 for display, which is stored truncated as 127.
TEST(AutomSlotSettings, ModulatedSettingsTellTheListener) {
    TestSynth synth;
    synth.setModulationText("SOURCE=CP;DESTINATION=STEP6 DELAY;AMOUNT=0.5", 0);
    // Clearing here leaves only the changes caused by the pressure message below.
    synth.slotChanges.clear();
    // Status 0xD0 is MIDI channel pressure on channel 1, and 127 is full pressure.
    synth.updateChannelModulators(0, 0xD0, 127, 0);
    ASSERT_FALSE(synth.slotChanges.empty());
    EXPECT_EQ(synth.slotChanges[0].slot, 6u);
    EXPECT_EQ(synth.slotChanges[0].subId, kAutomDelay);
    // Kind 1 marks a modulated value, unlike the kind 0 of a direct set.
    EXPECT_EQ(synth.slotChanges[0].kind, 1u);
    EXPECT_NEAR(synth.slotChanges[0].value, 127.5f, 0.01f) << "the modulated value, for display";
    // Delay 0 + 255 * 1.0 * 0.5 in layer 0 only; layer 1's zone has no source moving.
    EXPECT_EQ(synth.automSlots[6].zone(0).delay, 127);
    EXPECT_EQ(synth.automSlots[6].zone(1).delay, 0);
}

// The 90 entries are 15 slots times six settings (Frame, Speed, LoopIn, LoopOut, Delay, Ramp), in
// that order within each slot. The other sub-ids are not published.
TEST(AutomSlotDescriptors, NinetyPublishedSettings) {
    TestSynth synth;
    std::vector<ParameterInfo> published;
    synth.collectAutomSlotParameters(published);
    ASSERT_EQ(published.size(), 90u);
    struct Expected {
        const char* suffix;
        uint16_t subId;
        uint32_t type;
        uint8_t modes, options;
        uint16_t flags;
        float min, max, def;
    };
    const Expected rows[] = {
        {"Frame", 1, 1, 3, 0x13, 0x0401, 0, 128, 0},  {"Speed", 6, 0, 2, 0x13, 0x0401, 0.25f, 8, 1},
        {"LoopIn", 9, 1, 3, 0x03, 0x0001, 0, 31, 0},  {"LoopOut", 10, 1, 3, 0x03, 0x0001, 0, 31, 31},
        {"Delay", 11, 1, 3, 0x03, 0x0401, 0, 255, 0}, {"Ramp", 13, 1, 3, 0x03, 0x0401, 0, 1023, 0},
    };
    for (uint32_t slot = 0; slot < 15; ++slot) {
        for (size_t k = 0; k < 6; ++k) {
            // For example, slot 2's Delay is published[2 * 6 + 4] = published[16], with id 2 * 16
            // + 11 = 43, which has no host base of 1280.
            const ParameterInfo& p = published[slot * 6 + k];
            const Expected& e = rows[k];
            const std::string name = "Step" + std::to_string(slot) + " " + e.suffix;
            SCOPED_TRACE(name);
            ASSERT_NE(p.name, nullptr);
            EXPECT_STREQ(p.name, name.c_str());
            EXPECT_EQ(p.id, int16_t(slot * 16 + e.subId));
            EXPECT_EQ(p.type, e.type);
            EXPECT_EQ(p.combineModes, e.modes);
            EXPECT_EQ(p.options, e.options);
            EXPECT_EQ(p.flags, e.flags);
            EXPECT_EQ(p.min, e.min);
            EXPECT_EQ(p.max, e.max);
            EXPECT_EQ(p.defaultValue, e.def);
        }
    }
}

// A slot set up with index 17 publishes only Speed and Delay under the EG2 prefix, with Speed at
// id 17 * 16 + 6 = 278, and starts with timeBase 1. Frame is not published, so lookup finds no
// actions for it.
TEST(AutomSlotDescriptors, EnvelopeSlotsPublishSpeedAndDelayOnly) {
    AutomSlot slot;
    slot.initSettings(17, nullptr);
    std::vector<ParameterInfo> published;
    slot.collectSettings(published);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_STREQ(published[0].name, "EG2 Speed");
    EXPECT_EQ(published[0].id, 17 * 16 + 6);
    EXPECT_STREQ(published[1].name, "EG2 Delay");
    EXPECT_EQ(slot.timeBase, 1);
    EXPECT_EQ(slot.findActions(0, "EG2 FRAME"), nullptr);
    EXPECT_EQ(slot.findActions(1, "EG2 SPEED"), &slot.zone(1).speedActions);
}

// Lookup compares the full upper-case name, slot prefix included, against the slot's own
// descriptors. The layer argument picks which zone's actions come back, and layer 2 has no zone.
TEST(AutomSlotDescriptors, FindActionsByUpperCaseName) {
    TestSynth synth;
    AutomSlot& slot = synth.automSlots[0];
    EXPECT_EQ(slot.findActions(0, "STEP0 SPEED"), &slot.zone(0).speedActions);
    EXPECT_EQ(slot.findActions(1, "STEP0 FRAME"), &slot.zone(1).frameActions);
    EXPECT_EQ(slot.findActions(0, "STEP0 LOOPIN"), &slot.zone(0).loopInAction);
    EXPECT_EQ(slot.findActions(0, "STEP0 LOOPOUT"), &slot.zone(0).loopOutAction);
    EXPECT_EQ(slot.findActions(1, "STEP0 DELAY"), &slot.zone(1).delayAction);
    EXPECT_EQ(slot.findActions(0, "STEP0 RAMP"), &slot.zone(0).rampAction);
    EXPECT_EQ(slot.findActions(0, "Step0 Speed"), nullptr);
    EXPECT_EQ(slot.findActions(0, "STEP1 SPEED"), nullptr);
    EXPECT_EQ(slot.findActions(2, "STEP0 SPEED"), nullptr);
    // Unnamed descriptors (most sub-ids) are skipped, never read as names.
    EXPECT_EQ(slot.findActions(0, ""), nullptr);
    // A descriptor of a setting that is not modulatable gives no actions.
    slot.descriptors[kAutomSwing].setName("Step0 Swing");
    EXPECT_EQ(slot.findActions(0, "STEP0 SWING"), nullptr);
}

// clearRoutes empties the speed, frame, loop-in and loop-out actions of both zones but leaves the
// delay and ramp routes in place. The single route r, which points at the local Modulator m, is
// added to every action, and both outlive the checks.
TEST(AutomSlotDescriptors, ClearRoutesKeepsDelayAndRampRoutes) {
    TestSynth synth;
    AutomSlot& slot = synth.automSlots[0];
    Modulator m;
    ModRoute r;
    r.source = &m;
    for (int layer = 0; layer < 2; ++layer) {
        AutomSlotZone& z = slot.zone(layer);
        z.speedActions[3].addRoute(r);
        z.frameActions[0].addRoute(r);
        z.loopInAction[0].addRoute(r);
        z.loopOutAction[0].addRoute(r);
        z.delayAction[0].addRoute(r);
        z.rampAction[0].addRoute(r);
    }
    slot.clearRoutes();
    for (int layer = 0; layer < 2; ++layer) {
        AutomSlotZone& z = slot.zone(layer);
        EXPECT_TRUE(z.speedActions[3].getRoutes().empty());
        EXPECT_TRUE(z.frameActions[0].getRoutes().empty());
        EXPECT_TRUE(z.loopInAction[0].getRoutes().empty());
        EXPECT_TRUE(z.loopOutAction[0].getRoutes().empty());
        EXPECT_EQ(z.delayAction[0].getRoutes().size(), 1u);
        EXPECT_EQ(z.rampAction[0].getRoutes().size(), 1u);
    }
}

// ---- Modulation actions ----

namespace {

// Builds a four-voice ModAction over a step data block and wires it to slot 0, zone 0, with the
// synth as both sync and pitch provider. Members are built in declaration order, so block already
// exists when action's initializer reads block.data().
struct ActionFixture : ::testing::Test {
    ActionFixture() {
        // Set directly so that step timing below starts from 1/16 of a bar.
        synth.automSlots[0].zone(0).baseRate = 0.0625f;
        action.zone = &synth.automSlots[0].zone(0);
        action.slot = &synth.automSlots[0];
        action.layer = 0;
        action.syncProvider = &synth;
        action.pitchProvider = &synth;
    }
    TestSynth synth;
    HostBlock block{BLOCK_MOD_DATA};
    ModAction action{4, block.data(), false};
};

}  // namespace

TEST_F(ActionFixture, StepDurationByTimeBase) {
    synth.setAutomSlotParameter(0, kAutomSpeed, 2.0f);
    EXPECT_FLOAT_EQ(action.stepDuration(0), 0.0625f);  // 1/32 bar at 120 bpm
    // Time base 1 gives 0.03125 * 240 / 125 = 0.06 s for the same speed.
    synth.automSlots[0].timeBase = 1;
    EXPECT_FLOAT_EQ(action.stepDuration(0), 0.03125f * 240.0f / 125.0f);
    // Time base 2 scales the step by 128 over the pitch, so 256 Hz gives 0.015625 s.
    synth.automSlots[0].timeBase = 2;
    synth.pitchHz = 256.0f;
    EXPECT_FLOAT_EQ(action.stepDuration(0), 0.03125f * 128.0f / 256.0f);
    synth.pitchHz = 0.5f;  // below 1 Hz the pitch is not used
    EXPECT_FLOAT_EQ(action.stepDuration(0), 0.03125f * 128.0f);
    // An unknown time base 7 gives the same result as time base 1.
    synth.automSlots[0].timeBase = 7;
    EXPECT_FLOAT_EQ(action.stepDuration(0), 0.03125f * 240.0f / 125.0f);
}

// Indices past the last voice fall back to voice 0: voice(4) returns it, and setGate(9, 1) opens
// only voice 0's gate.
TEST_F(ActionFixture, VoicesAndFallbackToVoiceZero) {
    ASSERT_EQ(action.voiceCount(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(action.voice(i)->voiceIndex, i);
        EXPECT_EQ(action.voice(i)->action, &action);
    }
    EXPECT_EQ(action.voice(4), action.voice(0));
    action.setGate(9, 1);
    EXPECT_EQ(action.voice(0)->gate, 1);
    EXPECT_EQ(action.voice(3)->gate, 0);
    EXPECT_EQ(action.dataBlock(), block.data());
}

// voiceSettings gathers slot 0's settings for voice 2. Swing 25 percent arrives as 0.25, and ramp
// 8 arrives as an increment of 1 / 8.
TEST_F(ActionFixture, SettingsSeenByTheVoices) {
    synth.setAutomSlotParameter(0, kAutomLoopMode, 2.0f);
    synth.setAutomSlotParameter(0, kAutomFrameLength, 16.0f);
    synth.setAutomSlotParameter(0, kAutomSwing, 25.0f);
    synth.setAutomSlotParameter(0, kAutomLoopIn, 2.0f);
    synth.setAutomSlotParameter(0, kAutomLoopOut, 9.0f);
    synth.setAutomSlotParameter(0, kAutomDelay, 3.0f);
    synth.setAutomSlotParameter(0, kAutomFrame, 5.0f);
    synth.setAutomSlotParameter(0, kAutomRamp, 8.0f);
    const ModVoiceSettings s = action.voiceSettings(2);
    EXPECT_EQ(s.loopMode, 2);
    EXPECT_EQ(s.frameLength, 16u);
    EXPECT_FLOAT_EQ(s.swing, 0.25f);
    EXPECT_EQ(s.loopIn, 2u);
    EXPECT_EQ(s.loopOut, 9u);
    EXPECT_EQ(s.delay, 3);
    EXPECT_EQ(s.frame, 5u);
    EXPECT_FLOAT_EQ(s.rampIncrement, 0.125f);
}

TEST_F(ActionFixture, SyncStartCountsQuantaToTheNextStep) {
    // Rate 1/16 bar: a quarter of a quarter note per step.
    synth.barPosition = 4.0f;
    synth.songPosition = 5.1f;
    const double qps = 48000.0;
    // s = 1.1 / 0.25 = 4.4: step 4, 0.6 of a step (0.125 s at 120 bpm) left.
    const double s = (double(5.1f) - 4.0) / 0.25;
    // Each step is a quarter of a 0.5 s quarter note, 0.125 s. The remaining 0.6 of it at 48000
    // quanta per second is about 3600, and adding 0.5 before truncation rounds to nearest. The
    // expected value uses double(5.1f) so the float rounding of the song position matches.
    EXPECT_EQ(action.syncStart(1, qps), int64_t(qps * 0.125 * (1.0 - (s - 4.0)) + 0.5));
    synth.songPosition = 3.0f;  // before the bar start
    EXPECT_EQ(action.syncStart(1, qps), 0);
}

// Only step and curve blocks make voices. A step block's voices are ranged whatever the flag; a
// curve block's voices are bipolar with true and unipolar with false. A block of another type, or
// no block, gives no voices, voice(0) returns null, and the per-voice calls below change nothing.
TEST(ModActionBlocks, OnlyStepAndCurveBlocksMakeVoices) {
    HostBlock steps(BLOCK_MOD_DATA), curve(BLOCK_CURVE), other(0);
    ModAction a(16, steps.data(), true);
    ModAction b(2, curve.data(), true);
    ModAction c(2, curve.data(), false);
    ModAction d(16, other.data(), false);
    ModAction e(16, nullptr, false);
    EXPECT_EQ(a.voiceCount(), 16u);
    EXPECT_EQ(a.voice(0)->getRangeKind(), kRangeRanged);
    EXPECT_EQ(b.voice(1)->getRangeKind(), kRangeBipolar);
    EXPECT_EQ(c.voice(1)->getRangeKind(), kRangeUnipolar);
    EXPECT_EQ(d.voiceCount(), 0u);
    EXPECT_EQ(d.voice(0), nullptr);
    EXPECT_EQ(e.voiceCount(), 0u);
    // Without voices every per-voice operation is a no-op.
    d.setGate(0, 1);
    d.restartVoice(0);
    d.resetAll();
    d.setActiveAll(1);
    EXPECT_EQ(d.syncStart(0, 48000.0), 0);
}
