/*
 * Tests the filter types from plugin/Filter.h: the one-pole low-pass, high-pass and inverse, the
 * DC blocker, the six-section output stage and one SPCFilter section. Coefficients are held
 * against a double-precision reference, and responses are measured as peak levels of sine tones
 * after a settling span. Each filter is set up by assigning its fields and then calling
 * updateCoefficients. process filters a buffer in place and carries its state forward, and the
 * last test uses this to show that pair and split-block processing equal one channel and one
 * section at a time.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "plugin/Filter.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Normalised biquad coefficients computed in double precision straight from the cookbook
// formulas, as the reference the single-precision designs are held against.
struct Reference {
    double b0, b1, b2, A1, A2;
};

Reference cookbook(char type, double f, double d, double A, double rate)
{
    const double w = 2.0 * kPi * f / rate;
    // alpha divides sin w by d, and k = 2√A·alpha is used only by the two shelves; for example, f
    // = 16000 at 49096 gives w ≈ 2.048 rad.
    const double cs = std::cos(w), alpha = std::sin(w) / d, k = 2.0 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (type) {
    case 'L':  // low-pass
        b0 = b2 = (1 - cs) / 2, b1 = 1 - cs, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case 'P':  // peak
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
        break;
    case 'H':  // high shelf
        b0 = A * ((A + 1) + (A - 1) * cs + k), b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - k), a0 = (A + 1) - (A - 1) * cs + k;
        a1 = 2 * ((A - 1) - (A + 1) * cs), a2 = (A + 1) - (A - 1) * cs - k;
        break;
    case 'S':  // low shelf
        b0 = A * ((A + 1) - (A - 1) * cs + k), b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - k), a0 = (A + 1) + (A - 1) * cs + k;
        a1 = -2 * ((A - 1) + (A + 1) * cs), a2 = (A + 1) + (A - 1) * cs - k;
        break;
    // Any other type character, including the 'A' used below, gets the all-pass formulas.
    default:  // all-pass
        b0 = 1 - alpha, b1 = -2 * cs, b2 = 1 + alpha, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    }
    // Every term is divided by a0, and A1 and A2 carry the opposite sign of the cookbook a1 and
    // a2.
    return {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

std::vector<float> sine(double frequency, double rate, size_t frames, double amplitude = 1.0)
{
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(i) / rate));
    return x;
}

float peakFrom(const std::vector<float>& x, size_t from)
{
    float p = 0.0f;
    // Returns 0 when from is at or past the end.
    for (size_t i = from; i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

template <typename F>
std::vector<float> run(F& filter, std::vector<float> x)
{
    // x is taken by value, so the caller's vector is untouched and the filtered copy is returned,
    // while the filter's state advances.
    filter.process(x.data(), static_cast<int32_t>(x.size()));
    return x;
}

DX7Filter outputStage(int64_t mode, bool native, double rate)
{
    DX7Filter f;
    f.mode = mode;
    f.nativeRate = native;
    f.sampleRate = rate;
    // updateCoefficients runs last, after every field it reads has been set.
    f.updateCoefficients();
    return f;
}

}  // namespace

TEST(OnePoleFilters, CoefficientsAreRoundedToSinglePrecision)
{
    LPFilter lp;
    lp.cutoff = 22050.0;
    lp.sampleRate = 49096.0;
    lp.updateCoefficients();
    // p = exp(−2π·22050/49096) ≈ exp(−2.822) ≈ 0.0595, so a ≈ 0.9405 and b ≈ −0.0595, and each
    // must equal its value rounded through float.
    const double p = std::exp(-2.0 * kPi * 22050.0 / 49096.0);
    EXPECT_EQ(lp.a, static_cast<double>(static_cast<float>(1.0 - p)));
    EXPECT_EQ(lp.b, -static_cast<double>(static_cast<float>(p)));

    // A negative cutoff would put the pole outside the unit circle; it acts as 0 Hz.
    HPFilter hp;
    hp.cutoff = -100.0;
    hp.updateCoefficients();
    // Acting as 0 Hz gives p = 1, so a = 1 − 1 = 0 and b = −1.
    EXPECT_EQ(hp.a, 0.0);
    EXPECT_EQ(hp.b, -1.0);

    // An unusable sample rate keeps the coefficients.
    lp.sampleRate = 0.0;
    lp.updateCoefficients();
    EXPECT_EQ(lp.a, static_cast<double>(static_cast<float>(1.0 - p)));
}

TEST(OnePoleFilters, Responses)
{
    const double rate = 48000.0;
    LPFilter lp;
    lp.cutoff = 1000.0;
    lp.sampleRate = rate;
    lp.updateCoefficients();
    // The first 2400 frames (50 ms at 48000 Hz) are skipped as settling; 100 Hz, a tenth of the
    // cutoff, passes near 1, and 16000 Hz falls below 0.08.
    EXPECT_NEAR(peakFrom(run(lp, sine(100.0, rate, 4800)), 2400), 1.0f, 0.01f);
    // The state is cleared so that the second tone does not start from the first tone's memory.
    lp.state = 0.0;
    EXPECT_LT(peakFrom(run(lp, sine(16000.0, rate, 4800)), 2400), 0.08f);

    HPFilter hp;
    hp.cutoff = 100.0;
    hp.sampleRate = rate;
    hp.updateCoefficients();
    // Through the 100 Hz high-pass, a constant input must decay below 1e-4 after 50 ms, while
    // 12000 Hz passes above 0.9.
    EXPECT_LT(peakFrom(run(hp, std::vector<float>(4800, 1.0f)), 2400), 1e-4f);
    hp.state = 0.0;
    EXPECT_GT(peakFrom(run(hp, sine(12000.0, rate, 4800)), 2400), 0.9f);

    // The inverse undoes the low-pass.
    LPFilter forward = lp;
    forward.state = 0.0;
    LPFilterInverse inverse;
    inverse.cutoff = 1000.0;
    inverse.sampleRate = rate;
    inverse.updateCoefficients();
    const std::vector<float> x = sine(3000.0, rate, 480);
    const std::vector<float> y = run(inverse, run(forward, x));
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-4f) << i;
}

TEST(DX7DCBlocker, CoefficientsAndResponse)
{
    DX7DCBlocker dc;
    dc.sampleRate = 44100.0;
    dc.updateCoefficients();
    // 2π·10/44100 ≈ 0.0014248, and twice its sine is ≈ 0.002849; q is 10/7 ≈ 1.4286.
    EXPECT_DOUBLE_EQ(dc.f, 2.0 * std::sin(2.0 * kPi * 10.0 / 44100.0));
    EXPECT_NEAR(dc.f, 0.002849, 1e-6);
    EXPECT_DOUBLE_EQ(dc.q, 10.0 / 7.0);

    // DC is removed, a tone well above the cutoff passes.
    std::vector<float> offset = sine(1000.0, 44100.0, 44100);
    for (float& v : offset)
        v = 0.5f + 0.25f * v;
    const std::vector<float> y = run(dc, offset);
    EXPECT_NEAR(peakFrom(y, 22050), 0.25f, 0.01f);
    double mean = 0.0;
    for (size_t i = 22050; i < y.size(); ++i)
        mean += y[i];
    EXPECT_NEAR(mean / 22050.0, 0.0, 1e-3);

    DX7DCBlocker high;
    high.sampleRate = 60.0;
    high.updateCoefficients();
    // At 60 Hz the formula gives 2·sin(π/3) ≈ 1.732, and f is held at 0.9999 instead.
    EXPECT_EQ(high.f, 0.9999);
    high.sampleRate = 15.0;  // the sine would turn negative
    high.updateCoefficients();
    // At 15 Hz the angle 2π·10/15 ≈ 4.19 rad has a sine of ≈ −0.866, and f becomes 0.
    EXPECT_EQ(high.f, 0.0);

    DX7DCBlocker bypassed;
    bypassed.sampleRate = 44100.0;
    bypassed.updateCoefficients();
    bypassed.bypass = true;
    // A bypassed blocker returns its input unchanged, sample for sample.
    EXPECT_EQ(run(bypassed, offset), offset);
}

// Each section type against the double-precision reference, in both rate layouts.
TEST(DX7Filter, CoefficientsMatchTheCookbook)
{
    struct Case {
        int64_t mode;
        bool native;
        double rate;
        int section;
        char type;
        double f, d, A;
    };
    // Each case gives a mode, rate layout, rate and section index, then the reference type,
    // frequency, d and A; modes −2 and 42 expect all-pass sections.
    const Case cases[] = {
        {1, true, 49096.0, 0, 'L', 16000, 3.8639877, 1},
        {1, true, 49096.0, 2, 'L', 16000, 1.0352503, 1},
        {1, true, 49096.0, 3, 'P', 14900, 5.742, 1.2661933},
        {1, true, 49096.0, 4, 'H', 18000, 2.6, 1.4125376},
        {1, false, 785542.0, 5, 'P', 38000, 1.8804425, 0.7542234},
        {2, true, 49096.0, 3, 'P', 15000, 2, 1.1220185},
        {2, false, 683333.0, 3, 'P', 16500, 9.6, 1.2589254},
        {3, true, 49096.0, 5, 'H', 22500, 2, 14.125375},
        {4, false, 785542.0, 2, 'P', 19000, 4.081828, 1.5399265},
        {5, true, 49096.0, 3, 'S', 250, 2.3365507, 1.1885022},
        {5, true, 49096.0, 5, 'H', 22500, 5, 35.481346},
        {5, false, 785542.0, 1, 'L', 16000, 1.4142271, 1},
        {6, false, 683333.0, 4, 'L', 3000, 1.4142271, 1},
        {7, true, 49096.0, 0, 'L', 16000, 1.4142271, 1},
        {-2, true, 49096.0, 1, 'A', 100, 12, 1},
        {42, false, 785542.0, 5, 'A', 5000, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " native " << c.native << " section " << c.section);
        const DX7Filter f = outputStage(c.mode, c.native, c.rate);
        ASSERT_FALSE(f.bypass);
        EXPECT_EQ(f.sectionCount, 6);
        const BiquadSection& s = f.sections[c.section];
        const Reference r = cookbook(c.type, c.f, c.d, c.A, c.rate);
        // The tolerance grows with the coefficient magnitudes, since single-precision error scales
        // with them; with b0 ≈ 1 and A1 ≈ −1.5 it is 2e-5 × 3.5 = 7e-5.
        const double tol = 2e-5 * (1.0 + std::fabs(r.b0) + std::fabs(r.A1));
        EXPECT_NEAR(s.b0, r.b0, tol);
        EXPECT_NEAR(s.b1, r.b1, tol);
        EXPECT_NEAR(s.b2, r.b2, tol);
        EXPECT_NEAR(s.A1, r.A1, tol);
        EXPECT_NEAR(s.A2, r.A2, tol);
    }

    SPCFilter spc;
    spc.sampleRate = 48000.0;
    spc.updateCoefficients();
    // Section 1 of the SPCFilter is held against a 12500 Hz high shelf at 48000 Hz, checking only
    // b0 and A2.
    const Reference r = cookbook('H', 12500, 1.4142135, 0.97162795, 48000.0);
    EXPECT_NEAR(spc.sections[1].b0, r.b0, 2e-5);
    EXPECT_NEAR(spc.sections[1].A2, r.A2, 2e-5);
}

TEST(DX7Filter, Responses)
{
    const double rate = 49096.0;
    const std::vector<float> tone = sine(10000.0, rate, 9820);

    // Mode 0 bypasses and leaves the sections as they were.
    DX7Filter off = outputStage(0, true, rate);
    EXPECT_TRUE(off.bypass);
    EXPECT_EQ(run(off, tone), tone);
    DX7Filter switched = outputStage(1, true, rate);
    // Switching an active stage to mode 0 must leave its sections as they were, so section 3's b0
    // survives.
    const float b0 = switched.sections[3].b0;
    switched.mode = 0;
    switched.updateCoefficients();
    EXPECT_TRUE(switched.bypass);
    EXPECT_EQ(switched.sections[3].b0, b0);

    DX7Filter mode1 = outputStage(1, true, rate);
    DX7Filter mode6 = outputStage(6, true, rate);
    // Peaks are read over the second half of the 9820 frames; at 10 kHz, mode 6 must pass less
    // than 1% of what mode 1 passes.
    const float level1 = peakFrom(run(mode1, tone), 4910);
    const float level6 = peakFrom(run(mode6, tone), 4910);
    EXPECT_GT(level1, 0.5f);
    EXPECT_LT(level6, level1 * 0.01f);

    // Modes beyond 6 share the all-pass chain behind a 16 kHz low-pass.
    DX7Filter mode7 = outputStage(7, true, rate);
    DX7Filter mode9 = outputStage(9, true, rate);
    const std::vector<float> low = sine(440.0, rate, 9820);
    const std::vector<float> y7 = run(mode7, low);
    // Modes 7 and 9 must give bit-identical output, and a 440 Hz tone must pass at close to unity.
    EXPECT_EQ(run(mode9, low), y7);
    EXPECT_NEAR(peakFrom(y7, 4910), 1.0f, 0.02f);

    // Sections at or above the Nyquist frequency (a detuned native rate) stay stable.
    for (int64_t mode = 1; mode <= 8; ++mode) {
        // With the native layout at 40000 Hz, section frequencies such as 22500 Hz lie above the
        // 20000 Hz Nyquist limit; one second of output must stay under 4 and end finite.
        DX7Filter slow = outputStage(mode, true, 40000.0);
        const std::vector<float> y = run(slow, sine(1000.0, 40000.0, 40000));
        EXPECT_LT(peakFrom(y, 0), 4.0f) << mode;
        EXPECT_TRUE(std::isfinite(y.back())) << mode;
    }
}

// The two-channel and sample-major forms are reorderings of the same arithmetic: they
// must give what one channel, one section at a time gives, with the memory carried
// across uneven block splits.
TEST(FilterForms, MatchOneChannelAndOneSectionAtATime)
{
    const double rate = 49096.0;
    const std::vector<float> left = sine(440.0, rate, 1000, 0.7);
    const std::vector<float> right = sine(9000.0, rate, 1000, 0.3);
    // The pieces sum to 1 + 261 + 3 + 300 + 435 = 1000, the signal length, and include a
    // single-frame piece.
    const int32_t splits[] = {1, 261, 3, 300, 435};
    auto expectSame = [](const std::vector<float>& got, const std::vector<float>& want, const char* what) {
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_FLOAT_EQ(got[i], want[i]) << what << " sample " << i;
    };
    // Both channels through a pair of filters, in the uneven pieces above; the
    // references (copies taken before) run each channel in one piece.
    auto pairAgainstSingles = [&](auto& pair, const char* what) {
        // The copy is made before any processing, so the references start from the same fresh
        // state.
        auto reference = pair;
        std::vector<float> a = left, b = right;
        for (int32_t at = 0; const int32_t n : splits) {
            // processPair is a static member of the element type, reached through the array's
            // value_type; at marks where each piece starts.
            std::remove_reference_t<decltype(pair)>::value_type::processPair(pair[0], a.data() + at, pair[1], b.data() + at, n);
            at += n;
        }
        expectSame(a, run(reference[0], left), what);
        expectSame(b, run(reference[1], right), what);
    };

    std::array<LPFilter, 2> lp;
    lp[0].cutoff = 5000.0;
    lp[1].cutoff = 12000.0;
    for (LPFilter& f : lp) {
        f.sampleRate = rate;
        f.updateCoefficients();
    }
    pairAgainstSingles(lp, "low-pass");

    // With one DC blocker bypassed, the pair form must still match each filter run on its own.
    for (const bool bypassSecond : {false, true}) {
        std::array<DX7DCBlocker, 2> dc;
        for (DX7DCBlocker& f : dc) {
            f.sampleRate = 48000.0;
            f.updateCoefficients();
        }
        dc[1].bypass = bypassSecond;
        pairAgainstSingles(dc, bypassSecond ? "DC blockers, one bypassed" : "DC blockers");
    }

    for (const int64_t mode : {1, 4, 7}) {
        DX7Filter stage = outputStage(mode, true, rate);
        DX7Filter reference = stage;
        std::vector<float> x = left;
        for (int32_t at = 0; const int32_t n : splits) {
            stage.process(x.data() + at, n);
            at += n;
        }
        std::vector<float> want = left;
        // The reference runs each section over the whole buffer in turn, while stage.process works
        // through the split pieces.
        for (BiquadSection& section : reference.sections)
            section.run(want.data(), static_cast<int32_t>(want.size()));
        expectSame(x, want, "output stage");
        // The last section's y1 must match too, so the memory left for a following block is the
        // same.
        EXPECT_FLOAT_EQ(stage.sections[5].y1, reference.sections[5].y1);
    }
}
