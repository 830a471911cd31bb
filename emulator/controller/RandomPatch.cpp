/*
 * Builds a random patch from a stream of unit draws. randomizePatch picks a style and an extension
 * mode, then the algorithm, feedback, LFO and pitch envelope, and for each operator block its
 * extension, output level, frequency, detune and envelope. Draws wraps the caller's source, or the
 * default one, and turns each unit value into a small integer. The patch therefore depends only on
 * the values drawn and their order, and a source that repeats its sequence repeats the patch.
 * Carriers and the feedback operator come from two per-algorithm tables indexed by the stored
 * algorithm 0-31.
 */
#include "controller/RandomPatch.h"

#include "VNL/PlatformTools.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kCarrierMask[32] = {
    40, 40, 36, 36, 44, 44, 40, 40, 40, 36, 36, 40, 40, 40, 40, 32,
    32, 32, 38, 52, 54, 46, 54, 62, 62, 52, 52, 57, 58, 57, 62, 63,
};
constexpr uint8_t kFeedbackOperator[32] = {
    6, 2, 6, 4, 6, 5, 6, 4, 2, 3, 6, 2, 6, 6, 2, 6,
    2, 3, 6, 3, 3, 6, 6, 6, 6, 6, 3, 5, 6, 5, 6, 6,
};

// (waveform, variant) pairs of the waveform draw w = 2.
constexpr uint8_t kWavePairs[16][2] = {
    {0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 3}, {2, 1}, {2, 2}, {3, 1},
    {5, 0}, {5, 1}, {5, 2}, {6, 0}, {7, 0}, {7, 1}, {7, 2}, {8, 3},
};

constexpr int kStyleSustained = 2;  // LFO and pitch envelope drawn freely, slow envelopes

class Draws {
public:
    explicit Draws(const RandomUnitSource& source) : source(source) {}

    float unit()
    {
        const float u = source ? source() : randomUnit<float>();
        // Keeping u within 0-1 bounds every part() result to 0..n, which keeps table indices and
        // byte casts in range.
        return u >= 0.0f && u <= 1.0f ? u : 0.0f;  // NaN or out of range counts as 0
    }
    // The integer part of n x u: 0 .. n (n only when u is 1).
    int part(int n) { return int(float(n) * unit()); }
    // Folds the u = 1 result n onto 0, giving 0..n-1. Example: below(4) with u = 1 returns 0.
    int below(int n)
    {
        const int r = part(n);
        return r == n ? 0 : r;
    }
    void discard() { unit(); }

private:
    const RandomUnitSource& source;
};

// The output level an operator may reach with a given feedback: strong feedback is loud.
int levelCap(int feedback)
{
    // Example: feedback 5 allows 99, 6 allows 91 and 7 allows 83. Below 5 there is no cap.
    return feedback < 5 ? 99 : 139 - 8 * feedback;
}

// Waveform kind from a draw of 4u: 0-2 as drawn, 3 drawn again.
int pickWaveKind(Draws& d, int x)
{
    // x is a part(4) draw. For a 3, part(4) = 4 (u = 1) gives 0, part(4) = 3 gives any kind 0-3
    // through below(4), and 0-2 return as drawn.
    if (x < 3)
        return x;
    const int c = d.part(4);
    if (c == 4)
        return 0;
    return c == 3 ? d.below(4) : c;
}

// The sustained style draws the LFO over wide ranges with a wave of 0-5. Its pitch envelope is
// either kept near the centre (levels 25-75, level 3 held at 50, rates 50-99) or drawn with every
// level and rate in 0-99. Other styles get a moderate LFO with wave 0 and a near-flat pitch
// envelope.
void randomLfoAndPitchEnvelope(PatchRecord& patch, Draws& d, int style)
{
    if (style == kStyleSustained) {
        patch.lfoSpeed = uint8_t(d.below(100));
        patch.lfoDelay = uint8_t(d.below(85));
        patch.lfoAmpDepth = uint8_t(d.below(100));
        patch.lfoPitchDepth = uint8_t(d.below(100));
        const int wave = d.below(6);
        const int sync = d.below(2);
        const int sensitivity = d.below(8);
        patch.lfoBits = uint8_t(sync | wave << 1 | sensitivity << 4);
        if (d.below(2) == 0) {
            patch.pitchEnvLevels[0] = uint8_t(25 + d.below(51));
            patch.pitchEnvLevels[1] = uint8_t(25 + d.below(51));
            patch.pitchEnvLevels[2] = 50;
            patch.pitchEnvLevels[3] = uint8_t(25 + d.below(51));
            for (uint8_t& rate : patch.pitchEnvRates)
                rate = uint8_t(50 + d.below(50));
        } else {
            for (uint8_t& level : patch.pitchEnvLevels)
                level = uint8_t(d.below(100));
            for (uint8_t& rate : patch.pitchEnvRates)
                rate = uint8_t(d.below(100));
        }
        return;
    }
    patch.lfoSpeed = uint8_t(15 + d.below(40));
    patch.lfoDelay = uint8_t(d.below(85));
    patch.lfoAmpDepth = uint8_t(d.below(55));
    patch.lfoPitchDepth = uint8_t(d.below(20));
    const int sync = d.below(2);
    const int sensitivity = d.below(4);
    patch.lfoBits = uint8_t(sync | sensitivity << 4);
    d.discard();
    // part(10) is 0 for u below 0.1 and 10 only for u = 1. Only then is the first level moved to
    // 49-51; the rest stay at 50 with every rate at 99.
    const int attack = d.part(10);
    patch.pitchEnvLevels[0] = uint8_t(attack == 0 || attack == 10 ? 49 + d.below(3) : 50);
    std::fill(patch.pitchEnvLevels + 1, patch.pitchEnvLevels + 4, uint8_t(50));
    std::fill(std::begin(patch.pitchEnvRates), std::end(patch.pitchEnvRates), uint8_t(99));
}

