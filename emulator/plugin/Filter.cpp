/*
 * Implements the filter family: one-pole low-pass, high-pass and inverse filters, a two-integrator
 * DC blocker, and single-precision cookbook biquads. Owners set rates and parameters, call
 * updateCoefficients, and then process in place. Each process keeps its memory in members, so
 * consecutive blocks filter as one stream. DX7Filter picks one of seven six-section layouts by
 * mode and native-rate flag, while SPCFilter uses four fixed shelves.
 */
#include "plugin/Filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kTwoPiF = 2.0f * std::numbers::pi_v<float>;

bool usableRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0;
}

}  // namespace

void OnePoleFilter::updateCoefficients()
{
    if (!usableRate(sampleRate))
        return;
    const double fc = cutoff >= 0.0 ? cutoff : 0.0;  // also catches NaN
    // For example, a 1000 Hz cutoff at 48000 Hz gives p = exp(-0.1309), about 0.877, so a is about
    // 0.123 and b is about -0.877.
    const double p = std::exp(-kTwoPi * fc / sampleRate);
    a = static_cast<float>(1.0 - p);
    b = -static_cast<float>(p);
}

void LPFilter::process(float* samples, int32_t frames)
{
    double y = state;
    for (int32_t i = 0; i < frames; ++i) {
        // With b = -p this is y = a x + p y1; the sum runs in double, and only the output is
        // rounded to float.
        y = a * samples[i] - b * y;
        samples[i] = static_cast<float>(y);
    }
    state = y;
}

void LPFilter::processPair(LPFilter& first, float* a, LPFilter& second, float* b, int32_t frames)
{
    double ya = first.state;
    double yb = second.state;
    for (int32_t i = 0; i < frames; ++i) {
        ya = first.a * a[i] - first.b * ya;
        yb = second.a * b[i] - second.b * yb;
        a[i] = static_cast<float>(ya);
        b[i] = static_cast<float>(yb);
    }
    first.state = ya;
    second.state = yb;
}

void HPFilter::process(float* samples, int32_t frames)
{
    double l = state;
    for (int32_t i = 0; i < frames; ++i) {
        const double x = samples[i];
        // l follows the one-pole low-pass of the input, and the output is what that low-pass
        // removes.
        l = a * x - b * l;
        samples[i] = static_cast<float>(x - l);
    }
    state = l;
}

void LPFilterInverse::process(float* samples, int32_t frames)
{
    if (a == 0.0)  // a zero cutoff has no inverse
        return;
    double d1 = state;
    for (int32_t i = 0; i < frames; ++i) {
        // d1 holds the previous input divided by a, so with b = -p the output is (y - p y1) / a,
        // which recovers the x that LPFilter turned into y.
        const double d = samples[i] / a;
        samples[i] = static_cast<float>(d + b * d1);
        d1 = d;
    }
    state = d1;
}

void DX7DCBlocker::updateCoefficients()
{
    if (!usableRate(sampleRate))
        return;
    // Below about 120 Hz the coefficient reaches the 0.9999 limit; below 20 Hz the sine
    // turns negative and the integrators would diverge, so it stays at 0 there.
    f = std::clamp(2.0 * std::sin(kTwoPi * 10.0 / sampleRate), 0.0, 0.9999);
    q = 10.0 / 7.0;
}

void DX7DCBlocker::process(float* samples, int32_t frames)
{
    if (bypass)
        return;
    double bd = band;
    double lo = low;
    for (int32_t i = 0; i < frames; ++i) {
        // The output is formed from the integrators' previous values, then band and low integrate
        // it in that order; the low update uses the band value just computed.
        const double h = (samples[i] - lo) - q * bd;
        samples[i] = static_cast<float>(h);
        bd += f * h;
        lo += f * bd;
    }
    band = bd;
    low = lo;
}

void DX7DCBlocker::processPair(DX7DCBlocker& first, float* a, DX7DCBlocker& second, float* b, int32_t frames)
{
    // If either blocker is bypassed, each one runs alone, so the bypassed channel returns
    // untouched while the other is still filtered.
    if (first.bypass || second.bypass) {
        first.process(a, frames);
        second.process(b, frames);
        return;
    }
    const double fa = first.f, qa = first.q, fb = second.f, qb = second.q;
    double bda = first.band, loa = first.low;
    double bdb = second.band, lob = second.low;
    for (int32_t i = 0; i < frames; ++i) {
        const double ha = (a[i] - loa) - qa * bda;
        const double hb = (b[i] - lob) - qb * bdb;
        a[i] = static_cast<float>(ha);
        b[i] = static_cast<float>(hb);
        bda += fa * ha;
        bdb += fb * hb;
        loa += fa * bda;
        lob += fb * bdb;
    }
    first.band = bda;
    first.low = loa;
    second.band = bdb;
    second.low = lob;
}

