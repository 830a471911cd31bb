/*
 * Drives the emulator through ChipDriver and checks its render loop: output must not depend on how
 * a span is split into render calls, the interleaved layout must hold each voice at its own slot
 * and sum to the summed layout, and reset must silence everything. Converter tests compare every
 * sample of a loud sweep with a written-out quantising rule applied to the unquantised render of
 * the same patch. Gain tests use a voice with constant output V and check pan, volume and
 * level-mode targets and the per-sample ramp toward them through the rounding Q15 product
 * scaled().
 */
#include "ChipDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace chiptest;

namespace {

// Sixteen voices on algorithms base..base+15 with strong modulation, feedback,
// moving envelopes and amplitude modulation; with extensions also waveforms, noise,
// self-feedback and pan.
void busyPatch(ChipDriver& d, int base, bool extensions)
{
    // Every setting is a formula of v and op so voices and operators differ; base 0 covers
    // algorithms 0-15, base 16 covers 16-31, and feedback (v × 3) % 8 takes each value 0-7 twice.
    d.extensions(extensions);
    for (int v = 0; v < 16; ++v) {
        d.algorithm(v, (base + v) % 32, (v * 3) % 8);
        d.keySync(v, v % 2 == 0);
        d.voicePitch(v, 7000 + v * 301);
        for (int op = 0; op < 6; ++op) {
            OpEnvelope e;
            const uint8_t r[4] = {static_cast<uint8_t>(40 + (v + op) % 20), static_cast<uint8_t>(25 + op * 3),
                                  static_cast<uint8_t>(15 + v % 9), static_cast<uint8_t>(30 + op)};
            const uint8_t l[4] = {0, static_cast<uint8_t>(8 + op), static_cast<uint8_t>(20 + v % 10), 63};
            std::copy(r, r + 4, e.rates);
            std::copy(l, l + 4, e.levels);
            e.outputLevel = static_cast<uint8_t>((op * 7 + v) % 24);
            d.envelope(v, op, e);
            // The flag is set only for operator 2 of voices 0, 5, 10 and 15.
            d.opPitch(v, op, (op * 517 + v * 13) % 2048, op == 2 && v % 5 == 0);
            d.egs(egsVoiceReg(v, ChipPort::kEgsDetune + op), static_cast<uint8_t>((v + op) % 16));
            d.egs(egsVoiceReg(v, ChipPort::kEgsSensitivity + op), static_cast<uint8_t>((op % 8) | ((op % 4) << 3)));
            if (extensions) {
                // (v × 6 + op) % 38 reaches every waveform register value over the sixteen voices;
                // noise goes on operators where v + op is a multiple of three, self-feedback where
                // it leaves remainder 1 by four.
                d.waveform(v, op, (v * 6 + op) % 38);
                d.ops(opsReg(ChipPort::kOpsNoise, v, op), static_cast<uint8_t>((v + op) % 3 == 0 ? op + 1 : 0));
                d.ops(opsReg(ChipPort::kOpsFeedback, v, op), static_cast<uint8_t>((v + op) % 4 == 1 ? 3 + op : 0));
                // v × 16 + op × 20 wraps in the byte cast, spreading pan data over the whole byte.
                d.ops(opsReg(ChipPort::kOpsPan, v, op), static_cast<uint8_t>(v * 16 + op * 20));
            }
        }
        d.egs(static_cast<uint16_t>(ChipPort::kEgsVoiceAmpMod + v), static_cast<uint8_t>(v * 9));
        d.keyOn(v);
    }
}

// Key events at fixed frames (voice-sample clock of the summed layout).
void midwayEvents(ChipDriver& d, int phase)
{
    // Each call touches every third voice from phase % 3, keying off on even phases and on at odd
    // ones, and moves the shared amplitude modulation by 40 per phase.
    for (int v = phase % 3; v < 16; v += 3)
        (phase % 2) ? d.keyOn(v) : d.keyOff(v);
    d.egs(ChipPort::kEgsAmpModAll, static_cast<uint8_t>(phase * 40));
}

// Renders frames in pieces, with the same events after each segment.
Stereo renderScript(ChipDriver& d, size_t segment, int segments, const std::vector<size_t>& pieces)
{
    Stereo all;
    for (int k = 0; k < segments; ++k) {
        // An empty piece list renders each segment in one call; both variants get the same events
        // at the same frames, so their outputs must match.
        Stereo part = pieces.empty() ? d.render(segment) : d.renderPieces(segment, pieces);
        all.left.insert(all.left.end(), part.left.begin(), part.left.end());
        all.right.insert(all.right.end(), part.right.begin(), part.right.end());
        midwayEvents(d, k);
    }
    return all;
}

bool allZero(const Stereo& s)
{
    // Right is read at left's indices, so both channels must have the same length.
    for (size_t i = 0; i < s.left.size(); ++i)
        if (s.left[i] != 0 || s.right[i] != 0)
            return false;
    return true;
}

// The converter's rules, written out: v a signed 16-bit value.
int32_t quantizeReference(uint64_t mode, int16_t offset, int32_t v)
{
    // Modes 2 and up only clear low bits, and the unsigned subtraction wraps for modes above 17:
    // mode 3 clears one bit, 9 seven, 17 all but the sign, 18 none, 40 six.
    if (mode >= 2) {
        const int32_t mask = 0x7FFF >> ((17 - mode) % 32);
        return static_cast<int16_t>(v & ~mask);
    }
    // Mode 1 moves all three range bounds up by a factor of four.
    const int32_t s = mode == 1 ? 4 : 1;
    // The largest samples lose three low bits and gain four times the offset, the middle range
    // loses two and has twice the offset subtracted, the lowest quantised range loses one and
    // gains the offset; results wrap to 16 bits. At offset 0 in mode 0, 3001 becomes 3000 and -513
    // becomes -514.
    if (v < -2048 * s || v >= 2048 * s)
        return static_cast<int16_t>((v & ~7) + ((offset & 0x3FFF) << 2));
    if (v < -1024 * s || v >= 1024 * s)
        return static_cast<int16_t>((v & ~3) - ((offset & 0x7FFF) << 1));
    if (v < -512 * s || v >= 512 * s)
        return static_cast<int16_t>((v & ~1) + static_cast<uint16_t>(offset));
    // Samples from -512 × s to 512 × s - 1 pass unchanged.
    return v;
}

} // namespace

