/*
 * Tests the pure functions of the voice model, each working on a plain struct (OperatorScaling,
 * VoiceSlot, LfoState) that the step functions change in place. The functions covered are
 * keyOnLevel, with output level, velocity and keyboard scaling; portamentoStep with and without
 * glissando; the pitch envelope; the LFO, with its delay and key sync; controller sums; amplitude
 * and pitch modulation; and both pitch bends. Tests set fields, call a step repeatedly and check
 * exact values. Out-of-range inputs are shown to clamp to the same results as the nearest valid
 * ones.
 */
#include "controller/DX7Tables.h"
#include "controller/DX7VoiceModel.h"

#include <gtest/gtest.h>

#include <vector>

// ---- key-on level: keyboard scaling and velocity --------------------------------------------

namespace {

// Every other field keeps its default.
OperatorScaling op(int outputLevel)
{
    OperatorScaling o;
    o.outputLevel = outputLevel;
    return o;
}

} // namespace

// Output level 99 gives 15 and each level below adds 2, so 80 gives 15 + 38; level 0 and muted
// both give 255. With velocity sensitivity 7, code 0 is the loudest and is floored at 4.
TEST(KeyOnLevel, OutputLevelVelocityAndMute)
{
    EXPECT_EQ(keyOnLevel(op(99), 20136, 0), 15);
    EXPECT_EQ(keyOnLevel(op(0), 20136, 0), 255);
    EXPECT_EQ(keyOnLevel(op(80), 20136, 0), 15 + 2 * 19);

    OperatorScaling muted = op(99);
    muted.muted = true;
    EXPECT_EQ(keyOnLevel(muted, 20136, 0), 255);

    OperatorScaling sensitive = op(99);
    sensitive.velocitySens = 7;
    EXPECT_EQ(keyOnLevel(sensitive, 20136, 0), 4);     // loudest velocity: floor of 4
    EXPECT_EQ(keyOnLevel(sensitive, 20136, 127), 117); // 1 + (133 * 7 >> 3)
    EXPECT_EQ(keyOnLevel(sensitive, 20136, 60), 1 + ((100 * 7) >> 3)); // curve entry 15
}

TEST(KeyOnLevel, KeyboardScalingBothSidesOfTheBreakPoint)
{
    // Break point 39 (+21) is key group 19; pitch 20136 is group 20, pitch 0 group 1.
    struct Case {
        const char* what;
        int curveLeft, curveRight, depthLeft, depthRight;
        int pitch;
        int want;
    };
    const Case cases[] = {
        {"right +lin one group up", 0, 3, 0, 99, 20136, 15 + 2 * (19 - 7)},
        {"right -lin one group up", 0, 0, 0, 99, 20136, 15 + 2 * (19 + 7)},
        {"left -exp 18 groups down", 1, 0, 50, 0, 0, 15 + 2 * (19 + 23)},
        {"left +exp 18 groups down, floor at 0", 2, 0, 50, 0, 0, 15},
        {"depth 0 scales nothing", 1, 1, 0, 0, 0, 15 + 2 * 19},
    };
    for (const Case& c : cases) {
        OperatorScaling o = op(80);
        o.breakPoint = 39;
        o.leftCurve = c.curveLeft;
        o.rightCurve = c.curveRight;
        o.leftDepth = c.depthLeft;
        o.rightDepth = c.depthRight;
        // The right curve 3 takes 7 off the attenuation and curve 0 adds 7. The left curve 1 at
        // depth 50 adds 23, while curve 2 takes it off and stops at 0, leaving 15.
        EXPECT_EQ(keyOnLevel(o, c.pitch, 0), c.want) << c.what;
    }

    // Far below the break point the curve index saturates at 35 and the scaling at 127.
    OperatorScaling far = op(99);
    far.breakPoint = 99;
    far.leftCurve = 1;
    far.leftDepth = 99;
    EXPECT_EQ(keyOnLevel(far, 0, 0), 255);

    // The break-point offset of the key-0 option moves the break point by one key.
    OperatorScaling shifted = op(80);
    shifted.breakPoint = 40;
    shifted.rightCurve = 3;
    shifted.rightDepth = 99;
    EXPECT_EQ(keyOnLevel(shifted, 20136, 0), 15 + 2 * 19); // at the break point
    shifted.breakPointOffset = 20;
    EXPECT_EQ(keyOnLevel(shifted, 20136, 0), 15 + 2 * 12); // one group above it

    // Gives 38, the 2 * 19 of output level 80 without the base 15 that keyOnLevel adds.
    EXPECT_EQ(keyLevelNoVelocity(op(80), 20), 38);
}

