/*
 * Checks ParameterInfo, a packed 64-byte record whose scalar fields come with owned name,
 * value-list and display-text strings. It covers the byte layout, the constructor, reset and
 * clear, the text setters, deep copying, conversion between plain values and the 0..1 range, and
 * the text toString builds for each display mode. Scalar fields are read through field(). Display
 * cases go through show(), which builds a record with range 0..1 from one DisplayRow and returns
 * what toString wrote.
 */
#include "VNL/ParameterInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The record is packed: its fields are read by value, never bound to a reference.
template <class T>
T field(T value)
{
    // EXPECT_EQ takes its operands by const reference, so passing field(p.x) gives it an aligned
    // temporary instead of the packed member.
    return value;
}

}  // namespace

TEST(ParameterInfoLayout, SixtyFourBytesWithFixedOffsets)
{
    EXPECT_EQ(sizeof(ParameterInfo), 64u);
    struct Row {
        const char* field;
        size_t offset;
        size_t width;
    };
    const Row rows[] = {
        {"magic", offsetof(ParameterInfo, magic), sizeof(ParameterInfo::magic)},
        {"type", offsetof(ParameterInfo, type), sizeof(ParameterInfo::type)},
        {"displayMode", offsetof(ParameterInfo, displayMode), sizeof(ParameterInfo::displayMode)},
        {"options", offsetof(ParameterInfo, options), sizeof(ParameterInfo::options)},
        {"combineModes", offsetof(ParameterInfo, combineModes), sizeof(ParameterInfo::combineModes)},
        {"flags", offsetof(ParameterInfo, flags), sizeof(ParameterInfo::flags)},
        {"min", offsetof(ParameterInfo, min), sizeof(ParameterInfo::min)},
        {"max", offsetof(ParameterInfo, max), sizeof(ParameterInfo::max)},
        {"defaultValue", offsetof(ParameterInfo, defaultValue), sizeof(ParameterInfo::defaultValue)},
        {"factor", offsetof(ParameterInfo, factor), sizeof(ParameterInfo::factor)},
        {"name", offsetof(ParameterInfo, name), sizeof(ParameterInfo::name)},
        {"valueList", offsetof(ParameterInfo, valueList), sizeof(ParameterInfo::valueList)},
        {"id", offsetof(ParameterInfo, id), sizeof(ParameterInfo::id)},
        {"auxId", offsetof(ParameterInfo, auxId), sizeof(ParameterInfo::auxId)},
        {"displayText", offsetof(ParameterInfo, displayText), sizeof(ParameterInfo::displayText)},
        {"offset", offsetof(ParameterInfo, offset), sizeof(ParameterInfo::offset)},
    };
    // The pointer fields name, valueList and displayText take 8 bytes each, so these offsets hold
    // for a 64-bit build.
    const size_t expected[][2] = {{0, 4},  {4, 4},  {8, 4},  {12, 1}, {13, 1}, {14, 2}, {16, 4}, {20, 4},
                                  {24, 4}, {28, 4}, {32, 8}, {40, 8}, {48, 2}, {50, 2}, {52, 8}, {60, 4}};
    // next is where the previous field ended, and each offset must equal it, which proves there is
    // no padding between fields.
    size_t next = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].field);
        EXPECT_EQ(rows[i].offset, expected[i][0]);
        EXPECT_EQ(rows[i].width, expected[i][1]);
        EXPECT_EQ(rows[i].offset, next);  // packed: no gaps
        next = rows[i].offset + rows[i].width;
    }
    // The sixteen fields end exactly at byte 64, so there is no tail padding either.
    EXPECT_EQ(next, 64u);

    // Little-endian bytes of a default record: the magic 2121 leads, ids are 0xFFFF.
    ParameterInfo info;
    uint8_t bytes[64];
    std::memcpy(bytes, &info, sizeof bytes);
    EXPECT_EQ(bytes[0], 2121 & 0xFF);
    EXPECT_EQ(bytes[1], 2121 >> 8);
    // Byte 48 is the low byte of id and byte 51 the high byte of auxId, both -1 in a default
    // record.
    EXPECT_EQ(bytes[48], 0xFF);
    EXPECT_EQ(bytes[51], 0xFF);
}

