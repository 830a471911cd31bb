// Emulator of the envelope chip and operator chip pair: 16 voices of six operators,
// rendered as stereo 32-bit integer samples.
//
// writeRegister chips:   0 envelope chip (EnvelopeChip.h), 1 operator chip (OperatorChip.h),
//                        any other number is ignored.
// setChipParam ids (value converted saturating; NaN counts as 0):
//   0   output converter mode (unsigned, truncated)        1   converter offset (signed, 16 bits)
//   6   output-level mode 0-3 (4 and above keep the level) 7   output-level byte (low 8 bits)
//   28  operator-chip extensions on (non-zero) / off       29  volume (float)
//   30  pan (float, 0 left .. 1 right)                     32  summed output (non-zero) / interleaved (0)
//   other ids are ignored.
// Output layouts: summed (one frame per voice sample, all voices added) and
// voice-interleaved (16 frames per voice sample, voice v at frame kVoiceOrder[v] of each
// group, samples scaled by 16).
#pragma once

#include "chip/ChipEmu.h"
#include "chip/EnvelopeChip.h"
#include "chip/OperatorChip.h"

#include <cstdint>

// The setChipParam ids listed above, for the callers that set them.
namespace ChipParam {
inline constexpr uint64_t kDacMode = 0;
inline constexpr uint64_t kDacOffset = 1;
inline constexpr uint64_t kLevelMode = 6;
inline constexpr uint64_t kOutputLevel = 7;
inline constexpr uint64_t kExtensions = 28;
inline constexpr uint64_t kVolume = 29;
inline constexpr uint64_t kPan = 30;
inline constexpr uint64_t kSummedOutput = 32;
} // namespace ChipParam

// The register port as the controller writes it: chip numbers and the addresses of the
// register maps at the top of EnvelopeChip.h and OperatorChip.h.
namespace ChipPort {
inline constexpr uint64_t kEnvelopeChip = 0;
inline constexpr uint64_t kOperatorChip = 1;

// Envelope chip. A register number alone addresses all 16 voices; one voice's registers
// lie at kEgsVoice (registers 0x00-0xFF) or kEgsVoiceHigh (registers 0x100-0x1FF, less
// 0x100), plus kVoiceStride x voice.
inline constexpr int kVoiceStride = 0x100;
inline constexpr int kEgsVoice = 0x1000;
inline constexpr int kEgsVoiceHigh = 0x2000 - 0x100;
inline constexpr int kEgsVoicePitch = 0x00;      // pair per voice: high byte, then low byte
inline constexpr int kEgsOperatorPitch = 0x20;   // pair per operator: high byte, then low byte
inline constexpr int kEgsDetune = 0x30;
inline constexpr int kEgsRate = 0x40;            // four per operator
inline constexpr int kEgsLevel = 0x60;           // four per operator
inline constexpr int kEgsOperatorLevel = 0x80;   // + 16 x operator + voice
inline constexpr int kEgsOperatorLevelLast = 0xDF;
inline constexpr int kEgsSensitivity = 0xE0;     // amplitude sensitivity << 3 | rate scaling
inline constexpr int kEgsAmpModAll = 0xF0;       // amplitude-modulation target of every voice
inline constexpr int kEgsKeyEvent = 0xF1;        // voice x 4 + kKeyOn or kKeyOff
inline constexpr int kKeyOn = 1;
inline constexpr int kKeyOff = 2;
inline constexpr int kEgsPitchModAll = 0xF2;     // pair: pitch modulation of every voice
inline constexpr int kEgsExtensionFlag = 0x101;
inline constexpr int kEgsAltPitchSelect = 0x102;
inline constexpr int kEgsAltPitchModSelect = 0x108;
inline constexpr int kEgsVoiceAmpMod = 0x110;    // + voice
inline constexpr int kEgsVoicePitchMod = 0x120;  // pair per voice
inline constexpr int kEgsAltPitch = 0x140;       // pair per voice
inline constexpr int kEgsAltPitchMod = 0x160;    // pair per voice
inline constexpr int kEgsExtAmpMod = 0x180;      // + 16 x operator + voice
inline constexpr int kEgsOpPitchOffset = 0x200;  // pair per slot: + 32 x operator + 2 x voice

// Operator chip. Below kOps only bit 0 of the address counts: kOpsMode takes the mode
// byte, kOpsMode + 1 the algorithm << 3 | feedback of every voice (in some modes).
inline constexpr int kOpsMode = 0x0000;
// Per voice and operator: kOps + kind x 0x10 + kVoiceStride x voice + operator.
inline constexpr int kOps = 0x2000;
inline constexpr int kOpsWaveform = kOps + 0x00;
inline constexpr int kOpsNoise = kOps + 0x10;
inline constexpr int kOpsFeedback = kOps + 0x20;
inline constexpr int kOpsPan = kOps + 0x30;
inline constexpr int kOpsAlgorithm = kOps + 0x40;
inline constexpr int kOpsVoiceFeedback = kOps + 0x50;
inline constexpr int kOpsKeySync = kOps + 0x60;
} // namespace ChipPort

