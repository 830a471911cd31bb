/*
 * Tests the instrument end to end: notes are played through InstrumentHost and their pitch is
 * measured from the rendered stereo audio. Other tests cover host and SysEx parameter edits, patch
 * selection from banks, global options and the controller object's timing, voice-mode and routing
 * behaviour. Parameter ids come from paramspace bases: layer rows at kLayerGlobalBase plus stride
 * times layer, common rows at kCommonBase, patch rows at kPatchBase plus localId(layer, row,
 * block). setHostParameter takes the id plus kFirstSynthHostId, while controller.setParameter
 * takes it without that offset. RecordingInstrument captures chip writes per layer for the tests
 * that inspect register traffic.
 */
#include "InstrumentHost.h"

#include "controller/ParameterSpace.h"
#include "VNL/Threads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

namespace {

// Operator blocks run in reverse: operator 1 is block 5 and operator 6 is block 0.
constexpr int kOp1 = 5;  // operator block of operator 1
constexpr int kOp6 = 0;

// Added only to ids passed to setHostParameter; direct controller calls use the bare id.
constexpr uint32_t kHostBase = InstrumentHost::kFirstSynthHostId;

// For example, layer 1 row r is kLayerGlobalBase + kLayerGlobalStride + r.
uint32_t layerId(int layer, int row)
{
    return static_cast<uint32_t>(paramspace::kLayerGlobalBase + paramspace::kLayerGlobalStride * layer + row);
}
uint32_t commonId(int row) { return static_cast<uint32_t>(paramspace::kCommonBase + row); }
uint32_t patchId(int layer, int row, int block = 0)
{
    return static_cast<uint32_t>(paramspace::kPatchBase + paramspace::localId(layer, row, block));
}

using paramspace::CommonDacBits;
using paramspace::CommonDacOffset;
using paramspace::CommonExtensions;
using paramspace::CommonLayerDetune;
using paramspace::CommonLevelMode;
using paramspace::RowBankPatch;
using paramspace::RowBendRange;
using paramspace::RowKeyHigh;
using paramspace::RowKeyLow;
using paramspace::RowLayerOn;
using paramspace::RowMidiChannel;
using paramspace::RowPan;
using paramspace::RowVolume;

// Equal temperament with key 69 at 440 Hz: key 81 gives 880 Hz and key 57 gives 220 Hz.
double keyFrequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Plays a key on a fresh host and measures the pitch of the sustained part.
double playedFrequency(InstrumentHost& host, int key, double seconds = 0.5)
{
    host.noteOn(key);
    StereoBlock block = host.renderSeconds(seconds);
    // The key is released after rendering, so the next call on the same host starts with no held
    // key.
    host.noteOff(key);
    return measureFrequency(block.left, 2048, host.frameRate);
}

} // namespace

// ---- playing ---------------------------------------------------------------------------

TEST(InstrumentPlay, NoteOnSoundsAtTheKeyPitchInStereoAndNoteOffDecaysToSilence)
{
    InstrumentHost host;
    // 2000 frames with no note must peak at exactly 0.
    EXPECT_EQ(host.render(2000).peak(), 0) << "nothing sounds before a note";

    host.noteOn(69);
    StereoBlock on = host.renderSeconds(0.5);
    EXPECT_GT(on.peak(), 1000);
    const double left = measureFrequency(on.left, 2048, host.frameRate);
    const double right = measureFrequency(on.right, 2048, host.frameRate);
    // Both channels must land within 3 cents of 440 Hz.
    EXPECT_NEAR(centsBetween(left, 440.0), 0.0, 3.0) << left;
    EXPECT_NEAR(centsBetween(right, 440.0), 0.0, 3.0) << right;

    host.noteOff(69);
    StereoBlock off = host.renderSeconds(0.3);
    EXPECT_GT(off.peak(), 0) << "the release starts from the sounding level";
    // Reading the peak from 2000 frames before the end, the tail of the 0.3 s release must be
    // fully silent.
    EXPECT_EQ(off.peak(off.left.size() - 2000), 0);
}

TEST(InstrumentPlay, KeysAcrossTheKeyboardFollowTheEqualTemperedScale)
{
    // Each key gets a fresh host; the keys span 110 Hz (key 45) to 880 Hz (key 81).
    for (int key : {45, 57, 60, 72, 81}) {
        InstrumentHost host;
        const double f = playedFrequency(host, key);
        EXPECT_NEAR(centsBetween(f, keyFrequency(key)), 0.0, 3.0) << "key " << key << ": " << f;
    }
}