TEST(ParameterInfoLifetime, ConstructionResetClear)
{
    // The arguments are name, type, combineModes, flags, min, max and default value, and every
    // other field takes its default.
    ParameterInfo p("Cutoff", ParameterInfo::Stepped, 3, 0x404, -2.0f, 10.0f, 4.0f);
    EXPECT_EQ(field(p.magic), 2121);
    EXPECT_EQ(field(p.type), 1u);
    EXPECT_EQ(field(p.combineModes), 3);
    EXPECT_EQ(field(p.flags), 0x404);
    EXPECT_EQ(field(p.min), -2.0f);
    EXPECT_EQ(field(p.max), 10.0f);
    EXPECT_EQ(field(p.defaultValue), 4.0f);
    EXPECT_STREQ(p.name, "Cutoff");
    EXPECT_EQ(field(p.displayMode), 0u);
    EXPECT_EQ(field(p.options), 0);
    EXPECT_EQ(field(p.factor), 1.0f);
    EXPECT_EQ(field(p.id), -1);
    EXPECT_EQ(field(p.auxId), -1);
    EXPECT_EQ(field(p.offset), 0.0f);
    EXPECT_EQ(field(p.valueList), nullptr);
    EXPECT_EQ(field(p.displayText), nullptr);
    EXPECT_EQ(field(ParameterInfo("", 0, 0, 0, 0, 1, 0).name), nullptr);  // never an empty name
    EXPECT_EQ(field(ParameterInfo(nullptr, 0, 0, 0, 0, 1, 0).name), nullptr);

    p.setValueList("a|b");
    p.setDisplayText("%f");
    p.displayMode = 3;
    p.options = 16;
    p.factor = 5;
    p.offset = 2;
    p.id = 7;
    p.magic = 0;
    // reset restores every scalar to its default, magic included, and drops the value list and the
    // display text, but it keeps the name. clear() then releases the name as well.
    p.reset();
    EXPECT_EQ(field(p.magic), 2121);
    EXPECT_STREQ(p.name, "Cutoff");  // reset keeps the name
    EXPECT_EQ(field(p.type), 0u);
    EXPECT_EQ(field(p.displayMode), 0u);
    EXPECT_EQ(field(p.options), 0);
    EXPECT_EQ(field(p.combineModes), 0);
    EXPECT_EQ(field(p.flags), 0);
    EXPECT_EQ(field(p.min), 0.0f);
    EXPECT_EQ(field(p.max), 1.0f);
    EXPECT_EQ(field(p.defaultValue), 0.0f);
    EXPECT_EQ(field(p.factor), 1.0f);
    EXPECT_EQ(field(p.id), -1);
    EXPECT_EQ(field(p.offset), 0.0f);
    EXPECT_EQ(field(p.valueList), nullptr);
    EXPECT_EQ(field(p.displayText), nullptr);
    p.clear();
    EXPECT_EQ(field(p.name), nullptr);
}

TEST(ParameterInfoLifetime, TextSetters)
{
    ParameterInfo p;
    p.setName("x");
    // setName receives a pointer into the very text it replaces, and the record must still hold
    // "x" afterwards.
    p.setName(p.name);  // its own text
    EXPECT_STREQ(p.name, "x");
    p.setName("");
    EXPECT_EQ(field(p.name), nullptr);

    p.min = 5;
    p.max = 6;
    // A list of n entries separated by '|' sets min to 0 and max to n - 1. So "a|b|c" gives 0..2,
    // and "|" counts as two empty entries, giving 0..1.
    p.setValueList("single");
    EXPECT_EQ(field(p.valueList), nullptr);  // fewer than two entries: not kept, range unchanged
    EXPECT_EQ(field(p.max), 6.0f);
    p.setValueList("a|b|c");
    EXPECT_STREQ(p.valueList, "a|b|c");
    EXPECT_EQ(field(p.min), 0.0f);
    EXPECT_EQ(field(p.max), 2.0f);
    // As with setName, the list passed in is the record's own text.
    p.setValueList(p.valueList);
    EXPECT_STREQ(p.valueList, "a|b|c");
    p.setValueList(nullptr);
    EXPECT_EQ(field(p.valueList), nullptr);
    p.setValueList("|");  // two empty entries
    EXPECT_STREQ(p.valueList, "|");
    EXPECT_EQ(field(p.max), 1.0f);
    p.clearValueList();
    EXPECT_EQ(field(p.valueList), nullptr);

    // A display text is kept up to 511 characters. At 512 it is dropped and the field becomes
    // null, as for an empty text.
    p.setDisplayText(std::string(511, 'd').c_str());
    ASSERT_NE(field(p.displayText), nullptr);
    EXPECT_EQ(std::strlen(p.displayText), 511u);
    p.setDisplayText(std::string(512, 'd').c_str());
    EXPECT_EQ(field(p.displayText), nullptr);
    p.setDisplayText("");
    EXPECT_EQ(field(p.displayText), nullptr);
    p.setDisplayText("t");
    p.clearDisplayText();
    EXPECT_EQ(field(p.displayText), nullptr);
}