TEST(RenderLoop, SilentAfterConstructionAndResetInEveryLayoutAndConverterMode)
{
    // Each layout and a range of converter modes, some past 17, must start and end silent whatever
    // the offset.
    for (bool summed : {true, false}) {
        for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 17.0f, 40.0f}) {
            ChipDriver d;
            summed ? d.summed() : d.interleaved();
            d.param(ChipParam::kDacMode, mode);
            d.param(ChipParam::kDacOffset, 1234.0f);
            // Buffers start dirty: the first emulator clears them.
            std::vector<int32_t> l(1000, 77), r(1000, -5);
            int32_t* b[2] = {l.data(), r.data()};
            // renderBlock is called directly on buffers holding nonzero values, so the check sees
            // whether it overwrites them rather than adding to them.
            d.emu->renderBlock(b, 1000);
            EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](int32_t x) { return x == 0; })) << mode;
            EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](int32_t x) { return x == 0; })) << mode;

            busyPatch(d, 0, true);
            EXPECT_FALSE(allZero(d.render(1003)));  // ends inside an interleaved group
            // Reset must leave 2000 silent frames, so no state from the busy patch reaches the
            // output.
            EXPECT_TRUE(d.emu->resetChip(256, 0, 0));
            EXPECT_TRUE(allZero(d.render(2000))) << "summed " << summed << " mode " << mode;
        }
    }
}

class BlockSplit : public ::testing::TestWithParam<std::tuple<bool, int, bool>> {};