TEST(InstrumentPlay, BothLayersSoundAndLayerDetuneSpreadsThem)
{
    InstrumentHost host;
    // Layer A off and layer B on, so the measured pitch comes from layer B alone.
    host.setHostParameter(kHostBase + layerId(0, RowLayerOn), 0.0f);
    host.setHostParameter(kHostBase + layerId(1, RowLayerOn), 1.0f);
    EXPECT_FALSE(host.controller.emulatorEnabled(0));
    EXPECT_TRUE(host.controller.emulatorEnabled(1));
    const double layerB = playedFrequency(host, 69);
    EXPECT_NEAR(centsBetween(layerB, 440.0), 0.0, 3.0) << "layer B alone plays the init voice";

    // A detune of 15 must push layer A up and layer B down by mirrored amounts: each more than 5
    // cents, and within 1 cent of each other in size.
    host.setHostParameter(kHostBase + commonId(CommonLayerDetune), 15.0f);
    const double bDetuned = playedFrequency(host, 69);
    host.setHostParameter(kHostBase + layerId(0, RowLayerOn), 1.0f);
    host.setHostParameter(kHostBase + layerId(1, RowLayerOn), 0.0f);
    const double aDetuned = playedFrequency(host, 69);
    EXPECT_GT(centsBetween(aDetuned, 440.0), 5.0) << "layer A goes up";
    EXPECT_LT(centsBetween(bDetuned, 440.0), -5.0) << "layer B goes down";
    EXPECT_NEAR(centsBetween(aDetuned, 440.0), -centsBetween(bDetuned, 440.0), 1.0);

    // Both on: layer B adds to layer A in the same buffers.
    host.setHostParameter(kHostBase + commonId(CommonLayerDetune), 0.0f);
    // With both layers on, the peak must be about twice the single-layer peak, within 0.1. The 0.3
    // s between the two notes lets the first release die away, and peak(4096) skips the attack.
    host.setHostParameter(kHostBase + layerId(1, RowLayerOn), 1.0f);
    host.noteOn(69);
    StereoBlock both = host.renderSeconds(0.3);
    host.noteOff(69);
    host.renderSeconds(0.3);
    host.setHostParameter(kHostBase + layerId(1, RowLayerOn), 0.0f);
    host.noteOn(69);
    StereoBlock single = host.renderSeconds(0.3);
    EXPECT_NEAR(static_cast<double>(both.peak(4096)) / static_cast<double>(single.peak(4096)), 2.0, 0.1);
}

TEST(InstrumentPlay, PitchBendWithTheLayerRangeReachesTheChip)
{
    InstrumentHost host;
    host.setHostParameter(kHostBase + layerId(0, RowBendRange), 12.0f);
    // Both data bytes at 0x7F give the top bend value. With a 12-semitone range this lifts key 69
    // an octave, to 880 Hz.
    host.midi(0xE0, 0x7F, 0x7F);
    const double f = playedFrequency(host, 69);
    EXPECT_NEAR(centsBetween(f, 880.0), 0.0, 3.0) << f;
}

// ---- parameter edits -------------------------------------------------------------------

TEST(InstrumentParameters, AnEditedOperatorReachesTheChips)
{
    InstrumentHost host;
    // Coarse 2 on operator 1 doubles the pitch of key 69 to 880 Hz.
    host.setHostParameter(kHostBase + patchId(0, paramspace::RowCoarse, kOp1), 2.0f);
    EXPECT_NEAR(centsBetween(playedFrequency(host, 69), 880.0), 0.0, 3.0);

    // Lets the last release run out before the level comparison.
    host.renderSeconds(0.2);
    host.setHostParameter(kHostBase + patchId(0, paramspace::RowOutputLevel, kOp1), 0.0f);
    host.noteOn(69);
    StereoBlock quiet = host.renderSeconds(0.2);
    host.setHostParameter(kHostBase + patchId(0, paramspace::RowOutputLevel, kOp1), 99.0f);
    // The loud note uses key 70 because key 69 is still held from the quiet note. The quiet peak
    // times 20 must stay below the loud peak.
    host.noteOn(70);
    StereoBlock loud = host.renderSeconds(0.2);
    EXPECT_LT(quiet.peak(2048) * 20, loud.peak(2048));
}

