/*
 * Drives patch loads and edits between the patch stores, the layers' voice state, the hardware
 * link, host reports and text slots. A load copies the patch into the layer's current record,
 * bounds it, rebuilds operator state and transpose, restarts voices and then reports every
 * parameter. A single edit stores one field, may send it to the hardware, refreshes the
 * parameter's actions and updates only the state that row affects. Bank text blocks and SysEx
 * blocks are handles registered by the host; executeBankBlock pushes command results back into
 * those blocks and reloads the affected layers. The two adapter classes route callbacks from the
 * free SysEx and instrument-action functions back into this loader and live only for one call.
 */
#include "controller/PatchLoader.h"

#include "controller/BankFiles.h"
#include "controller/ChipControllerListener.h"
#include "controller/HardwareLink.h"
#include "controller/LayerState.h"
#include "controller/ParameterSpace.h"
#include "controller/RandomPatch.h"
#include "controller/SysexMessages.h"
#include "fileutil/VirtualFile.h"
#include "framework/SynthBase.h"

#include <climits>

using namespace paramspace;

namespace {

// Bank 3 holds the attached hardware instrument's bank.
constexpr int kHardwareBank = 3;

// Rows whose value acts through the layer-wide scaling state or transpose rather than
// through the per-voice actions.
bool isLayerWideRow(int row)
{
    // Covers the same rows as isScalingRow plus transpose. refreshParameter and the action pass of
    // announceLayerPatch skip these rows, because applyOperatorState and setTranspose carry their
    // effect.
    return (row >= RowBreakPoint && row <= RowRightCurve) || row == RowVelocity || row == RowOutputLevel ||
           row == RowMute || row == RowTranspose;
}

// An edit on these rows changes only the operator's frequency text, not its scaling state.
bool isFrequencyRow(int row) { return row == RowFixedPitch || row == RowCoarse || row == RowFine; }

bool isScalingRow(int row)
{
    return (row >= RowBreakPoint && row <= RowRightCurve) || row == RowVelocity || row == RowOutputLevel ||
           row == RowMute;
}

// Patch-global synth ids (layer A) in the order a patch announcement reports them.
constexpr int kAnnouncedGlobals[] = {576, 577, 578, 579, 580, 581, 582, 583, 608, 609,
                                     610, 592, 593, 594, 595, 596, 597, 598, 611};

// local already includes the layer offset. Example: layer B, operator block 0, row 17 is local 256
// + 17 = 273, so synth id 657.
uint16_t synthIdOfLocal(int local) { return static_cast<uint16_t>(kPatchBase + local); }

class ReceivedSysexTarget final : public ReceivedSysexActions {
public:
    ReceivedSysexTarget(PatchLoader& loader, const HardwareLink& link) : loader(loader), link(link) {}

    void loadHardwareLayerPatch(const PatchRecord& patch) override
    {
        // A hardwareLayer of 2 or more means no layer takes the patch. No echo is sent, because
        // the patch came from the hardware.
        if (link.options().hardwareLayer < static_cast<unsigned>(PatchLoader::kLayers))
            loader.loadPatchIntoLayer(static_cast<int>(link.options().hardwareLayer), patch, false);
    }
    void hardwareBankReplaced() override { loader.writeBankTextBlock(kHardwareBank); }
    void sendSysex(const uint8_t* data, size_t length) override { link.sendRaw(data, length); }
    void applyParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4) override
    {
        loader.applySysexParameterChange(byte2, byte3, byte4);
    }

private:
    PatchLoader& loader;
    const HardwareLink& link;
};

// The extensions flag is captured when the adapter is built, and extensionsOn gives the same
// answer for every layer.
class InstrumentActions final : public InstrumentActionTarget {
public:
    InstrumentActions(PatchLoader& loader, const HardwareLink& link, bool extensions)
        : loader(loader), link(link), extensions(extensions)
    {
    }

    void sendSysex(const uint8_t* data, size_t length) override { link.sendRaw(data, length); }
    void storeLayerPatch(int layer, int slot) override { loader.storeLayerPatch(layer, slot); }
    // Reloading echoes to the hardware, so an action that changed the current patch also reaches
    // the instrument.
    void loadLayerPatch(int layer) override { loader.reloadCurrentPatch(layer); }
    bool extensionsOn(int) const override { return extensions; }

private:
    PatchLoader& loader;
    const HardwareLink& link;
    bool extensions;
};

} // namespace

