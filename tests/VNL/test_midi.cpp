/*
 * Checks the MIDI helpers: joining two data bytes into a 14-bit value and splitting it back,
 * mapping float and double values onto 7-bit and 14-bit ranges, and rendering a three-byte message
 * as text. Each test walks a table of rows and names the failing row with SCOPED_TRACE. Output
 * buffers are pre-filled, so any byte the code leaves unwritten shows up.
 */
#include "VNL/MidiHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

TEST(MidiValues, JoinAndSplit14)
{
    EXPECT_EQ(joinMidi14(0x7F, 0x7F), 16383u);
    EXPECT_EQ(joinMidi14(0x80, 0), 128u);  // not masked to 7 bits
    EXPECT_EQ(joinMidi14(0, 0x40), 8192u);
    // The two bytes are combined by OR, so overlapping bits merge: 0xFF << 7 is 0x7F80, and OR
    // 0xFF gives 0x7FFF, 32767.
    EXPECT_EQ(joinMidi14(0xFF, 0xFF), (0xFFu << 7) | 0xFFu);

    struct Row {
        unsigned value;
        uint8_t lsb;
        uint8_t msb;
    };
    // Splitting keeps only bits 0 to 13: 129 gives lsb 1 and msb 1, and 8192 gives msb 64. 16384
    // and 0xFFFFFFFF lose their higher bits.
    const Row rows[] = {{16383, 127, 127}, {16384, 0, 0}, {8192, 0, 64}, {129, 1, 1}, {0xFFFFFFFF, 127, 127}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        // 0xAA is no expected value, so an output the split leaves unwritten fails.
        uint8_t lsb = 0xAA;
        uint8_t msb = 0xAA;
        splitMidi14(r.value, lsb, msb);
        EXPECT_EQ(lsb, r.lsb);
        EXPECT_EQ(msb, r.msb);
    }
}

TEST(MidiValues, FloatToMidi7)
{
    struct Row {
        double x;
        int value;
    };
    // The value is x times 127, rounded, then taken modulo 128. For example, -0.01 gives -1.27,
    // which rounds to -1 and wraps to 127, and 2.0 gives 254, which wraps to 126.
    const Row rows[] = {
        {0.0, 0}, {1.0, 127}, {0.5, 64},  // 63.5 rounds up
        {-0.01, 127}, {1.01, 0},          // wraps modulo 128
        {1.0 / 127.0, 1}, {2.0, 126},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(float2midi7(static_cast<float>(r.x)), r.value);
        EXPECT_EQ(double2midi7(r.x), r.value);
    }
    // No undefined conversion for values far outside the range.
    EXPECT_EQ(float2midi7(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(double2midi7(1e300), 0);
    EXPECT_EQ(float2midi7(-std::numeric_limits<float>::infinity()), 0);
}

TEST(MidiValues, FloatToMidi14)
{
    struct Row {
        double x;
        int value;
    };
    // The value is 8192 plus x times 8192, clamped to 0..16383: 0.5 gives 12288, -0.5 gives 4096,
    // and 1.0 gives 16384, which is clamped to 16383.
    const Row rows[] = {
        {0.0, 8192}, {1.0, 16383}, {-1.0, 0}, {2.0, 16383}, {-2.0, 0},
        {8191.0 / 8192.0, 16383}, {0.5, 12288}, {-0.5, 4096}, {1e30, 16383},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(float2midi14(static_cast<float>(r.x)), r.value);
        EXPECT_EQ(double2midi14(r.x), r.value);
    }
    // NaN lands on the lowest value 0, not on the centre 8192.
    EXPECT_EQ(double2midi14(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(MidiText, Messages)
{
    struct Row {
        uint8_t msg[3];
        bool zeroBased;
        const char* text;
    };
    const Row rows[] = {
        {{0x90, 60, 100}, false, "Chn:  1 Note On ( 60): 100"},
        {{0x90, 60, 0}, false, "Chn:  1 Note Off( 60):   0"},
        {{0x90, 60, 0}, true, "Chn:  0 Note Off( 60):   0"},
        {{0x9F, 0xBC, 0x80}, false, "Chn: 16 Note Off( 60):   0"},  // data bytes masked
        {{0x85, 1, 2}, false, "Chn:  6 Note Off(  1):   2"},
        {{0xA0, 3, 4}, false, "Chn:  1 Aftertouch(  3):   4"},
        {{0xB2, 7, 127}, true, "Chn:  2 CC(  7): 127"},
        {{0xC0, 5, 99}, false, "Chn:  1 Program(  5)"},
        {{0xD0, 77, 0}, false, "Chn:  1 Channel Pressure:  77"},
        {{0xE0, 0, 64}, false, "Chn:  1 Pitch Bend:    0"},
        {{0xE0, 0, 0}, false, "Chn:  1 Pitch Bend: -8192"},
        {{0xE0, 0x7F, 0x7F}, false, "Chn:  1 Pitch Bend: 8191"},
        {{0xF1, 0x85, 0}, false, "MTC Qtr Frame: 133"},  // raw byte
        {{0xF2, 1, 2}, false, "Song Position Ptr:   257"},
        {{0xF3, 9, 0}, false, "Song Select:   9"},
        {{0xF6, 0, 0}, false, "Tune Request"},
        {{0xF8, 0, 0}, false, "Clock"},
        {{0xFA, 0, 0}, false, "Start"},
        {{0xFB, 0, 0}, false, "Continue"},
        {{0xFC, 0, 0}, false, "Stop"},
        {{0xFE, 0, 0}, false, "Active Sense"},
        {{0xFF, 0, 0}, false, "Reset"},
        {{0x45, 0, 0}, false, "????"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        midiMessageToText(buf, sizeof buf, r.msg, r.zeroBased);
        EXPECT_STREQ(buf, r.text);
    }
}

TEST(MidiText, SilentStatusesAndSmallBuffers)
{
    for (uint8_t status : {0xF0, 0xF4, 0xF5, 0xF7, 0xF9, 0xFD}) {
        SCOPED_TRACE(int(status));
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        const uint8_t msg[3] = {status, 1, 2};
        midiMessageToText(buf, sizeof buf, msg, false);
        EXPECT_EQ(buf[0], 'x');        // nothing is written ...
        EXPECT_EQ(buf[31], '\0');      // ... except the terminating last byte
    }

    const uint8_t note[3] = {0x90, 60, 100};
    // This buffer is one byte short of 32, so nothing at all is written, not even a terminator,
    // and the whole buffer keeps its filler.
    char small[31];
    std::memset(small, 'x', sizeof small);
    midiMessageToText(small, sizeof small, note, false);
    EXPECT_EQ(std::string(small, sizeof small), std::string(31, 'x'));
    // A null buffer with a non-zero size must return without writing.
    midiMessageToText(nullptr, 64, note, false);

    // A 32-byte buffer holds at most 30 characters: the last byte is reserved.
    char exact[32];
    const uint8_t pressure[3] = {0xDF, 127, 0};
    midiMessageToText(exact, sizeof exact, pressure, false);
    EXPECT_STREQ(exact, "Chn: 16 Channel Pressure: 127");
}
