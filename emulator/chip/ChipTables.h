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

#include <atomic>
#include <cstdint>

namespace chip {

inline constexpr int kWaveTableCount = 38;
inline constexpr int kWaveLength = 4096;
inline constexpr uint16_t kWaveSilent = 0x3F00;  // attenuation so large that any level gives 0
inline constexpr uint16_t kWaveSign = 0x8000;
// Envelope rates from this one to 47 have a step pattern of at most 512 samples.
inline constexpr int kDenseSlowRate = 20;
// Log-domain sums from this value on give amplitude 0 (a >> 10 >= 14).
inline constexpr uint32_t kAmplitudeLimit = 14 * 1024;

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
    // Envelope timing of the slow rates 20-47: bit c mod 512 set when the rate moves the
    // level at sample counter c (the pattern repeats every 2^(14 - rate / 4) <= 512).
    uint64_t slowRateSteps[48][8];
    // For a byte of step bits b and a sample k (0-7): the steps taken before sample k,
    // popcount(b & ((1 << k) - 1)); eight envelope samples per lookup.
    int16_t stepsBefore[256][8];
    // expTable[a & 1023] >> (a >> 10) for every log-domain sum a below kAmplitudeLimit,
    // and 0 at kAmplitudeLimit: one lookup per operator sample.
    uint16_t amplitude[kAmplitudeLimit + 1];
};

namespace detail {
// Set once the tables exist; read without a call on every render pass.
extern std::atomic<const ChipTables*> builtTables;
const ChipTables& buildTablesOnce();
} // namespace detail

// The process-wide tables, built on first use (thread-safe).
inline const ChipTables& chipTables()
{
    const ChipTables* tables = detail::builtTables.load(std::memory_order_acquire);
    return tables != nullptr ? *tables : detail::buildTablesOnce();
}

// One operator sample from a waveform entry and a 4 x level attenuation: the linear
// amplitude of the log-domain sum, one's-complemented when the entry is negative.
inline int32_t operatorValue(const uint16_t* amplitude, uint32_t entry, uint32_t level4)
{
    uint32_t a = (entry & 0x7FFFu) + level4;
    a = a < kAmplitudeLimit ? a : kAmplitudeLimit;
    return static_cast<int32_t>(amplitude[a]) ^ -static_cast<int32_t>(entry >> 15);
}

} // namespace chip
