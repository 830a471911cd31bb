// Parameter edits and patch loads of the instrument: layer settings, patch fields, what
// reaches the voice model and the chips, and what is reported back to the host.
#include "controller/YM_EGS_OPS_CTRL.h"

#include "chip/ChipEmu.h"
#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipControllerListener.h"
#include "controller/ParameterSpace.h"
#include "framework/NumericCast.h"

#include <algorithm>

using namespace paramspace;

namespace {

constexpr uint16_t kExtensionRegister = 257;

// Row indices inside one layer's block of layer-global parameters. setLayerParameter reaches a row
// as n = layer * kLayerGlobalStride + row, where n is the host id minus kLayerGlobalBase. Rows in
// the gaps fall to the default case and change no setting.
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

// Rows of the common block that follows both layers' blocks, at n = 2 * kLayerGlobalStride + row.
// Row 0 and rows above 5 reach the default case and act on nothing.
enum CommonRow : int {
    CommonDacOffset = 1,
    CommonLayerDetune = 2,
    CommonLevelMode = 3,
    CommonExtensions = 4,
    CommonDacBits = 5,
};

// Rows whose value acts through the layer-wide scaling state or transpose rather than
// through the per-voice actions.
bool isLayerWideRow(int row)
{
    // This is the scaling rows plus transpose. refreshParameter and announceLayerPatch skip these
    // rows when feeding actions, because setPatchParameter sends their values through
    // applyOperatorState or setLayerTranspose instead.
    return (row >= RowBreakPoint && row <= RowRightCurve) || row == RowVelocity || row == RowOutputLevel ||
           row == RowMute || row == RowTranspose;
}

// Rows that change an operator's frequency. setPatchParameter and applyOperatorScaling answer them
// only by rebuilding that operator's frequency text.
bool isFrequencyRow(int row) { return row == RowFixedPitch || row == RowCoarse || row == RowFine; }

bool isScalingRow(int row)
{
    return (row >= RowBreakPoint && row <= RowRightCurve) || row == RowVelocity || row == RowOutputLevel ||
           row == RowMute;
}

// Patch-global synth ids (layer A) in the order a patch announcement reports them.
constexpr int kAnnouncedGlobals[] = {576, 577, 578, 579, 580, 581, 582, 583, 608, 609,
                                     610, 592, 593, 594, 595, 596, 597, 598, 611};

// Inverse of the subtraction in setParameter: local 0 is host id kPatchBase.
uint16_t synthIdOfLocal(int local) { return static_cast<uint16_t>(kPatchBase + local); }

// Clamps a host value to a layer-global or common descriptor's range. A free row's 0-1 range
// is a placeholder: the converter offset and level mode behind two of them take wider values.
int settingValue(const DescriptorRow* row, float value)
{
    const int v = VSQ::saturateCast<int>(value);
    // Only rows with a non-empty name suffix are clamped. A null descriptor or a free row passes
    // the converted value through, so 3.0 on a free row with range 0 to 1 stays 3.
    return row && row->nameSuffix[0] != '\0' ? std::clamp(v, row->minimum, row->maximum) : v;
}

} // namespace

// ---- values of a record ----------------------------------------------------------------

float YM_EGS_OPS_CTRL::recordValue(int layer, int row, int block, bool announce) const
{
    // With no current patch for the layer, every field reads as 0.
    const PatchRecord* patch = patches.current(layer);
    if (!patch)
        return 0.0f;
    const int v = patch->fieldValue(row, block);
    // In announcements any nonzero mute value is reported as 1, so the host sees a switch rather
    // than the stored number.
    if (announce && row == RowMute)
        return v != 0 ? 1.0f : 0.0f;
    return static_cast<float>(v);
}

void YM_EGS_OPS_CTRL::giveToActions(uint32_t id, float value)
{
    // Ids past the action table are ignored. Every action bound to the id receives the same value.
    if (id >= parameterActions.size())
        return;
    for (VSQ::ParameterAction& action : parameterActions[id])
        action.setValue(value);
}

// ---- host parameters -------------------------------------------------------------------

void YM_EGS_OPS_CTRL::setParameter(uint32_t id, float value)
{
    // Ids below kLayerGlobalBase or at or above kParameterCount are dropped. Patch edits from here
    // pass fromSysex as false, so they may be sent on to hardware.
    if (id >= static_cast<uint32_t>(kLayerGlobalBase) && id < static_cast<uint32_t>(kPatchBase))
        setLayerParameter(static_cast<int>(id) - kLayerGlobalBase, value);
    else if (id >= static_cast<uint32_t>(kPatchBase) && id < static_cast<uint32_t>(kParameterCount))
        setPatchParameter(static_cast<int>(id) - kPatchBase, false, value);
}

