// Recording double of the register-write callback: keeps every write in order.
#pragma once

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/DX7RegWriteCallback.h"

#include <cstdint>
#include <ostream>
#include <vector>

struct RegWriteRecord {
    uint64_t emulator;
    int chip; // 0 envelope chip, 1 operator chip
    uint16_t address;
    uint8_t data;

    bool operator==(const RegWriteRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RegWriteRecord& w)
{
    return os << "{emu " << w.emulator << " chip " << w.chip << " @0x" << std::hex << w.address << " = 0x"
              << int(w.data) << std::dec << "}";
}

// Envelope-chip addresses of one voice's registers, all voices' form.
inline uint16_t voicePitchReg(int voice) { return static_cast<uint16_t>(ChipPort::kEgsVoicePitch + 2 * voice); }
inline uint16_t altPitchReg(int voice) { return static_cast<uint16_t>(ChipPort::kEgsAltPitch + 2 * voice); }
inline uint16_t operatorLevelReg(int block, int voice)
{
    return static_cast<uint16_t>(ChipPort::kEgsOperatorLevel + 16 * block + voice);
}

// Shorthand for an expected envelope-chip write of emulator 0.
inline RegWriteRecord egs(uint16_t address, uint8_t data, uint64_t emulator = 0)
{
    return {emulator, 0, address, data};
}

class RegisterRecorder : public DX7RegWriteCallback {
public:
    void writeEgs(uint64_t emulator, uint16_t address, uint8_t data) override
    {
        writes.push_back({emulator, 0, address, data});
    }
    void writeOps(uint64_t emulator, uint16_t address, uint8_t data) override
    {
        writes.push_back({emulator, 1, address, data});
    }

    // Only the writes to one address, in order.
    std::vector<uint8_t> dataAt(uint16_t address) const
    {
        std::vector<uint8_t> out;
        for (const auto& w : writes)
            if (w.address == address)
                out.push_back(w.data);
        return out;
    }
    std::vector<uint8_t> keyEvents() const { return dataAt(ChipPort::kEgsKeyEvent); }

    std::vector<RegWriteRecord> writes;
};
