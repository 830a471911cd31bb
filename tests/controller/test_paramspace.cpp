/*
 * Checks the parameter descriptor table built by buildParameterDescriptors against hand-written
 * expectations. The tests compare selected records field by field and check properties every
 * record must have. They also cover rebuilding over a used vector, the row descriptor lookups, the
 * two-way mapping between local ids and layer, row and block, and value rounding and clamping.
 * Each test builds its own table, so the tests share no state.
 */
#include "controller/ParameterSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

using namespace paramspace;

namespace {

// Builds into an empty vector. The rebuild test below shows that the vector's earlier contents
// make no difference.
std::vector<ParameterInfo> builtTable()
{
    std::vector<ParameterInfo> table;
    buildParameterDescriptors(table);
    return table;
}

// One expected record, keyed by its index in the table. A null name marks an id that must come
// back unnamed, with id -1 and options 0.
struct DescriptorCase {
    int id;
    const char* name;  // null: a free id
    float min, max, defaultValue;
    uint32_t type;
    uint8_t combineModes;
    uint16_t flags;
    int16_t auxId;
    const char* valueList;
};

constexpr uint32_t Stepped = ParameterInfo::Stepped;
constexpr uint32_t OnOff = ParameterInfo::OnOff;
constexpr uint32_t List = ParameterInfo::List;

// Samples ids around the edges of each block, including the first free id after a named run. For
// example, 137 sits among layer A's global ids but is unnamed.
const DescriptorCase kCases[] = {
    {0, nullptr, 0, 1, 0, 0, 0, 0, -1, nullptr},
    {128, "A: Bank Patch", 0, 31, 0, Stepped, 1, 0, 1, nullptr},
    {129, "A: MIDI Chan", 0, 16, 0, Stepped, 1, 0, 1, nullptr},
    {131, "A: BendRange", 0, 12, 2, Stepped, 1, 0, 1, nullptr},
    {136, "A: PortaPedalEn", 0, 1, 1, OnOff, 1, 0, 1, nullptr},
    {137, nullptr, 0, 1, 0, Stepped, 1, 0, 1, nullptr},
    {164, "A: SustainPedEn", 0, 1, 1, OnOff, 1, 0, 1, nullptr},
    {166, "A: Layer On", 0, 1, 1, OnOff, 1, 0, 1, nullptr},
    {167, "A: Volume", 0, 127, 64, Stepped, 1, 0, 1, nullptr},
    {168, "A: Pan", -100, 100, 0, Stepped, 1, 0, 1, nullptr},
    {169, "A:Pch Vibrato", 0, 1, 0, Stepped, 0x80, 1, 1, nullptr},
    {171, "A:Pch EgBias", 0, 1, 0, Stepped, 0x80, 1, 1, nullptr},
    {173, "A: Key High", 0, 127, 127, Stepped, 1, 0, 1, nullptr},
    {174, nullptr, 0, 1, 0, 0, 0, 0, -1, nullptr},
    {192, "B: Bank Patch", 0, 31, 0, Stepped, 1, 0, 2, nullptr},
    {230, "B: Layer On", 0, 1, 0, OnOff, 1, 0, 2, nullptr},
    {256, nullptr, 0, 1, 0, Stepped, 1, 0, 3, nullptr},
    {258, "Layer Detune", 0, 15, 0, Stepped, 1, 0, 3, nullptr},
    {260, "Extensions", 0, 1, 0, OnOff, 1, 0, 3, nullptr},
    {261, "DAC Bits", 0, 15, 0, Stepped, 1, 0, 3, nullptr},
    {262, nullptr, 0, 1, 0, 0, 0, 0, -1, nullptr},
    {384, "A:OP6 EnvRate1", 0, 99, 99, Stepped, 11, 0x441, 1, nullptr},
    {391, "A:OP6 EnvLevel4", 0, 99, 0, Stepped, 1, 0, 1, nullptr},
    {395, "A:OP6 VolScaleLeftCurve", 0, 3, 0, Stepped, 1, 0, 1, nullptr},
    {398, "A:OP6 Detune", -7, 7, 0, Stepped, 11, 0x441, 1, nullptr},
    {402, "A:OP6 FixedPitch", 0, 1, 0, OnOff, 1, 0x441, 1, nullptr},
    {403, "A:OP6 CoarseTune", 0, 31, 1, Stepped, 11, 0x441, 1, nullptr},
    {405, "A:OP6 Mute", 0, 1, 0, OnOff, 1, 0, 1, nullptr},
    {406, "A:OP6Ext Waveform", 0, 8, 0, List, 3, 0x441, 1, "Sine|Half|Alt|Camel|Abs|Z|Saw|Square|Tri"},
    {408, "A:OP6Ext PitchEnv", 0, 1, 1, OnOff, 1, 0x441, 1, nullptr},
    {411, "A:OP6Ext Pan", -64, 64, 0, Stepped, 11, 0x441, 1, nullptr},
    {413, "A:OP6Ext ModVolume", 0, 127, 127, Stepped, 11, 0x441, 1, nullptr},
    {414, nullptr, 0, 1, 0, 0, 0, 0, -1, nullptr},
    {529, "A:OP2 Volume", 0, 99, 0, Stepped, 1, 0, 1, nullptr},
    {561, "A:OP1 Volume", 0, 99, 99, Stepped, 1, 0, 1, nullptr},
    {576, "A:PitchEnv Rate1", 0, 99, 99, Stepped, 11, 0x441, 1, nullptr},
    {583, "A:PitchEnv Level4", -50, 49, 0, Stepped, 1, 0, 1, nullptr},
    {584, nullptr, 0, 1, 0, 0, 0, 0, -1, nullptr},
    {592, "A:LFO Speed", 0, 99, 35, Stepped, 11, 0x441, 1, nullptr},
    {596, "A:LFO Sync", 0, 1, 1, OnOff, 1, 0, 1, nullptr},
    {597, "A:LFO Wave", 0, 5, 0, List, 3, 0x441, 1, "Tri|Saw \\|Saw /|Square|Sine|S/H"},
    {598, "A:LFO VibratoGain", 0, 7, 3, Stepped, 11, 0x441, 1, nullptr},
    {608, "A:Pch Algorithm", 1, 32, 1, Stepped, 11, 0x441, 1, nullptr},
    {610, "A:Pch KeySync", 0, 1, 1, OnOff, 1, 0, 1, nullptr},
    {611, "A:Pch Transpose", -24, 24, 0, Stepped, 1, 0, 1, nullptr},
    {612, nullptr, 0, 1, 0, 0, 0, 0, -1, nullptr},
    {640, "B:OP6 EnvRate1", 0, 99, 99, Stepped, 11, 0x441, 2, nullptr},
    {817, "B:OP1 Volume", 0, 99, 99, Stepped, 1, 0, 2, nullptr},
    {853, "B:LFO Wave", 0, 5, 0, List, 3, 0x441, 2, "Tri|Saw \\|Saw /|Square|Sine|S/H"},
    {867, "B:Pch Transpose", -24, 24, 0, Stepped, 1, 0, 2, nullptr},
    {895, nullptr, 0, 1, 0, 0, 0, 0, -1, nullptr},
};

}  // namespace

