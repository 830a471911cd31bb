/*
 * Builds the shared chip tables once per process and publishes them. `buildTables` first fills the
 * exponential, log-sine and log-ramp tables. From those it derives the rate-scale, amplitude,
 * slow-rate step and step-count tables. `WaveBuilder` then composes the 38 waveforms out of the
 * already filled log-sine and log-ramp entries. `buildTablesOnce` holds the result in a
 * function-local static and stores its address in `builtTables`, so later `chipTables` calls skip
 * the function call.
 */
#include "chip/ChipTables.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace chip {
namespace {

inline uint16_t roundToU16(double x)
{
    // Rounds half up by flooring x + 0.5; for example 1548.4998 gives 1548.
    return static_cast<uint16_t>(std::floor(x + 0.5));
}

// Builds one waveform entry for table w at phase index p (0-4095).
class WaveBuilder {
public:
    explicit WaveBuilder(const ChipTables& t) : m_t(t) {}

    // Phase p splits into quadrant q (bits 10-11, 0-3) and step b within the quadrant, and each
    // case supplies one value per quadrant; p = 1500 gives q = 1, b = 476, nb = 547.
    uint16_t entry(int w, int p) const
    {
        const int q = p >> 10;
        const int b = p & 1023;
        // Mirrors b so falling quadrants read the quarter table backwards: b = 0 gives nb = 1023.
        const int nb = 1023 - b;  // ~b within a quadrant
        switch (w) {
        case 0: return pick(q, S(b), S(nb), neg(S(b)), neg(S(nb)));
        case 1: return pick(q, S(b), S(nb), kWaveSilent, kWaveSilent);
        case 2: return pick(q, S(b), S(nb), S(b), S(nb));
        case 3: return pick(q, S(b), kWaveSilent, S(b), kWaveSilent);
        case 4: return pick(q, arch(b), neg(arch(b)), kWaveSilent, kWaveSilent);
        case 5: return pick(q, arch(b), arch(b), kWaveSilent, kWaveSilent);
        case 6: return pick(q, kFull, kFull, kNegFull, kNegFull);
        case 7: return pick(q, u16(8 * b), u16(8 * b + 8192), neg(u16(8 * nb + 8192)), neg(u16(8 * nb)));
        case 8: return pick(q, dbl(S(b)), dbl(S(nb)), neg(dbl(S(b))), neg(dbl(S(nb))));
        case 9: return pick(q, dbl(S(b)), dbl(S(nb)), kWaveSilent, kWaveSilent);
        case 10: return pick(q, dbl(arch(b)), neg(dbl(arch(b))), kWaveSilent, kWaveSilent);
        case 11: return pick(q, dbl(arch(b)), dbl(arch(b)), kWaveSilent, kWaveSilent);
        case 12: return pick(q, L(b), L(nb), neg(L(b)), neg(L(nb)));
        case 13: return pick(q, neg(L((nb >> 1) + 512)), neg(L(nb >> 1)), L(b >> 1), L((b >> 1) + 512));
        case 14: return pick(q, dbl(S(b)), S(nb), neg(S(b)), neg(dbl(S(nb))));
        case 15: return pick(q, S(b), S(nb), neg(dbl(S(b))), neg(dbl(S(nb))));
        case 16:
            return pick(q, arch(b), neg(beyond(2 * b, 1, kFull)), kNegFull,
                        neg(beyond(2047 - 2 * b, 1, kFull)));
        case 17:
            return pick(q, dbl(arch(b)), neg(beyond(2 * b, 2, kFull)), kNegFull,
                        neg(beyond(2047 - 2 * b, 2, kFull)));
        case 18:
            return pick(q, halfMix(b, 1, 2), neg(beyond(2 * b, 2, kFull)), kNegFull,
                        neg(beyond(2047 - 2 * b, 1, kFull)));
        case 19:
            return pick(q, halfMix(b, 1, 2), neg(beyond(2 * b, 2, kFull)), kNegFull,
                        neg(beyond(2047 - 2 * b, 2, kFull)));
        case 20: return pick(q, dbl(S(b)), S(nb), kWaveSilent, kWaveSilent);
        case 21: return pick(q, halfMix(b, 2, 1), neg(halfMix(b, 1, 2)), kWaveSilent, kWaveSilent);
        case 22: return pick(q, dbl(arch(b)), dbl(arch(b)), neg(dbl(arch(b))), neg(dbl(arch(b))));
        case 23:
            return pick(q, beyond(2 * b, 1, kFull), S(nb), neg(S(b)), neg(beyond(2047 - 2 * b, 1, kFull)));
        case 24: return pick(q, S(b), L(nb), neg(L(b)), neg(S(nb)));
        case 25:
            return pick(q, beyond(2 * b, 1, kFull), L(nb), neg(L(b)), neg(beyond(2 * nb, 1, kFull)));
        case 26: return sharpened(q, b, nb, 2);
        case 27: return sharpened(q, b, nb, 4);
        case 28: return sharpened(q, b, nb, 8);
        case 29: return pick(q, arch(b), neg(dbl(arch(b))), kWaveSilent, kWaveSilent);
        case 30: return pick(q, halfMix(b, 2, 1), halfMix(b, 1, 2), kWaveSilent, kWaveSilent);
        case 31: return pick(q, dbl(arch(b)), halfMix(b, 2, 1), kWaveSilent, kWaveSilent);
        case 32: return pick(q, S(b >> 1), S((b >> 1) + 512), S((nb >> 1) + 512), S(nb >> 1));
        case 33:
            return pick(q, S(b >> 1), S((b >> 1) + 512), dbl(S((nb >> 1) + 512)), dbl(S(nb >> 1)));
        case 34: return pick(q, S(b >> 1), S((b >> 1) + 512), kFull, S(nb));
        case 35: return pick(q, dbl(S(b >> 1)), dbl(S((b >> 1) + 512)), kFull, S(nb));
        case 36: return pick(q, beyond(2 * b, 2, kFull), dbl(S(nb)), kWaveSilent, kWaveSilent);
        case 37: return pick(q, S(b >> 1), S((b >> 1) + 512), kWaveSilent, kWaveSilent);
        default: return kWaveSilent;
        }
    }

private:
    // Attenuation 0 is full scale, so kFull is the loudest positive entry and kNegFull the same
    // with the sign bit set.
    static constexpr uint16_t kFull = 0x0000;
    static constexpr uint16_t kNegFull = 0x8000;

