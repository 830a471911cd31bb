// Key/value text blocks: the text area of a shared block holds a table as one line per
// row number, pairs joined by ";", each pair key "=" value. Values carry "=" as the byte
// 0x01 and ";" as 0x02 so they survive the split; keys are written as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// A row maps key to value; a table maps row number to row. Both keep byte order.
using TextBlockRow = std::map<std::string, std::string>;
using TextBlockTable = std::map<uint32_t, TextBlockRow>;

inline constexpr size_t kTextBlockHeaderSize = 32;
inline constexpr size_t kTextBlockAreaSize = 32256;  // text plus its terminating NUL
inline constexpr size_t kTextBlockSize = kTextBlockHeaderSize + kTextBlockAreaSize;
inline constexpr size_t kTextBlockLengthOffset = 4;  // int32: text length + header size

inline constexpr char kTextBlockEscapedEquals = '\x01';
inline constexpr char kTextBlockEscapedSemicolon = '\x02';

// Writes the table into the block's text area (block holds kTextBlockSize bytes) and sets
// its length word. A table whose text would not fit leaves the area empty: it is dropped
// whole rather than cut. Null block: nothing happens.
void encodeTextBlock(void* block, const TextBlockTable& table);

// Reads the block's text into table: each line i replaces row i. Empty lines give empty
// rows only when keepEmptyRows is set. An area starting with NUL changes nothing. The text
// is read only within the area, terminated or not.
void decodeTextBlock(const void* block, TextBlockTable& table, bool keepEmptyRows);
