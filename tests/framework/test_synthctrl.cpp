// Generic synth controller: MIDI routing to its voice managers by layer mode, RPNs, MPE zones
// and the routes it adds for layer and voice parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quantum/QuantumManager.h"
#include "framework/ModDataBlock.h"
#include "framework/SynthController.h"

using VSQ::LayerManager;
using VSQ::SynthController;

namespace {

// A concrete controller that plays nothing: it records what its layer manager asks of it.
class TestController : public SynthController, public VSQ::LayerHost, public VSQ::ParameterActionListener {
public:
    // Builds a controller with two 16-voice layers, a voice polyphony of 4 and one parameter of
    // its own, then activates both layers; begun is cleared last, so the log holds only voices
    // started by a test's own messages.
    TestController() : SynthController(makePatch())
    {
        // Volume is continuous over 0..1 with a default of 0.5, and
        // OwnParametersKeepTheirBaseRoutes expects volume to read 0.5 straight after construction,
        // so the listener receives this default during set-up.
        ParameterInfo volume("Volume", ParameterInfo::Continuous, 0x0F, 0, 0.0f, 1.0f, 0.5f);
        volume.id = 0;
        volume.auxId = 3;
        parameters.push_back(volume);
        // The layer manager calls back into this object through the LayerHost overrides below,
        // which is how beginVoice fills begun.
        layerManager.init(this, 0);
        setVoicePolyphony(4);
        initController(7, this, nullptr);
        setLayerParameter(0, LayerManager::CmdActive, 1);
        setLayerParameter(1, LayerManager::CmdActive, 1);
        begun.clear();
    }

    // Both layer records get 16 voices, and their source ids match their slots, 0 and 1.
    static VSQ::PatchBase* makePatch()
    {
        auto* patch = new VSQ::PatchBase;
        for (int l = 0; l < 2; ++l) {
            auto* rec = new VSQ::LayerRecord;
            rec->voiceCount = 16;
            rec->sourceId = l;
            patch->layers[l] = rec;
        }
        return patch;
    }

    // SynthBase / MasterSettingsListener
    void setParameter(uint32_t, float) override {}
    void setGlobalOption(uint32_t, varnel::Mutex*, double) override {}
    void setGlobalOption2(uint32_t, varnel::Mutex*, double) override {}

    // LayerHost
    void updateVoicePitch(uint64_t, uint64_t) override { ++pitchUpdates; }
    void updateVoiceGain(uint64_t, uint64_t) override {}
    // Logs each started voice as "L<layer> v<voice> k<key>"; for example, the first voice of layer
    // 1 playing key 62 is "L1 v0 k62".
    void beginVoice(uint64_t voice, uint64_t layer, uint8_t key) override
    {
        begun.push_back("L" + std::to_string(layer) + " v" + std::to_string(voice) + " k" + std::to_string(key));
    }
    void stopVoice(uint64_t, uint64_t) override {}
    void voiceNoteEvent(uint64_t, uint64_t) override {}
    void retriggerVoice(uint64_t, uint64_t, uint8_t) override {}

    // ParameterActionListener
    void parameterModulated(float value, uint64_t, uint16_t id, bool) override
    {
        if (id == 0)
            volume = value;
    }

    // Builds a control change status from the channel number 0..15; cc(1, 64, 127) sends 0xB1 64
    // 127, a sustain pedal down on MIDI channel 2.
    void cc(uint8_t channel, uint8_t c, uint8_t v) { midiMessage(0xB0 | channel, c, v); }
    // Sends a complete RPN: number MSB (101), number LSB (100), data MSB (6) and data LSB (38).
    // The tests show the value is applied only once the final CC 38 arrives.
    void rpn(uint8_t channel, uint8_t msb, uint8_t lsb, uint8_t value)
    {
        cc(channel, 101, msb);
        cc(channel, 100, lsb);
        cc(channel, 6, value);
        cc(channel, 38, 0);
    }
    int held(int layer) { return getHeldNoteCount(layer); }

    std::vector<std::string> begun;
    int pitchUpdates = 0;
    // -1 means no modulated value has arrived yet.
    float volume = -1.0f;
};

} // namespace

