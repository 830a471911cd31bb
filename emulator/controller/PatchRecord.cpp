/*
 * Converts the patch record between its packed bytes and displayed parameter values, and between
 * the record and three outside forms: the 32-voice bank dump, the 155-byte single-voice payload
 * and the host's bank block. setField and fieldValue map a row and operator block onto the packed
 * bit fields, and clampPatch sends every field back through that pair so that setField's
 * descriptor clamp bounds it. The three readers copy raw bytes, set or read the extension blocks,
 * then clamp. The two writers copy out without clamping.
 */
#include "controller/PatchRecord.h"

#include "controller/ParameterSpace.h"

#include <algorithm>
#include <cstring>

using namespace paramspace;

namespace {

// Displayed-to-stored offsets. Detune -7..7 is stored as 0-14, a pitch-envelope level of 0 is
// stored as 50, and transpose 0 is stored as 24. setField adds these and fieldValue subtracts
// them.
constexpr int kDetuneCentre = 7;
constexpr int kPitchEnvCentre = 50;
constexpr int kTransposeCentre = 24;

// Keeps the low eight bits, so an int wraps instead of saturating. setField and the dump readers
// limit values before they get here.
uint8_t byteOf(int v)
{
    return static_cast<uint8_t>(v & 0xFF);
}

// Rows that carry a value, in an order where each packed byte's low field is written before
// the field that rewrites the whole byte (so clamping a byte drops its unused high bits).
constexpr int kOperatorFieldRows = RowExtVibrato + 1;  // rows 0-28; row 29 has no field
// Patch rows, each passed with block 0, which patch rows ignore.
constexpr int kPatchFieldRows[] = {
    192, 193, 194, 195, 196, 197, 198, 199, 208, 209, 210, 211, 212, 213, 214, 224, 225, 226, 227,
};

}  // namespace

// The record holds only bytes, so zeroing the whole object gives a blank record. The defaults then
// turn vibrato and pitch-envelope enable on for every operator.
void PatchRecord::clear()
{
    std::memset(this, 0, sizeof *this);
    setExtensionDefaults();
}

void PatchRecord::setExtensionDefaults()
{
    for (PatchExtension& e : ext)
        e = PatchExtension{0, 0, 0, 0, 0, 0, 1, 1};
}

// setField and fieldValue both test this first. RowExtModVolume is excluded even when a descriptor
// exists, because the record has no place for it.
bool PatchRecord::hasField(int row)
{
    return row != RowExtModVolume && patchRowDescriptor(row) != nullptr;
}

