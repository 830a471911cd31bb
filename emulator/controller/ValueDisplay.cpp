/*
 * Builds display strings: operator frequencies in fixed or ratio form, and patch names restricted
 * to printable characters. TextSlots keeps the last text per slot next to the host handle, so
 * update reports only real changes.
 */
#include "controller/ValueDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string formatFrequency(int mode, int coarse, int fine)
{
    char text[16];
    // Record fields are already in range; the limits keep the arithmetic defined for any caller.
    coarse = std::clamp(coarse, 0, 31);
    fine = std::clamp(fine, 0, 99);
    if (mode & 1) {
        // 10^(fine/100) spans one decade; coarse & 3 picks the decade (1, 10, 100, 1000 Hz).
        const int m = static_cast<int>(std::pow(10.0, fine / 100.0) * 1000.0 + 0.5);
        switch (coarse & 3) {
        case 0: std::snprintf(text, sizeof text, "%1d.%03dHz", m / 1000, m % 1000); break;
        case 1: std::snprintf(text, sizeof text, "%2d.%02dHz", m / 100, m % 100); break;
        case 2: std::snprintf(text, sizeof text, "%3d.%01dHz", m / 10, m % 10); break;
        default: std::snprintf(text, sizeof text, "%4d Hz", m); break;
        }
    } else {
        // Coarse 0 counts as half a ratio. Coarse 0 with fine 0 gives 100 x 1 / 2 = 50, shown as "
        // 0.50"; coarse 2 with fine 50 gives 150 x 4 / 2 = 300, shown as " 3.00".
        const int r = (fine + 100) * (coarse < 1 ? 1 : 2 * coarse) / 2;
        std::snprintf(text, sizeof text, "%2d.%02d", r / 100, r % 100);
    }
    return text;
}

std::string operatorFrequencyText(const PatchRecord& patch, int block)
{
    if (block < 0 || block >= PatchRecord::kOperators)
        return {};
    const PatchOperator& o = patch.op[block];
    // Bit 0 of modeCoarse is the mode and the remaining bits are coarse.
    return formatFrequency(o.modeCoarse & 1, o.modeCoarse >> 1, o.fine);
}

std::string nameDisplayText(const uint8_t name[PatchRecord::kNameLength])
{
    std::string text;
    for (size_t i = 0; i < PatchRecord::kNameLength; ++i) {
        const uint8_t byte = name[i];
        // The sign takes two bytes, so the text can be longer than the name.
        if (byte == '\\')
            text += "\xC2\xA5";
        else if (byte >= 32 && byte <= 126)
            text += static_cast<char>(byte);
        else
            text += '~';
    }
    return text;
}

bool TextSlots::setHandle(int slot, const void* handle)
{
    if (slot < 0 || slot >= kCount)
        return false;
    slots[slot].handle = handle;
    return true;
}

const void* TextSlots::handle(int slot) const
{
    return slot >= 0 && slot < kCount ? slots[slot].handle : nullptr;
}

const std::string& TextSlots::text(int slot) const
{
    // A static empty string keeps the returned reference valid for slots out of range.
    static const std::string empty;
    return slot >= 0 && slot < kCount ? slots[slot].text : empty;
}

bool TextSlots::update(int slot, std::string_view text)
{
    // Without a handle nothing is stored, so once a handle is set, an earlier text still counts as
    // changed.
    if (slot < 0 || slot >= kCount || !slots[slot].handle || slots[slot].text == text)
        return false;
    slots[slot].text = text;
    return true;
}