TEST_P(BlockSplit, PiecesRenderTheSameAsOneBlock)
{
    // Parameters: layout, algorithm base (0 or 16, together covering all 32) and extensions.
    const auto [summed, base, extensions] = GetParam();
    ChipDriver whole, cut;
    for (ChipDriver* d : {&whole, &cut}) {
        summed ? d->summed() : d->interleaved();
        busyPatch(*d, base, extensions);
    }
    // In the interleaved layout a segment of 16 x 300 frames is 300 voice samples.
    const size_t segment = summed ? 1500 : 16 * 300;
    const Stereo a = renderScript(whole, segment, 6, {});
    // Piece sizes fall below, at and just past 16 and 512.
    const Stereo b = renderScript(cut, segment, 6, {1, 17, 512, 513, 3, 1000, 16, 15, 31, 7});
    EXPECT_FALSE(allZero(a));
    ASSERT_EQ(a.left.size(), b.left.size());
    for (size_t i = 0; i < a.left.size(); ++i) {
        // The first mismatched frame fails at once with its index.
        ASSERT_EQ(a.left[i], b.left[i]) << "frame " << i;
        ASSERT_EQ(a.right[i], b.right[i]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, BlockSplit,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 16), ::testing::Bool()));

TEST(RenderLoop, InterleavedGroupsSumToTheSummedLayout)
{
    ChipDriver sum, mux;
    sum.summed();
    mux.interleaved();
    busyPatch(sum, 3, true);
    busyPatch(mux, 3, true);
    const size_t samples = 2000;
    const Stereo s = sum.render(samples);
    // The interleaved driver renders 16 frames per summed sample, in uneven pieces.
    const Stereo m = mux.renderPieces(16 * samples, {700, 9, 16, 4000});
    for (size_t g = 0; g < samples; ++g) {
        // Unsigned sums wrap, so negative frames compare modulo 2^32 without signed overflow: a
        // summed sample of -3 must match a group total of 16 × -3.
        uint32_t l = 0, r = 0;
        for (size_t k = 0; k < 16; ++k) {
            l += static_cast<uint32_t>(m.left[16 * g + k]);
            r += static_cast<uint32_t>(m.right[16 * g + k]);
        }
        ASSERT_EQ(l, static_cast<uint32_t>(s.left[g]) * 16u) << g;
        ASSERT_EQ(r, static_cast<uint32_t>(s.right[g]) * 16u) << g;
    }
}

TEST(RenderLoop, InterleavedLayoutPlacesEachVoiceAtItsSlot)
{
        for (int v : {0, 1, 6, 15}) {
        ChipDriver sum, mux;
        sum.summed();
        mux.interleaved();
        for (ChipDriver* d : {&sum, &mux}) {
            // Unquantised output lets an interleaved frame equal exactly 16 times the summed
            // value.
            d->unquantised();
            d->sineVoice(v, 9000);
            d->keyOn(v);
        }
        const Stereo s = sum.render(600);
        const Stereo m = mux.render(16 * 600);
        for (size_t f = 0; f < m.left.size(); ++f) {
            const size_t g = f / 16;
            // Only the frame at the voice's slot in each 16-frame group carries it, at 16 times
            // the summed value; the other fifteen must be zero.
            const int32_t expect = (static_cast<int>(f % 16) == kVoiceOrder[v]) ? s.left[g] * 16 : 0;
            ASSERT_EQ(m.left[f], expect) << "voice " << v << " frame " << f;
        }
    }
}

TEST(RenderLoop, InterleavedBlockEndingInsideAGroupDeliversTheRestNext)
{
    ChipDriver whole, cut;
    for (ChipDriver* d : {&whole, &cut}) {
        d->interleaved();
        busyPatch(*d, 7, false);
    }
    // Five groups, 80 frames, in one call as the reference.
    const Stereo a = whole.render(16 * 5);
    // 40 frames: two groups and 8 frames of a third; then 5 leftover frames; then the rest.
    const Stereo b = cut.renderPieces(16 * 5, {40, 5, 3, 32});
    EXPECT_EQ(a, b);
}

namespace {

// One voice of six carriers in phase; its slow attack sweeps the amplitude through
// every converter range.
void loudVoice(ChipDriver& d)
{
    d.summed();
    d.algorithm(0, 31, 0);
    d.keySync(0, true);
    d.voicePitch(0, 6000);
    // Every operator gets pitch 0 and only a first-stage rate of 40; the other OpEnvelope fields
    // keep their defaults.
    for (int op = 0; op < 6; ++op) {
        OpEnvelope e;
        e.rates[0] = 40;
        d.envelope(0, op, e);
        d.opPitch(0, op, 0, false);
    }
    d.keyOn(0);
}

Stereo unquantisedLoudVoice(size_t frames)
{
    ChipDriver plain;
    loudVoice(plain);
    // The unquantised render of the same voice supplies the raw samples each converter mode is
    // checked against.
    plain.unquantised();
    return plain.render(frames);
}

} // namespace