// In modes 1 and 2, notes on channel 6 (0x95) and channel 16 (0x9F) both land in layer 0 and take
// voices 0 and 1 in order. A 0x9n with velocity 0 and a 0x8n both end a note.
TEST(SynthController, OneLayerModesTakeEveryChannel)
{
    for (uint32_t mode : {1u, 2u}) {
        TestController c;
        c.setLayerMode(mode);
        c.midiMessage(0x90 | 5, 60, 100);
        c.midiMessage(0x9F, 64, 100);
        EXPECT_EQ(c.held(0), 2) << mode;
        EXPECT_EQ(c.held(1), 0) << mode;
        EXPECT_EQ(c.begun, (std::vector<std::string>{"L0 v0 k60", "L0 v1 k64"}));
        c.midiMessage(0x95, 60, 0); // velocity 0 is a note off
        c.midiMessage(0x8F, 64, 0);
        EXPECT_EQ(c.held(0), 0) << mode;
        EXPECT_EQ(c.getActiveNoteCount(0), 0) << mode;
    }
}

// In modes 3 and 4, channel 1 plays layer 0 and channel 2 plays layer 1, each starting from its
// own voice 0. Channel 3 belongs to no layer and starts nothing.
TEST(SynthController, TwoLayerModesRouteChannelsOneAndTwo)
{
    for (uint32_t mode : {3u, 4u}) {
        TestController c;
        c.setLayerMode(mode);
        c.midiMessage(0x90, 60, 100);
        c.midiMessage(0x91, 62, 100);
        c.midiMessage(0x92, 64, 100); // no zone: ignored
        EXPECT_EQ(c.held(0), 1) << mode;
        EXPECT_EQ(c.held(1), 1) << mode;
        EXPECT_EQ(c.voiceManagers[1].voice(0).key, 62) << mode;
        EXPECT_EQ(c.begun, (std::vector<std::string>{"L0 v0 k60", "L1 v0 k62"}));
        // Controllers reach the voice manager of the channel's layer only.
        c.cc(1, 64, 127);
        // With sustain down on channel 2, the note-off leaves layer 1's voice active until the
        // pedal lifts.
        c.midiMessage(0x81, 62, 0);
        EXPECT_EQ(c.getActiveNoteCount(1), 1) << mode;
        c.cc(1, 64, 0);
        EXPECT_EQ(c.getActiveNoteCount(1), 0) << mode;
    }
}

// Status 0xE0 with both data bytes at 0x7F is the 14-bit value 16383, which is 8191 above the
// centre of 8192. That normalises to 8191/8192, so a 200-cent range gives about 199.98 cents and a
// pitch of about 493.9 Hz for key 69.
TEST(SynthController, PitchBendReachesVoiceManagerAndModulators)
{
    TestController c;
    c.midiMessage(0x90, 69, 100);
    c.setVoiceBendRange(200.0f);
    c.midiMessage(0xE0, 0x7F, 0x7F);
    EXPECT_NEAR(c.voiceManagers[0].getBend(), 200.0f * 8191.0f / 8192.0f, 1e-3);
    EXPECT_NEAR(c.layers[0].pitchBend.value, 8191.0f / 8192.0f, 1e-6);
    EXPECT_NEAR(c.getPitchHz(0, 0), 440.0f * std::exp2(200.0f * 8191.0f / 8192.0f / 1200.0f), 1e-2);
}

