/*
 * Describes every host-visible parameter from constant tables of rows, each giving range, default,
 * switch flag, kind and name suffix. It also converts between a flat local id and a layer, row and
 * operator block. buildParameterDescriptors lays the tables out per layer and fills each
 * ParameterInfo through fillRecord. The lookup functions let other code find a row's range by
 * number and round or clamp incoming values.
 */
#include "controller/ParameterSpace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace paramspace {

// Nine waveform names for Ext Waveform values 0-8. The LFO list has six entries for values 0-5,
// the second holding a literal backslash.
const char* const kWaveformList = "Sine|Half|Alt|Camel|Abs|Z|Saw|Square|Tri";
const char* const kLfoWaveList = "Tri|Saw \\|Saw /|Square|Sine|S/H";

namespace {

// Placeholder row: fillRecord gives it no name, and buildParameterDescriptors assigns ids only to
// named records.
constexpr DescriptorRow kFree = {false, 0, 0, 1, KindPlain, ""};

// {isSwitch, default, min, max, kind, suffix}
constexpr DescriptorRow kLayerGlobalTable[kLayerGlobalRows] = {
    {false, 0, 0, 31, KindPlain, " Bank Patch"},
    {false, 0, 0, 16, KindPlain, " MIDI Chan"},
    {true, 0, 0, 1, KindPlain, " Monophonic"},
    {false, 2, 0, 12, KindPlain, " BendRange"},
    {false, 0, 0, 12, KindPlain, " BendStep"},
    {false, 0, 0, 99, KindPlain, " PortaTime"},
    {true, 0, 0, 1, KindPlain, " PortaGlissando"},
    {true, 0, 0, 1, KindPlain, " PortaAltMode"},
    {true, 1, 0, 1, KindPlain, " PortaPedalEn"},
    kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree,                 // 9-17
    kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree,                 // 18-26
    kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree,                 // 27-35
    {true, 1, 0, 1, KindPlain, " SustainPedEn"},
    kFree,
    {true, 1, 0, 1, KindPlain, " Layer On"},
    {false, 64, 0, 127, KindPlain, " Volume"},
    {false, 0, -100, 100, KindPlain, " Pan"},
    {false, 0, 0, 1, KindInstrumentRouted, "Pch Vibrato"},
    {false, 0, 0, 1, KindInstrumentRouted, "Pch Tremolo"},
    {false, 0, 0, 1, KindInstrumentRouted, "Pch EgBias"},
    {false, 0, 0, 127, KindPlain, " Key Low"},
    {false, 127, 0, 127, KindPlain, " Key High"},
};

// Common rows sit at kCommonBase and apply to both layers; rows 0, 1 and 3 are placeholders.
constexpr DescriptorRow kCommonRowTable[kCommonRows] = {
    kFree,
    kFree,
    {false, 0, 0, 15, KindPlain, "Layer Detune"},
    kFree,
    {true, 0, 0, 1, KindPlain, "Extensions"},
    {false, 0, 0, 15, KindPlain, "DAC Bits"},
};

// Indexed by row inside one operator block; every block of both layers uses this table, told apart
// only by its prefix.
constexpr DescriptorRow kOperatorRowTable[kOperatorRows] = {
    {false, 99, 0, 99, KindModulatable, " EnvRate1"},
    {false, 99, 0, 99, KindModulatable, " EnvRate2"},
    {false, 99, 0, 99, KindModulatable, " EnvRate3"},
    {false, 99, 0, 99, KindModulatable, " EnvRate4"},
    {false, 99, 0, 99, KindPlain, " EnvLevel1"},
    {false, 99, 0, 99, KindPlain, " EnvLevel2"},
    {false, 99, 0, 99, KindPlain, " EnvLevel3"},
    {false, 0, 0, 99, KindPlain, " EnvLevel4"},
    {false, 0, 0, 99, KindPlain, " VolScaleMiddleKey"},
    {false, 0, 0, 99, KindPlain, " VolScaleLeft"},
    {false, 0, 0, 99, KindPlain, " VolScaleRight"},
    {false, 0, 0, 3, KindPlain, " VolScaleLeftCurve"},
    {false, 0, 0, 3, KindPlain, " VolScaleRightCurve"},
    {false, 0, 0, 7, KindModulatable, " RateScale"},
    {false, 0, -7, 7, KindModulatable, " Detune"},
    {false, 0, 0, 3, KindModulatable, " Tremolo"},
    {false, 0, 0, 7, KindPlain, " Velocity"},
    {false, 0, 0, 99, KindPlain, " Volume"},
    {true, 0, 0, 1, KindModulatable, " FixedPitch"},
    {false, 1, 0, 31, KindModulatable, " CoarseTune"},
    {false, 0, 0, 99, KindModulatable, " FineTune"},
    {true, 0, 0, 1, KindPlain, " Mute"},
    {false, 0, 0, 8, KindWaveformList, "Ext Waveform"},
    {false, 0, 0, 3, KindModulatable, "Ext WaveVariant"},
    {true, 1, 0, 1, KindModulatable, "Ext PitchEnv"},
    {false, 0, 0, 7, KindModulatable, "Ext Feedback"},
    {false, 0, 0, 7, KindModulatable, "Ext Noise"},
    {false, 0, -64, 64, KindModulatable, "Ext Pan"},
    {true, 1, 0, 1, KindModulatable, "Ext Vibrato"},
    {false, 127, 0, 127, KindModulatable, "Ext ModVolume"},
};

// The pitch-envelope, LFO and voice tables are layer-wide and start at kPitchEnvRow, kLfoRow and
// kVoiceRow.
constexpr DescriptorRow kPitchEnvRowTable[8] = {
    {false, 99, 0, 99, KindModulatable, "PitchEnv Rate1"},
    {false, 99, 0, 99, KindModulatable, "PitchEnv Rate2"},
    {false, 99, 0, 99, KindModulatable, "PitchEnv Rate3"},
    {false, 99, 0, 99, KindModulatable, "PitchEnv Rate4"},
    {false, 0, -50, 49, KindPlain, "PitchEnv Level1"},
    {false, 0, -50, 49, KindPlain, "PitchEnv Level2"},
    {false, 0, -50, 49, KindPlain, "PitchEnv Level3"},
    {false, 0, -50, 49, KindPlain, "PitchEnv Level4"},
};

constexpr DescriptorRow kLfoRowTable[7] = {
    {false, 35, 0, 99, KindModulatable, "LFO Speed"},
    {false, 0, 0, 99, KindModulatable, "LFO Delay"},
    {false, 0, 0, 99, KindModulatable, "LFO Vibrato"},
    {false, 0, 0, 99, KindModulatable, "LFO Tremolo"},
    {true, 1, 0, 1, KindPlain, "LFO Sync"},
    {false, 0, 0, 5, KindLfoWaveList, "LFO Wave"},
    {false, 3, 0, 7, KindModulatable, "LFO VibratoGain"},
};

constexpr DescriptorRow kVoiceRowTable[4] = {
    {false, 1, 1, 32, KindModulatable, "Pch Algorithm"},
    {false, 0, 0, 7, KindModulatable, "Pch Feedback"},
    {true, 1, 0, 1, KindPlain, "Pch KeySync"},
    {false, 0, -24, 24, KindPlain, "Pch Transpose"},
};

// Names are prefix plus suffix: "A:" + " Bank Patch" gives "A: Bank Patch", and "A:OP6" + "
// EnvRate1" gives "A:OP6 EnvRate1".
constexpr const char* kLayerPrefix[2] = {"A:", "B:"};
// Block 0 is named OP6 and the last block OP1.
constexpr const char* kOperatorPrefix[2][kOperatorCount] = {
    {"A:OP6", "A:OP5", "A:OP4", "A:OP3", "A:OP2", "A:OP1"},
    {"B:OP6", "B:OP5", "B:OP4", "B:OP3", "B:OP2", "B:OP1"},
};

// Stored in auxId: bit 0 for layer A, bit 1 for layer B, 3 for common rows.
constexpr int16_t kLayerMask[2] = {1, 2};
constexpr int16_t kBothLayers = 3;
// snprintf cuts longer names; the buffer adds one byte for the terminator.
constexpr size_t kMaxNameLength = 98;

void fillRecord(ParameterInfo& record, const DescriptorRow& row, const char* prefix, int16_t layerMask)
{
    // Clearing first means flags and combine modes start from clear's values, which the list case
    // ORs into rather than replacing.
    record.clear();
    record.type = ParameterInfo::Stepped;
    record.auxId = layerMask;
    record.min = static_cast<float>(row.minimum);
    record.max = static_cast<float>(row.maximum);
    record.defaultValue = static_cast<float>(row.defaultValue);
    // Switch rows become on/off with OnOffZero display, keeping min, max and default from the row.
    if (row.isSwitch) {
        record.type = ParameterInfo::OnOff;
        record.displayMode = ParameterInfo::OnOffZero;
    }
    // Plain rows only replace. Instrument-routed and modulatable rows get their own combine modes
    // and flags, and modulatable switches are limited to Replace.
    switch (row.kind) {
    case KindPlain:
        record.combineModes = 1;  // Replace
        break;
    case KindInstrumentRouted:
        record.combineModes = 0x80;
        record.flags = 1;
        break;
    case KindWaveformList:
    case KindLfoWaveList:
        record.type = ParameterInfo::List;
        record.setValueList(row.kind == KindWaveformList ? kWaveformList : kLfoWaveList);
        record.combineModes |= 3;
        record.flags |= 0x441;
        break;
    default:
        record.combineModes = row.isSwitch ? 1 : 11;  // Replace; or Replace, Offset and Scale
        record.flags = 0x441;
        break;
    }
    if (row.nameSuffix[0] != '\0') {
        char name[kMaxNameLength + 1];
        std::snprintf(name, sizeof name, "%s%s", prefix, row.nameSuffix);
        record.setName(name);
    }
}

}  // namespace

