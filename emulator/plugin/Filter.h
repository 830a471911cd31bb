// Output filters of the instrument and the rest of the filter family.
//
// Owners set the public members (cutoff, sample rate, mode, flags) directly and then
// call updateCoefficients. process filters in place and never allocates; it is called
// on the audio thread, everything else on whichever thread owns the filter.
//
// Signal path of one output channel: LPFilter and DX7Filter at the render rate (ahead
// of the resampler), DX7DCBlocker at the host rate. HPFilter, LPFilterInverse and
// SPCFilter are offered but not on that path.
#pragma once

#include <cstdint>

class Filter {
public:
    Filter() = default;
    Filter(const Filter&) = default;
    Filter& operator=(const Filter&) = default;
    virtual ~Filter() = default;

    virtual void process(float* samples, int32_t frames) = 0;
    virtual void updateCoefficients() = 0;

    double a = 0.0;               // first coefficient
    double b = 0.0;               // second coefficient
    double state = 0.0;           // filter memory
    double cutoff = 0.0;          // Hz
    double sampleRate = 44100.0;  // Hz
};

// One-pole sections sharing a = (float)(1 - p), b = -(float)p with
// p = exp(-2 pi cutoff / sample rate). A negative or NaN cutoff counts as 0 (p = 1),
// so the pole never leaves the unit circle; an unusable sample rate keeps the old
// coefficients.
class OnePoleFilter : public Filter {
public:
    void updateCoefficients() override;
};

// y = (1 - p) x + p y1
class LPFilter : public OnePoleFilter {
public:
    void process(float* samples, int32_t frames) override;
    // Two channels side by side: the same results as two process calls, with the two
    // recursions overlapping instead of each waiting on its own previous sample.
    static void processPair(LPFilter& first, float* a, LPFilter& second, float* b, int32_t frames);
};

// The input minus its one-pole low-pass.
class HPFilter : public OnePoleFilter {
public:
    void process(float* samples, int32_t frames) override;
};

// Undoes LPFilter: d = x / a, y = d + b d1.
class LPFilterInverse : public OnePoleFilter {
public:
    void process(float* samples, int32_t frames) override;
};

// High-pass output of a two-integrator state-variable filter, cutoff about 20 Hz,
// damping 1/0.7, run at the host rate to remove the chips' DC offset.
class DX7DCBlocker : public Filter {
public:
    void process(float* samples, int32_t frames) override;
    void updateCoefficients() override;
    // Two channels side by side, as LPFilter::processPair.
    static void processPair(DX7DCBlocker& first, float* a, DX7DCBlocker& second, float* b, int32_t frames);

    bool bypass = false;
    double band = 0.0;
    double low = 0.0;
    double f = 0.0;
    double q = 10.0 / 7.0;
};

// One single-precision biquad; A1 and A2 are the feedback coefficients already negated
// (-a1/a0, -a2/a0); x1..y2 are its memory.
struct BiquadSection {
    float A1 = 0.0f, A2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    void run(float* samples, int32_t frames);
    // One sample through the section, its memory advanced.
    float step(float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 + A1 * y1 + A2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Biquad designs of the RBJ audio-EQ cookbook in single precision:
// w = 2 pi f / rate, alpha = sin(w) / divisor, A = linear gain (10^(dB/40)).
enum class BiquadType : uint8_t { LowPass, Peak, HighShelf, LowShelf, AllPass };

struct BiquadDesign {
    BiquadType type;
    float frequency;  // Hz
    float divisor;
    float gain;       // A; unused by LowPass and AllPass
};

// Computes the section's coefficients (its memory is kept). A section at or above the
// Nyquist frequency would be unstable (negative alpha), so it passes the signal instead.
void designBiquad(BiquadSection& section, const BiquadDesign& design, float sampleRate);

// Model of the instrument's output stage: six biquads whose layout depends on the mode
// (0 bypasses) and on whether the chips run at their native rate. The cutoff member is
// not used.
class DX7Filter : public Filter {
public:
    static constexpr int kSections = 6;

    void process(float* samples, int32_t frames) override;
    void updateCoefficients() override;

    int64_t mode = 0;
    bool bypass = false;
    bool nativeRate = true;
    BiquadSection sections[kSections];
    int64_t sectionCount = kSections;
};

// Four cascaded high shelves (d = 1.4142135) at 5,000, 12,500, 17,800 and 21,500 Hz.
class SPCFilter : public Filter {
public:
    static constexpr int kSections = 4;

    void process(float* samples, int32_t frames) override;
    void updateCoefficients() override;

    BiquadSection sections[kSections];
};
