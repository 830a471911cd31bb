// Operator chip: phase accumulators, log-sine/exponent arithmetic and the 32
// algorithms with feedback, for 16 voices of six operators. Slot index op x 16 + voice.
//
// Register map (16-bit address):
//   0x0000-0x1FFF  only bit 0 of the address matters:
//     even         modeByte = data & 0x1F; data bit 5: keySync of all voices = 1,
//                  else data bit 6: keySync of all voices = 0
//     odd          only when modeByte is 0, 16-19 or 23-27:
//                  algorithm of all voices = data >> 3, feedbackLevel of all voices = data & 7
//   0x2000-0xFFFF  bits 0-3 op (above 5: ignored), bits 4-7 kind, bits 8-11 voice:
//     kind 0       waveform[op, voice] = waveform map[min(data, 37)]        (extension)
//     kind 1       noiseSelect[op, voice] = data & 7 (0 = off)                (extension)
//     kind 2       opFeedback[op, voice] = data (0 = off)                     (extension)
//     kind 3       sideGain[op, voice] = signed data x 256                    (extension)
//     kind 4       algorithm[voice] = data & 0x1F
//     kind 5       feedbackLevel[voice] = data & 7
//     kind 6       keySync[voice] = data & 1
//     kinds 7-15   ignored
// Extension registers act only while the emulator's extensions are switched on.
#pragma once

#include "chip/EnvelopeChip.h"

#include <cstdint>

namespace chip {

// A voice's output memory between passes.
struct VoiceCarry {
    int16_t fbNewest;        // newest output of the feedback operator (or chain end)
    int16_t fbOlder;         // the one before
    int32_t othersLast;      // other carriers' sum at the last sample (or op 5 one sample earlier)
    int32_t lastOut;         // op 5's two's-complement output at the last sample
    int32_t othersSideLast;  // pan component of othersLast
    int32_t lastSide;        // pan component of lastOut
};

// Operator chip registers and operator slots, structure of arrays over slots.
struct OpsState {
    VoiceCarry voiceCarry[kVoices];
    uint8_t waveform[kSlots];       // waveform table index 0-37
    uint8_t opFeedback[kSlots];     // self-feedback level, 0 = none (shift (7 - level) mod 32)
    uint8_t noiseSelect[kSlots];    // 0 = no phase noise, else noise word bit (s - 1)
    int16_t sideGain[kSlots];       // pan coefficient, Q14 (signed byte x 256)
    uint32_t noiseShift;            // 23-bit shift register
    uint32_t noiseCount;            // down counter (wraps)
    uint32_t noiseWord;             // noise bits; bit j changes at most every 2^j samples
    bool extensions;                // extension registers in effect

    uint8_t lastKey[kSlots];        // key flag seen at the previous pass
    uint32_t phase[kSlots];         // phase accumulator, bits 11-22 index the waveform
    int32_t out1[kSlots];           // newest output (one's-complement 14-bit amplitude)
    int32_t out2[kSlots];           // previous output

    uint8_t keySync[kVoices];       // restart phases at key-on
    uint8_t feedbackLevel[kVoices]; // 0-7, 0 = no feedback
    uint8_t algorithm[kVoices];     // 0-31
    uint8_t modeByte;               // 16 after reset

    // Mix buffers of one voice and pass.
    int32_t M[kMaxPass];  // output of the operator just computed
    int32_t A[kMaxPass];  // carrier sum; also a modulation bus
    int32_t B[kMaxPass];  // pan component of the carrier sum
    int32_t C[kMaxPass];  // second modulation bus
};

struct VoiceOutput {
    int32_t main;
    int32_t side;
};

void opsInit(OpsState& s);   // construction: everything zero, then reset
void opsReset(OpsState& s);
void randomizeOps(OpsState& s);
void opsSetExtensions(OpsState& s, bool on);
void opsWriteRegister(OpsState& s, uint16_t address, uint8_t data);
void opsNoiseStep(OpsState& s, int count, uint16_t* noise);

// The voice's output at its last rendered sample (read before it is rendered again).
VoiceOutput readVoiceOutput(const OpsState& s, int voice);

// What a voice's pass left in the mix buffers.
struct VoiceMix {
    bool audible;  // false: every carrier was silent, A and B are all zero (not written)
    bool side;     // false: no pan component, B is all zero (not written)
};

// Per-operator settings of one voice and pass.
struct OpSetup {
    int slot;
    bool carrier;
    int32_t staticLevel;    // attenuation for the pass (carrier attenuation added, clamped), or -1
    const int16_t* levels;  // per-sample 4 x attenuation, kernel-ready
    const uint16_t* wave;
    uint32_t noiseMask;     // noise word bit doubling the step, 0 = no phase noise
    int selfShift;          // self-feedback shift, -1 = none
    int32_t sideGain;       // Q14, 0 without extensions
    uint32_t inc;           // phase increment
};

// A voice's operators for one pass, decided once before rendering.
struct VoicePlan {
    OpSetup ops[kOps];
    bool mixAudible;  // some carrier can sound during the pass
    bool side;        // some carrier has a pan component
    int chainLength;  // 3 or 2 for the feedback chains of algorithms 3 and 5, else 0
    int feedbackOp;   // feedback operator computed ahead by renderFeedbackOps, or -1
    bool lastSamplesOnly;  // the other operators have no phase noise or self-feedback: in a
                           // silent pass only their last two samples need computing
};

// Prepares a voice's pass: key sync, operator settings, kernel-ready level buffers
// (the envelope chip's buffers are rewritten in place).
void planOpsVoice(OpsState& s, int voice, int count, const EgsVoiceOutput& env, int16_t (*levels)[kMaxPass],
                  VoicePlan& plan);

// Computes the feedback operators of all planned voices (those with feedbackOp >= 0)
// side by side, into out[voice]; advances their phases and feedback memories.
void renderFeedbackOps(OpsState& s, const VoicePlan* plans, int count, const uint16_t* noise,
                       int32_t (*out)[kMaxPass]);

// Renders one planned voice for count samples into A (carrier sum) and B (pan component).
VoiceMix renderOpsVoice(OpsState& s, int voice, int count, const VoicePlan& plan, const int32_t* feedbackOut,
                        const uint16_t* noise);

} // namespace chip
