/*
 * Drives the controller with raw MIDI bytes and checks where each message lands: the RPN parser
 * and MPE zone table, the per-layer controller records, voice key state, the option-gated engine
 * input, the hardware mirror hook and, at the end, rendered pitch. Each test builds a fresh
 * RecordingInstrument or InstrumentHost. It feeds bytes through midiMessage, receiveMidi or
 * receiveMidiDirect and reads results back through midiInput(), layerState() and
 * getActiveNoteCount. setMasterSetting7(5) switches the controller into what these tests call MPE
 * mode, which changes how notes and controllers are routed. Status bytes follow the MIDI standard,
 * with the low nibble as the channel index.
 */
#include "InstrumentHost.h"

#include "controller/ParameterSpace.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Synth id of a layer's global row.
constexpr uint32_t layerId(int layer, int row)
{
    // Layer L's global rows form a block of kLayerGlobalStride ids starting at kLayerGlobalBase +
    // kLayerGlobalStride * L. Row r of layer 1 is therefore kLayerGlobalBase + kLayerGlobalStride
    // + r.
    return static_cast<uint32_t>(paramspace::kLayerGlobalBase + paramspace::kLayerGlobalStride * layer + row);
}
// Parameter ids passed to setParameter: layer B's on switch and layer A's MIDI channel.
constexpr uint32_t kLayerBOn = layerId(1, paramspace::RowLayerOn);
constexpr uint32_t kLayerAChannel = layerId(0, paramspace::RowMidiChannel);

// A complete RPN with its data entry. A new number controller right after a complete RPN only
// resets the parser, so the sequence starts with a message that is not a controller.
void rpn(YM_EGS_OPS_CTRL& c, int channel, int number, int msb)
{
    // OR-ing the channel into 0xB0 gives a control change on that channel. The channel must be
    // 0-15, or its bits spill into the status nibble.
    const auto cc = static_cast<uint8_t>(0xB0 | channel);
    // Polyphonic key pressure with zero data ends any open RPN without being a number controller
    // itself.
    c.midiMessage(static_cast<uint8_t>(0xA0 | channel), 0, 0);
    // Controllers 101 and 100 carry the high and low seven bits of the RPN number. Number 6, for
    // example, sends 0 and then 6.
    c.midiMessage(cc, 101, static_cast<uint8_t>(number >> 7));
    c.midiMessage(cc, 100, static_cast<uint8_t>(number & 0x7F));
    // Data entry MSB (controller 6) sets bits 7-13 of the selected RPN's value and leaves bits 0-6
    // as they were.
    c.midiMessage(cc, 6, static_cast<uint8_t>(msb));
}

bool keyDown(const YM_EGS_OPS_CTRL& c, int layer, int voice)
{
    // Reads the voice logic directly, so voice must be a valid index into that layer's voices.
    return c.layerState().voiceLogic(layer).voices[voice].keyDown;
}

} // namespace

// ---- RPN parser ------------------------------------------------------------------------

TEST(MidiRpn, BendRangeInEitherOrderReachesTheZoneMemberRange)
{
    // Runs the sequence twice, selecting RPN 0 with 101 before 100 and then in the reverse order,
    // to show the parser accepts either order.
    for (bool msbFirst : {true, false}) {
        RecordingInstrument rig;
        YM_EGS_OPS_CTRL& c = rig.controller;
        // Bits 0-6 set first by an LSB entry survive the MSB entry below.
        c.midiMessage(0xB3, 101, 0);
        c.midiMessage(0xB3, 100, 0);
        // Controller 38 is data entry LSB. It sets bits 0-6 of RPN 0's value to 5 before any MSB
        // arrives.
        c.midiMessage(0xB3, 38, 5);
        c.midiMessage(0xA3, 0, 0);  // ends that RPN
        c.midiMessage(0xB3, msbFirst ? 101 : 100, 0);
        c.midiMessage(0xB3, msbFirst ? 100 : 101, 0);
        // Channel 3 is a member of the lower zone, so this entry writes zones[0].memberBendRange:
        // 12 << 7 plus the surviving LSB 5 gives 1541.
        c.midiMessage(0xB3, 6, 12);
        EXPECT_EQ(c.midiInput().mpeZones().zones[0].memberBendRange, 12 * 128 + 5) << msbFirst;
        // Neither the RPN number controllers nor the data entry are written into the layer's
        // controller record.
        EXPECT_EQ(c.midiInput().layerRecords(0).values[101], 0);
        EXPECT_EQ(c.midiInput().layerRecords(0).values[6], 0) << "a data entry of an RPN is not a plain controller";
        // A later LSB of 3 replaces only the low bits, giving 1536 + 3 = 1539.
        c.midiMessage(0xB3, 38, 3);
        EXPECT_EQ(c.midiInput().mpeZones().zones[0].memberBendRange, 12 * 128 + 3) << "the LSB fills bits 0-6";
    }
}

