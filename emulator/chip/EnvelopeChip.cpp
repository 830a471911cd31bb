#include "chip/EnvelopeChip.h"

#include "chip/ChipTables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace chip {
namespace {

// Detune offset in pitch units by detune size (row) and voice pitch >> 8 (column).
// Each row is given as runs of (value, last column).
struct DetuneTable {
    int8_t v[8][64];
    DetuneTable()
    {
        static const int8_t runs[8][15][2] = {
            {{0, 63}},
            {{1, 31}, {0, 63}},
            {{3, 23}, {2, 31}, {1, 39}, {0, 63}},
            {{5, 19}, {4, 25}, {3, 31}, {2, 35}, {1, 41}, {0, 63}},
            {{7, 19}, {6, 23}, {5, 27}, {4, 31}, {3, 35}, {2, 39}, {1, 43}, {0, 63}},
            {{9, 18}, {8, 21}, {7, 24}, {6, 27}, {5, 31}, {4, 34}, {3, 37}, {2, 40}, {1, 43}, {0, 63}},
            {{11, 17}, {10, 20}, {9, 23}, {8, 25}, {7, 28}, {6, 31}, {5, 33}, {4, 36}, {3, 39}, {2, 41},
             {1, 44}, {0, 63}},
            {{13, 17}, {12, 20}, {11, 22}, {10, 24}, {9, 26}, {8, 29}, {7, 31}, {6, 33}, {5, 36}, {4, 38},
             {3, 40}, {2, 42}, {1, 45}, {0, 63}},
        };
        for (int row = 0; row < 8; ++row) {
            int col = 0;
            for (const auto& run : runs[row]) {
                while (col <= run[1] && col < 64)
                    v[row][col++] = run[0];
                if (col >= 64)
                    break;
            }
        }
    }
};

const DetuneTable& detuneTable()
{
    static const DetuneTable table;
    return table;
}

inline int16_t signed14(uint16_t pair)
{
    const int v = pair >> 2;
    return static_cast<int16_t>((v & 0x2000) ? v - 0x4000 : v);
}

inline void resetGlide(LevelGlide& g)
{
    g.target = 0;
    g.count = 1;
    g.value = 0;
}

inline bool glideSteady(const LevelGlide& g)
{
    return g.value == g.target * 16 && g.count == 1;
}

// Advances a glide by one sample.
inline void glideStep(LevelGlide& g)
{
    const int aim = g.target * 16;
    if (g.value < aim) {
        g.value = static_cast<uint16_t>(std::min(g.value + (g.count >> 2), 4095));
        g.count = static_cast<uint8_t>(g.count + 1);
    } else if (g.value > aim) {
        g.value = static_cast<uint16_t>(g.value + ((aim - g.value - 1) >> 6));
        g.count = 1;
    } else {
        g.count = 1;
    }
}

// Fills values[0..count) with the glide's value per sample, advancing it.
void glideRun(LevelGlide& g, int count, int16_t* values)
{
    for (int i = 0; i < count; ++i) {
        values[i] = static_cast<int16_t>(g.value);
        glideStep(g);
    }
}

// Timing of slow rates: bit pattern selecting which of eight candidate samples move.
constexpr uint32_t kSlowRatePattern = 0xFEEEBAAAu;
// Fast rates: extra shift by rate fraction and sample counter phase.
constexpr uint32_t kFastRatePattern = 0x7510u;

inline bool slowRateFires(int q, uint16_t c)
{
    const int sh = q >> 2;
    return (c & (0x7FF >> sh)) == 0 &&
           ((kSlowRatePattern >> (((c >> (11 - sh)) & 7) + ((q & 3) << 3))) & 1u) != 0;
}

// First sample index k in [i, count) at which a slow rate (q <= 47) moves the
// level, or count.
inline int nextSlowStep(int q, uint16_t counter, int i, int count)
{
    const int m = 0x7FF >> (q >> 2);
    int k = i;
    while (k < count) {
        const uint16_t ck = static_cast<uint16_t>(counter + k);
        if ((ck & m) != 0)
            k += (m + 1) - (ck & m);
        else if (slowRateFires(q, ck))
            return k;
        else
            k += m + 1;
    }
    return count;
}

inline int fastShift(int q, uint16_t c)
{
    return (q >> 2) - 12 + ((kFastRatePattern >> (((q & 3) << 2) + (c & 3))) & 1);
}

// Step bits of a slow rate (kDenseSlowRate..47) for the 64 samples from counter c on.
inline uint64_t stepWindow(int q, uint16_t c)
{
    const uint64_t* bits = chipTables().slowRateSteps[q];
    const int p = c & 511;
    const int word = p >> 6, bit = p & 63;
    const uint64_t low = bits[word] >> bit;
    return bit == 0 ? low : low | (bits[(word + 1) & 7] << (64 - bit));
}

// A slow rate below kDenseSlowRate: the level holds from i up to and including the sample
// of its next step; true when that step falls within the block (the caller then moves
// the level).
inline bool holdUntilSlowStep(int16_t* buf, int& i, int count, uint16_t counter, int q, int level)
{
    const int k = nextSlowStep(q, counter, i, count);
    const int end = std::min(k + 1, count);
    std::fill(buf + i, buf + end, static_cast<int16_t>(level));
    i = end;
    return k < count;
}

// Samples from i on while the attenuation stays above its target t (level >> 4 > t).
// Returns the index of the first sample not consumed.
int downRun(int16_t* buf, int i, int count, uint16_t counter, int q, int t, int& level)
{
    const auto& stepsBefore = chipTables().stepsBefore;
    while (i < count && (level >> 4) > t) {
        if (level > 2559) {
            buf[i++] = static_cast<int16_t>(level);
            level = level - (level >> 3) - 1;
        } else if (q > 47) {
            buf[i] = static_cast<int16_t>(level);
            level = level - (level >> (8 - fastShift(q, static_cast<uint16_t>(counter + i)))) - 1;
            ++i;
        } else if (q >= kDenseSlowRate) {
            // Up to 64 samples per step window, without branches on the timing.
            const uint64_t steps = stepWindow(q, static_cast<uint16_t>(counter + i));
            const int n = std::min(64, count - i);
            // A step lowers the level by at most (level >> 8) + 1: this many samples
            // stay above the target whatever the timing.
            const int safe = std::min(n, (level - 16 * (t + 1)) / ((level >> 8) + 1) + 1);
            int j = 0;
            // Eight samples at a time while the step size (level >> 8) + 1 stays the same.
            for (; j + 8 <= safe; j += 8) {
                const int d = (level >> 8) + 1;
                if (((level - 8 * d) >> 8) != (level >> 8))
                    break;
                const unsigned byte = static_cast<unsigned>(steps >> j) & 0xFFu;
                int16_t group[8];
                std::memcpy(group, stepsBefore[byte], sizeof(group));
                for (int k = 0; k < 8; ++k)
                    group[k] = static_cast<int16_t>(level - d * group[k]);
                std::memcpy(buf + i + j, group, sizeof(group));
                level -= d * (stepsBefore[byte][7] + static_cast<int>(byte >> 7));
            }
            for (; j < safe; ++j) {
                buf[i + j] = static_cast<int16_t>(level);
                level -= static_cast<int>((steps >> j) & 1u) * ((level >> 8) + 1);
            }
            for (; j < n && (level >> 4) > t; ++j) {
                buf[i + j] = static_cast<int16_t>(level);
                level -= static_cast<int>((steps >> j) & 1u) * ((level >> 8) + 1);
            }
            i += j;
        } else if (holdUntilSlowStep(buf, i, count, counter, q, level)) {
            level = level - (level >> 8) - 1;
        }
    }
    return i;
}

// Samples from i on while the attenuation stays below its target t (level >> 4 < t).
int upRun(int16_t* buf, int i, int count, uint16_t counter, int q, int t, int& level)
{
    const auto& stepsBefore = chipTables().stepsBefore;
    while (i < count && (level >> 4) < t) {
        if (q > 47) {
            buf[i] = static_cast<int16_t>(level);
            level = std::min(level + (1 << fastShift(q, static_cast<uint16_t>(counter + i))), 4095);
            ++i;
        } else if (q >= kDenseSlowRate) {
            const uint64_t steps = stepWindow(q, static_cast<uint16_t>(counter + i));
            const int n = std::min(64, count - i);
            // The level rises by at most one per sample and stays below 16 x t <= 4064
            // (so below 4095) until the run ends.
            const int safe = std::min(n, 16 * t - level);
            int j = 0;
            for (; j + 8 <= safe; j += 8) {
                const unsigned byte = static_cast<unsigned>(steps >> j) & 0xFFu;
                int16_t group[8];  // a local copy: no aliasing with buf, one vector add
                std::memcpy(group, stepsBefore[byte], sizeof(group));
                for (int k = 0; k < 8; ++k)
                    group[k] = static_cast<int16_t>(level + group[k]);
                std::memcpy(buf + i + j, group, sizeof(group));
                level += stepsBefore[byte][7] + static_cast<int>(byte >> 7);
            }
            for (; j < safe; ++j) {
                buf[i + j] = static_cast<int16_t>(level);
                level += static_cast<int>((steps >> j) & 1u);
            }
            for (; j < n && (level >> 4) < t; ++j) {
                buf[i + j] = static_cast<int16_t>(level);
                level += static_cast<int>((steps >> j) & 1u);
            }
            i += j;
        } else if (holdUntilSlowStep(buf, i, count, counter, q, level)) {
            level = std::min(level + 1, 4095);
        }
    }
    return i;
}

// One envelope over count samples. Returns the static level, or -1 when buf holds
// the level per sample.
int32_t stepEnvelope(EgsState& s, int slot, int count, uint16_t counter, int16_t* buf)
{
    const uint8_t* rsRow = chipTables().rateScaleTable[s.rateScaling[slot]];
    const int keyHigh = s.keyHigh[slot];
    const int outputLevel = s.outputLevel[slot];
    const uint8_t keyOn = s.keyOn[slot];
    auto targetOf = [&](int st) { return std::min(outputLevel + 4 * s.levels[st][slot], 254); };
    auto rateOf = [&](int st) { return std::min(s.rates[st][slot] + rsRow[keyHigh], 63); };

    int level = s.level[slot];
    uint8_t state = s.state[slot];
    uint8_t seenKey = s.seenKey[slot];
    uint8_t rising = s.rising[slot];
    uint8_t atTarget = s.atTarget[slot];
    uint8_t idle = s.idle[slot];

    // Resting with no key change pending: nothing moves during the pass.
    if (idle && keyOn == seenKey) {
        const int t = targetOf(state);
        const int L = level >> 4;
        s.rising[slot] = L > t;
        s.atTarget[slot] = L == t;
        return level;
    }

    int t = targetOf(state);
    int q = rateOf(state);
    int i = 0;
    while (i < count) {
        const uint16_t c = static_cast<uint16_t>(counter + i);
        const int L = level >> 4;
        const bool down = t < L;
        bool changed = false;
        if (!down && !idle && (rising || (t == L && !atTarget))) {
            if (state < 2)
                ++state;
            else
                idle = 1;
            changed = true;
        }
        if (keyOn != seenKey) {
            state = keyOn ? 0 : 3;
            seenKey = keyOn;
            idle = 0;
            atTarget = t == L;
            rising = 0;
            changed = true;
        } else {
            atTarget = t == L;
            rising = down;
        }
        buf[i] = static_cast<int16_t>(level);

        // The step uses this sample's direction and rate; a new segment's apply from
        // the next sample on.
        int next = level;
        if (!idle) {
            if (down && level > 2559) {
                next = level - (level >> 3) - 1;
            } else if (q <= 47) {
                if (slowRateFires(q, c))
                    next = down ? level - (level >> 8) - 1 : std::min(level + 1, 4095);
            } else {
                const int sh = fastShift(q, c);
                next = down ? level - (level >> (8 - sh)) - 1 : std::min(level + (1 << sh), 4095);
            }
        }
        ++i;
        level = next;
        if (changed) {
            t = targetOf(state);
            q = rateOf(state);
            continue;
        }
        if (idle) {
            // Resting: nothing moves for the rest of the pass.
            std::fill(buf + i, buf + count, static_cast<int16_t>(level));
            break;
        }
        // While the level stays strictly on one side of its target (and an upward
        // run does not follow a downward step), no segment ends and the samples
        // only step by the rate: run them without the per-sample bookkeeping.
        const int Lnext = level >> 4;
        if (Lnext > t) {
            const int start = i;
            i = downRun(buf, i, count, counter, q, t, level);
            if (i != start) {
                rising = 1;
                atTarget = 0;
            }
        } else if (Lnext < t && !rising) {
            const int start = i;
            i = upRun(buf, i, count, counter, q, t, level);
            if (i != start) {
                rising = 0;
                atTarget = 0;
            }
        }
    }

    s.level[slot] = static_cast<int16_t>(level);
    s.state[slot] = state;
    s.seenKey[slot] = seenKey;
    s.rising[slot] = rising;
    s.atTarget[slot] = atTarget;
    s.idle[slot] = idle;
    return -1;
}

// Adds a per-sample modulation term to an operator's attenuation, expanding a static
// level into the buffer first.
template <typename Term>
void addTerm(int32_t& staticLevel, int16_t* buf, int count, Term term)
{
    if (staticLevel >= 0) {
        const int base = staticLevel;
        for (int i = 0; i < count; ++i)
            buf[i] = static_cast<int16_t>(base + term(i));
        staticLevel = -1;
    } else {
        for (int i = 0; i < count; ++i)
            buf[i] = static_cast<int16_t>(buf[i] + term(i));
    }
}

// Adds a constant term to an operator's attenuation; a static level stays static.
void addConstantTerm(int32_t& staticLevel, int16_t* buf, int count, int term)
{
    if (staticLevel >= 0)
        staticLevel = static_cast<int16_t>(staticLevel + term);
    else
        addTerm(staticLevel, buf, count, [term](int) { return term; });
}

} // namespace