// ---- loading ---------------------------------------------------------------------------

void PatchLoader::loadInitialPatches()
{
    for (int layer = 0; layer < kLayers; ++layer) {
        // The current record is copied and then initialised, because loadPatchIntoLayer overwrites
        // the current record from its argument.
        PatchRecord patch = *patches.current(layer);
        initVoice(patch);
        loadPatchIntoLayer(layer, patch, false);
    }
}

void PatchLoader::applyWholePatch(int layer)
{
    // Every operator block gets its frequency text and scaling state; transpose is layer-wide and
    // is set once afterwards.
    for (int block = 0; block < kOperatorCount; ++block) {
        updateFrequencyText(layer, block);
        applyOperatorState(layer, block);
    }
    setLayerTranspose(layer);
}

void PatchLoader::loadPatchIntoLayer(int layer, const PatchRecord& patch, bool mayEchoToHardware)
{
    if (layer < 0 || layer >= kLayers)
        return;
    if (mayEchoToHardware && link.options().echoesLayer(layer))
        link.sendSingleVoice(patch);
    // The layer was range-checked above, so current() is non-null here.
    PatchRecord& current = *patches.current(layer);
    current = patch;
    // Bank data may come from anywhere: every field is bounded before the voice model sees it.
    clampPatch(current);
    applyWholePatch(layer);
    // Voices restart only after the new operator state and transpose are in place. The host is
    // told of the values last.
    layers.restartVoices();
    announceLayerPatch(layer);
}

void PatchLoader::reloadCurrentPatch(int layer)
{
    const PatchRecord* current = patches.current(layer);
    if (!current)
        return;
    // A copy, so the argument stays independent of the current record that loadPatchIntoLayer
    // overwrites.
    const PatchRecord patch = *current;
    loadPatchIntoLayer(layer, patch, true);
}

void PatchLoader::loadCommonBankPatch(int index)
{
    const PatchRecord* stored = patches.patch(2, index);
    if (!stored)
        return;
    const PatchRecord patch = *stored;
    const HardwareLinkOptions& options = link.options();
    const int target = options.commonBankTarget;
    // With target -1 (both layers) nothing is sent from here; only a single target layer that
    // sends edits gets the patch.
    if (target >= 0 && link.sendsEditsOf(target))
        link.sendSingleVoice(patch);
    const unsigned targets = options.commonBankLayers();
    // Example: target 0 gives mask 1, so only layer A loads, and without echo because any send
    // already happened above.
    for (int layer = 0; layer < kLayers; ++layer)
        if (targets & (1u << layer))
            loadPatchIntoLayer(layer, patch, false);
}

void PatchLoader::loadBankPatch(int layer, int index)
{
    // select fails for an invalid layer or index, so the patch lookup after it is non-null. The
    // layer number doubles as the bank number.
    if (!patches.select(layer, index))
        return;
    const PatchRecord patch = *patches.patch(layer, index);
    loadPatchIntoLayer(layer, patch, true);
}

void PatchLoader::programChange(int p, bool report)
{
    for (int layer = 0; layer < kLayers; ++layer) {
        loadBankPatch(layer, p);
        if (report)
            reportBankPatch(layer, p);
    }
}

void PatchLoader::reportBankPatch(int layer, int index)
{
    // Reported on layer-global row 0 (bank patch): synth id 128 for layer A, 192 for layer B.
    if (reports)
        reports->parameterChanged(static_cast<uint16_t>(kLayerGlobalBase + kLayerGlobalStride * layer), 0,
                                  static_cast<float>(index));
}