TEST(InstrumentParameters, EditsFromSysexAreReportedUnderTheirLayersId)
{
    InstrumentHost host;
    host.listener.reports.clear();
    const int local = paramspace::localId(1, paramspace::RowEnvRate1, kOp6);
    // With the flag true, the edit is stored in the patch and also reported to the host under
    // kPatchBase plus the local id.
    host.controller.setPatchParameter(local, true, 42.0f);
    float value = 0.0f;
    ASSERT_TRUE(host.listener.last(static_cast<uint16_t>(paramspace::kPatchBase + local), 0, value));
    EXPECT_EQ(value, 42.0f);
    EXPECT_EQ(host.controller.patches().current(1)->op[kOp6].rates[0], 42);

    // From the host: stored, not echoed.
    host.listener.reports.clear();
    // A host edit is stored, but no report is expected for its id.
    host.setHostParameter(kHostBase + patchId(0, paramspace::RowEnvRate1, kOp6), 17.0f);
    EXPECT_EQ(host.controller.patches().current(0)->op[kOp6].rates[0], 17);
    EXPECT_EQ(host.listener.count(static_cast<uint16_t>(patchId(0, paramspace::RowEnvRate1, kOp6)), 0), 0u);
}

TEST(InstrumentParameters, PatchFieldsAreClampedAndKeepTheirNeighbourBits)
{
    InstrumentHost host;
    PatchRecord& a = *host.controller.patches().current(0);
    // Detune sits in the upper bits (56 is 7 shifted left by 3) and rate scaling in the low bits
    // (5). Clamping detune -7 to 0 must leave exactly 5.
    a.op[kOp6].rateScaleDetune = 56 | 5;
    host.setHostParameter(kHostBase + patchId(0, paramspace::RowDetune, kOp6), -7.0f);
    EXPECT_EQ(a.op[kOp6].rateScaleDetune, 5) << "detune 0, rate scaling kept";
    // Out-of-range levels are clamped: 250 becomes 99.
    host.setHostParameter(kHostBase + patchId(0, paramspace::RowEnvLevel1, kOp6), 250.0f);
    EXPECT_EQ(a.op[kOp6].levels[0], 99);
    host.setHostParameter(kHostBase + patchId(0, paramspace::RowExtModVolume, kOp6), 5.0f);
    EXPECT_EQ(std::memcmp(a.ext, host.controller.patches().current(0)->ext, sizeof a.ext), 0);
}

TEST(InstrumentParameters, LayerSettingsReachTheVoiceModel)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    // The host's channel 0 means every channel (-1), 1-16 one channel; the bend range stops at 12.
    const auto channel = [](const YM_EGS_OPS_CTRL& k) { return k.layerState().receiveChannel(0); };
    const auto bendRange = [](const YM_EGS_OPS_CTRL& k) { return k.layerState().block(0).bendRange; };
    // Each case sets one id to a value and reads back a converted field. Channels become
    // zero-based (16 becomes 15, 5 becomes 4), and a bend range of 40 clamps to 12.
    struct Case {
        uint32_t id;
        float value;
        int32_t (*read)(const YM_EGS_OPS_CTRL&);
        int32_t expected;
    } cases[] = {
        {layerId(0, RowMidiChannel), 0.0f, channel, -1},
        {layerId(0, RowMidiChannel), 16.0f, channel, 15},
        {layerId(0, RowMidiChannel), 5.0f, channel, 4},
        {layerId(0, RowBendRange), 12.0f, bendRange, 12},
        {layerId(0, RowBendRange), 40.0f, bendRange, 12},
    };
    for (const Case& k : cases) {
        c.setParameter(k.id, k.value);
        EXPECT_EQ(k.read(c), k.expected) << k.id << " = " << k.value;
    }
}

TEST(InstrumentParameters, KeyMapFollowsLayersAndRanges)
{
    InstrumentHost host;
    // Layer B is limited to keys 60 and up before it is switched on.
    host.controller.setParameter(layerId(1, RowKeyLow), 60.0f);
    host.controller.setParameter(layerId(1, RowLayerOn), 1.0f);
    ASSERT_FALSE(host.listener.keyMaps.empty());
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ(host.listener.keyMaps.back()[key], 1) << key;
    host.controller.setParameter(layerId(0, RowLayerOn), 0.0f);
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ(host.listener.keyMaps.back()[key], key >= 60 ? 1 : 0) << key;
}