// Out-of-range fields are clamped, so the result stays within 4..255 and equals the lambda's patch
// with every field at its limit.
TEST(KeyOnLevel, CorruptPatchValuesStayInTheTables)
{
    OperatorScaling o;
    o.outputLevel = 250;
    o.breakPoint = 1000;
    o.leftDepth = -40;
    o.rightDepth = 5000;
    o.velocitySens = 99;
    o.leftCurve = 7;
    EXPECT_GE(keyOnLevel(o, 20136, 300), 4);
    EXPECT_LE(keyOnLevel(o, -50000, -3), 255);
    EXPECT_EQ(keyOnLevel(o, 20136, 0), keyOnLevel([] {
        OperatorScaling c;
        c.outputLevel = 99;
        c.breakPoint = 106; // 106 + 21 = 127, the last key group
        c.rightDepth = 99;
        c.velocitySens = 7;
        c.leftCurve = 3;
        return c;
    }(), 20136, 0));
}

// ---- portamento and glissando ---------------------------------------------------------------

TEST(Portamento, GlidesWithTheRateTable)
{
    // Rate 99 moves 1 per step and rate 0 moves 255. A step that would pass the target lands on
    // it, and further steps stay there.
    VoiceSlot v;
    v.currentPitch = 20136;
    v.targetPitch = 20480;
    EXPECT_EQ(portamentoStep(v, 99, false), 20137); // slowest: rate 1
    EXPECT_EQ(portamentoStep(v, 0, false), 20137 + 255);
    EXPECT_EQ(portamentoStep(v, 0, false), 20480);  // would pass: lands on the target
    EXPECT_EQ(portamentoStep(v, 0, false), 20480);

    v.targetPitch = 20136;
    EXPECT_EQ(portamentoStep(v, 0, false), 20480 - 255);
    EXPECT_EQ(portamentoStep(v, 0, false), 20136);

    // Far away the step grows with the distance (per 1024 up, per 1024 down).
    v.currentPitch = 0;
    v.targetPitch = 40960;
    // At rate 50 the base step is 39, and 39 more is added for each full 1024 of distance; 40960
    // is 40 of them.
    EXPECT_EQ(portamentoStep(v, 50, false), 39 + 39 * 40);
    v.currentPitch = 40960;
    v.targetPitch = 0;
    EXPECT_EQ(portamentoStep(v, 50, false), 40960 - 39 - 39 * 40);
}

// With glissando the returned pitch holds at grid point 20136 while currentPitch creeps 3 per
// step. The output changes only once currentPitch reaches the next grid point, and glissPitch
// follows it.
TEST(Portamento, GlissandoJumpsBetweenSemitoneGridPoints)
{
    VoiceSlot v;
    v.currentPitch = v.glissPitch = 20136;
    v.targetPitch = 20480;
    for (int i = 1; i <= 113; ++i)
        ASSERT_EQ(portamentoStep(v, 99, true), 20136) << "step " << i;
    EXPECT_EQ(v.currentPitch, 20136 + 3 * 113);
    EXPECT_EQ(portamentoStep(v, 99, true), 20480); // 342 above: next grid point
    EXPECT_EQ(v.glissPitch, 20480);

    v.targetPitch = 20136;
    v.currentPitch = 20480;
    for (int i = 1; i <= 113; ++i)
        ASSERT_EQ(portamentoStep(v, 99, true), 20480) << "step " << i;
    EXPECT_EQ(portamentoStep(v, 99, true), 20136);

    // The grid holds 0, 340 and 680 in every 1024; one grid point per step at most.
    v.glissPitch = v.currentPitch = 19796;
    v.targetPitch = 30000;
    std::vector<int> grid;
    // Rate 0 would pass several grid points in one step, but the output still steps one grid point
    // at a time.
    while (grid.size() < 4) {
        int out = portamentoStep(v, 0, true);
        if (grid.empty() || grid.back() != out)
            grid.push_back(out);
    }
    EXPECT_EQ(grid, (std::vector<int>{20136, 20480, 20820, 21160}));
}