void YM_EGS_OPS_CTRL::setLayerParameter(int n, float value)
{
    if (n < 0)
        return;
    // Past both layers' blocks the common rows apply to both layers. For example, n = 2 * stride +
    // 3 sets the level mode on both emulators.
    if (n >= 2 * kLayerGlobalStride) {
        const int row = n - 2 * kLayerGlobalStride;
        const int v = settingValue(commonDescriptor(row), value);
        switch (row) {
        case CommonDacOffset: setChipParamBoth(ChipParam::kDacOffset, static_cast<float>(v)); break;
        // Stored only. applyLayerSettings below gives layer 0 +detune and layer 1 -detune.
        case CommonLayerDetune: layerDetune = static_cast<uint8_t>(v); break;
        case CommonLevelMode: setChipParamBoth(ChipParam::kLevelMode, static_cast<float>(v)); break;
        case CommonExtensions:
            // Each layer's EGS receives 2 while extensions are on, otherwise 1 in MPE mode,
            // otherwise 0. The chips get the flag as 1 or 0.
            extensionsOn = v > 0;
            for (int layer = 0; layer < kLayers; ++layer)
                writeEgs(static_cast<uint64_t>(layer), kExtensionRegister,
                         extensionsOn ? 2 : (mpeMode ? 1 : 0));
            setChipParamBoth(ChipParam::kExtensions, extensionsOn ? 1.0f : 0.0f);
            break;
        case CommonDacBits: setChipParamBoth(ChipParam::kDacMode, static_cast<float>(v)); break;
        default: break;
        }
        // Common rows never restart voices, but the settings are pushed again so that a detune
        // change reaches the voice logic.
        applyLayerSettings(false);
        return;
    }

    // Here n < 2 * stride, so layer is 0 or 1. For example, n = stride + 5 is layer 1, row
    // RowPortaTime.
    const int layer = n / kLayerGlobalStride;
    const int row = n % kLayerGlobalStride;
    LayerSettings& s = settings[layer];
    const int v = settingValue(layerGlobalDescriptor(row), value);
    bool restart = false;
    switch (row) {
    case RowBankPatch: {
        // The patch is chosen from the raw host value, not the clamped v. The mask wraps it, so 33
        // selects index 1.
        const int index = VSQ::saturateCast<int>(value) & 31;  // a bank holds 32 patches
        patches.select(layer, index);
        // The selection is made even when the bank has no record at that index; only the load is
        // skipped.
        if (const PatchRecord* patch = patches.patch(layer, index))
            loadPatchIntoLayer(layer, *patch, true);
        break;
    }
    // Channel, mono, pedal enables, layer on and key range set restart, so voice models are
    // rebuilt and voices are dropped below.
    case RowMidiChannel: s.midiChannel = v; restart = true; break;
    case RowMonophonic: s.monophonic = v != 0; restart = true; break;
    case RowBendRange: s.bendRange = static_cast<uint8_t>(v); break;
    case RowBendStep: s.bendStep = static_cast<uint8_t>(v); break;
    case RowPortaTime: s.portaTime = static_cast<uint8_t>(v); break;
    case RowPortaGlissando: s.portaGlissando = v != 0; break;
    case RowPortaAltMode: s.portaAltMode = v != 0; break;
    case RowPortaPedal: s.portaPedalEnable = v != 0; restart = true; break;
    case RowSustainPedal: s.sustainPedalEnable = v != 0; restart = true; break;
    case RowLayerOn:
        s.layerOn = v != 0;
        updateKeyMap();
        restart = true;
        break;
    case RowVolume:
        if (ChipEmu* emu = emulator(layer))
            emu->setChipParam(ChipParam::kVolume, static_cast<float>(v) / 64.0f);
        break;
    case RowPan:
        if (ChipEmu* emu = emulator(layer))
            emu->setChipParam(ChipParam::kPan, static_cast<float>(v + 100) / 200.0f);  // exact at -100, 0, +100
        break;
    case RowKeyLow:
    case RowKeyHigh:
        (row == RowKeyLow ? s.keyLow : s.keyHigh) = static_cast<uint8_t>(v);
        updateKeyMap();
        restart = true;
        break;
    default: break;  // free rows and the instrument-routed "Pch" destinations
    }
    // Order: first rebuild the models from the current patches, then restart voices, then clear
    // each block's voice logic, all before the settings push.
    if (restart) {
        rebuildVoiceModels();
        restartVoices();
        for (LayerBlock& block : layerBlocks)
            block.voiceLogic.resetVoices();
    }
    // Settings are pushed after every edit, including rows that changed nothing.
    applyLayerSettings(false);
}