    // All five values are computed before one is chosen; q is always 0-3 because p stays below
    // 4096.
    static uint16_t pick(int q, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
    {
        const uint16_t v[4] = {a, b, c, d};
        return v[q];
    }
    static uint16_t u16(int x) { return static_cast<uint16_t>(x); }
    // neg only sets the sign bit; dbl doubles the attenuation, so the amplitude halves twice as
    // fast and the linear fraction is squared.
    static uint16_t neg(uint16_t x) { return static_cast<uint16_t>(x | kWaveSign); }
    static uint16_t dbl(uint16_t x) { return static_cast<uint16_t>(2 * x); }

    // Indices are bounded before reading; the rows that can run past the quarter
    // table name their replacement explicitly (beyond()).
    uint16_t S(int i) const { return m_t.logSinTable[std::clamp(i, 0, 1023)]; }
    uint16_t L(int i) const { return m_t.logRampTable[std::clamp(i, 0, 1023)]; }

    // A whole sine half-wave inside one quadrant.
    uint16_t arch(int b) const { return b < 512 ? S(2 * b) : S(2047 - 2 * b); }
    // S[2b] x f1 for b < 512, S[2047 - 2b] x f2 for b >= 512 (f: 1 or 2 = doubled).
    uint16_t halfMix(int b, int f1, int f2) const
    {
        return b < 512 ? u16(S(2 * b) * f1) : u16(S(2047 - 2 * b) * f2);
    }
    // S[i] x f where i is below 1024, else the replacement.
    uint16_t beyond(int i, int f, uint16_t replacement) const
    {
        // Indices that leave the quarter table take the replacement instead of the clamped edge.
        // For example, sharpened with k = 2 and b = 600 asks for index 1200 and gets kFull.
        return (i >= 0 && i < 1024) ? u16(S(i) * f) : replacement;
    }
    // Sine sharpened toward a square by k times faster edges.
    uint16_t sharpened(int q, int b, int nb, int k) const
    {
        return pick(q, beyond(k * b, 1, kFull), beyond(k * nb, 1, kFull), neg(beyond(k * b, 1, kFull)),
                    neg(beyond(k * nb, 1, kFull)));
    }

    const ChipTables& m_t;
};

std::unique_ptr<ChipTables> buildTables()
{
    auto t = std::make_unique<ChipTables>();
    const double ln2 = std::log(2.0);
    for (int i = 0; i < 1024; ++i) {
        // i = 1023 gives e = 0 and 4 x 2048 = 8192; i = 0 gives e ≈ 2045.2, rounded to 2045, and 4
        // x 4093 = 16372.
        const double e = (std::pow(2.0, (1023 - i) / 1024.0) - 1.0) * 2048.0;
        t->expTable[i] = static_cast<uint16_t>(4 * (2048 + static_cast<int>(std::floor(e + 0.5))));

        // x is the midpoint of step i of a quarter period, (i + 0.5) / 1024 x pi / 2, and s is
        // -log2(sin x) x 1024.
        const double x = ((i + 0.5) * 0.25 * std::pow(2.0, -10.0) * std::numbers::pi) * 2.0;
        const double s = -std::log(std::sin(x)) / ln2 * 1024.0;
        // Entry 233 sits on a rounding edge (1548.4998) and is rounded up.
        t->logSinTable[i] = i == 233 ? static_cast<uint16_t>(std::floor(s + 1.5)) : roundToU16(s);

        // The ramp's attenuation is -log2((i + 0.5) / 1024) x 1024, which is large near 0 and 1 at
        // the top.
        const double r = -std::log((i + 0.5) * std::pow(2.0, -10.0)) / ln2 * 1024.0;
        t->logRampTable[i] = roundToU16(r);
    }
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 64; ++col) {
            // Columns below 16 give 0 and columns above 47 stay at 31; for the default rows, row 4
            // at column 40 gives a = 24 and v = 12.
            const int a = std::clamp(col - 16, 0, 31);
            int v;
            switch (row) {
            case 3: v = ((a >> 2) + (a >> 1)) >> 1; break;
            case 5: v = (a + (a >> 2)) >> 1; break;
            case 7: v = a - ((a + 4) >> 3); break;
            default: v = (a * row) >> 3; break;
            }
            t->rateScaleTable[row][col] = static_cast<uint8_t>(v);
        }
    }
    // The high bits of a count halvings and the low ten bits index the mantissa: a = 1024 gives
    // 16372 >> 1 = 8186. The extra zero entry is where operatorValue's clamp lands.
    for (uint32_t a = 0; a < kAmplitudeLimit; ++a)
        t->amplitude[a] = static_cast<uint16_t>(t->expTable[a & 1023] >> (a >> 10));
    t->amplitude[kAmplitudeLimit] = 0;
    // For each rate q, a counter value c fires when its low (11 - q/4) bits are zero. It must also
    // pass a bit of a fixed 32-bit pattern, picked by three higher counter bits and the rate's low
    // two bits.
    for (int q = 0; q < 48; ++q) {
        const int sh = q >> 2;
        for (int c = 0; c < 512; ++c) {
            const bool fires = (c & (0x7FF >> sh)) == 0 &&
                               ((0xFEEEBAAAu >> (((c >> (11 - sh)) & 7) + ((q & 3) << 3))) & 1u) != 0;
            // Each 64-bit word is cleared when the counter enters it, because bits are only ORed
            // in afterwards; rates below kDenseSlowRate stay all zero.
            if (c == 0)
                t->slowRateSteps[q][0] = 0;
            else if ((c & 63) == 0)
                t->slowRateSteps[q][c >> 6] = 0;
            if (fires && q >= kDenseSlowRate)
                t->slowRateSteps[q][c >> 6] |= uint64_t{1} << (c & 63);
        }
    }
    for (int b = 0; b < 256; ++b) {
        int taken = 0;
        for (int k = 0; k < 8; ++k) {
            // Records the count before bit k is added, giving the popcount of the lower bits: b =
            // 0b1011 gives 2 at k = 3.
            t->stepsBefore[b][k] = static_cast<int16_t>(taken);
            taken += (b >> k) & 1;
        }
    }
    // Must follow the log loop, because WaveBuilder reads logSinTable and logRampTable from the
    // same object.
    const WaveBuilder wave(*t);
    for (int w = 0; w < kWaveTableCount; ++w)
        for (int p = 0; p < kWaveLength; ++p)
            t->waveTables[w][p] = wave.entry(w, p);
    return t;
}

} // namespace

namespace detail {

// Stays null until the first build, so chipTables falls through to buildTablesOnce.
std::atomic<const ChipTables*> builtTables{nullptr};

const ChipTables& buildTablesOnce()
{
    // Built once per process; function-local statics are initialised thread-safely.
    static const std::unique_ptr<ChipTables> tables = buildTables();
    // The release store pairs with chipTables' acquire load, so a reader that sees the pointer
    // also sees the filled tables; repeating the store on later calls writes the same address.
    builtTables.store(tables.get(), std::memory_order_release);
    return *tables;
}

} // namespace detail

} // namespace chip
