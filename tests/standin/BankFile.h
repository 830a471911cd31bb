// A 32-voice bank written for the tests: init voices that differ in name ("TEST 01" to
// "TEST 32") and transposition (voice n plays n semitones above the init voice's key),
// as a SysEx bulk dump or as a Standard MIDI File carrying that dump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "controller/PatchRecord.h"
#include "controller/SysexMessages.h"

namespace standin_test {

inline std::vector<uint8_t> bankDump()
{
    std::vector<uint8_t> data;
    for (int v = 0; v < 32; ++v) {
        PatchRecord voice{};
        for (int op = 0; op < PatchRecord::kOperators; ++op) {
            PatchOperator& o = voice.op[op];
            o.rates[0] = o.rates[1] = o.rates[2] = o.rates[3] = 99;
            o.levels[0] = o.levels[1] = o.levels[2] = 99;
            o.rateScaleDetune = 7 << 3;  // no detune
            o.outputLevel = op == PatchRecord::kOperators - 1 ? 99 : 0;  // operator 1 alone sounds
            o.modeCoarse = 1 << 1;  // ratio 1
        }
        for (int i = 0; i < 4; ++i) {
            voice.pitchEnvRates[i] = 99;
            voice.pitchEnvLevels[i] = 50;  // no pitch change
        }
        voice.feedbackKeySync = 1 << 3;  // oscillator key sync
        voice.lfoSpeed = 35;
        voice.lfoBits = 1 | (3 << 4);  // LFO key sync, pitch modulation sensitivity 3
        voice.transpose = static_cast<uint8_t>(24 + (v % 12));
        char name[PatchRecord::kNameLength + 1];
        std::snprintf(name, sizeof name, "TEST %02d   ", v + 1);
        std::memcpy(voice.name, name, PatchRecord::kNameLength);
        data.insert(data.end(), voice.bytes(), voice.bytes() + PatchRecord::kPackedSize);
    }
    // Format 9 (32 voices), byte count 4096 as two 7-bit halves.
    std::vector<uint8_t> message = {kSysexStart, kSysexManufacturer, 0x00, SysexVoiceBank, 0x20, 0x00};
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    message.insert(message.end(), data.begin(), data.end());
    message.push_back(static_cast<uint8_t>(-sum & 0x7F));
    message.push_back(kSysexEnd);
    return message;
}

// The dump as a one-track Standard MIDI File.
inline std::vector<uint8_t> bankMidiFile()
{
    const std::vector<uint8_t> dump = bankDump();
    std::vector<uint8_t> track = {0x00, 0xF0};
    const size_t n = dump.size() - 1;  // the bytes after F0
    track.push_back(static_cast<uint8_t>(0x80 | (n >> 7)));
    track.push_back(static_cast<uint8_t>(n & 0x7F));
    track.insert(track.end(), dump.begin() + 1, dump.end());
    for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00})
        track.push_back(b);
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    const uint32_t length = static_cast<uint32_t>(track.size());
    for (int i = 3; i >= 0; --i)
        file.push_back(static_cast<uint8_t>(length >> (8 * i)));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace standin_test
