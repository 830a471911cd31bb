// An 8-bit indexed pixel canvas for an emulated instrument's display. Drawing happens in
// a private buffer; `flush` copies it (and the palettes) into the chip host's canvas
// record and tells the host's listener.
#pragma once

#include "controller/CanvasRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Bitmap font: one byte per glyph row (bit 7 leftmost), glyphs side by side in rows of
// bitmapWidth / glyphWidth glyphs, each glyph glyphHeight bitmap rows tall.
struct EmuFont {
    uint32_t glyphWidth = 0;             // pixels
    uint32_t glyphHeight = 0;            // rows
    uint32_t bitmapWidth = 0;            // pixels
    const uint8_t* charToGlyph = nullptr; // 256 entries
    const uint8_t* bitmap = nullptr;
};

class EmuScreen {
public:
    EmuScreen() = default;
    virtual ~EmuScreen() = default;
    EmuScreen(const EmuScreen&) = delete;
    EmuScreen& operator=(const EmuScreen&) = delete;

    // Takes the canvas's size, starts a new zero-filled pixel buffer and remembers the canvas.
    virtual void resize(CanvasRecord* canvasRecord);

    int clear(uint8_t fill);
    // No bounds check: the caller keeps row and column inside the canvas.
    void setPixel(uint64_t row, uint64_t column, uint8_t value);
    // Offsets the position by the origin, then writes only inside the canvas.
    void setPixelClipped(int64_t row, int64_t column, uint8_t value);
    void flush();
    // Draws `length` characters of `text` at (x, y) of `destination`, each glyph bit as
    // `scale` bytes: `fill` for a set bit, 0 for a clear one unless `transparent`.
    static void drawText(const EmuFont* font, bool transparent, uint8_t* destination, size_t stride,
                         const char* text, size_t length, size_t x, size_t y, size_t scale, uint8_t fill);
    int reserved() const { return 0; }

    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t size = 0;       // width * height bytes
    bool dirty = false;
    int64_t columnOffset = 0; // origin subtracted by setPixelClipped
    int64_t rowOffset = 0;
    uint8_t palettes[3][256] = {};
    uint8_t unusedPalette[256] = {};
    CanvasRecord* canvas = nullptr; // not owned
    const uint8_t* pixelData() const { return pixels.get(); }

private:
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<uint8_t[]> spare; // never filled
};
