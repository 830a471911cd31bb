// The instrument's processor: the synth framework's synth and the chip host's controller in
// one object. It drives two emulators, one per layer (A on emulator 0, B on emulator 1), each
// with its own voice logic of sixteen voices, and turns MIDI, parameter edits, patches and
// routing into register writes. The control tick (a quantum timer, 372.5 per second of
// emulated time) runs the layer control steps on exact output frames.
//
// Threads: everything runs on the chip host's processing thread under its mutex, except the
// global options and instrument actions, which arrive with the mutex unlocked and lock it
// themselves before touching state the audio thread reads.
#pragma once

#include "controller/BankTextBlocks.h"
#include "controller/ChipController.h"
#include "controller/DX7RegWriteCallback.h"
#include "controller/LayerBlock.h"
#include "controller/PatchBanks.h"
#include "controller/ValueDisplay.h"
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

// One layer's settings as the host edits them (the "A:"/"B:" layer globals).
struct LayerSettings {
    bool layerOn = false;
    bool monophonic = false;
    uint8_t bendRange = 2;
    uint8_t bendStep = 0;
    uint8_t portaTime = 0;
    bool portaGlissando = false;
    bool portaAltMode = false;
    bool portaPedalEnable = true;
    int32_t midiChannel = 0;  // 0 all channels, 1-16 one channel
    uint8_t keyLow = 0;
    uint8_t keyHigh = 127;
    bool sustainPedalEnable = true;
};

class YM_EGS_OPS_CTRL : public VSQ::SynthBase,
                        public VSQ::AutomSlotListener,
                        public ChipController,
                        public ChipCDSysexReceiver,
                        public varnel::QuantumTimer,
                        public DX7RegWriteCallback,
                        public virtual VSQ::ParameterActionListener {
public:
    static constexpr int kLayers = 2;
    static constexpr int kVoices = LayerBlock::kVoices;
    static constexpr double kControlRate = 372.5;  // control ticks per second of emulated time
    static constexpr int64_t kHardwareSysexPort = 33;

    // Throws std::system_error when the process-wide table guard cannot run.
    YM_EGS_OPS_CTRL(std::vector<ChipEmu*>* emulators, ChipControllerListener* listener);
    ~YM_EGS_OPS_CTRL() override;

    // ---- Synth base ----
    void setParameter(uint32_t id, float value) override;
    void midiMessage(uint8_t status, uint8_t data1, uint8_t data2) override;
    void idleHook() override {}
    void clearModulations() override;
    bool addDirectRoute(const VSQ::ModulationRoute& route) override;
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
    void setNoteTuningSource(VSQ::NoteTuningSource* source) override;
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
    void receiveMidi(uint8_t status, uint8_t data1, uint8_t data2) override;
    bool midiInputEnabled() override { return midiInputOn; }
    void runCommands(int64_t k, void* textBlock, bool refreshOnly) override;
    void selectPatch(int64_t k, void* textBlock, int64_t patchIndex) override;
    void receiveSysexBlock(uint8_t* block, int64_t bank) override;
    // Reads the whole file and reports each message's classifier text on the status line, in
    // order; loads nothing. 1 when the whole file could be read.
    int loadFile(int64_t index, varnel::VirtualFile* file) override;
    // Saves bank `index` (0-3) as a voice-bank dump; 1 when every byte was written.
    int saveFile(int64_t index, const char* path) override;
    // SysEx from the MIDI input; the outcome goes to the status line.
    void receiveSysex(const uint8_t* data, size_t length) override;
    void receiveMidiDirect(uint8_t status, uint8_t data1, uint8_t data2) { receiveMidi(status, data1, data2); }
    bool getMidiInputEnabled() const { return midiInputOn; }

    // ---- Quantum timer and register path ----
    int64_t tick(double rate) override { return controlTick(rate); }
    // Runs both layers' control steps; returns the frames until the next tick.
    int64_t controlTick(double rate);
    void writeEgs(uint64_t emulator, uint16_t address, uint8_t data) override;
    void writeOps(uint64_t emulator, uint16_t address, uint8_t data) override;

    // ---- Patches ----
    void loadPatchIntoLayer(int layer, const PatchRecord& patch, bool mayEchoToHardware);
    void loadCommonBankPatch(int index);
    // Reports the layer's bank-patch parameter (synth id 128 + 64 x layer) as `index`.
    void reportBankPatch(int layer, int index);

    // ---- Parameter changes ----
    void setLayerParameter(int n, float value);
    // Local ids of 512 and above are ignored.
    void setPatchParameter(int local, bool fromSysex, float value);
    void refreshParameter(int local, bool echo);
    void announceLayerPatch(int layer);
    void updateFrequencyText(int layer, int block);
    void applyOperatorScaling(int layer, bool resetRegisters, bool single, int local);
    void applyLayerSettings(bool rebuild);
    void updateKeyMap();
    void restartVoices();
    void rebuildVoiceModels();
    void setScalingMode(float value);
    void setTextSlot(const std::string& text, int slot);
    void postStatusText(const std::string& text);

    // ---- Per-voice modulation ----
    // Applies a modulated value of synth id 384-895 to one voice's patch copy and registers.
    // Voices outside 0-15 are ignored.
    void applyVoiceModulation(uint64_t voice, uint32_t id, float value);

    // ---- Hardware instrument ----
    void createHardwareHook();
    void forwardShortMessage(uint8_t status, uint8_t data1, uint8_t data2);

    // ---- Messages to the hardware instrument and the bank text blocks ----
    // Each is sent through the hardware hook; true when a hook took the message.
    bool sendRaw(const uint8_t* data, size_t length);
    bool sendSingleVoice(const PatchRecord& patch);
    bool sendBank(const PatchRecord bank[kBankSlots]);
    bool sendParameterChange(int byte3, int byte4, int value);
    bool sendFunctionParameter(int parameter, int value);
    bool requestDump(int format);
    // A patch edit of `layer` (row and block of its local id, value in its displayed form) as
    // a parameter change; rows without a parameter number send nothing.
    bool sendPatchParameterChange(int layer, int row, int block, int value);
    // A parameter change received from the hardware (bytes 2-4 of its span), applied to the
    // hardware layer and reported to the host without being sent back.
    void applySysexParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4);
    // Rewrites bank `bank`'s text block with its 32 slot names and tells the host; false when
    // the bank has no registered block.
    bool writeBankTextBlock(int bank);

    // ---- Banks, commands and instrument actions ----
    // Executes the command rows of bank `bank`'s text block (bank 0-3), then refreshes the
    // text blocks, SysEx blocks, layers and hardware bank of every bank the rows changed.
    void executeBankBlock(int bank, void* textBlock);
    // Instrument action 0x20000 + action; the caller holds the host's mutex.
    void handleInstrumentAction(uint32_t action, double value);
    // Stores the layer's current patch into slot `slot` of its bank, renamed as a stored
    // edit, selects the slot, rewrites the bank's names and reports the layer's bank patch.
    void storeLayerPatch(int layer, int slot);
    // Replaces the layer's current patch with a random one and loads it, hardware echo allowed.
    void randomizeLayer(int layer);
    // Loads a file into bank 0-3 and reports the outcome on the status line; the caller
    // refreshes the bank's names, SysEx block and layers.
    void loadSysexFileIntoBank(int bank, int slot, const std::string& path);

    // ---- State ----
    double controlCarry = 0.0;
    int64_t reservedFields[4] = {};
    LayerBlock layerBlocks[kLayers];
    int32_t velocityCurve = 0;
    PatchBanks patches;
    LayerSettings settings[kLayers];
    uint8_t layerDetune = 0;     // 0-15, +detune on layer A, -detune on layer B
    bool extensionsOn = false;
    HardwareLinkOptions link;
    bool midiThruToHardware = false;
    bool midiInputOn = false;
    MidiControllerRecord layerRecords[kLayers];
    MpeControllerState mpeState;
    int32_t rpnNumber = 0;       // 14 bits
    int32_t rpnState = 0;        // bit 0 LSB seen, bit 1 MSB seen
    bool programChangeEnabled = false;
    bool mpeMode = false;
    bool randomPowerOn = false;
    bool routingFlags[2] = {};   // the synth base's two layer-mode flags
    TextSlots textSlots;
    OperatorClipboard operatorClipboard;
    uint8_t keyMap[128] = {};