struct ExtensionDraw {
    bool on = false;
    int mode = 0;
    bool noiseAll = false;
    bool noiseSome = false;
};

// Fills the extension block of one operator; true when the extension shapes the sound enough
// that the frequency draw keeps to low ratios.
bool randomExtension(PatchExtension& ext, Draws& d, const ExtensionDraw& x, bool carrier, bool feedbackBlock)
{
    // Starts from the defaults each time, so nothing from the previous patch survives. With
    // extensions off the block stays default, and mode 0 only draws the vibrato and pitch-envelope
    // enables.
    ext = PatchExtension{0, 0, 0, 0, 0, 0, 1, 1};
    if (!x.on)
        return false;
    ext.vibratoEnable = uint8_t(d.below(2));
    ext.pitchEnvEnable = uint8_t(d.below(2));
    ext.pan = 0;
    if (x.mode == 0)
        return false;
    bool used = true;
    int w = 0;
    // A draw of 4 (u = 1) gives kind 0. A carrier drawing 2 or 3 takes a fresh part(4) before the
    // kind is chosen.
    const int v = d.part(4);
    if (v == 4) {
        w = 0;
    } else if (carrier && v > 1) {
        const int again = d.part(4);
        w = again == 4 ? 0 : pickWaveKind(d, again);
    } else {
        w = pickWaveKind(d, v);
    }
    switch (w) {
    case 0:
        // Only modulators outside the feedback block get extension feedback: below(16) - 4 clamped
        // to 0-7. Draws 0-4 give 0, and 9 gives 5. Kind 0 never counts as used.
        if (!carrier && !feedbackBlock)
            ext.feedback = uint8_t(std::clamp(d.below(16) - 4, 0, 7));
        used = false;
        break;
    case 1:
        ext.waveform = d.part(2) == 1 ? 7 : 0;
        ext.waveVariant = uint8_t(d.below(3));
        break;
    case 2: {
        const int k = d.part(16);
        // k is 16 only when u = 1, and then the block keeps waveform 0, variant 0.
        if (k < 16) {
            ext.waveform = kWavePairs[k][0];
            ext.waveVariant = kWavePairs[k][1];
        }
        break;
    }
    default:
        ext.waveform = uint8_t(d.below(9));
        ext.waveVariant = uint8_t(d.below(4));
        break;
    }
    // noiseAll sets noise for n below 8 without marking the extension used. noiseSome marks it
    // used, and carriers draw from 52, so fewer of their draws land in 1-7.
    if (x.noiseAll) {
        const int n = d.part(16);
        ext.noise = uint8_t(n < 8 ? n : 0);
    } else if (x.noiseSome) {
        const int n = d.part(carrier ? 52 : 16);
        if (n > 0 && n < 8) {
            ext.noise = uint8_t(n);
            used = true;
        }
    }
    return used;
}

// f is a frequency class 0-10. Outside the sustained style, classes 7-9 are drawn once more, and
// 10 (u = 1) folds to 0. An operator whose extension is used redraws classes 4-6 into 0-6, keeping
// wide coarse ratios rarer.
void randomFrequency(PatchOperator& op, Draws& d, bool notStyle2, bool extensionUsed)
{
    int f = d.part(10);
    if (notStyle2 && f >= 7 && f <= 9)
        f = d.part(10);
    if (f == 10)
        f = 0;
    if (extensionUsed && f >= 4 && f <= 6) {
        f = d.part(7);
        if (f == 7)
            f = 0;
    }
    int fixed = 0;
    int coarse = 1;
    int fine = 0;
    switch (f) {
    case 0:
    case 1: break;
    case 2:
    case 3: coarse = d.below(3); break;
    case 4: coarse = d.below(8); break;
    case 5: coarse = d.below(9); break;
    case 6: coarse = d.below(32); break;
    case 7:
        coarse = d.below(3);
        fine = d.below(99);
        break;
    case 8:
        coarse = d.below(3);
        fine = d.below(99);
        fixed = d.below(3) == 1 ? 1 : 0;
        break;
    // Reached only by class 9: a fixed-frequency operator with coarse 0 and fine below 50.
    default:
        fixed = 1;
        coarse = 0;
        fine = d.below(50);
        break;
    }
    op.modeCoarse = uint8_t(fixed | coarse << 1);
    op.fine = uint8_t(fine);
}

