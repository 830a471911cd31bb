/*
 * Tests YM_EGS_OPS_CTRL through a RecordingInstrument, which records chip writes per layer and
 * listener reports. Modulation text and direct routes fill each voice's LFO route map, keyed by
 * controller code, in both layers. A routed controller then reaches the pitch registers on control
 * ticks. applyVoiceModulation writes one voice's registers and its own patch copy, leaving the
 * layer's patch and other voices alone. patchId builds parameter ids, routeOf looks a route up,
 * and plain reduces recorded events to chip, address and data so whole write lists compare
 * directly.
 */
#include "InstrumentHost.h"

#include "controller/DX7Tables.h"
#include "controller/ParameterSpace.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Operator numbers run against block indexes, as the routing test pairs OP6 with kOp6.
constexpr int kOp1 = 5;
constexpr int kOp6 = 0;

uint32_t patchId(int layer, int row, int block = 0)
{
    // Patch parameters sit at kPatchBase plus the local id; the test at the end shows that id 200
    // is not one of them.
    return static_cast<uint32_t>(paramspace::kPatchBase + paramspace::localId(layer, row, block));
}

// Returns null when the voice's LFO in that layer has no route for the code.
const ControllerRoute* routeOf(const YM_EGS_OPS_CTRL& c, int layer, int voice, int code)
{
    const auto& routes = c.layerState().block(layer).lfos[voice].routes;
    auto found = routes.find(code);
    return found == routes.end() ? nullptr : &found->second;
}

VSQ::ModulationRoute directRoute(const char* source, const char* destination, float amount)
{
    VSQ::ModulationRoute r;
    r.source = source;
    r.destination = destination;
    r.amount = amount;
    return r;
}

struct Write {
    uint64_t chip;
    uint16_t address;
    uint8_t data;
    bool operator==(const Write& o) const { return chip == o.chip && address == o.address && data == o.data; }
};

std::vector<Write> plain(const std::vector<RecordingChip::Event>& events)
{
    std::vector<Write> out;
    for (const auto& e : events)
        out.push_back({e.chip, e.address, e.data});
    return out;
}

} // namespace

// ---- controller routes -----------------------------------------------------------------

TEST(ControllerRoutes, RoutingTextToThePitchDestinationsFillsTheMaps)
{
    // The A: lines go to layer 0 and the B: lines to layer 1, each copied to all 16 voices. CC1
    // stores as code 1, PB_POS as 128 and an unknown source as 0. Amounts become depths: 0.5 gives
    // 50, 1.0 gives 99, 0.25 gives 25 and 0.1 gives 10. Both CC1 lines merge into one route, so
    // layer A holds exactly one.
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    c.setModulationText("SOURCE=CC1;DESTINATION=A:PCH VIBRATO;AMOUNT=0.5\n"
                        "SOURCE=CC1;DESTINATION=A:PCH TREMOLO;AMOUNT=1.0\n"
                        "SOURCE=PB_POS;DESTINATION=B:PCH EGBIAS;AMOUNT=0.25\n"
                        "SOURCE=XYZ;DESTINATION=B:PCH VIBRATO;AMOUNT=0.1\n",
                        1);
    for (int voice = 0; voice < 16; ++voice) {
        const ControllerRoute* a = routeOf(c, 0, voice, 1);
        ASSERT_NE(a, nullptr) << voice;
        EXPECT_EQ(a->pitchDepth, 50);
        EXPECT_EQ(a->ampDepth, 99);
        EXPECT_EQ(a->egBiasDepth, 0);
        const ControllerRoute* bend = routeOf(c, 1, voice, 128);
        ASSERT_NE(bend, nullptr);
        EXPECT_EQ(bend->egBiasDepth, 25);
        const ControllerRoute* unknown = routeOf(c, 1, voice, 0);
        ASSERT_NE(unknown, nullptr) << "an unknown source stores under code 0";
        EXPECT_EQ(unknown->pitchDepth, 10);
        EXPECT_EQ(c.layerState().block(0).lfos[voice].routes.size(), 1u);
    }

    // New text replaces the maps.
    c.setModulationText("SOURCE=CP;DESTINATION=A:PCH EGBIAS;AMOUNT=0.3\n", 2);
    EXPECT_EQ(routeOf(c, 0, 7, 1), nullptr);
    EXPECT_EQ(routeOf(c, 1, 7, 128), nullptr);
    ASSERT_NE(routeOf(c, 0, 7, 129), nullptr);
    EXPECT_EQ(routeOf(c, 0, 7, 129)->egBiasDepth, 30);
}

