// Display texts the instrument keeps for the host: operator frequency texts, patch names
// and the text slots through which they are sent.
#pragma once

#include "controller/PatchRecord.h"

#include <array>
#include <string>
#include <string_view>

// Frequency of an operator: fixed mode (mode bit set) in Hz with the decimal point placed by
// coarse & 3 ("10.00Hz", "9772 Hz"), ratio mode as a multiplier (" 0.50", " 1.00").
// At most 15 characters.
std::string formatFrequency(int mode, int coarse, int fine);
std::string operatorFrequencyText(const PatchRecord& patch, int block);

// A patch name for display: printable ASCII kept, the backslash shown as the yen sign of the
// instrument's character set (UTF-8 C2 A5), every other byte as "~".
std::string nameDisplayText(const uint8_t name[PatchRecord::kNameLength]);

// Seventeen text slots the host registers blocks for: 0-3 the bank text blocks, 4-9 the
// frequency texts of layer A's operator blocks 0-5, 10-15 those of layer B, 16 the status line.
class TextSlots {
public:
    static constexpr int kCount = 17;
    static constexpr int kStatus = 16;
    static int frequencySlot(int layer, int block) { return 4 + 6 * layer + block; }

    // False for a slot outside 0-16.
    bool setHandle(int slot, const void* handle);
    const void* handle(int slot) const;
    const std::string& text(int slot) const;

    // Stores the text when the slot has a handle and the text differs from the slot's text;
    // true means it was stored and must be sent to the host.
    bool update(int slot, std::string_view text);

private:
    struct Slot {
        std::string text;
        const void* handle = nullptr;
    };
    std::array<Slot, kCount> slots;
};