// A bend-range RPN changes nothing until an MPE zone has members. It then takes effect on the
// manager channel once CC 38 arrives: 12 semitones become 1200 cents for layer 0 only.
TEST(SynthController, RpnBendRangeNeedsAnMpeZoneAndTheFinalDataByte)
{
    TestController c;
    c.setVoiceBendRange(200.0f);
    c.rpn(0, 0, 0, 12); // no zone has members yet
    EXPECT_FLOAT_EQ(c.voiceManagers[0].getBendRange(), 200.0f);

    c.setLowerMembers(3);
    c.cc(0, 101, 0);
    c.cc(0, 100, 0);
    c.cc(0, 6, 12);
    EXPECT_FLOAT_EQ(c.voiceManagers[0].getBendRange(), 200.0f);
    c.cc(0, 38, 0);
    EXPECT_FLOAT_EQ(c.voiceManagers[0].getBendRange(), 1200.0f);
    EXPECT_FLOAT_EQ(c.voiceManagers[1].getBendRange(), 200.0f);

    c.rpn(15, 0, 0, 24); // channel 16: layer 1
    EXPECT_FLOAT_EQ(c.voiceManagers[1].getBendRange(), 2400.0f);
    // Channel 4 is a lower-zone member channel here, not a manager, so its RPN is not applied.
    c.rpn(3, 0, 0, 5); // other channels: nothing
    EXPECT_FLOAT_EQ(c.voiceManagers[0].getBendRange(), 1200.0f);
    // An NRPN with the same numbers does nothing.
    c.cc(0, 99, 0);
    c.cc(0, 98, 0);
    c.cc(0, 6, 1);
    c.cc(0, 38, 0);
    EXPECT_FLOAT_EQ(c.voiceManagers[0].getBendRange(), 1200.0f);
}

// RPN 6 with value 15 on channel 1 makes channel 1 the lower zone's manager and channels 2..16 its
// members, with member index ch - 1.
TEST(SynthController, MpeConfigurationBuildsTheChannelTable)
{
    TestController c;
    c.setLayerMode(5);
    c.rpn(0, 0, 6, 15);
    EXPECT_EQ(c.lowerMembers, 15u);
    EXPECT_TRUE(c.channelTable().entry(0).manager);
    for (uint8_t ch = 1; ch < 16; ++ch) {
        EXPECT_EQ(c.channelTable().entry(ch).zone, 0) << int(ch);
        EXPECT_EQ(c.channelTable().entry(ch).memberIndex, ch - 1) << int(ch);
    }
    // The upper zone takes its channels back from the top.
    c.rpn(15, 0, 6, 2);
    EXPECT_EQ(c.channelTable().entry(15).zone, 1);
    EXPECT_TRUE(c.channelTable().entry(15).manager);
    EXPECT_EQ(c.channelTable().entry(13).memberIndex, 1);
    EXPECT_EQ(c.channelTable().entry(12).zone, 0);
    // Counts above what the table holds are limited.
    c.rpn(0, 0, 6, 100);
    EXPECT_EQ(c.lowerMembers, 15u);
}

// Zone 0 plays layer 0 and zone 1 plays layer 1. Each voice manager's channel slot is indexed by
// member index, so channel 3 (lower member 1) fills channel(1) of layer 0, and channel 15 (upper
// member 0) fills channel(0) of layer 1.
TEST(SynthController, MpeMemberChannelsPlayTheirZonesLayer)
{
    TestController c;
    c.setLayerMode(5);
    c.setZoneLayer(0, 0);
    c.setZoneLayer(1, 1);
    c.rpn(0, 0, 6, 3);  // lower zone: channels 2-4
    c.rpn(15, 0, 6, 2); // upper zone: channels 15-14

    c.midiMessage(0x92, 60, 100); // channel 3: lower member 1
    c.midiMessage(0x9E, 72, 90);  // channel 15: upper member 0
    // Channel 9 lies between the zones and starts no voice.
    c.midiMessage(0x98, 50, 90);  // channel 9: no zone
    EXPECT_EQ(c.held(0), 1);
    EXPECT_EQ(c.held(1), 1);
    EXPECT_EQ(c.voiceManagers[0].channel(1).voice, 0);
    EXPECT_EQ(c.voiceManagers[1].channel(0).voice, 0);

    // Per-note pressure, bend and timbre go to the voice the member channel plays.
    c.midiMessage(0xD2, 64, 0);
    c.midiMessage(0xE2, 0, 0);
    c.cc(2, 74, 127);
    EXPECT_NEAR(c.mpePressure[0][0].value, 64.0f / 127.0f, 1e-6);
    EXPECT_FLOAT_EQ(c.mpePitchBend[0][0].value, -1.0f);
    EXPECT_FLOAT_EQ(c.mpeTimbre[0][0].value, 1.0f);
    EXPECT_FLOAT_EQ(c.mpePressure[1][0].value, 0.0f);

    // A timbre that arrives before the channel's first note waits for it.
    c.cc(3, 74, 64);
    EXPECT_FLOAT_EQ(c.mpeTimbre[0][1].value, 0.0f);
    c.midiMessage(0x93, 62, 100);
    EXPECT_EQ(c.voiceManagers[0].channel(2).voice, 1);
    EXPECT_NEAR(c.mpeTimbre[0][1].value, 64.0f / 127.0f, 1e-6);

    // Ending the channel 3 note leaves only the channel 4 note held in layer 0.
    c.midiMessage(0x82, 60, 0);
    EXPECT_EQ(c.held(0), 1);
}

