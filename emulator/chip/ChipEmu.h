// Abstract interface of an emulated sound chip, as the chip host and the instrument
// controller see it: a description, reset, register writes, numeric parameters and
// block rendering into int32 buffers.
#pragma once

#include "VNL/ParameterInfo.h"

#include <cstdint>
#include <vector>

// Description of an emulated chip, read by the chip host.
struct ChipInfo {
    int64_t infoTag = 1;        // first word of the record
    int64_t inputCount = 0;     // audio inputs
    int64_t outputCount = 1;    // audio outputs
    int64_t clockDivider = 1;   // frames per second = chip rate / clockDivider
    std::vector<double> supportedRates;  // selectable chip clock rates (Hz), by index
    std::vector<ParameterInfo> parameters;  // descriptors of the emulator's parameters
    int64_t hostValue = 0;      // passed on by the host to the instrument controller
    char name[32] = {};
    char shortName[32] = {};
    float outputScale[4] = {1.0f / 256, 1.0f / 256, 1.0f / 256, 1.0f / 256};  // int32 sample -> float
};

class ChipEmu {
public:
    ChipEmu() = default;
    ChipEmu(const ChipEmu&) = delete;
    ChipEmu& operator=(const ChipEmu&) = delete;
    virtual ~ChipEmu() = default;

    // Clears chip and render state. The host passes its maximum frames per render, a
    // value and its SDK version; emulators may ignore them.
    virtual bool resetChip(uint64_t maxFrames = 0, uint64_t hostValue = 0, uint64_t hostVersion = 0) = 0;
    virtual const ChipInfo* getInfo() const { return &m_info; }
    // The host calls this after a rate change, only when a class overrides it.
    virtual void rateChanged(uint64_t /*rateIndex*/) {}
    // address: 16-bit register address; data: 8 bits; chip: which chip of the emulator.
    virtual void writeRegister(uint16_t address, uint8_t data, uint64_t chip) = 0;
    // QUESTION: hosts may hold parameter values as doubles; the interface takes a
    // float and converts it to integers saturating where an id needs one.
    virtual void setChipParam(uint64_t id, float value) = 0;
    // Adds (or writes, by the emulator's mixing setting) frames to buffers[0] (left)
    // and buffers[1] (right). Returns 0.
    virtual int renderBlock(int32_t** buffers, uint64_t frames) = 0;

protected:
    ChipInfo m_info;
};