// Writes all four rates but only level 1; the caller sets levels 0, 2 and 3. The sustained style
// gets rate 0 = 99. Style 1 draws rate 0 in 30-99 and the others in 80-99.
void randomEnvelope(PatchOperator& op, Draws& d, int style)
{
    if (style == kStyleSustained) {
        d.discard();
        op.rates[1] = uint8_t(59 - d.below(48));
        op.levels[1] = uint8_t(99 - d.below(39));
        op.rates[2] = uint8_t(69 - d.below(17));
        op.rates[0] = 99;
    } else {
        op.rates[0] = uint8_t(99 - d.below(style == 1 ? 70 : 20));
        if (d.part(2) == 1) {
            op.rates[1] = uint8_t(35 - d.below(20));
            op.levels[1] = uint8_t(99 - d.below(29));
        } else {
            op.rates[1] = uint8_t(59 - d.below(44));
            op.levels[1] = uint8_t(99 - d.below(15));
        }
        op.rates[2] = uint8_t(70 - d.below(70));
    }
    op.rates[3] = uint8_t(42 + d.below(32));
}

}  // namespace

int randomBelow(int n)
{
    return Draws(RandomUnitSource{}).below(n);
}

// & 31 keeps any int inside the 32-entry tables. randomizePatch reads bit k of the mask as block k
// being a carrier.
uint8_t algorithmCarrierMask(int algorithm)
{
    return kCarrierMask[algorithm & 31];
}

// Returns an operator number, which randomizePatch turns into a block as 6 - number because block
// 0 is operator 6.
int algorithmFeedbackOperator(int algorithm)
{
    return kFeedbackOperator[algorithm & 31];
}

void randomizePatch(PatchRecord& patch, bool extensionsOn, const RandomUnitSource& source)
{
    Draws d(source);
    const int s = d.part(4);
    // s = 4 occurs only for u = 1. It selects style 0 but still counts as not sustained in
    // notStyle2.
    const int style = s < 4 ? s : 0;
    const bool notStyle2 = s != kStyleSustained;

    ExtensionDraw ext;
    ext.on = extensionsOn;
    if (extensionsOn) {
        const int c = d.part(4);
        // c = 4 (u = 1) leaves mode 0 with no noise. noiseAll needs the sustained style, and
        // noiseSome needs mode 2 in any other style.
        if (c <= 3) {
            ext.mode = c;
            ext.noiseAll = c > 1 && s == kStyleSustained;
            ext.noiseSome = c == 2 && notStyle2;
        }
    }

    // The format gives 10 characters and a terminator; only the 10 belong to the name.
    char name[16];
    std::snprintf(name, sizeof name, "Rand %05d", d.below(10000));
    std::memcpy(patch.name, name, PatchRecord::kNameLength);

    patch.algorithm = uint8_t(d.below(32));
    const int feedback = d.below(8);
    const int keySync = d.below(2);
    patch.feedbackKeySync = uint8_t(feedback | keySync << 3);
    patch.transpose = 24;

    randomLfoAndPitchEnvelope(patch, d, style);

    const int feedbackBlock = 6 - algorithmFeedbackOperator(patch.algorithm);
    const uint8_t carriers = algorithmCarrierMask(patch.algorithm);
    for (int block = 0; block < PatchRecord::kOperators; ++block) {
        PatchOperator& op = patch.op[block];
        PatchExtension& x = patch.ext[block];
        const bool carrier = (carriers >> block) & 1;
        const bool extUsed = randomExtension(x, d, ext, carrier, block == feedbackBlock);

        // The feedback block is capped by the patch feedback. Other blocks are capped by their
        // extension feedback when the mode is non-zero; for example, extension feedback 6 caps
        // them at 91.
        const int cap = block == feedbackBlock ? levelCap(feedback)
                        : ext.on && ext.mode != 0 ? levelCap(x.feedback)
                                                  : 99;
        int velocity = 0;
        if (carrier) {
            // Carriers land at 96-99 (or the cap) with velocity sensitivity 2-3. Modulators land
            // at 50-99 with none. The discard gives both branches two draws.
            op.outputLevel = uint8_t(std::min(96 + d.below(4), cap));
            velocity = 2 + d.below(2);
        } else {
            op.outputLevel = uint8_t(std::min(50 + d.below(50), cap));
            d.discard();
        }
        const int rateScaling = d.below(7);
        randomFrequency(op, d, notStyle2, extUsed);
        const int detune = d.below(15);
        op.rateScaleDetune = uint8_t(rateScaling | detune << 3);
        randomEnvelope(op, d, style);
        const int ampSensitivity = d.below(4);
        op.sensitivities = uint8_t(ampSensitivity | velocity << 2);
        // After these lines the whole packed operator is written. Key scaling and curves are
        // always zero in a random patch.
        op.levels[0] = 99;
        op.levels[2] = 0;
        op.levels[3] = 0;
        op.breakPoint = op.leftDepth = op.rightDepth = 0;
        op.curves = 0;
    }
}