TEST(OutputConverter, ModesQuantiseByTheirRules)
{
    const Stereo raw = unquantisedLoudVoice(20000);
    ASSERT_GT(*std::max_element(raw.left.begin(), raw.left.end()), 8192);  // reaches every range

    struct Case {
        float mode;
        float offset;
    };
    // The cases cover the offset-using modes with zero, positive and negative offsets, several
    // bit-clearing modes and modes past 17, where the reference's shift count wraps.
    for (const Case c : {Case{0, 0}, Case{0, 0x1234}, Case{0, -3}, Case{1, 0}, Case{1, 777}, Case{3, 0},
                         Case{9, 0}, Case{17, 0}, Case{18, 5}, Case{40, 0}}) {
        ChipDriver d;
        loudVoice(d);
        d.param(ChipParam::kDacMode, c.mode);
        d.param(ChipParam::kDacOffset, c.offset);
        const Stereo q = d.render(20000);
        for (size_t i = 0; i < q.left.size(); ++i)
            ASSERT_EQ(q.left[i], quantizeReference(static_cast<uint64_t>(c.mode), static_cast<int16_t>(c.offset),
                                                   raw.left[i]))
                << "mode " << c.mode << " offset " << c.offset << " sample " << i;
    }
}

TEST(OutputConverter, ModeZeroClearsMoreLowBitsTheLargerTheSample)
{
    // Mode 0 (no offset) clears three low bits from 2048, two from 1024, one from 512, in
    // two's complement, so negative samples round down; mode 3 clears one bit everywhere.
    struct Range {
        int mode;
        int32_t low, high;  // raw samples low <= v < high
        int32_t clearedBits;
    };
    const Range ranges[] = {
        {0, 2048, 32768, 7},  {0, 1024, 2048, 3},   {0, 512, 1024, 1},     {0, -512, 512, 0},
        {0, -1024, -512, 1},  {0, -2048, -1024, 3}, {0, -32768, -2048, 7}, {3, -32768, 32768, 1},
    };
    const Stereo raw = unquantisedLoudVoice(20000);
    for (int mode : {0, 3}) {
        ChipDriver d;
        loudVoice(d);
        d.param(ChipParam::kDacMode, static_cast<float>(mode));
        const Stereo q = d.render(20000);
        for (const Range& r : ranges) {
            if (r.mode != mode)
                continue;
            // seen shows the sweep placed raw samples in each range, so no row passes without
            // checking anything.
            int seen = 0;
            for (size_t i = 0; i < raw.left.size(); ++i) {
                const int32_t v = raw.left[i];
                if (v < r.low || v >= r.high)
                    continue;
                ++seen;
                // Mode 0 at offset 0 adds nothing, leaving only bit clearing: -513 & ~1 = -514.
                ASSERT_EQ(q.left[i], v & ~r.clearedBits) << "mode " << mode << " sample " << i << " raw " << v;
            }
            EXPECT_GT(seen, 0) << "no raw sample in [" << r.low << ", " << r.high << ")";
        }
    }
}

namespace {

// A steady square voice: constant output V once the envelope rests.
struct SteadyVoice {
    ChipDriver d;
    int32_t V = 0;
    SteadyVoice()
    {
        // The voice is rendered 3000 frames so the envelope has settled; at the default gain,
        // scaled(32768, V) returns V exactly.
        d.summed();
        d.unquantised();
        d.extensions(true);
        d.sineVoice(0, 0);
        d.opPitch(0, 5, 0, true);
        // In the reference model register 31 maps to table 6, full amplitude positive for half the
        // period and negative for the other half.
        d.waveform(0, 5, 31);
        d.keyOn(0);
        V = d.render(3000).left.back();
    }
};

int64_t scaled(int64_t gain, int32_t v)
{
    // Gains are Q15 with 32768 as unity; adding 0x4000 before the shift rounds to nearest, and
    // 64-bit arithmetic holds gains above 65536 times 16-bit samples.
    return (gain * v + 0x4000) >> 15;
}

int32_t targetOf(float level, float pan, float volume, bool left)
{
    const float two = 2.0f * volume;
    // Left scales with 1 - pan and right with pan, both times twice the volume, so pan 0.5 at
    // volume 1 leaves level × 32768 on each side.
    const float g = left ? level * ((1.0f - pan) * two) : level * (two * pan);
    return static_cast<int32_t>(std::floor(g * 32768.0f + 0.5f));
}

} // namespace

