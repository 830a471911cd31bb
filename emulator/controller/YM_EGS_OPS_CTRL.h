// The instrument's processor: the synth framework's synth and the chip host's controller in
// one object. It drives two emulators, one per layer (A on emulator 0, B on emulator 1), each
// with its own voice logic of sixteen voices, and turns MIDI, parameter edits, patches and
// routing into register writes. The control tick (a quantum timer, 372.5 per second of
// emulated time) runs the layer control steps on exact output frames.
//
// The facade keeps the operations the chip host and the framework call; the work and the state
// live in its collaborators: the layers (LayerState), MIDI input (MidiInput), the hardware
// link (HardwareLink), the patches (PatchLoader) and per-voice modulation (VoiceModulation).
//
// Threads: everything runs on the chip host's processing thread under its mutex, except the
// global options and instrument actions, which arrive with the mutex unlocked and lock it
// themselves before touching state the audio thread reads.
#pragma once

#include "controller/ChipController.h"
#include "controller/DX7RegWriteCallback.h"
#include "controller/GlobalOption.h"
#include "controller/HardwareLink.h"
#include "controller/LayerState.h"
#include "controller/MidiInput.h"
#include "controller/PatchLoader.h"
#include "controller/VoiceModulation.h"
#include "quantum/QuantumTimer.h"
#include "framework/SynthBase.h"

#include <cstdint>
#include <string>
#include <vector>

// Receives the host's SysEx shared block that mirrors a bank.
class ChipCDSysexReceiver {
public:
    virtual void receiveSysexBlock(uint8_t* block, int64_t bank) = 0;

protected:
    ~ChipCDSysexReceiver() = default;
};

