/*
 * Tests ParameterAction, which combines a parameter's base value with modulator routes and reports
 * each result to a ParameterActionListener, together with the shape functions it uses. Tests drive
 * it as a host would: init binds an index, id, descriptor and listener and reports at once.
 * setValue, resetValue, setCombineMode and every route change or modulator update then recompute
 * and report again. Routes subscribe the action to their source and control modulators, and either
 * side unlinks the other when destroyed. Fixture values are chosen so each expected number can be
 * traced by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "framework/ParameterAction.h"

using namespace VSQ;

namespace {

// One parameterModulated call as the listener received it, kept in arrival order.
struct Report {
    float value;
    uint64_t index;
    uint16_t id;
    bool modulated;
};

// Records every report and trigger so tests can check both the last value and how many calls a
// step caused.
struct RecordingListener : ParameterActionListener {
    void parameterModulated(float value, uint64_t index, uint16_t id, bool modulated) override {
        reports.push_back({value, index, id, modulated});
    }
    void actionTriggered(uint64_t index, uint16_t id, uint8_t on, uint8_t flag) override {
        triggers.push_back({index, id, on, flag});
    }
    // Only valid after at least one report; init always provides one in these tests.
    const Report& last() const { return reports.back(); }
    std::vector<Report> reports;
    struct Trigger {
        uint64_t index;
        uint16_t id;
        uint8_t on, flag;
    };
    std::vector<Trigger> triggers;
};

// A ranged source with a settable range.
struct RangedSource : Modulator {
    // lo and hi are public, so a test can give a zero-width range (lo == hi) to hit the
    // division-free paths.
    RangedSource(float lo, float hi) : lo(lo), hi(hi) {}
    int getRangeKind() override { return kRangeRanged; }
    float getRangeMin() override { return lo; }
    float getRangeMax() override { return hi; }
    float lo, hi;
};

struct OddKindSource : Modulator {
    // A range kind outside the known ones: as a source it passes its value through, and as a
    // control it weighs 1.
    int getRangeKind() override { return 5; }
};

// The default modes mask 15 is 1 | 2 | 4 | 8, allowing Replace, Offset, Accum and Scale. Tests
// pass a narrower mask to check refusals, and options to switch descriptor behaviour.
ParameterInfo descriptor(float min, float max, float def, uint8_t modes = 15, uint8_t options = 0) {
    ParameterInfo d("Cutoff", ParameterInfo::Continuous, modes, 0, min, max, def);
    d.options = options;
    return d;
}

struct ActionTest : ::testing::Test {
    // Range -20..10 with base 2, so paramMax is 10 and a unipolar 0.5 offset gives 2 + 5 = 7.
    ParameterInfo desc = descriptor(-20.0f, 10.0f, 2.0f);
    RecordingListener listener;
    ParameterAction action;
    // Index 3 and id 42 let tests check that reports carry the values given to init.
    void SetUp() override { action.init(3, 42, &desc, &listener); }
};

} // namespace

// The type traits pin actions in place, and the resizes check that element addresses survive
// growth. This holds both within a ParameterActionVector and when the outer table reallocates, so
// raw pointers held by modulators stay valid.
TEST(ParameterActionType, ActionsNeverMove) {
    static_assert(!std::is_copy_constructible_v<ParameterAction>);
    static_assert(!std::is_move_constructible_v<ParameterAction>);
    static_assert(!std::is_copy_assignable_v<ParameterAction>);
    static_assert(!std::is_move_assignable_v<ParameterAction>);

    ParameterActionVector v(1);
    ParameterAction* first = &v[0];
    v.resize(200);
    EXPECT_EQ(&v[0], first);
    std::vector<ParameterActionVector> table(1);
    table[0].resize(4);
    ParameterAction* held = &table[0][2];
    table.resize(100);
    EXPECT_EQ(&table[0][2], held);
}

// ---- shapes ----------------------------------------------------------------------

namespace {
// The bipolar columns follow from the unipolar ones as 2·f((b + 1) / 2) − 1. For example, code 2
// gives 0.0625 at x = 0.25, so at b = −0.5 it gives 2 × 0.0625 − 1 = −0.875.
struct ShapeRow {
    int32_t code;
    float unipolarQuarter;  // shape of x = 0.25
    float unipolarHalf;     // shape of x = 0.5
    float bipolarMinusHalf; // shape of b = -0.5 (x = 0.25)
    float bipolarZero;      // shape of b = 0 (x = 0.5)
};
} // namespace

// Exact equality is intended: each expected value is a power-of-two fraction or the same float
// sqrt expression.
TEST(Shapes, EveryCodeGivesItsExactValue) {
    const ShapeRow rows[] = {
        {0, 0.25f, 0.5f, -0.5f, 0.0f},
        {1, 0.75f, 0.5f, 0.5f, 0.0f},
        {2, 0.0625f, 0.25f, -0.875f, -0.5f},
        {3, 0.9375f, 0.75f, 0.875f, 0.5f},
        {4, 0.015625f, 0.125f, -0.96875f, -0.75f},
        {5, 0.984375f, 0.875f, 0.96875f, 0.75f},
        {6, 0.5f, std::sqrt(0.5f), 0.0f, 2.0f * (std::sqrt(0.5f) - 0.5f)},
        {7, 0.5f, 1.0f - std::sqrt(0.5f), 0.0f, 2.0f * (0.5f - std::sqrt(0.5f))},
        {8, 0.0f, 1.0f, -1.0f, 1.0f},
        {9, 1.0f, 0.0f, 1.0f, -1.0f},
        {10, 0.25f, 0.5f, -0.5f, 0.0f},  // unknown codes are linear
        {-3, 0.25f, 0.5f, -0.5f, 0.0f},
    };
    for (const ShapeRow& r : rows) {
        EXPECT_EQ(shapeUnipolar(r.code, 0.25f), r.unipolarQuarter) << r.code;
        EXPECT_EQ(shapeUnipolar(r.code, 0.5f), r.unipolarHalf) << r.code;
        EXPECT_EQ(shapeBipolar(r.code, -0.5f), r.bipolarMinusHalf) << r.code;
        EXPECT_EQ(shapeBipolar(r.code, 0.0f), r.bipolarZero) << r.code;
    }
}

// A negative input clamps to a zero root: kShapeSqrtInv gives 1 − 0. For bipolar −3, x = −1 gives
// root 0, so 2 × 0 − 1 = −1.
TEST(Shapes, SquareRootsOfNegativeInputsAreZero) {
    EXPECT_EQ(shapeUnipolar(kShapeSqrt, -0.25f), 0.0f);
    EXPECT_EQ(shapeUnipolar(kShapeSqrtInv, -0.25f), 1.0f);
    EXPECT_EQ(shapeBipolar(kShapeSqrt, -3.0f), -1.0f);
}

// ---- combine modes -------------------------------------------------------------------

namespace {
enum SourceKind { Uni, Bi, KeyTrack, Raw, Odd };

// One modulator of every range kind: unipolar, bipolar, ranged -127..127,
// ranged 0..127 and an unknown kind.
struct OneOfEachKind {
    // The comment above lists the order of these members, and that order must match SourceKind,
    // since get indexes the array by the enum value.
    GenericFloatModulator uni;
    PitchBendModulator bi;
    KeyTrackModulator kt;
    MIDI7ModulatorRaw raw;
    OddKindSource odd;
    Modulator* get(SourceKind k) {
        Modulator* all[] = {&uni, &bi, &kt, &raw, &odd};
        return all[k];
    }
};

// sourceMin and sourceMax of ±9999 keep the route range out of the way unless a row tests it.
struct CombineRow {
    const char* what;
    uint8_t mode;
    SourceKind kind;
    float sourceValue;
    float offset, amount, sourceMin, sourceMax;
    int32_t function;
    bool rescale;
    float expect;
    bool modulated;
};
} // namespace

// Descriptor -20..10, base 2: paramMax is 10.
TEST_F(ActionTest, EachCombineModeAndSourceKindGivesItsExactValue) {
    // Worked rows: in offset mode an out-of-range unipolar source adds the bound itself, unscaled
    // by offset or amount (2 + 0.3 = 2.3). A ranged source adds value × amount (2 + 64 × 0.125 =
    // 10). Rescaling divides by the range width and multiplies by paramMax (12.7 / 254 × 10 =
    // 0.5). Scale mode multiplies the base, so Raw 20 / paramMax 10 gives a factor of 2 and 2 × 2
    // = 4. Replace ignores the base (0.3 × 10 = 3).
    const CombineRow rows[] = {
        {"offset unipolar", 2, Uni, 0.5f, 0, 1, -9999, 9999, 0, false, 7.0f, true},
        {"offset squared with offset and amount", 2, Uni, 0.5f, 0.25f, 2, -9999, 9999, 2, false, 12.0f - 2.0f, true},
        {"offset unipolar above max gives max", 2, Uni, 0.5f, 9, 9, -9999, 0.3f, 0, false, 2.3f, true},
        {"offset unipolar below min gives min", 2, Uni, -0.5f, 9, 9, -0.2f, 9999, 0, false, 1.8f, true},
        {"offset bipolar", 2, Bi, 0.5f, 0, 1, -9999, 9999, 0, false, 7.0f, true},
        {"offset bipolar switch low", 2, Bi, -1.0f, 0, 1, -9999, 9999, 8, false, -8.0f, true},
        {"offset bipolar switch-inv with offset", 2, Bi, -1.0f, -0.5f, 1, -9999, 9999, 9, false, 7.0f, true},
        {"offset ranged ignores offset and function", 2, KeyTrack, 12.0f, 3, 0.5f, -9999, 9999, 3, false, 8.0f, true},
        {"offset ranged rescaled to the parameter", 2, KeyTrack, 12.7f, 0, 1, -9999, 9999, 0, true, 2.5f, true},
        {"offset ranged ignores the route range", 2, Raw, 64.0f, 0, 0.125f, 0, 1, 0, false, 10.0f, true},
        {"offset other kind passes the value", 2, Odd, 3.0f, 5, 5, 0, 1, 1, false, 5.0f, true},
        {"offset clamps at max", 2, Uni, 1.0f, 0, 3, -9999, 9999, 0, false, 10.0f, true},
        {"offset clamps at min", 2, Uni, 1.0f, 0, -5, -9999, 9999, 0, false, -20.0f, true},
        {"replace unipolar", 1, Uni, 0.3f, 0, 1, -9999, 9999, 0, false, 3.0f, true},
        {"replace clamps", 1, Uni, 1.0f, 0, -4, -9999, 9999, 0, false, -20.0f, true},
        {"accum once", 4, Uni, 0.1f, 0, 1, -9999, 9999, 0, false, 3.0f, true},
        {"scale unipolar", 8, Uni, 0.5f, 0, 1, -9999, 9999, 0, false, 1.0f, true},
        {"scale with offset and amount", 8, Uni, 0.5f, 0.25f, 2, -9999, 9999, 0, false, 3.0f, true},
        {"scale above max uses max", 8, Uni, 0.5f, 0, 1, -9999, 0.25f, 0, false, 0.5f, true},
        {"scale below min uses min", 8, Uni, 0.1f, 0, 1, 0.75f, 9999, 0, false, 1.5f, true},
        {"scale ranged divided by paramMax", 8, Raw, 20.0f, 0, 1, 0, 1, 0, false, 4.0f, true},
        {"scale bipolar", 8, Bi, -0.5f, 0, 1, -9999, 9999, 0, false, -1.0f, true},
    };
    for (const CombineRow& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh set of modulators for each row keeps one row's activity or values from leaking
        // into the next.
        OneOfEachKind kinds;
        Modulator* src = kinds.get(r.kind);
        src->value = r.sourceValue;
        src->setActive(true);

        // A local action is used so each row starts with a zero accumulator and the given mode.
        // clearRoutes at the end unsubscribes it before the row's modulators go out of scope.
        ParameterAction a;
        a.init(0, 1, &desc, &listener);
        ASSERT_TRUE(a.setCombineMode(r.mode));
        ModRoute route;
        route.source = src;
        route.offset = r.offset;
        route.amount = r.amount;
        route.sourceMin = r.sourceMin;
        route.sourceMax = r.sourceMax;
        route.sourceFunction = r.function;
        route.rescale = r.rescale;
        a.addRoute(route);
        EXPECT_FLOAT_EQ(listener.last().value, r.expect);
        EXPECT_EQ(listener.last().modulated, r.modulated);
        a.clearRoutes();
    }
}

// Without routes every mode reports the clamped base: setValue(55) stores 10. A default outside
// the descriptor is also clamped at init (7 becomes 1 on 0..1).
TEST_F(ActionTest, WithoutRoutesTheClampedBaseValueIsReportedUnmodulated) {
    ASSERT_EQ(listener.reports.size(), 1u); // init reports at once
    EXPECT_EQ(listener.last().value, 2.0f);
    EXPECT_EQ(listener.last().index, 3u);
    EXPECT_EQ(listener.last().id, 42);
    EXPECT_FALSE(listener.last().modulated);
    action.setValue(55.0f);
    EXPECT_EQ(action.getBaseValue(), 10.0f);
    EXPECT_EQ(listener.last().value, 10.0f);
    for (uint8_t mode : {1, 4, 8}) {
        action.setCombineMode(mode);
        EXPECT_EQ(listener.last().value, 10.0f);
        EXPECT_FALSE(listener.last().modulated);
    }
    ParameterInfo outside = descriptor(0.0f, 1.0f, 7.0f);
    action.init(0, 1, &outside, &listener);
    EXPECT_EQ(action.getBaseValue(), 1.0f);
}

// A route whose source is inactive adds nothing. After set() activates it, it adds 0.5 × 10. A
// route with a null source is still stored but ignored.
TEST_F(ActionTest, InactiveAndNullSourcesDoNotCount) {
    GenericFloatModulator m;
    m.value = 0.5f;
    ModRoute r;
    r.source = &m;
    action.addRoute(r);
    EXPECT_EQ(listener.last().value, 2.0f);
    EXPECT_FALSE(listener.last().modulated);
    m.set(0.5f); // trigger protocol switches it on
    EXPECT_EQ(listener.last().value, 7.0f);
    EXPECT_TRUE(listener.last().modulated);
    r.source = nullptr;
    action.addRoute(r);
    EXPECT_EQ(action.getRoutes().size(), 2u);
    EXPECT_EQ(listener.last().value, 7.0f);
}

// In Replace mode the first counted route wins (a gives 0.3 × 10 = 3). apply() naming a route's
// own source uses that source even while it is inactive (b gives 6). A modulator that no route
// reads reports the base unmodulated. A reset apply with no source reports the base marked as
// modulated.
TEST_F(ActionTest, ReplaceReportsTheFirstCountedRouteOrTheChangedOne) {
    GenericFloatModulator a, b;
    a.value = 0.3f;
    b.value = 0.6f;
    a.setActive(true);
    b.setActive(true);
    ASSERT_TRUE(action.setCombineMode(kCombineReplace));
    action.addRoute(ModRoute{.source = &a});
    action.addRoute(ModRoute{.source = &b});
    EXPECT_FLOAT_EQ(listener.last().value, 3.0f);
    b.setActive(false);
    action.apply(&b, false); // the changed source counts even when inactive
    EXPECT_FLOAT_EQ(listener.last().value, 6.0f);
    EXPECT_TRUE(listener.last().modulated);
    GenericFloatModulator stranger;
    action.apply(&stranger, false);
    EXPECT_EQ(listener.last().value, 2.0f);
    EXPECT_FALSE(listener.last().modulated);
    action.apply(nullptr, true); // reset: the base value, flagged
    EXPECT_EQ(listener.last().value, 2.0f);
    EXPECT_TRUE(listener.last().modulated);
}

// A modulator read by another remaining route (here as its source) stays subscribed until
// no route reads it; an action gone before its modulators leaves them nothing to call.
TEST(RouteSubscriptions, SharedModulatorsStaySubscribedWhileARouteReadsThem) {
    ParameterInfo desc = descriptor(0.0f, 1.0f, 0.2f);
    RecordingListener listener;
    GenericFloatModulator source, control, shared;
    {
        auto action = std::make_unique<ParameterAction>();
        action->init(0, 0, &desc, &listener);
        action->addRoute(ModRoute{.source = &source, .control = &shared});
        action->addRoute(ModRoute{.source = &shared});
        action->removeRoute(&source);
        EXPECT_FALSE(source.hasListener(action.get()));
        EXPECT_TRUE(shared.hasListener(action.get()));
        action->removeRoute(&shared);
        EXPECT_FALSE(shared.hasListener(action.get()));

        // These routes are left in place on purpose, so destroying the action at the closing brace
        // must unsubscribe it from source and control, which outlive it.
        action->addRoute(ModRoute{.source = &source, .control = &control});
        action->addRoute(ModRoute{.source = &source});
    }
}

// Descriptor 0..1 with base 0.2. Each apply adds 0.1 to the running sum: 0.3, 0.4, 0.5. A reset,
// from resetValue or a resetting notifyApply, zeroes the sum and applies once, giving 0.2 + 0.1.
// After 20 more applies the sum is 2.1 but the report is clamped to 1. clearRoutes zeroes the sum
// and returns the mode to Offset.
TEST(Accumulation, AddsTheRoutesOnEveryApplyUntilReset) {
    ParameterInfo desc = descriptor(0.0f, 1.0f, 0.2f);
    RecordingListener listener;
    ParameterAction action;
    action.init(0, 0, &desc, &listener);
    ASSERT_TRUE(action.setCombineMode(kCombineAccum));
    GenericFloatModulator m;
    ModRoute r;
    r.source = &m;
    action.addRoute(r); // inactive: nothing accumulates
    EXPECT_FLOAT_EQ(listener.last().value, 0.2f);
    m.value = 0.1f;
    m.setActive(true);
    std::vector<float> seen;
    for (int i = 0; i < 3; ++i) {
        m.notifyApply(false);
        seen.push_back(listener.last().value);
    }
    EXPECT_FLOAT_EQ(seen[0], 0.3f);
    EXPECT_FLOAT_EQ(seen[1], 0.4f);
    EXPECT_FLOAT_EQ(seen[2], 0.5f);
    action.resetValue(0.2f);
    EXPECT_FLOAT_EQ(listener.last().value, 0.3f);
    EXPECT_FLOAT_EQ(action.getAccumulator(), 0.1f);
    m.notifyApply(true); // a resetting apply from the source restarts too
    EXPECT_FLOAT_EQ(listener.last().value, 0.3f);
    for (int i = 0; i < 20; ++i)
        m.notifyApply(false);
    EXPECT_EQ(listener.last().value, 1.0f); // clamped report, the sum keeps growing
    EXPECT_GT(action.getAccumulator(), 2.0f);
    action.clearRoutes();
    EXPECT_EQ(action.getAccumulator(), 0.0f);
    EXPECT_EQ(action.getCombineMode(), kCombineOffset);
    EXPECT_FLOAT_EQ(listener.last().value, 0.2f);
}

// Mask 3 allows only Replace (1) and Offset (2). A refused mode keeps the old mode and sends no
// report. An accepted mode reports once. An action never bound by init refuses every mode.
TEST(CombineModes, ModesOutsideTheMaskAreRefused) {
    ParameterInfo desc = descriptor(0.0f, 1.0f, 0.5f, 3);
    RecordingListener listener;
    ParameterAction action;
    action.init(0, 0, &desc, &listener);
    size_t reports = listener.reports.size();
    EXPECT_FALSE(action.setCombineMode(kCombineScale));
    EXPECT_FALSE(action.setCombineMode(kCombineAccum));
    EXPECT_FALSE(action.setCombineMode(0));
    EXPECT_EQ(action.getCombineMode(), kCombineOffset);
    EXPECT_EQ(listener.reports.size(), reports);
    EXPECT_TRUE(action.setCombineMode(kCombineReplace));
    EXPECT_EQ(action.getCombineMode(), kCombineReplace);
    EXPECT_EQ(listener.reports.size(), reports + 1);
    // A mixed value that touches the mask is stored but combines nothing.
    EXPECT_TRUE(action.setCombineMode(kCombineReplace | kCombineScale));
    EXPECT_EQ(listener.reports.size(), reports + 1);
    ParameterAction unbound;
    EXPECT_FALSE(unbound.setCombineMode(kCombineOffset));
}

TEST(ResetValue, InvertedDescriptorsCountFromTheMaximum) {
    // Options 0x08 makes resetValue count down from the maximum, so 127 − 10 = 117 becomes the
    // base.
    ParameterInfo desc = descriptor(0.0f, 127.0f, 0.0f, 15, 0x08);
    RecordingListener listener;
    ParameterAction action;
    action.init(0, 0, &desc, &listener);
    action.resetValue(10.0f);
    EXPECT_EQ(action.getBaseValue(), 117.0f);
    EXPECT_EQ(listener.last().value, 117.0f);
}

// A NaN base is rejected and the old value 2 is kept. A NaN source, even with a range wide enough
// not to clip it, still leaves the report at 2 in every mode.
TEST_F(ActionTest, NotANumberNeverLeavesTheClamp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    action.setValue(nan);
    EXPECT_EQ(action.getBaseValue(), 2.0f);
    EXPECT_EQ(listener.last().value, 2.0f);
    GenericFloatModulator m;
    m.set(nan);
    action.addRoute(ModRoute{.source = &m, .sourceMin = -1e38f, .sourceMax = 1e38f});
    EXPECT_EQ(listener.last().value, 2.0f);
    for (uint8_t mode : {1, 4, 8}) {
        action.setCombineMode(mode);
        EXPECT_FALSE(std::isnan(listener.last().value)) << int(mode);
        EXPECT_EQ(listener.last().value, 2.0f) << int(mode);
    }
}

// A rescaled ranged source of zero width adds its raw value (2 + 4 = 6). A zero-width control
// weighs (5.25 − 5) = 0.25, so 2 + 5 × 0.25. With paramMax 0, a ranged scale factor is the raw
// value 2, so −0.5 × 2 = −1.
TEST_F(ActionTest, ZeroWidthRangesSkipTheDivision) {
    RangedSource flat(5.0f, 5.0f);
    flat.set(4.0f);
    action.addRoute(ModRoute{.source = &flat, .rescale = true});
    EXPECT_EQ(listener.last().value, 6.0f);
    action.clearRoutes();
    // A zero-width control normalises to (value - min) unshaped by a division.
    GenericFloatModulator src;
    src.set(0.5f);
    flat.set(5.25f);
    action.addRoute(ModRoute{.source = &src, .control = &flat});
    EXPECT_FLOAT_EQ(listener.last().value, 2.0f + 5.0f * 0.25f);
    // A zero maximum does not divide a ranged scale factor.
    ParameterInfo zeroMax = descriptor(-1.0f, 0.0f, -0.5f);
    ParameterAction a;
    a.init(0, 0, &zeroMax, &listener);
    a.setCombineMode(kCombineScale);
    RangedSource r(0.0f, 4.0f);
    r.set(2.0f);
    a.addRoute(ModRoute{.source = &r});
    EXPECT_EQ(listener.last().value, -1.0f);
}

namespace {
struct ControlRow {
    const char* what;
    SourceKind kind;
    float controlValue;
    int32_t function;
    float weight;
};
} // namespace

// Weights traced: KeyTrack spans −127..127, so (63.5 + 127) / 254 = 0.75. Raw spans 0..127, so
// 63.5 / 127 = 0.5, and shape 1 maps 0.5 to 0.5. Bipolar controls keep their sign, and shape 8
// turns 0.2 into 1.
TEST_F(ActionTest, ControlsWeightTheRouteByTheirOwnRange) {
    const ControlRow rows[] = {
        {"unipolar", Uni, 0.5f, 0, 0.5f},
        {"unipolar squared", Uni, 0.5f, 2, 0.25f},
        {"bipolar", Bi, -0.5f, 0, -0.5f},
        {"bipolar switch", Bi, 0.2f, 8, 1.0f},
        {"ranged normalised", KeyTrack, 63.5f, 0, 0.75f},
        {"ranged normalised then shaped", Raw, 63.5f, 1, 0.5f},
        {"other kind weighs 1", Odd, 0.1f, 0, 1.0f},
    };
    GenericFloatModulator src;
    // 0.4 × paramMax 10 = 4; each row expects 2 + 4 × weight.
    src.set(0.4f); // contribution 4 before the weight
    for (const ControlRow& r : rows) {
        SCOPED_TRACE(r.what);
        OneOfEachKind kinds;
        Modulator* c = kinds.get(r.kind);
        c->value = r.controlValue;
        action.addRoute(ModRoute{.source = &src, .control = c, .controlFunction = r.function});
        EXPECT_FLOAT_EQ(listener.last().value, 2.0f + 4.0f * r.weight);
        action.clearRoutes();
    }
}

// An unranged control blends the scale factor toward 1 as v = base × ((1 − c) + c × s). A ranged
// control leaves the plain source factor, so 2 × 0.5 = 1. The second addRoute replaces the first
// because both read src.
TEST_F(ActionTest, ScaleBlendsByAnUnrangedControl) {
    GenericFloatModulator src, ctl;
    src.set(0.5f);
    ctl.set(0.25f);
    action.setCombineMode(kCombineScale);
    action.addRoute(ModRoute{.source = &src, .control = &ctl});
    // v = 2 x ((1 - 0.25) + 0.25 x 0.5)
    EXPECT_FLOAT_EQ(listener.last().value, 1.75f);
    KeyTrackModulator ranged;
    ranged.set(100.0f);
    action.addRoute(ModRoute{.source = &src, .control = &ranged});
    EXPECT_FLOAT_EQ(listener.last().value, 1.0f); // ranged control: plain factor
}

// Adding a route for a source already routed replaces the old route, dropping its control, and
// keeps a single subscription. Amount 2 gives 0.1 × 2 × 10 + 2 = 4.
TEST_F(ActionTest, RoutesSubscribeOnceAndAreReplacedBySource) {
    GenericFloatModulator src, ctl;
    src.set(0.1f);
    action.addRoute(ModRoute{.source = &src, .control = &ctl});
    action.addRoute(ModRoute{.source = &src, .amount = 2.0f});
    ASSERT_EQ(action.getRoutes().size(), 1u);
    EXPECT_EQ(action.getRoutes()[0].control, nullptr);
    EXPECT_EQ(src.getListeners().size(), 1u);
    EXPECT_FLOAT_EQ(listener.last().value, 4.0f);

    action.removeRoute(&src);
    EXPECT_TRUE(action.getRoutes().empty());
    EXPECT_FALSE(src.hasListener(&action));
    EXPECT_FALSE(ctl.hasListener(&action)); // the replaced route's control let go with it
    EXPECT_EQ(listener.last().value, 2.0f);
    size_t before = listener.reports.size();
    // Removing a source with no route still recomputes and reports, adding exactly one report.
    action.removeRoute(&src); // applies in every case
    EXPECT_EQ(listener.reports.size(), before + 1);

    action.addRoute(ModRoute{.source = &src, .control = &ctl});
    action.clearRoutes();
    EXPECT_TRUE(src.getListeners().empty());
    EXPECT_TRUE(ctl.getListeners().empty());
}

// Shrinking a ParameterActionVector destroys the surplus actions, and each leaves its source's
// listener list. A destroyed source removes its whole route. A destroyed control only nulls the
// control of the route that used it, so that route keeps working unweighted.
TEST(Lifetime, DestroyedActionsAndSourcesUnlinkEachOther) {
    ParameterInfo desc = descriptor(0.0f, 1.0f, 0.0f);
    RecordingListener listener;
    GenericFloatModulator src;
    {
        ParameterActionVector actions(3);
        for (size_t i = 0; i < 3; ++i) {
            actions[i].init(i, 0, &desc, &listener);
            actions[i].addRoute(ModRoute{.source = &src});
        }
        EXPECT_EQ(src.getListeners().size(), 3u);
        actions.resize(1); // surplus actions leave their sources' lists
        EXPECT_EQ(src.getListeners().size(), 1u);
    }
    EXPECT_TRUE(src.getListeners().empty());
    src.set(0.5f); // nobody left to call

    ParameterAction action;
    action.init(0, 0, &desc, &listener);
    GenericFloatModulator other;
    {
        GenericFloatModulator gone, weight;
        action.addRoute(ModRoute{.source = &gone});
        action.addRoute(ModRoute{.source = &other, .control = &weight});
    }
    ASSERT_EQ(action.getRoutes().size(), 1u);
    EXPECT_EQ(action.getRoutes()[0].source, &other);
    EXPECT_EQ(action.getRoutes()[0].control, nullptr);
    other.set(0.5f);
    EXPECT_EQ(listener.last().value, 0.5f);
}

// One set() sends actionTriggered to every listening action in subscription order, carrying each
// action's index and id, on = 1 and flag = 0. The applies and reports follow only after all the
// triggers.
TEST(Triggers, ReachTheListenerWithIndexAndId) {
    ParameterInfo desc = descriptor(0.0f, 1.0f, 0.0f);
    RecordingListener listener;
    ParameterActionVector actions(2);
    GenericFloatModulator src;
    for (size_t i = 0; i < 2; ++i) {
        actions[i].init(i + 4, 9, &desc, &listener);
        actions[i].addRoute(ModRoute{.source = &src});
    }
    listener.reports.clear();
    src.set(0.25f);
    ASSERT_EQ(listener.triggers.size(), 2u);
    EXPECT_EQ(listener.triggers[0].index, 4u);
    EXPECT_EQ(listener.triggers[1].index, 5u);
    EXPECT_EQ(listener.triggers[1].id, 9);
    EXPECT_EQ(listener.triggers[1].on, 1);
    EXPECT_EQ(listener.triggers[1].flag, 0);
    ASSERT_EQ(listener.reports.size(), 2u); // every trigger first, then the applies
    EXPECT_EQ(listener.reports[0].value, 0.25f);

    std::vector<ParameterActionVector> table;
    table.push_back(std::move(actions));
    // clearActionTableRoutes clears the routes of every action in the table, so src is left with
    // no listeners.
    clearActionTableRoutes(table);
    EXPECT_TRUE(src.getListeners().empty());
}
