// Builds chunked-container images byte by byte for the chunk-tree and file tests.
#pragma once

#include <cstdint>
#include <string>

namespace chunkbytes {

inline std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string le32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

inline std::string be64(uint64_t v)
{
    return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}

inline std::string le64(uint64_t v)
{
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}

// id, 4-byte length and body; padded with a zero byte to even length when asked.
inline std::string chunkBE(const std::string& id, const std::string& body, bool pad = true)
{
    std::string out = id + be32(uint32_t(body.size())) + body;
    return pad && body.size() % 2 ? out + '\0' : out;
}

inline std::string chunkLE(const std::string& id, const std::string& body, bool pad = true)
{
    std::string out = id + le32(uint32_t(body.size())) + body;
    return pad && body.size() % 2 ? out + '\0' : out;
}

// A Standard MIDI File of format 0 with one track holding a short SysEx and the end.
inline std::string smallMidiFile()
{
    const std::string header("\x00\x00\x00\x01\x00\x60", 6);
    const std::string track("\x00\xF0\x03\x43\x10\xF7\x00\xFF\x2F\x00", 10);
    return chunkBE("MThd", header, false) + chunkBE("MTrk", track, false);
}

}  // namespace chunkbytes
