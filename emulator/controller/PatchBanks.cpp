/*
 * Implements the accessors of the patch stores. Each accessor tests its indexes with inRange and,
 * when one is out of range, returns null, false or slot 0 instead of touching the arrays.
 * storeLayerPatch ties the stores together: it copies a layer's current patch into the bank with
 * the same number, renames it through storedPatchName and selects the slot. The
 * HardwareLinkOptions helpers turn the link settings into an echo decision and a layer mask for
 * bank-2 loads.
 */
#include "controller/PatchBanks.h"

#include <cstdio>
#include <cstring>

namespace {

bool inRange(int value, int count)
{
    return value >= 0 && value < count;
}

// Printable ASCII 32-126 passes unchanged; every other byte, including 127 and above, becomes '~',
// so names stay 7-bit.
uint8_t nameCharacter(uint8_t byte)
{
    return byte >= 32 && byte <= 126 ? byte : '~';
}

}  // namespace

PatchBanks::PatchBanks()
{
    for (PatchRecord& patch : currentPatch)
        patch.clear();
    for (auto& layer : voicePatches)
        for (PatchRecord& patch : layer)
            patch.clear();
    for (Bank& b : banks)
        for (PatchRecord& patch : b)
            patch.clear();
    for (PatchRecord& patch : scratchBank)
        patch.clear();
}

PatchRecord* PatchBanks::current(int layer)
{
    return inRange(layer, kLayers) ? &currentPatch[layer] : nullptr;
}

const PatchRecord* PatchBanks::current(int layer) const
{
    return inRange(layer, kLayers) ? &currentPatch[layer] : nullptr;
}

PatchRecord* PatchBanks::voicePatch(int layer, int voice)
{
    return inRange(layer, kLayers) && inRange(voice, kVoices) ? &voicePatches[layer][voice] : nullptr;
}

const PatchRecord* PatchBanks::voicePatch(int layer, int voice) const
{
    return inRange(layer, kLayers) && inRange(voice, kVoices) ? &voicePatches[layer][voice] : nullptr;
}

PatchBanks::Bank* PatchBanks::bank(int number)
{
    return inRange(number, kBanks) ? &banks[number] : nullptr;
}

const PatchBanks::Bank* PatchBanks::bank(int number) const
{
    return inRange(number, kBanks) ? &banks[number] : nullptr;
}

PatchRecord* PatchBanks::patch(int number, int slot)
{
    return inRange(number, kBanks) && inRange(slot, kSlots) ? &banks[number][slot] : nullptr;
}

const PatchRecord* PatchBanks::patch(int number, int slot) const
{
    return inRange(number, kBanks) && inRange(slot, kSlots) ? &banks[number][slot] : nullptr;
}

bool PatchBanks::setCurrent(int layer, const PatchRecord& patch)
{
    if (!inRange(layer, kLayers))
        return false;
    currentPatch[layer] = patch;
    return true;
}

int PatchBanks::selected(int number) const
{
    // An invalid bank number reads as slot 0, the same value a fresh selection has.
    return inRange(number, kBanks) ? selectedSlot[number] : 0;
}

bool PatchBanks::select(int number, int slot)
{
    if (!inRange(number, kBanks) || !inRange(slot, kSlots))
        return false;
    // Only records the slot; nothing is loaded here.
    selectedSlot[number] = slot;
    return true;
}

uint8_t* PatchBanks::sysexBlock(int number) const
{
    return inRange(number, kBanks) ? sysexBlocks[number] : nullptr;
}

bool PatchBanks::setSysexBlock(int number, uint8_t* block)
{
    if (!inRange(number, kBanks))
        return false;
    // The pointer is kept as given and is not copied or freed in this file; null unregisters the
    // block.
    sysexBlocks[number] = block;
    return true;
}

bool PatchBanks::storeLayerPatch(int layer, int slot)
{
    if (!inRange(layer, kLayers) || !inRange(slot, kSlots))
        return false;
    // The bank number equals the layer number, so layer A stores into bank 0 and layer B into bank
    // 1.
    PatchRecord& stored = banks[layer][slot];
    stored = currentPatch[layer];
    // storedPatchName still reads stored.name while it builds the new name, so the result goes
    // into a separate buffer and is copied over only afterwards.
    uint8_t name[PatchRecord::kNameLength];
    storedPatchName(stored.name, slot, name);
    std::memcpy(stored.name, name, sizeof name);
    selectedSlot[layer] = slot;
    return true;
}

void storedPatchName(const uint8_t name[PatchRecord::kNameLength], int slot, uint8_t out[PatchRecord::kNameLength])
{
    // Character by character (not through the UTF-8 display text), so the stored name stays
    // one byte per character and 7-bit clean for dumps.
    char text[PatchRecord::kNameLength + 1];
    // Only the first byte picks the form, and only after mapping: a non-printable first byte
    // becomes '~' and so takes the MOD branch.
    const uint8_t first = nameCharacter(name[0]);
    if (first == '-' || first == ' ') {
        // Example: slot 5 gives "USER 5    ", with the number left-aligned in five columns.
        std::snprintf(text, sizeof text, "USER %-5d", slot);
    } else {
        // Example: a name starting "E.PIANO" becomes "E.PIANOMOD".
        for (size_t i = 0; i < 7; ++i)
            text[i] = static_cast<char>(nameCharacter(name[i]));
        std::memcpy(text + 7, "MOD", 3);
    }
    std::memcpy(out, text, PatchRecord::kNameLength);
}

bool HardwareLinkOptions::echoesLayer(int layer) const
{
    // The layer >= 0 test comes before the unsigned cast, so -1 cannot wrap to a large value and
    // match hardwareLayer.
    return linkEnabled && sendToHardware && layer >= 0 && static_cast<unsigned>(layer) == hardwareLayer;
}

unsigned HardwareLinkOptions::commonBankLayers() const
{
    // Example: target 1 gives mask 2, so only layer B loads; -1 sets both bits.
    switch (commonBankTarget) {
    case -1: return 3;
    case 0: return 1;
    case 1: return 2;
    default: return 0;
    }
}
