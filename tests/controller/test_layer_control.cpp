#include "controller/DX7Tables.h"
#include "controller/LayerBlock.h"

#include "RecordingChip.h"
#include "RegisterRecorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One layer over a recording emulator; key-on writes go to a recording callback.
class LayerControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer.voiceLogic.connect(&rec, 0);
        layer.voiceLogic.transpose = 24;
        std::fill(std::begin(layer.pendingKeyEvents), std::end(layer.pendingKeyEvents), -1);
    }

    void step(bool extensions = false)
    {
        chip.log.clear();
        layer.controlStep(chip, layerRecord, mpe, extensions);
    }

    // The last value written to an envelope-chip address in the latest step, -1 if none.
    int last(uint16_t address) const
    {
        int value = -1;
        for (const auto& [a, d] : chip.egsWrites())
            if (a == address)
                value = d;
        return value;
    }
    // Pitch modulation word of voice v as its register pair holds it.
    int modPair(uint16_t base, int voice) const
    {
        return last(static_cast<uint16_t>(base + 2 * voice)) << 8 | last(static_cast<uint16_t>(base + 2 * voice + 1));
    }

    LayerBlock layer;
    RecordingChip chip;
    RegisterRecorder rec;
    MidiControllerRecord layerRecord;
    MpeControllerState mpe;
};

} // namespace

TEST_F(LayerControlTest, StartUpKeySequenceCyclesIdleVoices)
{
    layer.restartKeySequence();
    layer.pendingKeyEvents[5] = -1; // a voice a note-on just took
    auto keyEvents = [this] {
        std::vector<uint8_t> out;
        for (const auto& [a, d] : chip.egsWrites())
            if (a == 0xF1)
                out.push_back(d);
        return out;
    };
    std::vector<uint8_t> on, off;
    for (int v = 0; v < 16; ++v)
        if (v != 5) {
            on.push_back(static_cast<uint8_t>(v * 4 + 1));
            off.push_back(static_cast<uint8_t>(v * 4 + 2));
        }
    step();
    EXPECT_EQ(keyEvents(), on);
    EXPECT_EQ(chip.egsWrites().front().first, 0xF1); // before anything else of the step
    step();
    EXPECT_EQ(keyEvents(), on);
    step();
    EXPECT_EQ(keyEvents(), off);
    step();
    EXPECT_TRUE(keyEvents().empty());
    EXPECT_EQ(layer.pendingKeyEvents[0], -1);
    EXPECT_TRUE(rec.writes.empty()); // straight to the emulator, not through the callback
}

TEST_F(LayerControlTest, OneStepWritesInAFixedOrder)
{
    step();
    std::vector<uint16_t> want = {0x101};
    for (uint16_t v = 0; v < 8; ++v)
        for (uint16_t a : {uint16_t(2 * v), uint16_t(2 * v + 1), uint16_t(0x140 + 2 * v), uint16_t(0x141 + 2 * v)})
            want.push_back(a);
    for (uint16_t i = 0; i < 16; ++i)
        for (uint16_t a : {uint16_t(0x110 + i), uint16_t(0x120 + 2 * i), uint16_t(0x121 + 2 * i),
                           uint16_t(0x160 + 2 * i), uint16_t(0x161 + 2 * i)})
            want.push_back(a);
    std::vector<uint16_t> got;
    for (const auto& [a, d] : chip.egsWrites())
        got.push_back(a);
    EXPECT_EQ(got, want);
    for (const auto& e : chip.log)
        EXPECT_EQ(e.chip, 0u);

    // Idle voices at key 36 with a centred pitch envelope: word 0x5400; no modulation.
    EXPECT_EQ(last(0x00), 0x54);
    EXPECT_EQ(last(0x141), 0x00);
    EXPECT_EQ(last(0x101), 0);
    EXPECT_EQ(last(0x110), 0);
    EXPECT_EQ(modPair(0x120, 0), 0);
    EXPECT_EQ(modPair(0x160, 15), 0);

    step(true); // the other half of the voices, and the extension flag
    EXPECT_EQ(last(0x101), 2);
    EXPECT_EQ(last(0x00), -1);
    EXPECT_EQ(last(0x10), 0x54);
    EXPECT_EQ(last(0x15F), 0x00);
}

TEST_F(LayerControlTest, PortamentoAndPitchEnvelopeRunEverySecondStep)
{
    VoiceSlot& gliding = layer.voiceLogic.voices[3];
    gliding.currentPitch = 20136;
    gliding.targetPitch = 20480;
    layer.voiceLogic.portaTime = 99; // one unit per refresh
    VoiceSlot& bending = layer.voiceLogic.voices[10];
    bending.pegStage = 0;
    bending.pegLevel[0] = 99;
    bending.pegRate[0] = 99;

    step();
    EXPECT_EQ(gliding.currentPitch, 20137);
    EXPECT_EQ(last(0x06) << 8 | last(0x07), 256 + 16384 - 7080 + 20137);
    EXPECT_EQ(bending.pegValue, 16384);
    step();
    EXPECT_EQ(gliding.currentPitch, 20137); // other half
    EXPECT_EQ(last(0x06), -1);
    EXPECT_EQ(bending.pegValue, 16384 + 255);
    // The words were written before the envelope moved in this step.
    EXPECT_EQ(last(0x14) << 8 | last(0x15), 256 + 16384 - 7080 + 11944);
    step();
    EXPECT_EQ(gliding.currentPitch, 20138);
    EXPECT_EQ(bending.pegValue, 16384 + 255);
    step();
    EXPECT_EQ(last(0x14) << 8 | last(0x15), 256 + 16384 + 255 - 7080 + 11944);
    EXPECT_EQ(bending.pegValue, 16384 + 510);
}