TEST(MidiRpn, ARepeatedNumberControllerResetsTheParser)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // Controller 100 twice in a row resets the parser. The following 101 starts a new, incomplete
    // selection, so the data entry has no RPN to apply to.
    c.midiMessage(0xB3, 100, 0);
    c.midiMessage(0xB3, 100, 0);
    c.midiMessage(0xB3, 101, 0);
    c.midiMessage(0xB3, 6, 12);
    // 6144 is 48 << 7, so the entry of 12 did not reach the range.
    EXPECT_EQ(c.midiInput().mpeZones().zones[0].memberBendRange, 6144);
    EXPECT_EQ(c.midiInput().layerRecords(0).values[6], 12) << "not an RPN: stored as a controller";

    rpn(c, 3, 0, 7);
    // With the RPN still open, a second MSB entry of 8 replaces the 7 written by rpn().
    c.midiMessage(0xB3, 6, 8);
    EXPECT_EQ(c.midiInput().mpeZones().zones[0].memberBendRange >> 7, 8) << "further entries apply to the same RPN";
    c.midiMessage(0x93, 60, 1);  // any other message ends the RPN
    c.midiMessage(0xB3, 6, 9);
    EXPECT_EQ(c.midiInput().mpeZones().zones[0].memberBendRange >> 7, 8);
    c.midiMessage(0xB3, 101, 0);
    c.midiMessage(0xB3, 100, 0);
    // 101 then 100 completes a selection. A third number controller straight after it resets the
    // parser, so the entry of 10 is ignored and the range stays at 8.
    c.midiMessage(0xB3, 101, 0);  // a number controller after a complete RPN resets the parser
    c.midiMessage(0xB3, 6, 10);
    EXPECT_EQ(c.midiInput().mpeZones().zones[0].memberBendRange >> 7, 8);
}

TEST(MidiRpn, MpeConfigurationOpensAndClosesZones)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // MPE configuration (RPN 6) with 15 members on channel 0 opens the lower zone over channels
    // 1-15. The boundary is 16, the first channel outside that zone.
    rpn(c, 0, 6, 15);
    EXPECT_TRUE(c.midiInput().mpeZones().lowerZoneOn);
    EXPECT_EQ(c.midiInput().mpeZones().zoneBoundary, 16);
    // Zero members closes the lower zone, and the boundary drops to 0.
    rpn(c, 0, 6, 0);
    EXPECT_FALSE(c.midiInput().mpeZones().lowerZoneOn);
    EXPECT_EQ(c.midiInput().mpeZones().zoneBoundary, 0);
    // Zero members on master channel 15 leaves the upper zone closed, and with no zone open the
    // boundary reads 16.
    rpn(c, 15, 6, 0);
    EXPECT_FALSE(c.midiInput().mpeZones().upperZoneOn);
    EXPECT_EQ(c.midiInput().mpeZones().zoneBoundary, 16);
    // Five upper members take channels 10-14 under master 15, so the boundary is 15 - 5 = 10.
    rpn(c, 15, 6, 5);
    EXPECT_TRUE(c.midiInput().mpeZones().upperZoneOn);
    EXPECT_EQ(c.midiInput().mpeZones().zoneBoundary, 10);

    // The master channel's bend range goes to the zone's master range.
    rpn(c, 0, 6, 9);
    // The lower zone was just reopened with 9 members, which leaves channel 12 in the upper zone.
    // RPN 0 on master channel 0 sets masterBendRange to 2 << 7.
    rpn(c, 0, 0, 2);
    EXPECT_EQ(c.midiInput().mpeZones().zones[0].masterBendRange >> 7, 2);
    rpn(c, 12, 0, 24);
    EXPECT_EQ(c.midiInput().mpeZones().zones[1].memberBendRange >> 7, 24) << "channel 12 lies in the upper zone";
}

