/*
 * Pins the text-encoding helpers against exact expected bytes: byte-order-mark detection on
 * buffers and files, the guesses made without a mark and the report text they append, conversion
 * of single-byte and UTF-16 text to UTF-8, and the name and byte-order helpers. Most tests are
 * table-driven, so each case states its input and its one expected result side by side. A change
 * to any report string or output byte shows up as a failure. The file checks write their inputs
 * into a TempFolder.
 */
#include "VNL/TextEncoding.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Builds a string from byte values given as ints, so a case can hold bytes above 0x7F and embedded
// zeros without string-literal escapes; each int is narrowed to char.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

}  // namespace

// Every buffer here has five bytes, because a buffer of four bytes is not checked for a mark (see
// the next test).
TEST(TextEncodingTest, DetectsByteOrderMarksInBuffersLongerThanFour) {
    struct Case {
        std::string data;
        TextEncoding encoding;
        size_t bomLength;
    };
    const Case cases[] = {
        {bytes({0xEF, 0xBB, 0xBF, 0x41, 0x42}), ENC_UTF8, 3},
        {bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}), ENC_UTF16BE, 2},
        {bytes({0xFF, 0xFE, 0x00, 0x00, 0x41}), ENC_UTF16LE, 2},  // the UTF-16 mark wins over UTF-32
        {bytes({0x00, 0x00, 0xFE, 0xFF, 0x00}), ENC_UTF32BE, 4},
        {bytes({0x2B, 0x2F, 0x76, 0x38, 0x41}), ENC_UTF7, 3},
        {bytes({0xF7, 0x64, 0x4C, 0x41, 0x41}), ENC_UTF1, 3},
        {bytes({0xDD, 0x73, 0x66, 0x73, 0x41}), ENC_UTF_EBCDIC, 4},
        {bytes({0x0E, 0xFE, 0xFF, 0x41, 0x41}), ENC_SCSU, 3},
        {bytes({0xFB, 0xEE, 0x28, 0x41, 0x41}), ENC_BOCU1, 3},
    };
    for (const Case& c : cases) {
        // Starts at 99 so the check below shows the detector wrote the mark length instead of
        // leaving the variable alone.
        size_t bomLength = 99;
        std::string report;
        EXPECT_EQ(VNGSConvDetectEncoding(c.data.data(), c.data.size(), bomLength, &report), c.encoding)
            << VNGSConvEncodingName(c.encoding);
        EXPECT_EQ(bomLength, c.bomLength) << VNGSConvEncodingName(c.encoding);
        // A recognised mark appends nothing to the report.
        EXPECT_EQ(report, "");
    }
}

TEST(TextEncodingTest, GuessesWithoutByteOrderMark) {
    struct Case {
        std::string data;
        TextEncoding encoding;
        const char* report;
    };
    const Case cases[] = {
        {"", ENC_ASCII, ""},
        {"hello", ENC_ASCII, ""},
        // Four bytes are too few for a mark: the UTF-8 mark is taken as text.
        {bytes({0xEF, 0xBB, 0xBF, 0x41}), ENC_UTF8, "Binary detected! off:0 = 239 brute force detected UTF-8!\n"},
        {"caf\xC3\xA9!", ENC_UTF8, "Binary detected! off:3 = 195 brute force detected UTF-8!\n"},
        {"caf\xE9", ENC_WINDOWS_LATIN,
         "Binary detected! off:3 = 233 Exhausted heuristics! Will use WINDOWS LATIN encoding!\n"},
        {bytes({0x41, 0x80, 0xC0, 0x41}), ENC_WINDOWS_LATIN,
         "Binary detected! off:1 = 128 Exhausted heuristics! Will use WINDOWS LATIN encoding!\n"},
    };
    for (const Case& c : cases) {
        size_t bomLength = 99;
        // Seeded with "prior;" so the check below shows the guess text is appended to what the
        // report already holds, not written over it.
        std::string report = "prior;";
        EXPECT_EQ(VNGSConvDetectEncoding(c.data.data(), c.data.size(), bomLength, &report), c.encoding) << c.data;
        // Without a mark the length is set to zero for every guess, the empty buffer included.
        EXPECT_EQ(bomLength, 0u);
        EXPECT_EQ(report, std::string("prior;") + c.report) << "appended to the report";
        // A null report must give the same encoding; only the text is skipped.
        EXPECT_EQ(VNGSConvDetectEncoding(c.data.data(), c.data.size(), bomLength, nullptr), c.encoding)
            << "same without a report";
    }
}

TEST(TextEncodingTest, DetectBOMLeavesOutputsWithoutMatch) {
    TextEncoding encoding = ENC_OEM;
    size_t length = 7;
    // "abcd" matches no mark, so the call returns false and leaves the encoding and length at the
    // values set above.
    EXPECT_FALSE(VNGSConvDetectBOM("abcd", encoding, length));
    EXPECT_EQ(encoding, ENC_OEM);
    EXPECT_EQ(length, 7u);

    TempFolder folder;
    writeWholeFile(folder / "marked.txt", bytes({0xFF, 0xFE, 0x41, 0x00}));
    writeWholeFile(folder / "short.txt", bytes({0xEF, 0xBB, 0xBF}));
    // The file variant does find a mark in a four-byte file, unlike the buffer guess.
    EXPECT_TRUE(VNGSConvDetectFileBOM(folder / "marked.txt", encoding, length));
    EXPECT_EQ(encoding, ENC_UTF16LE);
    EXPECT_EQ(length, 2u);
    // A file holding only three bytes is not reported as marked, and a missing file also returns
    // false.
    EXPECT_FALSE(VNGSConvDetectFileBOM(folder / "short.txt", encoding, length));
    EXPECT_FALSE(VNGSConvDetectFileBOM(folder / "missing.txt", encoding, length));
}

