/*
 * Turns a TextBlockTable into the newline-separated text of a block's text area and back.
 * buildText lays out one line per row, with an empty line for each row number that has no entry,
 * and escapes values through appendEscaped. encodeTextBlock zeroes the area, copies in the whole
 * text or nothing, and derives the length word from what ended up there. decodeTextBlock splits
 * the area's text into lines, and decodeLine turns each line back into pairs by splitting on ";"
 * and then "=" and unescaping the values.
 */
#include "fileutil/TextBlock.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "VNL/PlatformTools.h"

namespace {

uint8_t* textArea(void* block)
{
    return static_cast<uint8_t*>(block) + kTextBlockHeaderSize;
}

const char* textArea(const void* block)
{
    return static_cast<const char*>(block) + kTextBlockHeaderSize;
}

void setLengthWord(void* block, size_t textLength)
{
    // The word counts the header too: a 10-byte text stores 42. The area is 32256 bytes, so the
    // sum always fits in an int32.
    const int32_t word = static_cast<int32_t>(textLength + kTextBlockHeaderSize);
    std::memcpy(static_cast<uint8_t*>(block) + kTextBlockLengthOffset, &word, sizeof(word));
}

void appendEscaped(std::string& text, const std::string& value)
{
    for (const char c : value) {
        if (c == '=')
            text.push_back(kTextBlockEscapedEquals);
        else if (c == ';')
            text.push_back(kTextBlockEscapedSemicolon);
        else
            text.push_back(c);
    }
}

// The table's text, or false once it cannot fit the area. Stops early, so a huge row
// number never builds a huge text.
bool buildText(const TextBlockTable& table, std::string& text)
{
    constexpr uint64_t limit = kTextBlockAreaSize;  // the text must stay shorter than this
    uint64_t nextRow = 0;
    for (const auto& [row, pairs] : table) {
        // Each missing row number becomes an empty line, so a line's index is its row. Rows 0 and
        // 3 give "a=1\n\n\nb=2\n", and decoding puts "b=2" back at row 3.
        const uint64_t skipped = row - nextRow;  // rows ascend, so never negative
        // This is tested before appending, so a large gap is refused without allocating it.
        // Keeping the text below the limit leaves room for the terminating NUL.
        if (text.size() + skipped >= limit)
            return false;
        text.append(static_cast<size_t>(skipped), '\n');
        bool first = true;
        for (const auto& [key, value] : pairs) {
            if (!first)
                text.push_back(';');
            first = false;
            text += key;
            text.push_back('=');
            appendEscaped(text, value);
            if (text.size() >= limit)
                return false;
        }
        text.push_back('\n');
        if (text.size() >= limit)
            return false;
        // The increment is done in 64 bits, so row 0xFFFFFFFF does not wrap nextRow back to 0.
        nextRow = uint64_t(row) + 1;
    }
    return true;
}

// Splits at delimiter keeping empty pieces, except an empty piece after the last delimiter.
std::vector<std::string_view> splitDroppingEmptyTail(std::string_view text, std::string_view delimiter)
{
    std::vector<std::string_view> pieces;
    splitString(text, delimiter, pieces);
    // A line ending in ";" loses only its final empty piece: "a=1;" gives the single piece "a=1".
    if (pieces.size() > 1 && pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

std::string unescapeValue(std::string_view value)
{
    std::string out(value);
    for (char& c : out) {
        if (c == kTextBlockEscapedEquals)
            c = '=';
        else if (c == kTextBlockEscapedSemicolon)
            c = ';';
    }
    return out;
}

TextBlockRow decodeLine(const std::string& line)
{
    TextBlockRow row;
    for (const std::string_view piece : splitDroppingEmptyTail(line, ";")) {
        const std::vector<std::string_view> parts = splitDroppingEmptyTail(piece, "=");
        // Only a piece with exactly one "=" becomes a pair. "k" or "a=b=c" is skipped, and so is
        // "k=", because its empty tail is dropped and one part is left.
        if (parts.size() == 2)
            row[std::string(parts[0])] = unescapeValue(parts[1]);
    }
    return row;
}

}  // namespace

void encodeTextBlock(void* block, const TextBlockTable& table)
{
    if (block == nullptr)
        return;
    uint8_t* area = textArea(block);
    // The whole area is cleared, so bytes from an earlier, longer text do not remain after the new
    // terminator.
    std::memset(area, 0, kTextBlockAreaSize);
    std::string text;
    // When the table does not fit, the area stays empty and the length word becomes 32, the header
    // size alone.
    if (!buildText(table, text))
        text.clear();
    std::memcpy(area, text.data(), text.size());
    area[kTextBlockAreaSize - 1] = 0;
    // The length is measured up to the first NUL in the area, not taken from text.size(). A key or
    // value containing a NUL byte therefore shortens the stored length.
    setLengthWord(block, strnlen(reinterpret_cast<const char*>(area), kTextBlockAreaSize));
}

void decodeTextBlock(const void* block, TextBlockTable& table, bool keepEmptyRows)
{
    if (block == nullptr)
        return;
    const char* area = textArea(block);
    // An empty area leaves the table untouched, even when keepEmptyRows is set.
    if (area[0] == '\0')
        return;
    const std::string text(area, strnlen(area, kTextBlockAreaSize));
    std::vector<std::string> lines;
    splitLines(text, lines, false);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty() && !keepEmptyRows)
            continue;
        // Rows already in the table that have no line in the text are kept as they were.
        table[static_cast<uint32_t>(i)] = decodeLine(lines[i]);
    }
}
