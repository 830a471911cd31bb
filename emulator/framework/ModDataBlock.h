// The two shared-block layouts that automation slots read: step tables
// (BLOCK_MOD_DATA) and curves (BLOCK_CURVE). Blocks live in the host wrapper's
// memory; every field is little-endian and read or written byte-wise, so no
// alignment is assumed.
//
// Common header: int32 type at 0, int32 size at 4, int32 count word at 8,
// int32 flags at 12; content from 32.
// Step block: int16 minimum at 32, int16 maximum at 34, int16 at 36 and 38,
//   16,384 signed 8-bit steps from 64.
// Curve block: uint32 point count at 32, then up to 256 points of 16 bytes from
//   36: float time (units of 0.12 step duration), float level (-1..1), float
//   curvature, uint8 shape, three reserved bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VSQ {

constexpr int32_t BLOCK_MOD_DATA = 0x575A;
constexpr int32_t BLOCK_CURVE = 0xC665;

constexpr size_t kStepTableSize = 16384;
constexpr size_t kStepDataOffset = 64;
constexpr size_t kStepBlockBytes = kStepDataOffset + kStepTableSize;
constexpr size_t kCurvePointsOffset = 36;
constexpr size_t kCurvePointBytes = 16;
constexpr uint32_t kCurveMaxPoints = 256;
constexpr size_t kCurveBlockBytes = kCurvePointsOffset + kCurveMaxPoints * kCurvePointBytes;

constexpr int32_t kBlockFlagDirty = 0x01;     // flags bit 0
constexpr int32_t kBlockFlagRewritten = 0x10; // flags bit 4

// Curve point shapes.
enum CurveShape : uint8_t {
    kCurveShapeExp = 10,
    kCurveShapeStepped = 11,
    kCurveShapeHold = 254,
    kCurveShapeLinear = 255,
};

struct CurvePoint {
    float time = 0.0f;
    float level = 0.0f;
    float curvature = 0.0f;
    uint8_t shape = kCurveShapeLinear;
};

int32_t blockType(const void* block);
int32_t blockFlags(const void* block);

// Step table readers; a null block reads as an empty table with range 0..127.
int8_t stepValue(const void* block, uint64_t position); // position mod 16,384
int16_t stepMinimum(const void* block);
int16_t stepMaximum(const void* block);

// Curve readers: the count is capped at the block's 256 points; null reads 0.
uint32_t curvePointCount(const void* block);
CurvePoint curvePoint(const void* block, uint32_t index);

// Resets to the empty step table (range 0..127, all steps 0); the block must hold
// kStepBlockBytes.
void resetStepBlock(void* block);
// Resets to the default five-point curve; the block must hold kCurveBlockBytes.
void resetCurveBlock(void* block);

} // namespace VSQ
