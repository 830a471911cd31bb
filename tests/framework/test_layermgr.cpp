// Layer manager: key map, commands, delayed start, glide, gain and the 240 Hz tick.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/LayerManager.h"

using VSQ::LayerManager;
using VSQ::LayerRecord;

namespace {

// Records each host callback as text such as "begin v1 l0 k60", so tests can check which calls
// happened and in what order. Pitch, gain and key-map callbacks are only counted. Only layer 0
// reports capabilities; every other layer reports none.
class FakeHost : public VSQ::LayerHost {
public:
    std::vector<std::string> calls;
    int pitchUpdates = 0;
    int gainUpdates = 0;
    int keyMapChanges = 0;
    uint32_t caps = CapAll;

    void updateVoicePitch(uint64_t, uint64_t) override { ++pitchUpdates; }
    void updateVoiceGain(uint64_t, uint64_t) override { ++gainUpdates; }
    void beginVoice(uint64_t v, uint64_t l, uint8_t key) override { log("begin", v, l, key); }
    void stopVoice(uint64_t v, uint64_t l) override { log("stop", v, l, -1); }
    void voiceNoteEvent(uint64_t v, uint64_t l) override { log("event", v, l, -1); }
    void retriggerVoice(uint64_t v, uint64_t l, uint8_t key) override { log("retrigger", v, l, key); }
    void keyMapChanged(const uint8_t*) override { ++keyMapChanges; }
    void layerActiveChanged(uint64_t l, bool active) override { log(active ? "active" : "inactive", 0, l, -1); }
    uint32_t getCapabilities(uint64_t layer) override { return layer == 0 ? caps : 0; }
    // The parameter id goes in the v field and the flag in the k field, so "changed v6 l1 k1"
    // means parameter 6 of layer 1 with flag 1.
    void layerParameterChanged(uint64_t l, uint16_t k, int flag) override { log("changed", k, l, flag); }

    void log(const char* what, uint64_t v, uint64_t l, int key)
    {
        // A negative key leaves out the k part, as for stop, event and layer reports.
        calls.push_back(std::string(what) + " v" + std::to_string(v) + " l" + std::to_string(l) +
                        (key >= 0 ? " k" + std::to_string(key) : ""));
    }
    void clear()
    {
        calls.clear();
        pitchUpdates = gainUpdates = keyMapChanges = 0;
    }
};

// Builds a patch of two layers with the given voice counts, both answering source id 0.
VSQ::PatchBase* makePatch(uint8_t voices0 = 4, uint8_t voices1 = 4)
{
    auto* patch = new VSQ::PatchBase;
    for (int l = 0; l < 2; ++l) {
        auto* rec = new LayerRecord;
        rec->voiceCount = l == 0 ? voices0 : voices1;
        rec->sourceId = 0;
        patch->layers[l] = rec;
    }
    return patch;
}

class LayerManagerTest : public ::testing::Test {
protected:
    LayerManagerTest() : lm(makePatch()) {}
    void SetUp() override
    {
        // Clearing after init makes each test start with no logged calls, whatever init reported.
        lm.init(&host, 0);
        host.clear();
    }
    LayerRecord& rec(int l) { return *lm.patch()->layers[l]; }

    FakeHost host;
    LayerManager lm;
};

} // namespace

// Layer 0 covers keys 36-59 and layer 1 covers 60-96, so with both active the map marks 36-96.
// Turning layer 1 off rebuilds the map once, leaving 36-59. It logs a stop for each of layer 1's
// four voices and then the inactive report, five calls in all.
TEST_F(LayerManagerTest, KeyMapCoversActiveLayers)
{
    lm.setLayerParameter(0, LayerManager::CmdKeyLow, 36);
    lm.setLayerParameter(0, LayerManager::CmdKeyHigh, 59);
    lm.setLayerParameter(1, LayerManager::CmdKeyLow, 60);
    lm.setLayerParameter(1, LayerManager::CmdKeyHigh, 96);
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(1, LayerManager::CmdActive, 1);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(lm.keyMap()[k], k >= 36 && k <= 96 ? 1 : 0) << k;
    host.clear();
    lm.setLayerParameter(1, LayerManager::CmdActive, 0);
    EXPECT_EQ(host.keyMapChanges, 1);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(lm.keyMap()[k], k >= 36 && k <= 59 ? 1 : 0) << k;
    // Every voice of the layer was stopped before the layer was reported off.
    ASSERT_EQ(host.calls.size(), 5u);
    EXPECT_EQ(host.calls[0], "stop v0 l1");
    EXPECT_EQ(host.calls[4], "inactive v0 l1");
    // Key numbers wrap into 0-127; a reversed range covers nothing.
    lm.setLayerParameter(0, LayerManager::CmdKeyLow, 60 + 128);
    EXPECT_FLOAT_EQ(lm.getLayerParameter(0, LayerManager::CmdKeyLow), 60.0f);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(lm.keyMap()[k], 0) << k;
}