TEST(GainRamp, PanRampsBothSidesWithin256Samples)
{
    SteadyVoice s;
    ASSERT_GT(s.V, 15000);
    s.d.param(ChipParam::kPan, 0.0f);  // left only: targets 65536 and 0, steps +128 and -128
    const Stereo out = s.d.renderPieces(600, {100, 37, 512});
    for (int i = 0; i < 600; ++i) {
        // Both gains start at 32768 and move 128 per sample, reaching 65536 and 0 after 256
        // samples; the pieces check that the ramp carries across render calls.
        const int64_t gl = std::min<int64_t>(32768 + 128 * i, 65536);
        const int64_t gr = std::max<int64_t>(32768 - 128 * i, 0);
        ASSERT_EQ(out.left[i], scaled(gl, s.V)) << i;
        ASSERT_EQ(out.right[i], scaled(gr, s.V)) << i;
    }
}

TEST(GainRamp, SmallTargetChangeStepsByOne)
{
    SteadyVoice s;
    // Volume slightly above 1: left and right targets 32769.
    const float volume = 32769.0f / 32768.0f;
    s.d.param(ChipParam::kVolume, volume);
    const Stereo out = s.d.render(4);
    // Frame 0 still uses the old gain; the change of one arrives in a single step by frame 1.
    EXPECT_EQ(out.left[0], scaled(32768, s.V));
    EXPECT_EQ(out.left[1], scaled(32769, s.V));
    EXPECT_EQ(out.left[3], scaled(32769, s.V));
}

TEST(GainRamp, LevelModesSetTheTargets)
{
    struct Case {
        float mode;
        float byte;
        float level;  // expected level
    };
    const float l2 = (31.0f / 31) * (31.0f / 31);
    const float l3 = (44.0f / 127) * (44.0f / 127);
    for (const Case c : {Case{1, 0x7F, 1.0f}, Case{1, 0x00, static_cast<float>(30 / 32648.0)},
                         Case{1, 0x25, static_cast<float>(1426 / 32648.0)}, Case{2, 0x7C, l2},
                         Case{3, 300.0f, l3},  // 300 keeps its low eight bits: 44
                         Case{5, 0x00, 1.0f}, Case{0, 0x00, 1.0f}}) {
        SteadyVoice s;
        s.d.param(ChipParam::kLevelMode, c.mode);
        s.d.param(ChipParam::kOutputLevel, c.byte);
        const Stereo out = s.d.render(300);
        // Each expected level becomes a gain at centre pan and volume 1; 300 frames give the ramp
        // time to reach it.
        const int32_t t = targetOf(c.level, 0.5f, 1.0f, true);
        EXPECT_EQ(out.left.back(), scaled(t, s.V)) << c.mode << " " << c.byte;
        EXPECT_EQ(out.right.back(), scaled(t, s.V)) << c.mode << " " << c.byte;
    }
}

TEST(GainRamp, VolumeAboveUnityScalesWithoutOverflow)
{
    SteadyVoice s;
    s.d.param(ChipParam::kVolume, 3.0f);  // targets 98304
    const Stereo out = s.d.render(600);
    // 98304 × V exceeds the 32-bit signed range once V is above 21845, which scaled avoids by
    // working in 64 bits.
    EXPECT_EQ(out.left.back(), scaled(98304, s.V));
    EXPECT_EQ(out.right.back(), scaled(98304, s.V));
}

