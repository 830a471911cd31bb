/*
 * Exercises PatchBanks: two current layer patches, 16 voice patches per layer, four banks of 32
 * slots each with a selection and an attached sysex block, and a scratch bank. The tests check
 * that every store starts cleared and that out-of-range indexes give null or false. They also
 * check that writing one store leaves the others alone and how storeLayerPatch renames the copy it
 * saves. Finally, they check how HardwareLinkOptions picks its echo and common-bank targets.
 */
#include "controller/ParameterSpace.h"
#include "controller/PatchBanks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace paramspace;

namespace {

std::string nameOf(const PatchRecord& patch)
{
    // Takes exactly kNameLength bytes, padding included, so expected names must be full width.
    return std::string(reinterpret_cast<const char*>(patch.name), PatchRecord::kNameLength);
}

void setName(PatchRecord& patch, const char* name)
{
    // Copies kNameLength bytes, so the source must hold at least that many.
    std::memcpy(patch.name, name, PatchRecord::kNameLength);
}

bool isBlank(const PatchRecord& patch)
{
    PatchRecord blank;
    blank.clear();
    // Compares every byte of the record, padding included, with a freshly cleared one.
    return std::memcmp(&patch, &blank, sizeof patch) == 0;
}

}  // namespace

TEST(PatchBanks, EveryStoreStartsBlankWithExtensionDefaults)
{
    const PatchBanks banks;
    for (int layer = 0; layer < 2; ++layer) {
        EXPECT_TRUE(isBlank(*banks.current(layer)));
        for (int voice = 0; voice < 16; ++voice)
            EXPECT_TRUE(isBlank(*banks.voicePatch(layer, voice)));
    }
    for (int bank = 0; bank < 4; ++bank) {
        EXPECT_EQ(banks.selected(bank), 0);
        EXPECT_EQ(banks.sysexBlock(bank), nullptr);
        for (int slot = 0; slot < 32; ++slot)
            EXPECT_TRUE(isBlank(*banks.patch(bank, slot)));
    }
    for (const PatchRecord& patch : banks.scratch())
        EXPECT_TRUE(isBlank(patch));
}

TEST(PatchBanks, HostIndexesOutOfRangeGiveNothing)
{
    PatchBanks banks;
    EXPECT_EQ(banks.current(-1), nullptr);
    EXPECT_EQ(banks.current(2), nullptr);
    EXPECT_EQ(banks.voicePatch(0, 16), nullptr);
    EXPECT_EQ(banks.voicePatch(2, 0), nullptr);
    EXPECT_EQ(banks.bank(4), nullptr);
    EXPECT_EQ(banks.patch(0, 32), nullptr);
    EXPECT_EQ(banks.patch(-1, 0), nullptr);
    EXPECT_EQ(banks.patch(4, 0), nullptr);
    EXPECT_NE(banks.patch(3, 31), nullptr);

    EXPECT_FALSE(banks.select(0, 32));
    EXPECT_FALSE(banks.select(4, 0));
    EXPECT_FALSE(banks.select(0, -1));
    EXPECT_EQ(banks.selected(0), 0);
    // selected returns 0 for an out-of-range bank instead of failing.
    EXPECT_EQ(banks.selected(17), 0);

    PatchRecord patch;
    patch.clear();
    EXPECT_FALSE(banks.setCurrent(2, patch));
    EXPECT_FALSE(banks.storeLayerPatch(2, 0));
    EXPECT_FALSE(banks.storeLayerPatch(0, 32));
    uint8_t block[8] = {};
    EXPECT_FALSE(banks.setSysexBlock(4, block));
    // The block pointer is kept as given: sysexBlock returns the same address.
    EXPECT_TRUE(banks.setSysexBlock(3, block));
    EXPECT_EQ(banks.sysexBlock(3), block);
}