// Layer 2 does not exist. Reads give fixed defaults, where ids 7 and 14 are the Amp and Amp
// (steps) entries of the listing test, and writes are dropped without a host call.
TEST_F(LayerManagerTest, DefaultsOfMissingLayers)
{
    EXPECT_FLOAT_EQ(lm.getLayerParameter(2, 7), 1.0f);
    EXPECT_FLOAT_EQ(lm.getLayerParameter(2, 14), 15.0f);
    EXPECT_FLOAT_EQ(lm.getLayerParameter(2, 3), 127.0f);
    EXPECT_FLOAT_EQ(lm.getLayerParameter(2, 4), 0.0f);
    EXPECT_FLOAT_EQ(lm.getLayerParameter(0, 9), 0.0f);
    lm.setLayerParameter(2, LayerManager::CmdActive, 1); // ignored
    EXPECT_EQ(host.calls.size(), 0u);
}

TEST_F(LayerManagerTest, CommandsStoreAndReadBack)
{
    struct Case {
        uint16_t k;
        float value;
        float readBack;
    };
    // Transpose clamps to 127, and detune truncates 33.7 to 33. Amplitude steps of 20 comes back
    // as 4, which matches 20 & 15 with the default steps maximum of 15. Refresh pitch and id 15
    // keep nothing.
    const Case cases[] = {
        {LayerManager::CmdMonoRetrigger, 1.0f, 1.0f}, {LayerManager::CmdDelayStart, 25.0f, 25.0f},
        {LayerManager::CmdTranspose, -12.0f, -12.0f}, {LayerManager::CmdTranspose, 1e9f, 127.0f},
        {LayerManager::CmdDetune, 33.7f, 33.0f},      {LayerManager::CmdAmplitude, 0.5f, 0.5f},
        {LayerManager::CmdFixedFrequency, 1.0f, 1.0f}, {LayerManager::CmdValue10, 4.5f, 4.5f},
        {LayerManager::CmdGlideAmount, 40.0f, 40.0f}, {LayerManager::CmdGlideMode, 1.0f, 1.0f},
        {LayerManager::CmdVoiceCount, 6.0f, 6.0f},    {LayerManager::CmdAmplitudeSteps, 20.0f, 4.0f},
        {LayerManager::CmdRefreshPitch, 5.0f, 0.0f},  {15, 5.0f, 0.0f},
    };
    for (const Case& c : cases) {
        lm.setLayerParameterNotify(0, c.k, c.value);
        EXPECT_FLOAT_EQ(lm.getLayerParameter(0, c.k), c.readBack) << "k " << c.k;
        // Each notifying write also reports the parameter id with flag 0, even when nothing is
        // stored.
        EXPECT_EQ(host.calls.back(), "changed v" + std::to_string(c.k) + " l0 k0");
    }
}

// A transpose of 2 semitones is 200 cents; with detune -30 that gives 170 cents on every voice of
// layer 0 and none on layer 1. getPitchRatio scales the frequency in place: 440 * 2^(170/1200) is
// about 485.4.
TEST_F(LayerManagerTest, TransposeAndDetuneReachEveryVoicesPitch)
{
    lm.setLayerParameter(0, LayerManager::CmdTranspose, 2);
    lm.setLayerParameter(0, LayerManager::CmdDetune, -30);
    for (uint64_t v = 0; v < 4; ++v)
        EXPECT_FLOAT_EQ(lm.getPitchCents(0, v), 170.0f);
    EXPECT_FLOAT_EQ(lm.getPitchCents(1, 0), 0.0f);
    float f = 440.0f;
    lm.getPitchRatio(0, 0, f);
    EXPECT_NEAR(f, 440.0f * std::exp2(170.0f / 1200.0f), 1e-3);
    // Voices past the layer's count use voice 0.
    EXPECT_FLOAT_EQ(lm.getPitchCents(0, 12), 170.0f);
}