// Operator rows need block 0-5, while patch rows ignore block. Example: RowDetune with -3 stores
// (-3 + 7) << 3 = 32 in bits 3-6 and keeps the rate-scaling bits 0-2.
void PatchRecord::setField(int row, int block, int value)
{
    if (!hasField(row))
        return;
    const int v = clampToRow(row, value);
    if (row < kOperatorRows) {
        if (block < 0 || block >= kOperators)
            return;
        PatchOperator& o = op[block];
        PatchExtension& e = ext[block];
        switch (row) {
        case 0: case 1: case 2: case 3: o.rates[row] = byteOf(v); break;
        case 4: case 5: case 6: case 7: o.levels[row - 4] = byteOf(v); break;
        case RowBreakPoint: o.breakPoint = byteOf(v); break;
        case RowLeftDepth: o.leftDepth = byteOf(v); break;
        case RowRightDepth: o.rightDepth = byteOf(v); break;
        // A low field is merged under a mask and keeps the rest of the byte. Its partner high
        // field is written as v shifted over the kept low bits, which clears anything above it.
        // clampPatch relies on this order.
        case RowLeftCurve: o.curves = byteOf((o.curves & ~3) | (v & 3)); break;
        case RowRightCurve: o.curves = byteOf((v << 2) | (o.curves & 3)); break;
        case RowRateScale: o.rateScaleDetune = byteOf((o.rateScaleDetune & ~7) | (v & 7)); break;
        case RowDetune: o.rateScaleDetune = byteOf(((v + kDetuneCentre) << 3) | (o.rateScaleDetune & 7)); break;
        case RowAmpSensitivity: o.sensitivities = byteOf((o.sensitivities & ~3) | (v & 3)); break;
        case RowVelocity: o.sensitivities = byteOf((v << 2) | (o.sensitivities & 3)); break;
        case RowOutputLevel: o.outputLevel = byteOf(v); break;
        case RowFixedPitch: o.modeCoarse = byteOf((o.modeCoarse & ~1) | (v & 1)); break;
        case RowCoarse: o.modeCoarse = byteOf((v << 1) | (o.modeCoarse & 1)); break;
        case RowFine: o.fine = byteOf(v); break;
        case RowMute: e.mute = byteOf(v); break;
        case RowExtWaveform: e.waveform = byteOf(v); break;
        case RowExtWaveVariant: e.waveVariant = byteOf(v); break;
        case RowExtPitchEnv: e.pitchEnvEnable = byteOf(v); break;
        case RowExtFeedback: e.feedback = byteOf(v); break;
        case RowExtNoise: e.noise = byteOf(v); break;
        case RowExtPan: e.pan = static_cast<int8_t>(v); break;
        case RowExtVibrato: e.vibratoEnable = byteOf(v); break;
        default: break;
        }
        return;
    }
    if (row < RowPitchEnvLevel1) {
        pitchEnvRates[row - RowPitchEnvRate1] = byteOf(v);
        return;
    }
    if (row < RowLfoSpeed) {
        // Example: a displayed level of -10 is stored as 40, and fieldValue gives 40 - 50 = -10
        // back.
        pitchEnvLevels[row - RowPitchEnvLevel1] = byteOf(v + kPitchEnvCentre);
        return;
    }
    switch (row) {
    case RowLfoSpeed: lfoSpeed = byteOf(v); break;
    case RowLfoDelay: lfoDelay = byteOf(v); break;
    case RowLfoPitchDepth: lfoPitchDepth = byteOf(v); break;
    case RowLfoAmpDepth: lfoAmpDepth = byteOf(v); break;
    // The LFO wave goes into bits 1-3 under mask 0x0E and keeps sync bit 0 and bits 4-7. Pitch
    // sensitivity is the high field and rewrites the byte above bit 3.
    case RowLfoSync: lfoBits = byteOf((lfoBits & ~1) | (v & 1)); break;
    case RowLfoWave: lfoBits = byteOf((lfoBits & ~0x0E) | ((v & 7) << 1)); break;
    case RowLfoPitchSensitivity: lfoBits = byteOf((v << 4) | (lfoBits & 0x0F)); break;
    case RowAlgorithm: algorithm = byteOf(v - 1); break;
    case RowFeedback: feedbackKeySync = byteOf((feedbackKeySync & ~7) | (v & 7)); break;
    case RowKeySync: feedbackKeySync = byteOf((v << 3) | (feedbackKeySync & 7)); break;
    case RowTranspose: transpose = byteOf(v + kTransposeCentre); break;
    default: break;
    }
}

// Reads the bit fields setField writes and undoes each offset. A missing row, or an operator row
// with a block outside 0-5, reads as 0, the same as a stored 0.
int PatchRecord::fieldValue(int row, int block) const
{
    if (!hasField(row))
        return 0;
    if (row < kOperatorRows) {
        if (block < 0 || block >= kOperators)
            return 0;
        const PatchOperator& o = op[block];
        const PatchExtension& e = ext[block];
        switch (row) {
        case 0: case 1: case 2: case 3: return o.rates[row];
        case 4: case 5: case 6: case 7: return o.levels[row - 4];
        case RowBreakPoint: return o.breakPoint;
        case RowLeftDepth: return o.leftDepth;
        case RowRightDepth: return o.rightDepth;
        case RowLeftCurve: return o.curves & 3;
        // High fields are read by shift alone, so stray bits above them come back as part of the
        // value until clampPatch writes it through setField.
        case RowRightCurve: return o.curves >> 2;
        case RowRateScale: return o.rateScaleDetune & 7;
        case RowDetune: return (o.rateScaleDetune >> 3) - kDetuneCentre;
        case RowAmpSensitivity: return o.sensitivities & 3;
        case RowVelocity: return o.sensitivities >> 2;
        case RowOutputLevel: return o.outputLevel;
        case RowFixedPitch: return o.modeCoarse & 1;
        case RowCoarse: return o.modeCoarse >> 1;
        case RowFine: return o.fine;
        case RowMute: return e.mute;
        case RowExtWaveform: return e.waveform;
        case RowExtWaveVariant: return e.waveVariant;
        case RowExtPitchEnv: return e.pitchEnvEnable;
        case RowExtFeedback: return e.feedback;
        case RowExtNoise: return e.noise;
        case RowExtPan: return e.pan;
        case RowExtVibrato: return e.vibratoEnable;
        default: return 0;
        }
    }
    if (row < RowPitchEnvLevel1)
        return pitchEnvRates[row - RowPitchEnvRate1];
    if (row < RowLfoSpeed)
        return pitchEnvLevels[row - RowPitchEnvLevel1] - kPitchEnvCentre;
    switch (row) {
    case RowLfoSpeed: return lfoSpeed;
    case RowLfoDelay: return lfoDelay;
    case RowLfoPitchDepth: return lfoPitchDepth;
    case RowLfoAmpDepth: return lfoAmpDepth;
    case RowLfoSync: return lfoBits & 1;
    case RowLfoWave: return (lfoBits >> 1) & 7;
    case RowLfoPitchSensitivity: return lfoBits >> 4;
    case RowAlgorithm: return algorithm + 1;
    case RowFeedback: return feedbackKeySync & 7;
    case RowKeySync: return feedbackKeySync >> 3;
    case RowTranspose: return transpose - kTransposeCentre;
    default: return 0;
    }
}