// ---- normal note path ------------------------------------------------------------------

TEST(MidiNotes, LayersReceiveOnTheirChannelAndKeyRange)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    c.setParameter(kLayerAChannel, 5.0f);  // MIDI channel 5 = channel index 4
    c.midiMessage(0x95, 60, 100);
    // Channel index 5 does not match layer A's channel index 4, so nothing plays.
    EXPECT_EQ(c.getActiveNoteCount(0), 0);
    c.midiMessage(0x94, 60, 100);
    EXPECT_EQ(c.getActiveNoteCount(0), 1);
    c.midiMessage(0x84, 60, 0);
    EXPECT_EQ(c.getActiveNoteCount(0), 0);

    // With channel setting 0, the test expects layer A to play the notes on channel index 5 below.
    c.setParameter(kLayerAChannel, 0.0f);
    c.setParameter(kLayerBOn, 1.0f);
    // From here layer B only takes keys 60 and up. Layer A's key range is unchanged.
    c.setParameter(layerId(1, paramspace::RowKeyLow), 60.0f);
    c.midiMessage(0x95, 59, 100);
    EXPECT_EQ(c.getActiveNoteCount(0), 1);
    EXPECT_EQ(c.getActiveNoteCount(1), 0) << "below layer B's range";
    c.midiMessage(0x95, 64, 100);
    EXPECT_EQ(c.getActiveNoteCount(1), 1);
    c.midiMessage(0x95, 64, 0);  // velocity 0 is a note-off
    EXPECT_EQ(c.getActiveNoteCount(1), 0);
}

TEST(MidiNotes, DataBytesAreMaskedToSevenBits)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // Key 0xC5 and velocity 0xFF are masked with 0x7F, so the key becomes 0x45 and the note still
    // sounds.
    c.midiMessage(0x90, 0xC5, 0xFF);
    ASSERT_EQ(c.getActiveNoteCount(0), 1);
    EXPECT_EQ(c.layerState().voiceLogic(0).voices[0].key, 0x45);
    // Controller number 0x81 masks to 1, and the value 0xFF masks to 127.
    c.midiMessage(0xB0, 0x81, 0xFF);
    EXPECT_EQ(c.midiInput().layerRecords(0).values[1], 0x7F);
    // receiveMidi reaches the notes only after the MIDI input option is set. Its key 0xC6 lands in
    // voice 1 as 0x46.
    c.setGlobalOption(kOptionMidiInput, nullptr, 1.0);
    c.receiveMidi(0x90, 0xC6, 0x90);
    EXPECT_EQ(c.layerState().voiceLogic(0).voices[1].key, 0x46);
}

TEST(MidiNotes, ControllersPressureAndBendUpdateTheLayerRecords)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    c.midiMessage(0xE0, 127, 64);
    EXPECT_EQ(c.midiInput().layerRecords(0).bend, 8192);
    EXPECT_EQ(c.midiInput().layerRecords(0).values[MidiControllerRecord::kBendMsb], 64);
    // Channel pressure's single data byte is kept in the record's kChannelPressure slot.
    c.midiMessage(0xD0, 90, 0);
    EXPECT_EQ(c.midiInput().layerRecords(0).values[MidiControllerRecord::kChannelPressure], 90);
    c.midiMessage(0xB0, 1, 33);
    EXPECT_EQ(c.midiInput().layerRecords(0).values[1], 33);
    // Layer B is off, so its record receives nothing.
    EXPECT_EQ(c.midiInput().layerRecords(1).values[1], 0) << "layer B is off";
    // Sustain (64) sets the voice logic's sustain flag instead of being recorded. Controller 65 at
    // 0 clears portaSwitch.
    c.midiMessage(0xB0, 64, 127);
    EXPECT_TRUE(c.layerState().voiceLogic(0).sustain);
    EXPECT_EQ(c.midiInput().layerRecords(0).values[64], 0) << "the pedal is not stored";
    c.midiMessage(0xB0, 65, 0);
    EXPECT_FALSE(c.layerState().voiceLogic(0).portaSwitch);

    c.midiMessage(0x90, 60, 100);
    // Controller 123 (all notes off) releases the note held on layer A.
    c.midiMessage(0xB0, 123, 0);
    EXPECT_EQ(c.getActiveNoteCount(0), 0);
    // Controller 126 (mono on) sets mono on both layers, even though layer B is off. Controller
    // 127 (poly on) clears it again.
    c.midiMessage(0xB0, 126, 0);
    EXPECT_EQ(c.layerState().voiceLogic(0).mono, 1);
    EXPECT_EQ(c.layerState().voiceLogic(1).mono, 1);
    c.midiMessage(0xB0, 127, 0);
    EXPECT_EQ(c.layerState().voiceLogic(1).mono, 0);
}