TEST(TextEncodingTest, ConvertsToUTF8) {
    EXPECT_EQ(VNGSConvToUTF8("\xE9", ENC_WINDOWS_LATIN), "\xC3\xA9");
    EXPECT_EQ(VNGSConvToUTF8(bytes({0x41, 0x80, 0xFF}), ENC_WINDOWS_LATIN), "A\xC2\x80\xC3\xBF");
    // UTF-8 input comes back unchanged even when it is not valid UTF-8, and an encoding with no
    // mapping here, such as UTF-16LE, is copied byte for byte.
    EXPECT_EQ(VNGSConvToUTF8("\xE9", ENC_UTF8), "\xE9");
    EXPECT_EQ(VNGSConvToUTF8(bytes({0xE9, 0x00, 0x41}), ENC_UTF16LE), bytes({0xE9, 0x00, 0x41}))
        << "other encodings are copied";
    // OEM text maps the control byte 0x01 to a picture character, while 0x00 and 0x7F in the next
    // case are kept as they are.
    EXPECT_EQ(VNGSConvToUTF8("\x01", ENC_OEM), "\xE2\x98\xBA");  // U+263A
    EXPECT_EQ(VNGSConvToUTF8(bytes({0x00, 0x41, 0x7F, 0x82, 0xE1, 0xFF}), ENC_OEM),
              bytes({0x00, 0x41, 0x7F, 0xC3, 0xA9, 0xC3, 0x9F, 0xC2, 0xA0}));
    // The overloads that take a byte count convert exactly that many bytes, so a count of zero
    // yields an empty string, as does a null C string.
    EXPECT_EQ(VNGSConvToUTF8(3, "\xE9xy", ENC_WINDOWS_LATIN), "\xC3\xA9xy");
    EXPECT_EQ(VNGSConvToUTF8(0, "abc", ENC_UTF8), "");
    EXPECT_EQ(VNGSConvToUTF8(static_cast<const char*>(nullptr), ENC_UTF8), "");
    EXPECT_EQ(pathFromCString("/home/\xC3\xA9"), "/home/\xC3\xA9");
    EXPECT_EQ(pathFromCString(nullptr), "");
}

// Each UTF-16 unit is encoded on its own, so the surrogate pair 0xD83D 0xDE00 becomes two
// three-byte sequences rather than one four-byte sequence.
TEST(TextEncodingTest, UTF16UnitsBecomeUTF8WithoutSurrogatePairing) {
    EXPECT_EQ(VNGSConvCrudeUTF16_TO_UTF8(u"\x41\xE9\x263A"), "A\xC3\xA9\xE2\x98\xBA");
    EXPECT_EQ(VNGSConvCrudeUTF16_TO_UTF8(std::u16string{char16_t(0xD83D), char16_t(0xDE00)}),
              bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
    // Checks the edges of the one-, two- and three-byte UTF-8 forms at 0x7F, 0x80, 0x7FF, 0x800
    // and 0xFFFF.
    EXPECT_EQ(VNGSConvCrudeUTF16_TO_UTF8(std::u16string{char16_t(0x7F), char16_t(0x80), char16_t(0x7FF),
                                                        char16_t(0x800), char16_t(0xFFFF)}),
              bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}));
    // The int32 overload reads up to a zero unit and keeps only the low 16 bits of each, so
    // 0x10041 comes out as 'A'.
    const int32_t wide[] = {0x10041, 0xE9, 0};
    EXPECT_EQ(VNGSConvUTF16ToUTF8(wide), "A\xC3\xA9") << "low 16 bits only";
    EXPECT_EQ(VNGSConvUTF16ToUTF8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(VNGSConvUTF16ToUTF8(std::u16string{u'a', 0, u'b'}), "a") << "up to the terminating zero";
}

TEST(TextEncodingTest, NamesAndByteHelpers) {
    EXPECT_STREQ(VNGSConvEncodingName(ENC_WINDOWS_LATIN), "WINDOWS_LATIN/CP_ACP");
    EXPECT_STREQ(VNGSConvEncodingName(ENC_OEM), "OEM");
    // Values 14, 15 and -1 have no name and give an empty string, while 16 is named "UTF8".
    EXPECT_STREQ(VNGSConvEncodingName(static_cast<TextEncoding>(14)), "");
    EXPECT_STREQ(VNGSConvEncodingName(static_cast<TextEncoding>(15)), "");
    EXPECT_STREQ(VNGSConvEncodingName(static_cast<TextEncoding>(16)), "UTF8");
    EXPECT_STREQ(VNGSConvEncodingName(static_cast<TextEncoding>(-1)), "");

    EXPECT_TRUE(isLittleEndian());
    // reverseByteBits mirrors the bit order of one byte: 0xA2 (10100010) becomes 0x45 (01000101).
    for (auto [in, out] : {std::pair<uint8_t, uint8_t>{0x01, 0x80}, {0xF0, 0x0F}, {0xA2, 0x45}, {0x00, 0x00}}) {
        EXPECT_EQ(reverseByteBits(&in), out);
    }
    uint16_t halves[] = {0x1122, 0xABCD};
    // A count of zero leaves the array as it was; a count of 2 swaps the two bytes of both values.
    byteSwap16Array(halves, 0);
    EXPECT_EQ(halves[0], 0x1122);
    byteSwap16Array(halves, 2);
    EXPECT_EQ(halves[0], 0x2211);
    EXPECT_EQ(halves[1], 0xCDAB);
    uint32_t words[] = {0x11223344u};
    byteSwap32Array(words, 1);
    EXPECT_EQ(words[0], 0x44332211u);
}