void egsReset(EgsState& s)
{
    std::memset(&s, 0, sizeof(s));
    for (auto& g : s.ampMod)
        resetGlide(g);
    for (auto& g : s.extAmpMod)
        resetGlide(g);
    for (int slot = 0; slot < kSlots; ++slot) {
        s.level[slot] = 4095;
        s.idle[slot] = 1;
    }
    computeFrequencies(s);
}

void randomizeEgs(EgsState& s)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        s.state[slot] = 3;
        s.level[slot] = static_cast<int16_t>(std::rand() % 15 + 4064);
    }
}

namespace {

void computeVoiceFrequencies(EgsState& s, int v)
{
    const uint16_t* expTable = chipTables().expTable;
    const int8_t* detuneRow = nullptr;
    for (int op = 0; op < kOps; ++op) {
        const int slot = op * kVoices + v;
        const int pm = (s.extFlag && s.altPitchModSelect[slot]) ? s.altPitchMod[v] : s.pitchMod[v];
        int32_t g = s.opPitch[slot] + (pm >> 2);
        if (!s.fixedFreq[slot])
            g += (s.extFlag && s.altPitchSelect[slot]) ? s.altPitch[v] : s.voicePitch[v];
        detuneRow = detuneTable().v[s.detune[slot] & 7];
        const int d = detuneRow[s.voicePitch[v] >> 8];
        g += (s.detune[slot] & 8) ? -d : d;
        if (s.extFlag)
            g += s.opPitchOffset[slot] >> 2;
        g &= 0x3FFF;
        s.keyHigh[slot] = static_cast<uint8_t>(s.voicePitch[v] >> 8);
        const uint32_t mant = static_cast<uint32_t>(expTable[(~g) & 0x3FF]) >> 2;
        s.increment[slot] = (mant << (g >> 10)) >> 5;
    }
}

} // namespace

