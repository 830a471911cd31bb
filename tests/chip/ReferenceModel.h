// Plain per-sample models of the chips' rules, for comparison with the
// emulator's shortcuts. Written for clarity, not speed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace chipref {

// Exponential table by its defining formula.
inline int expEntry(int i)
{
    // Computes 4 × round(2048 × 2^((1023 - i) / 1024)); callers pass i in 0-1023, where i = 1023
    // gives 4 × 2048 = 8192 and each smaller i gives a larger entry, approaching twice that at i =
    // 0.
    return 4 * (2048 + static_cast<int>(std::floor((std::pow(2.0, (1023 - i) / 1024.0) - 1.0) * 2048.0 + 0.5)));
}

// Amplitude of a full-scale square-wave entry (attenuation 0) at an attenuation level.
inline int squareAmplitude(int level)
{
    // The level is capped at 4095 and scaled by four, so a reaches 16380; a >> 10 counts whole
    // halvings and a & 1023 is the fraction read from the exponential table. Level 256 gives a =
    // 1024, half of level 0's amplitude; from level 3584 on (a = 14336, shift 14) the result is
    // zero.
    const int a = 4 * std::min(level, 4095);
    return (a >> 10) >= 14 ? 0 : expEntry(a & 1023) >> (a >> 10);
}

// Rate added by rate-scaling depth row (0-7) at a key-high column (voice pitch >> 8).
inline int rateScaleOffset(int row, int keyHigh)
{
    // a = keyHigh - 16 clamped to 0-31, so columns up to 16 add nothing and columns from 47 act
    // alike. Rows 3, 5 and 7 use shift-and-add forms instead of the general (a × row) >> 3; at a =
    // 31, rows 3, 4, 5 and 7 give 11, 15, 19 and 27.
    const int a = std::clamp(keyHigh - 16, 0, 31);
    switch (row) {
    case 3: return ((a >> 2) + (a >> 1)) >> 1;
    case 5: return (a + (a >> 2)) >> 1;
    case 7: return a - ((a + 4) >> 3);
    default: return (a * row) >> 3;
    }
}

// One envelope and the voice's amplitude-modulation glide, sample by sample.
struct ReferenceEnvelope {
    // rates and levels are indexed by the envelope state 0-3; rateAdd raises every rate and
    // outputLevel is added to every level target.
    int rates[4], levels[4], outputLevel, rateAdd;
    // level is the attenuation, with 16 steps per target unit, and starts at its maximum 4095;
    // rising and atTarget are the previous sample's comparison results, used to end a stage;
    // seenKey is the key value the envelope last reacted to.
    int level = 4095, state = 0, seenKey = 0, keyOn = 0, rising = 0, atTarget = 0, idle = 1;
    // ams is the shift the amplitude-modulation glide gets in the output; amValue and amCount are
    // that glide's state.
    int ams = 0, amTarget = 0, amCount = 1, amValue = 0;
    int extTarget = 0, extCount = 1, extValue = 0;  // the slot's own modulation (extension flag set)

    // A key change stores the old value in seenKey, so the next sample sees a change even when on
    // and off arrive together: on then off before one sample leaves keyOn 0 and seenKey 1, which
    // restarts the envelope in release.
    void key(bool on)
    {
        if (on != (keyOn != 0))
            seenKey = keyOn;
        keyOn = on;
    }

