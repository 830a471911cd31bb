#include "controller/EmuScreen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CountingListener : PixelCanvasListener {
    void canvasChanged() override { ++calls; }
    int calls = 0;
};

// A host canvas block of w x h with its palettes and pixel area, all 0xEE.
struct HostCanvas {
    HostCanvas(uint64_t w, uint64_t h) : pixels(w * h + 1, 0xEE)
    {
        for (int i = 0; i < 3; ++i) {
            palette[i].assign(256, 0xEE);
            record.palettes[i] = palette[i].data();
        }
        record.pixels = pixels.data();
        record.width = w;
        record.height = h;
        record.listener = &listener;
    }
    std::vector<uint8_t> palette[3];
    std::vector<uint8_t> pixels;
    CountingListener listener;
    CanvasRecord record;
};

} // namespace

TEST(EmuScreen, DrawsIntoItsOwnBufferUntilFlushed)
{
    HostCanvas host(4, 3);
    EmuScreen screen;
    screen.resize(&host.record);
    EXPECT_EQ(screen.size, 12u);
    EXPECT_FALSE(screen.dirty);
    for (uint64_t i = 0; i < screen.size; ++i)
        ASSERT_EQ(screen.pixelData()[i], 0);

    screen.flush(); // nothing drawn: nothing copied, nobody told
    EXPECT_EQ(host.pixels[0], 0xEE);
    EXPECT_EQ(host.listener.calls, 0);

    screen.setPixel(1, 2, 7);
    screen.palettes[0][5] = 1;
    screen.palettes[2][255] = 3;
    EXPECT_TRUE(screen.dirty);
    EXPECT_EQ(host.pixels[6], 0xEE);
    screen.flush();
    EXPECT_FALSE(screen.dirty);
    EXPECT_EQ(host.pixels[6], 7);
    EXPECT_EQ(host.pixels[0], 0);
    EXPECT_EQ(host.pixels[12], 0xEE); // exactly size bytes
    EXPECT_EQ(host.palette[0][5], 1);
    EXPECT_EQ(host.palette[2][255], 3);
    EXPECT_EQ(host.listener.calls, 1);

    // A locked palette keeps the host's colours; pixels still go.
    int lock = 0;
    host.record.paletteLock = &lock;
    screen.palettes[0][5] = 9;
    EXPECT_EQ(screen.clear(4), 1);
    screen.flush();
    EXPECT_EQ(host.palette[0][5], 1);
    EXPECT_EQ(host.pixels[11], 4);
    EXPECT_EQ(host.listener.calls, 2);
}

TEST(EmuScreen, ClippedPixelsHonourTheOrigin)
{
    HostCanvas host(4, 3);
    EmuScreen screen;
    screen.resize(&host.record);
    screen.rowOffset = 2;
    screen.columnOffset = 1;

    screen.setPixelClipped(1, 1, 9); // above the origin
    EXPECT_FALSE(screen.dirty);
    screen.setPixelClipped(5, 1, 9); // row 3: below the canvas
    screen.setPixelClipped(2, 5, 9); // column 4: right of it
    screen.setPixelClipped(2, 0, 9); // column -1
    EXPECT_FALSE(screen.dirty);

    screen.setPixelClipped(4, 4, 9); // row 2, column 3: the last pixel
    EXPECT_TRUE(screen.dirty);
    EXPECT_EQ(screen.pixelData()[11], 9);
}

TEST(EmuScreen, EmptyCanvasStillNotifies)
{
    HostCanvas host(0, 0);
    EmuScreen screen;
    screen.resize(&host.record);
    EXPECT_EQ(screen.size, 0u);
    screen.clear(1);
    screen.flush();
    EXPECT_EQ(host.pixels[0], 0xEE);
    EXPECT_EQ(host.listener.calls, 1);

    host.record.listener = nullptr; // no listener: flush still works
    screen.clear(1);
    screen.flush();
    EXPECT_FALSE(screen.dirty);

    EmuScreen detached; // never given a canvas
    detached.clear(0);
    detached.flush();
    EXPECT_FALSE(detached.dirty);
}

TEST(EmuScreen, DrawTextScalesGlyphBits)
{
    // Two 8 x 2 glyphs per bitmap row; glyph 1 is 'A', glyph 2 is 'B' (second bitmap row).
    const uint8_t bitmap[] = {
        0x00, 0x81, // glyph row 0 of glyphs 0, 1
        0x00, 0x42, // glyph row 1 of glyphs 0, 1
        0xF0, 0x00, // glyph row 0 of glyphs 2, 3
        0x0F, 0x00, // glyph row 1 of glyphs 2, 3
    };
    uint8_t table[256] = {};
    table['A'] = 1;
    table['B'] = 2;
    EmuFont font{8, 2, 16, table, bitmap};

    const size_t stride = 40;
    std::vector<uint8_t> dest(stride * 4, 0xEE);
    EmuScreen::drawText(&font, false, dest.data(), stride, "AB", 2, 2, 1, 2, 5);

    auto row = [&](size_t r, size_t from, size_t count) {
        return std::vector<uint8_t>(dest.begin() + r * stride + from, dest.begin() + r * stride + from + count);
    };
    std::vector<uint8_t> a0 = {5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5};
    std::vector<uint8_t> a1 = {0, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 0, 0};
    std::vector<uint8_t> b0 = {5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> b1 = {0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(row(1, 2, 16), a0);
    EXPECT_EQ(row(2, 2, 16), a1);
    EXPECT_EQ(row(1, 18, 16), b0);
    EXPECT_EQ(row(2, 18, 16), b1);
    EXPECT_EQ(dest[1 * stride + 1], 0xEE); // left of the text
    EXPECT_EQ(dest[1 * stride + 34], 0xEE); // right of it
    EXPECT_EQ(row(0, 0, stride), std::vector<uint8_t>(stride, 0xEE));
    EXPECT_EQ(row(3, 0, stride), std::vector<uint8_t>(stride, 0xEE));

    // Transparent: clear bits leave the destination alone.
    std::vector<uint8_t> over(stride * 4, 0xEE);
    EmuScreen::drawText(&font, true, over.data(), stride, "A", 1, 0, 0, 1, 5);
    EXPECT_EQ(std::vector<uint8_t>(over.begin(), over.begin() + 8),
              (std::vector<uint8_t>{5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 5}));

    // Missing pieces: nothing is drawn.
    std::vector<uint8_t> untouched(stride * 4, 0xEE);
    EmuFont noBitmap{8, 2, 16, table, nullptr};
    EmuFont noTable{8, 2, 16, nullptr, bitmap};
    EmuFont noWidth{0, 2, 16, table, bitmap};
    EmuScreen::drawText(&noBitmap, false, untouched.data(), stride, "A", 1, 0, 0, 1, 5);
    EmuScreen::drawText(&noTable, false, untouched.data(), stride, "A", 1, 0, 0, 1, 5);
    EmuScreen::drawText(&noWidth, false, untouched.data(), stride, "A", 1, 0, 0, 1, 5);
    EmuScreen::drawText(&font, false, untouched.data(), stride, nullptr, 1, 0, 0, 1, 5);
    EmuScreen::drawText(&font, false, untouched.data(), stride, "A", 0, 0, 0, 1, 5);
    EmuScreen::drawText(&font, false, nullptr, stride, "A", 1, 0, 0, 1, 5);
    EXPECT_EQ(untouched, std::vector<uint8_t>(stride * 4, 0xEE));
}