TEST(ParameterSpace, DescriptorsMatchTheTable)
{
    const std::vector<ParameterInfo> table = builtTable();
    ASSERT_EQ(table.size(), size_t(kParameterCount));
    for (const DescriptorCase& c : kCases) {
        SCOPED_TRACE(c.id);
        // Indexing by id relies on the table having kParameterCount entries, which is asserted
        // just above.
        const ParameterInfo& record = table[c.id];
        EXPECT_EQ(record.magic, ParameterInfo::kMagic);
        if (c.name) {
            ASSERT_NE(record.name, nullptr);
            EXPECT_STREQ(record.name, c.name);
            EXPECT_EQ(record.id, c.id);
            // Every named record carries options 0x13, and every free one carries 0.
            EXPECT_EQ(record.options, 0x13);
        } else {
            EXPECT_EQ(record.name, nullptr);
            EXPECT_EQ(record.id, -1);
            EXPECT_EQ(record.options, 0);
        }
        EXPECT_EQ(record.min, c.min);
        EXPECT_EQ(record.max, c.max);
        EXPECT_EQ(record.defaultValue, c.defaultValue);
        EXPECT_EQ(record.type, c.type);
        // Only on/off types use the OnOffZero display mode; every other type must be Default.
        EXPECT_EQ(record.displayMode, c.type == OnOff ? ParameterInfo::OnOffZero : ParameterInfo::Default);
        EXPECT_EQ(record.combineModes, c.combineModes);
        EXPECT_EQ(record.flags, c.flags);
        EXPECT_EQ(record.auxId, c.auxId);
        if (c.valueList) {
            EXPECT_STREQ(record.valueList, c.valueList);
        } else {
            EXPECT_EQ(record.valueList, nullptr);
        }
    }
}

TEST(ParameterSpace, NamedRecordsAreUniqueAndCarryTheirIndex)
{
    const std::vector<ParameterInfo> table = builtTable();
    std::set<std::string> names;
    int named = 0;
    // Unnamed records must carry id -1. Named ones must carry their own index, a unique name of at
    // most 98 characters, and a default inside min..max.
    for (size_t index = 0; index < table.size(); ++index) {
        const ParameterInfo& record = table[index];
        if (!record.name) {
            EXPECT_EQ(record.id, -1) << index;
            continue;
        }
        ++named;
        EXPECT_EQ(record.id, static_cast<int>(index));
        EXPECT_LE(std::strlen(record.name), 98u);
        EXPECT_TRUE(names.insert(record.name).second) << record.name;
        EXPECT_LE(record.min, record.defaultValue) << record.name;
        EXPECT_GE(record.max, record.defaultValue) << record.name;
    }
    // 437 of the table's records are named.
    EXPECT_EQ(named, 437);
    // Layer B mirrors layer A name for name.
    for (int local = 0; local < 256; ++local) {
        const ParameterInfo& a = table[384 + local];
        const ParameterInfo& b = table[640 + local];
        ASSERT_EQ(a.name == nullptr, b.name == nullptr) << local;
        if (a.name) {
            EXPECT_EQ(std::string("B") + (a.name + 1), b.name);
        }
    }
}