// ---- pitch envelope -------------------------------------------------------------------------

TEST(PitchEnvelope, CentredLevelsKeepTheValue)
{
    // Level 50 in every stage starts and holds 16384; the envelope stops advancing at stage 3.
    VoiceSlot v;
    for (int i = 0; i < 4; ++i)
        v.pegLevel[i] = 50;
    v.pegValue = pitchEnvelopeStart(v);
    v.pegStage = 0;
    EXPECT_EQ(v.pegValue, 16384);
    for (int i = 0; i < 10; ++i)
        pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegValue, 16384);
    EXPECT_EQ(v.pegStage, 3); // sustain: the steps stop there
}

TEST(PitchEnvelope, StagesMoveAtTheirRatesAndRelease)
{
    VoiceSlot v;
    v.pegLevel[0] = 20; // 98 * 128 = 12544, 3840 below the centre
    v.pegRate[0] = 42;  // 30 per step: lands exactly after 128 steps
    v.pegLevel[1] = 99; // 32640
    v.pegRate[1] = 99;  // 255 per step
    v.pegLevel[2] = 50;
    v.pegRate[2] = 99;
    v.pegLevel[3] = 50;
    v.pegRate[3] = 0;   // 1 per step
    v.pegValue = pitchEnvelopeStart(v);
    v.pegStage = 0;

    for (int i = 0; i < 128; ++i)
        pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegValue, 12544);
    EXPECT_EQ(v.pegStage, 0); // landed exactly: the stage advances on the next step
    pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegStage, 1);
    EXPECT_EQ(v.pegValue, 12544);

    for (int i = 0; i < 78; ++i)
        pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegValue, 12544 + 78 * 255);
    EXPECT_EQ(v.pegStage, 1);
    pitchEnvelopeStep(v); // would pass 32640
    EXPECT_EQ(v.pegValue, 32640);
    EXPECT_EQ(v.pegStage, 2);

    // Stage 4 moves back toward the stage-4 level (50, or 16384) at the stage-4 rate (0, or 1 per
    // step). After landing, the next step enters stage 5, which holds.
    v.pegStage = 4; // key off: back to level 4 at rate 4
    pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegValue, 32639);
    v.pegValue = 16385;
    pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegValue, 16384);
    EXPECT_EQ(v.pegStage, 4);
    pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegStage, 5);
    pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegStage, 5);
    EXPECT_EQ(v.pegValue, 16384);
}

// ---- LFO --------------------------------------------------------------------------------------

namespace {

// Output of one step taken from `phase` (speed 0 adds 11).
int outputAfter(int wave, unsigned phase)
{
    LfoState lfo;
    lfo.wave = wave;
    // The phase is set 11 before the target, so one step at speed 0 lands exactly on it; casting
    // to 16 bits wraps targets below 11.
    lfo.phase = static_cast<uint16_t>(phase - 11);
    lfoStep(lfo);
    return lfo.output;
}

} // namespace

