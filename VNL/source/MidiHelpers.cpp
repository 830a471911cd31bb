/*
 * Turns normalized floating-point values into 7-bit and 14-bit MIDI numbers, splits and joins
 * 14-bit values as two 7-bit bytes, and writes a readable line for a three-byte MIDI message. The
 * float and double wrappers share two templates, which both round through floorMasked so that no
 * out-of-range float is cast to an integer.
 */
#include "VNL/MidiHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// floor(y) reduced by the mask. Integral floats at or beyond 2^63 are multiples of every
// mask + 1 used here, and NaN has no value, so both give 0 instead of an undefined cast.
template <class Real>
int floorMasked(Real y, int mask)
{
    const Real rounded = std::floor(y);
    if (!(std::fabs(rounded) < Real(9.2e18)))
        return 0;
    return static_cast<int>(static_cast<int64_t>(rounded) & mask);
}

template <class Real>
int toMidi7(Real x)
{
    // Maps 0..1 onto 0..127 with rounding: x = 0.5 gives 64, x = 1 gives 127. Inputs beyond the
    // range wrap through the mask instead of clamping, so x = 2 gives 254 & 0x7F = 126.
    return floorMasked(std::fma(x, Real(127), Real(0.5)), 0x7F);
}

template <class Real>
int toMidi14(Real x)
{
    // Maps -1..1 onto 0..16384 around the centre 8192, so x = 0 gives 8192. The clamps below turn
    // x = 1 (16384) into 16383 and anything under -1 into 0.
    const Real y = std::fma(x, Real(8192), Real(8192));
    if (y < 0)
        return 0;
    if (y > 16383)
        return 16383;
    // After the clamps y + 0.5 is at most 16383.5, so the mask leaves the value unchanged; a NaN
    // fails both comparisons and reaches floorMasked, which returns 0.
    return floorMasked(y + Real(0.5), 0x3FFF);
}

}  // namespace

unsigned int joinMidi14(uint8_t lsb, uint8_t msb)
{
    // The inputs are not masked, so the caller must pass 7-bit bytes; lsb 0 and msb 0x40 give
    // 8192, the pitch-bend centre.
    return (static_cast<unsigned int>(msb) << 7) | lsb;
}

void splitMidi14(unsigned int value, uint8_t& lsb, uint8_t& msb)
{
    // Inverse of joinMidi14; any bits above the lowest 14 are dropped.
    msb = static_cast<uint8_t>((value >> 7) & 0x7F);
    lsb = static_cast<uint8_t>(value & 0x7F);
}

int float2midi7(const float& x)
{
    return toMidi7(x);
}

int double2midi7(const double& x)
{
    return toMidi7(x);
}

int float2midi14(const float& x)
{
    return toMidi14(x);
}

int double2midi14(const double& x)
{
    return toMidi14(x);
}

void midiMessageToText(char* buf, size_t size, const uint8_t* msg, bool zeroBasedChannel)
{
    // Always reads three bytes of msg, even for one-byte messages, so the caller must supply
    // three.
    if (!buf || size < 32 || !msg)
        return;
    buf[size - 1] = '\0';
    const size_t limit = size - 1;
    const int status = msg[0];
    const int d1 = msg[1];
    const int d2 = msg[2];
    // The low nibble holds the channel: status 0x93 gives 4 when one-based and 3 when zero-based.
    const int channel = (status & 0x0F) + (zeroBasedChannel ? 0 : 1);
    const int n = d1 & 0x7F;
    const int v = d2 & 0x7F;

    if (status < 0x80) {
        std::snprintf(buf, limit, "????");
        return;
    }
    switch (status & 0xF0) {
    case 0x80:
        std::snprintf(buf, limit, "Chn: %2d Note Off(%3d): %3d", channel, n, v);
        return;
    case 0x90:
        // A Note On with velocity 0 is shown as a Note Off, as MIDI treats them the same.
        if (v != 0)
            std::snprintf(buf, limit, "Chn: %2d Note On (%3d): %3d", channel, n, v);
        else
            std::snprintf(buf, limit, "Chn: %2d Note Off(%3d): %3d", channel, n, 0);
        return;
    case 0xA0:
        std::snprintf(buf, limit, "Chn: %2d Aftertouch(%3d): %3d", channel, n, v);
        return;
    case 0xB0:
        std::snprintf(buf, limit, "Chn: %2d CC(%3d): %3d", channel, n, v);
        return;
    case 0xC0:
        std::snprintf(buf, limit, "Chn: %2d Program(%3d)", channel, n);
        return;
    case 0xD0:
        // Channel pressure carries its value in the first data byte.
        std::snprintf(buf, limit, "Chn: %2d Channel Pressure: %3d", channel, n);
        return;
    case 0xE0:
        // Builds the 14-bit bend from d2 as MSB and d1 as LSB and centres it: d1 = 0, d2 = 0x40
        // prints 0.
        std::snprintf(buf, limit, "Chn: %2d Pitch Bend: %4d", channel, ((d2 << 7) | d1) - 8192);
        return;
    default:
        break;
    }
    // Only 0xF0..0xFF reach this point; in these bytes the low nibble is not a channel.
    switch (status) {
    case 0xF1: std::snprintf(buf, limit, "MTC Qtr Frame: %3d", d1); break;
    case 0xF2: std::snprintf(buf, limit, "Song Position Ptr: %5d", (d2 << 7) | d1); break;
    case 0xF3: std::snprintf(buf, limit, "Song Select: %3d", d1); break;
    case 0xF6: std::snprintf(buf, limit, "Tune Request"); break;
    case 0xF8: std::snprintf(buf, limit, "Clock"); break;
    case 0xFA: std::snprintf(buf, limit, "Start"); break;
    case 0xFB: std::snprintf(buf, limit, "Continue"); break;
    case 0xFC: std::snprintf(buf, limit, "Stop"); break;
    case 0xFE: std::snprintf(buf, limit, "Active Sense"); break;
    case 0xFF: std::snprintf(buf, limit, "Reset"); break;
    default: break;  // SysEx start/end and undefined system bytes: no text
    }
}