TEST(ParameterInfoLifetime, CopyIsDeep)
{
    // Besides the constructor fields, every setter and public scalar is filled, so a copy that
    // drops any of them fails the checks below.
    ParameterInfo source("Level", ParameterInfo::List, 15, 2, 0, 1, 0);
    source.setValueList("lo|mid|hi");
    source.setDisplayText("%.1f");
    source.displayMode = ParameterInfo::CFormatFactorOffset;
    source.options = 3;
    source.factor = 2;
    source.offset = -1;
    source.id = 12;
    source.auxId = 3;

    ParameterInfo copy(source);
    ParameterInfo assigned;
    assigned.setName("old");
    assigned.setValueList("p|q");
    // Assignment onto a record that already owns a name and a list must replace both with copies
    // of the source's.
    assigned = source;
    for (const ParameterInfo* p : {&copy, &assigned}) {
        // Every field before name must match byte for byte, and the three strings must hold equal
        // text at different addresses.
        EXPECT_EQ(std::memcmp(p, &source, offsetof(ParameterInfo, name)), 0);  // scalar head
        EXPECT_NE(field(p->name), field(source.name));
        EXPECT_STREQ(p->name, "Level");
        EXPECT_NE(field(p->valueList), field(source.valueList));
        EXPECT_STREQ(p->valueList, "lo|mid|hi");
        EXPECT_NE(field(p->displayText), field(source.displayText));
        EXPECT_STREQ(p->displayText, "%.1f");
        EXPECT_EQ(field(p->id), 12);
        EXPECT_EQ(field(p->auxId), 3);
        EXPECT_EQ(field(p->offset), -1.0f);
    }
    assigned = assigned;  // self-assignment keeps everything
    EXPECT_STREQ(assigned.name, "Level");
    EXPECT_STREQ(assigned.valueList, "lo|mid|hi");

    // The list goes through setValueList: a copy sets the range from its entries.
    source.max = 9;
    ParameterInfo relisted(source);
    EXPECT_EQ(field(relisted.max), 2.0f);
}

TEST(ParameterInfoLifetime, CopyParameterMap)
{
    // copyParameterMap copies each source entry over the destination entry with the same key, here
    // replacing "stale", and inserts the keys the destination lacks, giving keys 1, 2 and 3.
    std::map<uint16_t, ParameterInfo> source;
    source[1] = ParameterInfo("one", 0, 0, 0, 0, 1, 0);
    source[3] = ParameterInfo("three", 0, 0, 0, 0, 1, 0);
    std::map<uint16_t, ParameterInfo> destination;
    destination[2] = ParameterInfo("two", 0, 0, 0, 0, 1, 0);
    destination[3] = ParameterInfo("stale", 0, 0, 0, 0, 1, 0);
    copyParameterMap(destination, source);
    ASSERT_EQ(destination.size(), 3u);
    EXPECT_STREQ(destination[1].name, "one");
    EXPECT_STREQ(destination[2].name, "two");  // entries without a source stay
    EXPECT_STREQ(destination[3].name, "three");
    // The map entry holds its own copy of the name.
    EXPECT_NE(field(destination[1].name), field(source[1].name));
}