TEST(InstrumentParameters, FrequencyTextsGoToRegisteredSlotsOnly)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    const int slot = TextSlots::frequencySlot(0, kOp1);
    c.setParameter(patchId(0, paramspace::RowCoarse, kOp1), 3.0f);
    // Texts only go to slots whose handle has been registered through selectPatch.
    EXPECT_EQ(host.listener.texts.count(slot), 0u) << "no handle registered yet";

    int handle = 0;
    // Registers a handle for the slot; from here on, frequency texts are written to it.
    c.selectPatch(slot, &handle, 0);
    struct Case {
        int fixed, coarse, fine;
        const char* text;
    } cases[] = {
        {0, 0, 0, " 0.50"}, {0, 1, 0, " 1.00"}, {0, 2, 50, " 3.00"}, {1, 1, 0, "10.00Hz"}, {1, 3, 99, "9772 Hz"},
    };
    for (const Case& k : cases) {
        c.setParameter(patchId(0, paramspace::RowFixedPitch, kOp1), static_cast<float>(k.fixed));
        c.setParameter(patchId(0, paramspace::RowCoarse, kOp1), static_cast<float>(k.coarse));
        c.setParameter(patchId(0, paramspace::RowFine, kOp1), static_cast<float>(k.fine));
        // All three fields are written before each check, so the text reflects the whole case.
        EXPECT_EQ(host.listener.texts[slot], k.text);
    }
    // Layer B's operator 1 has its own slot.
    EXPECT_EQ(TextSlots::frequencySlot(1, kOp1), 15);
}

// ---- patches ---------------------------------------------------------------------------

namespace {

// A recognisable patch: operator 1 at coarse `coarse`, named `name`.
PatchRecord namedPatch(const char* name, int coarse)
{
    PatchRecord p;
    // Starts from a cleared record with the init voice, so only the name and operator 1's coarse
    // differ.
    p.clear();
    initVoice(p);
    // The name is copied without a terminator and cut at kNameLength.
    std::memcpy(p.name, name, std::min<size_t>(std::strlen(name), PatchRecord::kNameLength));
    // Coarse is stored shifted left by one, leaving bit 0 of the field at 0.
    p.op[kOp1].modeCoarse = static_cast<uint8_t>(coarse << 1);
    return p;
}

} // namespace

TEST(InstrumentPatches, SelectingAPatchLoadsItAndAnnouncesTheLayer)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    (*c.patches().bank(1))[4] = namedPatch("BRASS     ", 2);
    host.listener.reports.clear();
    // The first argument is the bank: bank 1 loads into layer B. The call also reports layer B's
    // bank-patch row as 4.
    c.selectPatch(1, nullptr, 4);
    EXPECT_EQ(std::memcmp(c.patches().current(1)->name, "BRASS     ", 10), 0);
    EXPECT_EQ(c.patches().selected(1), 4);
    float value = 0.0f;
    ASSERT_TRUE(host.listener.last(static_cast<uint16_t>(layerId(1, RowBankPatch)), 0, value));
    EXPECT_EQ(value, 4.0f);
    ASSERT_TRUE(host.listener.last(static_cast<uint16_t>(patchId(1, paramspace::RowCoarse, kOp1)), 0, value));
    EXPECT_EQ(value, 2.0f);
    ASSERT_TRUE(host.listener.last(static_cast<uint16_t>(patchId(1, paramspace::RowTranspose)), 0, value));
    EXPECT_EQ(value, 0.0f);
    // 29 operator rows x 6 and 19 patch rows of layer B, each once.
    size_t layerReports = 0;
    for (const auto& r : host.listener.reports)
        if (r.kind == 0 && r.id >= patchId(1, 0) && r.id < paramspace::kParameterCount)
            ++layerReports;
    // 29 x 6 + 19 = 193 reports for layer B, so no row may be reported twice.
    EXPECT_EQ(layerReports, 29u * 6u + 19u);

    // Out-of-range host indexes are ignored.
    c.selectPatch(1, nullptr, 32);
    c.selectPatch(17, nullptr, 0);
    c.selectPatch(-1, nullptr, 0);
    EXPECT_EQ(c.patches().selected(1), 4);
}

