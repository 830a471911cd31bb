/*
 * Carries out the host's commands written into a bank's text block, and the numbered instrument
 * actions. runBankCommands decodes the block's rows and applies renames, copies and moves at once,
 * reading copies from a snapshot of all banks. It then writes the rows back, and only after that
 * loads the files named by "load" rows, reporting which banks' names and data changed.
 * decodeInstrumentAction maps an action number to a kind, layer and operator block.
 * runInstrumentAction runs that action on the banks' current patches, an OperatorClipboard and the
 * instrument's InstrumentActionTarget.
 */
#include "controller/BankTextBlocks.h"

#include "controller/BankFiles.h"
#include "controller/RandomPatch.h"
#include "controller/SysexMessages.h"
#include "controller/ValueDisplay.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Row numbers are unsigned, so a row keyed 32 or above is not a slot and runBankCommands skips it.
bool isSlot(uint32_t row)
{
    return row < uint32_t(kBankSlots);
}

// Null when the key is absent, so callers can tell a missing value from an empty one.
const std::string* rowValue(const TextBlockRow& row, const char* key)
{
    const auto it = row.find(key);
    return it == row.end() ? nullptr : &it->second;
}

// The field is filled with spaces first, so a short text leaves none of the old name behind; text
// longer than the field is cut, and no terminator is written.
void setName(PatchRecord& patch, const std::string& text)
{
    std::memset(patch.name, ' ', PatchRecord::kNameLength);
    std::memcpy(patch.name, text.data(), std::min(text.size(), PatchRecord::kNameLength));
}

struct CopyRequest {
    int sourceBank;
    int sourceSlot;
    int destBank;
};

// The three numeric keys of a "copy" or "move" row, each a number in its range.
std::optional<CopyRequest> copyRequest(const TextBlockRow& row)
{
    // A missing key, or a value that is not decimal or is out of range, rejects the row, and
    // runBankCommands then leaves it as it is.
    const std::string* sourceBank = rowValue(row, kRowSourceBank);
    const std::string* sourceSlot = rowValue(row, kRowSourceSlot);
    const std::string* destBank = rowValue(row, kRowDestBank);
    if (!sourceBank || !sourceSlot || !destBank)
        return std::nullopt;
    const auto sb = parseRowNumber(*sourceBank, 0, PatchBanks::kBanks - 1);
    const auto ss = parseRowNumber(*sourceSlot, 0, kBankSlots - 1);
    const auto db = parseRowNumber(*destBank, 0, PatchBanks::kBanks - 1);
    if (!sb || !ss || !db)
        return std::nullopt;
    return CopyRequest{*sb, *ss, *db};
}

// Sets both flags, so the instrument refreshes the bank's name block and its data.
void markChanged(BankCommandOutcome& outcome, int bank)
{
    outcome.namesChanged[bank] = true;
    outcome.dataChanged[bank] = true;
}

}  // namespace

// clear runs first, so initVoice starts from a cleared record.
PatchRecord initRecord()
{
    PatchRecord patch;
    patch.clear();
    initVoice(patch);
    return patch;
}

TextBlockTable bankNameRows(const PatchRecord bank[kBankSlots])
{
    TextBlockTable rows;
    for (int slot = 0; slot < kBankSlots; ++slot)
        rows[uint32_t(slot)][kRowFilename] = nameDisplayText(bank[slot].name);
    return rows;
}

void writeBankNameRows(void* block, const PatchRecord bank[kBankSlots])
{
    encodeTextBlock(block, bankNameRows(bank));
}

// More than nine digits is rejected before converting, so value stays below 1,000,000,000 and
// cannot overflow int. With range 0-31, "07" gives 7, while "-1", " 3" and "32" give none.
std::optional<int> parseRowNumber(const std::string& text, int minimum, int maximum)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

std::string textBlockText(const void* block)
{
    if (!block)
        return {};
    // The text starts after the header and may fill the whole area without a terminator; strnlen
    // stops at the area's end, so nothing past the block is read.
    const char* area = static_cast<const char*>(block) + kTextBlockHeaderSize;
    return std::string(area, strnlen(area, kTextBlockAreaSize));
}