TEST(ParameterInfoConversion, PackAndUnpack)
{
    struct Row {
        uint32_t type;
        float min, max;
        float plain;   // plain value in
        float packed;  // pack01 result
        float unpackFrom;
        float unpacked;
    };
    // Continuous packs (v - min) / (max - min) and unpacks min + u * (max - min): 5 in -10..10
    // packs to 15 / 20 = 0.75, and 0.25 unpacks to -5. Stepped and List unpack as floor(u * (max -
    // min) + 0.5) + min, so 0.625 * 4 = 2.5, floor(3.0) = 3, plus 2 gives 5. A range whose max is
    // not above its min leaves the value unchanged both ways.
    const Row rows[] = {
        {ParameterInfo::Continuous, -10, 10, 5, 0.75f, 0.25f, -5},
        {ParameterInfo::Stepped, 0, 4, 1, 0.25f, 0.3f, 1},      // floor(1.2 + 0.5)
        {ParameterInfo::Stepped, 2, 6, 4, 0.5f, 0.625f, 5},     // 2.5 rounds up, + min
        {ParameterInfo::List, 0, 2, 1, 0.5f, 0.5f, 1},
        {ParameterInfo::Continuous, 3, 3, 7, 7, 0.5f, 0.5f},    // empty range: unchanged
        {ParameterInfo::Stepped, 3, 3, 7, 7, 0.5f, 0.5f},
        {ParameterInfo::List, 5, 1, 7, 7, 0.5f, 0.5f},
        {4, 0, 10, 5, 5, 0.5f, 5},                               // 4, 5: unpack only
        {5, 0, 10, 5, 5, 0.2f, 2},
        {9, 0, 10, 5, 5, 0.2f, 0.2f},                            // unknown type: unchanged
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " range " << r.min << ".." << r.max);
        // Only the type and the range vary, while the name is null and the default is 0.
        ParameterInfo p(nullptr, r.type, 0, 0, r.min, r.max, 0);
        float v = r.plain;
        p.pack01(v);
        EXPECT_FLOAT_EQ(v, r.packed);
        v = r.unpackFrom;
        p.unpack01(v);
        EXPECT_FLOAT_EQ(v, r.unpacked);
    }
}

TEST(ParameterInfoConversion, OnOff)
{
    ParameterInfo p(nullptr, ParameterInfo::OnOff, 0, 0, 0, 1, 0);
    p.factor = 127;  // on value
    p.offset = 64;   // off value
    float v = 64;
    // The off value packs to 0, and packOnOff turns 3, which is not the off value, into 1.
    p.pack01(v);
    EXPECT_EQ(v, 0.0f);
    v = 3;
    p.packOnOff(v);
    EXPECT_EQ(v, 1.0f);
    v = 0;
    // Unpacking 0 gives the off value, and unpackOnOff turns the non-zero 0.2 into the on value.
    p.unpack01(v);
    EXPECT_EQ(v, 64.0f);
    v = 0.2f;
    p.unpackOnOff(v);
    EXPECT_EQ(v, 127.0f);

    ParameterInfo continuous(nullptr, ParameterInfo::Continuous, 0, 0, 0, 10, 0);
    v = 5;
    continuous.packOnOff(v);
    continuous.unpackOnOff(v);
    EXPECT_EQ(v, 5.0f);  // other types untouched
}

namespace {

// One display case holds the record's mode and type, its display text and value list (either may
// be null), factor, offset, the value to show and the expected text.
struct DisplayRow {
    uint32_t mode;
    uint32_t type;
    const char* displayText;
    const char* valueList;
    float factor;
    float offset;
    float v;
    const char* text;
};

// Filling out with '#' makes any byte toString leaves unwritten visible in the result. size is
// what toString is told and may be less than the 64-byte buffer.
std::string show(const DisplayRow& r, size_t size = 64)
{
    ParameterInfo p(nullptr, r.type, 0, 0, 0, 1, 0);
    p.displayMode = r.mode;
    p.setDisplayText(r.displayText);
    p.setValueList(r.valueList);
    p.factor = r.factor;
    p.offset = r.offset;
    char out[64];
    std::memset(out, '#', sizeof out);
    p.toString(out, r.v, size);
    return out;
}

}  // namespace