TEST(ParameterSpace, RebuildGivesExactly896FreshRecordsWhateverCameBefore)
{
    const std::vector<ParameterInfo> reference = builtTable();
    // Starts from an empty vector, a short one and one larger than the table, each filled with a
    // stale name and id 7. This shows the build resizes the vector and overwrites every record.
    for (size_t before : {size_t{0}, size_t{10}, size_t{1000}}) {
        std::vector<ParameterInfo> table(before);
        for (ParameterInfo& record : table) {
            record.setName("stale");
            record.id = 7;
        }
        buildParameterDescriptors(table);
        ASSERT_EQ(table.size(), size_t(kParameterCount));
        for (size_t i = 0; i < table.size(); ++i) {
            ASSERT_EQ(table[i].id, reference[i].id) << i;
            ASSERT_EQ(table[i].name == nullptr, reference[i].name == nullptr) << i;
            if (table[i].name) {
                ASSERT_STREQ(table[i].name, reference[i].name);
            }
        }
    }
}

TEST(ParameterSpace, RowDescriptorsCoverExactlyThePatchRows)
{
    int rows = 0;
    for (int row = 0; row < 256; ++row)
        rows += patchRowDescriptor(row) != nullptr;
    EXPECT_EQ(rows, kOperatorRows + 8 + 7 + 4);  // operator rows, pitch envelope, LFO, voice
    // Rows kOperatorRows, 200, 215 and 228 fall in gaps and have no descriptor.
    EXPECT_EQ(patchRowDescriptor(kOperatorRows), nullptr);
    EXPECT_EQ(patchRowDescriptor(200), nullptr);
    EXPECT_EQ(patchRowDescriptor(215), nullptr);
    EXPECT_EQ(patchRowDescriptor(228), nullptr);
    EXPECT_EQ(layerGlobalDescriptor(kLayerGlobalRows), nullptr);
    EXPECT_EQ(commonDescriptor(kCommonRows), nullptr);
    // Layer global row 38 and common row 2 are spot-checked by their name suffix.
    EXPECT_STREQ(layerGlobalDescriptor(38)->nameSuffix, " Layer On");
    EXPECT_STREQ(commonDescriptor(2)->nameSuffix, "Layer Detune");
}

TEST(ParameterSpace, LocalIdsDecodeToLayerRowAndBlock)
{
    struct Case {
        int local, layer, row, block;
    };
    // Within a layer's 256 locals, offsets below 192 split into block = offset / 32 and row =
    // offset % 32. Offsets from 192 up are the row itself, with block 0. For example, 446 is layer
    // 1, offset 190, block 5, row 30.
    const Case cases[] = {
        {0, 0, 0, 0},       {21, 0, 21, 0},    {14 + 32, 0, 14, 1}, {5 * 32 + 17, 0, 17, 5},
        {192, 0, 192, 0},   {227, 0, 227, 0},  {256, 1, 0, 0},      {256 + 213, 1, 213, 0},
        {256 + 190, 1, 30, 5}, {511, 1, 255, 0},
    };
    for (const Case& c : cases) {
        PatchAddress address;
        ASSERT_TRUE(decodeLocal(c.local, address)) << c.local;
        EXPECT_EQ(address.layer, c.layer) << c.local;
        EXPECT_EQ(address.row, c.row) << c.local;
        EXPECT_EQ(address.block, c.block) << c.local;
        // localId must undo decodeLocal for every case.
        EXPECT_EQ(localId(address.layer, address.row, address.block), c.local);
    }
    PatchAddress address;
    // Valid locals are 0-511, so both neighbours outside that range fail.
    EXPECT_FALSE(decodeLocal(512, address));
    EXPECT_FALSE(decodeLocal(-1, address));
}

TEST(ParameterSpace, ValuesRoundHalfAwayFromZeroAndStayDefined)
{
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    EXPECT_EQ(roundParameterValue(2.5f), 3);
    EXPECT_EQ(roundParameterValue(-2.5f), -3);
    EXPECT_EQ(roundParameterValue(2.49f), 2);
    // NaN gives 0, and infinities and huge values clamp to plus or minus 1000000.
    EXPECT_EQ(roundParameterValue(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(roundParameterValue(std::numeric_limits<float>::infinity()), 1000000);
    EXPECT_EQ(roundParameterValue(-1e30f), -1000000);
    // clampToRow limits a value to its row's range, e.g. detune -9 becomes -7 and algorithm 0
    // becomes 1. Row 300 has no range, so 1234 passes through unchanged.
    EXPECT_EQ(clampToRow(RowDetune, -9), -7);
    EXPECT_EQ(clampToRow(RowAlgorithm, 0), 1);
    EXPECT_EQ(clampToRow(RowExtWaveform, 9), 8);
    EXPECT_EQ(clampToRow(300, 1234), 1234);
}