BankCommandOutcome runBankCommands(PatchBanks& banks, int bank, void* block)
{
    BankCommandOutcome outcome;
    PatchBanks::Bank* target = banks.bank(bank);
    if (!target || !block)
        return outcome;

    // Taken before the block is rewritten below, so it is the text as the host handed it.
    outcome.blockText = textBlockText(block);
    TextBlockTable rows;
    decodeTextBlock(block, rows, false);
    // A block with no rows resets every slot and returns without rewriting the block, so
    // blockRewritten stays false.
    if (rows.empty()) {
        target->fill(initRecord());
        markChanged(outcome, bank);
        return outcome;
    }
    // A block that names fewer slots than the bank has resets the slots after its last row.
    const size_t present = rows.size();
    // Keys are sorted, so rbegin holds the highest row number. With rows 0-9, present is 10 and
    // last is 9, and rows 10-31 are added empty. Gaps are not filled: with rows 0 and 5, rows 6-35
    // are added, and those past 31 are skipped below.
    const uint32_t last = rows.rbegin()->first;
    for (size_t n = present; n < size_t(kBankSlots); ++n)
        rows[last + uint32_t(n - present + 1)];

    // Copies and moves read this snapshot, so a slot changed by an earlier row still gives its
    // voice as it was before the first row.
    std::array<PatchBanks::Bank, PatchBanks::kBanks> snapshot;
    for (int b = 0; b < PatchBanks::kBanks; ++b)
        snapshot[b] = *banks.bank(b);
    // Keyed by slot, so the loads run in slot order after the rewrite, with one path per slot.
    std::map<int, std::string> loads;

    for (auto& [number, row] : rows) {
        if (!isSlot(number))
            continue;
        const int slot = int(number);
        // An empty row, including each one added above, resets its slot; only dataChanged is set
        // for it.
        if (row.empty()) {
            (*target)[slot] = initRecord();
            outcome.dataChanged[bank] = true;
            continue;
        }
        const std::string* command = rowValue(row, kRowCommand);
        if (!command)
            continue;
        // The path value is emptied in the row that is written back; the file itself is loaded
        // only after the rewrite.
        if (*command == "load") {
            if (auto it = row.find(kRowPath); it != row.end()) {
                loads[slot] = it->second;
                it->second.clear();
                markChanged(outcome, bank);
            }
        } else if (*command == "map_rename" || *command == "menu_rename") {
            const std::string* name = rowValue(row, kRowFilename);
            if (!name)
                continue;
            setName((*target)[slot], *name);
            if (*command == "menu_rename")
                if (PatchRecord* current = bank < PatchBanks::kLayers ? banks.current(bank) : nullptr)
                    setName(*current, *name);
            row.erase(kRowCommand);
            markChanged(outcome, bank);
        } else if (*command == "copy" || *command == "move") {
            const auto request = copyRequest(row);
            if (!request)
                continue;
            // A copy onto the same bank and slot only strips the four command keys, keeping the
            // row's other values, such as its filename.
            if (request->destBank == request->sourceBank && request->sourceSlot == slot) {
                for (const char* key : {kRowCommand, kRowSourceBank, kRowSourceSlot, kRowDestBank})
                    row.erase(key);
                continue;
            }
            const bool move = *command == "move";
            // The row is emptied. The voice goes to this row's slot in destBank, not to
            // sourceSlot: a row at slot 4 with source 1/7 and dest 2 writes bank 2 slot 4.
            row.clear();
            *banks.patch(request->destBank, slot) = snapshot[request->sourceBank][request->sourceSlot];
            markChanged(outcome, request->destBank);
            // A move then resets the source slot in the live banks; later rows still copy from the
            // snapshot.
            if (move)
                *banks.patch(request->sourceBank, request->sourceSlot) = initRecord();
        }
    }

    // The rows are written back before any load runs.
    encodeTextBlock(block, rows);
    outcome.blockRewritten = true;

    // loadSysexFileIntoBank takes no slot: each load fills slot 0 or all 32 slots of this bank.
    // With several load rows, a later load that succeeds overwrites an earlier one.
    for (const auto& [slot, path] : loads) {
        outcome.loadStatus.push_back(loadSysexFileIntoBank(banks, bank, path));
        markChanged(outcome, bank);
    }
    return outcome;
}

// The operator and its extension block are taken together, so a paste restores both.
bool OperatorClipboard::copyFrom(const PatchRecord& patch, int block)
{
    if (block < 0 || block >= PatchRecord::kOperators)
        return false;
    op = patch.op[block];
    ext = patch.ext[block];
    isFull = true;
    return true;
}

bool OperatorClipboard::pasteInto(PatchRecord& patch, int block) const
{
    if (!isFull || block < 0 || block >= PatchRecord::kOperators)
        return false;
    patch.op[block] = op;
    patch.ext[block] = ext;
    return true;
}