void PatchLoader::selectPatch(int64_t k, void* textBlock, int64_t patchIndex)
{
    if (k < 0 || k >= TextSlots::kCount)
        return;
    // The text handle is registered for any valid slot, even when no patch is loaded.
    textSlots.setHandle(static_cast<int>(k), textBlock);
    if (k >= PatchBanks::kBanks || patchIndex < 0 || patchIndex >= PatchBanks::kSlots)
        return;
    const int bank = static_cast<int>(k);
    const int index = static_cast<int>(patchIndex);
    switch (bank) {
    case 0:
    case 1:
        loadBankPatch(bank, index);
        reportBankPatch(bank, index);
        break;
    case 2:
        // Bank 2 has no layer of its own, so selecting and loading are separate steps.
        patches.select(bank, index);
        loadCommonBankPatch(index);
        break;
    default: {
        patches.select(bank, index);
        const PatchRecord patch = *patches.patch(bank, index);
        const HardwareLinkOptions& options = link.options();
        // Bank 3 is sent to the hardware directly and then loaded without echo, so it is not sent
        // twice.
        if (options.linkEnabled && options.sendToHardware)
            link.sendSingleVoice(patch);
        if (options.hardwareLayer < static_cast<unsigned>(kLayers))
            loadPatchIntoLayer(static_cast<int>(options.hardwareLayer), patch, false);
        break;
    }
    }
}

void PatchLoader::receiveSysexBlock(uint8_t* block, int64_t bank)
{
    if (bank < 0 || bank >= PatchBanks::kBanks)
        return;
    const int number = static_cast<int>(bank);
    patches.setSysexBlock(number, block);
    // An empty block is registered but leaves the bank's records untouched.
    if (block && blockSizeField(block) != kEmptyBlockSize) {
        readBankBlock(block, patches.bank(number)->data());
        writeBankTextBlock(number);
    }
}

// ---- patch parameters ------------------------------------------------------------------

float PatchLoader::recordValue(int layer, int row, int block, bool announce) const
{
    const PatchRecord* patch = patches.current(layer);
    if (!patch)
        return 0.0f;
    const int v = patch->fieldValue(row, block);
    // For announcements, mute is reduced to 0 or 1.
    if (announce && row == RowMute)
        return v != 0 ? 1.0f : 0.0f;
    return static_cast<float>(v);
}

void PatchLoader::giveToActions(uint32_t id, float value)
{
    // Ids beyond the action table are ignored.
    if (id >= synth.parameterActions.size())
        return;
    for (VSQ::ParameterAction& action : synth.parameterActions[id])
        action.setValue(value);
}

void PatchLoader::setPatchParameter(int local, bool fromSysex, float value)
{
    PatchAddress address;
    if (!decodeLocal(local, address))
        return;
    // decodeLocal accepts only local ids 0-511, so the layer is 0 or 1 and current() is non-null.
    PatchRecord* patch = patches.current(address.layer);
    // The record clamps the value to the parameter's range before storing it.
    patch->setField(address.row, address.block, roundParameterValue(value));
    // Edits that came from SysEx are not sent back to the hardware. The value sent is the one
    // stored after clamping, not the raw input.
    if (!fromSysex && link.sendsEditsOf(address.layer))
        link.sendPatchParameterChange(*patch, address.row, address.block,
                                      patch->fieldValue(address.row, address.block));
    // Only SysEx edits are reported to the host; an edit from the host is already known there.
    refreshParameter(local, fromSysex);
    if (isFrequencyRow(address.row))
        updateFrequencyText(address.layer, address.block);
    else if (isScalingRow(address.row))
        applyOperatorState(address.layer, address.block);
    // Transpose is recomputed after every edit, whatever the row.
    setLayerTranspose(address.layer);
}

void PatchLoader::refreshParameter(int local, bool echo)
{
    if (synth.parameterActions.empty())
        return;  // the framework has not built its actions yet
    PatchAddress address;
    if (!decodeLocal(local, address))
        return;
    // A row needs both a record field and a descriptor to have a value; otherwise it is reported
    // as 0.
    const bool hasValue = PatchRecord::hasField(address.row) && patchRowDescriptor(address.row);
    // Without echo, layer-wide rows and rows without value do not reach the actions, because their
    // effect comes through the layer state.
    if (!echo && (!hasValue || isLayerWideRow(address.row)))
        return;
    const float value = hasValue ? recordValue(address.layer, address.row, address.block, false) : 0.0f;
    const uint16_t id = synthIdOfLocal(local);
    if (echo && reports)
        reports->parameterChanged(id, 0, value);
    giveToActions(id, value);
}

