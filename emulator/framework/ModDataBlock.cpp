/*
 * Reads and writes the two shared block layouts field by field: each integer and float is
 * assembled from, or split into, little-endian bytes at fixed offsets, so block pointers need no
 * alignment. The readers treat a null block as empty and keep indexes inside the block by wrapping
 * or capping them. The two reset functions rewrite a whole block in place and mark it rewritten
 * through the flags word.
 */
#include "framework/ModDataBlock.h"

#include <cstring>

namespace VSQ {

namespace {
const uint8_t* bytes(const void* b) { return static_cast<const uint8_t*>(b); }

int32_t readI32(const void* b, size_t at) {
    const uint8_t* p = bytes(b) + at;
    // Bytes are combined least significant first; for example the bytes 01 02 00 00 give 513.
    uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return int32_t(u);
}

int16_t readI16(const void* b, size_t at) {
    const uint8_t* p = bytes(b) + at;
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

float readF32(const void* b, size_t at) {
    uint32_t u = uint32_t(readI32(b, at));
    float f;
    // Copying the bits with memcpy reinterprets them as a float without a pointer cast.
    std::memcpy(&f, &u, sizeof f);
    return f;
}

void writeI32(void* b, size_t at, int32_t v) {
    uint8_t* p = static_cast<uint8_t*>(b) + at;
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(u >> (8 * i));
}

void writeI16(void* b, size_t at, int16_t v) {
    uint8_t* p = static_cast<uint8_t*>(b) + at;
    p[0] = uint8_t(uint16_t(v));
    p[1] = uint8_t(uint16_t(v) >> 8);
}

void writeF32(void* b, size_t at, float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    writeI32(b, at, int32_t(u));
}

void markRewritten(void* block) {
    // Clears the dirty bit and sets the rewritten bit while keeping every other flag bit; for
    // example flags 0x03 become 0x12.
    writeI32(block, 12, (blockFlags(block) & ~kBlockFlagDirty) | kBlockFlagRewritten);
}
} // namespace

int32_t blockType(const void* block) { return block ? readI32(block, 0) : 0; }

int32_t blockFlags(const void* block) { return block ? readI32(block, 12) : 0; }

int8_t stepValue(const void* block, uint64_t position) {
    if (!block)
        return 0;
    // The position wraps around the table, so position 16,390 reads step 6 at byte 70.
    return int8_t(bytes(block)[kStepDataOffset + position % kStepTableSize]);
}

int16_t stepMinimum(const void* block) { return block ? readI16(block, 32) : int16_t(0); }

// A null block reports 127 as its maximum, the same range resetStepBlock writes.
int16_t stepMaximum(const void* block) { return block ? readI16(block, 34) : int16_t(127); }

uint32_t curvePointCount(const void* block) {
    if (!block)
        return 0;
    uint32_t n = uint32_t(readI32(block, 32));
    // A stored negative count turns into a large unsigned number and is capped as well, so callers
    // can loop up to the result without leaving the block.
    return n > kCurveMaxPoints ? kCurveMaxPoints : n;
}

CurvePoint curvePoint(const void* block, uint32_t index) {
    CurvePoint p;
    if (!block || index >= kCurveMaxPoints)
        return p;
    // For index 2 the point starts at 36 + 32 = 68, with the level at 72, the curvature at 76 and
    // the shape byte at 80.
    size_t at = kCurvePointsOffset + size_t(index) * kCurvePointBytes;
    p.time = readF32(block, at);
    p.level = readF32(block, at + 4);
    p.curvature = readF32(block, at + 8);
    p.shape = bytes(block)[at + 12];
    return p;
}

void resetStepBlock(void* block) {
    writeI32(block, 0, BLOCK_MOD_DATA);
    writeI32(block, 4, 64);
    markRewritten(block);
    writeI16(block, 32, 0);
    writeI16(block, 34, 127);
    writeI16(block, 36, 32);
    writeI16(block, 38, 0);
    std::memset(static_cast<uint8_t*>(block) + kStepDataOffset, 0, kStepTableSize);
}

void resetCurveBlock(void* block) {
    // The default envelope: hold at 0, linear rise to 1, exponential fall to 0.6,
    // hold, exponential release to 0. -10.3616 is the float with bits 0xC125C91D.
    static constexpr uint32_t kReleaseCurvatureBits = 0xC125C91Du;
    float release;
    std::memcpy(&release, &kReleaseCurvatureBits, sizeof release);
    const struct {
        float time, level, curvature;
        uint8_t shape;
    } points[5] = {
        {0.0f, 0.0f, 0.0f, kCurveShapeHold},
        {0.4f, 1.0f, 0.0f, kCurveShapeLinear},
        {0.3f, 0.6f, release, kCurveShapeExp},
        {0.3f, 0.6f, 0.0f, kCurveShapeHold},
        {1.0f, 0.0f, release, kCurveShapeExp},
    };
    writeI32(block, 0, BLOCK_CURVE);
    writeI32(block, 4, 116);
    writeI32(block, 8, 1);
    markRewritten(block);
    writeI32(block, 32, 5);
    uint8_t* area = static_cast<uint8_t*>(block) + kCurvePointsOffset;
    // The whole point area is zeroed first, so no stale point data remains after the five written
    // points.
    std::memset(area, 0, kCurveMaxPoints * kCurvePointBytes);
    for (size_t i = 0; i < 5; ++i) {
        size_t at = kCurvePointsOffset + i * kCurvePointBytes;
        writeF32(block, at, points[i].time);
        writeF32(block, at + 4, points[i].level);
        writeF32(block, at + 8, points[i].curvature);
        static_cast<uint8_t*>(block)[at + 12] = points[i].shape;
    }
}

} // namespace VSQ