// Writes every packed field except the name, which is the 10-byte copy at the end. The extension
// blocks are not touched, so a caller wanting their defaults also calls clear or
// setExtensionDefaults.
void initVoice(PatchRecord& patch)
{
    for (int k = 0; k < PatchRecord::kOperators; ++k) {
        PatchOperator& o = patch.op[k];
        std::fill(std::begin(o.rates), std::end(o.rates), 99);
        o.levels[0] = o.levels[1] = o.levels[2] = 99;
        o.levels[3] = 0;
        o.breakPoint = o.leftDepth = o.rightDepth = 0;
        o.curves = 0;
        o.rateScaleDetune = 56;  // detune 7 (none), rate scaling 0
        o.sensitivities = 0;
        // Block 5 is operator 1, so only the last array entry gets level 99.
        o.outputLevel = k == PatchRecord::kOperators - 1 ? 99 : 0;  // only operator 1 sounds
        o.modeCoarse = 2;         // ratio mode, coarse 1
        o.fine = 0;
    }
    std::fill(std::begin(patch.pitchEnvRates), std::end(patch.pitchEnvRates), 99);
    std::fill(std::begin(patch.pitchEnvLevels), std::end(patch.pitchEnvLevels), 50);
    patch.algorithm = 0;
    patch.feedbackKeySync = 8;    // feedback 0, key sync on
    patch.lfoSpeed = 35;
    patch.lfoDelay = patch.lfoPitchDepth = patch.lfoAmpDepth = 0;
    patch.lfoBits = 49;           // key sync on, wave 0, pitch sensitivity 3
    patch.transpose = 24;
    // A dash and nine spaces fill exactly kNameLength bytes. The literal's terminator is not
    // copied.
    std::memcpy(patch.name, "-         ", PatchRecord::kNameLength);
}

// Each field is read in displayed form and written back. setField's clamp bounds it, and the
// masked writes drop bits outside the fields. An in-range field comes back unchanged. The name is
// never visited.
void clampPatch(PatchRecord& patch)
{
    for (int k = 0; k < PatchRecord::kOperators; ++k)
        for (int row = 0; row < kOperatorFieldRows; ++row)
            patch.setField(row, k, patch.fieldValue(row, k));
    for (int row : kPatchFieldRows)
        patch.setField(row, 0, patch.fieldValue(row, 0));
}

void sanitizeVoice(PatchRecord& patch)
{
    clampPatch(patch);
    // Such voices leave operators 2 and 1 unused, with all-zero envelopes; they are muted
    // outright rather than left to the envelope.
    const auto silentEnvelope = [&](int block) {
        const PatchOperator& o = patch.op[block];
        return std::all_of(std::begin(o.rates), std::end(o.rates), [](uint8_t b) { return b == 0; }) &&
               std::all_of(std::begin(o.levels), std::end(o.levels), [](uint8_t b) { return b == 0; });
    };
    // Blocks 4 and 5 are operators 2 and 1. Only the first three name bytes are compared, and the
    // test runs after clamping.
    if (std::memcmp(patch.name, "DX9", 3) == 0 && silentEnvelope(4) && silentEnvelope(5))
        patch.ext[4].mute = patch.ext[5].mute = 1;
}

// The length test comes before any slot is written, so a short message leaves the whole bank as it
// was. Each 128-byte voice is copied straight into the packed part of the record, whose offsets
// the header's static_asserts fix. 32 x 128 = 4096 bytes is the whole payload.
bool unpackBankDump(const uint8_t* message, size_t length, PatchRecord bank[kBankSlots])
{
    if (!message || length < kDumpHeaderSize + kBankPayloadSize)
        return false;
    const uint8_t* payload = message + kDumpHeaderSize;
    for (int slot = 0; slot < kBankSlots; ++slot) {
        PatchRecord& patch = bank[slot];
        std::memcpy(patch.bytes(), payload + PatchRecord::kPackedSize * slot, PatchRecord::kPackedSize);
        // The dump carries no extension data, so every slot's old extensions are replaced by the
        // defaults before sanitising.
        patch.setExtensionDefaults();
        sanitizeVoice(patch);
    }
    return true;
}