InstrumentAction decodeInstrumentAction(int action)
{
    constexpr int kOperatorsPerLayer = PatchRecord::kOperators;
    constexpr int kFirstCopy = 8;
    constexpr int kFirstPaste = kFirstCopy + 2 * kOperatorsPerLayer;
    constexpr int kEnd = kFirstPaste + 2 * kOperatorsPerLayer;
    InstrumentAction a;
    switch (action) {
    case 0: a.kind = InstrumentAction::RequestBank; return a;
    case 1: a.kind = InstrumentAction::SendBank; return a;
    case 2:
    case 3:
        // StorePatch clears needsOn, so a value of 0 still stores, into slot 0.
        a.kind = InstrumentAction::StorePatch;
        a.layer = action - 2;
        a.needsOn = false;
        return a;
    case 4:
    case 5:
        a.kind = InstrumentAction::CopyLayer;
        a.layer = action - 4;
        return a;
    case 6:
    case 7:
        a.kind = InstrumentAction::RandomPatch;
        a.layer = action - 6;
        return a;
    default: break;
    }
    // With six operators per layer, 8-19 copy and 20-31 paste. For example, 15 gives a copy with
    // layer (15-8)/6 = 1 and block 7%6 = 1, and 25 gives a paste with layer (25-20)/6 = 0 and
    // block 5.
    if (action >= kFirstCopy && action < kFirstPaste) {
        a.kind = InstrumentAction::CopyOperator;
        a.layer = (action - kFirstCopy) / kOperatorsPerLayer;
        a.block = (action - kFirstCopy) % kOperatorsPerLayer;
        a.takesLock = false;
    } else if (action >= kFirstPaste && action < kEnd) {
        a.kind = InstrumentAction::PasteOperator;
        a.layer = (action - kFirstPaste) / kOperatorsPerLayer;
        a.block = (action - kFirstPaste) % kOperatorsPerLayer;
    } else {
        // Unknown numbers, negatives included, keep kind None and need neither a nonzero value nor
        // the lock.
        a.needsOn = false;
        a.takesLock = false;
    }
    return a;
}

void runInstrumentAction(int action, double value, PatchBanks& banks, OperatorClipboard& clipboard,
                         InstrumentActionTarget& target)
{
    const InstrumentAction a = decodeInstrumentAction(action);
    // Only StorePatch runs for a value of 0.
    if (a.kind == InstrumentAction::None || (a.needsOn && value == 0.0))
        return;
    // Read before the switch for the kinds that edit a layer's patch; RequestBank and SendBank
    // keep layer 0.
    PatchRecord* current = banks.current(a.layer);
    switch (a.kind) {
    case InstrumentAction::RequestBank: {
        uint8_t request[kDumpRequestSize];
        buildDumpRequest(SysexVoiceBank, request);
        target.sendSysex(request, sizeof request);
        break;
    }
    case InstrumentAction::SendBank: {
        uint8_t dump[kBulkDumpSize];
        // Sends the last bank, index kBanks - 1, as one bulk dump.
        buildBulkDump(banks.bank(PatchBanks::kBanks - 1)->data(), dump);
        target.sendSysex(dump, sizeof dump);
        break;
    }
    case InstrumentAction::StorePatch: {
        // Any value stores: the slot is its low five bits; values no integer holds (NaN
        // included) count as slot 0.
        const bool integral = value > -2147483649.0 && value < 2147483648.0;
        // 35.0 gives 35 & 31 = 3, 35.9 truncates to the same 3, -1.0 gives 31, and 1e12 fails the
        // range test and gives 0.
        const int slot = integral ? int(int64_t(value) & (kBankSlots - 1)) : 0;
        target.storeLayerPatch(a.layer, slot);
        break;
    }
    case InstrumentAction::CopyLayer:
        // Layer 0 takes layer 1's patch, or the reverse, and then the destination layer is
        // reloaded.
        banks.setCurrent(a.layer, *banks.current(1 - a.layer));
        target.loadLayerPatch(a.layer);
        break;
    case InstrumentAction::RandomPatch:
        randomizePatch(*current, target.extensionsOn(a.layer));
        target.loadLayerPatch(a.layer);
        break;
    case InstrumentAction::CopyOperator:
        clipboard.copyFrom(*current, a.block);
        break;
    case InstrumentAction::PasteOperator:
        // The layer reloads only when the paste happened, which needs a filled clipboard and a
        // valid block.
        if (clipboard.pasteInto(*current, a.block))
            target.loadLayerPatch(a.layer);
        break;
    default:
        break;
    }
}
