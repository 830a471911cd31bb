/*
 * Fills every DX7Tables field in one pass, from formulas or from literal arrays, and publishes the
 * result through dx7Tables. The first callers run the build once; later callers read a published
 * pointer. The helpers at the end read the tables through it after clamping or masking their
 * input.
 */
#include "controller/DX7Tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

template <typename T, size_t N, typename U>
void copyInto(std::array<T, N>& dst, const U (&src)[N])
{
    std::copy(std::begin(src), std::end(src), dst.begin());
}

void build(DX7Tables& t)
{
    // Entry 0 gets its own large negative value because the formula needs log2(i). For i = 2:
    // floor(1024 + 1024.5) = 2048, minus 1024 is 1024, times 4 is 4096, one octave.
    t.coarseLog[0] = -4096;
    for (int i = 1; i < 32; ++i)
        t.coarseLog[i] = static_cast<int16_t>(
            4 * (static_cast<int>(std::floor(1024.0 * std::log2(static_cast<double>(i)) + 1024.5)) - 1024));
    // The instrument's own values differ from the rule at three entries.
    t.coarseLog[11] += 2;
    t.coarseLog[22] += 2;
    t.coarseLog[29] -= 2;

    // The cast truncates; i = 50 gives 4096 * log2(1.5), about 2396.006, stored as 2396.
    for (int i = 0; i < 100; ++i)
        t.fineLog[i] = static_cast<int16_t>(4096.0 * std::log2(1.0 + i / 100.0) + 1e-12);

    t.fixedLog = {0, 13606, 27212, 40820};

    t.keyGroup[0] = 0;
    for (int i = 1; i < 128; ++i)
        t.keyGroup[i] = static_cast<uint8_t>((4 * i - 4) / 3);

    static const uint8_t expCurve[36] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  14,
                                         16,  19,  23,  28,  33,  39,  47,  57,  67,  80,  95,  113,
                                         134, 160, 190, 224, 255, 255, 255, 255, 255, 255, 255, 255};
    copyInto(t.expCurve, expCurve);

    for (int i = 0; i < 36; ++i)
        t.linCurve[i] = static_cast<uint8_t>(i < 32 ? 8 * i : 255);
    t.linCurve[22] = 178;

    // Level 0 is full attenuation, and the steps are steeper at the low end: 4 gives 110, 5 gives
    // 107, 15 gives 86, 20 gives 79, 99 gives 0.
    t.levelAtten[0] = 127;
    for (int i = 1; i < 100; ++i) {
        int v;
        if (i <= 4)
            v = 126 - 4 * i;
        else if (i == 5)
            v = 107;
        else if (i <= 15)
            v = 116 - 2 * i;
        else if (i <= 17)
            v = 101 - i;
        else if (i <= 19)
            v = 100 - i;
        else
            v = 99 - i;
        t.levelAtten[i] = static_cast<uint8_t>(v);
    }

    static const uint8_t velSens[32] = {0,   4,   12,  21,  30,  40,  46,  52,  58,  64,  70,
                                        76,  82,  88,  94,  100, 103, 106, 109, 112, 114, 116,
                                        118, 120, 122, 124, 126, 128, 130, 131, 132, 133};
    copyInto(t.velSensCurve, velSens);

    t.pitchSensTable = {0, 10, 20, 33, 55, 92, 153, 255};

    // Samples the sine at odd multiples of pi/256, so the quarter period is covered without
    // landing on 0 or the peak; the offsets shift the truncating cast differently in three ranges
    // of k.
    for (int k = 0; k < 64; ++k) {
        double s = 128.0 * std::sin((2 * k + 1) * std::numbers::pi / 256.0);
        double adj = k < 8 ? 0.5 : (k < 40 ? -0.12 : -0.5);
        t.lfoSine[k] = static_cast<uint8_t>(s + adj);
    }

    // Each halving of i adds 32: i = 128 gives 256 - 224 = 32, and i = 64 gives 64. Up to 205 the
    // value is capped at 255 (i = 1 would give 256); above that 0.21 is taken off before
    // truncation, and entry 185 is raised by one.
    t.logAtten[0] = 255;
    for (int i = 1; i < 256; ++i) {
        double v = 256.0 - 32.0 * std::log2(static_cast<double>(i));
        int a = i <= 205 ? static_cast<int>(std::min(255.0, v) + 1e-10) : static_cast<int>(v - 0.21 + 1e-10);
        if (i == 185)
            ++a;
        t.logAtten[i] = static_cast<uint8_t>(std::max(a, 0));
    }

    // Keys 41-63 move up one and 65-87 move down one, so 63, 64 and 65 all read 64; 0-40 and
    // 88-127 stay as they are.
    for (int i = 0; i < 128; ++i) {
        int v = i;
        if (i >= 41 && i <= 63)
            v = i + 1;
        else if (i >= 65 && i <= 87)
            v = i - 1;
        t.bendCurve[i] = static_cast<uint8_t>(v);
    }

    t.bendStepTable = {0, 25, 13, 9, 7, 5, 5, 3, 3, 3, 3, 3, 3, 0, 0, 0};
    t.bendRangeTable = {0, 22, 43, 65, 86, 107, 129, 151, 172, 194, 215, 236, 255, 0, 0, 0};

    static const uint8_t pegRate[100] = {
        1,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   9,   10,
        10,  11,  11,  12,  12,  13,  13,  14,  14,  15,  16,  16,  17,  18,  18,  19,  20,
        21,  22,  23,  24,  25,  26,  27,  28,  30,  31,  33,  34,  36,  37,  38,  39,  41,
        42,  44,  46,  47,  49,  51,  53,  54,  56,  58,  60,  62,  64,  66,  68,  70,  72,
        74,  76,  79,  82,  85,  88,  91,  94,  98,  102, 106, 110, 115, 120, 125, 130, 135,
        141, 147, 153, 159, 165, 171, 178, 185, 193, 202, 211, 232, 243, 254, 255};
    copyInto(t.pegRateTable, pegRate);
    t.portaRateTable = t.pegRateTable;

    static const uint8_t pegLevelLow[20] = {0,  12, 24, 33, 43, 52, 60, 67, 72, 76,
                                            79, 82, 85, 87, 89, 91, 93, 95, 96, 97};
    static const uint8_t pegLevelHigh[14] = {166, 168, 171, 174, 177, 181, 186, 193, 201, 210, 220, 231, 243, 255};
    // Levels 20-85 follow i + 78, putting 50 at 128; the literal arrays give the ends below 20 and
    // above 85.
    for (int i = 0; i < 100; ++i) {
        if (i < 20)
            t.pegLevelTable[i] = pegLevelLow[i];
        else if (i <= 85)
            t.pegLevelTable[i] = static_cast<uint8_t>(i + 78);
        else
            t.pegLevelTable[i] = pegLevelHigh[i - 86];
    }

    static const uint8_t velA[128] = {
        127, 127, 127, 127, 126, 126, 126, 126, 125, 125, 126, 126, 124, 124, 124, 124, 124, 120, 116,
        112, 108, 104, 100, 96,  92,  88,  84,  80,  76,  72,  68,  64,  60,  59,  58,  57,  56,  55,
        54,  53,  52,  51,  50,  49,  48,  47,  46,  45,  44,  43,  42,  41,  40,  39,  38,  37,  36,
        35,  34,  33,  32,  31,  30,  29,  28,  28,  28,  27,  27,  26,  26,  26,  24,  24,  24,  23,
        23,  22,  22,  21,  21,  20,  20,  20,  19,  19,  18,  18,  17,  17,  16,  16,  15,  15,  14,
        14,  13,  13,  12,  12,  12,  11,  11,  10,  10,  9,   9,   8,   8,   8,   7,   7,   6,   6,
        5,   5,   4,   4,   4,   3,   3,   2,   2,   1,   1,   0,   0,   0};
    copyInto(t.velocityTableA, velA);

    static const uint8_t velB[32] = {110, 100, 90, 85, 80, 75, 70, 65, 58, 54, 50, 46, 42, 38, 34, 30,
                                     28,  26,  24, 22, 20, 18, 16, 14, 12, 10, 8,  6,  4,  2,  1,  0};
    copyInto(t.velocityTableB, velB);

    // (i * 41) >> 6 maps 0-99 onto 0-63: 99 * 41 = 4059, and shifted right six that is 63. The
    // level table is its complement, so level 99 gives 0.
    for (int i = 0; i < 100; ++i) {
        t.egsRateTable[i] = static_cast<uint8_t>((i * 41) >> 6);
        t.egsLevelTable[i] = static_cast<uint8_t>(63 - ((i * 41) >> 6));
    }
    // Detune 7 gives 0. Above it the value is d - 7 (14 gives 7); below it the value is 7 - d with
    // bit 3 set (0 gives 7 | 8 = 15).
    for (int d = 0; d < 15; ++d)
        t.egsDetuneTable[d] = static_cast<uint8_t>(d >= 7 ? d - 7 : (7 - d) | 8);
}

