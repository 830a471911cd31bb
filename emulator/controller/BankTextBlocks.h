// The host's editor sees each bank as a key/value text block whose rows are the bank's 32
// slots: the instrument writes the slot names into it, the host writes commands into its rows
// (load a file, rename, copy or move a patch) and hands it back. This file holds the bank side
// of that exchange, the operator clipboard and the numbering of the instrument actions; the
// instrument registers the blocks, tells the host and reloads its layers.
#pragma once

#include "controller/PatchBanks.h"
#include "fileutil/TextBlock.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// Keys of the rows.
inline constexpr const char* kRowCommand = "command";
inline constexpr const char* kRowPath = "path";
inline constexpr const char* kRowFilename = "filename";
inline constexpr const char* kRowSourceBank = "source_cdi";
inline constexpr const char* kRowSourceSlot = "source_slot";
inline constexpr const char* kRowDestBank = "dest_cdi";

// 32 rows, row n = {"filename" = display text of slot n's name}.
TextBlockTable bankNameRows(const PatchRecord bank[kBankSlots]);
// Replaces the whole text of a bank text block (kTextBlockSize bytes) with the name rows.
void writeBankNameRows(void* block, const PatchRecord bank[kBankSlots]);

// A decimal number from a row value within [minimum, maximum]; none for anything else (signs,
// spaces, other characters, empty text, numbers out of range).
std::optional<int> parseRowNumber(const std::string& text, int minimum, int maximum);

// What running a bank's commands changed, for the instrument to pass on: per bank whether its
// names (text block) and its data (SysEx block, layers) must be refreshed, whether the command
// block itself was rewritten, and the status text of each file load in order.
struct BankCommandOutcome {
    std::string blockText;  // the block's text as the host handed it, for the bank's text slot
    std::array<bool, PatchBanks::kBanks> namesChanged{};
    std::array<bool, PatchBanks::kBanks> dataChanged{};
    bool blockRewritten = false;
    std::vector<std::string> loadStatus;
};

// The text of a text block (kTextBlockSize bytes), read only within its area.
std::string textBlockText(const void* block);

// Executes the rows of bank `bank`'s text block (kTextBlockSize bytes, text read only within its
// area): a block without rows resets the bank to init voices; a block with 1-31 rows gets empty
// rows after its last one (an empty row resets its slot); rows name slots 0-31 and carry
// "load", "map_rename", "menu_rename", "copy" or "move". The rows are written back into the
// block, then the remembered files are loaded in slot order. Copies and moves read the banks as
// they were before the first row. Nothing happens for a bank outside 0-3 or a null block.
BankCommandOutcome runBankCommands(PatchBanks& banks, int bank, void* block);

// A full init record: the init voice with extension defaults.
PatchRecord initRecord();

// One operator block and its extension block, copied between operators and layers.
class OperatorClipboard {
public:
    bool full() const { return isFull; }
    // False (clipboard unchanged) for a block outside 0-5.
    bool copyFrom(const PatchRecord& patch, int block);
    // False (patch unchanged) when the clipboard is empty or the block is outside 0-5.
    bool pasteInto(PatchRecord& patch, int block) const;

private:
    bool isFull = false;
    PatchOperator op{};
    PatchExtension ext{};
};

// Instrument actions (master settings 0x20000 + n).
struct InstrumentAction {
    enum Kind {
        None,
        RequestBank,    // 0: ask the hardware for its voice bank
        SendBank,       // 1: send bank 3 to the hardware
        StorePatch,     // 2, 3: store layer's patch into slot value & 31 of its bank
        CopyLayer,      // 4: B into A, 5: A into B (layer = destination)
        RandomPatch,    // 6, 7
        CopyOperator,   // 8-19
        PasteOperator,  // 20-31
    };
    Kind kind = None;
    int layer = 0;
    int block = 0;
    bool needsOn = true;    // runs only for a value other than 0
    bool takesLock = true;  // runs under the chip host's mutex
};
InstrumentAction decodeInstrumentAction(int action);

// What the instrument actions need from the instrument itself.
class InstrumentActionTarget {
public:
    virtual ~InstrumentActionTarget() = default;
    // Sends a complete message to the hardware instrument (no-op without a hardware hook).
    virtual void sendSysex(const uint8_t* data, size_t length) = 0;
    // Stores the layer's current patch into its bank (renamed, selected, reported).
    virtual void storeLayerPatch(int layer, int slot) = 0;
    // Loads the layer's current patch into the layer, hardware echo allowed.
    virtual void loadLayerPatch(int layer) = 0;
    // The "Extensions" setting of the layer, for random patches.
    virtual bool extensionsOn(int layer) const = 0;
};

// Runs instrument action `action` with the setting's value over the banks' current patches.
// The caller holds the chip host's mutex when decodeInstrumentAction(action).takesLock says so.
void runInstrumentAction(int action, double value, PatchBanks& banks, OperatorClipboard& clipboard,
                         InstrumentActionTarget& target);