    int sample(uint16_t c)
    {
        const int s0 = state;
        // Target and rate come from the stage in force at the start of the sample; t is capped at
        // 254 and compared with the level's upper bits, and down means the target lies below the
        // current attenuation.
        const int t = std::min(outputLevel + 4 * levels[s0], 254);
        const int L = level >> 4;
        const bool down = t < L;
        const int q = std::min(rates[s0] + rateAdd, 63);
        // A stage ends when the envelope is not falling and either it rose last sample or it has
        // just met its target, which atTarget keeps from firing twice at one level; stages 0 and 1
        // step on, while stage 2 or release goes idle. The new stage's target is first used next
        // sample.
        if (!down && !idle && (rising || (t == L && !atTarget))) {
            if (state < 2)
                ++state;
            else
                idle = 1;
        }
        // A key change overrides any stage step: key on restarts at stage 0 and key off jumps to
        // release, both leaving idle; rising is cleared so a stale result cannot end the new stage
        // on the next sample.
        if (keyOn != seenKey) {
            state = keyOn ? 0 : 3;
            seenKey = keyOn;
            idle = 0;
            atTarget = t == L;
            rising = 0;
        } else {
            atTarget = t == L;
            rising = down;
        }
        // The returned attenuation is the one before this sample's step, so the envelope output
        // lags its update by one sample.
        const int out = level;
        if (!idle) {
            // Falling from above 2559 ignores the rate and removes one eighth plus one per sample:
            // 4095 becomes 4095 - 511 - 1 = 3583.
            if (down && level > 2559) {
                level = level - (level >> 3) - 1;
            } else if (q <= 47) {
                // Rates up to 47 step by one unit up, or level / 256 + 1 down, only on samples
                // whose counter has its low 11 - s bits zero, further thinned by a pattern bit
                // chosen from the next three counter bits and q & 3; q = 20 gives s = 5 and at
                // most one step per 64 samples.
                const int s = q >> 2;
                if ((c & (0x7FF >> s)) == 0 && ((0xFEEEBAAAu >> (((c >> (11 - s)) & 7) + ((q & 3) << 3))) & 1))
                    level = down ? level - (level >> 8) - 1 : std::min(level + 1, 4095);
            } else {
                // Rates 48-63 step on every sample with a size exponent of (q >> 2) - 12, plus one
                // from a pattern bit picked by q & 3 and the counter's two low bits; q = 63 gives
                // exponent 3 or 4, so rises of 8 or 16.
                const int s = (q >> 2) - 12 + ((0x7510 >> (((q & 3) << 2) + (c & 3))) & 1);
                level = down ? level - (level >> (8 - s)) - 1 : std::min(level + (1 << s), 4095);
            }
        }
        // Both glides advance every sample whether or not they count; amplitude modulation enters
        // only when ams is nonzero, and the extension glide at half weight.
        const int a = glide(amValue, amCount, amTarget);
        const int e = glide(extValue, extCount, extTarget);
        return out + (ams ? (a << ams) >> 4 : 0) + (e >> 1);
    }

    // Returns the glide's value for this sample and advances it.
    static int glide(int& value, int& count, int target)
    {
        const int a = value;
        // value is in sixteenths of the target, so target 1 aims at 16; the value before the step
        // is returned.
        const int aim = target * 16;
        // Rising adds count / 4 while count grows each sample, so the climb accelerates: from
        // count 1 the first three steps add nothing and the fourth adds one; count wraps at 256
        // and value caps at 4095.
        if (value < aim) {
            value = std::min(value + (count >> 2), 4095);
            count = (count + 1) & 0xFF;
        } else if (value > aim) {
            value += (aim - value - 1) >> 6;
            // Falling or resting resets count, so the next rise starts slowly again.
            count = 1;
        } else {
            count = 1;
        }
        return a;
    }
};

// Sine attenuation at the middle of step i of a quarter period; entry 233 rounds up.
inline int logSinEntry(int i)
{
    // x = (i + 0.5) × π / 2048, the midpoint of step i when a quarter period has 1024 steps; v is
    // -log2 sin x in 1/1024 units, so i = 1023, next to the peak, gives 0 and smaller i give
    // larger attenuations.
    const double x = ((i + 0.5) * 0.25 * std::pow(2.0, -10.0) * 3.14159265358979323846) * 2.0;
    const double v = -std::log(std::sin(x)) / std::log(2.0) * 1024.0;
    return static_cast<int>(std::floor(v + (i == 233 ? 1.5 : 0.5)));
}

// Attenuation of a linear ramp: -log2 of the midpoint (i + 0.5) / 1024 in 1/1024 units, rounded; i
// = 1023 gives 1.
inline int logRampEntry(int i)
{
    return static_cast<int>(std::floor(-std::log((i + 0.5) / 1024.0) / std::log(2.0) * 1024.0 + 0.5));
}