// A destination with nothing after the layer, or one naming PCH VOLUME, is refused. The cases show
// each source's code (CP stores as 129). An amount of 2.0 is capped at 99, and 0.004 rounds down
// to depth 0.
TEST(ControllerRoutes, DirectRouteCodesAmountsAndRefusals)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    EXPECT_FALSE(c.addDirectRoute(directRoute("CC1", "A:", 0.5f)));
    EXPECT_FALSE(c.addDirectRoute(directRoute("CC1", "A:PCH VOLUME", 0.5f)));
    struct Case {
        const char* source;
        int code;
    } cases[] = {{"CC7", 7}, {"CC130", 2}, {"MPE_CC74", 74}, {"MPE_CP", 129}, {"PB_POS", 128}, {"CCX", 0}};
    for (const Case& k : cases) {
        c.clearModulations();
        EXPECT_TRUE(c.addDirectRoute(directRoute(k.source, "A:PCH TREMOLO", 2.0f)));
        const ControllerRoute* r = routeOf(c, 0, 15, k.code);
        ASSERT_NE(r, nullptr) << k.source;
        EXPECT_EQ(r->ampDepth, 99) << "amounts stop at 99";
    }
    c.clearModulations();
    EXPECT_TRUE(c.addDirectRoute(directRoute("CC2", "X:PCH VIBRATO", 0.004f)));
    ASSERT_NE(routeOf(c, 1, 0, 2), nullptr) << "any first letter but A means layer B";
    EXPECT_EQ(routeOf(c, 1, 0, 2)->pitchDepth, 0);
}

TEST(ControllerRoutes, AControllerRouteModulatesThePitchWords)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // The lambda runs four control ticks and reports any nonzero write by chip 0 in addresses
    // 0x120..0x13F.
    const auto modulationWritten = [&] {
        rig.clear();
        for (int i = 0; i < 4; ++i)
            c.controlTick(49096.0);
        for (const auto& w : rig.writes(0))
            if (w.chip == 0 && w.address >= 0x120 && w.address < 0x140 && w.data != 0)
                return true;
        return false;
    };
    c.midiMessage(0xB0, 1, 127);
    EXPECT_FALSE(modulationWritten()) << "no route, no modulation";
    c.setModulationText("SOURCE=CC1;DESTINATION=A:PCH VIBRATO;AMOUNT=1\n", 1);
    EXPECT_TRUE(modulationWritten());
}

// ---- per-voice modulation --------------------------------------------------------------

TEST(VoiceModulation, ModVolumeWritesTheVoicesOperatorVolume)
{
    // Voice 3's volume write lands on chip 0 of layer 0 only: 127 gives 0, 0 gives 255, and
    // out-of-range values clamp to those ends.
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    const uint32_t id = patchId(0, paramspace::RowExtModVolume, kOp6);
    struct Case {
        float value;
        uint8_t data;
    } cases[] = {{127.0f, 0}, {0.0f, 255}, {126.0f, 3}, {300.0f, 0}, {-5.0f, 255}};
    for (const Case& k : cases) {
        rig.clear();
        c.applyVoiceModulation(3, id, k.value);
        EXPECT_EQ(plain(rig.writes(0)), (std::vector<Write>{{0, 387, k.data}})) << k.value;
        EXPECT_TRUE(rig.writes(1).empty());
    }
}