class YM_EGS_OPS_CTRL : public VSQ::SynthBase,
                        public VSQ::AutomSlotListener,
                        public ChipController,
                        public ChipCDSysexReceiver,
                        public varnel::QuantumTimer,
                        public DX7RegWriteCallback,
                        public virtual VSQ::ParameterActionListener {
public:
    static constexpr int kLayers = LayerState::kLayers;
    static constexpr int kVoices = LayerState::kVoices;
    static constexpr double kControlRate = 372.5;  // control ticks per second of emulated time
    static constexpr int64_t kHardwareSysexPort = 33;

    // Throws std::system_error when the process-wide table guard cannot run.
    YM_EGS_OPS_CTRL(std::vector<ChipEmu*>* emulators, ChipControllerListener* listener);
    ~YM_EGS_OPS_CTRL() override;

    // ---- Synth base ----
    void setParameter(uint32_t id, float value) override;
    void midiMessage(uint8_t status, uint8_t data1, uint8_t data2) override { midi.midiMessage(status, data1, data2); }
    void idleHook() override {}
    void clearModulations() override { voiceModulation.clearRoutes(); }
    bool addDirectRoute(const VSQ::ModulationRoute& route) override { return voiceModulation.addDirectRoute(route); }
    void routeTargetAdded(int32_t kind, uint64_t index, uint32_t id) override;
    int getActiveNoteCount(uint64_t layer) override;
    int getPolyphony(uint64_t) override { return kVoices; }
    int getHeldNoteCount(uint64_t layer) override { return getActiveNoteCount(layer); }
    float getPitchHz(uint64_t layer, uint64_t voice) override;

    // ---- Master settings ----
    void setMasterSetting1(float) override {}
    void setMasterSetting2(float) override {}
    void setMasterSetting3(int64_t) override {}
    void setMasterSetting6(bool) override {}
    void setMasterSetting4(float) override {}
    void setNoteTuningSource(VSQ::NoteTuningSource* source) override { layers.setTuningSource(source); }
    void setMasterSetting7(uint32_t mode) override;
    void setMasterSetting11(int8_t) override {}
    void setMasterSetting9(bool) override {}
    void setGlobalOption(uint32_t id, varnel::Mutex* lock, double value) override;
    // Instrument actions (request/send bank, store, copy, randomise, operator clipboard).
    void setGlobalOption2(uint32_t action, varnel::Mutex* lock, double value) override;

    // ---- Framework listeners ----
    void automSlotChanged(uint64_t slot, uint16_t subId, uint32_t kind, float value) override;
    void parameterModulated(float value, uint64_t voice, uint16_t id, bool modulated) override;

    // ---- Chip controller ----
    void initInstrument() override;
    int startProcessing() override;
    void receiveMidi(uint8_t status, uint8_t data1, uint8_t data2) override { midi.receiveMidi(status, data1, data2); }
    bool midiInputEnabled() override { return midi.inputEnabled(); }
    void runCommands(int64_t k, void* textBlock, bool refreshOnly) override
    {
        loader.runCommands(k, textBlock, refreshOnly);
    }
    void selectPatch(int64_t k, void* textBlock, int64_t patchIndex) override
    {
        loader.selectPatch(k, textBlock, patchIndex);
    }
    void receiveSysexBlock(uint8_t* block, int64_t bank) override { loader.receiveSysexBlock(block, bank); }
    // Reads the whole file and reports each message's classifier text on the status line, in
    // order; loads nothing. 1 when the whole file could be read.
    int loadFile(int64_t, varnel::VirtualFile* file) override { return loader.loadFile(file); }
    // Saves bank `index` (0-3) as a voice-bank dump; 1 when every byte was written.
    int saveFile(int64_t index, const char* path) override { return loader.saveFile(index, path); }
    // SysEx from the MIDI input; the outcome goes to the status line.
    void receiveSysex(const uint8_t* data, size_t length) override
    {
        loader.receiveSysex(data, length, directory());
    }
    void receiveMidiDirect(uint8_t status, uint8_t data1, uint8_t data2) { receiveMidi(status, data1, data2); }
    bool getMidiInputEnabled() const { return midi.inputEnabled(); }

    // ---- Quantum timer and register path ----
    int64_t tick(double rate) override { return controlTick(rate); }
    // Runs both layers' control steps; returns the frames until the next tick.
    int64_t controlTick(double rate);
    void writeEgs(uint64_t emulator, uint16_t address, uint8_t data) override;
    void writeOps(uint64_t emulator, uint16_t address, uint8_t data) override;

    // ---- Patches ----
    void loadPatchIntoLayer(int layer, const PatchRecord& patch, bool mayEchoToHardware)
    {
        loader.loadPatchIntoLayer(layer, patch, mayEchoToHardware);
    }
    void loadCommonBankPatch(int index) { loader.loadCommonBankPatch(index); }

    // ---- Parameter changes ----
    void setLayerParameter(int n, float value);
    // Local ids of 512 and above are ignored.
    void setPatchParameter(int local, bool fromSysex, float value)
    {
        loader.setPatchParameter(local, fromSysex, value);
    }
    void refreshParameter(int local, bool echo) { loader.refreshParameter(local, echo); }
    void announceLayerPatch(int layer) { loader.announceLayerPatch(layer); }
    void updateFrequencyText(int layer, int block) { loader.updateFrequencyText(layer, block); }
    void applyOperatorScaling(int layer, bool resetRegisters, bool single, int local)
    {
        loader.applyOperatorScaling(layer, resetRegisters, single, local);
    }
    // Copies both layers' settings into the voice model; with `rebuild` also rebuilds both
    // voice models and restarts every voice.
    void applyLayerSettings(bool rebuild);
    void updateKeyMap();
    void restartVoices() { layers.restartVoices(); }
    void setTextSlot(const std::string& text, int slot) { loader.setTextSlot(text, slot); }

    // ---- Per-voice modulation ----
    // Applies a modulated value of synth id 384-895 to one voice's patch copy and registers.
    // Voices outside 0-15 are ignored.
    void applyVoiceModulation(uint64_t voice, uint32_t id, float value) { voiceModulation.apply(voice, id, value); }

    // ---- Hardware instrument ----
    void createHardwareHook();
    void forwardShortMessage(uint8_t status, uint8_t data1, uint8_t data2) const
    {
        link.forwardShortMessage(status, data1, data2);
    }
    bool sendSingleVoice(const PatchRecord& patch) const { return link.sendSingleVoice(patch); }
    // A parameter change received from the hardware (bytes 2-4 of its span), applied to the
    // hardware layer and reported to the host without being sent back.
    void applySysexParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4)
    {
        loader.applySysexParameterChange(byte2, byte3, byte4);
    }
    bool writeBankTextBlock(int bank) { return loader.writeBankTextBlock(bank); }

    // ---- Banks and instrument actions ----
    void storeLayerPatch(int layer, int slot) { loader.storeLayerPatch(layer, slot); }
    void randomizeLayer(int layer) { loader.randomizeLayer(layer); }
    // Loads a file into bank 0-3 and reports the outcome on the status line; the caller
    // refreshes the bank's names, SysEx block and layers.
    void loadSysexFileIntoBank(int bank, int, const std::string& path) { loader.loadSysexFileIntoBank(bank, path); }

    // ---- Collaborators, for inspection ----
    const LayerState& layerState() const { return layers; }
    const MidiInput& midiInput() const { return midi; }
    const HardwareLink& hardwareLink() const { return link; }
    const PatchLoader& patchLoader() const { return loader; }
    // The patch stores and banks; a host may edit records in place and load them.
    PatchBanks& patches() { return loader.banks(); }
    const PatchBanks& patches() const { return loader.banks(); }
    bool randomPowerOnEnabled() const { return randomPowerOn; }

private:
    void writeChip(uint64_t layer, uint16_t address, uint8_t data, uint64_t chip);
    void randomizeEmulators();

    // Declared in construction order: each collaborator gets the ones above it.
    LayerState layers;
    HardwareLink link;
    PatchLoader loader;
    MidiInput midi;
    VoiceModulation voiceModulation;
    double controlCarry = 0.0;
    bool randomPowerOn = false;
    bool routingFlags[2] = {};  // the synth base's two layer-mode flags
};