// Entry of waveform table w (0-37) at phase index p, from the table of shapes:
// bit 15 sign, bits 0-14 attenuation.
inline int waveEntry(int w, int p)
{
    // q picks the quarter of the 4096-step period and b the step within it, with nb mirroring b;
    // each case fills all four quarters and the one for q is returned.
    const int q = p >> 10, b = p & 1023, nb = 1023 - b;
    // Entries are attenuations, so kFull is full amplitude and kNeg alone is full negative
    // amplitude.
    constexpr int kFull = 0, kNeg = 0x8000, kSilent = 0x3F00;
    auto S = [](int i) { return logSinEntry(i); };
    auto L = [](int i) { return logRampEntry(i); };
    // X where its index i is below 1024, else the replacement.
    auto Sb = [](int i, int factor, int replacement) { return i < 1024 ? factor * logSinEntry(i) : replacement; };
    // arch squeezes a whole half sine into one quarter: the first 512 steps climb the table at
    // double speed, the rest read it back down.
    const int arch = b < 512 ? S(2 * b) : S(2047 - 2 * b);
    const int lowS2b = b < 512 ? S(2 * b) : 0, highS = b >= 512 ? S(2047 - 2 * b) : 0;
    int e[4];
    switch (w) {
    // Doubling an attenuation (2 * S) squares the normalised magnitude after the exponential step,
    // narrowing the peaks; case 0 is the plain sine, identical to sineEntry.
    case 0: e[0] = S(b); e[1] = S(nb); e[2] = kNeg | S(b); e[3] = kNeg | S(nb); break;
    case 1: e[0] = S(b); e[1] = S(nb); e[2] = e[3] = kSilent; break;
    case 2: e[0] = S(b); e[1] = S(nb); e[2] = S(b); e[3] = S(nb); break;
    case 3: e[0] = S(b); e[1] = kSilent; e[2] = S(b); e[3] = kSilent; break;
    case 4: e[0] = arch; e[1] = kNeg | arch; e[2] = e[3] = kSilent; break;
    case 5: e[0] = arch; e[1] = arch; e[2] = e[3] = kSilent; break;
    case 6: e[0] = e[1] = kFull; e[2] = e[3] = kNeg; break;
    case 7: e[0] = 8 * b; e[1] = 8 * b + 8192; e[2] = kNeg | (8 * nb + 8192); e[3] = kNeg | (8 * nb); break;
    case 8: e[0] = 2 * S(b); e[1] = 2 * S(nb); e[2] = kNeg | (2 * S(b)); e[3] = kNeg | (2 * S(nb)); break;
    case 9: e[0] = 2 * S(b); e[1] = 2 * S(nb); e[2] = e[3] = kSilent; break;
    case 10: e[0] = 2 * arch; e[1] = kNeg | (2 * arch); e[2] = e[3] = kSilent; break;
    case 11: e[0] = 2 * arch; e[1] = 2 * arch; e[2] = e[3] = kSilent; break;
    case 12: e[0] = L(b); e[1] = L(nb); e[2] = kNeg | L(b); e[3] = kNeg | L(nb); break;
    case 13:
        e[0] = kNeg | L((nb >> 1) + 512); e[1] = kNeg | L(nb >> 1); e[2] = L(b >> 1); e[3] = L((b >> 1) + 512);
        break;
    case 14: e[0] = 2 * S(b); e[1] = S(nb); e[2] = kNeg | S(b); e[3] = kNeg | (2 * S(nb)); break;
    case 15: e[0] = S(b); e[1] = S(nb); e[2] = kNeg | (2 * S(b)); e[3] = kNeg | (2 * S(nb)); break;
    case 16:
        // With a doubled index Sb covers its curve in half a quarter; past index 1023 it returns
        // the replacement, here 0, so the rest of that quarter sits at full amplitude.
        e[0] = arch; e[1] = kNeg | Sb(2 * b, 1, 0); e[2] = kNeg; e[3] = kNeg | Sb(2047 - 2 * b, 1, 0);
        break;
    case 17:
        e[0] = 2 * arch; e[1] = kNeg | Sb(2 * b, 2, 0); e[2] = kNeg; e[3] = kNeg | Sb(2047 - 2 * b, 2, 0);
        break;
    case 18:
        e[0] = b < 512 ? lowS2b : 2 * highS; e[1] = kNeg | Sb(2 * b, 2, 0); e[2] = kNeg;
        e[3] = kNeg | Sb(2047 - 2 * b, 1, 0);
        break;
    case 19:
        e[0] = b < 512 ? lowS2b : 2 * highS; e[1] = kNeg | Sb(2 * b, 2, 0); e[2] = kNeg;
        e[3] = kNeg | Sb(2047 - 2 * b, 2, 0);
        break;
    case 20: e[0] = 2 * S(b); e[1] = S(nb); e[2] = e[3] = kSilent; break;
    case 21:
        e[0] = b < 512 ? 2 * lowS2b : highS; e[1] = kNeg | (b < 512 ? lowS2b : 2 * highS);
        e[2] = e[3] = kSilent;
        break;
    case 22: e[0] = e[1] = 2 * arch; e[2] = e[3] = kNeg | (2 * arch); break;
    case 23: e[0] = Sb(2 * b, 1, kFull); e[1] = S(nb); e[2] = kNeg | S(b); e[3] = kNeg | Sb(2047 - 2 * b, 1, 0); break;
    case 24: e[0] = S(b); e[1] = L(nb); e[2] = kNeg | L(b); e[3] = kNeg | S(nb); break;
    case 25: e[0] = Sb(2 * b, 1, kFull); e[1] = L(nb); e[2] = kNeg | L(b); e[3] = kNeg | Sb(2 * nb, 1, 0); break;
    case 26: case 27: case 28: {
        // These waves read the sine k times faster and hold full amplitude once k × b passes 1023:
        // for k = 4, from b = 256 on.
        const int k = w == 26 ? 2 : w == 27 ? 4 : 8;
        e[0] = Sb(k * b, 1, kFull); e[1] = Sb(k * nb, 1, kFull);
        e[2] = kNeg | Sb(k * b, 1, 0); e[3] = kNeg | Sb(k * nb, 1, 0);
        break;
    }
    case 29: e[0] = arch; e[1] = kNeg | (2 * arch); e[2] = e[3] = kSilent; break;
    case 30: e[0] = b < 512 ? 2 * lowS2b : highS; e[1] = b < 512 ? lowS2b : 2 * highS; e[2] = e[3] = kSilent; break;
    case 31: e[0] = 2 * arch; e[1] = b < 512 ? 2 * lowS2b : highS; e[2] = e[3] = kSilent; break;
    case 32: e[0] = S(b >> 1); e[1] = S((b >> 1) + 512); e[2] = S((nb >> 1) + 512); e[3] = S(nb >> 1); break;
    case 33:
        e[0] = S(b >> 1); e[1] = S((b >> 1) + 512); e[2] = 2 * S((nb >> 1) + 512); e[3] = 2 * S(nb >> 1);
        break;
    case 34: e[0] = S(b >> 1); e[1] = S((b >> 1) + 512); e[2] = kFull; e[3] = S(nb); break;
    case 35: e[0] = 2 * S(b >> 1); e[1] = 2 * S((b >> 1) + 512); e[2] = kFull; e[3] = S(nb); break;
    case 36: e[0] = Sb(2 * b, 2, kFull); e[1] = 2 * S(nb); e[2] = e[3] = kSilent; break;
    // Any other w, 37 included, takes this shape.
    default: e[0] = S(b >> 1); e[1] = S((b >> 1) + 512); e[2] = e[3] = kSilent; break;  // 37
    }
    return e[q];
}

