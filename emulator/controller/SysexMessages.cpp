/*
 * Classifies incoming instrument system-exclusive spans, builds the outgoing dumps and parameter
 * changes, and maps between the instrument's parameter numbers and layer-local rows. parseDx7Sysex
 * picks the type from the upper nibble of byte 1 and, for bulk dumps, from the format byte
 * together with the byte count, always leaving a reason text; sysexHoldsPayload is the separate
 * length gate a caller applies before reading the payload. Every builder masks its payload to 7
 * bits before the checksum is taken, so the checksum covers the bytes actually sent. The decoder
 * and encoder share the two row tables and displayOffset, so a received value and the value later
 * sent back agree.
 */
#include "controller/SysexMessages.h"

#include "controller/ParameterSpace.h"

#include <cstring>

namespace {

constexpr size_t kBulkHeaderSize = kDumpHeaderSize;  // 43 0n ff cc cc
// A bulk span shorter than this is reported too small before its byte count or format is read.
constexpr size_t kSmallestBulk = 7;
// A span of exactly this length with a failed checksum gets an extra hint appended to its message.
constexpr size_t kVolcaSpanLength = 4102;
constexpr uint32_t kSingleVoiceCount = 155;

// Reads past the end as 0, so a one-byte span falls into the bulk case and is then reported as too
// small.
uint8_t byteAt(const uint8_t* span, size_t length, size_t index)
{
    return index < length ? span[index] : 0;
}

// Bulk formats other than the voice bank: the byte count each must carry.
struct BulkFormat {
    uint8_t format;
    uint32_t count;
};
// A format is accepted only when its byte count matches too: format 1 with a count other than 94
// ends as "From other YM synth?".
constexpr BulkFormat kFixedFormats[] = {
    {SysexPerformance, 94}, {SysexPerformanceBank, 4096}, {SysexEditBuffer, 49},
    {SysexSingleVoice, kSingleVoiceCount}, {SysexEditBufferBank, 1120}, {SysexAcknowledge, 16},
};

// Operator parameter p (0-20) -> row of the operator block.
constexpr int kOperatorRowOfParameter[kSysexOperatorParameters] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 14,
};
// Parameter 20 is detune and is sent offset by 7, so a received 7 means a displayed detune of 0.
constexpr int kDetuneParameter = 20;
constexpr int kDetuneOffset = 7;

// Patch parameters 126-144 -> patch row.
constexpr int kFirstPatchParameter = 126;
constexpr int kLastPatchParameter = 144;
// Example: parameter 134 is index 8, which is row 224, the algorithm.
constexpr int kPatchRowOfParameter[kLastPatchParameter - kFirstPatchParameter + 1] = {
    192, 193, 194, 195, 196, 197, 198, 199,  // pitch envelope rates, levels
    224, 225, 226,                           // algorithm, feedback, key sync
    208, 209, 210, 211, 212, 213, 214,       // LFO
    227,                                     // transpose
};
constexpr int kPitchEnvLevelOffset = 50;
constexpr int kAlgorithmOffset = 1;
constexpr int kTransposeOffset = 24;

// Displayed value = parameter value + offset for the rows that differ.
int displayOffset(int row)
{
    using namespace paramspace;
    // The offset is added when a value is decoded and subtracted when it is encoded: transpose
    // parameter 24 displays as 0, and algorithm parameter 0 displays as 1.
    if (row == RowDetune)
        return -kDetuneOffset;
    if (row >= RowPitchEnvLevel1 && row < RowPitchEnvLevel1 + 4)
        return -kPitchEnvLevelOffset;
    if (row == RowAlgorithm)
        return kAlgorithmOffset;
    if (row == RowTranspose)
        return -kTransposeOffset;
    return 0;
}

// Data bytes of a message carry 7 bits: a name byte of 0x80 or more (from a bare image or a
// host block) would otherwise end or restart the message inside its payload.
void keepDataBytes(uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        data[i] &= 0x7F;
}

}  // namespace

// Bytes 3 and 4 carry 7 bits each: 0x20, 0x00 gives 32 x 128 = 4096, and 0x01, 0x1B gives 128 + 27
// = 155.
uint32_t sysexByteCount(const uint8_t* span, size_t length)
{
    if (!span || length < kBulkHeaderSize)
        return 0;
    return ((uint32_t(span[3]) << 7) | span[4]) & 0x3FFF;
}

uint8_t sysexChecksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += data[i];
    // The two's complement of the sum, so payload plus checksum adds up to a multiple of 128:
    // bytes 1 and 2 sum to 3, and -3 & 0x7F = 125.
    return uint8_t((0u - sum) & 0x7F);
}