void PatchLoader::announceLayerPatch(int layer)
{
    const int layerOffset = kLayerPatchStride * layer;
    if (reports) {
        for (int block = 0; block < kOperatorCount; ++block)
            for (int row = 0; row < RowExtModVolume; ++row)
                reports->parameterChanged(synthIdOfLocal(localId(layer, row, block)), 0,
                                          recordValue(layer, row, block, true));
        // Example: id 608 for layer B becomes 864 and reads local row 224 (algorithm).
        for (int id : kAnnouncedGlobals)
            reports->parameterChanged(static_cast<uint16_t>(id + layerOffset), 0,
                                      recordValue(layer, id - kPatchBase, 0, true));
    }
    // The host reports above are sent even before the framework has built its actions.
    if (synth.parameterActions.empty())
        return;
    for (int inLayer = 0; inLayer < kLayerPatchStride; ++inLayer) {
        PatchAddress address;
        // Every local id of the layer is below 512, so the decode always succeeds. Example:
        // inLayer 40 is block 1, row 8 (break point), and is skipped as layer-wide.
        decodeLocal(layerOffset + inLayer, address);
        if (!patchRowDescriptor(address.row) || !PatchRecord::hasField(address.row) ||
            address.row == RowExtModVolume || isLayerWideRow(address.row))
            continue;
        giveToActions(synthIdOfLocal(layerOffset + inLayer), recordValue(layer, address.row, address.block, false));
    }
}

void PatchLoader::applyOperatorState(int layer, int block)
{
    layers.applyOperatorState(layer, block, *patches.current(layer));
}

void PatchLoader::setLayerTranspose(int layer) { layers.setTranspose(layer, *patches.current(layer)); }

void PatchLoader::rebuildVoiceModels()
{
    for (int layer = 0; layer < kLayers; ++layer) {
        for (int block = 0; block < kOperatorCount; ++block)
            applyOperatorState(layer, block);
        setLayerTranspose(layer);
    }
}

void PatchLoader::applyOperatorScaling(int layer, bool resetRegisters, bool single, int local)
{
    if (layer < 0 || layer >= kLayers)
        return;
    if (single) {
        PatchAddress address;
        // Patch-global rows (192 and above) change no operator, so only the transpose is refreshed
        // for them.
        if (decodeLocal(local, address) && address.row < kPitchEnvRow) {
            if (isFrequencyRow(address.row))
                updateFrequencyText(layer, address.block);
            else if (isScalingRow(address.row))
                applyOperatorState(layer, address.block);
        }
        setLayerTranspose(layer);
    } else {
        applyWholePatch(layer);
    }
    if (resetRegisters)
        layers.restartVoices();
}

void PatchLoader::applySysexParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4)
{
    SysexParameterEdit edits[PatchRecord::kOperators];
    // One message can yield up to one edit per operator on the hardware layer. Each is applied as
    // a SysEx edit, so it is reported to the host but not echoed to the hardware.
    const int count = decodeSysexParameterChange(byte2, byte3, byte4, link.options().hardwareLayer, edits);
    for (int n = 0; n < count; ++n)
        setPatchParameter(edits[n].local, true, static_cast<float>(edits[n].value));
}

// ---- texts -----------------------------------------------------------------------------

void PatchLoader::updateFrequencyText(int layer, int block)
{
    if (layer < 0 || layer >= kLayers || block < 0 || block >= kOperatorCount)
        return;
    setTextSlot(operatorFrequencyText(*patches.current(layer), block), TextSlots::frequencySlot(layer, block));
}

void PatchLoader::setTextSlot(const std::string& text, int slot)
{
    // The host is told only when update reports a change for the slot.
    if (textSlots.update(slot, text) && reports)
        reports->writeTextBlockTree(textSlots.text(slot).c_str(), slot);
}

void PatchLoader::postStatusText(const std::string& text) { setTextSlot(text, TextSlots::kStatus); }

// ---- files and received SysEx ----------------------------------------------------------

int PatchLoader::loadFile(varnel::VirtualFile* file)
{
    std::vector<uint8_t> bytes;
    // Returns 0 for a null file or a failed read. Otherwise the file is only scanned for message
    // texts, which become status texts, and 1 is returned.
    if (!file || !readVirtualFileBytes(*file, bytes))
        return 0;
    for (const std::string& text : sysexMessageTexts(bytes.data(), bytes.size()))
        postStatusText(text);
    return 1;
}

int PatchLoader::saveFile(int64_t index, const char* path) const
{
    // Returns 1 only when the bank index is valid, a path is given and the save succeeds.
    if (!path || index < 0 || index >= PatchBanks::kBanks)
        return 0;
    return saveBankAsSysexFile(patches.bank(static_cast<int>(index))->data(), path) ? 1 : 0;
}