// Waveform register value (0-37, larger values act as 37) to table.
constexpr int kWaveformMap[38] = {0, 8, 14, 15, 1, 9, 20, 36, 4, 10, 21, 29, 5, 11, 30, 31, 32, 33, 34,
                                  35, 16, 17, 18, 19, 23, 13, 37, 7, 26, 27, 28, 6, 12, 24, 25, 22, 0, 0};

// Sine waveform entry at phase index p: bit 15 sign, bits 0-14 attenuation.
inline int sineEntry(int p)
{
    // Matches waveEntry(0, p): quarters 1 and 3 read the table backwards and quarters 2 and 3 set
    // the sign bit; p = 1029 reads entry 1018.
    const int b = p & 1023;
    switch (p >> 10) {
    case 0: return logSinEntry(b);
    case 1: return logSinEntry(1023 - b);
    case 2: return logSinEntry(b) | 0x8000;
    default: return logSinEntry(1023 - b) | 0x8000;
    }
}

// One operator output from a waveform entry and an attenuation level (0-4095).
inline int operatorOutput(int entry, int level)
{
    // Each level step adds four attenuation units, so 256 levels halve the output: attenuation
    // 1023 at level 0 gives expEntry(1023) = 8192, and at level 256 gives 4096.
    const int a = (entry & 0x7FFF) + 4 * level;
    const int y = (a >> 10) >= 14 ? 0 : expEntry(a & 1023) >> (a >> 10);
    // Negative halves use the bitwise complement, so a silenced negative entry yields -1, not 0.
    return (entry & 0x8000) ? ~y : y;
}

