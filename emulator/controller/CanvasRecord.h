// The chip host's description of its display-canvas shared block, as a canvas drawer
// reads and writes it, and the host's listener for canvas changes.
#pragma once

#include <cstdint>

class PixelCanvasListener {
public:
    virtual ~PixelCanvasListener() = default;
    // The canvas block's pixels or palettes changed.
    virtual void canvasChanged() {}
};

struct CanvasRecord {
    uint8_t* palettes[3] = {};        // three 256-entry colour-component tables
    const void* paletteLock = nullptr; // while set, palettes are not copied
    uint8_t* pixels = nullptr;        // height * width palette indices, row-major
    uint64_t height = 0;              // rows
    uint64_t width = 0;               // pixels per row
    PixelCanvasListener* listener = nullptr; // may be null
};
