/*
 * Tests bank commands that the host writes as rows of a text block: load from file, the two kinds
 * of rename, copy and move. It also covers hardware bank exchange, the numbered instrument actions
 * of setGlobalOption2, and deterministic random patches. The fixture fills every bank with named
 * voices. runRows rebuilds a bank's name rows, writes the edits over them, encodes the result into
 * the bank's text block and runs the commands. A row carrying a "command" key is run, and that key
 * is gone from the row afterwards.
 */
#include "InstrumentSysexRig.h"

#include "controller/BankTextBlocks.h"
#include "VNL/PlatformTools.h"
#include "VNL/Threads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace sysexbytes;
namespace fs = std::filesystem;

namespace {

class InstrumentBanks : public SysexRigTest {
protected:
    void SetUp() override
    {
        SysexRigTest::SetUp();
        // Gives every bank named slot voices that the checks below compare against.
        rig.fillBanks();
    }

    // The host's rows for bank `bank`: the slot names it shows, with `edits` written over them.
    void runRows(int bank, const TextBlockTable& edits)
    {
        // Starts from the bank's own slot names, so rows without edits come back unchanged.
        TextBlockTable rows = bankNameRows(c.patches().bank(bank)->data());
        for (const auto& [row, keys] : edits)
            rows[row] = keys;
        encodeTextBlock(rig.textBlocks[bank].data(), rows);
        // Cleared so each run reports only the blocks it changed.
        rig.listener.changedBlocks.clear();
        c.runCommands(bank, rig.textBlocks[bank].data(), false);
    }
    // A row's "filename" entry holds the slot name the host shows.
    std::string rowName(int bank, int slot) const { return rig.rows(bank)[uint32_t(slot)]["filename"]; }
};

}  // namespace

TEST_F(InstrumentBanks, LoadCommandFillsTheBankRefreshesItsBlocksAndLayer)
{
    const std::vector<PatchRecord> voices = slotBank();
    const fs::path file = dir / "bank.syx";
    const Bytes dump = bankDump(voices);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(dump.data()), std::streamsize(dump.size()));
    uint8_t* block = rig.addSysexBlock(1);
    // Registers bank 1's text block and selects slot 4 for layer B.
    c.selectPatch(1, rig.textBlocks[1].data(), 4);

    // A load on row 9 replaces the whole bank; the row's filename "x" does not survive. Afterwards
    // every row names its slot, the command key is removed, and layer B reloads slot 4.
    runRows(1, {{9, {{"command", "load"}, {"path", file.string()}, {"filename", "x"}}}});
    EXPECT_EQ(rig.packedBank(1), bankImage(voices));
    // The block ends up naming every slot of the loaded bank.
    for (int slot = 0; slot < kBankSlots; ++slot)
        EXPECT_EQ(rowName(1, slot), rig.slotName(1, slot)) << slot;
    EXPECT_EQ(rig.rows(1)[9].count("command"), 0u);
    EXPECT_NE(c.patchLoader().texts().text(1).find("command=load"), std::string::npos) << "the slot keeps the text the host handed over";
    PatchBanks::Bank fromBlock;
    ASSERT_TRUE(readBankBlock(block, fromBlock.data()));
    EXPECT_EQ(bankImage({fromBlock.begin(), fromBlock.end()}), bankImage(voices));
    EXPECT_EQ(rig.currentName(1), "VOICE 04  ") << "layer B reloads its selected patch";
    EXPECT_FALSE(rig.listener.changedBlocks.empty());

    // A file that cannot be read, a pipe among them, leaves the bank alone and says so.
    const fs::path pipe = dir / "pipe.syx";
    // A named pipe is created to stand for a path that exists but cannot be read as a file.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& bad : {dir / "missing.syx", pipe}) {
        rig.listener.statusHistory.clear();
        runRows(1, {{0, {{"command", "load"}, {"path", bad.string()}}}});
        EXPECT_EQ(rig.packedBank(1), bankImage(voices)) << bad;
        // Both failures leave the bank untouched and set the status text.
        EXPECT_EQ(c.patchLoader().texts().text(TextSlots::kStatus), "Can't open file!") << bad;
    }
}