// Copies each layer's stored settings into its block and voice logic, clamping on the way: bend
// range and step to 12, portamento time to 99. It also enables or disables each layer's emulator
// from layerOn. With rebuild true, voice models are rebuilt and voices restarted afterwards.
void YM_EGS_OPS_CTRL::applyLayerSettings(bool rebuild)
{
    for (int layer = 0; layer < kLayers; ++layer) {
        const LayerSettings& s = settings[layer];
        LayerBlock& block = layerBlocks[layer];
        DX7VoiceLogic& logic = block.voiceLogic;
        logic.mono = s.monophonic ? 1 : 0;
        block.bendRange = std::min<int>(s.bendRange, 12);
        block.bendStep = std::min<int>(s.bendStep, 12);
        logic.portaTime = std::min<int>(s.portaTime, 99);
        logic.glissando = s.portaGlissando;
        logic.portaAltMode = s.portaAltMode;
        block.portaPedalEnable = s.portaPedalEnable ? 1 : 0;
        // The stored channel counts from 1. Channel 16 becomes 15, and anything larger is also
        // held at 15.
        block.midiChannel = std::min(s.midiChannel - 1, 15);
        block.sustainPedalEnable = s.sustainPedalEnable ? 1 : 0;
        block.layerOn = s.layerOn;
        enableEmulator(static_cast<size_t>(layer), s.layerOn);
        logic.layerDetune = layer == 0 ? layerDetune : -static_cast<int32_t>(layerDetune);
    }
    if (rebuild) {
        rebuildVoiceModels();
        restartVoices();
    }
}

// A key is 1 when at least one layer that is on covers it, otherwise 0. A layer with keyLow above
// keyHigh covers no key. The whole 128-entry map goes to the listener after each rebuild.
void YM_EGS_OPS_CTRL::updateKeyMap()
{
    for (int key = 0; key < 128; ++key) {
        keyMap[key] = 0;
        for (const LayerSettings& s : settings)
            if (s.layerOn && s.keyLow <= key && key <= s.keyHigh)
                keyMap[key] = 1;
    }
    if (listener)
        listener->sendEightEntries(keyMap);
}

// ---- patch parameters ------------------------------------------------------------------

void YM_EGS_OPS_CTRL::setPatchParameter(int local, bool fromSysex, float value)
{
    PatchAddress address;
    // Locals that don't decode to a layer, row and block are ignored.
    if (!decodeLocal(local, address))
        return;
    PatchRecord* patch = patches.current(address.layer);
    // The record clamps the value to the parameter's range before storing it.
    patch->setField(address.row, address.block, roundParameterValue(value));
    // Only the linked hardware layer is sent to, and only for edits not marked fromSysex. The
    // value sent is the stored one, after the record's clamping.
    if (!fromSysex && link.linkEnabled && link.sendToHardware &&
        static_cast<unsigned>(address.layer) == link.hardwareLayer)
        sendPatchParameterChange(address.layer, address.row, address.block, patch->fieldValue(address.row, address.block));
    // After the host and actions hear of the edit, frequency rows refresh the text and scaling
    // rows refresh the operator state. Transpose is reapplied for every edit.
    refreshParameter(local, fromSysex);
    if (isFrequencyRow(address.row))
        updateFrequencyText(address.layer, address.block);
    else if (isScalingRow(address.row))
        applyOperatorState(address.layer, address.block);
    setLayerTranspose(address.layer);
}

// With echo true the value goes to the listener and to the actions, and a row with no field or
// descriptor reports 0. With echo false only the actions are fed, and only for rows that hold a
// value and are not layer-wide.
void YM_EGS_OPS_CTRL::refreshParameter(int local, bool echo)
{
    if (parameterActions.empty())
        return;  // the framework has not built its actions yet
    PatchAddress address;
    if (!decodeLocal(local, address))
        return;
    const bool hasValue = PatchRecord::hasField(address.row) && patchRowDescriptor(address.row);
    if (!echo && (!hasValue || isLayerWideRow(address.row)))
        return;
    const float value = hasValue ? recordValue(address.layer, address.row, address.block, false) : 0.0f;
    const uint16_t id = synthIdOfLocal(local);
    if (echo && listener)
        listener->parameterChanged(id, 0, value);
    giveToActions(id, value);
}

