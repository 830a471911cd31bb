// Generic per-voice parameter descriptors.
#include <gtest/gtest.h>

#include "framework/GenericParam.h"

using VSQ::GenericParam;

namespace {

// The instance lives for the whole process. Its records are packed, so a leak checker cannot
// see the text pointer at an unaligned offset; end the instance before the checker runs.
class GenericParamEnvironment : public ::testing::Environment {
public:
    // Runs once after all tests have finished, so no test sees the instance deleted.
    void TearDown() override { GenericParam::deleteInstance(); }
};

// Registering during static initialization hands the environment to Google Test, which owns and
// deletes it. The pointer is kept only so the call runs before main.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GenericParamEnvironment);

} // namespace

TEST(GenericParam, OneInstanceForEveryUser)
{
    EXPECT_EQ(&GenericParam::instance(), &GenericParam::instance());
}

TEST(GenericParam, SixDescriptors)
{
    struct Row {
        const char* name;
        uint32_t type;
        uint32_t displayMode;
        uint8_t combineModes;
        uint16_t flags;
        float min, max, def;
    };
    // Rows follow the GenericParam index order. If Count exceeds six, the missing rows are
    // zero-filled and their name checks fail; if it drops below six, the initializer no longer
    // compiles.
    const Row rows[GenericParam::Count] = {
        {"Amplitude (4-bit)", 1, 0, 0x0B, 0x0441, 0, 15, 15},
        {"Amplitude (7-bit)", 1, 0, 0x0B, 0x0541, 0, 127, 127},
        {"Amplitude", 0, 11, 0x0B, 0x0501, 0, 1, 1},
        {"Detune", 1, 0, 0x03, 0x0541, -100, 100, 0},
        {"Transpose", 1, 0, 0x07, 0x0541, -128, 127, 0},
        {"Fixed Freq", 2, 0, 0x01, 0x0481, 0, 1, 0},
    };
    const GenericParam& g = GenericParam::instance();
    for (size_t i = 0; i < GenericParam::Count; ++i) {
        const ParameterInfo& p = g.info(i);
        const Row& r = rows[i];
        EXPECT_STREQ(p.name, r.name);
        EXPECT_EQ(p.magic, 2121);
        EXPECT_EQ(p.type, r.type) << r.name;
        EXPECT_EQ(p.displayMode, r.displayMode) << r.name;
        EXPECT_EQ(p.options, 0x10) << r.name;
        EXPECT_EQ(p.combineModes, r.combineModes) << r.name;
        EXPECT_EQ(p.flags, r.flags) << r.name;
        EXPECT_EQ(p.min, r.min) << r.name;
        EXPECT_EQ(p.max, r.max) << r.name;
        EXPECT_EQ(p.defaultValue, r.def) << r.name;
        // None of these descriptors carries an id of its own; each reports -1.
        EXPECT_EQ(p.id, -1) << r.name;
    }
    char text[32];
    // Amplitude 0.5 shows as " 50" with its %3.0f text, so the value is scaled by 100 before
    // formatting.
    g.info(GenericParam::Amplitude).toString(text, 0.5f, sizeof text);
    EXPECT_STREQ(text, " 50");
}

TEST(GenericParam, RenamedCopyLeavesTheOriginal)
{
    ParameterInfo copy;
    // Assignment copies the record, and setName then changes only the copy's name. The distinct
    // displayText pointer below shows that the copy holds its own text.
    copy = GenericParam::instance().info(GenericParam::Amplitude);
    copy.setName("Osc Level");
    EXPECT_STREQ(copy.name, "Osc Level");
    EXPECT_STREQ(GenericParam::instance().info(GenericParam::Amplitude).name, "Amplitude");
    // The record is packed: read its text pointers into locals before comparing.
    const char* copied = copy.displayText;
    const char* original = GenericParam::instance().info(GenericParam::Amplitude).displayText;
    EXPECT_STREQ(copied, "%3.0f");
    EXPECT_NE(copied, original);
}