// Phase increment of a 14-bit log pitch.
inline uint32_t incrementOf(int g)
{
    g &= 0x3FFF;
    // The low ten bits, inverted, pick an exponential entry that grows with the fraction, and the
    // top four bits shift by whole octaves: g = 0 gives 8192 >> 2 >> 5 = 64, g = 1024 gives 128.
    return ((static_cast<uint32_t>(expEntry((~g) & 0x3FF)) >> 2) << (g >> 10)) >> 5;
}

// Algorithm rows: carrier attenuation, then per operator carrier flag, input, output.
// clang-format off
constexpr int kAlgorithms[32][19] = {
    {256, 0,5,1, 0,1,1, 0,1,1, 1,1,2, 0,0,1, 1,1,3}, {256, 0,0,1, 0,1,1, 0,1,1, 1,1,2, 0,5,1, 1,1,3},
    {256, 0,5,1, 0,1,1, 1,1,2, 0,0,1, 0,1,1, 1,1,3}, {256, 0,5,1, 0,1,1, 1,1,2, 0,0,1, 0,1,1, 1,1,3},
    {416, 0,5,1, 1,1,2, 0,0,1, 1,1,3, 0,0,1, 1,1,3}, {416, 0,5,1, 1,1,2, 0,0,1, 1,1,3, 0,0,1, 1,1,3},
    {256, 0,5,1, 0,1,2, 0,0,3, 1,2,2, 0,0,1, 1,1,3}, {256, 0,0,1, 0,1,2, 0,5,3, 1,2,2, 0,0,1, 1,1,3},
    {256, 0,0,1, 0,1,2, 0,0,3, 1,2,2, 0,5,1, 1,1,3}, {256, 0,0,2, 0,0,3, 1,2,2, 0,5,1, 0,1,1, 1,1,3},
    {256, 0,5,2, 0,0,3, 1,2,2, 0,0,1, 0,1,1, 1,1,3}, {256, 0,0,2, 0,0,3, 0,0,3, 1,2,2, 0,5,1, 1,1,3},
    {256, 0,5,2, 0,0,3, 0,0,3, 1,2,2, 0,0,1, 1,1,3}, {256, 0,5,2, 0,0,3, 0,2,1, 1,1,2, 0,0,1, 1,1,3},
    {256, 0,0,2, 0,0,3, 0,2,1, 1,1,2, 0,5,1, 1,1,3}, {0,   0,5,1, 0,1,2, 0,0,1, 0,1,3, 0,0,3, 1,2,2},
    {0,   0,0,1, 0,1,2, 0,0,1, 0,1,3, 0,5,3, 1,2,2}, {0,   0,0,1, 0,1,1, 0,1,2, 0,5,3, 0,0,3, 1,2,2},
    {416, 0,5,1, 1,1,2, 1,4,3, 0,0,1, 0,1,1, 1,1,3}, {416, 0,0,2, 0,0,3, 1,2,2, 0,5,1, 1,1,3, 1,4,3},
    {512, 0,0,2, 1,1,2, 1,3,3, 0,5,1, 1,1,3, 1,4,3}, {512, 0,5,1, 1,1,2, 1,4,3, 1,4,3, 0,0,1, 1,1,3},
    {512, 0,5,1, 1,1,2, 1,4,3, 0,0,1, 1,1,3, 1,0,3}, {608, 0,5,1, 1,1,2, 1,4,3, 1,4,3, 1,0,3, 1,0,3},
    {608, 0,5,1, 1,1,2, 1,4,3, 1,0,3, 1,0,3, 1,0,3}, {416, 0,5,2, 0,0,3, 1,2,2, 0,0,1, 1,1,3, 1,0,3},
    {416, 0,0,2, 0,0,3, 1,2,2, 0,5,1, 1,1,3, 1,0,3}, {416, 1,0,2, 0,5,1, 0,1,1, 1,1,3, 0,0,1, 1,1,3},
    {512, 0,5,1, 1,1,2, 0,0,1, 1,1,3, 1,0,3, 1,0,3}, {512, 1,0,2, 0,5,1, 0,1,1, 1,1,3, 1,0,3, 1,0,3},
    {608, 0,5,1, 1,1,2, 1,0,3, 1,0,3, 1,0,3, 1,0,3}, {672, 1,5,2, 1,0,3, 1,0,3, 1,0,3, 1,0,3, 1,0,3},
};
// clang-format on