// Frame of a 16-frame group that voice v occupies in the interleaved layout (the
// voice number with its four bits reversed).
inline constexpr int32_t kVoiceOrder[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

struct RenderState {
    uint8_t levelByte;          // byte interpreted by the output-level mode; 127 after reset
    uint64_t dacMode;           // output converter mode
    int16_t dacOffset;          // converter offset (modes 0 and 1)
    float volume;               // 1.0 = unity
    float pan;                  // 0 = left only, 1 = right only
    float level;                // output level from levelMode and levelByte
    int32_t levelMode;          // 0-3
    int32_t gainTarget[2];      // Q15 gains (32768 = unity), left and right
    int32_t gain[2];            // Q15
    int32_t gainStep[2];        // Q15 per voice sample
    bool mixIntoOutput;         // false: renderBlock clears the caller's buffers first
    bool interleaved;           // voice-interleaved output layout

    // 12-bit attenuation per voice, operator and sample; the operator chip rewrites it
    // in place to 4 x (attenuation + carrier attenuation) for its kernels.
    int16_t egLevels[chip::kVoices][chip::kOps][chip::kMaxPass];
    chip::VoicePlan plans[chip::kVoices];                          // operator settings of the current pass
    int32_t feedbackOut[chip::kVoices][chip::kMaxPass];            // feedback operators' samples, computed ahead
    uint16_t noise[chip::kMaxPass];                // noise words of the current pass
    uint16_t sampleCounter;     // voice samples, wraps at 65536; envelope timing reads it
    int64_t frameCounter;       // voice samples since construction
    uint8_t interleavePos;      // frames of the last group already delivered, 0-16
    int32_t leftoverL[16];      // last interleaved group when a block ended inside it
    int32_t leftoverR[16];
};

class YM_EGS_OPS_EMU : public ChipEmu {
public:
    YM_EGS_OPS_EMU();

    bool resetChip(uint64_t maxFrames = 0, uint64_t hostValue = 0, uint64_t hostVersion = 0) override;
    void writeRegister(uint16_t address, uint8_t data, uint64_t chip) override;
    void setChipParam(uint64_t id, float value) override;
    int renderBlock(int32_t** buffers, uint64_t frames) override;

    // Gives both chips a random power-on state (the caller seeds rand()).
    void randomizeState();

    // Public so that the instrument controller can set mixIntoOutput directly.
    RenderState render;

private:
    void updateOutputLevel(uint8_t byte);
    void updateGains();
    // One pass of count voice samples of all voices.
    void renderPass(int32_t* left, int32_t* right, bool interleavedLayout, int count);
    void endPass(int count);
    void renderInterleaved(int32_t* left, int32_t* right, uint64_t frames);

    chip::EgsState egs;
    chip::OpsState ops;
};