TEST_F(LayerControlTest, BendAndLfoReachTheModulationRegisters)
{
    layer.bendRange = 12;
    layerRecord.values[MidiControllerRecord::kBendMsb] = 127; // full up: 16383
    LfoState& vibrato = layer.lfos[2];
    vibrato.wave = 3; // square: 127 after the first step
    vibrato.pitchDepth = 99;
    vibrato.pitchSens = 7;
    vibrato.delayRamp = 255;
    vibrato.delayCounter = 65535;
    LfoState& tremolo = layer.lfos[4];
    tremolo.ampDepth = 99;
    tremolo.delayRamp = 255;
    tremolo.delayCounter = 65535; // triangle: -128 after the first step

    step();
    for (int i : {0, 2, 15})
        EXPECT_EQ(modPair(0x160, i), (16383 >> 10) << 8 | ((16383 >> 2) & 0xFF)) << "voice " << i;
    EXPECT_EQ(modPair(0x120, 0), modPair(0x160, 0));
    int g = 16383 + ((254 * 126) >> 1);
    EXPECT_EQ(modPair(0x120, 2), ((g >> 10) & 0xFF) << 8 | ((g >> 2) & 0xFF));
    EXPECT_EQ(last(0x114), dx7Tables().logAtten[2]);
    EXPECT_EQ(last(0x110), 0);

    layerRecord.values[MidiControllerRecord::kBendMsb] = 0; // full down: a negative word
    step();
    EXPECT_EQ(modPair(0x160, 0), ((-16384 >> 10) & 0xFF) << 8 | ((-16384 >> 2) & 0xFF));
}

TEST_F(LayerControlTest, FreshControllerRecordsSoundUnbent)
{
    MidiControllerRecord fresh;
    EXPECT_EQ(fresh.values[MidiControllerRecord::kBendMsb], 64);
    EXPECT_EQ(fresh.bend, 8192);
    EXPECT_EQ(pitchBend(fresh.values[MidiControllerRecord::kBendMsb], 2, 0), 0);
}

TEST_F(LayerControlTest, MpeVoicesTakeTheirChannelsBendAndControllers)
{
    layer.voiceLogic.mpe = true;
    mpe.channels[3].bend = 16383; // lower zone: 48 semitones per member channel
    LfoState& vibrato = layer.lfos[3];
    vibrato.wave = 3;
    vibrato.pitchDepth = 99;
    vibrato.pitchSens = 7;
    vibrato.delayRamp = 255;
    vibrato.delayCounter = 65535;
    mpe.zoneBoundary = 8; // channels 8-15 form the upper zone
    mpe.zones[1].memberBendRange = 256;
    mpe.channels[10].bend = 12288;

    layerRecord.values[1] = 100;
    for (int v : {2, 5})
        layer.lfos[v].routes[1].ampDepth = 99;
    mpe.channels[2].values[1] = 100; // layer + channel, capped at 127

    step();
    EXPECT_EQ(modPair(0x160, 3), ((65528 >> 10) & 0xFF) << 8 | ((65528 >> 2) & 0xFF));
    int g = 65528 + ((254 * 126) >> 1); // not wrapped to 16 bits in MPE mode
    EXPECT_EQ(modPair(0x120, 3), ((g >> 10) & 0xFF) << 8 | ((g >> 2) & 0xFF));
    EXPECT_EQ(modPair(0x160, 10), (1364 >> 10) << 8 | ((1364 >> 2) & 0xFF));
    EXPECT_EQ(modPair(0x160, 4), 0);

    // Triangle LFOs at -128: u = amp * 255 >> 8.
    EXPECT_EQ(last(0x112), dx7Tables().logAtten[255 - ((253 * 255) >> 8)]);
    EXPECT_EQ(last(0x115), dx7Tables().logAtten[255 - ((199 * 255) >> 8)]);

    layer.voiceLogic.mpe = false; // the channels are ignored outside MPE mode
    step();
    EXPECT_EQ(last(0x112), last(0x115));
    EXPECT_EQ(modPair(0x160, 3), 0);
}

TEST_F(LayerControlTest, NoteOnResetsEveryLfo)
{
    for (LfoState& lfo : layer.lfos) {
        lfo.delay = 10;
        lfo.delayRamp = 80;
        lfo.keySync = true;
    }
    layer.lfos[7].delay = 0;
    layer.noteOnLfoReset();
    EXPECT_EQ(layer.lfos[0].delayRamp, 0);
    EXPECT_EQ(layer.lfos[15].phase, 0x7FFF);
    EXPECT_EQ(layer.lfos[7].delayRamp, 80);
}
