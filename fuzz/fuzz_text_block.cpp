// Key/value text blocks: any text area decodes without reading past the block, and what
// was decoded encodes and decodes back to the same table, apart from what the text cannot
// carry (empty values, rows left empty).
//
// Input: a flags byte, then the text. Flag bit 0 repeats the text until the whole area is
// full, with no terminating NUL, so short inputs reach the area's limit; bit 1 keeps
// empty rows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "fileutil/TextBlock.h"

namespace {

TextBlockTable withoutEmpties(const TextBlockTable& table)
{
    TextBlockTable out;
    for (const auto& [row, pairs] : table) {
        TextBlockRow kept;
        for (const auto& [key, value] : pairs) {
            if (!value.empty())
                kept[key] = value;
        }
        if (!kept.empty())
            out[row] = kept;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t* text = data + 1;
    const size_t textSize = size - 1;

    // Exactly one block, so any access past it is caught.
    std::vector<uint8_t> block(kTextBlockSize, 0);
    uint8_t* area = block.data() + kTextBlockHeaderSize;
    if ((flags & 1) != 0 && textSize > 0) {
        for (size_t i = 0; i < kTextBlockAreaSize; ++i)
            area[i] = text[i % textSize] != 0 ? text[i % textSize] : ' ';
    } else {
        std::memcpy(area, text, textSize < kTextBlockAreaSize ? textSize : kTextBlockAreaSize);
    }
    const size_t sourceLength = strnlen(reinterpret_cast<const char*>(area), kTextBlockAreaSize);

    TextBlockTable first;
    decodeTextBlock(block.data(), first, (flags & 2) != 0);

    std::vector<uint8_t> again(kTextBlockSize, 0xAA);
    encodeTextBlock(again.data(), first);
    const char* encoded = reinterpret_cast<const char*>(again.data() + kTextBlockHeaderSize);
    const size_t length = strnlen(encoded, kTextBlockAreaSize);
    int32_t word = 0;
    std::memcpy(&word, again.data() + kTextBlockLengthOffset, sizeof(word));
    check(length < kTextBlockAreaSize);
    check(word == static_cast<int32_t>(length + kTextBlockHeaderSize));
    for (size_t i = length; i < kTextBlockAreaSize; ++i)
        check(encoded[i] == 0);

    if (length == 0 && !first.empty()) {
        // Dropped for size: re-encoding adds at most the final line end.
        check(sourceLength + 1 >= kTextBlockAreaSize);
        return 0;
    }
    TextBlockTable second;
    decodeTextBlock(again.data(), second, true);
    check(withoutEmpties(second) == withoutEmpties(first));
    return 0;
}