TEST(GainRamp, LevelByteIsKeptWhileTheModeIgnoresIt)
{
    // Mode 5 keeps the level but stores the byte; mode 3 then uses it: (0 / 127)^2.
    SteadyVoice s;
    s.d.param(ChipParam::kLevelMode, 5.0f);
    s.d.param(ChipParam::kOutputLevel, 0.0f);
    // Mode 5 keeps level 1, so the output stays exactly V.
    EXPECT_EQ(s.d.render(300).left.back(), s.V);
    s.d.param(ChipParam::kLevelMode, 3.0f);
    // Mode 3 reads the stored byte 0, so the gain falls to 0 within the 300 frames.
    EXPECT_EQ(s.d.render(300).left.back(), 0);
}

TEST(GainRamp, HostValuesConvertSaturating)
{
    SteadyVoice a, b;
    a.d.param(ChipParam::kLevelMode, 3.0f);
    b.d.param(ChipParam::kLevelMode, 3.0f);
    // NaN as the level byte must act like 0.
    a.d.param(ChipParam::kOutputLevel, std::numeric_limits<float>::quiet_NaN());
    b.d.param(ChipParam::kOutputLevel, 0.0f);
    EXPECT_EQ(a.d.render(300), b.d.render(300));

    SteadyVoice c, e;
    c.d.param(ChipParam::kDacMode, -5.0f);  // negative converter modes saturate to mode 0
    e.d.param(ChipParam::kDacMode, 0.0f);
    // The last setting, -1, saturates to mode 0, so c must match e after the huge value has passed
    // through.
    c.d.param(ChipParam::kDacMode, 1e30f);  // and huge ones to the largest mode, without overflow
    c.d.param(ChipParam::kDacMode, -1.0f);
    EXPECT_EQ(c.d.render(100), e.d.render(100));
}

TEST(GainRamp, VolumeZeroSilencesAndPanComponentFollowsSideGain)
{
    SteadyVoice s;
    // Both targets become 0, and 600 frames give the ramp time to arrive.
    s.d.param(ChipParam::kVolume, 0.0f);
    const Stereo out = s.d.render(600);
    EXPECT_EQ(out.left.back(), 0);
    EXPECT_EQ(out.right.back(), 0);

    // Pan component: side gain -256 (data 0xFF) gives u = (-256 x v) >> 14.
    SteadyVoice p;
    p.d.ops(opsReg(ChipPort::kOpsPan, 0, 5), 0xFF);
    p.d.render(2);
    const Stereo o = p.d.render(10);
    const int32_t u = (-256 * p.V) >> 14;
    // Default gains are 32768 on both sides, so only the pan component differs: V - u on the left
    // and V + u on the right.
    EXPECT_EQ(o.left.back(), scaled(32768, p.V - u));
    EXPECT_EQ(o.right.back(), scaled(32768, p.V + u));
}

TEST(GainRamp, VoiceWithoutPanComponentIsUnaffectedByAnotherVoicesPan)
{
    // Voice 1 has no pan component; voice 0 has one. While the gains ramp, voice 1's
    // frames must be those it has alone.
    ChipDriver alone, both;
    // Both drivers share voice 1's setup; only both adds voice 0 with a pan component.
    for (ChipDriver* d : {&alone, &both}) {
        d->interleaved();
        d->extensions(true);
        d->sineVoice(1, 9000);
        d->keyOn(1);
    }
    both.sineVoice(0, 8000);
    both.ops(opsReg(ChipPort::kOpsPan, 0, 5), 0xC0);  // voice 0, op 5: side gain -64 x 256
    both.keyOn(0);
    for (ChipDriver* d : {&alone, &both}) {
        // Pan changes after 100 groups, so the checked span covers the ramp.
        d->render(16 * 100);
        d->param(ChipParam::kPan, 0.2f);
    }
    const Stereo a = alone.render(16 * 300), b = both.render(16 * 300);
    for (size_t g = 0; g < 300; ++g) {
        // Frame 8 of each group is checked as voice 1's slot.
        ASSERT_EQ(a.left[16 * g + 8], b.left[16 * g + 8]) << g;
        ASSERT_EQ(a.right[16 * g + 8], b.right[16 * g + 8]) << g;
    }
}
