// Reading and writing the little-endian words of engine-owned shared blocks, which carry
// no alignment guarantee.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/SharedBlocks.h"

namespace zuro {

template <typename T>
inline T blockGet(const void* block, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof value);
    return value;
}

template <typename T>
inline void blockPut(void* block, size_t offset, T value)
{
    std::memcpy(static_cast<uint8_t*>(block) + offset, &value, sizeof value);
}


inline void blockSetFlags(uint8_t* block, uint32_t bits)
{
    blockPut<uint32_t>(block, kBlockFlagsOffset, blockGet<uint32_t>(block, kBlockFlagsOffset) | bits);
}

inline void blockClearFlags(uint8_t* block, uint32_t bits)
{
    blockPut<uint32_t>(block, kBlockFlagsOffset, blockGet<uint32_t>(block, kBlockFlagsOffset) & ~bits);
}

}  // namespace zuro