TEST_F(InstrumentBanks, RenamesNameTheSlotAndForMenusTheLayer)
{
    // map_rename renames only the slot, while menu_rename also renames the layer playing that
    // bank. Names are padded or cut to 10 characters, and a row without a filename is skipped.
    runRows(0, {{3, {{"command", "map_rename"}, {"filename", "PIANO"}}},
                {4, {{"command", "menu_rename"}, {"filename", "ORGAN 12345678"}}},
                {5, {{"command", "menu_rename"}}}});
    EXPECT_EQ(rig.slotName(0, 3), "PIANO     ");
    EXPECT_EQ(rig.slotName(0, 4), "ORGAN 1234");
    EXPECT_EQ(rig.slotName(0, 5), "VOICE 05  ") << "a rename without a name is ignored";
    EXPECT_EQ(rig.currentName(0), "ORGAN 1234");
    EXPECT_EQ(rowName(0, 3), "PIANO     ");
    EXPECT_EQ(rig.rows(0)[3].count("command"), 0u);

    // A menu_rename in bank 2 changes the slot but leaves layer B on the init name.
    runRows(2, {{6, {{"command", "menu_rename"}, {"filename", "BASS"}}}});
    EXPECT_EQ(rig.slotName(2, 6), "BASS      ");
    EXPECT_EQ(rig.currentName(1), std::string(reinterpret_cast<const char*>(initRecord().name), 10))
        << "only banks 0 and 1 rename a layer";
}

TEST_F(InstrumentBanks, CopyAndMoveBetweenBanksRefreshTheDestination)
{
    rig.addSysexBlock(1);
    c.selectPatch(1, rig.textBlocks[1].data(), 7);
    const Bytes hardwareSlot2 = packed(*c.patches().patch(3, 2));
    const Bytes bank2Slot4 = packed(*c.patches().patch(2, 4));
    const Bytes bank0Slot1 = packed(*c.patches().patch(0, 1));

    // Each row is the destination slot. Row 7 copies bank 3 slot 2 into bank 1 slot 7, and row 9
    // moves bank 2 slot 4 into bank 0 slot 9. Row 1 moves a slot onto itself, and row 2's "x2" is
    // not a number.
    runRows(0, {{7, {{"command", "copy"}, {"source_cdi", "3"}, {"source_slot", "2"}, {"dest_cdi", "1"}}},
                {9, {{"command", "move"}, {"source_cdi", "2"}, {"source_slot", "4"}, {"dest_cdi", "0"}}},
                {1, {{"command", "move"}, {"source_cdi", "0"}, {"source_slot", "1"}, {"dest_cdi", "0"}}},
                {2, {{"command", "copy"}, {"source_cdi", "3"}, {"source_slot", "x2"}, {"dest_cdi", "0"}}}});
    EXPECT_EQ(packed(*c.patches().patch(1, 7)), hardwareSlot2);
    EXPECT_EQ(packed(*c.patches().patch(0, 9)), bank2Slot4);
    EXPECT_EQ(rig.slotName(2, 4).substr(0, 1), "-") << "a move leaves an init voice behind";
    EXPECT_EQ(packed(*c.patches().patch(0, 1)), bank0Slot1) << "a move onto itself changes nothing";
    EXPECT_EQ(rig.rows(0)[1].count("command"), 0u);
    EXPECT_EQ(rig.slotName(0, 2), "VOICE 02  ") << "a source slot that is not a number is ignored";

    // Bank 1's names, its SysEx block and layer B follow the copy.
    EXPECT_EQ(rowName(1, 7), rig.slotName(1, 7));
    PatchBanks::Bank fromBlock;
    ASSERT_TRUE(readBankBlock(rig.sysexBlocks[1].data(), fromBlock.data()));
    EXPECT_EQ(packed(fromBlock[7]), hardwareSlot2);
    EXPECT_EQ(packed(*c.patches().current(1)), hardwareSlot2);
    // Bank 1's text block must be among the blocks reported as changed.
    EXPECT_NE(std::find(rig.listener.changedBlocks.begin(), rig.listener.changedBlocks.end(), rig.textBlocks[1].data()),
              rig.listener.changedBlocks.end());
}

