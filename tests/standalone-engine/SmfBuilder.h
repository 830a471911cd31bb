// Builds Standard MIDI File bytes for the tests: a header and tracks of delta-timed events.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Accumulates the body of one track chunk; each appender returns the track, so events can be
// chained as in noteOn(...).endOfTrack(...).
class SmfTrack {
public:
    // Appends a variable-length delta time followed by the raw event bytes.
    SmfTrack& event(uint32_t delta, std::vector<uint8_t> bytes)
    {
        writeVarLen(delta);
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    SmfTrack& noteOn(uint32_t delta, int channel, int key, int velocity)
    {
        // The channel is ORed into the status byte, so it must lie between 0 and 15; key and
        // velocity are cut to one byte each.
        return event(delta, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)});
    }
    SmfTrack& noteOff(uint32_t delta, int channel, int key, int velocity = 0)
    {
        return event(delta, {uint8_t(0x80 | channel), uint8_t(key), uint8_t(velocity)});
    }
    SmfTrack& tempo(uint32_t delta, uint32_t microseconds)
    {
        // The tempo is stored as three big-endian bytes of microseconds per quarter note: 500,000
        // becomes 07 A1 20, and any bits above 24 are dropped.
        return event(delta, {0xFF, 0x51, 0x03, uint8_t(microseconds >> 16), uint8_t(microseconds >> 8),
                             uint8_t(microseconds)});
    }
    SmfTrack& timeSignature(uint32_t delta, int numerator, int power)
    {
        // The denominator is given as a power of two; the last two bytes fix 24 MIDI clocks per
        // metronome click and 8 thirty-second notes per quarter.
        return event(delta, {0xFF, 0x58, 0x04, uint8_t(numerator), uint8_t(power), 24, 8});
    }
    SmfTrack& endOfTrack(uint32_t delta) { return event(delta, {0xFF, 0x2F, 0x00}); }
    // Raw bytes without a delta time (for malformed streams).
    SmfTrack& raw(std::vector<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    // Splits the value into 7-bit groups, writes them most significant first and sets the top bit
    // on every byte but the last: 200 becomes 81 48 and 96 stays the single byte 60.
    void writeVarLen(uint32_t value)
    {
        uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = uint8_t(value & 0x7F);
            value >>= 7;
        } while (value && n < 5);
        while (n-- > 0)
            m_bytes.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
    }

    std::vector<uint8_t> m_bytes;
};

inline void putBE32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// trackCount overrides the count written in the header, so a file can claim more or fewer tracks
// than it holds; format and division are written as 16-bit big-endian values.
inline std::vector<uint8_t> buildSmf(int format, int division, const std::vector<SmfTrack>& tracks,
                                     int trackCount = -1)
{
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    // The header chunk body is always six bytes: format, track count and division.
    putBE32(out, 6);
    const int count = trackCount < 0 ? int(tracks.size()) : trackCount;
    out.insert(out.end(), {uint8_t(format >> 8), uint8_t(format), uint8_t(count >> 8), uint8_t(count),
                           uint8_t(division >> 8), uint8_t(division)});
    for (const SmfTrack& track : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // Each track chunk's length is its byte count, written big-endian before the bytes
        // themselves.
        putBE32(out, uint32_t(track.bytes().size()));
        out.insert(out.end(), track.bytes().begin(), track.bytes().end());
    }
    return out;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
