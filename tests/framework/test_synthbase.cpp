/*
 * Tests the synth base: its constructed state, the per-descriptor parameter actions, parameter
 * lookup by name, and how note, channel, controller, aftertouch and expression messages set the
 * source modulators. It then covers the timed side, where automation slots run on a
 * varnel::QuantumManager. Routes come from modulation text as in the routing tests, and results
 * are read back through the values and history the fixture records for each delivery.
 */
#include <gtest/gtest.h>

#include <string>

#include "synth_fixture.h"

using namespace VSQ;
using synthtest::HostBlock;
using synthtest::TestSynth;

// A new synth starts in layer mode 1, with key tracking centred on key 60 at scale 1, no slot
// actions and every slot inactive.
TEST(SynthBaseBasics, ConstructedState) {
    TestSynth synth;
    EXPECT_EQ(synth.layerMode, 1);
    EXPECT_TRUE(synth.routingText.empty());
    EXPECT_EQ(synth.routingTag, 0);
    EXPECT_EQ(synth.quantumManager, nullptr);
    for (const LayerModulators& L : synth.layers) {
        EXPECT_FALSE(L.altToggle);
        EXPECT_EQ(L.voiceKeyTrack[5].centreKey, 60);
        EXPECT_EQ(L.monoKeyTrack.keyScale, 1.0f);
        EXPECT_FALSE(L.pitchBend.active);
        EXPECT_EQ(L.pitchBend.value, 0.0f);
        for (const auto& action : L.slotActions) EXPECT_EQ(action, nullptr);
    }
    for (const AutomSlot& slot : synth.automSlots) EXPECT_FALSE(slot.active);
}

// One action list per descriptor: 16 for the per-voice volume, one for the shared pitch and none
// for the locked parameter. Each action knows its index, id and descriptor, and delivers the
// default as it is built.
TEST(SynthBaseBasics, ParameterActionsPerDescriptor) {
    TestSynth synth;
    ASSERT_EQ(synth.parameterActions.size(), size_t(synthtest::kParamCount));
    EXPECT_EQ(synth.parameterActions[synthtest::kVolume].size(), 16u);
    EXPECT_EQ(synth.parameterActions[synthtest::kPitch].size(), 1u);
    EXPECT_TRUE(synth.parameterActions[synthtest::kLocked].empty());
    for (uint64_t v = 0; v < 16; ++v) {
        const ParameterAction& a = synth.parameterActions[synthtest::kVolume][v];
        EXPECT_EQ(a.getIndex(), v);
        EXPECT_EQ(a.getParameterId(), synthtest::kVolume);
        EXPECT_EQ(a.getDescriptor(), &synth.parameters[synthtest::kVolume]);
        // Each action delivered its default at once.
        EXPECT_FLOAT_EQ(synth.value(synthtest::kVolume, v), 0.5f);
    }
    EXPECT_FLOAT_EQ(synth.value(synthtest::kNarrow), 0.25f);
    EXPECT_EQ(synth.automSlotListener, &synth);
    EXPECT_EQ(synth.automSlots[3].zone(1).listener, &synth);
    EXPECT_EQ(synth.automSlots[3].zone(1).slotIndex, 3u);
}

// Only an exact upper-case match is found. A miss sets the index to 0xFFFF, and a descriptor whose
// name was cleared can no longer be found.
TEST(SynthBaseBasics, FindParameterByUpperCaseName) {
    TestSynth synth;
    uint16_t index = 0;
    EXPECT_EQ(synth.findParameter("A: VOLUME", index), &synth.parameters[synthtest::kVolume]);
    EXPECT_EQ(index, synthtest::kVolume);
    EXPECT_EQ(synth.findParameter("NARROW", index), &synth.parameters[synthtest::kNarrow]);
    EXPECT_EQ(index, synthtest::kNarrow);
    EXPECT_EQ(synth.findParameter("A: Volume", index), nullptr);
    EXPECT_EQ(index, 0xFFFF);
    EXPECT_EQ(synth.findParameter("A: VOLUMES", index), nullptr);
    EXPECT_EQ(synth.findParameter("", index), nullptr);
    synth.parameters[synthtest::kVolume].clearName();  // unnamed descriptors are skipped
    EXPECT_EQ(synth.findParameter("A: VOLUME", index), nullptr);
    EXPECT_EQ(index, 0xFFFF);
}