// The lower zone is assigned layer 1. A note on its member channel 2 sounds in layer 1, and
// sustain sent on manager channel 1 keeps that note active after its note-off.
TEST(SynthController, MpeManagerChannelControllersReachTheZone)
{
    TestController c;
    c.setLayerMode(5);
    c.setZoneLayer(0, 1); // the lower zone plays layer 1
    c.rpn(0, 0, 6, 2);
    c.midiMessage(0x91, 60, 100);
    EXPECT_EQ(c.held(1), 1);
    c.cc(0, 64, 127);
    c.midiMessage(0x81, 60, 0);
    EXPECT_EQ(c.getActiveNoteCount(1), 1); // held by the zone's sustain pedal
    c.cc(0, 64, 0);
    EXPECT_EQ(c.getActiveNoteCount(1), 0);
}

// A modulation text holds one route per line, with fields separated by semicolons. In this test
// "l01" reaches layer index 0, and "voice transpose" reaches each voice of the layer's voice
// manager.
TEST(SynthController, RoutesToLayerAndVoiceParameters)
{
    TestController c;
    c.setModulationText("source=pb;destination=l01 detune;amount=1\nsource=pb;destination=voice transpose;amount=1", 0);
    c.midiMessage(0x90, 60, 100);
    c.midiMessage(0xE0, 0x7F, 0x7F); // full bend up: 8191/8192
    // A bipolar source scales to the parameter's maximum: 100 cents of detune, 127 semitones.
    const float bend = 8191.0f / 8192.0f;
    EXPECT_NEAR(c.layerManager.getPitchCents(0, 3), 100.0f * bend, 1e-3);
    EXPECT_NEAR(c.layerManager.getPitchCents(1, 3), 0.0f, 1e-3);
    EXPECT_NEAR(c.voiceManagers[0].voice(0).transpose, 127.0f * bend, 1e-3);
    // A route to an unknown destination builds nothing.
    c.setModulationText("source=pb;destination=l01 pan", 0);
    EXPECT_NEAR(c.layerManager.getPitchCents(0, 3), 0.0f, 1e-3);
    EXPECT_NEAR(c.voiceManagers[0].voice(0).transpose, 0.0f, 1e-3);
}

// In mode 3, the route to layer index 1 hears CC 1 only from channel 2, the channel that plays
// layer 1. A full-scale 127 gives 127 semitones, which is 12700 cents.
TEST(SynthController, LayerParametersRouteByLayerMode)
{
    TestController c;
    c.setLayerMode(3);
    c.setModulationText("source=cc1;destination=l02 transpose;amount=1", 0);
    c.cc(0, 1, 127); // channel 1 is layer 0: its CC1 does not reach layer 1's route
    EXPECT_NEAR(c.layerManager.getPitchCents(1, 0), 0.0f, 1e-3);
    c.cc(1, 1, 127);
    EXPECT_NEAR(c.layerManager.getPitchCents(1, 0), 12700.0f, 1e-1);
}

// Master setting 3 sets the polyphony of both voice managers and resizes their per-voice parameter
// actions. Setting 1 sets the bend range and setting 2 the master tune.
TEST(SynthController, PolyphonySettingResizesBothVoiceManagers)
{
    TestController c;
    c.setMasterSetting3(6);
    EXPECT_EQ(c.getPolyphony(0), 6);
    EXPECT_EQ(c.getPolyphony(1), 6);
    EXPECT_EQ(c.voiceManagers[1].getParameterActions("VOICE DETUNE")->size(), 6u);
    c.setMasterSetting3(40); // ignored
    EXPECT_EQ(c.getPolyphony(0), 6);
    c.setMasterSetting1(300.0f);
    EXPECT_FLOAT_EQ(c.voiceManagers[1].getBendRange(), 300.0f);
    c.setMasterSetting2(-50.0f);
    EXPECT_FLOAT_EQ(c.voiceManagers[0].getMasterTune(), -50.0f);
}