// First reports every operator row below RowExtModVolume for each block, then the listed globals,
// to the listener. Then it feeds the actions each stored value of the layer's locals, except for
// rows without a field or descriptor, RowExtModVolume and layer-wide rows.
void YM_EGS_OPS_CTRL::announceLayerPatch(int layer)
{
    const int layerOffset = kLayerPatchStride * layer;
    if (listener) {
        for (int block = 0; block < kOperatorCount; ++block)
            for (int row = 0; row < RowExtModVolume; ++row)
                listener->parameterChanged(synthIdOfLocal(localId(layer, row, block)), 0,
                                           recordValue(layer, row, block, true));
        for (int id : kAnnouncedGlobals)
            listener->parameterChanged(static_cast<uint16_t>(id + layerOffset), 0,
                                       recordValue(layer, id - kPatchBase, 0, true));
    }
    if (parameterActions.empty())
        return;
    for (int inLayer = 0; inLayer < kLayerPatchStride; ++inLayer) {
        PatchAddress address;
        decodeLocal(layerOffset + inLayer, address);
        if (!patchRowDescriptor(address.row) || !PatchRecord::hasField(address.row) ||
            address.row == RowExtModVolume || isLayerWideRow(address.row))
            continue;
        giveToActions(synthIdOfLocal(layerOffset + inLayer),
                      recordValue(layer, address.row, address.block, false));
    }
}

// ---- voice model -----------------------------------------------------------------------

void YM_EGS_OPS_CTRL::applyOperatorState(int layer, int block)
{
    // Needs a current patch for the layer, because it is dereferenced. curves packs the left curve
    // in bits 0-1 and the right in bits 2-3, so 0b1001 gives left 1 and right 2. Velocity
    // sensitivity is bits 2-4 of sensitivities.
    const PatchRecord& patch = *patches.current(layer);
    const PatchOperator& o = patch.op[block];
    OperatorScaling& s = layerBlocks[layer].voiceLogic.operators[block];
    s.leftDepth = o.leftDepth;
    s.rightDepth = o.rightDepth;
    s.leftCurve = o.curves & 3;
    s.rightCurve = (o.curves >> 2) & 3;
    s.breakPoint = o.breakPoint;
    s.outputLevel = o.outputLevel;
    s.velocitySens = (o.sensitivities >> 2) & 7;
    // Mute comes from the patch's extension record, not from the operator.
    s.muted = patch.ext[block].mute != 0;
}

void YM_EGS_OPS_CTRL::setLayerTranspose(int layer)
{
    layerBlocks[layer].voiceLogic.transpose = patches.current(layer)->transpose;
}

// Refreshes every operator and the transpose of both layers, but does not restart voices; callers
// that need that do it themselves.
void YM_EGS_OPS_CTRL::rebuildVoiceModels()
{
    for (int layer = 0; layer < kLayers; ++layer) {
        for (int block = 0; block < kOperatorCount; ++block)
            applyOperatorState(layer, block);
        setLayerTranspose(layer);
    }
}

// With single set, only the decoded local's operator is refreshed, and only for rows below
// kPitchEnvRow. Otherwise every operator gets both its text and its state. Transpose is always
// reapplied, and voices restart only when resetRegisters is set.
void YM_EGS_OPS_CTRL::applyOperatorScaling(int layer, bool resetRegisters, bool single, int local)
{
    if (layer < 0 || layer >= kLayers)
        return;
    PatchAddress address;
    if (single) {
        if (decodeLocal(local, address) && address.row < kPitchEnvRow) {
            if (isFrequencyRow(address.row))
                updateFrequencyText(layer, address.block);
            else if (isScalingRow(address.row))
                applyOperatorState(layer, address.block);
        }
    } else {
        for (int block = 0; block < kOperatorCount; ++block) {
            updateFrequencyText(layer, block);
            applyOperatorState(layer, block);
        }
    }
    setLayerTranspose(layer);
    if (resetRegisters)
        restartVoices();
}

// ---- display texts ---------------------------------------------------------------------

void YM_EGS_OPS_CTRL::updateFrequencyText(int layer, int block)
{
    // Out-of-range indices change nothing.
    if (layer < 0 || layer >= kLayers || block < 0 || block >= kOperatorCount)
        return;
    setTextSlot(operatorFrequencyText(*patches.current(layer), block), TextSlots::frequencySlot(layer, block));
}

