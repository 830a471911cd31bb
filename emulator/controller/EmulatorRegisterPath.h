// The register-write path from the voice logic to the emulated chips: envelope-chip
// writes go to chip 0, operator-chip writes to chip 1 of the addressed emulator.
#pragma once

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/DX7RegWriteCallback.h"

#include <cstdint>
#include <vector>

class ChipEmu;

class EmulatorRegisterPath : public DX7RegWriteCallback {
public:
    // `emulators` belongs to the caller and outlives the path.
    explicit EmulatorRegisterPath(std::vector<ChipEmu*>* emulators) : targets(emulators) {}

    void writeEgs(uint64_t emulator, uint16_t address, uint8_t data) override { writeChip(emulator, address, data, ChipPort::kEnvelopeChip); }
    void writeOps(uint64_t emulator, uint16_t address, uint8_t data) override { writeChip(emulator, address, data, ChipPort::kOperatorChip); }
    // A write to an emulator that does not exist is dropped.
    void writeChip(uint64_t emulator, uint16_t address, uint8_t data, uint64_t chip);

private:
    std::vector<ChipEmu*>* targets;
};
