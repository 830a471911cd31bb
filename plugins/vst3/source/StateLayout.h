// The processor's saved state as it arrives from a host: three accepted layouts (a
// wrapper header with a bank header, a bank header alone, the native bypass/size pair),
// each followed by the engine's chunk. Reading the headers is kept apart from the SDK's
// stream so it can be checked on any bytes.
#pragma once

#include <cstdint>

namespace nuva::vst3 {

// What the header reader needs of a stream.
class StateSource
{
public:
    virtual ~StateSource() = default;
    // Bytes read, or -1 on a stream error.
    virtual int32_t read(void* out, int32_t n) = 0;
    virtual bool rewind() = 0;
};

struct StateHeader {
    enum Result { Ok, ShortRead, BadSize };
    Result result = ShortRead;
    bool hasBypass = false;  // the layout carries a bypass flag
    bool bypass = false;
    int64_t chunkSize = 0;   // the chunk follows at the stream's position
};

// Largest engine chunk a stream may announce.
inline constexpr int64_t kMaxStateChunk = int64_t(16) << 20;

// length is the stream's total length (-1 when unknown). A chunk size is accepted only when
// it is not negative, fits the bytes that remain and stays within kMaxStateChunk.
StateHeader readStateHeader(StateSource& source, int64_t length);

}  // namespace nuva::vst3
