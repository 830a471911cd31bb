/*
 * Works out which of three layouts a saved state uses: a long wrapper header, a bank header, or a
 * native eight-byte header. It returns the chunk size and bypass flag from the first layout that
 * matches, trying the longest header first. The source is rewound after each miss.
 */
#include "StateLayout.h"

#include <cstring>

namespace nuva::vst3 {

namespace {

int32_t readLE32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

int32_t readBE32(const uint8_t* p)
{
    return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

bool readExactly(StateSource& source, void* out, int32_t n)
{
    return source.read(out, n) == n;
}

StateHeader sized(int64_t size, int64_t remaining, bool hasBypass, bool bypass)
{
    StateHeader h;
    h.hasBypass = hasBypass;
    h.bypass = bypass;
    h.chunkSize = size;
    // A negative remaining means the stream length is unknown, so only the kMaxStateChunk cap
    // applies.
    const bool fits = size >= 0 && size <= kMaxStateChunk && (remaining < 0 || size <= remaining);
    h.result = fits ? StateHeader::Ok : StateHeader::BadSize;
    return h;
}

}  // namespace

StateHeader readStateHeader(StateSource& source, int64_t length)
{
    // Returned unchanged on any short read or failed rewind.
    StateHeader shortRead;
    // Wrapper header, then a bank header; the chunk is the rest of the stream.
    if (length > 176) {
        uint8_t head[176];
        if (!readExactly(source, head, 176))
            return shortRead;
        if (std::memcmp(head, "VstW", 4) == 0 && std::memcmp(head + 16, "CcnK", 4) == 0 && readBE32(head + 28) > 0)
            return sized(length - 176, length - 176, true, readLE32(head + 12) > 0);
        if (!source.rewind())
            return shortRead;
    }
    // Bank header with the chunk size at 156.
    if (length > 160) {
        uint8_t head[160];
        if (!readExactly(source, head, 160))
            return shortRead;
        if (std::memcmp(head, "CcnK", 4) == 0)
            return sized(readBE32(head + 156), length - 160, false, false);
        if (!source.rewind())
            return shortRead;
    }
    // Native: bypass flag and chunk size, little-endian.
    uint8_t head[8] = {};
    // A short read here is not fatal: the bypass flag then reads as false, and only the size field
    // must be complete.
    const bool flagRead = source.read(head, 4) == 4;
    if (!readExactly(source, head + 4, 4))
        return shortRead;
    return sized(readLE32(head + 4), length < 0 ? -1 : length - 8, true, flagRead && readLE32(head) > 0);
}

}  // namespace nuva::vst3
