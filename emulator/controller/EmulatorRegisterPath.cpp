/*
 * Forwards a register write to one emulator, dropping it for a missing list, bad index or null
 * slot.
 */
#include "controller/EmulatorRegisterPath.h"

#include "chip/ChipEmu.h"

void EmulatorRegisterPath::writeChip(uint64_t emulator, uint16_t address, uint8_t data, uint64_t chip)
{
    if (!targets || emulator >= targets->size())
        return;
    if (ChipEmu* emu = (*targets)[emulator])
        emu->writeRegister(address, data, chip);
}