// With no delay, the voice begins at once through the host with one pitch and one gain update, and
// its gate gain opens to 1.
TEST_F(LayerManagerTest, ImmediateStartWithoutDelay)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    host.clear();
    lm.startLayerVoice(0, 1, 60, 128);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], "begin v1 l0 k60"); // through the default delayedStart
    EXPECT_EQ(host.pitchUpdates, 1);
    EXPECT_EQ(host.gainUpdates, 1);
    EXPECT_FLOAT_EQ(lm.gateGain(0, 1), 1.0f);
}

// A delay of 50 hundredths is 0.5 s. At 240 ticks per second the voice starts on tick 120, and its
// pending flag stays set until then.
TEST_F(LayerManagerTest, DelayedStartCountsDownInTicks)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(0, LayerManager::CmdDelayStart, 50);
    host.clear();
    lm.startLayerVoice(0, 2, 64, 128);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(lm.delay(0, 2).pending, 1);
    int ticks = 0;
    while (host.calls.empty() && ticks < 1000) {
        lm.tick(48000.0);
        ++ticks;
    }
    EXPECT_EQ(ticks, 120);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], "begin v2 l0 k64");
    EXPECT_EQ(lm.delay(0, 2).pending, 0);
    EXPECT_FLOAT_EQ(lm.gateGain(0, 2), 1.0f);
}

// A delay that is not a whole number of ticks starts on the first tick at or after it ends.
TEST_F(LayerManagerTest, DelayedStartNeverSoundsBeforeItsDelay)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    const struct {
        float delay; // hundredths of a second
        int ticks;   // 240 per second
    } cases[] = {{1, 3}, {2, 5}, {5, 12}, {25, 60}, {33, 80}, {100, 240}};
    // The tick count is the delay times 2.4, rounded up: 1 gives 2.4, so 3; 33 gives 79.2, so 80;
    // 25 gives exactly 60.
    for (const auto& c : cases) {
        lm.setLayerParameter(0, LayerManager::CmdDelayStart, c.delay);
        host.clear();
        // Every case reuses voice 0; the previous case's start has already fired, so nothing is
        // left pending.
        lm.startLayerVoice(0, 0, 60, 128);
        int ticks = 0;
        while (host.calls.empty() && ticks < 1000) {
            lm.tick(48000.0);
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks) << "delay " << c.delay;
        EXPECT_GE(ticks / 240.0, c.delay * 0.01 - 1e-6) << "delay " << c.delay;
    }
}

TEST_F(LayerManagerTest, DelaysAreCancelledByVoiceOffAndByDelayZero)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(0, LayerManager::CmdDelayStart, 10);
    lm.startLayerVoice(0, 0, 60, 128);
    lm.startLayerVoice(0, 1, 62, 128);
    // voiceOff cancels voice 0's pending start and cancelDelays cancels voice 1's. The 100 ticks
    // below are well past the 24 that a delay of 10 needs, so an uncancelled start would have been
    // logged.
    lm.voiceOff(0, 0);
    lm.cancelDelays(0, 1);
    host.clear();
    for (int i = 0; i < 100; ++i)
        lm.tick(48000.0);
    EXPECT_TRUE(host.calls.empty());
    lm.startLayerVoice(0, 0, 60, 128);
    // Setting the delay to 0 clears the start that was just queued for voice 0.
    lm.setLayerParameter(0, LayerManager::CmdDelayStart, 0);
    EXPECT_EQ(lm.delay(0, 0).pending, 0);
}

// With GatedGain, key 40 inside the range opens the gate. Key 60, above the high key of 50, closes
// it with one gain update and no begin.
TEST_F(LayerManagerTest, OutOfRangeOrInactiveLayerClosesTheGate)
{
    rec(0).flags = LayerRecord::GatedGain;
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(0, LayerManager::CmdKeyHigh, 50);
    lm.startLayerVoice(0, 0, 40, 128);
    EXPECT_FLOAT_EQ(lm.gateGain(0, 0), 1.0f);
    host.clear();
    lm.startLayerVoice(0, 0, 60, 128);
    EXPECT_FLOAT_EQ(lm.gateGain(0, 0), 0.0f);
    EXPECT_EQ(host.gainUpdates, 1);
    EXPECT_TRUE(host.calls.empty());
}

// IgnoreNotes keeps layer 0 from starting. Layer 1, with source id 5, starts only for the call
// whose first argument is 5.
TEST_F(LayerManagerTest, LayersIgnoringNotesOrWithOtherIdsAreSkipped)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(1, LayerManager::CmdActive, 1);
    rec(0).flags = LayerRecord::IgnoreNotes;
    rec(1).sourceId = 5;
    host.clear();
    lm.startLayerVoice(0, 0, 60, 128);
    EXPECT_TRUE(host.calls.empty());
    lm.startLayerVoice(5, 0, 60, 128);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin v0 l1 k60"}));
}