void PatchLoader::loadSysexFileIntoBank(int bank, const std::string& path)
{
    // Invalid bank numbers post no status text.
    if (patches.bank(bank))
        postStatusText(::loadSysexFileIntoBank(patches, bank, path));
}

void PatchLoader::receiveSysex(const uint8_t* data, size_t length, const std::string& backupDirectory)
{
    ReceivedSysexTarget target(*this, link);
    postStatusText(handleReceivedSysex(data, length, link.options(), patches, target, backupDirectory));
}

// ---- bank text blocks ------------------------------------------------------------------

void PatchLoader::runCommands(int64_t k, void* textBlock, bool refreshOnly)
{
    // Handles are registered for any text slot, but only slots 0-3 are banks with commands.
    if (k < 0 || k >= TextSlots::kCount)
        return;
    textSlots.setHandle(static_cast<int>(k), textBlock);
    if (k >= PatchBanks::kBanks)
        return;
    if (refreshOnly)
        writeBankTextBlock(static_cast<int>(k));
    else
        executeBankBlock(static_cast<int>(k), textBlock);
}

bool PatchLoader::writeBankTextBlock(int bank)
{
    const PatchBanks::Bank* records = patches.bank(bank);
    // The host registers its own writable shared blocks as handles.
    void* block = const_cast<void*>(textSlots.handle(bank));
    // False when the bank number is invalid or the host has registered no block for it.
    if (!records || !block)
        return false;
    writeBankNameRows(block, records->data());
    if (reports)
        reports->sharedBlockChanged(block, 1, 0);
    return true;
}

void PatchLoader::executeBankBlock(int bank, void* textBlock)
{
    const BankCommandOutcome outcome = runBankCommands(patches, bank, textBlock);
    // The slot text follows the command outcome even when the block was not rewritten.
    textSlots.update(bank, outcome.blockText);
    if (outcome.blockRewritten && reports)
        reports->sharedBlockChanged(textBlock, 1, 0);
    for (const std::string& status : outcome.loadStatus)
        postStatusText(status);

    for (int j = 0; j < PatchBanks::kBanks; ++j) {
        if (outcome.namesChanged[j])
            writeBankTextBlock(j);
        uint8_t* sysexBlock = patches.sysexBlock(j);
        // A data change on a bank with no registered SysEx block is neither written back nor
        // reloaded.
        if (!outcome.dataChanged[j] || !sysexBlock)
            continue;
        writeBankBlock(patches.bank(j)->data(), sysexBlock);
        switch (j) {
        case 0:
        case 1: {
            const PatchRecord patch = *patches.patch(j, patches.selected(j));
            // Layer banks reload their selected slot with echo, so the hardware also gets the
            // changed patch.
            loadPatchIntoLayer(j, patch, true);
            break;
        }
        case 2: loadCommonBankPatch(patches.selected(j)); break;
        default:
            // Changes to the hardware bank reach the instrument only as a whole bank, and only
            // with bank exchange on.
            if (link.options().linkEnabled && link.options().bankExchange)
                link.sendBank(patches.bank(j)->data());
            break;
        }
    }
}

// ---- instrument actions ----------------------------------------------------------------

void PatchLoader::handleInstrumentAction(uint32_t action, double value)
{
    InstrumentActions target(*this, link, layers.extensions());
    // Action numbers above INT_MAX are passed as -1 instead of being converted.
    const int number = action > static_cast<uint32_t>(INT_MAX) ? -1 : static_cast<int>(action);
    runInstrumentAction(number, value, patches, operatorClipboard, target);
}

void PatchLoader::storeLayerPatch(int layer, int slot)
{
    // Nothing is rewritten or reported when the layer or slot is invalid.
    if (!patches.storeLayerPatch(layer, slot))
        return;
    writeBankTextBlock(layer);
    // The host learns the new slot through the layer's bank-patch row.
    reportBankPatch(layer, slot);
}

void PatchLoader::randomizeLayer(int layer)
{
    PatchRecord* current = patches.current(layer);
    if (!current)
        return;
    // The current record is randomized in place, then reloaded so that it is bounded, echoed to
    // the hardware and announced like any other load.
    randomizePatch(*current, layers.extensions());
    reloadCurrentPatch(layer);
}