DX7Tables g_tables;
std::once_flag g_tablesOnce;
// Set once the tables are built. The once-only guard costs a thread-local lookup per
// call inside a shared library, and the voice arithmetic asks for the tables on every
// control step.
std::atomic<const DX7Tables*> g_built{nullptr};

} // namespace

// The acquire load pairs with the release store in the lambda, so a caller that sees the pointer
// also sees finished tables. Until then callers reach call_once, which runs build once and makes
// concurrent callers wait.
const DX7Tables& dx7Tables()
{
    if (const DX7Tables* tables = g_built.load(std::memory_order_acquire))
        return *tables;
    std::call_once(g_tablesOnce, [] {
        build(g_tables);
        g_built.store(&g_tables, std::memory_order_release);
    });
    return g_tables;
}

// Fixed mode indexes fixedLog with coarse & 3, so coarse wraps rather than clamps, and sets bit 0;
// ratio mode clears it. Ratio coarse 1, fine 0: both table entries are 0, giving word 9004. Fixed
// coarse 0, fine 0: 5804 | 1 = 5805.
uint16_t operatorFrequencyWord(int coarse, int fine, bool fixed)
{
    const DX7Tables& t = dx7Tables();
    fine = std::clamp(fine, 0, 99);
    if (fixed)
        return static_cast<uint16_t>((t.fixedLog[coarse & 3] + 136 * fine + 5804) | 1);
    coarse = std::clamp(coarse, 0, 31);
    return static_cast<uint16_t>((t.coarseLog[coarse] + t.fineLog[fine] + 9004) & ~1);
}

// Curve 1 reads the full table by velocity. Other curves read the 32-entry table at velocity / 4,
// so velocity 100 reads entry 25, code 10.
int velocityCode(int velocity, int curve)
{
    const DX7Tables& t = dx7Tables();
    velocity &= 127;
    return curve == 1 ? t.velocityTableA[velocity] : t.velocityTableB[velocity / 4];
}

uint8_t egsRate(int rate) { return dx7Tables().egsRateTable[std::clamp(rate, 0, 99)]; }
uint8_t egsLevel(int level) { return dx7Tables().egsLevelTable[std::clamp(level, 0, 99)]; }
uint8_t egsDetune(int detune) { return dx7Tables().egsDetuneTable[std::clamp(detune, 0, 14)]; }
