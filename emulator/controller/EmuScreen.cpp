/*
 * Keeps an 8-bit indexed pixel buffer sized from a canvas record. Drawing calls write the buffer
 * and set dirty, and flush copies the pixels and unlocked palettes into the record, then calls its
 * listener. resize must come before setPixel, since the buffer is empty until then. drawText is
 * static and writes into any byte buffer with the given stride.
 */
#include "controller/EmuScreen.h"

#include <cstring>

void EmuScreen::resize(CanvasRecord* canvasRecord)
{
    // A null record is ignored, and the previous buffer and canvas stay.
    if (!canvasRecord)
        return;
    width = canvasRecord->width;
    height = canvasRecord->height;
    size = width * height;
    pixels = std::make_unique<uint8_t[]>(size); // value-initialised: all zero
    canvas = canvasRecord;
}

int EmuScreen::clear(uint8_t fill)
{
    // With size 0 the buffer may be empty, so nothing is filled, but dirty is still set and 1 is
    // returned.
    if (size)
        std::memset(pixels.get(), fill, size);
    dirty = true;
    return 1;
}

void EmuScreen::setPixel(uint64_t row, uint64_t column, uint8_t value)
{
    pixels[row * width + column] = value;
    dirty = true;
}

void EmuScreen::setPixelClipped(int64_t row, int64_t column, uint8_t value)
{
    // The origin is subtracted before the range check. With rowOffset 10, row 5 becomes -5 and is
    // dropped before any unsigned cast.
    row -= rowOffset;
    column -= columnOffset;
    if (row < 0 || column < 0 || static_cast<uint64_t>(row) >= height || static_cast<uint64_t>(column) >= width)
        return;
    setPixel(static_cast<uint64_t>(row), static_cast<uint64_t>(column), value);
}

void EmuScreen::flush()
{
    if (!dirty)
        return;
    if (canvas) {
        // Pixels are copied only when there is a buffer size and the record supplies a pixel
        // pointer.
        if (size && canvas->pixels)
            std::memcpy(canvas->pixels, pixels.get(), size);
        // A locked palette is left as the host has it. Otherwise each non-null palette takes a
        // 256-byte copy.
        if (!canvas->paletteLock)
            for (int i = 0; i < 3; ++i)
                if (canvas->palettes[i])
                    std::memcpy(canvas->palettes[i], palettes[i], sizeof palettes[i]);
        if (canvas->listener)
            canvas->listener->canvasChanged();
    }
    // dirty is cleared even without a canvas, so those changes are not sent by a later flush.
    dirty = false;
}

void EmuScreen::drawText(const EmuFont* font, bool transparent, uint8_t* destination, size_t stride,
                         const char* text, size_t length, size_t x, size_t y, size_t scale, uint8_t fill)
{
    if (!font || !destination || !font->bitmap || !font->charToGlyph || !text || length == 0)
        return;
    if (font->glyphWidth == 0 || font->bitmapWidth < font->glyphWidth)
        return; // no glyph fits a bitmap row
    const size_t glyphsPerRow = font->bitmapWidth / font->glyphWidth;
    for (size_t i = 0; i < length; ++i) {
        size_t glyph = font->charToGlyph[static_cast<uint8_t>(text[i])];
        // Bitmap rows hold glyphsPerRow bytes. With 16 glyphs per row and height 8, glyph 20
        // starts at byte 1*8*16 + 4 = 132, and its next rows are 16 bytes apart.
        const uint8_t* rows = font->bitmap + (glyph / glyphsPerRow) * font->glyphHeight * glyphsPerRow + glyph % glyphsPerRow;
        // Characters are spaced glyphWidth * scale apart.
        size_t left = x + i * font->glyphWidth * scale;
        for (size_t r = 0; r < font->glyphHeight; ++r) {
            uint8_t bits = rows[r * glyphsPerRow];
            uint8_t* out = destination + (y + r) * stride + left;
            // Each row writes 8 bits of scale bytes each, whatever glyphWidth is. Rows are not
            // repeated, so scale widens only horizontally.
            for (int bit = 7; bit >= 0; --bit) {
                bool set = (bits >> bit) & 1;
                for (size_t s = 0; s < scale; ++s, ++out)
                    if (set)
                        *out = fill;
                    else if (!transparent)
                        *out = 0;
            }
        }
    }
}