namespace {

// Byte offsets in the single-voice payload: 21 per operator (operator 6 first), then globals.
constexpr size_t kVoiceOperatorBytes = 21;
// Offsets inside one 21-byte operator group. Bytes 0-10 match the packed operator's first 11 bytes
// and are copied whole.
enum VoiceOperatorByte : size_t {
    VLeftCurve = 11, VRightCurve, VRateScale, VAmpSens, VVelSens, VOutputLevel, VMode, VCoarse, VFine, VDetune,
};
constexpr size_t kVoiceGlobals = kVoiceOperatorBytes * PatchRecord::kOperators;  // 126
// Globals follow the six groups at byte 126: four pitch-envelope rates, four levels, then the
// algorithm at 134 through the transpose at 144, and the name at 145 ending at 155.
enum VoiceGlobalByte : size_t {
    VAlgorithm = kVoiceGlobals + 8, VFeedback, VKeySync, VLfoSpeed, VLfoDelay, VLfoPitchDepth, VLfoAmpDepth,
    VLfoSync, VLfoWave, VPitchSens, VTranspose, VName,
};
static_assert(VName + PatchRecord::kNameLength == kSingleVoicePayloadSize);

// Fields the payload carries whole (not masked) are limited before they are shifted into
// place, so an out-of-range value ends at its maximum instead of wrapping.
int upTo(uint8_t v, int maximum)
{
    // Example: a detune byte of 20 becomes 14 and is stored as 14 << 3 = 112. Unlimited, 20 << 3 =
    // 160 would set bit 7.
    return std::min<int>(v, maximum);
}

}  // namespace

// Masked fields such as left curve, rate scale, mode, feedback and the LFO bits wrap into their
// bits. Shifted high fields are limited first. Whole-byte fields such as output level, algorithm
// and transpose are copied raw and left for sanitizeVoice to bound.
bool unpackSingleVoiceDump(const uint8_t* message, size_t length, PatchRecord& patch)
{
    if (!message || length < kDumpHeaderSize + kSingleVoicePayloadSize)
        return false;
    const uint8_t* in = message + kDumpHeaderSize;
    for (int k = 0; k < PatchRecord::kOperators; ++k) {
        const uint8_t* p = in + kVoiceOperatorBytes * k;
        PatchOperator& o = patch.op[k];
        std::memcpy(&o, p, 11);  // rates, levels, break point, depths
        o.curves = byteOf((p[VLeftCurve] & 3) | upTo(p[VRightCurve], 3) << 2);
        o.rateScaleDetune = byteOf((p[VRateScale] & 7) | upTo(p[VDetune], 14) << 3);
        o.sensitivities = byteOf((p[VAmpSens] & 3) | upTo(p[VVelSens], 7) << 2);
        o.outputLevel = p[VOutputLevel];
        // Coarse is masked to seven bits, then limited to 31 to fill bits 1-5. Example: 40 becomes
        // 31, stored as 62 plus the mode bit.
        o.modeCoarse = byteOf((p[VMode] & 1) | std::min(p[VCoarse] & 0x7F, 31) << 1);
        o.fine = p[VFine];
    }
    std::memcpy(patch.pitchEnvRates, in + kVoiceGlobals, 4);
    std::memcpy(patch.pitchEnvLevels, in + kVoiceGlobals + 4, 4);
    patch.algorithm = in[VAlgorithm];
    patch.feedbackKeySync = byteOf((in[VFeedback] & 7) | upTo(in[VKeySync], 1) << 3);
    patch.lfoSpeed = in[VLfoSpeed];
    patch.lfoDelay = in[VLfoDelay];
    patch.lfoPitchDepth = in[VLfoPitchDepth];
    patch.lfoAmpDepth = in[VLfoAmpDepth];
    patch.lfoBits = byteOf((in[VLfoSync] & 1) | (in[VLfoWave] & 7) << 1 | (in[VPitchSens] & 15) << 4);
    patch.transpose = in[VTranspose];
    std::memcpy(patch.name, in + VName, PatchRecord::kNameLength);
    patch.setExtensionDefaults();
    sanitizeVoice(patch);
    return true;
}