void computeFrequencies(EgsState& s)
{
    for (int v = 0; v < kVoices; ++v)
        computeVoiceFrequencies(s, v);
    s.stalePitch = 0;
}

void egsWriteRegister(EgsState& s, uint16_t address, uint8_t data)
{
    int reg;
    uint16_t mask;
    if (address >= 0x1000 && address <= 0x1FFF) {
        reg = address & 0xFF;
        mask = static_cast<uint16_t>(1u << ((address >> 8) & 0xF));
    } else if (address >= 0x2000 && address <= 0x2FFF) {
        reg = (address & 0xFF) + 0x100;
        mask = static_cast<uint16_t>(1u << ((address >> 8) & 0xF));
    } else {
        reg = address;
        mask = 0xFFFF;
    }
    const bool odd = (reg & 1) != 0;
    // Applies f(slot) to the voices of the mask for operator op.
    auto forMasked = [&](int op, auto f) {
        for (int v = 0; v < kVoices; ++v)
            if (mask & (1u << v))
                f(op * kVoices + v);
    };
    // Voices whose increments the write changes; they are recomputed before the
    // next render reads them.
    uint16_t pitch = 0;
    // A 16-bit register pair: the even address latches the high byte, the odd one stores
    // the word (latch << 8 | data) and names the voices whose pitch it changes.
    auto latchedPair = [&](uint8_t& latch, auto store) {
        if (!odd)
            latch = data;
        else
            pitch = store(static_cast<uint16_t>((latch << 8) | data));
    };
    const auto voiceBit = [&] { return static_cast<uint16_t>(1u << ((reg >> 1) & 0xF)); };

    if (reg <= 0x1F) {
        latchedPair(s.latchA, [&](uint16_t word) {
            s.voicePitch[reg >> 1] = static_cast<uint16_t>(word >> 2);
            return voiceBit();
        });
    } else if (reg <= 0x2B) {
        latchedPair(s.latchB, [&](uint16_t word) {
            const int16_t p = signed14(word);
            forMasked((reg - 0x20) >> 1, [&](int slot) {
                s.opPitch[slot] = p;
                s.fixedFreq[slot] = data & 1;
            });
            return mask;
        });
    } else if (reg >= 0x30 && reg <= 0x35) {
        forMasked(reg - 0x30, [&](int slot) { s.detune[slot] = data; });
        pitch = mask;
    } else if (reg >= 0x40 && reg <= 0x57) {
        forMasked((reg - 0x40) >> 2, [&](int slot) { s.rates[reg & 3][slot] = data & 0x3F; });
    } else if (reg >= 0x60 && reg <= 0x77) {
        forMasked((reg - 0x60) >> 2, [&](int slot) { s.levels[reg & 3][slot] = data & 0x3F; });
    } else if (reg >= 0x80 && reg <= 0xDF) {
        s.outputLevel[reg - 0x80] = data;
    } else if (reg >= 0xE0 && reg <= 0xE5) {
        forMasked(reg - 0xE0, [&](int slot) {
            s.rateScaling[slot] = data & 7;
            s.ams[slot] = (data >> 3) & 3;
        });
    } else if (reg == 0xF0) {
        for (auto& g : s.ampMod)
            g.target = data;
    } else if (reg == 0xF1) {
        const int k = data & 3;
        if (k == 1 || k == 2) {
            const uint8_t on = k == 1;
            const int v = (data >> 2) & 0xF;
            for (int op = 0; op < kOps; ++op) {
                const int slot = op * kVoices + v;
                // A quick off-on between passes still shows as a new key-on.
                if (on != s.keyOn[slot])
                    s.seenKey[slot] = s.keyOn[slot];
                s.keyOn[slot] = on;
            }
        }
    } else if (reg == 0xF2) {
        s.latchC = data;
    } else if (reg == 0xF3) {
        const int16_t pm = signed14(static_cast<uint16_t>((s.latchC << 8) | data));
        for (auto& p : s.pitchMod)
            p = pm;
        pitch = 0xFFFF;
    } else if (reg == 0x101) {
        const uint8_t flag = (data >> 1) & 1;
        if (flag != s.extFlag) {
            for (auto& g : s.extAmpMod) {
                g.count = 1;
                g.value = static_cast<uint16_t>(g.target * 16);
            }
        }
        s.extFlag = flag;
        pitch = 0xFFFF;
    } else if (reg >= 0x102 && reg <= 0x107) {
        forMasked(reg - 0x102, [&](int slot) { s.altPitchSelect[slot] = data & 1; });
        pitch = mask;
    } else if (reg >= 0x108 && reg <= 0x10D) {
        forMasked(reg - 0x108, [&](int slot) { s.altPitchModSelect[slot] = data & 1; });
        pitch = mask;
    } else if (reg >= 0x110 && reg <= 0x11F) {
        s.ampMod[reg & 0xF].target = data;
    } else if (reg >= 0x120 && reg <= 0x13F) {
        latchedPair(s.latchC, [&](uint16_t word) {
            s.pitchMod[(reg >> 1) & 0xF] = static_cast<int16_t>(word);
            return voiceBit();
        });
    } else if (reg >= 0x140 && reg <= 0x15F) {
        latchedPair(s.latchA, [&](uint16_t word) {
            s.altPitch[(reg >> 1) & 0xF] = signed14(word);
            return voiceBit();
        });
    } else if (reg >= 0x160 && reg <= 0x17F) {
        latchedPair(s.latchC, [&](uint16_t word) {
            s.altPitchMod[(reg >> 1) & 0xF] = static_cast<int16_t>(word);
            return voiceBit();
        });
    } else if (reg >= 0x180 && reg <= 0x1DF) {
        s.extAmpMod[reg - 0x180].target = data;
    } else if (reg >= 0x200 && reg <= 0x2BF) {
        latchedPair(s.latchA, [&](uint16_t word) {
            const int op = (reg - 0x200) >> 5;
            s.opPitchOffset[op * kVoices + ((reg >> 1) & 0xF)] = static_cast<int16_t>(word);
            return voiceBit();
        });
    }
    s.stalePitch |= pitch;
}