TEST(InstrumentPatches, BankPatchParameterAndProgramChangeLoadFromTheLayersBanks)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    (*c.patches().bank(0))[8] = namedPatch("PIANO A   ", 2);
    (*c.patches().bank(1))[8] = namedPatch("PIANO B   ", 3);

    // Program 40 is ignored while the program-change option is off.
    host.midi(0xC0, 40, 0);
    EXPECT_EQ(c.patches().selected(0), 0) << "program changes are off by default";

    c.setGlobalOption(kOptionProgramChange, nullptr, 1.0);
    host.listener.reports.clear();
    // With the option on, program 40 selects slot 8 (40 mod 32) in both layers' banks and reports
    // 8 for each layer.
    host.midi(0xC0, 40, 0);
    EXPECT_EQ(std::memcmp(c.patches().current(0)->name, "PIANO A   ", 10), 0);
    EXPECT_EQ(std::memcmp(c.patches().current(1)->name, "PIANO B   ", 10), 0);
    float value = 0.0f;
    ASSERT_TRUE(host.listener.last(static_cast<uint16_t>(layerId(0, RowBankPatch)), 0, value));
    EXPECT_EQ(value, 8.0f);
    ASSERT_TRUE(host.listener.last(static_cast<uint16_t>(layerId(1, RowBankPatch)), 0, value));
    EXPECT_EQ(value, 8.0f);
    EXPECT_NEAR(centsBetween(playedFrequency(host, 69), 880.0), 0.0, 3.0) << "the new patch sounds";

    (*c.patches().bank(0))[3] = namedPatch("ORGAN     ", 1);
    // The bank-patch value wraps the same way: 35 selects slot 3.
    c.setParameter(layerId(0, RowBankPatch), 35.0f);
    EXPECT_EQ(std::memcmp(c.patches().current(0)->name, "ORGAN     ", 10), 0);
}

TEST(InstrumentPatches, CorruptBankDataIsClampedBeforeItPlays)
{
    InstrumentHost host;
    PatchRecord bad = namedPatch("BAD       ", 1);
    bad.op[kOp1].fine = 200;
    bad.transpose = 200;
    bad.algorithm = 77;
    (*host.controller.patches().bank(0))[1] = bad;
    // Loading clamps out-of-range fields: fine 200 becomes 99, transpose 200 becomes 48, algorithm
    // 77 becomes 31. The clamped transpose also reaches the voice logic.
    host.controller.selectPatch(0, nullptr, 1);
    const PatchRecord& p = *host.controller.patches().current(0);
    EXPECT_EQ(p.op[kOp1].fine, 99);
    EXPECT_EQ(p.transpose, 48);
    EXPECT_EQ(p.algorithm, 31);
    EXPECT_EQ(host.controller.layerState().voiceLogic(0).transpose, 48);
}

// ---- the object --------------------------------------------------------------------------

TEST(InstrumentObject, InitialisationPreparesBothLayersAndQueuesTheControlTickOnce)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    // One action entry is expected per parameter, 896 of each.
    EXPECT_EQ(c.parameters.size(), 896u);
    EXPECT_EQ(c.parameterActions.size(), 896u);
    // Layer B's emulator adds into the output buffers rather than overwriting them.
    EXPECT_TRUE(host.emuB.render.mixIntoOutput);
    EXPECT_NE(c.getHardwareHook(), nullptr);
    EXPECT_EQ(c.patches().current(0)->op[kOp1].outputLevel, 99);
    EXPECT_EQ(c.patches().current(0)->op[kOp6].outputLevel, 0);

    (*c.patches().bank(0))[7] = namedPatch("KEEP      ", 2);
    c.selectPatch(0, nullptr, 7);
    // Calling initialisation twice must still leave exactly one queue entry for the controller's
    // timer. Bank contents and the selected index survive, while both layers return to the init
    // voice.
    c.initInstrument();
    c.initInstrument();
    size_t entries = 0;
    for (const auto& e : c.getQueue())
        entries += e.timer == static_cast<varnel::QuantumTimer*>(&c) ? 1 : 0;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(c.patches().selected(0), 7);
    EXPECT_EQ(std::memcmp((*c.patches().bank(0))[7].name, "KEEP      ", 10), 0);
    EXPECT_EQ(c.patches().current(0)->name[0], '-') << "the layers return to the init voice";
}

