// Recording double of an emulated chip: keeps register writes and render calls in one
// ordered log, so a test sees exactly where writes fall between rendered stretches.
#pragma once

#include "chip/ChipEmu.h"

#include <cstdint>
#include <vector>

class RecordingChip : public ChipEmu {
public:
    struct Event {
        enum Kind { Write, Render } kind;
        uint64_t chip;      // writes
        uint16_t address;   // writes
        uint8_t data;       // writes
        uint64_t frames;    // renders
        int32_t* left;      // renders: the buffer pointers handed in
        int32_t* right;
    };

    bool resetChip(uint64_t, uint64_t, uint64_t) override { return true; }
    void writeRegister(uint16_t address, uint8_t data, uint64_t chip) override
    {
        log.push_back({Event::Write, chip, address, data, 0, nullptr, nullptr});
    }
    void setChipParam(uint64_t, float) override {}
    int renderBlock(int32_t** buffers, uint64_t frames) override
    {
        log.push_back({Event::Render, 0, 0, 0, frames, buffers[0], buffers[1]});
        for (uint64_t i = 0; i < frames; ++i) {
            buffers[0][i] += mark;
            buffers[1][i] += mark;
        }
        return 0;
    }

    // Envelope-chip writes as (address, data) pairs, in order.
    std::vector<std::pair<uint16_t, uint8_t>> egsWrites() const
    {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const auto& e : log)
            if (e.kind == Event::Write && e.chip == 0)
                out.emplace_back(e.address, e.data);
        return out;
    }
    std::vector<uint64_t> renders() const
    {
        std::vector<uint64_t> out;
        for (const auto& e : log)
            if (e.kind == Event::Render)
                out.push_back(e.frames);
        return out;
    }

    int32_t mark = 1; // added to every rendered sample
    std::vector<Event> log;
};