// The noise generator, one word per voice sample.
struct ReferenceNoise {
    // shift takes each new bit at bit 22; counter counts down once per call; word keeps the last
    // value of every output bit.
    uint32_t shift = 0, counter = 0, word = 0;
    uint16_t next()
    {
        // The new bit is 1 when register bits 0 and 5 agree.
        const uint32_t bit = ((shift & 1) == ((shift >> 5) & 1)) ? 1 : 0;
        // m covers the counter's lowest set bit and every bit below it, so bit k of word is
        // refreshed once per 2^k calls; counter 4 gives m = 7, counter 0 refreshes all bits.
        const uint32_t m = (counter - 1) ^ counter;
        counter -= 1;
        word = bit ? (word | m) : (word & ~m);
        shift = (bit << 22) | (shift >> 1);
        return static_cast<uint16_t>(word);
    }
};

// One voice of the operator chip with sine operators, sample by sample in operator
// order; its output lags the carrier sum by one sample.
struct ReferenceVoice {
    // alg indexes kAlgorithms; feedback 0-7 sets the shift for input 5, with 0 meaning none.
    int alg = 0, feedback = 0;
    bool keySync = false, extensions = false;
    ReferenceEnvelope env[6];
    uint32_t inc[6] = {};
    uint32_t phase[6] = {};
    // Each operator's last two outputs, for its own feedback under extensions.
    int out1[6] = {}, out2[6] = {};
    int opFeedback[6] = {}, noiseSelect[6] = {}, sideGain[6] = {};
    int lastKey[6] = {};
    // The voice's feedback source's last two outputs, kept as 16-bit values.
    int fbNewest = 0, fbOlder = 0;
    // Carrier sums of the previous sample, returned by the next call.
    int prevA = 0, prevB = 0;

    // At the start of every render call: key sync for operators whose key rose.
    void renderStart()
    {
        // Key sync acts per render call, so a key that rises and falls again between two calls
        // never resets the phase.
        for (int op = 0; op < 6; ++op) {
            if (env[op].keyOn && !lastKey[op] && keySync)
                phase[op] = 0;
            lastKey[op] = env[op].keyOn;
        }
    }

