// The one channel through which the voice logic reaches the emulated chips: writes to
// the envelope chip (EGS) or the operator chip (OPS) of emulator `emulator`.
#pragma once

#include <cstdint>

class DX7RegWriteCallback {
public:
    virtual void writeEgs(uint64_t emulator, uint16_t address, uint8_t data) = 0;
    virtual void writeOps(uint64_t emulator, uint16_t address, uint8_t data) = 0;

protected:
    ~DX7RegWriteCallback() = default;
};
