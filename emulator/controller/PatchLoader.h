// The instrument's patches: the patch stores and banks, their text slots and the operator
// clipboard; loading patches into the layers (from banks, program changes, files, received
// SysEx, bank commands and instrument actions); patch parameter edits; and what the host is
// told about all of it (parameter values, frequency texts, the status line, bank names).
#pragma once

#include "controller/BankTextBlocks.h"
#include "controller/PatchBanks.h"
#include "controller/ValueDisplay.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace VSQ {
class SynthBase;
}
namespace varnel {
class VirtualFile;
}
class ChipControllerListener;
class HardwareLink;
class LayerState;

class PatchLoader {
public:
    static constexpr int kLayers = 2;

    // `synth` holds the parameter actions an edit reaches; `reports` (may be null) hears the
    // values, texts and blocks.
    PatchLoader(LayerState& layers, const HardwareLink& link, VSQ::SynthBase& synth, ChipControllerListener* reports)
        : layers(layers), link(link), synth(synth), reports(reports)
    {
    }

    PatchBanks& banks() { return patches; }
    const PatchBanks& banks() const { return patches; }
    const TextSlots& texts() const { return textSlots; }

    // ---- loading ----
    // Gives each layer its current patch as the init voice and loads it, without hardware echo.
    void loadInitialPatches();
    void loadPatchIntoLayer(int layer, const PatchRecord& patch, bool mayEchoToHardware);
    void loadCommonBankPatch(int index);
    // Selects slot `index` of the layer's bank and loads it, hardware echo allowed.
    void loadBankPatch(int layer, int index);
    // Program change: slot p of banks 0 and 1 into layers A and B; `report` tells the host.
    void programChange(int p, bool report);
    // Reports the layer's bank-patch parameter (synth id 128 + 64 x layer) as `index`.
    void reportBankPatch(int layer, int index);
    void selectPatch(int64_t k, void* textBlock, int64_t patchIndex);
    void receiveSysexBlock(uint8_t* block, int64_t bank);

    // ---- patch parameters ----
    // Local ids of 512 and above are ignored.
    void setPatchParameter(int local, bool fromSysex, float value);
    void refreshParameter(int local, bool echo);
    void announceLayerPatch(int layer);
    void applyOperatorScaling(int layer, bool resetRegisters, bool single, int local);
    // Both layers' voice models from their current patches.
    void rebuildVoiceModels();
    // A parameter change received from the hardware (bytes 2-4 of its span), applied to the
    // hardware layer and reported to the host without being sent back.
    void applySysexParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4);

    // ---- texts ----
    void updateFrequencyText(int layer, int block);
    void setTextSlot(const std::string& text, int slot);
    void postStatusText(const std::string& text);

    // ---- files, SysEx, bank text blocks and instrument actions ----
    int loadFile(varnel::VirtualFile* file);
    int saveFile(int64_t index, const char* path) const;
    void loadSysexFileIntoBank(int bank, const std::string& path);
    void receiveSysex(const uint8_t* data, size_t length, const std::string& backupDirectory);
    void runCommands(int64_t k, void* textBlock, bool refreshOnly);
    // Executes the command rows of bank `bank`'s text block (bank 0-3), then refreshes the
    // text blocks, SysEx blocks, layers and hardware bank of every bank the rows changed.
    void executeBankBlock(int bank, void* textBlock);
    // Rewrites bank `bank`'s text block with its 32 slot names and tells the host; false when
    // the bank has no registered block.
    bool writeBankTextBlock(int bank);
    // Instrument action 0x20000 + action; the caller holds the host's mutex.
    void handleInstrumentAction(uint32_t action, double value);
    // Stores the layer's current patch into slot `slot` of its bank, renamed as a stored
    // edit, selects the slot, rewrites the bank's names and reports the layer's bank patch.
    void storeLayerPatch(int layer, int slot);
    // Replaces the layer's current patch with a random one and loads it, hardware echo allowed.
    void randomizeLayer(int layer);
    // Loads the layer's current patch into the layer again (after an edit of the record
    // itself), hardware echo allowed.
    void reloadCurrentPatch(int layer);

private:
    float recordValue(int layer, int row, int block, bool announce) const;
    void giveToActions(uint32_t id, float value);
    void applyOperatorState(int layer, int block);
    void setLayerTranspose(int layer);
    // Frequency texts and scaling state of every operator and the transpose of a layer.
    void applyWholePatch(int layer);

    LayerState& layers;
    const HardwareLink& link;
    VSQ::SynthBase& synth;
    ChipControllerListener* reports;

    PatchBanks patches;
    TextSlots textSlots;
    OperatorClipboard operatorClipboard;
};
