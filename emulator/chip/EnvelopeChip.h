// Envelope chip: voice pitches, operator frequencies, four-stage envelopes and
// amplitude modulation for 16 voices of six operators.
//
// Slots are indexed op x 16 + voice (op 0 is the first operator the operator chip
// computes). Pitches are logarithmic, 1024 units per octave, 14 bits.
//
// Address decoding (16-bit address):
//   0x1000-0x1FFF  register = address & 0xFF,         voice mask = 1 << ((address >> 8) & 0xF)
//   0x2000-0x2FFF  register = (address & 0xFF) + 0x100, voice mask as above
//   other          register = address,                voice mask = all 16 voices
// "mask" below: the write applies to the voices of the mask only.
//
// Register map ("pitch" = the frequency table is recomputed after the write):
//   0x00-0x1F even  latchA = data
//   0x00-0x1F odd   voicePitch[reg >> 1] = ((latchA << 8) + data) >> 2           pitch
//   0x20-0x2B even  latchB = data
//   0x20-0x2B odd   op (reg - 0x20) >> 1, mask: opPitch = s14(((latchB << 8) | data) >> 2),
//                   fixedFreq = data bit 0                                        pitch
//   0x30-0x35       op reg - 0x30, mask: detune = data (bits 0-2 size, bit 3 subtract)  pitch
//   0x40-0x57       op (reg - 0x40) >> 2, mask: rates[reg & 3] = data & 0x3F
//   0x60-0x77       op (reg - 0x60) >> 2, mask: levels[reg & 3] = data & 0x3F
//   0x80-0xDF       slot reg - 0x80: outputLevel = data (units of 16 attenuation steps)
//   0xE0-0xE5       op reg - 0xE0, mask: rateScaling = data & 7, ams = (data >> 3) & 3
//   0xF0            ampMod target of all voices = data
//   0xF1            key event: bits 0-1 1 = on, 2 = off (0, 3 ignored); bits 2-5 voice
//   0xF2            latchC = data
//   0xF3            pitchMod of all voices = s14(((latchC << 8) | data) >> 2)     pitch
//   0x101           extFlag = data bit 1 (a change resets every extAmpMod glide)  pitch
//   0x102-0x107     op reg - 0x102, mask: altPitchSelect = data & 1               pitch
//   0x108-0x10D     op reg - 0x108, mask: altPitchModSelect = data & 1            pitch
//   0x110-0x11F     ampMod target of voice reg & 0xF = data
//   0x120-0x13F     even: latchC; odd: pitchMod[(reg >> 1) & 0xF] = (latchC << 8) + data  pitch
//   0x140-0x15F     even: latchA; odd: altPitch[(reg >> 1) & 0xF] = s14(((latchA << 8) | data) >> 2)  pitch
//   0x160-0x17F     even: latchC; odd: altPitchMod[(reg >> 1) & 0xF] = (latchC << 8) + data  pitch
//   0x180-0x1DF     extAmpMod target of slot reg - 0x180 = data
//   0x200-0x2BF     plain addresses only; even: latchA; odd: opPitchOffset[op (reg - 0x200) >> 5,
//                   voice (reg >> 1) & 0xF] = (latchA << 8) + data                pitch
//   everything else is ignored.
// s14(x): x with bit 13 extended as the sign.
#pragma once

#include <cstdint>

namespace chip {

inline constexpr int kVoices = 16;
inline constexpr int kOps = 6;
inline constexpr int kSlots = kVoices * kOps;
inline constexpr int kMaxPass = 512;  // voice samples per render pass

// A level that glides toward target x 16.
struct LevelGlide {
    uint8_t target;   // 8-bit depth; the glide aims at target x 16
    uint8_t count;    // acceleration counter (wraps at 8 bits); 1 at rest
    uint16_t value;   // 12-bit attenuation term, 0-4095
};

// Envelope chip registers and envelope generators, structure of arrays over slots.
struct EgsState {
    int16_t opPitch[kSlots];        // signed 14-bit log pitch, 1024/octave (ratio offset or fixed frequency)
    uint8_t fixedFreq[kSlots];      // 1 = ignores the voice pitch
    uint8_t detune[kSlots];         // bits 0-2 row of the detune table, bit 3 subtract
    uint16_t voicePitch[kVoices];   // 14-bit log pitch, 1024/octave
    LevelGlide ampMod[kVoices];     // voice amplitude-modulation depth
    int16_t pitchMod[kVoices];      // 16-bit pitch modulation, applied >> 2 (4096/octave)
    uint8_t latchA, latchB, latchC; // high bytes of 16-bit register pairs

    // Envelope generator of each slot.
    uint8_t rates[4][kSlots];       // R1-R4, 0-63
    uint8_t levels[4][kSlots];      // L1-L4, 0-63, 4 x 16 attenuation steps each
    uint32_t increment[kSlots];     // phase increment, 23-bit phase per voice sample
    int16_t level[kSlots];          // 12-bit attenuation, 0-4095 (4095 = silent)
    uint8_t outputLevel[kSlots];    // attenuation offset in units of 16 steps
    uint8_t keyHigh[kSlots];        // voice pitch >> 8 (0-63): rate-scaling column
    uint8_t state[kSlots];          // 0-2 attack/decays toward L1-L3, 3 release toward L4
    uint8_t rateScaling[kSlots];    // 0-7
    uint8_t ams[kSlots];            // amplitude-modulation sensitivity, 0-3
    uint8_t seenKey[kSlots];        // key state the envelope last acted on
    uint8_t keyOn[kSlots];          // key state of the last key event
    uint8_t rising[kSlots];         // the last step lowered the attenuation
    uint8_t atTarget[kSlots];       // the level equalled its target at the last step
    uint8_t idle[kSlots];           // resting at the segment's end

    int16_t amBuffer[kMaxPass];     // current voice's amplitude-modulation values (scratch)
    uint8_t extFlag;                // extension registers active
    int16_t altPitchMod[kVoices];   // 16-bit alternative pitch modulation, applied >> 2
    int16_t altPitch[kVoices];      // signed 14-bit alternative voice pitch
    int16_t opPitchOffset[kSlots];  // 16-bit per-slot pitch offset, applied >> 2
    LevelGlide extAmpMod[kSlots];   // per-slot amplitude modulation (extension)
    uint8_t altPitchSelect[kSlots];
    uint8_t altPitchModSelect[kSlots];
    uint16_t stalePitch;            // voices whose increments await recomputation (bit per voice)
};

// What the envelope chip hands the operator chip for one voice and pass.
struct EgsVoiceOutput {
    uint32_t increment[kOps];
    uint8_t keyOn[kOps];
    int32_t staticLevel[kOps];  // attenuation for the whole pass, or -1: per sample in the buffer
};

void egsReset(EgsState& s);
void randomizeEgs(EgsState& s);
void egsWriteRegister(EgsState& s, uint16_t address, uint8_t data);
// Recomputes increment and keyHigh of every slot.
void computeFrequencies(EgsState& s);

// Steps the voice's six envelopes over count (1-512) voice samples starting at the
// sample counter, applies amplitude modulation, fills levels[op] where a level moves.
void stepEgsVoice(EgsState& s, int voice, int count, uint16_t counter, int16_t (*levels)[kMaxPass],
                  EgsVoiceOutput& out);

} // namespace chip