TEST(VoiceModulation, EachRowWritesOnlyThatVoicesRegisters)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // Each voice's registers sit 256 addresses after the previous voice's, so voice 2 adds 512 to
    // each base address.
    const int V = 256 * 2;  // voice 2
    const uint16_t freq = operatorFrequencyWord(2, 0, false);
    struct Case {
        int layer, row, block;
        float value;
        std::vector<Write> writes;
    } cases[] = {
        {1, paramspace::RowEnvRate1, kOp1, 50.0f, {{0, static_cast<uint16_t>(4180 + V), egsRate(50)}}},
        {0, paramspace::RowEnvLevel1 + 3, kOp6, 20.0f, {{0, static_cast<uint16_t>(4195 + V), egsLevel(20)}}},
        {0, paramspace::RowDetune, 2, -3.0f, {{0, static_cast<uint16_t>(4146 + V), egsDetune(4)}}},
        {0, paramspace::RowCoarse, 1, 2.0f,
         {{0, static_cast<uint16_t>(4130 + V), static_cast<uint8_t>(freq >> 8)},
          {0, static_cast<uint16_t>(4131 + V), static_cast<uint8_t>(freq & 0xFF)}}},
        {0, paramspace::RowAlgorithm, 0, 5.0f, {{1, static_cast<uint16_t>(8256 + V), 4}}},
        {0, paramspace::RowFeedback, 0, 6.0f, {{1, static_cast<uint16_t>(8272 + V), 6}}},
        {0, paramspace::RowExtPan, 3, -64.0f, {{1, static_cast<uint16_t>(8243 + V), 0xC0}}},
        {0, paramspace::RowExtNoise, 4, 5.0f, {{1, static_cast<uint16_t>(8212 + V), 5}}},
        {0, paramspace::RowExtPitchEnv, 1, 0.0f, {{0, static_cast<uint16_t>(8195 + V), 1}}},
        {0, paramspace::RowExtVibrato, 1, 1.0f, {{0, static_cast<uint16_t>(8201 + V), 0}}},
        {0, paramspace::RowOutputLevel, kOp1, 10.0f, {}},
    };
    // Every row writes exactly its listed registers on its own layer and nothing on the other; the
    // output-level row writes nothing.
    for (const Case& k : cases) {
        rig.clear();
        c.applyVoiceModulation(2, patchId(k.layer, k.row, k.block), k.value);
        EXPECT_EQ(plain(rig.writes(k.layer)), k.writes) << "row " << k.row;
        EXPECT_TRUE(rig.writes(1 - k.layer).empty()) << "row " << k.row;
    }
    // The change goes only into voice 2's patch copy; voice 0's copy and the layer's current patch
    // keep their rates.
    EXPECT_EQ(c.patches().voicePatch(1, 2)->op[kOp1].rates[0], 50);
    EXPECT_NE(c.patches().voicePatch(1, 0)->op[kOp1].rates[0], 50) << "other voices keep their copies";
    EXPECT_EQ(c.patches().current(1)->op[kOp1].rates[0], 99) << "the layer's patch is not touched";
    EXPECT_EQ(c.patches().voicePatch(0, 2)->op[kOp1].outputLevel, 10);

    rig.clear();
    // Voice 16 is out of range and id 200 is not a patch parameter, so neither call writes
    // anything.
    c.applyVoiceModulation(16, patchId(0, paramspace::RowEnvRate1), 10.0f);
    c.applyVoiceModulation(0, 200, 10.0f);  // a layer setting, not a patch parameter
    EXPECT_TRUE(rig.writes(0).empty() && rig.writes(1).empty());
}

// These rows write no register; they change only voice 4's pitch-envelope level and LFO fields.
// Voice 5 keeps the defaults of 50 and speed 35.
TEST(VoiceModulation, PitchEnvelopeAndLfoRowsReachOneVoicesState)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    rig.clear();
    c.applyVoiceModulation(4, patchId(0, paramspace::RowPitchEnvLevel1 + 1), 20.0f);
    c.applyVoiceModulation(4, patchId(0, paramspace::RowLfoSpeed), 70.0f);
    c.applyVoiceModulation(4, patchId(0, paramspace::RowLfoWave), 3.0f);
    EXPECT_TRUE(rig.writes(0).empty());
    EXPECT_EQ(c.layerState().voiceLogic(0).voices[4].pegLevel[1], 70);
    EXPECT_EQ(c.layerState().voiceLogic(0).voices[5].pegLevel[1], 50);
    EXPECT_EQ(c.layerState().block(0).lfos[4].speed, 70);
    EXPECT_EQ(c.layerState().block(0).lfos[4].wave, 3);
    EXPECT_EQ(c.layerState().block(0).lfos[5].speed, 35);
}

// Routing velocity to operator 6's first rate makes the host report the id once with 2. A note
// with velocity 127 then writes the rate registers of its own voice, voice 1, only, and reports
// the new value with 1. That value, rounded, is stored in voice 1's patch copy, while voice 2
// keeps 99.
TEST(VoiceModulation, ARoutedSourceWritesOnlyThePlayingVoice)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    const uint32_t id = patchId(0, paramspace::RowEnvRate1, kOp6);
    rig.listener.reports.clear();
    c.setModulationText("SOURCE=POLYVEL;DESTINATION=A:OP6 ENVRATE1;AMOUNT=-50\n", 1);
    EXPECT_EQ(rig.listener.count(static_cast<uint16_t>(id), 2), 1u) << "the host marks the routed id";

    c.midiMessage(0x90, 60, 1);  // voice 0
    rig.clear();
    rig.listener.reports.clear();
    c.midiMessage(0x90, 62, 127);  // voice 1
    std::set<int> voices;
    // Voice index is (address - 4160) >> 8; only low bytes 0x40..0x57 count.
    for (const auto& w : rig.writes(0))
        if (w.chip == 0 && w.address >= 4160 && (w.address & 0xFF) >= 0x40 && (w.address & 0xFF) < 0x58)
            voices.insert((w.address - 4160) >> 8);
    EXPECT_EQ(voices, std::set<int>{1});
    float value = 0.0f;
    ASSERT_TRUE(rig.listener.last(static_cast<uint16_t>(id), 1, value));
    EXPECT_LT(value, 99.0f);
    EXPECT_EQ(c.patches().voicePatch(0, 1)->op[kOp6].rates[0], static_cast<uint8_t>(std::lround(value)));
    EXPECT_EQ(c.patches().voicePatch(0, 2)->op[kOp6].rates[0], 99);
}
