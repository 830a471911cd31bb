// Whole states through CLAP streams: every byte, however the stream splits them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clap/stream.h"

namespace nuvaclap {

// Upper bound of a saved or loaded state; a host stream longer than this is refused.
inline constexpr size_t kMaxStateSize = size_t(16) << 20;

// False when the stream fails or takes nothing.
bool writeStream(const clap_ostream_t* stream, const void* data, size_t size);
// The stream's bytes up to its end; false on a read error, an empty stream or one longer
// than cap (then nothing is to be loaded).
bool readStream(const clap_istream_t* stream, std::vector<uint8_t>& out, size_t cap = kMaxStateSize);

}  // namespace nuvaclap