TEST_F(LayerManagerTest, ExponentialGlide)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(0, LayerManager::CmdGlideAmount, 100);
    // The last argument acts as the key glided from. Going from 60 to 62 starts the offset at -200
    // cents; each tick multiplies it by 0.98738 until it is within one cent, and then it is set to
    // 0.
    lm.startLayerVoice(0, 0, 62, 60);
    lm.noteOnLayers(0, 0, 62, false, false, false);
    float expected = -200.0f;
    EXPECT_FLOAT_EQ(lm.getPitchCents(0, 0), expected);
    int ticks = 0;
    while (lm.glide(0, 0).offset != 0.0f && ticks < 10000) {
        lm.tick(48000.0);
        ++ticks;
        expected = expected < -1.0f ? expected * 0.98738f : 0.0f;
        ASSERT_NEAR(lm.glide(0, 0).offset, expected, 1e-3f) << "tick " << ticks;
    }
    // ln(200) / -ln(0.98738): about 418 ticks to reach one cent, then one more to snap.
    EXPECT_NEAR(ticks, 419, 2);
}

TEST_F(LayerManagerTest, LinearGlideAndGlideFromAGlide)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(0, LayerManager::CmdGlideAmount, 91);
    lm.setLayerParameter(0, LayerManager::CmdGlideMode, 1);
    // Linear mode with amount 91 moves 10 cents per tick. Gliding from 64 to 60 starts at +400,
    // and one tick leaves 390.
    lm.startLayerVoice(0, 0, 60, 64);
    lm.noteOnLayers(0, 0, 60, false, false, false);
    EXPECT_FLOAT_EQ(lm.glide(0, 0).offset, 400.0f);
    lm.tick(48000.0);
    EXPECT_FLOAT_EQ(lm.glide(0, 0).offset, 390.0f);
    // A new note while gliding starts from where the pitch is now: 60 + 3.9 -> 62.
    lm.noteOnLayers(0, 0, 62, false, false, false);
    EXPECT_NEAR(lm.glide(0, 0).offset, 190.0f, 1e-3);
    // 190 is 390 - 200 for the two semitones from 60 to 62, so 19 more ticks of 10 cents bring the
    // offset to about 0.
    for (int i = 0; i < 19; ++i)
        lm.tick(48000.0);
    EXPECT_NEAR(lm.glide(0, 0).offset, 0.0f, 1e-3);
    // Within one cent the glide snaps to the key.
    lm.tick(48000.0);
    EXPECT_EQ(lm.glide(0, 0).offset, 0.0f);
}

// A first note has nothing to glide from, so the offset stays 0 and only lastKey is recorded.
// Amount 0 resets lastKey to kNoGlideKey, and notes played afterwards leave it there with no
// glide.
TEST_F(LayerManagerTest, NoGlideWithoutAPreviousKeyOrAmount)
{
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(0, LayerManager::CmdGlideAmount, 100);
    lm.noteOnLayers(0, 0, 62, false, false, false);
    EXPECT_FLOAT_EQ(lm.glide(0, 0).offset, 0.0f);
    EXPECT_EQ(lm.glide(0, 0).lastKey, 62);
    lm.setLayerParameter(0, LayerManager::CmdGlideAmount, 0);
    EXPECT_EQ(lm.glide(0, 0).lastKey, LayerManager::kNoGlideKey);
    lm.startLayerVoice(0, 0, 70, 50);
    lm.noteOnLayers(0, 0, 70, false, false, false);
    EXPECT_FLOAT_EQ(lm.glide(0, 0).offset, 0.0f);
    EXPECT_EQ(lm.glide(0, 0).lastKey, LayerManager::kNoGlideKey);
}