TEST_F(InstrumentBanks, AChangedHardwareBankIsSentWhenBanksAreExchanged)
{
    rig.addSysexBlock(3);
    // With the last link flag set, a copy into bank 3 sends one full bank dump through the hook.
    rig.link(0, false, false, true);
    runRows(3, {{0, {{"command", "copy"}, {"source_cdi", "0"}, {"source_slot", "5"}, {"dest_cdi", "3"}}}});
    ASSERT_EQ(rig.listener.hookSysex.size(), 1u);
    const PatchBanks::Bank& bank3 = *c.patches().bank(3);
    EXPECT_EQ(rig.listener.hookSysex[0], bankDump({bank3.begin(), bank3.end()}));

    // With that flag cleared, a second copy sends nothing more.
    rig.link(0, false, false, false);
    runRows(3, {{1, {{"command", "copy"}, {"source_cdi", "0"}, {"source_slot", "5"}, {"dest_cdi", "3"}}}});
    EXPECT_EQ(rig.listener.hookSysex.size(), 1u);
}

TEST_F(InstrumentBanks, InstrumentActionsReachTheHardwareBanksAndLayers)
{
    varnel::Mutex mutex("ChipWrapMutex");
    // Each action runs through setGlobalOption2 with the mutex, which must be unlocked afterwards.
    auto action = [&](uint32_t n, double value) { c.setGlobalOption2(n, &mutex, value); };
    rig.link(0, true, false, false);
    c.patches().setCurrent(0, slotVoice(1));
    c.patches().setCurrent(1, slotVoice(2));

    action(0, 0.0);
    action(1, 0.0);
    EXPECT_TRUE(rig.listener.hookSysex.empty()) << "off does nothing";
    // With value 1, action 0 sends the five-byte message below and action 1 sends bank 3 as a
    // dump.
    action(0, 1.0);
    action(1, 1.0);
    ASSERT_EQ(rig.listener.hookSysex.size(), 2u);
    EXPECT_EQ(rig.listener.hookSysex[0], (Bytes{0xF0, 0x43, 0x20, 0x09, 0xF7}));
    const PatchBanks::Bank& bank3 = *c.patches().bank(3);
    EXPECT_EQ(rig.listener.hookSysex[1], bankDump({bank3.begin(), bank3.end()}));
    EXPECT_TRUE(mutex.tryLock()) << "the mutex is released after the action";
    mutex.unlock();

    // Store: value & 31, whatever the value; the slot is renamed, selected, shown and reported.
    action(2, 0.0);
    action(3, 37.0);
    EXPECT_EQ(rig.slotName(0, 0), "VOICE 0MOD");
    EXPECT_EQ(rig.slotName(1, 5), "VOICE 0MOD");
    EXPECT_EQ(c.patches().selected(1), 5);
    EXPECT_EQ(rowName(1, 5), "VOICE 0MOD");
    float reported = -1.0f;
    ASSERT_TRUE(rig.listener.last(uint16_t(paramspace::kLayerGlobalBase + paramspace::kLayerGlobalStride), 0, reported))
        << "layer B's bank patch";
    EXPECT_EQ(reported, 5.0f);

    // Layer copies load the other layer's patch; the hardware layer's load is echoed.
    rig.listener.hookSysex.clear();
    // Action 4 loads layer B's patch into layer A and echoes it to the hook as a single-voice
    // dump. Action 5 loads layer A's patch into layer B.
    action(4, 1.0);
    EXPECT_EQ(packed(*c.patches().current(0)), packed(slotVoice(2)));
    ASSERT_EQ(rig.listener.hookSysex.size(), 1u);
    EXPECT_EQ(rig.listener.hookSysex[0], singleVoiceDump(slotVoice(2)));
    c.patches().setCurrent(0, slotVoice(3));
    action(5, 1.0);
    EXPECT_EQ(packed(*c.patches().current(1)), packed(slotVoice(3)));

    // Operator clipboard: a paste before any copy does nothing; copy B's block 2, paste into A's block 4.
    const Bytes layerA = packed(*c.patches().current(0));
    // Action 21 is a paste with nothing copied yet, so layer A must stay byte-identical.
    action(21, 1.0);
    EXPECT_EQ(packed(*c.patches().current(0)), layerA);
    c.patches().current(1)->ext[2].waveform = 5;
    // Action 8 + 6 + 2 = 16 copies layer B's block 2, and action 20 + 4 = 24 pastes it into layer
    // A's block 4.
    action(8 + 6 + 2, 1.0);
    rig.listener.reports.clear();
    action(20 + 4, 1.0);
    const PatchRecord& a = *c.patches().current(0);
    const PatchRecord& b = *c.patches().current(1);
    // The operator bytes and the extension fields are both pasted. Layer A is then reloaded, which
    // reports block 4's output level.
    EXPECT_EQ(std::memcmp(&a.op[4], &b.op[2], sizeof(PatchOperator)), 0);
    EXPECT_EQ(a.ext[4].waveform, 5);
    float level = -1.0f;
    const auto levelId = [](int block) {
        return uint16_t(paramspace::kPatchBase + paramspace::localId(0, paramspace::RowOutputLevel, block));
    };
    ASSERT_TRUE(rig.listener.last(levelId(4), 0, level)) << "the pasted layer is loaded again";
    EXPECT_EQ(level, b.op[2].outputLevel);

    // Unknown actions do nothing.
    const Bytes before = packed(*c.patches().current(0));
    // Action 32 and the largest action number both leave layer A unchanged.
    action(32, 1.0);
    action(0xFFFFFFFFu, 1.0);
    EXPECT_EQ(packed(*c.patches().current(0)), before);
}