// Reverses unpackSingleVoiceDump field for field without clamping. Only mute alters a value; the
// other extension data are not sent.
void packSingleVoicePayload(const PatchRecord& patch, uint8_t out[kSingleVoicePayloadSize])
{
    for (int k = 0; k < PatchRecord::kOperators; ++k) {
        uint8_t* p = out + kVoiceOperatorBytes * k;
        const PatchOperator& o = patch.op[k];
        std::memcpy(p, &o, 11);
        p[VLeftCurve] = o.curves & 3;
        p[VRightCurve] = byteOf(o.curves >> 2);
        p[VRateScale] = o.rateScaleDetune & 7;
        p[VAmpSens] = o.sensitivities & 3;
        p[VVelSens] = byteOf(o.sensitivities >> 2);
        p[VOutputLevel] = patch.ext[k].mute ? 0 : o.outputLevel;
        p[VMode] = o.modeCoarse & 1;
        p[VCoarse] = byteOf(o.modeCoarse >> 1);
        p[VFine] = o.fine;
        p[VDetune] = byteOf(o.rateScaleDetune >> 3);
    }
    std::memcpy(out + kVoiceGlobals, patch.pitchEnvRates, 4);
    std::memcpy(out + kVoiceGlobals + 4, patch.pitchEnvLevels, 4);
    out[VAlgorithm] = patch.algorithm;
    out[VFeedback] = patch.feedbackKeySync & 7;
    out[VKeySync] = byteOf(patch.feedbackKeySync >> 3);
    out[VLfoSpeed] = patch.lfoSpeed;
    out[VLfoDelay] = patch.lfoDelay;
    out[VLfoPitchDepth] = patch.lfoPitchDepth;
    out[VLfoAmpDepth] = patch.lfoAmpDepth;
    out[VLfoSync] = patch.lfoBits & 1;
    out[VLfoWave] = (patch.lfoBits >> 1) & 7;
    out[VPitchSens] = byteOf(patch.lfoBits >> 4);
    out[VTranspose] = patch.transpose;
    std::memcpy(out + VName, patch.name, PatchRecord::kNameLength);
}

namespace {

constexpr size_t kSizeFieldOffset = 4;
constexpr size_t kExtensionImageOffset = kBlockHeaderSize + kBankPayloadSize;
static_assert(kExtensionImageOffset + PatchRecord::kExtensionSize * kBankSlots == kBankBlockSize);

}  // namespace

// memcpy reads the int32 at byte 4 in host byte order without an aligned access. A null block
// reads as 0, which never equals kBankBlockSize.
int32_t blockSizeField(const uint8_t* block)
{
    int32_t size = 0;
    if (block)
        std::memcpy(&size, block + kSizeFieldOffset, sizeof size);
    return size;
}

// The record keeps each voice's extensions directly after its 128 packed bytes. The block stores
// all 32 voices first and all extensions from byte 4128 on, so each slot takes two copies.
bool readBankBlock(const uint8_t* block, PatchRecord bank[kBankSlots])
{
    if (!block || blockSizeField(block) != kBankBlockSize)
        return false;
    for (int slot = 0; slot < kBankSlots; ++slot) {
        PatchRecord& patch = bank[slot];
        std::memcpy(patch.bytes(), block + kBlockHeaderSize + PatchRecord::kPackedSize * slot,
                    PatchRecord::kPackedSize);
        std::memcpy(patch.bytes() + PatchRecord::kPackedSize,
                    block + kExtensionImageOffset + PatchRecord::kExtensionSize * slot, PatchRecord::kExtensionSize);
        // The host hands this image back from its saved state; it is bank data like any dump.
        clampPatch(patch);
    }
    return true;
}

// Writes only the bank area and the size field; header bytes 0-3 and 8-31 stay as the caller left
// them.
bool writeBankBlock(const PatchRecord bank[kBankSlots], uint8_t* block)
{
    if (!block)
        return false;
    for (int slot = 0; slot < kBankSlots; ++slot) {
        const PatchRecord& patch = bank[slot];
        std::memcpy(block + kBlockHeaderSize + PatchRecord::kPackedSize * slot, patch.bytes(),
                    PatchRecord::kPackedSize);
        std::memcpy(block + kExtensionImageOffset + PatchRecord::kExtensionSize * slot,
                    patch.bytes() + PatchRecord::kPackedSize, PatchRecord::kExtensionSize);
    }
    const int32_t size = kBankBlockSize;
    std::memcpy(block + kSizeFieldOffset, &size, sizeof size);
    return true;
}
