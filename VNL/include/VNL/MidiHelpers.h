// MIDI data-value arithmetic (7- and 14-bit joins, splits and float conversions) and a
// one-line text of a short MIDI message for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

// (msb << 7) | lsb; the bytes are not masked to 7 bits.
unsigned int joinMidi14(uint8_t lsb, uint8_t msb);
void splitMidi14(unsigned int value, uint8_t& lsb, uint8_t& msb);

// 0..1 onto 0..127, rounded half up; values outside 0..1 wrap modulo 128.
int float2midi7(const float& x);
int double2midi7(const double& x);
// -1..1 onto 0..16383 with 0 at 8192, rounded half up; clamped.
int float2midi14(const float& x);
int double2midi14(const double& x);

// Writes a text of the three bytes at msg into buf (size bytes, at least 32; a smaller
// buffer is left untouched). Channels count from 1 unless zeroBasedChannel is set.
void midiMessageToText(char* buf, size_t size, const uint8_t* msg, bool zeroBasedChannel);
