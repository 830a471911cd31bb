/*
 * Checks the range every modulator class reports, the static helpers that turn keys, 7-bit
 * controller values and 14-bit bends into values, and the listener protocol. OrderLog writes every
 * listener's calls into one shared vector, so tests can assert that set() sends triggered to each
 * listener, in the order they were added, before any apply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VNL/PlatformTools.h"
#include "framework/ModActionVoice.h"
#include "framework/Modulator.h"

using namespace VSQ;

namespace {

// Range kind, minimum and maximum as the modulator reports them.
struct Range {
    int kind;
    float min, max;
};

Range rangeOf(Modulator& m) { return {m.getRangeKind(), m.getRangeMin(), m.getRangeMax()}; }

void expectRange(Modulator& m, Range r, const char* what) {
    Range got = rangeOf(m);
    EXPECT_EQ(got.kind, r.kind) << what;
    EXPECT_EQ(got.min, r.min) << what;
    EXPECT_EQ(got.max, r.max) << what;
}

// Logs the protocol calls of several listeners in one sequence.
struct OrderLog : ModListener {
    OrderLog(std::string name, std::vector<std::string>* out) : name(std::move(name)), out(out) {}
    void apply(Modulator* m, bool reset) override {
        out->push_back(name + ".apply(" + std::to_string(m->value) + (reset ? ",reset)" : ")"));
    }
    void triggered(Modulator* m, uint8_t on, uint8_t flag) override {
        out->push_back(name + ".triggered(" + (m->active ? "active," : "inactive,") +
                       std::to_string(on) + "," + std::to_string(flag) + ")");
    }
    std::string name;
    std::vector<std::string>* out;
};

} // namespace

// Kinds seen here: 0 with 0..1, 1 with -1..1 for bend, 2 for raw and key ranges. The bipolar curve
// voice reports kind 1 with min 0 and max 1.
TEST(Modulators, EachClassReportsItsRange) {
    GenericFloatModulator generic;
    KeyTrackModulator keyTrack;
    MIDI7Modulator midi7;
    MIDI7ModulatorRaw raw;
    RandomModulator random;
    PitchBendModulator bend;
    PitchBendPosModulator bendUp;
    PitchBendNegModulator bendDown;
    StepActionVoice step;
    CurveActionVoice curve(kRangeBipolar);
    expectRange(generic, {0, 0.0f, 1.0f}, "generic");
    expectRange(keyTrack, {2, -127.0f, 127.0f}, "key track");
    expectRange(midi7, {0, 0.0f, 1.0f}, "midi7");
    expectRange(raw, {2, 0.0f, 127.0f}, "raw");
    expectRange(random, {0, 0.0f, 1.0f}, "random");
    expectRange(bend, {1, -1.0f, 1.0f}, "bend");
    expectRange(bendUp, {0, 0.0f, 1.0f}, "bend up");
    expectRange(bendDown, {0, 0.0f, 1.0f}, "bend down");
    expectRange(step, {2, 0.0f, 127.0f}, "step without block");
    expectRange(curve, {1, 0.0f, 1.0f}, "bipolar curve");
    EXPECT_EQ(keyTrack.centreKey, 60);
    EXPECT_EQ(keyTrack.keyScale, 1.0f);
    EXPECT_FALSE(generic.active);
    EXPECT_EQ(generic.value, 0.0f);
}

// keyValue is (key − centreKey) × keyScale, e.g. (72 − 64) × 0.5 = 4. bendValue is (bend14 −
// 8192)/8192. The up part keeps only positive bends; the down part is the size of negative ones.
TEST(Modulators, NoteAndBendValueRules) {
    KeyTrackModulator kt;
    EXPECT_EQ(kt.keyValue(60), 0.0f);
    EXPECT_EQ(kt.keyValue(72), 12.0f);
    EXPECT_EQ(kt.keyValue(48), -12.0f);
    kt.centreKey = 64;
    kt.keyScale = 0.5f;
    EXPECT_EQ(kt.keyValue(72), 4.0f);

    EXPECT_EQ(MIDI7Modulator::scaled(0), 0.0f);
    EXPECT_EQ(MIDI7Modulator::scaled(100), 100.0f * 0.007874016f);
    EXPECT_FLOAT_EQ(MIDI7Modulator::scaled(127), 1.0f);

    struct BendRow {
        uint16_t bend14;
        float bend, up, down;
    };
    const BendRow rows[] = {
        {0, -1.0f, 0.0f, 1.0f},
        {4096, -0.5f, 0.0f, 0.5f},
        {8192, 0.0f, 0.0f, 0.0f},
        {12288, 0.5f, 0.5f, 0.0f},
        {16383, 8191.0f / 8192.0f, 8191.0f / 8192.0f, 0.0f},
    };
    for (const BendRow& r : rows) {
        float b = PitchBendModulator::bendValue(r.bend14);
        EXPECT_EQ(b, r.bend) << r.bend14;
        EXPECT_EQ(PitchBendPosModulator::partOf(b), r.up) << r.bend14;
        EXPECT_EQ(PitchBendNegModulator::partOf(b), r.down) << r.bend14;
    }
}

// Adding `first` twice lists it once, so each call is logged once per listener: all triggered
// entries come before any apply.
TEST(Modulators, TriggerProtocolTellsEveryListenerThenAppliesInOrder) {
    std::vector<std::string> log;
    OrderLog first("a", &log), second("b", &log);
    GenericFloatModulator alt;
    alt.addListener(&first);
    alt.addListener(&second);
    alt.addListener(&first); // listed once
    alt.set(1.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"a.triggered(active,1,0)", "b.triggered(active,1,0)",
                                             "a.apply(1.000000)", "b.apply(1.000000)"}));
    // Alternation as the note path writes it: 1.0 then 0.0.
    log.clear();
    alt.set(0.0f);
    EXPECT_EQ(log.back(), "b.apply(0.000000)");

    alt.setActive(false); // keeps the value
    EXPECT_EQ(alt.getValue(), 0.0f);
    alt.removeListener(&first);
    EXPECT_EQ(alt.getListeners(), std::vector<ModListener*>{&second});
}

// Each randomize sends one triggered and one apply, so 50 draws log 100 entries; the seed makes
// the draws repeatable.
TEST(Modulators, RandomizeDrawsAFreshUnitValue) {
    std::vector<std::string> log;
    OrderLog l("r", &log);
    RandomModulator r;
    r.addListener(&l);
    seedRandom(7);
    std::vector<float> drawn;
    for (int i = 0; i < 50; ++i) {
        r.randomize();
        EXPECT_GE(r.value, 0.0f);
        EXPECT_LE(r.value, 1.0f);
        drawn.push_back(r.value);
    }
    EXPECT_NE(drawn[0], drawn[1]);
    EXPECT_TRUE(r.active);
    EXPECT_EQ(log.size(), 100u);
    EXPECT_EQ(log[0], "r.triggered(active,1,0)");
}