// Each note toggles the layer's alternate value (first note 1, next 0) and sets key tracking to
// key minus 60, so 72 gives 12 and 48 gives -12. Velocity is scaled by 0.007874016 and the random
// value lies in 0 to 1.
TEST(SynthBaseBasics, NoteOnFeedsTheVoiceAndMonoModulators) {
    TestSynth synth;
    synth.voiceNoteOn(0, 3, 72, 127);
    const LayerModulators& L = synth.layers[0];
    EXPECT_EQ(L.voiceAlt[3].value, 1.0f);
    EXPECT_EQ(L.voiceKeyTrack[3].value, 12.0f);
    EXPECT_FLOAT_EQ(L.voiceVelocity[3].value, 127 * 0.007874016f);
    EXPECT_EQ(L.voiceKey[3].value, 72.0f);
    EXPECT_EQ(L.monoAlt.value, 1.0f);
    EXPECT_EQ(L.monoKeyTrack.value, 12.0f);
    EXPECT_EQ(L.monoKey.value, 72.0f);
    EXPECT_GE(L.voiceRandom[3].value, 0.0f);
    EXPECT_LE(L.voiceRandom[3].value, 1.0f);
    for (const Modulator* m : {static_cast<const Modulator*>(&L.voiceAlt[3]), static_cast<const Modulator*>(&L.voiceRandom[3]),
                               static_cast<const Modulator*>(&L.monoVelocity), static_cast<const Modulator*>(&L.monoRandom)})
        EXPECT_TRUE(m->active);
    // A voice that has received no note stays inactive.
    EXPECT_FALSE(L.voiceKey[4].active);

    synth.voiceNoteOn(0, 4, 48, 64);
    EXPECT_EQ(L.voiceAlt[4].value, 0.0f);
    EXPECT_EQ(L.voiceKeyTrack[4].value, -12.0f);
    EXPECT_EQ(L.monoAlt.value, 0.0f);
    // Layer 1 alternates on its own.
    synth.voiceNoteOn(1, 0, 60, 1);
    EXPECT_EQ(synth.layers[1].voiceAlt[0].value, 1.0f);
    EXPECT_EQ(synth.layers[1].voiceKeyTrack[0].value, 0.0f);
    // Out-of-range layers and voices are ignored.
    synth.voiceNoteOn(2, 0, 60, 1);
    synth.voiceNoteOn(0, 16, 60, 1);
    EXPECT_EQ(L.monoAlt.value, 0.0f);
}

// With REPLACE and amount 0.5, voice 2's volume becomes 0.5 times the scaled velocity. The second
// element of the values entry marks a modulated delivery.
TEST(SynthBaseBasics, NoteOnNotifiesRoutesInOrder) {
    TestSynth synth;
    synth.setModulationText("SOURCE=POLYVEL;DESTINATION=A: VOLUME;AMOUNT=0.5;MATH=REPLACE", 0);
    synth.voiceNoteOn(0, 2, 60, 127);
    EXPECT_FLOAT_EQ(synth.value(synthtest::kVolume, 2), 0.5f * 127 * 0.007874016f);
    EXPECT_TRUE((synth.values[{synthtest::kVolume, 2}].second));
    EXPECT_FLOAT_EQ(synth.value(synthtest::kVolume, 3), 0.5f);  // other voices keep the base value
}