private:
    ChipEmu* emulator(int layer) const;
    void writeChip(int layer, uint16_t address, uint8_t data, uint64_t chip);
    void setChipParamBoth(uint64_t id, float value);
    void silenceOperatorLevels(int layer);
    void resetForModeChange();
    void randomizeEmulators();

    bool layerReceives(int layer, uint8_t status, uint8_t data1) const;
    // The note path shared by the host's events and the engine's MIDI input.
    void normalNotePath(uint8_t status, uint8_t data1, uint8_t data2);
    void mpeNotePath(uint8_t status, uint8_t data1, uint8_t data2);
    // True when the message was an RPN data entry and ends there.
    bool parseRpn(uint8_t status, uint8_t data1, uint8_t data2);
    void rpnDataEntry(int channel, int value, bool lsb);
    void programChange(uint8_t program, bool report);
    void monoPolyChange(bool mono);
    // What follows a key-on that took `voice`: LFO note-on, the framework's note, no start-up sequence.
    void voiceStarted(int layer, int voice, uint8_t key, uint8_t velocity);
    void sustainPedal(uint8_t status, uint8_t value);
    // Stores a controller-array byte in the records of the layers that receive the channel message.
    void storeForReceivingLayers(uint8_t status, int index, uint8_t value);

    void applyOperatorState(int layer, int block);
    void setLayerTranspose(int layer);
    void giveToActions(uint32_t id, float value);
    float recordValue(int layer, int row, int block, bool announce) const;
};