TEST(PatchBanks, StoresAreSeparate)
{
    PatchBanks banks;
    PatchRecord voice;
    voice.clear();
    initVoice(voice);
    ASSERT_TRUE(banks.setCurrent(1, voice));
    EXPECT_EQ(std::memcmp(banks.current(1), &voice, sizeof voice), 0);
    EXPECT_TRUE(isBlank(*banks.current(0)));

    banks.voicePatch(1, 3)->setField(RowEnvRate1, 0, 12);
    banks.patch(2, 7)->setField(RowAlgorithm, 0, 9);
    banks.scratch()[7].setField(RowAlgorithm, 0, 5);
    EXPECT_EQ(banks.voicePatch(1, 3)->fieldValue(RowEnvRate1, 0), 12);
    EXPECT_TRUE(isBlank(*banks.voicePatch(1, 2)));
    EXPECT_TRUE(isBlank(*banks.voicePatch(0, 3)));
    EXPECT_EQ(banks.patch(2, 7)->fieldValue(RowAlgorithm, 0), 9);
    EXPECT_EQ(banks.scratch()[7].fieldValue(RowAlgorithm, 0), 5);
    EXPECT_TRUE(isBlank(*banks.patch(1, 7)));

    *banks.bank(3) = banks.scratch();
    EXPECT_EQ(banks.patch(3, 7)->fieldValue(RowAlgorithm, 0), 5);
}

TEST(PatchBanks, StoringALayerPatchRenamesAndSelectsTheSlot)
{
    struct Case {
        int layer;
        const char* name;
        int slot;
        const char* stored;
    };
    // A layer stores into the bank with its own index. A name that is the init "-" or starts with
    // a space becomes "USER n", padded to 10. Any other name keeps its first seven bytes plus
    // "MOD", with bytes outside printable ASCII (0x01, 0x80) replaced by "~".
    const Case cases[] = {
        {0, "-         ", 5, "USER 5    "},
        {1, "-         ", 31, "USER 31   "},
        {0, " PIANO    ", 0, "USER 0    "},
        {1, "E.PIANO 1 ", 12, "E.PIANOMOD"},
        {0, "BASS      ", 3, "BASS   MOD"},
        {0, "AB\\C\x01\x80XYZ!", 9, "AB\\C~~XMOD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatchBanks banks;
        PatchRecord voice;
        voice.clear();
        initVoice(voice);
        voice.setField(RowAlgorithm, 0, 17);
        setName(voice, c.name);
        banks.setCurrent(c.layer, voice);

        ASSERT_TRUE(banks.storeLayerPatch(c.layer, c.slot));
        const PatchRecord& stored = *banks.patch(c.layer, c.slot);
        EXPECT_EQ(nameOf(stored), c.stored);
        EXPECT_EQ(stored.fieldValue(RowAlgorithm, 0), 17);
        EXPECT_EQ(banks.selected(c.layer), c.slot);
        EXPECT_EQ(banks.selected(1 - c.layer), 0);
        EXPECT_EQ(nameOf(*banks.current(c.layer)), std::string(c.name, 10)) << "current patch keeps its name";
        EXPECT_TRUE(isBlank(*banks.patch(1 - c.layer, c.slot)));
        for (uint8_t byte : stored.name)
            EXPECT_LT(byte, 0x80);
    }
}

TEST(PatchBanks, HardwareLinkDecidesEchoAndCommonBankTargets)
{
    // echoesLayer needs the link enabled, sending to hardware enabled, and a matching
    // hardwareLayer.
    HardwareLinkOptions options;
    options.hardwareLayer = 1;
    EXPECT_FALSE(options.echoesLayer(1));
    options.linkEnabled = true;
    EXPECT_FALSE(options.echoesLayer(1));
    options.sendToHardware = true;
    EXPECT_TRUE(options.echoesLayer(1));
    EXPECT_FALSE(options.echoesLayer(0));
    EXPECT_FALSE(options.echoesLayer(-1));

    const struct {
        int target;
        unsigned layers;
    } targets[] = {{-1, 3}, {0, 1}, {1, 2}, {2, 0}, {-2, 0}, {99, 0}};
    for (const auto& t : targets) {
        options.commonBankTarget = t.target;
        EXPECT_EQ(options.commonBankLayers(), t.layers) << t.target;
    }
}