namespace {

// Layer A by action 6, layer B by randomizeLayer with extensions on: with every draw 0 both
// give the basic voice, and the extension draws switch vibrato and pitch envelope off.
bool deterministicRandomPatchesAreTheBasicVoice()
{
    SysexRig rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
    // Action 6 builds a random patch for layer A.
    c.setGlobalOption2(6, nullptr, 1.0);
    const PatchRecord& a = *c.patches().current(0);
    bool ok = rig.currentName(0) == "Rand 00000" && a.algorithm == 0;
    for (int block = 0; block < PatchRecord::kOperators; ++block) {
        // Blocks 3 and 5 (operators 3 and 1) are expected at level 96 and every other block at 50.
        const bool carrier = block == 3 || block == 5;
        ok = ok && a.op[block].outputLevel == (carrier ? 96 : 50) && a.op[block].rates[0] == 99;
        ok = ok && a.ext[block].vibratoEnable == 1 && a.ext[block].waveform == 0;
    }
    float level = -1.0f;
    const auto levelId = uint16_t(paramspace::kPatchBase + paramspace::localId(0, paramspace::RowOutputLevel, 3));
    ok = ok && rig.listener.last(levelId, 0, level) && level == 96.0f;

    // Extensions are switched on before layer B is randomized, so its extension draws are
    // exercised.
    c.setParameter(paramspace::kCommonBase + paramspace::CommonExtensions, 1.0f);
    c.randomizeLayer(1);
    const PatchRecord& b = *c.patches().current(1);
    ok = ok && rig.currentName(1) == "Rand 00000";
    for (int block = 0; block < PatchRecord::kOperators; ++block)
        ok = ok && b.ext[block].vibratoEnable == 0 && b.ext[block].pitchEnvEnable == 0;
    return ok;
}

}  // namespace

TEST(InstrumentRandom, RandomPatchesWithTheDeterministicSwitch)
{
    // The switch is process-wide and cannot be turned off: it is thrown in a child process,
    // whose instrument is gone before it exits.
    EXPECT_EXIT(
        {
            setDeterministicRandom();
            std::exit(deterministicRandomPatchesAreTheBasicVoice() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
