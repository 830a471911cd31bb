/*
 * Tests the codec that writes a table of numbered rows, each a list of key/value pairs, into a
 * shared block's text area and reads it back. Encoding writes one line per row from 0 up to the
 * highest row, with pairs as key=value joined by ';'. An '=' or ';' inside a value is written as
 * byte 1 or 2. The length word is set to the text length plus 32, and text that would not stay
 * shorter than the area is replaced by nothing. Decoding reads at most the area, splits lines on
 * LF, CR LF or CR, and replaces only the rows it reads.
 */
#include "fileutil/TextBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A whole shared block, exactly as large as the codec may touch, so a read or write past
// it shows under the address sanitizer.
class TextBlockTest : public ::testing::Test {
protected:
    std::vector<uint8_t> m_block = std::vector<uint8_t>(kTextBlockSize, 0);

    void* block() { return m_block.data(); }
    char* area() { return reinterpret_cast<char*>(m_block.data() + kTextBlockHeaderSize); }
    // strnlen bounds the read to the area, so an area with no NUL still yields at most
    // kTextBlockAreaSize bytes.
    std::string text() { return std::string(area(), strnlen(area(), kTextBlockAreaSize)); }
    int32_t lengthWord()
    {
        int32_t word = 0;
        // memcpy reads the word at its offset without assuming alignment.
        std::memcpy(&word, m_block.data() + kTextBlockLengthOffset, sizeof(word));
        return word;
    }
    void setText(const std::string& bytes)
    {
        // Zeroing first leaves the text NUL-terminated whenever it is shorter than the area.
        std::memset(area(), 0, kTextBlockAreaSize);
        std::memcpy(area(), bytes.data(), bytes.size());
    }
    TextBlockTable decode(const std::string& bytes, bool keepEmptyRows = false)
    {
        setText(bytes);
        TextBlockTable table;
        decodeTextBlock(block(), table, keepEmptyRows);
        return table;
    }
};

const TextBlockTable kSample = {{0, {{"a", "1"}, {"b", "2"}}}, {2, {{"c", "x=y"}}}};
// Row 1 is absent, so it encodes as an empty line, and the equals sign in x=y becomes byte 1: 8 +
// 1 + 6 = 15 bytes.
const std::string kSampleText = "a=1;b=2\n\nc=x\x01y\n";

TEST_F(TextBlockTest, EncodesRowsInOrderWithMissingRowsAsEmptyLines)
{
    std::memset(area(), 'Z', kTextBlockAreaSize);  // stale text must not survive
    encodeTextBlock(block(), kSample);
    EXPECT_EQ(text(), kSampleText);
    EXPECT_EQ(kSampleText.size(), 15u);
    // The length word is the text length plus 32: 15 + 32 = 47.
    EXPECT_EQ(lengthWord(), 47);
    EXPECT_EQ(area()[kTextBlockAreaSize - 1], '\0');
    // Stale 'Z' bytes past the terminator are cleared as well, up to the area's last byte.
    EXPECT_EQ(area()[kSampleText.size() + 1], '\0');
}

TEST_F(TextBlockTest, EmptyTableGivesEmptyText)
{
    std::memset(area(), 'Z', kTextBlockAreaSize);
    encodeTextBlock(block(), {});
    EXPECT_EQ(text(), "");
    EXPECT_EQ(lengthWord(), 32);
}

TEST_F(TextBlockTest, DecodesEmptyRowsOnlyWhenAsked)
{
    // The empty line for row 1 yields no row unless keepEmptyRows is set; with it, row 1 maps to
    // an empty list.
    EXPECT_EQ(decode(kSampleText, false), kSample);
    TextBlockTable withEmpty = kSample;
    withEmpty[1] = {};
    EXPECT_EQ(decode(kSampleText, true), withEmpty);
}

TEST_F(TextBlockTest, ValuesEscapeEqualsAndSemicolonAndRoundTrip)
{
    const TextBlockTable table = {{0, {{"name", "a=b;c"}, {"path", ";;=="}}},
                                  {3, {{"", "empty key"}, {"k", "\x03 bytes \xff"}}}};
    encodeTextBlock(block(), table);
    // Rows 1 and 2 are empty lines, so row 3 follows three newlines. Bytes 3 and 0xFF inside a
    // value pass through unchanged.
    EXPECT_EQ(text(), std::string("name=a\x01" "b\x02" "c;path=\x02\x02\x01\x01\n\n\n=empty key;k=\x03 bytes \xff\n"));
    TextBlockTable back;
    decodeTextBlock(block(), back, false);
    EXPECT_EQ(back, table);
}

TEST_F(TextBlockTest, KeysAreWrittenUnescapedAndDoNotSurviveSeparators)
{
    encodeTextBlock(block(), {{0, {{"k;x", "1"}, {"k=y", "2"}}}});
    EXPECT_EQ(text(), "k;x=1;k=y=2\n");
    TextBlockTable back;
    decodeTextBlock(block(), back, false);
    // "k;x=1" splits into "k" (no value) and "x=1"; "k=y=2" has three parts.
    EXPECT_EQ(back, (TextBlockTable{{0, {{"x", "1"}}}}));
}