void stepEgsVoice(EgsState& s, int voice, int count, uint16_t counter, int16_t (*levels)[kMaxPass],
                  EgsVoiceOutput& out)
{
    if (s.stalePitch & (1u << voice)) {
        computeVoiceFrequencies(s, voice);
        s.stalePitch = static_cast<uint16_t>(s.stalePitch & ~(1u << voice));
    }
    for (int op = 0; op < kOps; ++op) {
        const int slot = op * kVoices + voice;
        out.increment[op] = s.increment[slot];
        out.keyOn[op] = s.keyOn[slot];
        out.staticLevel[op] = stepEnvelope(s, slot, count, counter, levels[op]);
    }

    // Voice amplitude modulation, scaled by each operator's sensitivity.
    LevelGlide& am = s.ampMod[voice];
    if (glideSteady(am)) {
        const int a = am.value;
        if (a != 0) {
            for (int op = 0; op < kOps; ++op) {
                const int ams = s.ams[op * kVoices + voice];
                if (ams == 0)
                    continue;
                addConstantTerm(out.staticLevel[op], levels[op], count, (a << ams) >> 4);
            }
        }
    } else {
        glideRun(am, count, s.amBuffer);
        for (int op = 0; op < kOps; ++op) {
            const int ams = s.ams[op * kVoices + voice];
            if (ams == 0)
                continue;
            const int16_t* amb = s.amBuffer;
            addTerm(out.staticLevel[op], levels[op], count, [amb, ams](int i) { return (amb[i] << ams) >> 4; });
        }
    }

    // Per-operator amplitude modulation of the extensions.
    if (s.extFlag) {
        for (int op = 0; op < kOps; ++op) {
            LevelGlide& g = s.extAmpMod[op * kVoices + voice];
            if (glideSteady(g)) {
                if (g.value == 0)
                    continue;
                addConstantTerm(out.staticLevel[op], levels[op], count, g.value >> 1);
            } else {
                int16_t* amb = s.amBuffer;
                glideRun(g, count, amb);
                addTerm(out.staticLevel[op], levels[op], count, [amb](int i) { return amb[i] >> 1; });
            }
        }
    }
}

} // namespace chip