TEST(ParameterInfoText, DisplayModes)
{
    using P = ParameterInfo;
    // In Default mode the type picks the text. Stepped rounds as floor(v + 0.5), so 2.5 gives 3
    // and -2.5 gives -2. OnOff prints False only for 0. List rounds to an index, and 2.6 or -0.7
    // fall outside a three-entry list and give empty text.
    const DisplayRow rows[] = {
        // Default: by type
        {P::Default, P::Continuous, nullptr, nullptr, 1, 0, 0.25f, "0.250000"},
        {P::Default, 4, nullptr, nullptr, 1, 0, 2.0f, "2.000000"},
        {P::Default, P::Stepped, nullptr, nullptr, 1, 0, 2.5f, "3"},
        {P::Default, P::Stepped, nullptr, nullptr, 1, 0, -2.5f, "-2"},
        {P::Default, P::Stepped, nullptr, nullptr, 1, 0, 5e9f, "5000000000"},
        {P::Default, P::OnOff, nullptr, nullptr, 1, 0, 0.0f, "False"},
        {P::Default, P::OnOff, nullptr, nullptr, 1, 0, 0.1f, "True"},
        {P::Default, P::List, nullptr, "a|b|c", 1, 0, 1.4f, "b"},
        {P::Default, P::List, nullptr, "a|b|c", 1, 0, 2.6f, ""},  // no such entry
        {P::Default, P::List, nullptr, "a|b|c", 1, 0, -0.7f, ""},
        {P::Default, P::List, nullptr, nullptr, 1, 0, 0.0f, ""},
        {P::Default, 7, nullptr, nullptr, 1, 0, 0.0f, ""},
        // printf formats of one double
        {P::CFormatOffsetFactor, 0, "%.1f Hz", nullptr, 10, 1, 0.5f, "15.0 Hz"},
        {P::CFormatOffsetFactor, 0, "%+08.2e%%", nullptr, 1, 0, 2.0f, "+2.00e+00%"},
        {P::CFormatOffsetFactor, 0, nullptr, nullptr, 10, 1, 0.5f, "0.500000"},
        {P::CFormatFactorOffset, 0, "%g dB", nullptr, 10, 1, 0.5f, "6 dB"},
        {P::CFormatFactorOffset, 0, nullptr, nullptr, 10, 1, 0.5f, "0.500000"},
        // anything but one double conversion falls back to "%f" of the value
        {P::CFormatOffsetFactor, 0, "%s", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatOffsetFactor, 0, "%d", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatOffsetFactor, 0, "%f %f", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatOffsetFactor, 0, "%n", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatOffsetFactor, 0, "%*f", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatOffsetFactor, 0, "%Lf", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatOffsetFactor, 0, "%.99999f", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatOffsetFactor, 0, "no conversion", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatFactorOffset, 0, "50%", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::CFormatFactorOffset, 0, "%.2f%", nullptr, 1, 0, 0.5f, "0.500000"},
        // on/off texts
        {P::OnOffCenter, 0, nullptr, nullptr, 1, 0, 0.49f, "Off"},
        {P::OnOffCenter, 0, nullptr, nullptr, 1, 0, 0.5f, "On"},
        {P::OnOffZero, 0, nullptr, nullptr, 1, 0, 0.0f, "Off"},
        {P::OnOffZero, 0, nullptr, nullptr, 1, 0, 0.01f, "On"},
        {P::OnOffValue, 0, nullptr, nullptr, 1, 3, 3.0f, "Off"},
        {P::OnOffValue, 0, nullptr, nullptr, 1, 3, 0.0f, "On"},
        // pan and levels
        {P::StereoPan, 0, nullptr, nullptr, 1, 0, 0.5f, "C"},
        {P::StereoPan, 0, nullptr, nullptr, 1, 0, 0.0f, "100% L"},
        {P::StereoPan, 0, nullptr, nullptr, 1, 0, 1.0f, "100% R"},
        {P::StereoPan, 0, nullptr, nullptr, 1, 0, 0.495f, "C"},
        {P::StereoPan, 0, nullptr, nullptr, 1, 0, 0.45f, " 10% L"},
        {P::Linear2dB, 0, nullptr, nullptr, 1, 0, 0.5f, " -6 dB"},
        {P::Linear2dB, 0, nullptr, nullptr, 1, 0, 2.0f, " +6 dB"},
        {P::Linear2dB, 0, nullptr, nullptr, 1, 0, 1.0f, "0 dB"},
        {P::Linear2dB, 0, nullptr, nullptr, 1, 0, 0.0f, "-oo dB"},
        {P::Linear2dBConcave, 0, nullptr, nullptr, 1, 0, 0.5f, "-12 dB"},
        {P::Linear2dBConcave, 0, nullptr, nullptr, 1, 0, 0.999995f, "0 dB"},
        {P::Linear2dBConcave, 0, nullptr, nullptr, 1, 0, 0.0000001f, "-oo dB"},
        // MIDI values
        {P::Float2Midi7, 0, nullptr, nullptr, 1, 0, 0.5f, "064"},
        {P::Float2Midi7, 0, nullptr, nullptr, 1, 0, 0.0f, "000"},
        {P::Float2Midi14, 0, nullptr, nullptr, 1, 0, 0.0f, "08192"},
        {P::Float2Midi14, 0, nullptr, nullptr, 1, 0, -1.0f, "00000"},
        // list in the display text
        {P::ListText, 0, "x|y|z", nullptr, 1, 0, 0.0f, "x"},
        {P::ListText, 0, "x|y|z", nullptr, 1, 0, 0.3f, "y"},
        {P::ListText, 0, "x|y|z", nullptr, 1, 0, 0.5f, "z"},
        {P::ListText, 0, "x|y|z", nullptr, 1, 0, 1.0f, "z"},
        {P::ListText, 0, "x|y|z", nullptr, 1, 0, 7.0f, "z"},
        {P::ListText, 0, "x|y|z", nullptr, 1, 0, -3.0f, "x"},
        {P::ListText, 0, "only", nullptr, 1, 0, 0.5f, "0.500000"},
        {P::ListText, 0, nullptr, nullptr, 1, 0, 0.5f, "0.500000"},
        // fixed text and unknown modes
        {P::FixedString, 0, "Fixed", nullptr, 1, 0, 0.5f, "Fixed"},
        {P::FixedString, 0, nullptr, nullptr, 1, 0, 0.5f, ""},
        {13, 0, "x", nullptr, 1, 0, 0.5f, ""},
    };
    for (const DisplayRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " v " << r.v << " text "
                                        << (r.displayText ? r.displayText : "(null)"));
        EXPECT_EQ(show(r), r.text);
    }
}