TEST(Lfo, WaveShapes)
{
    struct Case {
        int wave;
        unsigned phase;
        int want;
    };
    // Wave 0 rises from -128 to 127 over the first half and falls back. Waves 1 and 2 are ramps in
    // opposite directions. Wave 3 holds 127 for the first half and -128 for the second. Wave 4
    // peaks at 127 in the second quarter and dips to -128 in the fourth.
    const Case cases[] = {
        {0, 0x0000, -128}, {0, 0x4000, 0},    {0, 0x7FFF, 127},  {0, 0x8000, 127},  {0, 0xFFFF, -128},
        {1, 0x0000, -1},   {1, 0x7F00, -128}, {1, 0x8000, 127},  {1, 0xFF00, 0},
        {2, 0x0000, 0},    {2, 0x7F00, 127},  {2, 0x8000, -128}, {2, 0xFF00, -1},
        {3, 0x0000, 127},  {3, 0x7FFF, 127},  {3, 0x8000, -128}, {3, 0xFFFF, -128},
        {4, 0x0000, 2},    {4, 0x3F00, 127},  {4, 0x4000, 127},  {4, 0x7F00, 2},
        {4, 0x8000, -3},   {4, 0xC000, -128}, {4, 0xFF00, -3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputAfter(c.wave, c.phase), c.want) << "wave " << c.wave << " phase " << std::hex << c.phase;
}

// Speed 0 adds 11 per step: 2978 * 11 = 32758 is still below 0x8000, and step 2979 reaches 32769.
// The flip back comes when 5958 * 11 wraps past 0x10000.
TEST(Lfo, SquareAtSpeedZeroFlipsEvery2979Steps)
{
    LfoState lfo;
    lfo.wave = 3;
    for (int i = 0; i < 2978; ++i)
        lfoStep(lfo);
    EXPECT_EQ(lfo.output, 127);
    lfoStep(lfo);
    EXPECT_EQ(lfo.output, -128);
    for (int i = 2979; i < 5957; ++i)
        lfoStep(lfo);
    EXPECT_EQ(lfo.output, -128);
    lfoStep(lfo);
    EXPECT_EQ(lfo.output, 127);
}

TEST(Lfo, SpeedSetsTheIncrement)
{
    struct Case {
        int speed;
        unsigned increment;
    };
    // From phase 0 one step leaves the increment, masked to 16 bits; speed 99 gives 8670.
    const Case cases[] = {{0, 11}, {1, 2 * 11}, {50, 128 * 11}, {62, 159 * 11}, {63, 162 * 11}, {65, 167 * 12}, {99, 255 * 34}};
    for (const Case& c : cases) {
        LfoState lfo;
        lfo.speed = c.speed;
        lfoStep(lfo);
        EXPECT_EQ(lfo.phase, c.increment & 0xFFFF) << "speed " << c.speed;
    }
}

// Sample and hold takes a new value only on the step where the phase crosses 0x8000, and keeps it
// on every other step.
TEST(Lfo, SampleAndHoldChangesOnlyAtHalfCycles)
{
    LfoState lfo;
    lfo.wave = 5;
    lfo.speed = 99; // 8670 per step: a half cycle every few steps
    std::vector<int> values;
    int changes = 0;
    int last = lfo.output;
    unsigned phase = lfo.phase;
    for (int i = 0; i < 60 && values.size() < 4; ++i) {
        lfoStep(lfo);
        // Once per cycle, where the phase passes its middle.
        bool crossed = phase < 0x8000 && lfo.phase >= 0x8000;
        phase = lfo.phase;
        if (crossed)
            values.push_back(lfo.output);
        else
            EXPECT_EQ(lfo.output, last) << "step " << i;
        changes += lfo.output != last;
        last = lfo.output;
    }
    // Seeds 17, 244, 173, 8 as signed bytes.
    EXPECT_EQ(values, (std::vector<int>{17, -12, -83, 8}));
    EXPECT_EQ(changes, 4);
}

TEST(Lfo, DelayFadesTheDepthInAfterTheCounterRunsOut)
{
    // Delay 0 fills the counter in 14 steps (13 * 4864 = 63232, 14 * 4864 passes 65535). The ramp
    // then grows 19 per step and caps at 255.
    LfoState quick; // delay 0: 4864 per step, 19 ramp steps once the counter is full
    for (int i = 0; i < 13; ++i)
        lfoStep(quick);
    EXPECT_EQ(quick.delayRamp, 0);
    lfoStep(quick);
    EXPECT_EQ(quick.delayRamp, 19);
    EXPECT_EQ(quick.delayCounter, 65535);
    for (int i = 0; i < 20; ++i)
        lfoStep(quick);
    EXPECT_EQ(quick.delayRamp, 255);

    // Delay 99 adds 64 per step, so step 1024 fills the counter (1024 * 64 = 65536). The ramp then
    // grows 1 per step, reaching 2 after step 1025.
    LfoState slow; // delay 99: 64 per step, then one ramp step per control step
    slow.delay = 99;
    for (int i = 0; i < 1023; ++i)
        lfoStep(slow);
    EXPECT_EQ(slow.delayRamp, 0);
    lfoStep(slow);
    lfoStep(slow);
    EXPECT_EQ(slow.delayRamp, 2);

    // With key sync, lfoNoteOn restarts the delay and sets the phase to 0x7FFF.
    slow.keySync = true;
    lfoNoteOn(slow);
    EXPECT_EQ(slow.delayRamp, 0);
    EXPECT_EQ(slow.delayCounter, 0);
    EXPECT_EQ(slow.phase, 0x7FFF);

    quick.phase = 0x1234;
    lfoNoteOn(quick); // no delay, no key sync: untouched
    EXPECT_EQ(quick.delayRamp, 255);
    EXPECT_EQ(quick.phase, 0x1234);
}

// ---- controller sums, amplitude and pitch modulation -------------------------------------------

TEST(Modulation, AmplitudeFromLfoRoutesAndBias)
{
    // ctl holds one value per controller code, and route maps key into it. With zero depths and no
    // routes both sums are 0.
    uint8_t ctl[256] = {};
    LfoState lfo;
    EXPECT_EQ(amplitudeModulation(lfo, ctl), 0);
    ControllerSums none = controllerSums(lfo, ctl);
    EXPECT_EQ(none.amp, 0);
    EXPECT_EQ(none.bias, 0);

    lfo.ampDepth = 99;
    lfo.delayRamp = 255;
    lfo.output = 127;
    // With full LFO depth, output 127 gives no attenuation and -128 gives table entry 2. A wheel
    // at 127 with depth 99 raises the amplitude sum to 253 and the entry to 3.
    EXPECT_EQ(amplitudeModulation(lfo, ctl), 0);
    lfo.output = -128;
    EXPECT_EQ(amplitudeModulation(lfo, ctl), dx7Tables().logAtten[2]);

    // A wheel routed to amplitude at full depth.
    LfoState routed;
    routed.output = -128;
    routed.routes[1].ampDepth = 99;
    ctl[1] = 127;
    EXPECT_EQ(controllerSums(routed, ctl).amp, 253);
    EXPECT_EQ(amplitudeModulation(routed, ctl), dx7Tables().logAtten[3]);

    // EG bias: controller at 0 attenuates fully, at 127 almost nothing.
    LfoState bias;
    bias.routes[2].egBiasDepth = 99;
    ctl[2] = 0;
    EXPECT_EQ(controllerSums(bias, ctl).bias, 255);
    EXPECT_EQ(amplitudeModulation(bias, ctl), dx7Tables().logAtten[0]);
    ctl[2] = 127;
    EXPECT_EQ(controllerSums(bias, ctl).bias, 2);
    EXPECT_EQ(amplitudeModulation(bias, ctl), dx7Tables().logAtten[253]);
}

TEST(Modulation, PitchFromLfoAndRoutes)
{
    // Sensitivity 7 at full depth gives (254 * 126) >> 1 for output 127 and -16129 for -128.
    // Output -1 rounds to 0.
    uint8_t ctl[256] = {};
    LfoState lfo;
    lfo.pitchDepth = 99;
    lfo.delayRamp = 255;
    lfo.pitchSens = 7;
    lfo.output = 127;
    EXPECT_EQ(pitchModulation(lfo, ctl), (254 * 126) >> 1);
    lfo.output = -128;
    EXPECT_EQ(pitchModulation(lfo, ctl), -16129);
    lfo.output = 0;
    EXPECT_EQ(pitchModulation(lfo, ctl), 0);
    lfo.output = -1; // rounds to no modulation
    EXPECT_EQ(pitchModulation(lfo, ctl), 0);
    lfo.output = 127;
    lfo.pitchSens = 0;
    EXPECT_EQ(pitchModulation(lfo, ctl), 0);

    // CC1 at 64 with depth 50 adds (64 * 126) >> 1; a route with depth 0 adds nothing, whatever
    // its controller holds.
    LfoState routed;
    routed.pitchSens = 7;
    routed.output = 127;
    routed.routes[1].pitchDepth = 50;
    routed.routes[7].pitchDepth = 0; // no route
    ctl[1] = 64;
    ctl[7] = 127;
    EXPECT_EQ(pitchModulation(routed, ctl), (64 * 126) >> 1);

    // Sensitivity 1000 gives the same result as 7.
    routed.pitchSens = 1000; // clamped to the table
    EXPECT_EQ(pitchModulation(routed, ctl), (64 * 126) >> 1);
}

// ---- pitch bend -----------------------------------------------------------------------------

TEST(PitchBend, ContinuousAndSteppedRanges)
{
    struct Case {
        int msb, range, step;
        int want;
    };
    // At range 12, msb 127 and 0 give the full ±16383/-16384, and 64 and 65 both give 0. Range 2
    // scales down to 2709 and -2731, and range 0 gives nothing. A nonzero step quantises the bend,
    // and a step larger than the range gives 0. Msb 255 clamps like 127.
    const Case cases[] = {
        {127, 12, 0, 16383},  {0, 12, 0, -16384},  {64, 12, 0, 0},     {65, 12, 0, 0},
        {88, 12, 0, 48 * 128}, {127, 2, 0, 2709},  {0, 2, 0, -2731},   {127, 0, 0, 0},
        {127, 1, 1, 16380},   {0, 1, 1, -16381},   {127, 12, 12, 16383}, {127, 12, 13, 0},
        {70, 12, 1, 0},       {255, 12, 0, 16383},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pitchBend(c.msb, c.range, c.step), c.want)
            << "msb " << c.msb << " range " << c.range << " step " << c.step;
}

// With first argument 6144, a member bend of 8192 gives 0 and its extremes give 65528 and -65536.
// With 256, a member at 12288 gives 1364, and moving the third value's partner to 12288 as well
// raises it to 2732.
TEST(PitchBend, MpeFromMemberAndMasterChannels)
{
    EXPECT_EQ(mpeBend(6144, 8192, 256, 8192), 0);
    EXPECT_EQ(mpeBend(6144, 16383, 256, 8192), 65528);
    EXPECT_EQ(mpeBend(6144, 0, 256, 8192), -65536);
    EXPECT_EQ(mpeBend(256, 12288, 256, 8192), 1364);
    EXPECT_EQ(mpeBend(256, 12288, 256, 12288), 2732);
}

TEST(PitchEnvelope, CorruptPatchValuesStayInTheTables)
{
    // Level 200 clamps to 99, so the start from the stage-4 level is 255 * 128. Stage 0 (level -7
    // taken as 0) then falls 255 per step.
    VoiceSlot v;
    v.pegLevel[3] = 200;   // taken as 99
    v.pegLevel[0] = -7;    // taken as 0
    v.pegRate[0] = 1000;   // taken as 99: 255 per step
    EXPECT_EQ(pitchEnvelopeStart(v), 255 * 128);
    v.pegValue = pitchEnvelopeStart(v);
    v.pegStage = 0;
    pitchEnvelopeStep(v);
    EXPECT_EQ(v.pegValue, 255 * 128 - 255);

    // A portamento time of 500 acts as 99 (1 per step) and -5 acts as 0, reaching the target 100
    // at once.
    VoiceSlot p;
    p.currentPitch = 0;
    p.targetPitch = 100;
    EXPECT_EQ(portamentoStep(p, 500, false), 1); // slowest rate, as for 99
    EXPECT_EQ(portamentoStep(p, -5, false), 100); // fastest, as for 0
}