// With options 0, a retrigger or the layer's mono retrigger logs a retrigger call, and the event
// flag logs an event. With options 1, a retrigger begins the voice instead and logs no event. A
// fifth argument of false suppresses every call.
TEST_F(LayerManagerTest, NoteOnRetriggerAndEventByOptions)
{
    struct Case {
        uint32_t options;
        bool retrigger, monoRetrigger, event;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, true, false, true, {"retrigger v1 l0 k60", "event v1 l0"}},
        {0, false, true, false, {"retrigger v1 l0 k60"}},
        {0, false, false, true, {"event v1 l0"}},
        {1, true, false, true, {"begin v1 l0 k60"}},
        {1, false, false, true, {"event v1 l0"}},
        {1, false, false, false, {}},
    };
    for (const Case& c : cases) {
        // Options are fixed by init, so each case needs its own host and manager.
        FakeHost h;
        LayerManager m(makePatch());
        m.init(&h, c.options);
        m.setLayerParameter(0, LayerManager::CmdActive, 1);
        m.setLayerParameter(0, LayerManager::CmdMonoRetrigger, c.monoRetrigger);
        h.clear();
        m.noteOnLayers(0, 1, 60, c.retrigger, true, c.event);
        EXPECT_EQ(h.calls, c.calls) << "options " << c.options;
        h.clear();
        m.noteOnLayers(0, 1, 60, c.retrigger, false, c.event);
        EXPECT_TRUE(h.calls.empty());
    }
}

// 44100 / 240 is 183.75 quanta per tick. The carried fraction produces ticks of 183 and 184 that
// add up to exactly 44100 over one second. A manager without a patch returns INT64_MAX.
TEST_F(LayerManagerTest, TickPacesQuantaWithCarry)
{
    int64_t total = 0;
    for (int i = 0; i < 240; ++i) {
        const int64_t n = lm.tick(44100.0);
        EXPECT_TRUE(n == 183 || n == 184) << n;
        total += n;
    }
    EXPECT_EQ(total, 44100);
    LayerManager empty(nullptr);
    EXPECT_EQ(empty.tick(48000.0), INT64_MAX);
}

TEST_F(LayerManagerTest, LayerGainByFlagsAndTriggers)
{
    LayerRecord& r = rec(0);
    lm.setLayerParameter(0, LayerManager::CmdAmplitudeSteps, 15);
    // The lambda is invoked at once so the layer check runs while the actions are fetched.
    auto* amp = [&] {
        int layer = -1;
        auto* a = lm.getParameterActions("L01 AMP", layer);
        EXPECT_EQ(layer, 0);
        return a;
    }();
    ASSERT_NE(amp, nullptr);
    (*amp)[0].setValue(0.5f);
    EXPECT_FLOAT_EQ(lm.getLayerGain(0, 0), 0.5f); // flag bit 1 clear: steps/mask * amplitude

    // With GatedGain, the gain depends on the layer being active and its gate open.
    r.flags = LayerRecord::GatedGain;
    EXPECT_FLOAT_EQ(lm.getLayerGain(0, 0), 0.0f); // inactive
    lm.setLayerParameter(0, LayerManager::CmdActive, 1);
    lm.setLayerParameter(0, LayerManager::CmdAmplitude, 0.8f);
    lm.startLayerVoice(0, 0, 60, 128);
    EXPECT_FLOAT_EQ(lm.getLayerGain(0, 0), 0.8f); // gate * layer amplitude
    // Triggers with id 0 and sub-ids 7 and 14 switch an extra factor of the layer amplitude in and
    // out: 0.8 * 0.8, then back to 0.8. Clearing routes leaves the gain unchanged.
    lm.actionTriggered(0, 7, 1, 0);               // second triggered flag
    EXPECT_FLOAT_EQ(lm.getLayerGain(0, 0), 0.8f * 0.8f);
    lm.actionTriggered(0, 14, 1, 1); // first triggered flag
    EXPECT_FLOAT_EQ(lm.getLayerGain(0, 0), 0.8f);
    lm.actionTriggered(256, 99, 1, 1); // other ids do nothing
    lm.clearRoutes();
    EXPECT_FLOAT_EQ(lm.getLayerGain(0, 0), 0.8f);
}