TEST(InstrumentObject, ControlTickCarriesTheFractionOfFrames)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    int64_t sum = 0;
    for (int i = 0; i < 745; ++i) {
        // The rate passed is about 49096.35 frames per second. Each tick yields 131 or 132 frames,
        // and 745 ticks must total 98193. Truncating every tick would give only 131 x 745 = 97595,
        // so the leftover fraction has to carry from call to call.
        const int64_t n = c.controlTick(589156.25 / 12.0);
        EXPECT_TRUE(n == 131 || n == 132) << n;
        sum += n;
    }
    EXPECT_EQ(sum, 98193);
    // NaN must give 0 frames.
    EXPECT_EQ(c.controlTick(std::nan("")), 0) << "a broken rate gives no frames instead of undefined ones";
}

TEST(InstrumentObject, PitchOfAVoiceInHertz)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    // Key 60 on the init voice (no transpose, no tuning offset) sounds at pitch 20,136.
    c.midiMessage(0x90, 60, 100);
    // Key 60 must give pitch 20136, which getPitchHz turns into 261.62558 Hz.
    ASSERT_EQ(c.layerState().voiceLogic(0).voices[0].currentPitch, 20136);
    EXPECT_FLOAT_EQ(c.getPitchHz(0, 0), 261.62558f);
    // Layer B's voice 0 was never started and reads 440 Hz, as does the out-of-range voice 16.
    EXPECT_EQ(c.getPitchHz(1, 0), 440.0f);
    EXPECT_EQ(c.getPitchHz(0, 16), 440.0f) << "voices outside 0-15 are not read";
}

TEST(InstrumentObject, GlobalOptions)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    varnel::Mutex hostMutex("ChipWrapMutex");

    // Master tune 0.0 gives 128 and 1.5 gives 131, and the value reaches both layers' voice logic.
    c.setGlobalOption(kOptionMasterTune, &hostMutex, 0.0);
    EXPECT_EQ(c.layerState().voiceLogic(0).masterTune, 128);
    c.setGlobalOption(kOptionMasterTune, &hostMutex, 1.5);
    EXPECT_EQ(c.layerState().voiceLogic(1).masterTune, 131);
    EXPECT_TRUE(hostMutex.tryLock()) << "the option leaves the host's mutex unlocked";
    hostMutex.unlock();

    // Scaling mode 0 sets zeroKeyIs40 and a break-point offset of 21. Mode 1 clears the flag and
    // gives 20, on both layers.
    c.setGlobalOption(kOptionScalingMode, &hostMutex, 0.0);
    EXPECT_TRUE(c.layerState().voiceLogic(0).zeroKeyIs40);
    EXPECT_EQ(c.layerState().voiceLogic(1).operators[2].breakPointOffset, 21);
    c.setGlobalOption(kOptionScalingMode, nullptr, 1.0);
    EXPECT_FALSE(c.layerState().voiceLogic(1).zeroKeyIs40);
    EXPECT_EQ(c.layerState().voiceLogic(0).operators[2].breakPointOffset, 20);

    // Releasing only the last voice of a key clears releaseAllOfKey.
    c.setGlobalOption(kOptionReleaseOnlyLastOfKey, nullptr, 1.0);
    EXPECT_FALSE(c.layerState().voiceLogic(0).releaseAllOfKey);
    c.setGlobalOption(kOptionHardwareLayer, nullptr, 1.0);
    c.setGlobalOption(kOptionCommonBankTarget, nullptr, -1.0);
    EXPECT_EQ(c.hardwareLink().options().hardwareLayer, 1u);
    EXPECT_EQ(c.hardwareLink().options().commonBankTarget, -1);
    c.setGlobalOption(kOptionRandomPowerOn, &hostMutex, 1.0);
    EXPECT_TRUE(c.randomPowerOnEnabled());

    // Snapshots every value the options can change, so an unassigned option can be shown to change
    // none of them.
    const auto options = [&c] {
        const HardwareLinkOptions& link = c.hardwareLink().options();
        const DX7VoiceLogic& a = c.layerState().voiceLogic(0);
        return std::make_tuple(link.linkEnabled, link.bankExchange, link.hardwareLayer, link.sendToHardware,
                               link.acceptFromHardware, link.commonBankTarget, c.hardwareLink().midiThru(),
                               c.getMidiInputEnabled(), c.midiInput().programChangesEnabled(), c.randomPowerOnEnabled(),
                               c.midiInput().curve(), a.masterTune, a.releaseAllOfKey);
    };
    // Options 3 and 9 are unassigned: setting them changes nothing.
    const auto before = options();
    c.setGlobalOption(3, nullptr, 1.0);
    c.setGlobalOption(9, nullptr, 1.0);
    EXPECT_EQ(before, options());
}

