/*
 * Checks the texts shown for operator frequencies and patch names. Also checks TextSlots, which
 * forwards a text to a registered handle only when that text changes.
 */
#include "controller/ParameterSpace.h"
#include "controller/ValueDisplay.h"

#include <gtest/gtest.h>

using namespace paramspace;

TEST(PatchDisplay, FrequencyTexts)
{
    struct Case {
        int mode, coarse, fine;
        const char* text;
    };
    // Mode 0 is a ratio: coarse 0 reads 0.50, otherwise the value is coarse * (1 + fine/100), so 7
    // and 13 give 7.91. Modes 1 and 3 are fixed: 10 to the power (coarse mod 4 + fine/100) Hz, so
    // 2 and 50 give 316.2Hz, shown as seven characters with four significant digits.
    const Case cases[] = {
        {0, 0, 0, " 0.50"},     {0, 1, 0, " 1.00"},     {0, 2, 50, " 3.00"},
        {0, 0, 99, " 0.99"},    {0, 31, 99, "61.69"},   {0, 7, 13, " 7.91"},
        {1, 1, 0, "10.00Hz"},   {1, 3, 99, "9772 Hz"},  {1, 0, 0, "1.000Hz"},
        {1, 2, 50, "316.2Hz"},  {1, 4, 0, "1.000Hz"},   {1, 0, 99, "9.772Hz"},
        {1, 3, 0, "1000 Hz"},   {3, 1, 0, "10.00Hz"},
        // Out-of-range inputs are limited, never undefined.
        {1, 3, 1000, "9772 Hz"}, {0, -5, -5, " 0.50"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatFrequency(c.mode, c.coarse, c.fine), c.text) << c.mode << " " << c.coarse << " " << c.fine;
}

TEST(PatchDisplay, OperatorFrequencyTextReadsTheRecord)
{
    PatchRecord patch;
    patch.clear();
    initVoice(patch);
    // initVoice leaves operator 0 at ratio 1.00. Operator index 6 yields an empty text.
    EXPECT_EQ(operatorFrequencyText(patch, 0), " 1.00");
    patch.setField(RowFixedPitch, 2, 1);
    patch.setField(RowCoarse, 2, 3);
    patch.setField(RowFine, 2, 99);
    EXPECT_EQ(operatorFrequencyText(patch, 2), "9772 Hz");
    EXPECT_EQ(operatorFrequencyText(patch, 6), "");
}

TEST(PatchDisplay, NameTextShowsPrintableCharactersOnly)
{
    const uint8_t name[10] = {'A', 'B', '\\', 'x', 0x7F, 0x05, 0xC3, ' ', '~', '}'};
    // A backslash becomes a two-byte UTF-8 symbol. Bytes 0x7F, 0x05 and 0xC3 become "~", and
    // printable bytes, including "~" and "}", stay as they are.
    EXPECT_EQ(nameDisplayText(name), "AB\xC2\xA5x~~~ ~}");
    const uint8_t init[10] = {'-', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(nameDisplayText(init), "-         ");
}

TEST(PatchDisplay, TextSlotsSendOnlyChangedTextsToRegisteredSlots)
{
    TextSlots slots;
    int handleA = 0, handleB = 0;
    // Without a handle, update fails and stores nothing, so the text stays empty.
    EXPECT_FALSE(slots.update(4, " 1.00")) << "no handle yet";
    EXPECT_EQ(slots.text(4), "");
    ASSERT_TRUE(slots.setHandle(4, &handleA));
    EXPECT_TRUE(slots.update(4, " 1.00"));
    EXPECT_EQ(slots.text(4), " 1.00");
    EXPECT_FALSE(slots.update(4, " 1.00"));
    EXPECT_TRUE(slots.update(4, " 2.00"));
    ASSERT_TRUE(slots.setHandle(4, &handleB));
    EXPECT_EQ(slots.handle(4), &handleB);
    EXPECT_FALSE(slots.update(4, " 2.00")) << "a new handle does not resend an unchanged text";

    // Slot 17 and negative slots are rejected and read back as a null handle and an empty text.
    EXPECT_FALSE(slots.setHandle(17, &handleA));
    EXPECT_FALSE(slots.setHandle(-1, &handleA));
    EXPECT_FALSE(slots.update(17, "x"));
    EXPECT_EQ(slots.handle(17), nullptr);
    EXPECT_EQ(slots.text(-3), "");

    // Frequency slots are 4 + 6 * layer + operator, which leaves slot 16 for kStatus.
    EXPECT_EQ(TextSlots::frequencySlot(0, 0), 4);
    EXPECT_EQ(TextSlots::frequencySlot(0, 5), 9);
    EXPECT_EQ(TextSlots::frequencySlot(1, 0), 10);
    EXPECT_EQ(TextSlots::frequencySlot(1, 5), 15);
    EXPECT_EQ(TextSlots::kStatus, 16);
}
