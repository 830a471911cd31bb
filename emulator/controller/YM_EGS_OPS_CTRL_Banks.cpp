// Voices entering and leaving the instrument: files, SysEx from the MIDI input, the host's
// bank text blocks and the editor's instrument actions. The bank-side work lives with the
// bank-file and text-block code; here the instrument reports the outcome, refreshes what the
// host shows and reloads the layers that play the changed banks.
#include "controller/YM_EGS_OPS_CTRL.h"

#include "controller/BankFiles.h"
#include "controller/ChipControllerListener.h"
#include "controller/RandomPatch.h"
#include "controller/SysexMessages.h"
#include "fileutil/VirtualFile.h"

#include <climits>

namespace {

// Bank 3 mirrors the hardware. A replaced hardware bank rewrites its text block, and changed data
// goes to the hardware only while the link allows bank exchange.
constexpr int kHardwareBank = 3;

// Loads the layer's current patch into the layer again (after an edit of the record itself),
// hardware echo allowed.
void reloadCurrentPatch(YM_EGS_OPS_CTRL& c, int layer)
{
    const PatchRecord* current = c.patches.current(layer);
    // A layer with no current record reloads nothing.
    if (!current)
        return;
    // The load works from a local copy of the record rather than from the stored one.
    const PatchRecord patch = *current;
    c.loadPatchIntoLayer(layer, patch, true);
}

class ReceivedSysexTarget final : public ReceivedSysexActions {
public:
    explicit ReceivedSysexTarget(YM_EGS_OPS_CTRL& c) : ctrl(c) {}

    void loadHardwareLayerPatch(const PatchRecord& patch) override
    {
        // A hardware-layer index past the layer count drops the patch. The load is never echoed
        // back to the hardware.
        if (ctrl.link.hardwareLayer < static_cast<unsigned>(YM_EGS_OPS_CTRL::kLayers))
            ctrl.loadPatchIntoLayer(static_cast<int>(ctrl.link.hardwareLayer), patch, false);
    }
    void hardwareBankReplaced() override { ctrl.writeBankTextBlock(kHardwareBank); }
    void sendSysex(const uint8_t* data, size_t length) override { ctrl.sendRaw(data, length); }
    void applyParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4) override
    {
        ctrl.applySysexParameterChange(byte2, byte3, byte4);
    }

private:
    YM_EGS_OPS_CTRL& ctrl;
};

class InstrumentActions final : public InstrumentActionTarget {
public:
    explicit InstrumentActions(YM_EGS_OPS_CTRL& c) : ctrl(c) {}

    void sendSysex(const uint8_t* data, size_t length) override { ctrl.sendRaw(data, length); }
    void storeLayerPatch(int layer, int slot) override { ctrl.storeLayerPatch(layer, slot); }
    void loadLayerPatch(int layer) override { reloadCurrentPatch(ctrl, layer); }
    bool extensionsOn(int) const override { return ctrl.extensionsOn; }

private:
    YM_EGS_OPS_CTRL& ctrl;
};

} // namespace

// ---- files -----------------------------------------------------------------------------

int YM_EGS_OPS_CTRL::loadFile(int64_t, varnel::VirtualFile* file)
{
    std::vector<uint8_t> bytes;
    if (!file || !readVirtualFileBytes(*file, bytes))
        return 0;
    for (const std::string& text : sysexMessageTexts(bytes.data(), bytes.size()))
        postStatusText(text);
    return 1;
}

int YM_EGS_OPS_CTRL::saveFile(int64_t index, const char* path)
{
    // A null path, or a bank index outside the bank count, returns 0 without writing anything.
    if (!path || index < 0 || index >= PatchBanks::kBanks)
        return 0;
    return saveBankAsSysexFile(patches.bank(static_cast<int>(index))->data(), path) ? 1 : 0;
}

void YM_EGS_OPS_CTRL::loadSysexFileIntoBank(int bank, int, const std::string& path)
{
    // A bank index that has no bank posts nothing.
    if (patches.bank(bank))
        postStatusText(::loadSysexFileIntoBank(patches, bank, path));
}

// ---- received SysEx --------------------------------------------------------------------

void YM_EGS_OPS_CTRL::receiveSysex(const uint8_t* data, size_t length)
{
    ReceivedSysexTarget target(*this);
    postStatusText(handleReceivedSysex(data, length, link, patches, target, directory));
}

void YM_EGS_OPS_CTRL::applySysexParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4)
{
    SysexParameterEdit edits[PatchRecord::kOperators];
    // The decoder fills at most one edit per operator and returns how many it filled. Each edit is
    // applied with fromSysex set, so it is not sent back.
    const int count = decodeSysexParameterChange(byte2, byte3, byte4, link.hardwareLayer, edits);
    for (int n = 0; n < count; ++n)
        setPatchParameter(edits[n].local, true, static_cast<float>(edits[n].value));
}

// ---- bank text blocks ------------------------------------------------------------------

void YM_EGS_OPS_CTRL::executeBankBlock(int bank, void* textBlock)
{
    const BankCommandOutcome outcome = runBankCommands(patches, bank, textBlock);
    textSlots.update(bank, outcome.blockText);
    // The host is told the shared block changed only when the commands rewrote it.
    if (outcome.blockRewritten && listener)
        listener->sharedBlockChanged(textBlock, 1, 0);
    for (const std::string& status : outcome.loadStatus)
        postStatusText(status);

    for (int j = 0; j < PatchBanks::kBanks; ++j) {
        // Names are refreshed even for banks whose data did not change.
        if (outcome.namesChanged[j])
            writeBankTextBlock(j);
        uint8_t* sysexBlock = patches.sysexBlock(j);
        // A bank whose data is unchanged, or that has no SysEx block, is neither rewritten nor
        // reloaded.
        if (!outcome.dataChanged[j] || !sysexBlock)
            continue;
        writeBankBlock(patches.bank(j)->data(), sysexBlock);
        // Banks 0 and 1 reload their own layer with that bank's selected patch. Bank 2 reloads the
        // common patch by its selected index. Bank 3 is sent out only with the link and bank
        // exchange both on.
        switch (j) {
        case 0:
        case 1: {
            const PatchRecord patch = *patches.patch(j, patches.selected(j));
            loadPatchIntoLayer(j, patch, true);
            break;
        }
        case 2: loadCommonBankPatch(patches.selected(j)); break;
        default:
            if (link.linkEnabled && link.bankExchange)
                sendBank(patches.bank(j)->data());
            break;
        }
    }
}

// ---- instrument actions ----------------------------------------------------------------

void YM_EGS_OPS_CTRL::handleInstrumentAction(uint32_t action, double value)
{
    InstrumentActions target(*this);
    // Action numbers above INT_MAX become -1 instead of wrapping to another negative number.
    const int number = action > static_cast<uint32_t>(INT_MAX) ? -1 : static_cast<int>(action);
    runInstrumentAction(number, value, patches, operatorClipboard, target);
}

void YM_EGS_OPS_CTRL::storeLayerPatch(int layer, int slot)
{
    // A failed store leaves the text block and the host report untouched.
    if (!patches.storeLayerPatch(layer, slot))
        return;
    writeBankTextBlock(layer);
    reportBankPatch(layer, slot);
}

void YM_EGS_OPS_CTRL::randomizeLayer(int layer)
{
    PatchRecord* current = patches.current(layer);
    if (!current)
        return;
    // The current record is randomized in place and then reloaded into the layer.
    randomizePatch(*current, extensionsOn);
    reloadCurrentPatch(*this, layer);
}