TEST(InstrumentObject, VoiceModeSilencesBothLayersAndSetsMpe)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    c.midiMessage(0x90, 60, 100);
    ASSERT_EQ(c.getActiveNoteCount(0), 1);
    rig.clear();
    // Voice mode 5 turns MPE on for MIDI input and both layers. It also ends the held note and
    // clears pending key events.
    c.setMasterSetting7(5);
    EXPECT_TRUE(c.midiInput().mpe());
    EXPECT_TRUE(c.layerState().voiceLogic(0).mpe && c.layerState().voiceLogic(1).mpe);
    EXPECT_EQ(c.getActiveNoteCount(0), 0);
    for (int layer = 0; layer < 2; ++layer) {
        int silenced = 0;
        for (const auto& w : rig.writes(layer))
            silenced += w.chip == 0 && w.address >= 0x80 && w.address <= 0xDF && w.data == 0xFF;
        EXPECT_EQ(silenced, 96) << layer;
        EXPECT_EQ(c.layerState().block(layer).pendingKeyEvents[0], 0);
    }
    // Mode 3 turns MPE off again.
    c.setMasterSetting7(3);
    EXPECT_FALSE(c.midiInput().mpe());
    EXPECT_FALSE(c.layerState().voiceLogic(1).mpe);
}

TEST(InstrumentObject, RouteTargetsAndSlotSettingsAreReportedToTheHost)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    rig.listener.reports.clear();
    // A target of 0x10000 + 600 is reported to the host as id 600 with kind 2, once.
    c.routeTargetAdded(0, 0, 0x10000 + 600);
    c.routeTargetAdded(1, 3, 0x10007);
    c.routeTargetAdded(2, 3, 9);
    EXPECT_EQ(rig.listener.count(600, 2), 1u);
    // A route to a slot setting only marks it changed; it must not send the host a value.
    ASSERT_EQ(rig.listener.slotReports.size(), 1u);
    // Target 0x10007 on slot 3 becomes slot setting 3 x 16 + 7 = 55, reported with kind 2 and
    // value 0.
    EXPECT_EQ(rig.listener.slotReports[0].id, 3 * 16 + 7);
    EXPECT_EQ(rig.listener.slotReports[0].kind, 2);
    EXPECT_EQ(rig.listener.slotReports[0].value, 0.0f);

    // A modulated setting shows its modulated value.
    c.automSlotChanged(2, 5, 1, 0.25f);
    ASSERT_EQ(rig.listener.slotReports.size(), 2u);
    EXPECT_EQ(rig.listener.slotReports[1].id, 2 * 16 + 5);
    EXPECT_EQ(rig.listener.slotReports[1].kind, 1);
    EXPECT_EQ(rig.listener.slotReports[1].value, 0.25f);
}

TEST(InstrumentObject, OnlyAChangedVoiceModeRebuildsTheRouting)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    const auto id = static_cast<uint16_t>(patchId(0, paramspace::RowEnvRate1, kOp6));
    // Installing the route reports the routed id once with kind 2.
    c.setModulationText("SOURCE=POLYVEL;DESTINATION=A:OP6 ENVRATE1;AMOUNT=0.5\n", 1);
    EXPECT_EQ(rig.listener.count(id, 2), 1u);
    // Mode 1 adds no report. Mode 3 reports the routed id a second time and is stored in
    // layerMode.
    c.setMasterSetting7(1);
    EXPECT_EQ(rig.listener.count(id, 2), 1u);
    c.setMasterSetting7(3);
    EXPECT_EQ(rig.listener.count(id, 2), 2u);
    EXPECT_EQ(c.layerMode, 3);
}

