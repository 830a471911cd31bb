/*
 * Keeps both layers' host settings and voice models in step and drives their emulators. Some
 * setters store a value here for reception checks, the key map or a later applySettings. Others
 * write straight into each layer's DX7VoiceLogic, and the voice operations fan out over both
 * blocks. A layer with no emulator in the list gets no register writes and no control step.
 */
#include "controller/LayerState.h"

#include "chip/ChipEmu.h"
#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ParameterSpace.h"

#include <algorithm>

using namespace paramspace;

// Both voice logics share one writer and are told their layer index. Only layer A's layerOn is
// set, so layer B stays off until its row turns it on.
LayerState::LayerState(std::vector<ChipEmu*>* emulatorList, DX7RegWriteCallback* writer) : emulators(emulatorList)
{
    for (int layer = 0; layer < kLayers; ++layer)
        blocks[layer].voiceLogic.connect(writer, layer);
    layerSettings[0].layerOn = true;
}

ChipEmu* LayerState::emulator(int layer) const
{
    if (!emulators || layer < 0 || static_cast<size_t>(layer) >= emulators->size())
        return nullptr;
    return (*emulators)[static_cast<size_t>(layer)];
}

// midiChannel 0 (all channels) becomes -1 and 1-16 become 0-15; the min caps anything above 16 at
// channel 15, e.g. 5 -> 4, 20 -> 15.
int LayerState::receiveChannel(int layer) const { return std::min(layerSettings[layer].midiChannel - 1, 15); }

bool LayerState::receives(int layer, uint8_t status, uint8_t data1) const
{
    const LayerSettings& s = layerSettings[layer];
    if (!s.layerOn)
        return false;
    const int channel = receiveChannel(layer);
    if (channel != -1 && channel != (status & 0x0F))
        return false;
    // Only statuses below 0xB0 (note off, note on, poly pressure) carry a key in data1, so only
    // they are checked against the key range. With keys 36-60, a note-on for key 72 is refused
    // while a controller on the same channel passes.
    return status >= 0xB0 || (s.keyLow <= data1 && data1 <= s.keyHigh);
}

bool LayerState::setLayerRow(int layer, int row, int v)
{
    LayerSettings& s = layerSettings[layer];
    LayerBlock& b = blocks[layer];
    // True rows change reception or voice assignment. Bend, portamento time and the portamento
    // modes only change values that later notes or control steps read. Bend rows are capped from
    // above only.
    switch (row) {
    case RowMidiChannel: s.midiChannel = v; return true;
    case RowMonophonic: s.monophonic = v != 0; return true;
    case RowBendRange: b.bendRange = std::min(v, 12); return false;
    case RowBendStep: b.bendStep = std::min(v, 12); return false;
    // Held here and copied into the voice logic by applySettings, because controller 5 can
    // overwrite the voice logic's own value in between.
    case RowPortaTime: s.portaTime = static_cast<uint8_t>(v); return false;
    case RowPortaGlissando: b.voiceLogic.glissando = v != 0; return false;
    case RowPortaAltMode: b.voiceLogic.portaAltMode = v != 0; return false;
    case RowPortaPedal: s.portaPedalEnable = v != 0; return true;
    case RowSustainPedal: s.sustainPedalEnable = v != 0; return true;
    case RowLayerOn: s.layerOn = v != 0; return true;
    case RowKeyLow: s.keyLow = static_cast<uint8_t>(v); return true;
    case RowKeyHigh: s.keyHigh = static_cast<uint8_t>(v); return true;
    default: return false;
    }
}

void LayerState::applySettings()
{
    for (int layer = 0; layer < kLayers; ++layer) {
        const LayerSettings& s = layerSettings[layer];
        DX7VoiceLogic& logic = blocks[layer].voiceLogic;
        logic.mono = s.monophonic ? 1 : 0;
        logic.portaTime = std::min<int>(s.portaTime, 99);
        // Detune is split symmetrically: detune 5 gives +5 on layer A and -5 on layer B.
        logic.layerDetune = layer == 0 ? layerDetune : -static_cast<int32_t>(layerDetune);
    }
}

const uint8_t* LayerState::updateKeyMap()
{
    for (int key = 0; key < 128; ++key) {
        keyMap[key] = 0;
        for (const LayerSettings& s : layerSettings)
            if (s.layerOn && s.keyLow <= key && key <= s.keyHigh)
                keyMap[key] = 1;
    }
    return keyMap;
}