TEST(ParameterInfoText, BufferSizeIsHonoured)
{
    using P = ParameterInfo;
    // The size passed to toString includes the terminator: 6 leaves "Fixed", 5 leaves "12.5" of
    // "12.500 units", and 3 leaves "al".
    const DisplayRow fixed = {P::FixedString, 0, "Fixed text", nullptr, 1, 0, 0, ""};
    EXPECT_EQ(show(fixed, 6), "Fixed");
    const DisplayRow format = {P::CFormatOffsetFactor, 0, "%.3f units", nullptr, 1, 0, 12.5f, ""};
    EXPECT_EQ(show(format, 5), "12.5");
    const DisplayRow list = {P::Default, P::List, nullptr, "alpha|beta", 1, 0, 0, ""};
    EXPECT_EQ(show(list, 3), "al");

    ParameterInfo p;
    char untouched[4] = {'a', 'b', 'c', 'd'};
    // A size of 0 writes nothing, and a null buffer must simply return.
    p.toString(untouched, 0.5f, 0);
    EXPECT_EQ(untouched[0], 'a');
    p.toString(nullptr, 0.5f, 16);
}

TEST(ParameterInfoText, NamesAndLists)
{
    struct Row {
        const char* keyword;
        uint32_t mode;
    };
    // Keywords match only exact lowercase text, with "cformat" as a second name for mode 1. A
    // capital letter or a trailing space gives 0, the default mode.
    const Row rows[] = {
        {"cformatoffsetfactor", 1}, {"cformat", 1},      {"onoffcenter", 2},        {"onoffzero", 3},
        {"stereopan", 4},           {"linear2db", 5},    {"linear2dbconcave", 6},   {"float2midi7", 7},
        {"float2midi14", 8},        {"list", 9},         {"onoffvalue", 10},        {"cformatfactoroffset", 11},
        {"fixedstring", 12},        {"List", 0},         {"", 0},                   {"stereopan ", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ParameterInfo::getDisplayModeFromText(r.keyword), r.mode) << r.keyword;

    std::string name = "unchanged";
    // Only the single-bit modes 1, 2, 4 and 8 have names, so for 3 the string is left as it was.
    ParameterInfo::getCombineModeName(3, name);
    EXPECT_EQ(name, "unchanged");
    const std::pair<uint8_t, const char*> names[] = {{1, "Replace"}, {2, "Offset"}, {4, "Accum"}, {8, "Scale"}};
    for (const auto& [mode, text] : names) {
        ParameterInfo::getCombineModeName(mode, name);
        EXPECT_EQ(name, text);
    }

    std::vector<uint8_t> modes = {99};
    // Both lists are appended to, never cleared, so the 99 placed first stays.
    ParameterInfo::listCombineModes(modes);
    EXPECT_EQ(modes, (std::vector<uint8_t>{99, 1, 2, 4, 8}));
    std::vector<uint16_t> flags;
    ParameterInfo::listFlags(flags);
    EXPECT_EQ(flags, (std::vector<uint16_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}));
}