const DescriptorRow* patchRowDescriptor(int row)
{
    // Operator rows count within a block and the others within a layer, so the ranges are checked
    // in turn and a row in a gap returns null.
    if (row >= 0 && row < kOperatorRows)
        return &kOperatorRowTable[row];
    if (row >= kPitchEnvRow && row < kPitchEnvRow + 8)
        return &kPitchEnvRowTable[row - kPitchEnvRow];
    if (row >= kLfoRow && row < kLfoRow + 7)
        return &kLfoRowTable[row - kLfoRow];
    if (row >= kVoiceRow && row < kVoiceRow + 4)
        return &kVoiceRowTable[row - kVoiceRow];
    return nullptr;
}

const DescriptorRow* layerGlobalDescriptor(int n)
{
    return n >= 0 && n < kLayerGlobalRows ? &kLayerGlobalTable[n] : nullptr;
}

const DescriptorRow* commonDescriptor(int n)
{
    return n >= 0 && n < kCommonRows ? &kCommonRowTable[n] : nullptr;
}

bool decodeLocal(int local, PatchAddress& out)
{
    // Only ids inside the two layers' patch areas decode; anything else returns false and leaves
    // out unchanged.
    if (local < 0 || local >= 2 * kLayerPatchStride)
        return false;
    out.layer = local >= kLayerPatchStride ? 1 : 0;
    const int inLayer = local & 255;
    // The position in the layer is the low eight bits. Below kPitchEnvRow its low five bits are
    // the row and the rest the block, e.g. 70 gives row 6, block 2. Layer-wide rows keep their
    // number with block 0.
    if (inLayer >= kPitchEnvRow) {
        out.row = inLayer;
        out.block = 0;
    } else {
        out.row = inLayer & 31;
        out.block = inLayer >> 5;
    }
    return true;
}