// Pitch bend is a 14-bit value with data1 low and data2 high, read as (value - 8192) / 8192. For
// example, 0,32 gives 4096, and (4096 - 8192) / 8192 is -0.5. The up modulator takes the positive
// part and the down modulator the size of the negative part.
TEST(SynthBaseBasics, ChannelMessages) {
    struct Case {
        uint8_t data1, data2;
        float bend, up, down;
    };
    const Case cases[] = {
        {0, 0, -1.0f, 0.0f, 1.0f},
        {0, 64, 0.0f, 0.0f, 0.0f},
        {127, 127, 8191.0f / 8192.0f, 8191.0f / 8192.0f, 0.0f},
        {0, 32, -0.5f, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        TestSynth synth;
        synth.updateChannelModulators(1, 0xE0, c.data1, c.data2);
        const LayerModulators& L = synth.layers[1];
        EXPECT_FLOAT_EQ(L.pitchBend.value, c.bend);
        EXPECT_FLOAT_EQ(L.pitchBendUp.value, c.up);
        EXPECT_FLOAT_EQ(L.pitchBendDown.value, c.down);
        EXPECT_TRUE(L.pitchBend.active && L.pitchBendUp.active && L.pitchBendDown.active);
        EXPECT_FALSE(synth.layers[0].pitchBend.active);
    }
    TestSynth synth;
    // The layer comes from the first argument, so program change 0xC3 still lands on layer 0;
    // pressure 127 gives close to 1.
    synth.updateChannelModulators(0, 0xC3, 42, 0);
    synth.updateChannelModulators(0, 0xD0, 127, 0);
    EXPECT_EQ(synth.layers[0].programChange.value, 42.0f);
    EXPECT_FLOAT_EQ(synth.layers[0].channelPressure.value, 127 * 0.007874016f);
    // A note-on status is not a channel modulator message, and layer 3 does not exist; neither
    // call changes the program change value.
    synth.updateChannelModulators(0, 0x90, 60, 100);  // not a channel modulator
    synth.updateChannelModulators(3, 0xD0, 1, 0);     // no such layer
    EXPECT_EQ(synth.layers[0].programChange.value, 42.0f);
}

// Before any CC route no controller modulator exists, so control changes reach nothing.
// Afterwards, controller 255 is rejected rather than wrapped onto 127.
TEST(SynthBaseBasics, ControlChangesReachOnlyRoutedControllers) {
    TestSynth synth;
    synth.updateControllerModulator(synth.layers[0], 7, 100);
    for (const auto& cc : synth.layers[0].ccModulators) EXPECT_EQ(cc, nullptr);
    synth.setModulationText("SOURCE=CC127;DESTINATION=CUTOFF", 0);
    // Numbers above 127 are not controllers, whatever their low bits.
    synth.updateControllerModulator(synth.layers[0], 255, 100);
    EXPECT_EQ(synth.layers[0].ccModulators[127]->value, 0.0f);
    synth.updateControllerModulator(synth.layers[0], 127, 127);
    EXPECT_FLOAT_EQ(synth.layers[0].ccModulators[127]->value, 127 * 0.007874016f);
}

TEST(SynthBaseBasics, AftertouchAndExpression) {
    TestSynth synth;
    synth.setPolyAftertouch(synth.layers[1], 5, 127);
    synth.setExpression(synth.layers[1], 5, 7, 0.25f);
    synth.setExpression(synth.layers[1], 5, 8, 0.5f);   // no such kind
    synth.setExpression(synth.layers[1], 16, 0, 0.5f);  // no such voice
    EXPECT_FLOAT_EQ(synth.layers[1].voiceAftertouch[5].value, 127 * 0.007874016f);
    EXPECT_TRUE(synth.layers[1].voiceAftertouch[5].active);
    EXPECT_EQ(synth.layers[1].voiceExpression[7][5].value, 0.25f);
}

TEST(SynthBaseBasics, SevenBitSourcesScaleAsEachOwnerWritesThem) {
    // Velocity uses the rounded reciprocal 0.007874016; pressure, controllers and aftertouch are
    // divided by 127. The two disagree in the last bit for 9, 13, 18, 26, ...
    TestSynth synth;
    synth.setModulationText("SOURCE=CC1;DESTINATION=CUTOFF", 0);
    LayerModulators& L = synth.layers[0];
    // Each value goes through all four paths, and exact equality catches the last-bit difference
    // between the two scalings.
    for (int v = 0; v < 128; ++v) {
        const uint8_t v7 = static_cast<uint8_t>(v);
        synth.voiceNoteOn(0, 0, 60, v7);
        synth.updateChannelModulators(0, 0xD0, v7, 0);
        synth.updateControllerModulator(L, 1, v7);
        synth.setPolyAftertouch(L, 2, v7);
        EXPECT_EQ(L.voiceVelocity[0].value, float(v) * 0.007874016f) << v;
        EXPECT_EQ(L.channelPressure.value, float(v) / 127.0f) << v;
        EXPECT_EQ(L.ccModulators[1]->value, float(v) / 127.0f) << v;
        EXPECT_EQ(L.voiceAftertouch[2].value, float(v) / 127.0f) << v;
    }
}

// ---- Automation on a quantum manager ----

namespace {

// Runs at 48000 quanta per second with a step block and a per-voice volume route, so layer 0's
// slot 0 has a 16-voice action.
struct TimedSynth : ::testing::Test {
    TimedSynth() {
        synth.quantumManager = &qm;
        qm.setRate(48000.0);
        synth.registerModDataBlock(steps.data(), 0);
        synth.setModulationText("SOURCE=STEP0;DESTINATION=A: VOLUME", 0);
    }
    ModAction& action() { return *synth.layers[0].slotActions[0]; }
    // Counts queued timers with the given id; slot 0 in layer 0 uses id 0.
    size_t queued(uint64_t id) const {
        size_t n = 0;
        for (const auto& e : qm.getQueue()) n += e.id == id;
        return n;
    }
    TestSynth synth;
    varnel::QuantumManager qm;
    HostBlock steps{BLOCK_MOD_DATA};
};

}  // namespace

// Turning the slot on queues one timer per voice. Turning it on again adds none, and turning it
// off removes all of them and deactivates every voice.
TEST_F(TimedSynth, SwitchingASlotAddsAndRemovesItsTimersOnce) {
    EXPECT_TRUE(qm.getQueue().empty());
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    EXPECT_EQ(queued(0), 16u);
    EXPECT_TRUE(action().voice(7)->active);
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    EXPECT_EQ(qm.getQueue().size(), 16u);
    synth.setAutomSlotParameter(0, kAutomOnOff, 0.0f);
    EXPECT_TRUE(qm.getQueue().empty());
    EXPECT_FALSE(action().voice(7)->active);
    EXPECT_FALSE(synth.automSlots[0].active);
}

// A note gates only its own voice, and note-off releases it.
TEST_F(TimedSynth, NoteOnGatesAndNoteOffReleases) {
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    synth.voiceNoteOn(0, 5, 60, 100);
    EXPECT_EQ(action().voice(5)->gate, 1);
    EXPECT_EQ(action().voice(4)->gate, 0);
    synth.voiceNoteOff(0, 5);
    EXPECT_EQ(action().voice(5)->gate, 0);
}

TEST_F(TimedSynth, RetriggerModesReschedule) {
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    // Gives the due time of one timer, or 0 if it is not queued.
    auto dueOf = [&](const varnel::QuantumTimer* t) {
        for (const auto& e : qm.getQueue())
            if (e.timer == t) return e.due;
        return uint64_t(0);
    };
    // Pushes every timer with id 0 a million quanta ahead, so a timer due now must have been
    // restarted.
    auto pushAllLater = [&] { qm.rescheduleById(0, 1000000); };

    // Mode 0: only the voice's own timer restarts now.
    pushAllLater();
    synth.voiceNoteOn(0, 2, 60, 100);
    EXPECT_EQ(dueOf(action().voice(2)), qm.getNow());
    EXPECT_EQ(dueOf(action().voice(3)), qm.getNow() + 1000000);

    // Mode 2: every voice restarts now.
    synth.setAutomSlotParameter(0, kAutomRetriggerMode, 2.0f);
    pushAllLater();
    synth.voiceNoteOn(0, 2, 60, 100);
    EXPECT_EQ(dueOf(action().voice(9)), qm.getNow());

    // Mode 1: as mode 2, but only for the first of several held notes.
    synth.setAutomSlotParameter(0, kAutomRetriggerMode, 1.0f);
    pushAllLater();
    // With two notes held, mode 1 leaves the timers where they were; with one note, it restarts
    // them all.
    synth.activeNotes = 2;
    synth.voiceNoteOn(0, 2, 60, 100);
    EXPECT_EQ(dueOf(action().voice(9)), qm.getNow() + 1000000);
    synth.activeNotes = 1;
    synth.voiceNoteOn(0, 2, 60, 100);
    EXPECT_EQ(dueOf(action().voice(9)), qm.getNow());

    // Mode 3: every voice waits until the next step boundary of the song position.
    synth.setAutomSlotParameter(0, kAutomRetriggerMode, 3.0f);
    synth.barPosition = 0.0f;
    synth.songPosition = 0.125f;  // half a step of 1/16 bar
    synth.voiceNoteOn(0, 2, 60, 100);
    // At 120 bpm a 1/16-bar step lasts 0.125 s, or 6000 quanta at 48000, so the half step left is
    // 3000.
    EXPECT_EQ(dueOf(action().voice(9)), qm.getNow() + 3000);
}

// Without a quantum manager a note still sets the key modulator but gates nothing. The manager is
// put back before the test ends.
TEST_F(TimedSynth, WithoutQuantumManagerNoAutomationRetriggers) {
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    synth.quantumManager = nullptr;
    synth.voiceNoteOn(0, 5, 60, 100);
    EXPECT_EQ(action().voice(5)->gate, 0);
    EXPECT_EQ(synth.layers[0].voiceKey[5].value, 60.0f);
    synth.quantumManager = &qm;
}

// A shared destination gives a one-voice action that any note gates. Note-off releases it only
// once heldNotes has reached 0.
TEST_F(TimedSynth, MonoActionReleasesWithTheLastHeldNote) {
    synth.setModulationText("SOURCE=STEP0;DESTINATION=CUTOFF", 0);
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    ASSERT_EQ(action().voiceCount(), 1u);
    synth.voiceNoteOn(0, 3, 60, 100);
    EXPECT_EQ(action().voice(0)->gate, 1);
    synth.heldNotes = 1;
    synth.voiceNoteOff(0, 3);
    EXPECT_EQ(action().voice(0)->gate, 1);
    synth.heldNotes = 0;
    synth.voiceNoteOff(0, 3);
    EXPECT_EQ(action().voice(0)->gate, 0);
}

TEST(SynthBaseAutomation, StepSlotDrivesItsRouteOnTheQuantumClock) {
    TestSynth synth;
    varnel::QuantumManager qm;
    qm.setRate(1000.0);  // one quantum per millisecond
    synth.quantumManager = &qm;
    HostBlock steps(BLOCK_MOD_DATA);
    // The four steps hold 10, 20, 30 and 40. With amount 0.01 and REPLACE, they deliver 0.1 to
    // 0.4.
    for (int i = 0; i < 4; ++i) steps.bytes[kStepDataOffset + i] = uint8_t(10 * (i + 1));
    synth.registerModDataBlock(steps.data(), 0);
    // The slot is set up and switched on before the routes exist, so the rebuild itself must start
    // the timers.
    synth.setAutomSlotParameter(0, kAutomFrameLength, 4.0f);
    synth.setAutomSlotParameter(0, kAutomOnOff, 1.0f);
    synth.setModulationText("SOURCE=STEP0;DESTINATION=A: VOLUME;AMOUNT=0.01;MATH=REPLACE", 0);
    // The block was used, so the rebuild left its steps alone.
    EXPECT_EQ(steps.bytes[kStepDataOffset + 3], 40);

    // 1/16 bar at 120 bpm: a step every 125 quanta; play once stays on the last step.
    std::vector<std::pair<uint64_t, float>> seen;
    auto run = [&](uint64_t until) {
        // Advances to the target time and keeps going while timers are still due at that instant,
        // collecting voice 0's modulated volume deliveries after each step.
        while (qm.getNow() < until || qm.isDueNow()) {
            synth.history.clear();
            qm.advance(until - qm.getNow());
            for (const auto& d : synth.history)
                if (d.id == synthtest::kVolume && d.index == 0 && d.modulated) seen.push_back({qm.getNow(), d.value});
            if (qm.getNow() == until && !qm.isDueNow()) break;
        }
    };
    run(600);
    const std::vector<std::pair<uint64_t, float>> expected = {
        {125, 0.2f}, {250, 0.3f}, {375, 0.4f}, {500, 0.4f},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first) << i;
        EXPECT_FLOAT_EQ(seen[i].second, expected[i].second) << i;
    }
    EXPECT_FLOAT_EQ(synth.value(synthtest::kVolume, 7), 0.4f);

    // A note restarts its voice (retrigger mode 0): voice 7 starts over at step 0 at once.
    synth.voiceNoteOn(0, 7, 60, 100);
    EXPECT_FLOAT_EQ(synth.value(synthtest::kVolume, 7), 0.5f);  // the restart reports the base value
    seen.clear();
    run(601);
    EXPECT_FLOAT_EQ(synth.value(synthtest::kVolume, 7), 0.1f);
    EXPECT_FLOAT_EQ(synth.value(synthtest::kVolume, 6), 0.4f);

    // Switching the slot off stops the clock's calls.
    synth.setAutomSlotParameter(0, kAutomOnOff, 0.0f);
    EXPECT_TRUE(qm.getQueue().empty());
}

