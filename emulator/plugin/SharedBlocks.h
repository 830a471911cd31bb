// The shared blocks the engine hands over: their type ids and their layouts, declared once.
// The blocks live in the engine's memory with no alignment guarantee, so they are never
// accessed through these structures; the handlers read and write them byte-wise
// (BlockAccess.h) at the offsets taken from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/ModDataBlock.h"

namespace zuro {

// Shared-block type ids, in the order the info record announces them.
enum BlockType : int32_t {
    BLOCK_CANVAS = 0x8B17,
    BLOCK_FILE = 0xF113,
    // These two ids come from the framework's VSQ namespace, so the framework and these handlers
    // share one value.
    BLOCK_MOD_DATA = VSQ::BLOCK_MOD_DATA,
    BLOCK_CURVE = VSQ::BLOCK_CURVE,
    BLOCK_TEXT = 0x7E87,
    BLOCK_PARAMETERS = 0x30D1,
    BLOCK_MOD_ROUTING = 0x30D3,
    BLOCK_SYSEX = 0x5158,
};
// Holds each of the eight enumerators once, in declaration order; the fixed size 8 has to grow
// with the enum.
inline constexpr int32_t kAnnouncedBlocks[8] = {BLOCK_CANVAS, BLOCK_FILE, BLOCK_MOD_DATA,
                                                BLOCK_CURVE,  BLOCK_TEXT, BLOCK_PARAMETERS, BLOCK_MOD_ROUTING,
                                                BLOCK_SYSEX};

#pragma pack(push, 1)

struct BlockHeaderLayout {
    int32_t type;
    int32_t length;
    int32_t subKind;
    uint32_t flags;
};
// Every block layout below begins with this 16-byte header.
static_assert(sizeof(BlockHeaderLayout) == 16);
static_assert(offsetof(BlockHeaderLayout, type) == 0 && offsetof(BlockHeaderLayout, length) == 4 &&
              offsetof(BlockHeaderLayout, subKind) == 8 && offsetof(BlockHeaderLayout, flags) == 12);

// Text blocks and the modulation-routing block.
struct TextBlockLayout {
    BlockHeaderLayout header;
    // 16 header bytes plus 16 reserved bytes put text at 32, and 32 + 32256 gives the asserted
    // 32288.
    uint8_t reserved[16];
    char text[32256];
};
static_assert(sizeof(TextBlockLayout) == 32288);
static_assert(offsetof(TextBlockLayout, text) == 32);

struct ParameterBlockLayout {
    BlockHeaderLayout header;
    uint8_t reserved[16];
    uint16_t changed[2048];  // ids whose value was replaced by the marker
    float values[2048];
    int32_t changedCount;
};
// changed starts at 16 + 16 = 32, values at 32 + 2048 × 2 = 4128, and changedCount at 4128 + 2048
// × 4 = 12320, ending at 12324.
static_assert(sizeof(ParameterBlockLayout) == 12324);
static_assert(offsetof(ParameterBlockLayout, changed) == 32 && offsetof(ParameterBlockLayout, values) == 4128 &&
              offsetof(ParameterBlockLayout, changedCount) == 12320);

struct FileBlockLayout {
    BlockHeaderLayout header;
    // 16 + 528 puts path at 544, and 544 + 512 = 1056.
    uint8_t reserved[528];
    char path[512];
};
static_assert(sizeof(FileBlockLayout) == 1056);
static_assert(offsetof(FileBlockLayout, path) == 544);

struct CanvasBlockLayout {
    BlockHeaderLayout header;
    uint8_t reserved[24];
    int16_t width;
    int16_t height;
    uint8_t palettes[3][256];
    uint8_t pixels[640 * 480];
};
// width sits at 16 + 24 = 40 and height at 42. The three 256-byte palettes start at 44, and the
// 307200 pixel bytes start at 44 + 768 = 812.
static_assert(sizeof(CanvasBlockLayout) == 812 + 640 * 480);
static_assert(offsetof(CanvasBlockLayout, width) == 40 && offsetof(CanvasBlockLayout, height) == 42 &&
              offsetof(CanvasBlockLayout, palettes) == 44 && offsetof(CanvasBlockLayout, pixels) == 812);

// Step table (BLOCK_MOD_DATA): the range and step header the framework reads, then the steps.
struct ModDataBlockLayout {
    BlockHeaderLayout header;
    uint8_t reserved[16];
    int16_t minimum;
    int16_t maximum;
    int16_t stepWord;
    int16_t reservedWord;
    // The header (16), reserved (16), four int16 words (8) and reserved2 (24) place steps at 64.
    // These asserts hold only if VSQ::kStepDataOffset is 64 and VSQ::kStepBlockBytes is 64 plus
    // the table size.
    uint8_t reserved2[24];
    int8_t steps[VSQ::kStepTableSize];
};
static_assert(sizeof(ModDataBlockLayout) == VSQ::kStepBlockBytes);
static_assert(offsetof(ModDataBlockLayout, minimum) == 32 && offsetof(ModDataBlockLayout, maximum) == 34 &&
              offsetof(ModDataBlockLayout, stepWord) == 36 &&
              offsetof(ModDataBlockLayout, steps) == VSQ::kStepDataOffset);

// The entries record sent with host opcode 11.
struct EntriesRecordLayout {
    int32_t version;
    uint8_t table[8 * 16];
    // rest fills the record to 33028 bytes: 4 for version and 128 for table leave 32896 bytes from
    // offset 132.
    uint8_t rest[33028 - 4 - 128];
};
static_assert(sizeof(EntriesRecordLayout) == 33028);
static_assert(offsetof(EntriesRecordLayout, table) == 4);

#pragma pack(pop)

// Header offsets 0, 4, 8 and 12, for the byte-wise readers and writers.
inline constexpr size_t kBlockTypeOffset = offsetof(BlockHeaderLayout, type);
inline constexpr size_t kBlockLengthOffset = offsetof(BlockHeaderLayout, length);
inline constexpr size_t kBlockSubKindOffset = offsetof(BlockHeaderLayout, subKind);
inline constexpr size_t kBlockFlagsOffset = offsetof(BlockHeaderLayout, flags);

inline constexpr size_t kBlockTextOffset = offsetof(TextBlockLayout, text);
inline constexpr size_t kBlockTextArea = sizeof(TextBlockLayout::text);
inline constexpr size_t kParamChangedListOffset = offsetof(ParameterBlockLayout, changed);
inline constexpr size_t kParamValuesOffset = offsetof(ParameterBlockLayout, values);
inline constexpr size_t kParamChangedCountOffset = offsetof(ParameterBlockLayout, changedCount);
// 8192 bytes of floats give 2048 slots, the same count as the changed list.
inline constexpr size_t kParamSlots = sizeof(ParameterBlockLayout::values) / sizeof(float);
inline constexpr size_t kFilePathOffset = offsetof(FileBlockLayout, path);
// One less than the 512-byte field, so a path of this length still leaves the last byte free.
inline constexpr size_t kFilePathMax = sizeof(FileBlockLayout::path) - 1;
inline constexpr size_t kCanvasWidthOffset = offsetof(CanvasBlockLayout, width);
inline constexpr size_t kCanvasHeightOffset = offsetof(CanvasBlockLayout, height);
inline constexpr size_t kCanvasPaletteOffset = offsetof(CanvasBlockLayout, palettes);
// One palette is 256 bytes; palette k starts at kCanvasPaletteOffset + 256 × k, e.g. 556 for k =
// 2.
inline constexpr size_t kCanvasPaletteSize = sizeof(CanvasBlockLayout::palettes[0]);
inline constexpr size_t kCanvasPixelsOffset = offsetof(CanvasBlockLayout, pixels);
// 640 × 480 = 307200, one byte per pixel.
inline constexpr size_t kCanvasPixels = sizeof(CanvasBlockLayout::pixels);
inline constexpr size_t kModDataMinimumOffset = offsetof(ModDataBlockLayout, minimum);
inline constexpr size_t kModDataMaximumOffset = offsetof(ModDataBlockLayout, maximum);
inline constexpr size_t kModDataStepWordOffset = offsetof(ModDataBlockLayout, stepWord);
inline constexpr size_t kModDataOffset = offsetof(ModDataBlockLayout, steps);
// steps is int8_t, so its size in bytes equals VSQ::kStepTableSize.
inline constexpr size_t kModDataSize = sizeof(ModDataBlockLayout::steps);
inline constexpr size_t kEntriesRecordSize = sizeof(EntriesRecordLayout);
inline constexpr size_t kEntriesVersionOffset = offsetof(EntriesRecordLayout, version);
inline constexpr size_t kEntriesTableOffset = offsetof(EntriesRecordLayout, table);
// 8 × 16 = 128 bytes, starting at offset 4.
inline constexpr size_t kEntriesTableSize = sizeof(EntriesRecordLayout::table);

}  // namespace zuro