    // Returns the output (main, side) of this sample and computes the next.
    std::pair<int, int> sample(uint16_t counter, uint16_t noise)
    {
        // The main output is the previous A cut to 16 bits; the side output is not cut.
        const std::pair<int, int> out(static_cast<int16_t>(prevA), prevB);
        const int* row = kAlgorithms[alg];
        const int D = row[0];
        bool usesC4 = false;
        // Only rows that read input 4 also save the feedback operator's output in C.
        for (int op = 0; op < 6; ++op)
            usesC4 = usesC4 || row[2 + 3 * op] == 4;
        // Algorithms 3 and 5 take their feedback from the end of a chain, operator 2 or 1, instead
        // of from the operator reading input 5.
        const bool chain = alg == 3 || alg == 5;
        const int chainEnd = alg == 3 ? 2 : 1;
        int M = 0, A = 0, B = 0, C = 0;
        for (int op = 0; op < 6; ++op) {
            const int carrier = row[1 + 3 * op], input = row[2 + 3 * op], output = row[3 + 3 * op];
            int level = env[op].sample(counter);
            // The row's carrier attenuation is added to carriers only, then capped: D = 256 on an
            // envelope of 4000 gives 4095.
            if (carrier && D)
                level = (level + D) & 0xFFFF;
            level = std::min(level, 4095);
            int mod = 0;
            switch (input) {
            case 1: mod = M; break;
            case 2: mod = A; break;
            // Input 3 reads C with negatives raised by one, matching yp below; input 4 reads it
            // unchanged.
            case 3: mod = C < 0 ? C + 1 : C; break;
            case 4: mod = C; break;
            // Feedback adds a quarter of each of the last two outputs and shifts less for higher
            // settings: both at 8000 give 4000 at feedback 7, 2000 at feedback 6.
            case 5: mod = feedback ? ((fbNewest >> 2) + (fbOlder >> 2)) >> (7 - feedback) : 0; break;
            default: break;
            }
            // The & 31 keeps the shift count in range for settings above 7; setting 8 shifts by
            // 31.
            if (extensions && opFeedback[op])
                mod += ((out1[op] >> 2) + (out2[op] >> 2)) >> ((7 - opFeedback[op]) & 31);
            // The phase's upper bits plus the modulation, wrapped to 12 bits, index the 4096-step
            // sine period.
            const int idx = static_cast<int>(((phase[op] >> 11) + static_cast<uint32_t>(mod)) & 0xFFF);
            const int y = operatorOutput(sineEntry(idx), level);
            out2[op] = out1[op];
            out1[op] = y;
            if (input == 5 && !chain) {
                fbOlder = fbNewest;
                fbNewest = static_cast<int16_t>(y);
            }
            // With a noise source the phase moves by twice the increment when the chosen noise bit
            // is set and not at all otherwise, keeping the same average rate if the bit is set
            // half the time.
            if (extensions && noiseSelect[op])
                phase[op] += ((noise >> (noiseSelect[op] - 1)) & 1) ? 2 * inc[op] : 0;
            else
                phase[op] += inc[op];
            // M feeds the next operator's input 1 whatever this operator's output code.
            M = y;
            // Adding one to negatives turns operatorOutput's complement into the true negative,
            // since ~y + 1 = -y, so both halves sum symmetrically.
            const int yp = y < 0 ? y + 1 : y;
            const int side = extensions ? sideGain[op] : 0;
            // Output 2 starts a new sum and output 3 adds to it; B takes the same terms from
            // carriers only, scaled by the side gain, where 1 << 14 is unity.
            if (output == 2) {
                A = yp;
                if (carrier)
                    B = (side * yp) >> 14;
            } else if (output == 3) {
                A += yp;
                if (carrier)
                    B += (side * yp) >> 14;
            } else if (input == 5 && usesC4) {
                C = M;
            }
            // Algorithm 20 also saves operator 0 in C.
            if (alg == 20 && op == 0)
                C = M;
            if (chain && op == chainEnd) {
                fbOlder = fbNewest;
                fbNewest = static_cast<int16_t>(y);
            }
        }
        // The sums wait for the next call, which is the one-sample output lag.
        prevA = A;
        prevB = B;
        return out;
    }
};

} // namespace chipref
