// Arithmetic and waveform tables shared by both chips.
//
// The chips compute in the logarithmic domain: a waveform entry is an attenuation
// (1024 units per halving of the amplitude) plus a sign bit; the envelope adds its
// attenuation; one exponential lookup turns the sum into a linear 14-bit amplitude.
//
// Waveform entry format (uint16):
//   bit 15     sign (1 = negative; the amplitude is then one's-complemented)
//   bits 0-14  attenuation, 1024 units per halving (0 = full scale)
//
// All tables are built once per process, the first time chipTables() is called
// (thread-safe), and are read-only afterwards.
#pragma once

#include <cstdint>

namespace chip {

inline constexpr int kWaveTableCount = 38;
inline constexpr int kWaveLength = 4096;
inline constexpr uint16_t kWaveSilent = 0x3F00;  // attenuation so large that any level gives 0
inline constexpr uint16_t kWaveSign = 0x8000;

struct ChipTables {
    // 2^14 x 2^(-(i + 1) / 1024), rounded, a multiple of 4. [0] = 16372, [1023] = 8192.
    uint16_t expTable[1024];
    // Attenuation of the sine at the middle of step i of a quarter period. [0] = 10597.
    uint16_t logSinTable[1024];
    // Attenuation of a linear ramp (i + 0.5) / 1024. [0] = 11264, [1023] = 1.
    uint16_t logRampTable[1024];
    // Envelope rate offset by rate-scaling depth (row, 0-7) and key-high column (0-63).
    uint8_t rateScaleTable[8][64];
    // 38 single-period waveforms of 4096 entries in the entry format above.
    uint16_t waveTables[kWaveTableCount][kWaveLength];
};

// The process-wide tables, built on first use.
const ChipTables& chipTables();

// Linear amplitude of a log-domain sum a (waveform attenuation + 4 x level): 0 from
// a >> 10 = 14 on (every table entry is below 2^14, so a shift of 14 or more gives 0;
// the shift is bounded to stay defined for any 32-bit input).
inline int32_t expLookup(const uint16_t* expTable, uint32_t a)
{
    uint32_t shift = a >> 10;
    shift = shift > 31u ? 31u : shift;
    return static_cast<int32_t>(static_cast<uint32_t>(expTable[a & 1023u]) >> shift);
}

// One operator sample from a waveform entry and a 4 x level attenuation: the
// one's complement of the amplitude when the entry is negative.
inline int32_t operatorValue(const uint16_t* expTable, uint32_t entry, uint32_t level4)
{
    int32_t y = expLookup(expTable, (entry & 0x7FFFu) + level4);
    return y ^ -static_cast<int32_t>(entry >> 15);
}

} // namespace chip