// A count equal to the current 4, or one above 16 such as 17 or 40, leaves the voices and held
// keys untouched. A new valid count of 6 clears every voice and held key.
TEST(SynthController, IgnoredOrUnchangedPolyphonyKeepsSoundingVoices)
{
    TestController c;
    c.midiMessage(0x90, 60, 100);
    c.midiMessage(0x90, 64, 100);
    ASSERT_EQ(c.getActiveNoteCount(0), 2);
    for (int64_t n : {4, 17, 40}) {
        c.setMasterSetting3(n);
        EXPECT_EQ(c.getPolyphony(0), 4) << n;
        EXPECT_EQ(c.getActiveNoteCount(0), 2) << n;
        EXPECT_EQ(c.held(0), 2) << n;
        EXPECT_EQ(c.voiceManagers[0].voice(1).key, 64) << n;
    }
    c.setMasterSetting3(6); // a new count starts from silence
    EXPECT_EQ(c.getActiveNoteCount(0), 0);
    EXPECT_EQ(c.held(0), 0);
}

// The key byte 0xBC is masked to 60. A 0xF0 status is not a channel message and starts no note.
TEST(SynthController, DataBytesAboveSevenBitsAreMasked)
{
    TestController c;
    c.midiMessage(0x90, 0x80 | 60, 100);
    EXPECT_EQ(c.voiceManagers[0].voice(0).key, 60);
    c.midiMessage(0xF0, 60, 100); // system messages are not channel messages
    EXPECT_EQ(c.held(0), 1);
}

// The Volume route adds amount × source to the 0.5 default: 0.5 + 0.5 × 127/127 = 1.0. The
// controller publishes the voice manager's three voice descriptors, the last being Voice
// Transpose.
TEST(SynthController, OwnParametersKeepTheirBaseRoutes)
{
    TestController c;
    EXPECT_FLOAT_EQ(c.volume, 0.5f);
    c.setModulationText("source=cc7;destination=volume;amount=0.5", 0);
    c.cc(0, 7, 127);
    EXPECT_NEAR(c.volume, 1.0f, 1e-6);
    std::vector<ParameterInfo> voiceParams;
    c.collectVoiceParameters(voiceParams);
    ASSERT_EQ(voiceParams.size(), 3u);
    EXPECT_STREQ(voiceParams[2].name, "Voice Transpose");
}

// A step route needs the mod data block registered and its slot active. It queues one timer per
// voice of the destination action, at most the action's size of 4. It stops queuing when the count
// drops to 2, returns to 4 rather than 8 when the count is raised, and queues nothing while the
// slot is inactive.
TEST(SynthController, PolyphonyChangeRequeuesSlotTimersUpToTheNewCount)
{
    TestController c;
    varnel::QuantumManager qm;
    c.quantumManager = &qm;
    std::vector<uint8_t> block(VSQ::kStepBlockBytes, 0);
    VSQ::resetStepBlock(block.data());
    c.registerModDataBlock(block.data(), 0);
    c.setAutomSlotParameter(0, 0, 1.0f);
    c.setModulationText("source=step0;destination=voice detune", 0);
    ASSERT_NE(c.layers[0].slotActions[0], nullptr);
    EXPECT_EQ(qm.getQueue().size(), 4u); // one step voice per voice of the destination

    c.setMasterSetting3(2);
    EXPECT_EQ(qm.getQueue().size(), 2u);
    c.setMasterSetting3(8); // the action still has four voices
    EXPECT_EQ(qm.getQueue().size(), 4u);
    c.setAutomSlotParameter(0, 0, 0.0f);
    EXPECT_EQ(qm.getQueue().size(), 0u);
    c.setMasterSetting3(3); // an inactive slot queues nothing
    EXPECT_EQ(qm.getQueue().size(), 0u);
    // qm is local to the test, so the pointer is cleared before qm goes out of scope.
    c.quantumManager = nullptr;
}