int localId(int layer, int row, int block)
{
    // Inverse of decodeLocal: layer-wide rows ignore block, operator rows are offset by
    // kOperatorStride per block.
    const int inLayer = row >= kPitchEnvRow ? row : kOperatorStride * block + row;
    return kLayerPatchStride * layer + inLayer;
}

int roundParameterValue(float value)
{
    // NaN maps to 0. Clamping to +/-1e6 keeps lround's result within int, and halves round away
    // from zero: 2.5 -> 3, -2.5 -> -3, 1e9 -> 1000000.
    if (std::isnan(value))
        return 0;
    const float limited = std::clamp(value, -1.0e6f, 1.0e6f);
    return static_cast<int>(std::lround(limited));
}

int clampToRow(int row, int v)
{
    const DescriptorRow* descriptor = patchRowDescriptor(row);
    // Rows without a descriptor pass through unchanged; otherwise 9 on the Detune row becomes 7.
    return descriptor ? std::clamp(v, descriptor->minimum, descriptor->maximum) : v;
}

}  // namespace paramspace

void buildParameterDescriptors(std::vector<ParameterInfo>& table)
{
    using namespace paramspace;
    // Every slot is cleared first, so slots that no table fills stay unnamed and end with id -1.
    table.resize(kParameterCount);
    for (ParameterInfo& record : table)
        record.clear();

    for (int layer = 0; layer < 2; ++layer)
        for (int n = 0; n < kLayerGlobalRows; ++n)
            fillRecord(table[kLayerGlobalBase + kLayerGlobalStride * layer + n], kLayerGlobalTable[n],
                       kLayerPrefix[layer], kLayerMask[layer]);
    // Position of " Layer On" in kLayerGlobalTable: rows 0-8, 27 placeholders, SustainPedEn, one
    // placeholder, then 38.
    constexpr int kLayerOnRow = 38;
    table[kLayerGlobalBase + kLayerGlobalStride + kLayerOnRow].defaultValue = 0.0f;  // layer B starts off

    // Common rows get an empty prefix, so their names are the suffix alone.
    for (int n = 0; n < kCommonRows; ++n)
        fillRecord(table[kCommonBase + n], kCommonRowTable[n], "", kBothLayers);

    for (int layer = 0; layer < 2; ++layer) {
        const int base = kPatchBase + kLayerPatchStride * layer;
        for (int k = 0; k < kOperatorCount; ++k) {
            for (int j = 0; j < kOperatorRows; ++j)
                fillRecord(table[base + kOperatorStride * k + j], kOperatorRowTable[j],
                           kOperatorPrefix[layer][k], kLayerMask[layer]);
        }
        // Operator 1 is the one that sounds in a fresh patch.
        table[base + kOperatorStride * (kOperatorCount - 1) + RowOutputLevel].defaultValue = 99.0f;
        // Walks every row from the pitch envelope to the last voice row; rows in the gaps between
        // the three tables have no descriptor and stay cleared.
        for (int row = kPitchEnvRow; row < kVoiceRow + 4; ++row) {
            if (const DescriptorRow* descriptor = patchRowDescriptor(row))
                fillRecord(table[base + row], *descriptor, kLayerPrefix[layer], kLayerMask[layer]);
        }
    }

    for (int index = 0; index < kParameterCount; ++index) {
        ParameterInfo& record = table[index];
        // A record named "dummy" is treated like an unnamed one and gets id -1.
        if (record.name && std::strcmp(record.name, "dummy") != 0) {
            record.options |= 0x13;  // published to the host; per-voice modulation
            record.id = static_cast<int16_t>(index);
        } else {
            record.id = -1;
        }
    }
}