TEST(InstrumentObject, StartProcessingRestartsEveryVoice)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // The note leaves a pending key event of -1 in layer A's first slot.
    c.midiMessage(0x90, 64, 100);
    EXPECT_EQ(c.layerState().block(0).pendingKeyEvents[0], -1);
    // startProcessing returns 1. It also clears every active note and every pending key event in
    // both layers.
    EXPECT_EQ(c.startProcessing(), 1);
    EXPECT_EQ(c.getActiveNoteCount(0), 0);
    for (int layer = 0; layer < 2; ++layer)
        for (int32_t pending : c.layerState().block(layer).pendingKeyEvents)
            EXPECT_EQ(pending, 0);
}

TEST(InstrumentParameters, LayerAndCommonSettingsReachTheEmulators)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    // Layer B's volume row at 32 gives an emulator volume of 0.5, and layer A's volume stays at
    // 1.0.
    c.setParameter(layerId(1, RowVolume), 32.0f);
    EXPECT_FLOAT_EQ(host.emuB.render.volume, 0.5f);
    // Both ends and the centre land exactly, whatever the platform's rounding.
    const float pans[][2] = {{0.0f, 0.5f}, {100.0f, 1.0f}, {-100.0f, 0.0f}};
    for (const auto& [pan, expected] : pans) {
        c.setParameter(layerId(0, RowPan), pan);
        EXPECT_EQ(host.emuA.render.pan, expected) << pan;
    }
    EXPECT_FLOAT_EQ(host.emuA.render.volume, 1.0f);
    // Common settings reach both emulators alike.
    c.setParameter(commonId(CommonDacBits), 3.0f);
    EXPECT_EQ(host.emuA.render.dacMode, 3u);
    EXPECT_EQ(host.emuB.render.dacMode, 3u);
    c.setParameter(commonId(CommonLevelMode), 2.0f);  // the whole 0-3 range reaches the chips
    c.setParameter(commonId(CommonDacOffset), -300.0f);
    for (const YM_EGS_OPS_EMU* emu : {&host.emuA, &host.emuB}) {
        EXPECT_EQ(emu->render.levelMode, 2);
        EXPECT_EQ(emu->render.dacOffset, -300);
    }
    // Controller 7 at 90 sets the level byte to 90. Controller 121 then brings it back to 100.
    host.midi(0xB0, 7, 90);
    EXPECT_EQ(host.emuB.render.levelByte, 90) << "controller 7 sets both emulators' level";
    host.midi(0xB0, 121, 0);
    EXPECT_EQ(host.emuA.render.levelByte, 100);

    RecordingInstrument rig;
    rig.clear();
    // Turning extensions on writes exactly one register per layer: address 257 with data 2.
    rig.controller.setParameter(commonId(CommonExtensions), 1.0f);
    for (int layer = 0; layer < 2; ++layer) {
        const auto writes = rig.writes(layer);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].address, 257);
        EXPECT_EQ(writes[0].data, 2);
    }
    EXPECT_TRUE(rig.controller.layerState().extensions());
}

TEST(InstrumentPatches, CommonAndHardwareBanksLoadIntoTheirTargetLayers)
{
    InstrumentHost host;
    YM_EGS_OPS_CTRL& c = host.controller;
    (*c.patches().bank(2))[5] = namedPatch("COMMON    ", 2);
    (*c.patches().bank(3))[6] = namedPatch("HARDWARE  ", 3);
    struct Case {
        double target;
        bool a, b;
    } cases[] = {{-1.0, true, true}, {0.0, true, false}, {1.0, false, true}, {2.0, false, false}};
    for (const Case& k : cases) {
        for (int layer = 0; layer < 2; ++layer)
            initVoice(*c.patches().current(layer));
        c.setGlobalOption(kOptionCommonBankTarget, nullptr, k.target);
        c.selectPatch(2, nullptr, 5);
        EXPECT_EQ(std::memcmp(c.patches().current(0)->name, "COMMON", 6) == 0, k.a) << k.target;
        EXPECT_EQ(std::memcmp(c.patches().current(1)->name, "COMMON", 6) == 0, k.b) << k.target;
    }
    // With hardware layer 1, bank 3 loads into layer B and its selected slot becomes 6.
    c.setGlobalOption(kOptionHardwareLayer, nullptr, 1.0);
    c.selectPatch(3, nullptr, 6);
    EXPECT_EQ(std::memcmp(c.patches().current(1)->name, "HARDWARE", 8), 0);
    EXPECT_EQ(c.patches().selected(3), 6);
}
