// Reads the RIFF/WAVE files the recorder writes: the format and the float samples.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

// Holds the fields read from the fmt and data chunks; valid is true only when both chunks were
// found.
struct WavContents {
    bool valid = false;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;
    std::vector<float> samples;  // interleaved

    // With no channel count, frames reports 0 instead of dividing by zero.
    size_t frames() const { return channels ? samples.size() / channels : 0; }
    float at(size_t frame, int channel) const { return samples[frame * channels + size_t(channel)]; }
};

inline WavContents readWav(const std::string& path)
{
    WavContents wav;
    const std::string bytes = readWholeFile(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return wav;
    // The fields are copied raw, in host byte order, which matches the little-endian RIFF layout
    // on little-endian machines.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    wav.riffSize = u32(4);
    size_t at = 12;
    bool haveFormat = false, haveData = false;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = u32(at + 4);
        // Inside the fmt body the format tag sits at byte 0, channels at 2, the sample rate at 4
        // and the bits per sample at 14.
        if (id == "fmt " && at + 8 + 16 <= bytes.size()) {
            wav.formatTag = u16(at + 8);
            wav.channels = u16(at + 10);
            wav.sampleRate = u32(at + 12);
            wav.bitsPerSample = u16(at + 22);
            haveFormat = true;
        } else if (id == "data") {
            wav.dataSize = size;
            // The samples are cut to the bytes actually present, so a truncated file yields fewer
            // samples while dataSize still keeps the header's value; every sample is read as a
            // 4-byte float.
            const size_t available = std::min<size_t>(size, bytes.size() - at - 8);
            wav.samples.resize(available / 4);
            std::memcpy(wav.samples.data(), bytes.data() + at + 8, wav.samples.size() * 4);
            haveData = true;
        }
        // Chunks with an odd size are followed by one pad byte, which is skipped along with the
        // chunk.
        at += 8 + size + (size & 1);
    }
    wav.valid = haveFormat && haveData;
    return wav;
}
