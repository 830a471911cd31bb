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

namespace standin_test {

inline std::vector<uint8_t> bankDump()
{
    std::vector<uint8_t> data;
    for (int v = 0; v < 32; ++v) {
        uint8_t voice[128] = {};
        for (int op = 0; op < 6; ++op) {
            uint8_t* b = voice + 17 * op;
            b[0] = b[1] = b[2] = b[3] = 99;
            b[4] = b[5] = b[6] = 99;
            b[12] = 56;
            b[14] = op == 5 ? 99 : 0;
            b[15] = 2;
        }
        for (int i = 0; i < 4; ++i) {
            voice[102 + i] = 99;
            voice[106 + i] = 50;
        }
        voice[111] = 8;
        voice[112] = 35;
        voice[116] = 49;
        voice[117] = static_cast<uint8_t>(24 + (v % 12));
        char name[11];
        std::snprintf(name, sizeof name, "TEST %02d   ", v + 1);
        std::memcpy(voice + 118, name, 10);
        data.insert(data.end(), voice, voice + 128);
    }
    std::vector<uint8_t> message = {0xF0, 0x43, 0x00, 0x09, 0x20, 0x00};
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    message.insert(message.end(), data.begin(), data.end());
    message.push_back(static_cast<uint8_t>(-sum & 0x7F));
    message.push_back(0xF7);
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
