// The instrument's flat space of 896 synth parameter ids and the descriptor rows it is
// built from.
//
// Id layout (L = 0 layer A, 1 layer B):
//   128 + 64L + n, n 0-45     layer globals (settings of one layer)
//   256 + n, n 0-5            common to both layers
//   384 + 256L + local        operator and patch parameters of layer L:
//       local 32k + j         operator block k (0 = operator 6 ... 5 = operator 1), row j 0-29
//       local 192-199         pitch envelope rates and levels
//       local 208-214         LFO
//       local 224-227         algorithm, feedback, key sync, transpose
// Every other id keeps a record without name and with id -1, so it is inert.
#pragma once

#include "VNL/ParameterInfo.h"

#include <cstdint>
#include <vector>

namespace paramspace {

constexpr int kParameterCount = 896;
constexpr int kLayerGlobalBase = 128;  // + 64 x layer
constexpr int kLayerGlobalStride = 64;
constexpr int kLayerGlobalRows = 46;
constexpr int kCommonBase = 256;
constexpr int kCommonRows = 6;
constexpr int kPatchBase = 384;        // + 256 x layer + local
constexpr int kLayerPatchStride = 256;
constexpr int kOperatorCount = 6;
constexpr int kOperatorStride = 32;
constexpr int kOperatorRows = 30;
constexpr int kPitchEnvRow = 192;      // 8 rows
constexpr int kLfoRow = 208;           // 7 rows
constexpr int kVoiceRow = 224;         // 4 rows

// Rows of an operator block (local id 32k + row).
enum OperatorRow : int {
    RowEnvRate1 = 0,
    RowEnvLevel1 = 4,
    RowBreakPoint = 8,
    RowLeftDepth = 9,
    RowRightDepth = 10,
    RowLeftCurve = 11,
    RowRightCurve = 12,
    RowRateScale = 13,
    RowDetune = 14,
    RowAmpSensitivity = 15,
    RowVelocity = 16,
    RowOutputLevel = 17,
    RowFixedPitch = 18,
    RowCoarse = 19,
    RowFine = 20,
    RowMute = 21,
    RowExtWaveform = 22,
    RowExtWaveVariant = 23,
    RowExtPitchEnv = 24,
    RowExtFeedback = 25,
    RowExtNoise = 26,
    RowExtPan = 27,
    RowExtVibrato = 28,
    RowExtModVolume = 29,
};

// Rows of the patch globals (the local id itself).
enum PatchRow : int {
    RowPitchEnvRate1 = 192,
    RowPitchEnvLevel1 = 196,
    RowLfoSpeed = 208,
    RowLfoDelay = 209,
    RowLfoPitchDepth = 210,
    RowLfoAmpDepth = 211,
    RowLfoSync = 212,
    RowLfoWave = 213,
    RowLfoPitchSensitivity = 214,
    RowAlgorithm = 224,
    RowFeedback = 225,
    RowKeySync = 226,
    RowTranspose = 227,
};

// Rows of a layer's globals (synth id 128 + 64 x layer + row) that act; the others are free
// or instrument-routed destinations.
enum LayerRow : int {
    RowBankPatch = 0,
    RowMidiChannel = 1,
    RowMonophonic = 2,
    RowBendRange = 3,
    RowBendStep = 4,
    RowPortaTime = 5,
    RowPortaGlissando = 6,
    RowPortaAltMode = 7,
    RowPortaPedal = 8,
    RowSustainPedal = 36,
    RowLayerOn = 38,
    RowVolume = 39,
    RowPan = 40,
    RowKeyLow = 44,
    RowKeyHigh = 45,
};

// Rows of the settings common to both layers (synth id 256 + row).
enum CommonRow : int {
    CommonDacOffset = 1,
    CommonLayerDetune = 2,
    CommonLevelMode = 3,
    CommonExtensions = 4,
    CommonDacBits = 5,
};

enum DescriptorKind : int32_t {
    KindPlain = 0,
    KindModulatable = 1,
    KindInstrumentRouted = 2,  // routes to it become controller-assignment entries
    KindWaveformList = 4,
    KindLfoWaveList = 5,
};

struct DescriptorRow {
    bool isSwitch;
    int32_t defaultValue;
    int32_t minimum;
    int32_t maximum;
    int32_t kind;
    const char* nameSuffix;  // empty: a free id
};

extern const char* const kWaveformList;  // 9 entries
extern const char* const kLfoWaveList;   // 6 entries

// Descriptor of operator row 0-29 or patch row 192-199, 208-214, 224-227; null for any
// other row. The operator-1 output level default (99) is not in the row.
const DescriptorRow* patchRowDescriptor(int row);
// Row n 0-45 of a layer's globals (the layer-A default of "Layer On"); null outside.
const DescriptorRow* layerGlobalDescriptor(int n);
// Common row n 0-5; null outside.
const DescriptorRow* commonDescriptor(int n);

// An operator or patch parameter of one layer, decoded from its local id 0-511.
struct PatchAddress {
    int layer = 0;  // 0 A, 1 B
    int row = 0;    // 0-31 operator row, or 192-255 patch row
    int block = 0;  // operator block for rows below 192
};
// False for local ids of 512 and above (or negative).
bool decodeLocal(int local, PatchAddress& out);
int localId(int layer, int row, int block);

// Rounds half away from zero; NaN gives 0 and the result is limited to +-1,000,000, so the
// conversion to int is always defined.
int roundParameterValue(float value);

// Clamps v into the descriptor range of a patch row; rows without descriptor pass v through.
int clampToRow(int row, int v);

}  // namespace paramspace

// Sizes the table to exactly 896 records and fills it with the instrument's descriptors.
// Records at free ids are reset to plain records without name (id -1).
void buildParameterDescriptors(std::vector<ParameterInfo>& table);
