// Dump messages and banks for the SysEx and bank-file tests, built byte by byte.
#pragma once

#include "controller/PatchRecord.h"
#include "controller/SysexMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sysexbytes {

using Bytes = std::vector<uint8_t>;

// A valid voice that differs from slot to slot (name, algorithm, a few levels), so loads that
// put voices in the wrong slots or change them show.
inline PatchRecord slotVoice(int slot)
{
    PatchRecord patch;
    patch.clear();
    initVoice(patch);
    patch.algorithm = uint8_t(slot % 32);
    patch.lfoSpeed = uint8_t(slot * 3);
    for (int k = 0; k < PatchRecord::kOperators; ++k)
        patch.op[k].outputLevel = uint8_t((slot * 7 + k * 11) % 100);
    char name[16];
    std::snprintf(name, sizeof name, "VOICE %02d  ", slot);
    std::memcpy(patch.name, name, PatchRecord::kNameLength);
    return patch;
}

inline std::vector<PatchRecord> slotBank()
{
    std::vector<PatchRecord> bank;
    for (int slot = 0; slot < kBankSlots; ++slot)
        bank.push_back(slotVoice(slot));
    return bank;
}

// The 4096-byte image of a bank: the 32 packed voices.
inline Bytes bankImage(const std::vector<PatchRecord>& bank)
{
    Bytes image;
    for (const PatchRecord& patch : bank)
        image.insert(image.end(), patch.bytes(), patch.bytes() + PatchRecord::kPackedSize);
    return image;
}

inline uint8_t checksum(const uint8_t* data, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += data[i];
    return uint8_t((0u - sum) & 0x7F);
}

// F0 43 00 format count-hi count-lo payload checksum F7.
inline Bytes bulkMessage(uint8_t format, const Bytes& payload)
{
    Bytes m(payload.size() + 8);
    m[0] = kSysexStart;
    m[1] = kSysexManufacturer;
    m[3] = format;
    m[4] = uint8_t((payload.size() >> 7) & 0x7F);
    m[5] = uint8_t(payload.size() & 0x7F);
    std::copy(payload.begin(), payload.end(), m.begin() + 6);
    m[m.size() - 2] = checksum(payload.data(), payload.size());
    m[m.size() - 1] = kSysexEnd;
    return m;
}

// F0 43 20 format F7: a request for a dump in the given format.
inline Bytes dumpRequest(uint8_t format)
{
    return {kSysexStart, kSysexManufacturer, 0x20, format, kSysexEnd};
}

// F0 43 10 01 06 05 F7: a voice parameter change on channel 1 (algorithm, value 5).
inline Bytes algorithmChange()
{
    return {kSysexStart, kSysexManufacturer, 0x10, 0x01, 0x06, 0x05, kSysexEnd};
}

inline Bytes bankDump(const std::vector<PatchRecord>& bank)
{
    return bulkMessage(SysexVoiceBank, bankImage(bank));
}

inline Bytes singleVoiceDump(const PatchRecord& patch)
{
    Bytes payload(kSingleVoicePayloadSize);
    packSingleVoicePayload(patch, payload.data());
    return bulkMessage(SysexSingleVoice, payload);
}

inline Bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A MIDI variable-length number.
inline Bytes variableLength(uint32_t v)
{
    Bytes out = {uint8_t(v & 0x7F)};
    while (v >>= 7)
        out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

inline Bytes chunk(const char* id, const Bytes& body)
{
    Bytes out(id, id + 4);
    const Bytes size = be32(uint32_t(body.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A format-0 Standard MIDI File with one track: `lead` bytes of events, then the SysEx event
// F0 <length> <message without its F0>, then the end-of-track event.
inline Bytes midiFileWithSysex(const Bytes& message, const Bytes& lead = {0x00, 0x90, 0x3C, 0x40})
{
    Bytes track = lead;
    track.push_back(0x00);  // delta time
    track.push_back(kSysexStart);
    const Bytes length = variableLength(uint32_t(message.size() - 1));
    track.insert(track.end(), length.begin(), length.end());
    track.insert(track.end(), message.begin() + 1, message.end());
    const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), endOfTrack.begin(), endOfTrack.end());
    Bytes file = chunk("MThd", {0x00, 0x00, 0x00, 0x01, 0x00, 0x60});
    const Bytes trackChunk = chunk("MTrk", track);
    file.insert(file.end(), trackChunk.begin(), trackChunk.end());
    return file;
}

// A new empty folder under the system's temporary folder; empty path on failure.
inline std::filesystem::path makeTempDir(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// A new empty folder for one test, removed with everything in it afterwards.
struct TempDir {
    explicit TempDir(const std::string& prefix) : path(makeTempDir(prefix)) {}
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

// A complete message as a stream splitter cuts it: from 0x43, without F0 and F7.
inline Bytes streamSpan(const Bytes& message)
{
    return Bytes(message.begin() + 1, message.end() - 1);
}

inline Bytes packed(const PatchRecord& patch)
{
    return Bytes(patch.bytes(), patch.bytes() + PatchRecord::kPackedSize);
}

}  // namespace sysexbytes
