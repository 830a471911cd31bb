// The engine's state chunk (also the content of its state files): a versioned,
// little-endian record of the whole instrument.
//
//   offset 0   "OSTS"
//          4   uint32 format version (1)
//          8   uint32 size of the whole chunk in bytes
//         12   uint32 number of sections
//         16   sections, each: uint32 tag, uint32 payload length, payload
//
// Sections (tags are four characters read as a little-endian word):
//   "PROD"  the instrument identifier the state belongs to (at most 255 bytes)
//   "PARM"  uint32 n, then n records {uint16 instrument parameter id (0-1791), uint16 0,
//           float32 value}: every parameter the host slots reach, the instance
//           settings and each layer's edit buffer included
//   "BANK"  uint32 bank (0-3), then the bank image: 32 packed voices of 128 bytes, then
//           their 32 extension areas of 48 bytes (5632 bytes)
//   "TEXT"  uint32 text slot (0-16), then its text (no NUL, at most 32255 bytes)
//   "ROUT"  the modulation-routing text (no NUL, at most 32255 bytes)
// "PROD" and "PARM" are required; a bank or text slot appears at most once. Sections
// with other tags are skipped, so later versions can add some.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

inline constexpr uint32_t kStateVersion = 1;
inline constexpr size_t kStateMaxSize = 16u * 1024u * 1024u;
inline constexpr size_t kBankImageSize = 32 * 128 + 32 * 48;
inline constexpr size_t kStateBanks = 4;
inline constexpr size_t kStateTextSlots = 17;
inline constexpr size_t kStateMaxText = 32255;
inline constexpr size_t kStateMaxIdentifier = 255;
inline constexpr uint16_t kStateParameterIds = 1792;

struct StateImage {
    std::string product;
    std::vector<std::pair<uint16_t, float>> parameters;  // by id, ascending, each id once
    std::array<std::optional<std::vector<uint8_t>>, kStateBanks> banks;
    std::array<std::optional<std::string>, kStateTextSlots> texts;
    std::optional<std::string> routing;

    bool operator==(const StateImage&) const = default;
};

// The chunk of an image whose fields keep to the limits above.
std::vector<uint8_t> encodeState(const StateImage& image);

// Reads a chunk; false with a reason, and out unchanged, when anything in it is out of its
// bounds: size, magic, version, section lengths, ids, values (finite), duplicates.
// Parameters come back sorted by id.
bool decodeState(const uint8_t* data, size_t size, StateImage& out, std::string& why);

}  // namespace standin
