// MessagePack encoder: the exact bytes of each form, including the size boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MsgPackWriter.h"

using nuva::vst3::MsgPackWriter;
using nuva::vst3::PackedValue;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes head(const Bytes& b, size_t n)
{
    // n is clamped to the size, so a shorter output gives a short prefix instead of reading past
    // the end.
    return Bytes(b.begin(), b.begin() + std::min(n, b.size()));
}

TEST(MsgPackWriter, NumbersUseTheirFixedForms)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*write)(MsgPackWriter&);
        Bytes expected;
    };
    // Boundaries: 127 is the last positive fixint, 128 already takes the 16-bit form 0xCD and the
    // 8-bit form 0xCC is never used, 65536 needs 0xCE; signed values always take the 32-bit 0xD2
    // form; 70000 is 0x00011170, hence the 32-bit map header.
    const Case cases[] = {
        {"uint 127", [](MsgPackWriter& w) { w.writeUInt32(127); }, {0x7F}},
        {"uint 128", [](MsgPackWriter& w) { w.writeUInt32(128); }, {0xCD, 0x00, 0x80}},
        {"uint 255 never CC", [](MsgPackWriter& w) { w.writeUInt32(255); }, {0xCD, 0x00, 0xFF}},
        {"uint 65535", [](MsgPackWriter& w) { w.writeUInt32(65535); }, {0xCD, 0xFF, 0xFF}},
        {"uint 65536", [](MsgPackWriter& w) { w.writeUInt32(65536); }, {0xCE, 0x00, 0x01, 0x00, 0x00}},
        {"int 1", [](MsgPackWriter& w) { w.writeInt32(1); }, {0xD2, 0x00, 0x00, 0x00, 0x01}},
        {"int -2", [](MsgPackWriter& w) { w.writeInt32(-2); }, {0xD2, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"float 1.0", [](MsgPackWriter& w) { w.writeFloat(1.0f); }, {0xCA, 0x3F, 0x80, 0x00, 0x00}},
        {"true", [](MsgPackWriter& w) { w.writeBool(true); }, {0xC3}},
        {"false", [](MsgPackWriter& w) { w.writeBool(false); }, {0xC2}},
        {"empty string", [](MsgPackWriter& w) { w.writeString("", 0); }, {0xA0}},
        {"array 15", [](MsgPackWriter& w) { w.writeArrayHeader(15); }, {0x9F}},
        {"array 16", [](MsgPackWriter& w) { w.writeArrayHeader(16); }, {0xDC, 0x00, 0x10}},
        {"array 65536", [](MsgPackWriter& w) { w.writeArrayHeader(65536); }, {0xDD, 0x00, 0x01, 0x00, 0x00}},
        {"map 15", [](MsgPackWriter& w) { w.writeMapHeader(15); }, {0x8F}},
        {"map 16", [](MsgPackWriter& w) { w.writeMapHeader(16); }, {0xDE, 0x00, 0x10}},
        {"map 70000", [](MsgPackWriter& w) { w.writeMapHeader(70000); }, {0xDF, 0x00, 0x01, 0x11, 0x70}},
    };
    for (const auto& c : cases) {
        // A fresh writer per case, so bytes() holds only that case's output.
        MsgPackWriter w;
        c.write(w);
        EXPECT_EQ(w.bytes(), c.expected) << c.name;
    }
}

TEST(MsgPackWriter, StringLengthsPickTheirHeader)
{
    const struct {
        size_t n;
        Bytes header;
    } cases[] = {{31, {0xBF}}, {32, {0xD9, 32}}, {255, {0xD9, 0xFF}}, {256, {0xDA, 0x01, 0x00}},
                 {65535, {0xDA, 0xFF, 0xFF}}, {65536, {0xDB, 0x00, 0x01, 0x00, 0x00}}};
    for (const auto& c : cases) {
        const std::string text(c.n, 'x');
        MsgPackWriter w;
        w.writeString(text);
        EXPECT_EQ(head(w.bytes(), c.header.size()), c.header) << c.n;
        // Total size is header plus payload, so nothing is added after the characters.
        EXPECT_EQ(w.bytes().size(), c.header.size() + c.n) << c.n;
        EXPECT_EQ(w.bytes().back(), 'x');
    }
}

TEST(MsgPackWriter, TreesEncodeInOrderAndUnknownTagsWriteNothing)
{
    PackedValue map;
    map.tag = PackedValue::Map;
    PackedValue one;
    one.tag = PackedValue::UInt32;
    one.u32 = 1;
    PackedValue flag;
    flag.tag = PackedValue::Bool;
    flag.b = true;
    PackedValue list;
    list.tag = PackedValue::Array;
    list.array = {one, flag};
    // Inserted as "b" then "a"; the encoding comes out in key order, not insertion order.
    map.map["b"] = list;
    map.map["a"] = one;

    MsgPackWriter w;
    w.writeValue(map);
    // Keys in ascending order: "a" -> 1, "b" -> [1, true].
    EXPECT_EQ(w.bytes(), (Bytes{0x82, 0xA1, 'a', 0x01, 0xA1, 'b', 0x92, 0x01, 0xC3}));

    PackedValue emptyMap;
    emptyMap.tag = PackedValue::Map;
    MsgPackWriter e;
    e.writeValue(emptyMap);
    // An empty map still writes its header, fixmap with count 0.
    EXPECT_EQ(e.bytes(), Bytes{0x80});

    // None of these tags is a known kind; setting u32 shows that the payload is ignored too, not
    // just the header.
    for (int32_t tag : {0, 8, -1}) {
        PackedValue v;
        v.tag = tag;
        v.u32 = 5;
        MsgPackWriter n;
        n.writeValue(v);
        EXPECT_TRUE(n.bytes().empty()) << tag;
    }
}

}  // namespace