ParsedSysex parseDx7Sysex(const uint8_t* span, size_t length)
{
    ParsedSysex parsed;
    // data stays null here, so sysexHoldsPayload rejects this result.
    if (!span || length == 0 || span[0] != kSysexManufacturer) {
        parsed.message = "Bad SYSEX ID!";
        return parsed;
    }
    parsed.data = span;
    parsed.length = length;
    // The low nibble (the channel) is ignored. Parameter changes and dump requests return without
    // length checks, which sysexHoldsPayload makes instead.
    switch (byteAt(span, length, 1) & 0x70) {
    case 0x10:
        parsed.type = SysexParameterChange;
        return parsed;
    case 0x20:
        parsed.type = SysexDumpRequest;
        parsed.message = "Someone is requesting something";
        return parsed;
    case 0x00:
        break;
    default:
        parsed.message = "Unknown YM SYSEX";
        return parsed;
    }
    if (length < kSmallestBulk) {
        parsed.message = "SYSEX too small";
        return parsed;
    }
    const uint32_t count = sysexByteCount(span, length);
    // The checksum byte sits at index 5 + count, so the span needs count + 6 bytes before that
    // byte is read.
    const bool complete = length >= size_t(count) + kBulkHeaderSize + 1;
    // The short-circuit keeps an incomplete span from being read past its end. A bad checksum does
    // not return, so the message keeps its type.
    if (!complete || sysexChecksum(span + kBulkHeaderSize, count) != (span[kBulkHeaderSize + count] & 0x7F)) {
        parsed.message = "Bad checksum!";
        if (length == kVolcaSpanLength)
            parsed.message += "... Volca FM?";
    }
    const uint8_t format = span[2];
    // A voice bank keeps its type whatever its count; a wrong count replaces the message text.
    if (format == SysexVoiceBank) {
        parsed.type = SysexVoiceBank;
        if (count != kBankPayloadSize)
            parsed.message = "Bad payload size!";
        return parsed;
    }
    // Universal messages are accepted without a byte count check.
    if (format == SysexUniversal) {
        parsed.type = SysexUniversal;
        return parsed;
    }
    for (const BulkFormat& f : kFixedFormats) {
        if (format == f.format && count == f.count) {
            parsed.type = f.format;
            return parsed;
        }
    }
    // type is still SysexUnusable here.
    parsed.message = "From other YM synth?";
    return parsed;
}

bool sysexHoldsPayload(const ParsedSysex& parsed)
{
    if (!parsed.data)
        return false;
    switch (parsed.type) {
    case SysexVoiceBank:
        // 4101 bytes means header plus payload; the checksum byte is not required here.
        return sysexByteCount(parsed.data, parsed.length) == kBankPayloadSize &&
               parsed.length >= kBulkHeaderSize + kBankPayloadSize;
    case SysexSingleVoice:
        return parsed.length >= kBulkHeaderSize + kSingleVoicePayloadSize;
    case SysexParameterChange:
        // Manufacturer, type/channel, two parameter bytes and a value: indices 0-4.
        return parsed.length >= 5;
    case SysexDumpRequest:
        return parsed.length >= 3;
    default:
        return false;
    }
}

bool buildBulkDump(const PatchRecord bank[kBankSlots], uint8_t out[kBulkDumpSize])
{
    if (!bank || !out)
        return false;
    uint8_t payload[kBankPayloadSize];
    // Each slot's packed bytes go to consecutive places in a stack copy, which is then wrapped
    // like a bare image.
    for (int slot = 0; slot < kBankSlots; ++slot)
        std::memcpy(payload + PatchRecord::kPackedSize * slot, bank[slot].bytes(), PatchRecord::kPackedSize);
    bankDumpFromRaw(payload, out);
    return true;
}

void bankDumpFromRaw(const uint8_t payload[kBankPayloadSize], uint8_t out[kBulkDumpSize])
{
    // Bytes 0x20, 0x00 state the count 4096: 6 header bytes + 4096 + checksum + 0xF7 = 4104.
    static constexpr uint8_t header[] = {kSysexStart, kSysexManufacturer, 0x00, SysexVoiceBank, 0x20, 0x00};
    std::memcpy(out, header, sizeof header);
    std::memcpy(out + sizeof header, payload, kBankPayloadSize);
    // The masking must come before the checksum, or the checksum would not match the bytes that
    // are sent.
    keepDataBytes(out + sizeof header, kBankPayloadSize);
    out[sizeof header + kBankPayloadSize] = sysexChecksum(out + sizeof header, kBankPayloadSize);
    out[kBulkDumpSize - 1] = kSysexEnd;
}

void buildSingleVoiceDump(const PatchRecord& patch, uint8_t out[kSingleVoiceDumpSize])
{
    // 0x01, 0x1B is the count 155: 6 + 155 + checksum + 0xF7 = 163.
    static constexpr uint8_t header[] = {kSysexStart, kSysexManufacturer, 0x00, SysexSingleVoice, 0x01, 0x1B};
    std::memcpy(out, header, sizeof header);
    uint8_t* payload = out + sizeof header;
    packSingleVoicePayload(patch, payload);
    keepDataBytes(payload, kSingleVoicePayloadSize);
    out[sizeof header + kSingleVoicePayloadSize] = sysexChecksum(payload, kSingleVoicePayloadSize);
    out[kSingleVoiceDumpSize - 1] = kSysexEnd;
}