void BiquadSection::run(float* samples, int32_t frames)
{
    float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = samples[i];
        // A1 and A2 are stored negated, so the feedback terms are added.
        const float y = b0 * x + b1 * sx1 + b2 * sx2 + A1 * sy1 + A2 * sy2;
        sx2 = sx1;
        sx1 = x;
        sy2 = sy1;
        sy1 = y;
        samples[i] = y;
    }
    x1 = sx1;
    x2 = sx2;
    y1 = sy1;
    y2 = sy2;
}

void designBiquad(BiquadSection& s, const BiquadDesign& d, float sampleRate)
{
    // A zero, negative, NaN or infinite rate, or a NaN frequency, also turns the section into a
    // pass-through, and its memory is kept.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) || !(d.frequency < 0.5f * sampleRate)) {
        s.b0 = 1.0f;
        s.b1 = s.b2 = s.A1 = s.A2 = 0.0f;
        return;
    }
    const float w = kTwoPiF * d.frequency / sampleRate;
    float sn = std::sin(w);
    float cs = std::cos(w);
    // A larger divisor gives a smaller alpha, and so a sharper resonance.
    const float alpha = sn / d.divisor;
    const float A = d.gain;
    float b0, b1, b2, a0, a1, a2;
    switch (d.type) {
    case BiquadType::LowPass:
        b0 = (1.0f - cs) / 2.0f;
        b1 = 1.0f - cs;
        b2 = b0;
        a0 = 1.0f + alpha;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha;
        break;
    case BiquadType::Peak:
        b0 = 1.0f + alpha * A;
        b1 = -2.0f * cs;
        b2 = 1.0f - alpha * A;
        a0 = 1.0f + alpha / A;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha / A;
        break;
    case BiquadType::HighShelf: {
        // Both shelves use k = 2 sqrt(A) alpha; with A = 1, every shelf and peak coefficient pair
        // cancels and the section is flat.
        const float k = 2.0f * std::sqrt(A) * alpha;
        b0 = A * ((A + 1.0f) + (A - 1.0f) * cs + k);
        b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs);
        b2 = A * ((A + 1.0f) + (A - 1.0f) * cs - k);
        a0 = (A + 1.0f) - (A - 1.0f) * cs + k;
        a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs);
        a2 = (A + 1.0f) - (A - 1.0f) * cs - k;
        break;
    }
    case BiquadType::LowShelf: {
        const float k = 2.0f * std::sqrt(A) * alpha;
        b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + k);
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs);
        b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - k);
        a0 = (A + 1.0f) + (A - 1.0f) * cs + k;
        a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs);
        a2 = (A + 1.0f) + (A - 1.0f) * cs - k;
        break;
    }
    case BiquadType::AllPass:
    default:
        b0 = 1.0f - alpha;
        b1 = -2.0f * cs;
        b2 = 1.0f + alpha;
        a0 = 1.0f + alpha;
        a1 = -2.0f * cs;
        a2 = 1.0f - alpha;
        break;
    }
    // Everything is normalized by a0, and the feedback coefficients are stored negated for run and
    // step.
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.A1 = -a1 / a0;
    s.A2 = -a2 / a0;
}