void YM_EGS_OPS_CTRL::setTextSlot(const std::string& text, int slot)
{
    // The listener is called only when update returns true.
    if (textSlots.update(slot, text) && listener)
        listener->writeTextBlockTree(textSlots.text(slot).c_str(), slot);
}

void YM_EGS_OPS_CTRL::postStatusText(const std::string& text) { setTextSlot(text, TextSlots::kStatus); }

// ---- patches ---------------------------------------------------------------------------

void YM_EGS_OPS_CTRL::loadPatchIntoLayer(int layer, const PatchRecord& patch, bool mayEchoToHardware)
{
    // Order: echo to hardware, copy into the layer's current record, clamp, refresh texts and
    // operator state, set transpose, restart voices, and finally announce the values.
    if (layer < 0 || layer >= kLayers)
        return;
    if (mayEchoToHardware && link.echoesLayer(layer))
        sendSingleVoice(patch);
    PatchRecord& current = *patches.current(layer);
    current = patch;
    // Bank data may come from anywhere: every field is bounded before the voice model sees it.
    clampPatch(current);
    for (int block = 0; block < kOperatorCount; ++block) {
        updateFrequencyText(layer, block);
        applyOperatorState(layer, block);
    }
    setLayerTranspose(layer);
    restartVoices();
    announceLayerPatch(layer);
}

void YM_EGS_OPS_CTRL::loadCommonBankPatch(int index)
{
    // Bank 2 holds the common patches. One hardware send is made here, and each layer load passes
    // false so that it is not sent again.
    const PatchRecord* stored = patches.patch(2, index);
    if (!stored)
        return;
    const PatchRecord patch = *stored;
    const int target = link.commonBankTarget;
    if (link.linkEnabled && link.sendToHardware && target >= 0 && static_cast<unsigned>(target) == link.hardwareLayer)
        sendSingleVoice(patch);
    // Each layer whose bit is set in commonBankLayers is loaded, so a mask of 3 loads both layers.
    const unsigned layers = link.commonBankLayers();
    for (int layer = 0; layer < kLayers; ++layer)
        if (layers & (1u << layer))
            loadPatchIntoLayer(layer, patch, false);
}

void YM_EGS_OPS_CTRL::reportBankPatch(int layer, int index)
{
    // RowBankPatch is row 0, so the layer's bank-patch id is its layer-global base.
    if (listener)
        listener->parameterChanged(static_cast<uint16_t>(kLayerGlobalBase + kLayerGlobalStride * layer), 0,
                                   static_cast<float>(index));
}

// k picks a text slot, and the handle is stored for every valid slot. Only values of k below
// kBanks also pick a bank and load a patch. Banks 0 and 1 load their own layer, bank 2 goes
// through the common load, and higher banks go to the hardware layer.
void YM_EGS_OPS_CTRL::selectPatch(int64_t k, void* textBlock, int64_t patchIndex)
{
    if (k < 0 || k >= TextSlots::kCount)
        return;
    textSlots.setHandle(static_cast<int>(k), textBlock);
    if (k >= PatchBanks::kBanks || patchIndex < 0 || patchIndex >= PatchBanks::kSlots)
        return;
    const int bank = static_cast<int>(k);
    const int index = static_cast<int>(patchIndex);
    patches.select(bank, index);
    const PatchRecord patch = *patches.patch(bank, index);
    switch (bank) {
    case 0:
    case 1:
        loadPatchIntoLayer(bank, patch, true);
        reportBankPatch(bank, index);
        break;
    case 2: loadCommonBankPatch(index); break;
    default:
        if (link.linkEnabled && link.sendToHardware)
            sendSingleVoice(patch);
        // The patch is loaded only when hardwareLayer names an existing layer.
        if (link.hardwareLayer < static_cast<unsigned>(kLayers))
            loadPatchIntoLayer(static_cast<int>(link.hardwareLayer), patch, false);
        break;
    }
}

void YM_EGS_OPS_CTRL::receiveSysexBlock(uint8_t* block, int64_t bank)
{
    if (bank < 0 || bank >= PatchBanks::kBanks)
        return;
    const int number = static_cast<int>(bank);
    // The block pointer is stored even when null. The bank is parsed and its text rewritten only
    // for a block whose size field differs from kEmptyBlockSize.
    patches.setSysexBlock(number, block);
    if (block && blockSizeField(block) != kEmptyBlockSize) {
        readBankBlock(block, patches.bank(number)->data());
        writeBankTextBlock(number);
    }
}