// Only the L01 and L02 prefixes map to layers 0 and 1. A match sets layer and returns one action
// per voice, four with this patch.
TEST_F(LayerManagerTest, ParameterActionsByName)
{
    struct Case {
        const char* name;
        int layer; // -1: none
    };
    // Names shorter than the "Lnn " prefix plus a word must not be read past their end.
    const Case cases[] = {
        {"L01 AMP", 0},      {"L02 AMP (STEPS)", 1}, {"L01 DETUNE", 0}, {"L02 TRANSPOSE", 1},
        {"L01 FIXED FREQ", 0}, {"L03 AMP", -1},      {"L00 AMP", -1},   {"L01 PAN", -1},
        {"L01", -1},         {"L01 ", -1},           {"", -1},          {"X01 AMP", -1},
        {"Lxx AMP", -1},     {"L01 amp", -1},
    };
    for (const Case& c : cases) {
        int layer = -1;
        auto* actions = lm.getParameterActions(c.name, layer);
        if (c.layer < 0) {
            EXPECT_EQ(actions, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(actions, nullptr) << c.name;
        EXPECT_EQ(layer, c.layer) << c.name;
        EXPECT_EQ(actions->size(), 4u) << c.name;
    }
}

TEST_F(LayerManagerTest, ModulatedValuesReachTheHost)
{
    int layer = -1;
    auto* detune = lm.getParameterActions("L02 DETUNE", layer);
    ASSERT_NE(detune, nullptr);
    host.clear();
    (*detune)[3].setValue(25.0f);
    EXPECT_FLOAT_EQ(lm.getPitchCents(1, 3), 25.0f);
    EXPECT_EQ(host.pitchUpdates, 1);
    // A modulated value is reported as a change of the layer parameter.
    lm.parameterModulated(10.0f, 256 + 3, 6, true);
    // Index 256 + 3 is reported against layer 1, as parameter 6 with flag 1.
    EXPECT_EQ(host.calls.back(), "changed v6 l1 k1");
    // Indices of voices the layer does not have are ignored.
    lm.parameterModulated(10.0f, 256 + 9, 6, true);
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(LayerManagerTest, FixedFrequencyFromActionsOrLayerFlag)
{
    EXPECT_FALSE(lm.isFixedFrequency(0, 0));
    lm.setLayerParameter(0, LayerManager::CmdFixedFrequency, 1);
    EXPECT_TRUE(lm.isFixedFrequency(0, 0));

    // A host with only CapDetune offers no fixed-frequency actions, so the layer's own flag
    // decides.
    FakeHost h;
    h.caps = VSQ::LayerHost::CapDetune;
    LayerManager m(makePatch());
    m.init(&h, 0);
    m.setLayerParameter(0, LayerManager::CmdFixedFrequency, 1);
    EXPECT_TRUE(m.isFixedFrequency(0, 0)); // without capability 16: the layer's flag
    int layer = -1;
    EXPECT_EQ(m.getParameterActions("L01 FIXED FREQ", layer), nullptr);
}

// The listing resizes the 40-entry vector to 32: 16 per layer, each with an id equal to its index.
// Transpose, Detune, Amp and Amp (steps) show options 0x13 and the others show 3. With layer 1 set
// to no voices, its Amp entries show 3 while its Transpose keeps 0x13. Amp (steps) takes its
// maximum from the steps mask: 15 by default, 127 here.
TEST_F(LayerManagerTest, ListsThirtyTwoDescriptors)
{
    rec(1).voiceCount = 0;
    rec(1).stepsMask = 127;
    std::vector<ParameterInfo> out(40);
    lm.listParameters(out);
    ASSERT_EQ(out.size(), 32u);
    struct Case {
        size_t index;
        const char* name;
        uint8_t options;
    };
    const Case cases[] = {
        {0, "L01 Active", 3},        {1, "L01 Mono Retrig", 3}, {4, "L01 Delay Start", 3},
        {5, "L01 Transpose", 0x13},  {6, "L01 Detune", 0x13},   {7, "L01 Amp", 0x13},
        {8, "L01 Fixed Freq", 3},    {11, "L01 Glide Amount", 3}, {14, "L01 Amp (steps)", 0x13},
        {16, "L02 Active", 3},       {21, "L02 Transpose", 0x13}, {23, "L02 Amp", 3},
        {30, "L02 Amp (steps)", 3},
    };
    for (const Case& c : cases) {
        ASSERT_NE(out[c.index].name, nullptr) << c.index;
        EXPECT_STREQ(out[c.index].name, c.name);
        EXPECT_EQ(out[c.index].options, c.options) << c.name;
        EXPECT_EQ(out[c.index].id, static_cast<int16_t>(c.index)) << c.name;
    }
    for (size_t unnamed : {2, 3, 9, 10, 12, 13, 15, 18, 31})
        EXPECT_EQ(out[unnamed].name, nullptr) << unnamed;
    EXPECT_FLOAT_EQ(out[14].max, 15.0f);
    EXPECT_FLOAT_EQ(out[30].max, 127.0f);
    EXPECT_EQ(out[8].flags & 0x81, 0x81);
    EXPECT_EQ(out[8].displayMode, 3u);
    EXPECT_FLOAT_EQ(out[11].max, 100.0f);
}
