// The instrument's patch stores: the current patch of each layer with its sixteen per-voice
// copies, four banks of 32 patches, the scratch bank that stages imports, and per bank the
// selected slot and the host SysEx block that mirrors it. Every index coming from the host
// is range-checked here; out-of-range indexes give null or false and change nothing.
#pragma once

#include "controller/PatchRecord.h"

#include <array>
#include <cstdint>

// Bank numbers: 0 feeds layer A, 1 layer B, 2 the layer(s) of the bank-2 target option,
// 3 the attached hardware instrument's bank.
class PatchBanks {
public:
    static constexpr int kLayers = 2;
    static constexpr int kVoices = 16;
    static constexpr int kBanks = 4;
    static constexpr int kSlots = kBankSlots;
    using Bank = std::array<PatchRecord, kSlots>;

    // Every record blank (zeros with extension defaults), every selection 0, no blocks.
    PatchBanks();

    PatchRecord* current(int layer);
    const PatchRecord* current(int layer) const;
    PatchRecord* voicePatch(int layer, int voice);
    const PatchRecord* voicePatch(int layer, int voice) const;
    Bank* bank(int number);
    const Bank* bank(int number) const;
    PatchRecord* patch(int number, int slot);
    const PatchRecord* patch(int number, int slot) const;
    Bank& scratch() { return scratchBank; }
    const Bank& scratch() const { return scratchBank; }

    // Copies all 176 bytes into the layer's current patch.
    bool setCurrent(int layer, const PatchRecord& patch);

    int selected(int number) const;
    bool select(int number, int slot);

    // The host SysEx block mirroring a bank (null: none registered).
    uint8_t* sysexBlock(int number) const;
    bool setSysexBlock(int number, uint8_t* block);

    // Copies the current patch of `layer` into bank `layer`, slot `slot`, renames it as a
    // stored edit (see storedPatchName) and selects the slot.
    bool storeLayerPatch(int layer, int slot);

private:
    std::array<PatchRecord, kLayers> currentPatch;
    std::array<std::array<PatchRecord, kVoices>, kLayers> voicePatches;
    std::array<Bank, kBanks> banks;
    Bank scratchBank;
    std::array<int, kBanks> selectedSlot{};
    std::array<uint8_t*, kBanks> sysexBlocks{};
};

// The name a stored patch gets: a patch whose name starts with "-" or a space (the init
// voice, an unnamed voice) becomes "USER <slot>"; any other keeps its first seven characters
// followed by "MOD". Name bytes outside the printable range become "~".
void storedPatchName(const uint8_t name[PatchRecord::kNameLength], int slot,
                     uint8_t out[PatchRecord::kNameLength]);

// Hardware-link options that decide where patch loads go besides the layers.
struct HardwareLinkOptions {
    bool linkEnabled = false;
    bool bankExchange = false;
    unsigned hardwareLayer = 0;  // also the layer that bank-3 patches load into
    bool sendToHardware = false;
    bool acceptFromHardware = false;
    int commonBankTarget = 0;    // bank 2: -1 both layers, 0 or 1 one layer, other none

    // A patch loaded into `layer` is also sent to the hardware instrument.
    bool echoesLayer(int layer) const;
    // Layer mask (bit 0 A, bit 1 B) that a bank-2 patch loads into.
    unsigned commonBankLayers() const;
};