TEST_F(TextBlockTest, DecodesLinesAndPairsByTheTextRules)
{
    struct Case {
        const char* what;
        std::string text;
        TextBlockTable expected;
    };
    const std::vector<Case> cases = {
        {"empty value drops the pair", "a=;b=2", {{0, {{"b", "2"}}}}},
        {"empty key is kept", "=v", {{0, {{"", "v"}}}}},
        {"unescaped equals in a value drops the pair", "a=b=c;d=1", {{0, {{"d", "1"}}}}},
        {"piece without equals is ignored", "lonely;a=1", {{0, {{"a", "1"}}}}},
        {"later duplicate wins", "a=1;a=2", {{0, {{"a", "2"}}}}},
        {"empty pieces and a trailing semicolon", ";a=1;;b=2;", {{0, {{"a", "1"}, {"b", "2"}}}}},
        {"CR LF ends one line", "a=1\r\nb=2\r\n", {{0, {{"a", "1"}}}, {1, {{"b", "2"}}}}},
        {"lone CR ends a line", "a=1\rb=2", {{0, {{"a", "1"}}}, {1, {{"b", "2"}}}}},
        {"final line without terminator counts", "\n\nz=9", {{2, {{"z", "9"}}}}},
        {"line of only invalid pairs gives an empty row", "junk\nb=2", {{0, {}}, {1, {{"b", "2"}}}}},
        {"escapes are undone in values only", "\x01k=\x01\x02", {{0, {{"\x01k", "=;"}}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text), c.expected) << c.what;
}

TEST_F(TextBlockTest, DecodedLinesReplaceTheirRowsAndLeaveOthers)
{
    TextBlockTable table = {{0, {{"old", "x"}, {"a", "0"}}}, {5, {{"keep", "y"}}}};
    setText("a=1\n");
    // Row 0 is replaced whole, so "old" disappears, while row 5, which the text does not mention,
    // is kept.
    decodeTextBlock(block(), table, false);
    EXPECT_EQ(table, (TextBlockTable{{0, {{"a", "1"}}}, {5, {{"keep", "y"}}}}));

    setText("");  // an area starting with NUL changes nothing
    decodeTextBlock(block(), table, true);
    EXPECT_EQ(table.size(), 2u);
}

TEST_F(TextBlockTest, TextMustStayShorterThanTheArea)
{
    // One row "k=" + value + "\n": the text is the value's length + 3.
    auto tableOfTextLength = [](size_t length) {
        return TextBlockTable{{0, {{"k", std::string(length - 3, 'v')}}}};
    };
    // area-1 bytes of text plus the NUL fit, and the length word is area-1+32. One byte more and
    // encode writes empty text with length word 32.
    encodeTextBlock(block(), tableOfTextLength(kTextBlockAreaSize - 1));
    EXPECT_EQ(text().size(), kTextBlockAreaSize - 1);
    EXPECT_EQ(lengthWord(), static_cast<int32_t>(kTextBlockAreaSize - 1 + 32));
    TextBlockTable back;
    decodeTextBlock(block(), back, false);
    EXPECT_EQ(back, tableOfTextLength(kTextBlockAreaSize - 1));

    encodeTextBlock(block(), tableOfTextLength(kTextBlockAreaSize));
    EXPECT_EQ(text(), "");
    EXPECT_EQ(lengthWord(), 32);

    // Far rows would need one line each: dropped whole, without building them.
    encodeTextBlock(block(), {{0, {{"a", "1"}}}, {kTextBlockAreaSize - 1, {{"b", "2"}}}});
    EXPECT_EQ(lengthWord(), 32);
    // Row 0xFFFFFFFF is refused the same way and leaves empty text.
    encodeTextBlock(block(), {{0xFFFFFFFFu, {{"b", "2"}}}});
    EXPECT_EQ(lengthWord(), 32);
    // The empty rows 0 to kTextBlockAreaSize-3 give kTextBlockAreaSize-2 newlines, one short of
    // the area, so the text is kept.
    encodeTextBlock(block(), {{kTextBlockAreaSize - 3, {}}});  // 32,254 line ends
    EXPECT_EQ(lengthWord(), static_cast<int32_t>(kTextBlockAreaSize - 2 + 32));
}

TEST_F(TextBlockTest, UnterminatedAreaIsReadWithinItsSize)
{
    std::string full;
    // Filling with 4-byte lines leaves the area exactly full only when its size is a multiple of
    // 4, which the assertion checks.
    while (full.size() + 4 <= kTextBlockAreaSize)
        full += "a=1\n";
    ASSERT_EQ(full.size(), kTextBlockAreaSize);  // no NUL anywhere in the area
    std::memcpy(area(), full.data(), full.size());
    TextBlockTable table;
    decodeTextBlock(block(), table, false);
    // One row per line, so kTextBlockAreaSize/4 rows numbered from 0.
    EXPECT_EQ(table.size(), kTextBlockAreaSize / 4);
    EXPECT_EQ(table.rbegin()->first, kTextBlockAreaSize / 4 - 1);
}

TEST_F(TextBlockTest, NullBlockIsIgnored)
{
    TextBlockTable table = kSample;
    // Both calls skip a null block, so the table is left as it was.
    encodeTextBlock(nullptr, table);
    decodeTextBlock(nullptr, table, true);
    EXPECT_EQ(table, kSample);
}

}  // namespace