namespace {

using T = BiquadType;

// Shorthands for the layout tables; low-pass and all-pass get gain 1, which their formulas ignore.
constexpr BiquadDesign LP(float f, float d) { return {T::LowPass, f, d, 1.0f}; }
constexpr BiquadDesign PK(float f, float d, float A) { return {T::Peak, f, d, A}; }
constexpr BiquadDesign HS(float f, float d, float A) { return {T::HighShelf, f, d, A}; }
constexpr BiquadDesign LS(float f, float d, float A) { return {T::LowShelf, f, d, A}; }
constexpr BiquadDesign AP(float f, float d) { return {T::AllPass, f, d, 1.0f}; }

// The three sections of a sixth-order Butterworth low-pass at 16 kHz.
constexpr BiquadDesign BW0 = LP(16000.0f, 3.8639877f);
constexpr BiquadDesign BW1 = LP(16000.0f, 1.4142271f);
constexpr BiquadDesign BW2 = LP(16000.0f, 1.0352503f);

using Layout = BiquadDesign[DX7Filter::kSections];

// Index: mode - 1 (modes 1-6, then the all-pass chain for every other mode); [0] chips
// at their native rate, [1] any other rate.
constexpr Layout kLayouts[7][2] = {
    {{BW0, BW1, BW2, PK(14900, 5.742f, 1.2661933f), HS(18000, 2.6f, 1.4125376f), HS(20000, 2.3365507f, 2.3713737f)},
     {BW0, BW1, BW2, PK(14900, 5.742f, 1.2661933f), PK(26000, 2.3365507f, 0.70794576f), PK(38000, 1.8804425f, 0.7542234f)}},
    {{BW0, BW1, BW2, PK(15000, 2.0f, 1.1220185f), HS(18500, 2.0f, 2.5118864f), HS(21000, 2.0f, 7.943283f)},
     {BW0, BW1, BW2, PK(16500, 9.6f, 1.2589254f), PK(28000, 5.742f, 0.8912509f), PK(47000, 9.6f, 1.3335215f)}},
    {{BW0, BW1, BW2, PK(16100, 5.742f, 1.1220185f), HS(18500, 2.0f, 1.5848932f), HS(22500, 2.0f, 14.125375f)},
     {BW0, BW1, BW2, PK(14900, 5.742f, 1.5048735f), PK(26000, 2.3365507f, 0.4216965f), PK(38000, 1.8804425f, 1.0592537f)}},
    {{LP(10000, 1.4142271f), PK(15000, 1.982293f, 1.2956867f), PK(18000, 2.081828f, 1.4537845f),
      PK(16100, 1.142f, 1.2589254f), HS(18500, 2.0f, 1.5848932f), HS(22500, 2.0f, 14.125375f)},
     {LP(10000, 1.4142271f), PK(15000, 1.982293f, 1.2956867f), PK(19000, 4.081828f, 1.5399265f),
      PK(30000, 9.6f, 1.1220185f), PK(36000, 9.6f, 1.0901845f), PK(42000, 9.6f, 1.0592537f)}},
    {{LP(15500, 4.2503867f), LP(15000, 1.8384953f), LP(14500, 1.6564004f), LS(250, 2.3365507f, 1.1885022f),
      HS(10000, 2.3365507f, 0.84139514f), HS(22500, 5.0f, 35.481346f)},
     {BW0, BW1, BW2, LS(250, 2.3365507f, 1.1885022f), HS(10000, 2.3365507f, 0.84139514f),
      HS(20000, 2.3365507f, 0.84139514f)}},
    {{BW0, BW1, BW2, LP(3000, 3.8639877f), LP(3000, 1.4142271f), LP(3000, 1.0352503f)},
     {BW0, BW1, BW2, LP(3000, 3.8639877f), LP(3000, 1.4142271f), LP(3000, 1.0352503f)}},
    {{LP(16000, 1.4142271f), AP(100, 12.0f), AP(300, 8.0f), AP(1000, 5.2f), AP(2500, 3.2f), AP(5000, 2.0f)},
     {LP(16000, 1.4142271f), AP(100, 12.0f), AP(300, 8.0f), AP(1000, 5.2f), AP(2500, 3.2f), AP(5000, 2.0f)}},
};

}  // namespace

void DX7Filter::updateCoefficients()
{
    // bypass and sectionCount are reset on every call, so leaving mode 0 re-enables the cascade
    // with freshly designed coefficients.
    bypass = false;
    sectionCount = kSections;
    if (mode == 0) {
        bypass = true;  // the sections keep their coefficients and memory
        return;
    }
    const size_t row = (mode >= 1 && mode <= 6) ? static_cast<size_t>(mode - 1) : 6;
    // nativeRate selects column 0 or 1; in the last two rows both columns are the same.
    const Layout& layout = kLayouts[row][nativeRate ? 0 : 1];
    for (int i = 0; i < kSections; ++i)
        designBiquad(sections[i], layout[i], static_cast<float>(sampleRate));
}

void DX7Filter::process(float* samples, int32_t frames)
{
    if (bypass)
        return;
    // Sample by sample through the cascade: each section's recursion then overlaps with
    // the next section's, where section by section each would wait on its own output.
    BiquadSection s[kSections];
    // The sections are copied to a local array for the loop and copied back afterwards, so each
    // section's memory carries into the next block.
    std::copy(sections, sections + kSections, s);
    for (int32_t i = 0; i < frames; ++i) {
        float x = samples[i];
        for (BiquadSection& section : s)
            x = section.step(x);
        samples[i] = x;
    }
    std::copy(s, s + kSections, sections);
}

void SPCFilter::updateCoefficients()
{
    static constexpr BiquadDesign kShelves[kSections] = {
        HS(5000, 1.4142135f, 0.96050584f),
        HS(12500, 1.4142135f, 0.97162795f),
        HS(17800, 1.4142135f, 0.9172759f),
        HS(21500, 1.4142135f, 0.37800714f),
    };
    // These shelves are fixed; only the sample rate changes their coefficients.
    for (int i = 0; i < kSections; ++i)
        designBiquad(sections[i], kShelves[i], static_cast<float>(sampleRate));
}

void SPCFilter::process(float* samples, int32_t frames)
{
    // Each section runs over the whole block before the next one; because the cascade is linear
    // and sample-independent per section, the result matches running it sample by sample.
    for (int i = 0; i < kSections; ++i)
        sections[i].run(samples, frames);
}
