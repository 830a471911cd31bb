/*
 * Drives a controller inside a recording host and checks what its hardware link produces.
 * Parameter edits of the hardware layer go out as short SysEx parameter changes. Loading that
 * layer's patch sends a single-voice dump. Every test reads the listener's recorded SysEx, changed
 * text blocks and texts to see what the controller sent out. A received bank block fills the bank
 * and rewrites the bank's registered text block, and registering a text block fills it with the
 * slot names.
 */
#include "InstrumentHost.h"

#include "controller/ParameterSpace.h"
#include "fileutil/TextBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Operator block 5 holds operator 1; the mute bits below count the blocks the other way, so block
// 0 is operator 6.
constexpr int kOp1 = 5;

// Global parameter id: the patch base plus the layer-local id, with layer 0 being layer A.
uint32_t synthId(int layer, int row, int block)
{
    return uint32_t(paramspace::kPatchBase + paramspace::localId(layer, row, block));
}
uint32_t coarseOfOp1(int layer) { return synthId(layer, paramspace::RowCoarse, kOp1); }

// Link on, sending to the hardware, hardware layer A.
void linkToHardware(YM_EGS_OPS_CTRL& c)
{
    c.setGlobalOption(kOptionHardwareLink, nullptr, 1.0);
    c.setGlobalOption(kOptionSendToHardware, nullptr, 1.0);
    // 0.0 picks layer A, so later edits of layer 1 must stay silent.
    c.setGlobalOption(kOptionHardwareLayer, nullptr, 0.0);
}

} // namespace

TEST(InstrumentHardware, EditsOfTheHardwareLayerLeaveAsParameterChanges)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // Before the link is on, an edit reaches the patch but produces no message.
    c.setParameter(coarseOfOp1(0), 2.0f);
    EXPECT_TRUE(rig.listener.hookSysex.empty()) << "the link is off";

    linkToHardware(c);
    c.setParameter(coarseOfOp1(0), 3.0f);
    ASSERT_EQ(rig.listener.hookSysex.size(), 1u);
    // Operator 1's coarse is parameter 5 x 21 + 18 = 123.
    EXPECT_EQ(rig.listener.hookSysex[0], (std::vector<uint8_t>{0xF0, 0x43, 0x10, 0, 123, 3, 0xF7}));

    // The three edits that follow must all stay silent, in the order the failure text lists them:
    // one marked as coming from SysEx, one on layer B, and one on a row with no hardware
    // parameter.
    c.setPatchParameter(paramspace::localId(0, paramspace::RowCoarse, kOp1), true, 4.0f);
    c.setParameter(coarseOfOp1(1), 4.0f);
    c.setParameter(synthId(0, paramspace::RowExtNoise, kOp1), 4.0f);
    EXPECT_EQ(rig.listener.hookSysex.size(), 1u)
        << "no echo of SysEx edits, of the other layer, or of rows without a parameter number";

    // The mute row has no parameter of its own; it is sent as group byte 1, parameter 27, carrying
    // the operator-on bits of all six operators.
    c.setParameter(synthId(0, paramspace::RowMute, kOp1), 1.0f);
    ASSERT_EQ(rig.listener.hookSysex.size(), 2u);
    EXPECT_EQ(rig.listener.hookSysex[1], (std::vector<uint8_t>{0xF0, 0x43, 0x10, 1, 27, 0x1F, 0xF7}))
        << "mute sends the operator-on bits, operator 1 off";
}

TEST(InstrumentHardware, LoadingThePatchOfTheHardwareLayerSendsItAsASingleVoice)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    linkToHardware(c);
    // Loading into layer B sends nothing; loading into layer A then yields one 163-byte dump.
    c.selectPatch(1, nullptr, 3);
    EXPECT_TRUE(rig.listener.hookSysex.empty()) << "layer B is not the hardware layer";
    c.selectPatch(0, nullptr, 3);
    ASSERT_EQ(rig.listener.hookSysex.size(), 1u);
    EXPECT_EQ(rig.listener.hookSysex[0].size(), 163u);
    EXPECT_EQ(rig.listener.hookSysex[0][3], 0) << "single-voice format";
}

TEST(InstrumentHardware, AReceivedBankBlockFillsTheBankAndRewritesItsNames)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    std::vector<uint8_t> textBlock(kTextBlockSize, 0);
    // Passing a text block with index 2 makes it the block that is rewritten when bank 2 changes,
    // as checked after the receive below.
    c.selectPatch(2, textBlock.data(), 0);

    PatchBanks::Bank bank;
    // Every slot becomes an init voice with the same name, so slot 31 shows that the whole bank
    // arrived.
    for (int slot = 0; slot < PatchBanks::kSlots; ++slot) {
        bank[slot].clear();
        initVoice(bank[slot]);
        std::memcpy(bank[slot].name, "STRINGS   ", 10);
    }
    std::vector<uint8_t> sysexBlock(kBankBlockSize, 0);
    // Packs the bank into the block layout that receiveSysexBlock reads.
    ASSERT_TRUE(writeBankBlock(bank.data(), sysexBlock.data()));
    c.receiveSysexBlock(sysexBlock.data(), 2);
    EXPECT_EQ(std::memcmp((*c.patches().bank(2))[31].name, "STRINGS   ", 10), 0);
    // The controller keeps the pointer of the received block itself.
    EXPECT_EQ(c.patches().sysexBlock(2), sysexBlock.data());
    ASSERT_EQ(rig.listener.changedBlocks.size(), 1u);
    EXPECT_EQ(rig.listener.changedBlocks[0], textBlock.data());
    TextBlockTable rows;
    decodeTextBlock(textBlock.data(), rows, false);
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows[31]["filename"], "STRINGS   ");

    // An empty block is only remembered; out-of-range banks are ignored.
    std::vector<uint8_t> empty(kBankBlockSize, 0);
    // Byte 4 holds the block's size field; kEmptyBlockSize marks it as empty.
    empty[4] = uint8_t(kEmptyBlockSize);
    c.receiveSysexBlock(empty.data(), 2);
    // Bank 4 is past the banks, so this block is dropped.
    c.receiveSysexBlock(sysexBlock.data(), 4);
    EXPECT_EQ(std::memcmp((*c.patches().bank(2))[0].name, "STRINGS   ", 10), 0);
    EXPECT_EQ(rig.listener.changedBlocks.size(), 1u);
}

TEST(InstrumentHardware, RegisteringABankTextBlockFillsItWithTheSlotNames)
{
    RecordingInstrument rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    std::memcpy((*c.patches().bank(1))[9].name, "BELLS     ", 10);
    std::vector<uint8_t> textBlock(kTextBlockSize, 0);
    // Registering the text block for bank 1 fills it at once and reports it as changed.
    c.runCommands(1, textBlock.data(), true);
    TextBlockTable rows;
    decodeTextBlock(textBlock.data(), rows, false);
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows[9]["filename"], "BELLS     ");
    EXPECT_EQ(rig.listener.changedBlocks, std::vector<void*>{textBlock.data()});

    // Text slots past the banks only register their handle.
    c.runCommands(16, textBlock.data(), true);
    // Slots 16 and 17 lie past the banks, so neither fills or reports the block.
    c.runCommands(17, textBlock.data(), true);
    EXPECT_EQ(rig.listener.changedBlocks.size(), 1u);
    // The status slot reaches the listener as text index 16.
    c.setTextSlot("No valid data found!", TextSlots::kStatus);
    EXPECT_EQ(rig.listener.texts[16], "No valid data found!");
}