// STEP1 reads the curve block. Because pitch is bipolar, the curve's first level reads as -1, and
// the value must rise at every 50-quantum check up to 400 while staying below 1.
TEST(SynthBaseAutomation, CurveSlotRisesFromItsFirstPoint) {
    TestSynth synth;
    varnel::QuantumManager qm;
    qm.setRate(1000.0);
    synth.quantumManager = &qm;
    HostBlock steps(BLOCK_MOD_DATA), curve(BLOCK_CURVE);
    synth.registerModDataBlock(steps.data(), 0);
    synth.registerModDataBlock(curve.data(), 1);
    synth.setAutomSlotParameter(1, kAutomOnOff, 1.0f);
    synth.setModulationText("SOURCE=STEP1;DESTINATION=PITCH", 0);
    // Pitch is bipolar, so the curve's level 0 reads as -1.
    EXPECT_FLOAT_EQ(synth.value(synthtest::kPitch), -1.0f);
    float previous = -1.0f;
    for (uint64_t t = 50; t <= 400; t += 50) {
        // The same advance loop as in the step test: stop at t only once nothing is due there.
        while (qm.getNow() < t || qm.isDueNow()) {
            qm.advance(t - qm.getNow());
            if (qm.getNow() == t && !qm.isDueNow()) break;
        }
        const float now = synth.value(synthtest::kPitch);
        EXPECT_GT(now, previous) << t;
        previous = now;
    }
    EXPECT_LT(previous, 1.0f);
}