TEST(MidiNotes, EngineInputOnlyWithTheOptionAndOutsideMpe)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // receiveMidiDirect plays nothing while the options are at their defaults.
    c.receiveMidiDirect(0x90, 60, 100);
    EXPECT_EQ(c.getActiveNoteCount(0), 0);
    c.setGlobalOption(kOptionMidiInput, nullptr, 1.0);
    EXPECT_TRUE(c.midiInputEnabled());
    c.receiveMidi(0x90, 60, 100);
    EXPECT_EQ(c.getActiveNoteCount(0), 1);
    // After switching to MPE mode, receiveMidi on channel 2 leaves layer 0 with no active note.
    c.setMasterSetting7(5);
    c.receiveMidi(0x92, 61, 100);
    EXPECT_EQ(c.getActiveNoteCount(0), 0);
}

TEST(MidiNotes, HardwareMirrorSendsEverythingButTheBankSelect)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // Without kOptionHardwareLink, nothing reaches the listener's hook.
    c.midiMessage(0x90, 60, 100);
    EXPECT_TRUE(rig.listener.hookMessages.empty()) << "the link is off";

    // Both the link option and the thru option are set before anything is mirrored.
    c.setGlobalOption(kOptionHardwareLink, nullptr, 1.0);
    c.setGlobalOption(kOptionMidiThruToHardware, nullptr, 1.0);
    c.midiMessage(0x91, 61, 90);
    // Bank select (controller 0) on channel index 0 is withheld from the hook, while the same
    // controller on channel 1 is mirrored.
    c.midiMessage(0xB0, 0, 3);
    c.midiMessage(0xB1, 0, 3);
    ASSERT_EQ(rig.listener.hookMessages.size(), 2u);
    EXPECT_EQ(rig.listener.hookMessages[0], (std::array<uint8_t, 3>{0x91, 61, 90}));
    EXPECT_EQ(rig.listener.hookMessages[1], (std::array<uint8_t, 3>{0xB1, 0, 3}));
    // Two notes are active: 60, played before the link was on, and the mirrored 61.
    EXPECT_EQ(c.getActiveNoteCount(0), 2) << "mirrored notes still play";

    c.setMasterSetting7(5);
    c.midiMessage(0x92, 62, 90);
    EXPECT_EQ(rig.listener.hookMessages.size(), 2u) << "nothing is mirrored in MPE mode";
}

// ---- MPE -------------------------------------------------------------------------------

TEST(MidiMpe, EachChannelPlaysItsOwnVoice)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // In MPE mode each member channel drives the voice with the same index. Channel 2 uses voice 2
    // and channel 3 uses voice 3, so a note-off on channel 2 leaves voice 3 held.
    c.setMasterSetting7(5);
    c.midiMessage(0x92, 60, 100);
    c.midiMessage(0x93, 60, 100);
    EXPECT_TRUE(keyDown(c, 0, 2));
    EXPECT_TRUE(keyDown(c, 0, 3));
    c.midiMessage(0x82, 60, 0);
    EXPECT_FALSE(keyDown(c, 0, 2));
    EXPECT_TRUE(keyDown(c, 0, 3));

    // Member bend goes to the channel's own record as 0x11 + 0x50 * 128 = 10257, while layer A's
    // bend stays at the centre value 8192.
    c.midiMessage(0xE3, 0x11, 0x50);
    EXPECT_EQ(c.midiInput().mpeZones().channels[3].bend, 0x11 + 128 * 0x50);
    EXPECT_EQ(c.midiInput().layerRecords(0).bend, 8192) << "the layer's bend is left alone";
    // Pressure 70 is stored raw and also normalized to 70/127 in mpePressure[0][3]. Controller 74
    // at 127 maps to a timbre of 1.0.
    c.midiMessage(0xD3, 70, 0);
    EXPECT_EQ(c.midiInput().mpeZones().channels[3].values[MidiControllerRecord::kChannelPressure], 70);
    EXPECT_FLOAT_EQ(c.mpePressure[0][3].getValue(), 70.0f / 127.0f);
    c.midiMessage(0xB3, 74, 127);
    EXPECT_FLOAT_EQ(c.mpeTimbre[0][3].getValue(), 1.0f);
    EXPECT_EQ(c.midiInput().mpeZones().channels[3].values[74], 127);
    // Channel 0 is the lower zone's master, so controller 11 lands in zones[0]'s record.
    c.midiMessage(0xB0, 11, 40);
    EXPECT_EQ(c.midiInput().mpeZones().zones[0].values[11], 40) << "the master channel's record";
}

