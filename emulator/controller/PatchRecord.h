// The patch record: the 128-byte packed voice of the instrument's 32-voice bank dump,
// followed by six 8-byte operator extension blocks. Stored and exchanged byte for byte.
//
//   0-101    six operator blocks of 17 bytes, block 0 = operator 6 ... block 5 = operator 1
//   102-105  pitch envelope rates        106-109  pitch envelope levels (50 = no change)
//   110      algorithm 0-31              111      bits 0-2 feedback, bit 3 oscillator key sync
//   112-115  LFO speed, delay, pitch depth, amplitude depth
//   116      bit 0 LFO key sync, bits 1-3 LFO wave, bits 4-6 pitch modulation sensitivity
//   117      transpose 0-48 (24 = none)  118-127  name, 10 characters, space-padded
//   128-175  operator extension blocks, same operator order
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct PatchOperator {
    uint8_t rates[4];         // 0-99
    uint8_t levels[4];        // 0-99
    uint8_t breakPoint;       // 0-99
    uint8_t leftDepth;        // 0-99
    uint8_t rightDepth;       // 0-99
    uint8_t curves;           // bits 0-1 left curve, bits 2-3 right curve
    uint8_t rateScaleDetune;  // bits 0-2 rate scaling, bits 3-6 detune (0-14, 7 = none)
    uint8_t sensitivities;    // bits 0-1 amplitude modulation, bits 2-4 key velocity
    uint8_t outputLevel;      // 0-99
    uint8_t modeCoarse;       // bit 0 fixed frequency, bits 1-5 coarse 0-31
    uint8_t fine;             // 0-99
};

struct PatchExtension {
    uint8_t waveform;        // 0-8
    uint8_t waveVariant;     // 0-3
    uint8_t feedback;        // 0-7
    uint8_t noise;           // 0-7
    uint8_t mute;            // non-zero: operator silent
    int8_t pan;              // -64..64
    uint8_t vibratoEnable;   // 0/1
    uint8_t pitchEnvEnable;  // 0/1
};

struct PatchRecord {
    static constexpr int kOperators = 6;
    static constexpr size_t kPackedSize = 128;
    static constexpr size_t kExtensionSize = 48;
    static constexpr size_t kNameLength = 10;

    PatchOperator op[kOperators];
    uint8_t pitchEnvRates[4];
    uint8_t pitchEnvLevels[4];
    uint8_t algorithm;
    uint8_t feedbackKeySync;
    uint8_t lfoSpeed;
    uint8_t lfoDelay;
    uint8_t lfoPitchDepth;
    uint8_t lfoAmpDepth;
    uint8_t lfoBits;
    uint8_t transpose;
    uint8_t name[kNameLength];
    PatchExtension ext[kOperators];

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }

    // All zeros with the extension defaults: a blank record.
    void clear();
    // Extension blocks to 0,0,0,0,0,0,1,1.
    void setExtensionDefaults();

    // Writes one parameter (operator row 0-29 of `block`, or patch row 192-227) in its
    // displayed form (detune -7..7, algorithm 1-32, ...). The value is clamped to the
    // parameter's descriptor range first; unknown rows and blocks change nothing.
    void setField(int row, int block, int value);
    // The displayed value of a parameter; 0 for rows that have no field (row 29, free rows).
    int fieldValue(int row, int block) const;
    static bool hasField(int row);
};
#pragma pack(pop)

static_assert(sizeof(PatchOperator) == 17);
static_assert(sizeof(PatchExtension) == 8);
static_assert(sizeof(PatchRecord) == 176, "the patch record is a 176-byte exchange format");
static_assert(offsetof(PatchOperator, breakPoint) == 8 && offsetof(PatchOperator, curves) == 11 &&
              offsetof(PatchOperator, rateScaleDetune) == 12 && offsetof(PatchOperator, sensitivities) == 13 &&
              offsetof(PatchOperator, outputLevel) == 14 && offsetof(PatchOperator, modeCoarse) == 15 &&
              offsetof(PatchOperator, fine) == 16);
static_assert(offsetof(PatchExtension, mute) == 4 && offsetof(PatchExtension, pan) == 5 &&
              offsetof(PatchExtension, pitchEnvEnable) == 7);
static_assert(offsetof(PatchRecord, pitchEnvRates) == 102 && offsetof(PatchRecord, pitchEnvLevels) == 106 &&
              offsetof(PatchRecord, algorithm) == 110 && offsetof(PatchRecord, feedbackKeySync) == 111 &&
              offsetof(PatchRecord, lfoSpeed) == 112 && offsetof(PatchRecord, lfoAmpDepth) == 115 &&
              offsetof(PatchRecord, lfoBits) == 116 && offsetof(PatchRecord, transpose) == 117 &&
              offsetof(PatchRecord, name) == 118 && offsetof(PatchRecord, ext) == 128,
              "patch record offsets are part of the bank format");

// Writes the init voice into bytes 0-127; the extension blocks are left as they are.
void initVoice(PatchRecord& patch);

// Bounds every field of the packed voice and of the extension blocks to its parameter
// range (the name is kept as it is).
void clampPatch(PatchRecord& patch);
// The clamp every imported voice goes through: clampPatch, and a voice named "DX9..." whose
// operators 2 and 1 have all-zero envelopes gets those two operators muted.
void sanitizeVoice(PatchRecord& patch);

// Dump payloads. `message` starts at the manufacturer byte 0x43; the payload at byte 5.
constexpr size_t kDumpHeaderSize = 5;
constexpr size_t kBankPayloadSize = 4096;
constexpr size_t kSingleVoicePayloadSize = 155;
constexpr int kBankSlots = 32;

// 32 packed voices, each copied, given extension defaults and sanitised. False (bank
// unchanged) when the message is too short to hold the payload.
bool unpackBankDump(const uint8_t* message, size_t length, PatchRecord bank[kBankSlots]);
// The 155-byte single-voice payload (unpacked parameter order) into the packed layout,
// with extension defaults, sanitised. False (patch unchanged) when the message is too short.
bool unpackSingleVoiceDump(const uint8_t* message, size_t length, PatchRecord& patch);
// The reverse: a patch as the 155-byte single-voice payload; a muted operator is sent with
// output level 0.
void packSingleVoicePayload(const PatchRecord& patch, uint8_t out[kSingleVoicePayloadSize]);

// Bank image in a host SysEx block: from byte 32, the 32 packed voices, then the 32
// extension areas; the block's size field (int32 at byte 4) is 5664 when it holds a bank.
constexpr size_t kBlockHeaderSize = 32;
constexpr int32_t kBankBlockSize = 5664;
constexpr int32_t kEmptyBlockSize = 32;
int32_t blockSizeField(const uint8_t* block);
// False (bank unchanged) unless the size field is 5664; read patches are clamped.
bool readBankBlock(const uint8_t* block, PatchRecord bank[kBankSlots]);
bool writeBankBlock(const PatchRecord bank[kBankSlots], uint8_t* block);
