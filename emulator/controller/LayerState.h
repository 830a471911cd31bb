// The state of the instrument's two layers (A on emulator 0, B on emulator 1): each layer's
// settings as the host edits them, its voice model (LayerBlock: voice logic, LFOs, start-up
// key sequence, bend range and step), the settings common to both layers, and the key map.
// Each value has exactly one home: a setting that the voice model reads is stored in the
// voice model itself; the settings kept here are either read here (reception, key map) or
// re-applied to a voice-model value that MIDI may change in between (mono, portamento time).
#pragma once

#include "controller/LayerBlock.h"
#include "controller/PatchRecord.h"

#include <cstdint>
#include <vector>

class ChipEmu;
class DX7RegWriteCallback;

namespace VSQ {
class NoteTuningSource;
}

// One layer's settings that live outside its voice model.
struct LayerSettings {
    bool layerOn = false;
    bool monophonic = false;
    uint8_t portaTime = 0;
    bool portaPedalEnable = true;    // stored only: the MIDI path does not consult it
    int32_t midiChannel = 0;         // 0 all channels, 1-16 one channel
    uint8_t keyLow = 0;
    uint8_t keyHigh = 127;
    bool sustainPedalEnable = true;  // stored only: the MIDI path does not consult it
};

class LayerState {
public:
    static constexpr int kLayers = 2;
    static constexpr int kVoices = LayerBlock::kVoices;

    // Layer A on, B off; both listen on every channel over every key. The voice logics write
    // through `writer`, which reaches `emulators`.
    LayerState(std::vector<ChipEmu*>* emulators, DX7RegWriteCallback* writer);

    LayerBlock& block(int layer) { return blocks[layer]; }
    const LayerBlock& block(int layer) const { return blocks[layer]; }
    DX7VoiceLogic& voiceLogic(int layer) { return blocks[layer].voiceLogic; }
    const DX7VoiceLogic& voiceLogic(int layer) const { return blocks[layer].voiceLogic; }
    const LayerSettings& settings(int layer) const { return layerSettings[layer]; }
    // The emulator of a layer; null when the host gave none.
    ChipEmu* emulator(int layer) const;

    // ---- reception ----
    bool layerOn(int layer) const { return layerSettings[layer].layerOn; }
    // The channel the layer listens on, 0-15, or -1 for every channel.
    int receiveChannel(int layer) const;
    // True when the layer takes a message (notes, below status 0xB0, also need the key in range).
    bool receives(int layer, uint8_t status, uint8_t data1) const;

    // ---- settings ----
    // Stores a layer row's value (already within its range). True when the row changes what
    // the layers receive or how they assign voices, so the voices must restart.
    bool setLayerRow(int layer, int row, int value);
    void setLayerDetune(uint8_t detune) { layerDetune = detune; }
    void setExtensions(bool on) { extensionsOn = on; }
    bool extensions() const { return extensionsOn; }
    // Copies both layers' settings into their voice models.
    void applySettings();
    // Recomputes the key map: byte n = 1 when a layer that is on covers key n.
    const uint8_t* updateKeyMap();

    // ---- options ----
    void setMpe(bool on);
    void setReleaseAllOfKey(bool on);
    void setMasterTune(uint8_t tune);
    // The key-0 mapping of the scaling mode: key 0 is note 40 and break points are offset by one.
    void setZeroKeyIs40(bool on);
    void setTuningSource(VSQ::NoteTuningSource* source);

    // ---- voices ----
    // Every voice runs the start-up key sequence and every operator level is silenced.
    void restartVoices();
    void allNotesOff();
    // Clears every voice's pitch and key state (writes nothing).
    void resetVoices();
    // All notes off, restart, and voice state cleared: what a change of voice mode does.
    void silence();
    // Mono (controller 126) or poly (127) on both layers, after silencing them.
    void setMono(bool mono);
    // The start-up key sequence is done for every voice of both layers.
    void clearPendingKeyEvents();
    // The voice model of a layer from a patch: operator scaling of one block, or the transpose.
    void applyOperatorState(int layer, int block, const PatchRecord& patch);
    void setTranspose(int layer, const PatchRecord& patch);

    // ---- control ----
    // One control step of both layers.
    void controlStep(const MidiControllerRecord layerRecords[kLayers], const MpeControllerState& mpe);
    void setChipParamBoth(uint64_t id, float value) const;
    int activeNoteCount(int layer) const { return blocks[layer].voiceLogic.countKeysDown(); }

private:
    void silenceOperatorLevels(int layer) const;

    std::vector<ChipEmu*>* emulators;
    LayerBlock blocks[kLayers];
    LayerSettings layerSettings[kLayers];
    uint8_t layerDetune = 0;  // 0-15, +detune on layer A, -detune on layer B
    bool extensionsOn = false;
    uint8_t keyMap[128] = {};
};