void buildParameterChange(int byte3, int byte4, int value, uint8_t out[kParameterChangeSize])
{
    out[0] = kSysexStart;
    out[1] = kSysexManufacturer;
    // 0x10 is a parameter change on channel nibble 0.
    out[2] = 0x10;
    out[3] = uint8_t(byte3 & 0x7F);
    out[4] = uint8_t(byte4 & 0x7F);
    out[5] = uint8_t(value & 0x7F);
    out[6] = kSysexEnd;
}

void buildFunctionParameterChange(int parameter, int value, uint8_t out[kParameterChangeSize])
{
    out[0] = kSysexStart;
    out[1] = kSysexManufacturer;
    out[2] = 0x10;
    // Group byte 0x08 puts the parameter into the function group; value is written as given.
    out[3] = 0x08;
    out[4] = uint8_t(parameter & 0x7F);
    out[5] = uint8_t(value);
    out[6] = kSysexEnd;
}

void buildDumpRequest(int format, uint8_t out[kDumpRequestSize])
{
    out[0] = kSysexStart;
    out[1] = kSysexManufacturer;
    out[2] = 0x20;
    out[3] = uint8_t(format);
    out[4] = kSysexEnd;
}

uint8_t minByte(int a, int b)
{
    return uint8_t(a < b ? a : b);
}

int decodeSysexParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4, unsigned layer,
                               SysexParameterEdit out[PatchRecord::kOperators])
{
    using namespace paramspace;
    if (layer > 1)
        return 0;
    const int base = kLayerPatchStride * int(layer);
    // The parameter number spans two 7-bit bytes: byte2 = 1 and byte3 = 27 give 155. A function
    // change, with group byte 0x08, gives 1024 or more and yields no edit.
    const int e = int(byte2) * 128 + int(byte3);
    const int value = byte4;
    // Example: e = 41 gives block 1 and p = 20, detune, which lands on operator row 14 with the
    // value minus 7.
    if (e < kSysexOperatorParameters * kOperatorCount) {
        const int block = e / kSysexOperatorParameters;
        const int p = e % kSysexOperatorParameters;
        out[0] = {base + kOperatorStride * block + kOperatorRowOfParameter[p],
                  p == kDetuneParameter ? value - kDetuneOffset : value};
        return 1;
    }
    if (e >= kFirstPatchParameter && e <= kLastPatchParameter) {
        const int row = kPatchRowOfParameter[e - kFirstPatchParameter];
        out[0] = {base + row, value + displayOffset(row)};
        return 1;
    }
    // A set bit means the operator sounds, so it becomes Mute 0. Value 0x3E mutes only block 0 and
    // leaves blocks 1-5 sounding.
    if (e == kSysexOperatorOnParameter) {
        for (int k = 0; k < kOperatorCount; ++k)
            out[k] = {base + kOperatorStride * k + RowMute, (value >> k) & 1 ? 0 : 1};
        return kOperatorCount;
    }
    return 0;
}

// The inverse of the operator-on decoding: a block that is not muted sets its bit.
uint8_t operatorOnBits(const PatchRecord& patch)
{
    uint8_t bits = 0;
    for (int k = 0; k < PatchRecord::kOperators; ++k)
        if (!patch.ext[k].mute)
            bits = uint8_t(bits | (1u << k));
    return bits;
}

bool encodeSysexParameterChange(int local, int value, const PatchRecord& patch, SysexParameterSend& out)
{
    using namespace paramspace;
    if (local < 0 || local >= kLayerPatchStride)
        return false;
    if (local < kOperatorStride * kOperatorCount) {
        const int block = local / kOperatorStride;
        const int row = local % kOperatorStride;
        if (row == RowMute) {
            // The value is ignored; the bits come from the patch, so the patch must already hold
            // the new mute state.
            out = {kSysexOperatorOnParameter, operatorOnBits(patch)};
            return true;
        }
        // Reverse lookup of the row table; an operator row with no parameter number returns false.
        for (int p = 0; p < kSysexOperatorParameters; ++p) {
            if (kOperatorRowOfParameter[p] == row) {
                // Example: a displayed detune of 0 is sent as 7.
                out = {kSysexOperatorParameters * block + p, value - displayOffset(row)};
                return true;
            }
        }
        return false;
    }
    // Patch rows are compared with the local id itself; rows missing from the table, such as name
    // rows, return false.
    for (int i = 0; i <= kLastPatchParameter - kFirstPatchParameter; ++i) {
        if (kPatchRowOfParameter[i] == local) {
            out = {kFirstPatchParameter + i, value - displayOffset(local)};
            return true;
        }
    }
    return false;
}
