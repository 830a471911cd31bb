// Fixed tables of the instrument's processor-side voice arithmetic. Every entry is a
// register-domain value: pitches in 1/4096 octave, levels and attenuations as bytes.
// Built once per process (thread-safe) on first use; never written afterwards.
#pragma once

#include <array>
#include <cstdint>

struct DX7Tables {
    std::array<int16_t, 32> coarseLog;         // frequency coarse 0-31 -> log2 offset, 4096/octave
    std::array<int16_t, 100> fineLog;          // frequency fine 0-99 -> 4096 * log2(1 + i/100)
    std::array<uint16_t, 4> fixedLog;          // fixed-frequency decade (coarse & 3) -> log offset
    std::array<uint8_t, 128> keyGroup;         // break point + offset -> key group (three semitones per group)
    std::array<uint8_t, 36> expCurve;          // keyboard scaling, exponential curves
    std::array<uint8_t, 36> linCurve;          // keyboard scaling, linear curves
    std::array<uint8_t, 100> levelAtten;       // output level 0-99 -> attenuation 0-127
    std::array<uint8_t, 32> velSensCurve;      // velocity code >> 2 -> sensitivity amount
    std::array<uint8_t, 8> pitchSensTable;     // LFO pitch sensitivity 0-7 -> depth factor /256
    std::array<uint8_t, 64> lfoSine;           // quarter sine, amplitude 128
    std::array<uint8_t, 256> logAtten;         // linear 0-255 -> attenuation (32 per halving)
    std::array<uint8_t, 128> bendCurve;        // bend MSB with a dead zone around the centre
    std::array<uint8_t, 16> bendStepTable;     // stepped bend: per-step multiplier
    std::array<uint8_t, 16> bendRangeTable;    // bend range 0-12 semitones -> factor /256 of an octave step
    std::array<uint8_t, 100> pegRateTable;     // pitch-envelope rate 0-99 -> step /128
    std::array<uint8_t, 100> portaRateTable;   // portamento rate 0-99 (same values as pegRateTable)
    std::array<uint8_t, 100> pegLevelTable;    // pitch-envelope level 0-99 -> value /128, 50 = centre
    std::array<uint8_t, 128> velocityTableA;   // velocity -> code, curve 1 (0 = loudest)
    std::array<uint8_t, 32> velocityTableB;    // velocity / 4 -> code, other curves
    // Patch values as the envelope chip takes them.
    std::array<uint8_t, 100> egsRateTable;     // envelope rate 0-99 -> chip rate 0-63
    std::array<uint8_t, 100> egsLevelTable;    // envelope level 0-99 -> chip level 63-0 (attenuation)
    std::array<uint8_t, 15> egsDetuneTable;    // detune 0-14 (7 = centre) -> magnitude | sign bit 3
};

// The tables, built on the first call. Throws std::system_error when the once-only guard
// cannot run.
const DX7Tables& dx7Tables();

// 0-99 -> 0-255.
constexpr int scale99(int x) { return x * 330 / 128; }

// Operator frequency word for the envelope chip's operator pitch register pair: bit 0 is
// the fixed-frequency flag. Out-of-range coarse/fine values are clamped to the table.
uint16_t operatorFrequencyWord(int coarse, int fine, bool fixed);

// MIDI velocity (0-127) -> velocity code (0-127, 0 loudest) of curve `curve`.
int velocityCode(int velocity, int curve);

// Patch envelope values to chip register values (inputs clamped to their ranges).
uint8_t egsRate(int rate);
uint8_t egsLevel(int level);
uint8_t egsDetune(int detune);
