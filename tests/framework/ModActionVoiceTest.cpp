/*
 * Tests the step and curve modulation voices, either ticked directly or driven as timers by a
 * QuantumManager. A FakeAction supplies the step duration, the voice settings and the shared data
 * block. A ValueLog listener records every applied value, stamped with the manager's current
 * frame. Each fixture must point the voice at its owner and add the listener before start(), which
 * resets, restarts and then queues the timer; TearDown takes the timer off the queue again. The
 * block-layout helpers and CurveSegment are also checked on their own, outside any voice.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "quantum/QuantumManager.h"
#include "framework/ModActionVoice.h"

using namespace VSQ;

namespace {

// Stands in for the modulation action: fixed step length, settable slot and
// zone values, and the shared block in memory.
struct FakeAction : ModActionParent {
    // Returned for every step whatever the argument, so a test can change it between ticks, for
    // example to 0 to check the minimum step.
    float duration = 0.12f;
    ModVoiceSettings settings;
    std::vector<uint8_t> block;
    float stepDuration(uint64_t) override { return duration; }
    ModVoiceSettings voiceSettings(uint64_t) override { return settings; }
    // An empty block reports null, which lets tests check the fallbacks a voice uses when it has
    // no block.
    const void* dataBlock() override { return block.empty() ? nullptr : block.data(); }
};

// One apply call; `reset` marks the push made by restart(), which values() and frames() leave out.
struct Sample {
    uint64_t frame;
    float value;
    bool reset;
};

// Logs the voice's value at every apply, stamped with the manager's clock.
struct ValueLog : ModListener {
    // With a null manager every sample is stamped frame 0.
    ValueLog(Modulator* m, const varnel::QuantumManager* qm) : m(m), qm(qm) {}
    void apply(Modulator* changed, bool reset) override {
        EXPECT_EQ(changed, m);
        samples.push_back({qm ? qm->getNow() : 0, m->value, reset});
    }
    void triggered(Modulator* source, uint8_t on, uint8_t flag) override {
        // The first entry is 1 only when the source is the watched voice, so tests can check both
        // who fired and the on/flag pair.
        triggers.push_back({source == m ? 1 : 0, on, flag});
    }
    std::vector<float> values() const {
        std::vector<float> v;
        for (const Sample& s : samples)
            if (!s.reset)
                v.push_back(s.value);
        return v;
    }
    std::vector<uint64_t> frames() const {
        std::vector<uint64_t> f;
        for (const Sample& s : samples)
            if (!s.reset)
                f.push_back(s.frame);
        return f;
    }
    // The last value applied at or before `frame`.
    float valueAt(uint64_t frame) const {
        float v = NAN;
        for (const Sample& s : samples)
            if (s.frame <= frame)
                v = s.value;
        return v;
    }
    Modulator* m;
    const varnel::QuantumManager* qm;
    std::vector<Sample> samples;
    std::vector<std::array<int, 3>> triggers;
};

// A single advance may consume only part of the request, so the count it returns is subtracted
// until all frames have run.
void runFrames(varnel::QuantumManager& qm, uint64_t frames) {
    while (frames > 0)
        frames -= qm.advance(frames);
}

// Filled with 0xEE first, so any byte resetStepBlock leaves alone stays visibly non-zero.
std::vector<uint8_t> stepBlock() {
    std::vector<uint8_t> b(kStepBlockBytes, 0xEE);
    resetStepBlock(b.data());
    return b;
}

// A negative step is stored as its two's-complement byte, e.g. -128 as 0x80.
void setStep(std::vector<uint8_t>& b, size_t i, int8_t v) { b[kStepDataOffset + i] = uint8_t(v); }

void putFloat(std::vector<uint8_t>& b, size_t at, float f) { std::memcpy(&b[at], &f, 4); }

// Point count is a 32-bit word at byte 32; each point holds time, level and curvature as native
// floats at +0, +4, +8 and the shape byte at +12, and the rest of the block stays zero.
std::vector<uint8_t> curveBlock(const std::vector<CurvePoint>& points) {
    std::vector<uint8_t> b(kCurveBlockBytes, 0);
    uint32_t n = uint32_t(points.size());
    std::memcpy(&b[32], &n, 4);
    for (size_t i = 0; i < points.size(); ++i) {
        size_t at = kCurvePointsOffset + i * kCurvePointBytes;
        putFloat(b, at, points[i].time);
        putFloat(b, at + 4, points[i].level);
        putFloat(b, at + 8, points[i].curvature);
        b[at + 12] = points[i].shape;
    }
    return b;
}

// ---- step voices ---------------------------------------------------------------

struct StepVoiceTest : ::testing::Test {
    FakeAction owner;
    varnel::QuantumManager qm;
    // Only the voice's address is taken here, before the voice member itself is constructed.
    ValueLog log{&voice, &qm}; // outlives the voice, which still lists it
    StepActionVoice voice;

    // Step i holds the value i, so logged values equal step positions; rate 1000 with 0.1 s steps
    // gives 100 frames per step, and a ramp increment of 1 applies full gain from the first step.
    void SetUp() override {
        owner.block = stepBlock();
        for (size_t i = 0; i < 128; ++i)
            setStep(owner.block, i, int8_t(i));
        voice.action = &owner;
        voice.addListener(&log);
        qm.setRate(1000.0);
        owner.duration = 0.1f; // 100 frames per step
        owner.settings.rampIncrement = 1.0f;
    }
    // The owner's restartVoice, then the slot's timer joins the manager.
    void start() {
        voice.reset();
        voice.restart();
        // Id 3 is the slot id that the realign test reschedules through rescheduleById.
        qm.addTimer(&voice, 3);
    }
    void TearDown() override { qm.removeTimer(&voice); }
};

} // namespace

// Frame 2 of length 32 starts at step 64. In 3550 frames steps fall at 0, 100, …, 3500, i.e. 36 of
// them: 64..95 once each, then 95 four more times.
TEST_F(StepVoiceTest, PlaysOnceThroughItsFrameAndStaysOnTheLastStep) {
    owner.settings.frameLength = 32;
    owner.settings.frame = 2;
    start();
    runFrames(qm, 3550); // 36 steps
    std::vector<float> expect;
    for (int p = 64; p <= 95; ++p)
        expect.push_back(float(p));
    expect.insert(expect.end(), 4, 95.0f);
    EXPECT_EQ(log.values(), expect);
    EXPECT_EQ(log.frames()[1], 100u);
    EXPECT_EQ(voice.position, 95u);
}

// Base is frame 1 × 8 = 8, and the loop covers steps 10..12. While held it plays 8..12, then loops
// back to 10. After release the step already due (10) plays, then it runs on from 13 and stays on
// 15, the last step of the frame.
TEST_F(StepVoiceTest, LoopsWhileHeldThenPlaysOnFromLoopOut) {
    owner.settings = {.loopMode = 1, .frameLength = 8, .swing = 0.0f, .loopIn = 2, .loopOut = 4,
                      .delay = 0, .frame = 1, .rampIncrement = 1.0f};
    voice.setGate(1);
    start();
    runFrames(qm, 750); // 8 steps
    voice.setGate(0);
    runFrames(qm, 600);
    EXPECT_EQ(log.values(), (std::vector<float>{8, 9, 10, 11, 12, 10, 11, 12, // held: 2..4 loop
                                                10, 13, 14, 15, 15, 15}));   // released: 5.. on
}

// The gate is never opened, yet after 0, 1, 2 the voice keeps cycling 1, 2 over seven steps.
TEST_F(StepVoiceTest, LoopModeTwoLoopsWhateverTheGate) {
    owner.settings.loopMode = 2;
    owner.settings.frameLength = 4;
    owner.settings.loopIn = 1;
    owner.settings.loopOut = 2;
    start();
    runFrames(qm, 650);
    EXPECT_EQ(log.values(), (std::vector<float>{0, 1, 2, 1, 2, 1, 2}));
}

// Every step repeats 32, the first step of frame 1, instead of moving.
TEST_F(StepVoiceTest, UnknownLoopModeStaysPut) {
    owner.settings.loopMode = 7;
    owner.settings.frame = 1;
    start();
    runFrames(qm, 250);
    EXPECT_EQ(log.values(), (std::vector<float>{32, 32, 32}));
}

// Swing 0.25 on 1000-frame steps alternates 750 and 1250 frames, giving steps at 0, 750, 2000,
// 2750, 4000, 4750.
TEST_F(StepVoiceTest, SwingAlternatesShortAndLongSteps) {
    owner.duration = 1.0f; // 1000 frames per step
    owner.settings.swing = 0.25f;
    start();
    runFrames(qm, 5000);
    EXPECT_EQ(log.frames(), (std::vector<uint64_t>{0, 750, 2000, 2750, 4000, 4750}));
}

// 33.3 frames per step would truncate to multiples of 33; the fractional part is carried instead,
// so steps land at 0, 33, 67, 100. A zero duration still yields one frame, so the timer always
// moves forward.
TEST_F(StepVoiceTest, FractionalStepsCarryAndNeverReturnZero) {
    owner.duration = 0.0333f; // 33.3 frames
    start();
    runFrames(qm, 101);
    EXPECT_EQ(log.frames(), (std::vector<uint64_t>{0, 33, 67, 100}));

    owner.duration = 0.0f;
    EXPECT_EQ(voice.tick(1000.0), 1);
}

// Gain starts at the increment and grows by it each step: 0.25, 0.5, 0.75, 1.0 on -128 gives -32,
// -64, -96, -128. restart() sets the gain back to the increment, so the first tick after it gives
// -64.
TEST_F(StepVoiceTest, RampFadesInFromTheRampIncrement) {
    for (size_t i = 0; i < 6; ++i)
        setStep(owner.block, i, -128);
    owner.settings.rampIncrement = 0.25f;
    start();
    runFrames(qm, 550);
    EXPECT_EQ(log.values(), (std::vector<float>{-32, -64, -96, -128, -128, -128}));

    owner.settings.rampIncrement = 0.5f;
    voice.restart();
    EXPECT_EQ(voice.rampGain, 0.5f);
    voice.tick(1000.0);
    EXPECT_EQ(voice.value, -64.0f);
}

// Steps hold 10, 20, 30, 40. Step 0 at half gain (5) is output three times, at the start and
// through two delay steps, with no ramp growth. After that the gain reaches 1.0 and steps 1 and 2
// give 20 and 30.
TEST_F(StepVoiceTest, DelayHoldsTheFirstStepAndTheRamp) {
    owner.settings.delay = 2;
    owner.settings.rampIncrement = 0.5f;
    for (size_t i = 0; i < 4; ++i)
        setStep(owner.block, i, int8_t(10 * (i + 1)));
    start();
    runFrames(qm, 150);
    EXPECT_EQ(voice.rampGain, 0.5f); // no fade-in while the delay runs
    runFrames(qm, 300);
    EXPECT_EQ(log.values(), (std::vector<float>{5, 5, 5, 20, 30}));
    EXPECT_EQ(voice.rampGain, 1.0f);
    EXPECT_EQ(voice.delay, 0);
}

// After 350 frames steps 16..19 have played and 20 is next. restart() pushes one reset apply with
// value 0 and returns to the frame start at 16; jumpTo(5) outputs step 21 at once, moves on to 22
// and clears the step counter.
TEST_F(StepVoiceTest, RestartAndJumpPushValuesAtOnce) {
    owner.settings.frame = 1;
    owner.settings.frameLength = 16;
    start();
    runFrames(qm, 350);
    ASSERT_EQ(voice.position, 20u);

    log.samples.clear();
    voice.restart();
    ASSERT_EQ(log.samples.size(), 1u);
    EXPECT_TRUE(log.samples[0].reset);
    EXPECT_EQ(voice.value, 0.0f);
    EXPECT_EQ(voice.position, 16u);

    voice.jumpTo(5); // outputs step 16 + 5, then moves on
    EXPECT_EQ(log.samples.back().value, 21.0f);
    EXPECT_EQ(voice.position, 22u);
    EXPECT_EQ(voice.stepCounter, 0u);
}

// The position is read modulo the table size, so 2·kStepTableSize−1 reads the last step (99) and
// the next step wraps to index 0 (-7).
TEST_F(StepVoiceTest, PositionsWrapAtTheTableSize) {
    setStep(owner.block, 0, -7);
    setStep(owner.block, kStepTableSize - 1, 99);
    owner.settings.frameLength = 16384;
    owner.settings.frame = 1;
    owner.settings.loopMode = 2;
    owner.settings.loopOut = kStepTableSize - 1;
    voice.reset();
    voice.position = 2 * kStepTableSize - 1;
    qm.addTimer(&voice, 0);
    runFrames(qm, 150);
    EXPECT_EQ(log.values(), (std::vector<float>{99, -7}));
}

TEST_F(StepVoiceTest, ReportsTheBlockRangeAsARangedSource) {
    // The minimum and maximum sit as two native 16-bit words at byte 32; these bytes are -5 and 40
    // little-endian.
    std::memcpy(&owner.block[32], "\xFB\xFF\x28\x00", 4); // -5, 40
    EXPECT_EQ(voice.getRangeKind(), kRangeRanged);
    EXPECT_EQ(voice.getRangeMin(), -5.0f);
    EXPECT_EQ(voice.getRangeMax(), 40.0f);
    owner.block.clear();
    // Without a block the maximum falls back to 127.
    EXPECT_EQ(voice.getRangeMax(), 127.0f);
}

// Rescheduling to 0 makes the restarted voice due at once: it logs step 0 at frame 250, and its
// next step comes 100 frames later at 350.
TEST_F(StepVoiceTest, RetriggerByReschedulingFiresTheRestartedVoiceNow) {
    start();
    runFrames(qm, 250); // steps at 0, 100, 200
    // Retrigger mode 0: restart the voice and make its timer due now.
    voice.reset();
    voice.restart();
    qm.rescheduleTimer(&voice, 0);
    runFrames(qm, 60);
    EXPECT_EQ(log.frames(), (std::vector<uint64_t>{0, 100, 200, 250}));
    EXPECT_EQ(log.values().back(), 0.0f);
    runFrames(qm, 100);
    EXPECT_EQ(log.frames().back(), 350u);
}

// `other` runs 50 frames ahead. Restarting both voices and rescheduling their shared id 3 leaves
// them at the same position with equal due frames.
TEST_F(StepVoiceTest, RestartingAllVoicesOfAnActionRealignsThem) {
    StepActionVoice other;
    other.action = &owner;
    other.voiceIndex = 1;
    qm.addTimer(&other, 3);
    runFrames(qm, 50);
    start(); // joins 50 frames later
    runFrames(qm, 120);
    // Retrigger mode 2: every voice restarts and the slot's id is due now.
    for (StepActionVoice* v : {&voice, &other}) {
        v->reset();
        v->restart();
    }
    qm.rescheduleById(3, 0);
    runFrames(qm, 1);
    EXPECT_EQ(voice.position, other.position);
    EXPECT_EQ(qm.getQueue()[0].due, qm.getQueue()[1].due);
    qm.removeTimer(&other);
}

// Each setActive tells every listener through triggered with on = 1 or 0 and flag 1.
TEST_F(StepVoiceTest, SwitchingOnTellsTheListeners) {
    voice.setActive(true);
    voice.setActive(false);
    ASSERT_EQ(log.triggers.size(), 2u);
    EXPECT_EQ(log.triggers[0], (std::array<int, 3>{1, 1, 1}));
    EXPECT_EQ(log.triggers[1], (std::array<int, 3>{1, 0, 1}));
    EXPECT_FALSE(voice.active);
}

// ---- curve voices --------------------------------------------------------------

namespace {

// Rate 24000 with 100 quanta per interval gives 240 intervals per second; the 0xAB fill shows what
// resetCurveBlock clears.
struct CurveVoiceTest : ::testing::Test {
    FakeAction owner;
    varnel::QuantumManager qm;
    ValueLog log{&voice, &qm};
    CurveActionVoice voice{kRangeUnipolar};

    void SetUp() override {
        owner.block.assign(kCurveBlockBytes, 0xAB);
        resetCurveBlock(owner.block.data());
        voice.action = &owner;
        voice.addListener(&log);
        qm.setRate(24000.0); // 100 quanta per interval
        owner.duration = 0.12f;   // point times read as seconds
    }
    void start() {
        voice.reset();
        voice.restart();
        qm.addTimer(&voice, 0);
    }
    void TearDown() override { qm.removeTimer(&voice); }
};

// Level of an exponential segment after `fraction` of its time.
double expLevel(double from, double to, double curvature, double fraction) {
    return from + (to - from) * (std::exp(curvature * fraction) - 1.0) / (std::exp(curvature) - 1.0);
}

} // namespace

// Byte 12 is set to 1 before the reset, and the rest of the block is 0xAB, to show which fields
// the reset writes and that it clears everything past the fifth point.
TEST(CurveBlock, DefaultBlockHoldsTheFivePointEnvelope) {
    std::vector<uint8_t> b(kCurveBlockBytes, 0xAB);
    std::memcpy(&b[12], "\x01\x00\x00\x00", 4);
    resetCurveBlock(b.data());
    EXPECT_EQ(blockType(b.data()), BLOCK_CURVE);
    EXPECT_EQ(blockFlags(b.data()), 0x10);
    EXPECT_EQ(b[4], 116);
    EXPECT_EQ(b[8], 1);
    ASSERT_EQ(curvePointCount(b.data()), 5u);
    const CurvePoint expect[5] = {{0.0f, 0.0f, 0.0f, 254},
                                  {0.4f, 1.0f, 0.0f, 255},
                                  {0.3f, 0.6f, -10.3616f, 10},
                                  {0.3f, 0.6f, 0.0f, 254},
                                  {1.0f, 0.0f, -10.3616f, 10}};
    for (uint32_t i = 0; i < 5; ++i) {
        CurvePoint p = curvePoint(b.data(), i);
        EXPECT_EQ(p.time, expect[i].time) << i;
        EXPECT_EQ(p.level, expect[i].level) << i;
        EXPECT_FLOAT_EQ(p.curvature, expect[i].curvature) << i;
        EXPECT_EQ(p.shape, expect[i].shape) << i;
    }
    uint32_t bits;
    std::memcpy(&bits, &b[kCurvePointsOffset + 2 * kCurvePointBytes + 8], 4);
    EXPECT_EQ(bits, 0xC125C91Du);
    EXPECT_EQ(b[kCurvePointsOffset + 5 * kCurvePointBytes], 0); // the rest is cleared
    EXPECT_EQ(b.back(), 0);
}

// A count word far beyond capacity is capped at kCurveMaxPoints, and a null block counts 0 points.
TEST(CurveBlock, PointCountIsCappedAtTheBlockCapacity) {
    std::vector<uint8_t> b(kCurveBlockBytes, 0);
    std::memcpy(&b[32], "\xFF\xFF\xFF\x7F", 4);
    EXPECT_EQ(curvePointCount(b.data()), kCurveMaxPoints);
    EXPECT_EQ(curvePointCount(nullptr), 0u);
}

// The 0x55 fill shows the reset writes the type, byte 4, the low flag bits, the range 0..127,
// bytes 36 and 38 and all steps, but leaves the count word at byte 8 alone.
TEST(StepBlock, ResetGivesAnEmptyTableWithRangeZeroTo127) {
    std::vector<uint8_t> b(kStepBlockBytes, 0x55);
    resetStepBlock(b.data());
    EXPECT_EQ(blockType(b.data()), BLOCK_MOD_DATA);
    EXPECT_EQ(b[4], 64);
    EXPECT_EQ(blockFlags(b.data()) & 0x11, 0x10);
    EXPECT_EQ(stepMinimum(b.data()), 0);
    EXPECT_EQ(stepMaximum(b.data()), 127);
    EXPECT_EQ(b[36], 32);
    EXPECT_EQ(b[38], 0);
    EXPECT_EQ(b[8], 0x55); // count word untouched
    for (size_t i = 0; i < kStepTableSize; ++i)
        ASSERT_EQ(stepValue(b.data(), i), 0) << i;
}

// The tick at frame 0 only sets up the rise, so the value at frame 100·k is (k−1)/96. The 0.3 s
// decay (7200 quanta) is done shortly before 16800, the 0.3 s sustain runs to about 23800, and the
// 1.0 s release (24000 quanta) nears 0 by 59000.
TEST_F(CurveVoiceTest, DefaultCurveRisesDecaysHoldsAndReleases) {
    start();
    runFrames(qm, 60000);
    // Rise: 0.4 s linear (9600 quanta), one interval of 100 per tick.
    for (uint64_t k = 0; k < 96; k += 8)
        EXPECT_NEAR(log.valueAt(100 * k), (k == 0 ? 0.0 : (k - 1) / 96.0), 1e-6) << k;
    EXPECT_NEAR(log.valueAt(9600), 1.0, 1e-6);
    // Decay to 0.6: 0.3 s exponential with curvature -10.3616.
    const double c = -10.3616;
    EXPECT_NEAR(log.valueAt(9600 + 3600), expLevel(1.0, 0.6, c, 0.5), 1e-5);
    EXPECT_NEAR(log.valueAt(16700), 0.6, 1e-5);
    // Sustain: 0.3 s flat.
    EXPECT_NEAR(log.valueAt(20000), 0.6, 1e-5);
    EXPECT_NEAR(log.valueAt(23800), 0.6, 1e-5);
    // Release to 0: 1.0 s exponential.
    EXPECT_NEAR(log.valueAt(23800 + 12000), expLevel(0.6, 0.0, c, 0.5), 1e-5);
    EXPECT_NEAR(log.valueAt(59000), 0.0, 1e-5);
    EXPECT_EQ(voice.position, 4u); // sticks to the last point
}

// The level 0..1 is mapped to -1..1, so restart gives -1; one setup tick plus 96 rise intervals
// reach 1.
TEST_F(CurveVoiceTest, BipolarVoiceMapsTheLevelToMinusOneToOne) {
    CurveActionVoice bipolar{kRangeBipolar};
    bipolar.action = &owner;
    EXPECT_EQ(bipolar.getRangeKind(), kRangeBipolar);
    bipolar.restart();
    EXPECT_EQ(bipolar.value, -1.0f);
    for (int i = 0; i < 97; ++i)
        bipolar.tick(24000.0);
    EXPECT_NEAR(bipolar.value, 1.0f, 1e-6);
}

// An all-zero block has no points: the unipolar voice stays at 0 and the bipolar one stays at -1.
TEST_F(CurveVoiceTest, EmptyCurveIsFlat) {
    owner.block.assign(kCurveBlockBytes, 0);
    start();
    runFrames(qm, 1000);
    for (float v : log.values())
        EXPECT_EQ(v, 0.0f);
    CurveActionVoice bipolar{kRangeBipolar};
    bipolar.action = &owner;
    bipolar.restart();
    EXPECT_EQ(bipolar.value, -1.0f);
    bipolar.tick(24000.0);
    EXPECT_EQ(bipolar.value, -1.0f);
}

TEST_F(CurveVoiceTest, DelayWaitsWholeStepsBeforeMoving) {
    owner.settings.delay = 2;
    start();
    runFrames(qm, 6000);
    std::vector<uint64_t> f = log.frames();
    ASSERT_GE(f.size(), 5u);
    // Two intervals of one step duration (0.12f s x 24000, truncated: 2879
    // quanta), then the curve runs as without delay.
    EXPECT_EQ(std::vector<uint64_t>(f.begin(), f.begin() + 5),
              (std::vector<uint64_t>{0, 2879, 5758, 5858, 5958}));
    EXPECT_EQ(log.valueAt(5858), 0.0f);
    EXPECT_NEAR(log.valueAt(5958), 1 / 96.0, 1e-6);
}

TEST_F(CurveVoiceTest, IntervalsCarryTheFractionOfAQuantum) {
    voice.restart();
    // 48000 per second gives exactly 200 per interval.
    EXPECT_EQ(voice.tick(48000.0), 200);
    EXPECT_EQ(voice.carry, 0.0f);
    // 44100 / 240 = 183.75: 184, then the carry of -0.25 accumulates.
    voice.reset();
    std::vector<int64_t> n;
    for (int i = 0; i < 4; ++i)
        n.push_back(voice.tick(44100.0));
    EXPECT_EQ(n, (std::vector<int64_t>{184, 184, 183, 184}));
}

namespace {
// One segment from the hold level 0.2 to `target`, checked halfway through.
struct ShapeCase {
    uint8_t shape;
    float time;      // seconds
    float target;
    float curvature;
    double expectHalf; // level after half the segment
};
} // namespace

class CurveShapeTest : public CurveVoiceTest, public ::testing::WithParamInterface<ShapeCase> {};

// Point 0 holds at 0.2 and point 1 is the segment under test. `remaining` is the time in quanta
// rounded to nearest, e.g. 1.0 s gives 24000. For a unipolar voice value equals level.
TEST_P(CurveShapeTest, SegmentMovesByItsShape) {
    const ShapeCase& sc = GetParam();
    owner.block = curveBlock({{0.0f, 0.2f, 0.0f, kCurveShapeHold}, {sc.time, sc.target, sc.curvature, sc.shape}});
    voice.restart();
    voice.tick(24000.0); // sets up the segment to point 1
    const uint32_t total = voice.segment.remaining;
    ASSERT_EQ(total, uint32_t(sc.time * 24000.0f + 0.5f));
    while (voice.segment.remaining > total / 2)
        voice.tick(24000.0);
    EXPECT_NEAR(voice.level, sc.expectHalf, 1e-5);
    EXPECT_NEAR(voice.value, sc.expectHalf, 1e-5);
}

// Linear from 0.2 to 1.0 is 0.6 halfway. A 0.05 s stepped segment is 1200 quanta and runs linear,
// while a 1 s one holds at 0.2.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CurveShapeTest,
    ::testing::Values(ShapeCase{255, 1.0f, 1.0f, 0.0f, 0.6},                         // linear
                      ShapeCase{10, 1.0f, 1.0f, -5.0f, expLevel(0.2, 1.0, -5.0, 0.5)}, // exponential
                      ShapeCase{10, 1.0f, 1.0f, 3.0f, expLevel(0.2, 1.0, 3.0, 0.5)},
                      ShapeCase{10, 1.0f, 1.0f, 0.00005f, 0.6}, // flat curvature runs linear
                      ShapeCase{11, 0.05f, 1.0f, 0.0f, 0.6},    // short stepped runs linear
                      ShapeCase{11, 1.0f, 1.0f, 0.0f, 0.2},     // stepped holds in the voice
                      ShapeCase{254, 1.0f, 1.0f, 0.0f, 0.2},    // hold
                      ShapeCase{0, 1.0f, 1.0f, -5.0f, 0.2},     // only 255 and 10 move in ticks
                      ShapeCase{7, 1.0f, 1.0f, 0.0f, 0.2},
                      ShapeCase{255, 1.0f, 0.2005f, 0.0f, 0.2}, // no real change: hold
                      ShapeCase{255, 1.0f, -3.0f, 0.0f, 0.0})); // target clamped, level clamped

// Each point lasts 0.01 s, or 240 quanta, about 2.4 intervals. Positions are logged only when they
// change. While gated the voice cycles 2, 3; once released, ten ticks take it past loopOut to
// point 4 at 0.5.
TEST_F(CurveVoiceTest, LoopModeOneCyclesPointsWhileHeldAndLeavesAfterLoopOut) {
    // Points 1..3 alternate between 1 and 0; point 4 goes to 0.5.
    owner.block = curveBlock({{0.0f, 0.0f, 0.0f, kCurveShapeHold},
                              {0.01f, 1.0f, 0.0f, kCurveShapeLinear},
                              {0.01f, 0.0f, 0.0f, kCurveShapeLinear},
                              {0.01f, 1.0f, 0.0f, kCurveShapeLinear},
                              {0.01f, 0.5f, 0.0f, kCurveShapeLinear}});
    owner.settings.loopMode = 1;
    owner.settings.loopIn = 2;
    owner.settings.loopOut = 3;
    voice.setGate(1);
    voice.restart();
    std::vector<uint64_t> positions;
    while (positions.size() < 9) {
        voice.tick(24000.0);
        if (positions.empty() || positions.back() != voice.position)
            positions.push_back(voice.position);
    }
    EXPECT_EQ(positions, (std::vector<uint64_t>{1, 2, 3, 2, 3, 2, 3, 2, 3}));
    voice.setGate(0);
    for (int i = 0; i < 10; ++i)
        voice.tick(24000.0);
    EXPECT_EQ(voice.position, 4u);
    EXPECT_NEAR(voice.value, 0.5, 1e-6);
}

// jumpTo clears the carry and pushes a normal apply. reset plus restart pushes a reset apply and
// empties the segment. After rescheduling, 1000 frames give one setup tick and 9 rise intervals,
// so the value is 9/96.
TEST_F(CurveVoiceTest, ResetRestartAndJump) {
    start();
    runFrames(qm, 5000);
    voice.jumpTo(3);
    EXPECT_EQ(voice.position, 3u);
    EXPECT_EQ(voice.carry, 0.0f);
    EXPECT_FALSE(log.samples.back().reset);

    voice.reset();
    voice.restart();
    EXPECT_TRUE(log.samples.back().reset);
    EXPECT_EQ(voice.position, 0u);
    EXPECT_EQ(voice.value, 0.0f);
    EXPECT_EQ(voice.segment.remaining, 0u);
    qm.rescheduleTimer(&voice, 0);
    runFrames(qm, 1000);
    EXPECT_NEAR(voice.value, 9 / 96.0, 1e-6); // restarted at frame 5000
}

// From level 0, render writes the level before each step and moves it on. Four samples are 0, 0.1,
// 0.2, 0.3, leaving 0.4, and advanceBy(3) brings it to 0.7. A true last argument to start rounds
// `remaining` up to a multiple of 4. With distanceTimed, the time is scaled by the distance still
// to go. A negative time finishes at once at the target. With stopAtSilence, a near-zero change
// turns the segment into a hold that renders nothing.
TEST(CurveSegment, StartRenderAndAdvance) {
    CurveSegment s;
    double level = 0.0;
    s.load(CurvePoint{0.01f, 2.0f, 0.0f, kCurveShapeLinear});
    ASSERT_TRUE(s.start(level, 1000.0, false)); // 10 quanta to the clamped target 1
    EXPECT_EQ(s.target, 1.0f);
    EXPECT_EQ(s.remaining, 10u);
    float out[4];
    EXPECT_TRUE(s.render(out, 4, level));
    EXPECT_FLOAT_EQ(out[3], 0.3f);
    EXPECT_TRUE(s.advanceBy(3, level));
    EXPECT_NEAR(level, 0.7, 1e-9);
    EXPECT_FALSE(s.advanceBy(50, level)); // stops at the segment end
    EXPECT_NEAR(level, 1.0, 1e-9);

    s.load(0.011f, 0.5f, 0.0f, kCurveShapeLinear);
    ASSERT_TRUE(s.start(level, 1000.0, true));
    EXPECT_EQ(s.remaining, 12u); // 11 rounded to a multiple of 4

    s.load(0.5f, 0.0f, 0.0f, kCurveShapeStepped);
    s.distanceTimed = 1;
    level = 0.5;
    ASSERT_TRUE(s.start(level, 100.0, false)); // time 0.5 x 0.5
    EXPECT_EQ(s.remaining, 25u);
    EXPECT_TRUE(s.render(out, 4, level));
    EXPECT_FLOAT_EQ(out[1], 7.0f / 15.0f); // 0.48 on the 1/15 grid

    s.load(-1.0f, 0.25f, 0.0f, kCurveShapeLinear);
    level = 0.9;
    EXPECT_FALSE(s.start(level, 1000.0, false)); // no time: finished at the target
    EXPECT_EQ(level, 0.25);

    s.load(0.1f, 0.0f, -4.0f, kCurveShapeExp);
    s.stopAtSilence = 1;
    level = 0.00002;
    ASSERT_TRUE(s.start(level, 1000.0, false));
    EXPECT_EQ(s.shape, kCurveShapeHold); // tiny change holds
    EXPECT_FALSE(s.render(out, 4, level));
}