TEST(MidiMpe, ControllersWithANormalMeaningAreOnlyStored)
{
    // In MPE mode portamento time, volume, portamento switch and reset-all act on nothing: they
    // land in the receiving layers' records, the channel's record and a master channel's zone.
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    // Saved so the end of the test can show that no level write reached the render state.
    const auto level = host.emuA.render.levelByte;
    c.setMasterSetting7(5);
    // Portamento time, volume, portamento switch and reset-all, each sent on master channel 0 and
    // on member channel 4.
    for (uint8_t controller : {5, 7, 65, 121}) {
        for (uint8_t channel : {0, 4}) {
            // Sending 0 first shows that the records take up the 99 that follows.
            c.midiMessage(static_cast<uint8_t>(0xB0 | channel), controller, 0);
            const MidiInput& in = c.midiInput();
            EXPECT_EQ(in.layerRecords(0).values[controller], 0) << int(controller);
            EXPECT_EQ(in.mpeZones().channels[channel].values[controller], 0) << int(controller);
            c.midiMessage(static_cast<uint8_t>(0xB0 | channel), controller, 99);
            EXPECT_EQ(in.layerRecords(0).values[controller], 99) << int(controller);
            EXPECT_EQ(in.mpeZones().channels[channel].values[controller], 99) << int(controller);
            // Only the master channel writes the zone's record.
            EXPECT_EQ(in.mpeZones().zones[0].values[controller], channel == 0 ? 99 : 0) << int(controller);
            c.midiMessage(0xB0, controller, 0);  // clears the zone's record again
        }
    }
    EXPECT_EQ(host.emuA.render.levelByte, level) << "no level reached the chips";
    // Controller 65 at 0 left the switch set, unlike outside MPE mode.
    EXPECT_TRUE(c.layerState().voiceLogic(0).portaSwitch);
}

TEST(MidiMpe, MemberBendWithTheRpnRangeMovesOnlyThatVoice)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    c.setMasterSetting7(5);
    // Opens the lower zone with 15 members, which makes channel 1 a member channel.
    rpn(c, 0, 6, 15);
    rpn(c, 1, 0, 12);  // member channels bend by 12 semitones
    // 12 << 7 = 1536, with the LSB still 0.
    EXPECT_EQ(c.midiInput().mpeZones().zones[0].memberBendRange, 12 * 128);

    // A full upward bend (0x7F, 0x7F) on channel 1 before the note raises key 69 (440 Hz) by
    // almost 12 semitones, to 880 Hz within 3 cents.
    host.midi(0xE1, 0x7F, 0x7F);
    host.noteOn(69, 1);
    StereoBlock bent = host.renderSeconds(0.4);
    EXPECT_NEAR(centsBetween(measureFrequency(bent.left, 2048, host.frameRate), 880.0), 0.0, 3.0);
    host.noteOff(69, 1);
    host.renderSeconds(0.3);

    // Channel 2 received no bend, so its note stays at 440 Hz.
    host.noteOn(69, 2);
    StereoBlock straight = host.renderSeconds(0.4);
    EXPECT_NEAR(centsBetween(measureFrequency(straight.left, 2048, host.frameRate), 440.0), 0.0, 3.0);
}