void LayerState::setMpe(bool on)
{
    for (LayerBlock& b : blocks)
        b.voiceLogic.mpe = on;
}

void LayerState::setReleaseAllOfKey(bool on)
{
    for (LayerBlock& b : blocks)
        b.voiceLogic.releaseAllOfKey = on;
}

void LayerState::setMasterTune(uint8_t tune)
{
    for (LayerBlock& b : blocks)
        b.voiceLogic.masterTune = tune;
}

void LayerState::setZeroKeyIs40(bool on)
{
    for (LayerBlock& b : blocks) {
        b.voiceLogic.zeroKeyIs40 = on;
        for (OperatorScaling& op : b.voiceLogic.operators)
            op.breakPointOffset = 20 + (on ? 1 : 0);
    }
}

void LayerState::setTuningSource(VSQ::NoteTuningSource* source)
{
    for (LayerBlock& b : blocks)
        b.voiceLogic.tuningSource = source;
}

void LayerState::silenceOperatorLevels(int layer) const
{
    ChipEmu* emu = emulator(layer);
    if (!emu)
        return;
    // Writes 0xFF to every operator-level register in the inclusive range, on this layer's
    // emulator only.
    for (int address = ChipPort::kEgsOperatorLevel; address <= ChipPort::kEgsOperatorLevelLast; ++address)
        emu->writeRegister(static_cast<uint16_t>(address), 0xFF, ChipPort::kEnvelopeChip);
}

void LayerState::restartVoices()
{
    for (int layer = 0; layer < kLayers; ++layer) {
        blocks[layer].restartKeySequence();
        silenceOperatorLevels(layer);
    }
}

void LayerState::allNotesOff()
{
    for (LayerBlock& b : blocks)
        b.voiceLogic.allNotesOff();
}

void LayerState::resetVoices()
{
    for (LayerBlock& b : blocks)
        b.voiceLogic.resetVoices();
}

void LayerState::silence()
{
    allNotesOff();
    // Notes are released first, then the key sequence restarts and levels are silenced, and only
    // then are voice pitch and key state cleared.
    restartVoices();
    resetVoices();
}

void LayerState::setMono(bool mono)
{
    // Mono is forced on both layers regardless of their monophonic rows, which a later
    // applySettings copies back.
    silence();
    for (LayerBlock& b : blocks)
        b.voiceLogic.mono = mono ? 1 : 0;
}

void LayerState::clearPendingKeyEvents()
{
    // -1 is the sequence's finished state, so no voice runs further start-up key events.
    for (LayerBlock& b : blocks)
        std::fill(std::begin(b.pendingKeyEvents), std::end(b.pendingKeyEvents), -1);
}

void LayerState::applyOperatorState(int layer, int block, const PatchRecord& patch)
{
    const PatchOperator& o = patch.op[block];
    OperatorScaling& s = blocks[layer].voiceLogic.operators[block];
    s.leftDepth = o.leftDepth;
    s.rightDepth = o.rightDepth;
    // curves packs the left curve in bits 0-1 and the right in bits 2-3: 0x0B gives left 3, right
    // 2. Velocity sensitivity is bits 2-4 of sensitivities, e.g. 0x1C -> 7.
    s.leftCurve = o.curves & 3;
    s.rightCurve = (o.curves >> 2) & 3;
    s.breakPoint = o.breakPoint;
    s.outputLevel = o.outputLevel;
    s.velocitySens = (o.sensitivities >> 2) & 7;
    s.muted = patch.ext[block].mute != 0;
}

void LayerState::setTranspose(int layer, const PatchRecord& patch)
{
    blocks[layer].voiceLogic.transpose = patch.transpose;
}

void LayerState::controlStep(const MidiControllerRecord layerRecords[kLayers], const MpeControllerState& mpe)
{
    for (int layer = 0; layer < kLayers; ++layer)
        if (ChipEmu* emu = emulator(layer))
            blocks[layer].controlStep(*emu, layerRecords[layer], mpe, extensionsOn);
}

void LayerState::setChipParamBoth(uint64_t id, float value) const
{
    for (int layer = 0; layer < kLayers; ++layer)
        if (ChipEmu* emu = emulator(layer))
            emu->setChipParam(id, value);
}
