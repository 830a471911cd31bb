/*
 * Tests the bank text block and the instrument actions built on the same banks. Rows encoded into
 * a fixed-size byte block are run by runBankCommands against one bank, which acts on rename, copy,
 * move and load rows, resets the slots a short block leaves out, and writes the rows back with the
 * keys of the commands it carried out removed. The fixture gives every slot a voice in SetUp;
 * run() encodes rows into its block and runs them, and blockRows() decodes what the block holds
 * afterwards. Further tests cover parseRowNumber, decodeInstrumentAction's number mapping,
 * OperatorClipboard, and runInstrumentAction through a target that only records its calls.
 */
#include "SysexTestBytes.h"

#include "controller/BankFiles.h"
#include "controller/BankTextBlocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace sysexbytes;
namespace fs = std::filesystem;

namespace {

// Each test starts from banks whose slots all hold slotVoice patches, and from one block that is
// both written by run() and read back by blockRows().
class BankTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Voice (slot + 8 * b) % 32 differs for every slot of one bank while kBankSlots is at most
        // 32, but repeats across banks: bank 1 slot 30 and bank 0 slot 6 both hold voice 6.
        for (int b = 0; b < PatchBanks::kBanks; ++b)
            for (int slot = 0; slot < kBankSlots; ++slot)
                *banks.patch(b, slot) = slotVoice((slot + 8 * b) % 32);
    }

    // Writes rows into the block as the host does and runs them against bank `bank`.
    BankCommandOutcome run(int bank, const TextBlockTable& rows)
    {
        // runBankCommands reads the rows only from the raw block, so the rows must be encoded into
        // it first; it also writes its result back into the same buffer.
        encodeTextBlock(block.data(), rows);
        return runBankCommands(banks, bank, block.data());
    }
    TextBlockTable blockRows() const
    {
        TextBlockTable rows;
        // Decodes what runBankCommands left in the block, so tests see the rewritten rows rather
        // than the rows they passed in.
        decodeTextBlock(block.data(), rows, false);
        return rows;
    }
    // Slots are compared through their packed bytes, so every field of the record counts towards
    // equality.
    Bytes slotBytes(int bank, int slot) const { return packed(*banks.patch(bank, slot)); }

    PatchBanks banks;
    // Zero-filled and kTextBlockSize long; the row text starts at kTextBlockHeaderSize.
    std::vector<uint8_t> block = std::vector<uint8_t>(kTextBlockSize, 0);
};

using Flags = std::array<bool, PatchBanks::kBanks>;

}  // namespace

TEST_F(BankTextTest, LoadedBankDumpNamesTheSlotsInItsRows)
{
    // The dump goes through a real file, so the same loader the host path uses reads it.
    const fs::path dir = makeTempDir("banktext");
    ASSERT_FALSE(dir.empty());
    const std::string path = (dir / "bank.syx").string();
    const Bytes dump = bankDump(slotBank());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(dump.data()), dump.size());
    // An empty string is how loadSysexFileIntoBank reports success.
    ASSERT_EQ(loadSysexFileIntoBank(banks, 2, path), "");
    // A backslash in the last name character of slot 31 checks that names are not copied into row
    // text byte for byte.
    banks.patch(2, 31)->name[9] = '\\';

    // One row per slot, each carrying only a filename key padded to ten characters.
    writeBankNameRows(block.data(), banks.bank(2)->data());
    const TextBlockTable rows = blockRows();
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows.at(0), (TextBlockRow{{"filename", "VOICE 00  "}}));
    EXPECT_EQ(rows.at(17).at("filename"), "VOICE 17  ");
    // The backslash set above comes out as a different two-byte sequence in the row text.
    EXPECT_EQ(rows.at(31).at("filename"), "VOICE 31 \xC2\xA5");
    fs::remove_all(dir);
}

TEST_F(BankTextTest, EmptyBlockResetsTheBankAndShortBlocksResetSlotsAfterTheirLastRow)
{
    // An empty table is a short block with no rows at all, so every slot of bank 1 goes back to
    // initRecord, and only bank 1 is flagged for both names and data.
    BankCommandOutcome outcome = run(1, {});
    for (int slot = 0; slot < kBankSlots; ++slot)
        ASSERT_EQ(slotBytes(1, slot), packed(initRecord())) << slot;
    EXPECT_EQ(outcome.namesChanged, (Flags{false, true, false, false}));
    EXPECT_EQ(outcome.dataChanged, (Flags{false, true, false, false}));

    const Bytes before1 = slotBytes(0, 1), before4 = slotBytes(0, 4), before5 = slotBytes(0, 5);
    // Rows only at 0 and 5: slots 1 to 4, which sit between rows, keep their patches, while slots
    // 6 onwards come after the last row and are reset. Plain filename rows do not rename, so
    // namesChanged stays all false.
    outcome = run(0, {{0, {{"filename", "x"}}}, {5, {{"filename", "y"}}}});
    EXPECT_EQ(slotBytes(0, 1), before1);
    EXPECT_EQ(slotBytes(0, 4), before4);
    EXPECT_EQ(slotBytes(0, 5), before5);
    for (int slot = 6; slot < kBankSlots; ++slot)
        EXPECT_EQ(slotBytes(0, slot), packed(initRecord())) << slot;
    EXPECT_EQ(outcome.dataChanged, (Flags{true, false, false, false}));
    EXPECT_EQ(outcome.namesChanged, (Flags{}));
    EXPECT_TRUE(outcome.blockRewritten);
}

TEST_F(BankTextTest, CopyAndMoveTakeThePatchesAsTheyWereBeforeTheFirstRow)
{
    // Starting from the bank's own name rows keeps the block full length, so no slot is reset for
    // coming after the last row.
    TextBlockTable rows = bankNameRows(banks.bank(0)->data());
    // The row's index is the destination slot: this copies bank 3 slot 2 into bank 1 slot 7.
    rows[7] = {{"command", "copy"}, {"source_cdi", "3"}, {"source_slot", "2"}, {"dest_cdi", "1"}};
    // Moves bank 0 slot 3 into slot 8 and leaves initRecord behind in slot 3.
    rows[8] = {{"command", "move"}, {"source_cdi", "0"}, {"source_slot", "3"}, {"dest_cdi", "0"}};
    rows[9] = {{"command", "copy"}, {"source_cdi", "0"}, {"source_slot", "8"}, {"dest_cdi", "0"}};  // reads slot 8 before the move
    rows[10] = {{"command", "move"}, {"source_cdi", "0"}, {"source_slot", "10"}, {"dest_cdi", "0"}, {"filename", "keep"}};
    // Snapshots are taken before running, since the rows overwrite some of these slots.
    const Bytes hardware2 = slotBytes(3, 2), bank0slot3 = slotBytes(0, 3), bank0slot8 = slotBytes(0, 8),
                bank0slot10 = slotBytes(0, 10), bank1slot6 = slotBytes(1, 6);

    const BankCommandOutcome outcome = run(0, rows);
    EXPECT_EQ(slotBytes(1, 7), hardware2);
    // Only the row's own slot in the destination bank changes; its neighbour keeps its patch.
    EXPECT_EQ(slotBytes(1, 6), bank1slot6);
    EXPECT_EQ(slotBytes(0, 8), bank0slot3);
    EXPECT_EQ(slotBytes(0, 3), packed(initRecord()));  // the moved patch's old place
    EXPECT_EQ(slotBytes(0, 9), bank0slot8);
    EXPECT_EQ(slotBytes(0, 10), bank0slot10);  // a move onto itself stays
    // Bank 0 is changed by the moves and bank 1 by the copy, so both are flagged.
    EXPECT_EQ(outcome.namesChanged, (Flags{true, true, false, false}));

    const TextBlockTable written = blockRows();
    EXPECT_EQ(written.count(7), 0u);  // emptied rows are written as empty lines
    EXPECT_EQ(written.at(10), (TextBlockRow{{"filename", "keep"}}));  // only the command keys go
}

TEST_F(BankTextTest, CopyRowsWithoutUsableNumbersAreIgnored)
{
    const Bytes before = slotBytes(2, 4);
    // Each value must fail as a bank number: empty, non-digits, a sign, surrounding spaces, a
    // number that overflows, and 4, which is past the last of the four banks.
    for (const char* bad : {"", "x", "-1", "4", "+1", " 1", "1 ", "99999999999"}) {
        const TextBlockTable rows = {
            {4, {{"command", "copy"}, {"source_cdi", bad}, {"source_slot", "1"}, {"dest_cdi", "2"}}},
            {31, {{"filename", "n"}}},
        };
        const BankCommandOutcome outcome = run(2, rows);
        EXPECT_EQ(slotBytes(2, 4), before) << '"' << bad << '"';
        EXPECT_EQ(outcome.namesChanged, (Flags{})) << bad;
        // A command that was not carried out keeps its key in the rewritten block.
        EXPECT_EQ(blockRows().at(4).at("command"), "copy") << bad;
    }
    // Source slot 32 is out of range, and the next row has no source slot at all; the empty row 31
    // still keeps the block full length.
    run(2, {{4, {{"command", "copy"}, {"source_cdi", "1"}, {"source_slot", "32"}, {"dest_cdi", "2"}}}, {31, {}}});
    EXPECT_EQ(slotBytes(2, 4), before);
    run(2, {{4, {{"command", "copy"}, {"source_cdi", "1"}, {"dest_cdi", "2"}}}, {31, {}}});
    EXPECT_EQ(slotBytes(2, 4), before);
}

TEST_F(BankTextTest, RenamesCutOrPadToTenAndMenuRenameNamesTheLayerPatch)
{
    // Gives bank 1's layer patch a known voice before the menu rename below changes its name.
    banks.setCurrent(1, slotVoice(3));
    TextBlockTable rows = bankNameRows(banks.bank(1)->data());
    rows[0] = {{"command", "map_rename"}, {"filename", "A very long name"}};
    rows[1] = {{"command", "menu_rename"}, {"filename", "Short"}};
    rows[2] = {{"command", "menu_rename"}};  // no name: ignored
    const Bytes before2 = slotBytes(1, 2);
    const BankCommandOutcome outcome = run(1, rows);
    // Names are exactly ten characters: the 16-character name is cut to "A very lon" and "Short"
    // is padded with five spaces.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(banks.patch(1, 0)->name), 10), "A very lon");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(banks.patch(1, 1)->name), 10), "Short     ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(banks.current(1)->name), 10), "Short     ");
    EXPECT_EQ(slotBytes(1, 2), before2);
    // Rows 0 and 1 were renamed while row 2 was skipped, so only bank 1 is flagged.
    EXPECT_EQ(outcome.namesChanged, (Flags{false, true, false, false}));
    const TextBlockTable written = blockRows();
    // Keys of a command that ran are removed from the block, while the skipped rename in row 2
    // keeps its command.
    EXPECT_EQ(written.at(0).count("command"), 0u);
    EXPECT_EQ(written.at(2).at("command"), "menu_rename");

    // On banks 2 and 3 a menu rename names no layer patch.
    run(3, {{0, {{"command", "menu_rename"}, {"filename", "Other"}}}});
    // The rename on bank 3 leaves the name set through bank 1 in place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(banks.current(1)->name), 10), "Short     ");
}

TEST_F(BankTextTest, LoadEmptiesThePathAndLoadsTheFileAfterTheRows)
{
    const fs::path dir = makeTempDir("banktext");
    ASSERT_FALSE(dir.empty());
    const std::string path = (dir / "voice.syx").string();
    // A single-voice dump rather than a bank dump, so the load carries one patch.
    const Bytes dump = singleVoiceDump(slotVoice(21));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(dump.data()), dump.size());

    TextBlockTable rows = bankNameRows(banks.bank(1)->data());
    rows[4] = {{"command", "load"}, {"path", path}};
    // The second load row points at a file that does not exist.
    rows[6] = {{"command", "load"}, {"path", (dir / "missing.syx").string()}};
    const BankCommandOutcome outcome = run(1, rows);
    // blockText holds the rows as they were before the loads emptied their paths.
    EXPECT_NE(outcome.blockText.find("command=load;path=" + path + "\n"), std::string::npos);
    // One status per load row in row order: empty for the file that loaded, an error message for
    // the missing one.
    EXPECT_EQ(outcome.loadStatus, (std::vector<std::string>{"", "Can't open file!"}));
    // The loaded voice ends up in slot 0 of the bank, while the load row's own slot 4 is reset to
    // initRecord.
    EXPECT_EQ(slotBytes(1, 0), packed(slotVoice(21)));
    EXPECT_EQ(slotBytes(1, 4), packed(initRecord()));
    EXPECT_EQ(outcome.namesChanged, (Flags{false, true, false, false}));
    // The row keeps its command with an empty path, which the text drops.
    EXPECT_EQ(blockRows().at(4), (TextBlockRow{{"command", "load"}}));
    // Reads the text area as a C string starting just after the header.
    const std::string text(reinterpret_cast<const char*>(block.data()) + kTextBlockHeaderSize);
    EXPECT_NE(text.find("command=load;path=\n"), std::string::npos);
    fs::remove_all(dir);
}

TEST_F(BankTextTest, OddBlocksChangeNothingOutsideTheBanks)
{
    // Fills the whole text area with no terminator; blockText then stops at kTextBlockAreaSize
    // characters instead of running past the block.
    std::fill(block.begin() + kTextBlockHeaderSize, block.end(), uint8_t('a'));  // no terminator
    EXPECT_EQ(runBankCommands(banks, 0, block.data()).blockText, std::string(kTextBlockAreaSize, 'a'));
    const Bytes before = slotBytes(0, 0);
    // Bank 4 is past the last bank, -1 is negative, and a null block has no rows, so none of these
    // rewrites the block or touches a slot.
    EXPECT_EQ(runBankCommands(banks, 4, block.data()).blockRewritten, false);
    EXPECT_EQ(runBankCommands(banks, -1, block.data()).blockRewritten, false);
    EXPECT_EQ(runBankCommands(banks, 0, nullptr).blockRewritten, false);
    EXPECT_EQ(slotBytes(0, 0), before);
}

TEST(BankText, RowNumbersAreDecimalsInRange)
{
    // Both bounds are inclusive, and leading zeros are accepted.
    EXPECT_EQ(parseRowNumber("0", 0, 3), 0);
    EXPECT_EQ(parseRowNumber("31", 0, 31), 31);
    EXPECT_EQ(parseRowNumber("007", 0, 31), 7);
    // Rejected: empty input, a value over the maximum, a signed zero, decimals, hex, exponents,
    // and 2147483648, which does not fit a 32-bit int.
    for (const char* bad : {"", "32", "-0", "1.0", "0x1", "2147483648", "1e1"})
        EXPECT_FALSE(parseRowNumber(bad, 0, 31).has_value()) << bad;
}

TEST(InstrumentActions, NumbersDecodeToTheirActions)
{
    struct Case {
        int action;
        InstrumentAction::Kind kind;
        int layer;
        int block;
        bool needsOn;
        bool takesLock;
    };
    // From the rows below: 8 to 19 copy an operator, with (n - 8) / 6 as layer and (n - 8) % 6 as
    // block, so 19 gives layer 1 block 5; paste numbers count from 20 the same way, so 31 gives
    // layer 1 block 5. Numbers outside 0 to 31 decode to None.
    const std::vector<Case> cases = {
        {0, InstrumentAction::RequestBank, 0, 0, true, true},
        {1, InstrumentAction::SendBank, 0, 0, true, true},
        {2, InstrumentAction::StorePatch, 0, 0, false, true},
        {3, InstrumentAction::StorePatch, 1, 0, false, true},
        {4, InstrumentAction::CopyLayer, 0, 0, true, true},
        {5, InstrumentAction::CopyLayer, 1, 0, true, true},
        {7, InstrumentAction::RandomPatch, 1, 0, true, true},
        {8, InstrumentAction::CopyOperator, 0, 0, true, false},
        {19, InstrumentAction::CopyOperator, 1, 5, true, false},
        {21, InstrumentAction::PasteOperator, 0, 1, true, true},
        {31, InstrumentAction::PasteOperator, 1, 5, true, true},
        {32, InstrumentAction::None, 0, 0, false, false},
        {-1, InstrumentAction::None, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        const InstrumentAction a = decodeInstrumentAction(c.action);
        EXPECT_EQ(a.kind, c.kind) << c.action;
        EXPECT_EQ(a.layer, c.layer) << c.action;
        EXPECT_EQ(a.block, c.block) << c.action;
        EXPECT_EQ(a.needsOn, c.needsOn) << c.action;
        EXPECT_EQ(a.takesLock, c.takesLock) << c.action;
    }
}

TEST(InstrumentActions, OperatorClipboardCopiesBlockAndExtension)
{
    OperatorClipboard clipboard;
    PatchRecord target = slotVoice(1);
    const PatchRecord untouched = target;
    EXPECT_FALSE(clipboard.pasteInto(target, 1));  // empty clipboard: nothing
    EXPECT_EQ(packed(target), packed(untouched));

    PatchRecord source = slotVoice(9);
    source.ext[2].waveform = 5;
    source.ext[2].pan = -20;
    // Operator index 6 is rejected and leaves the clipboard empty, so valid indexes stop at 5.
    EXPECT_FALSE(clipboard.copyFrom(source, 6));
    EXPECT_FALSE(clipboard.full());
    ASSERT_TRUE(clipboard.copyFrom(source, 2));
    EXPECT_TRUE(clipboard.full());
    ASSERT_TRUE(clipboard.pasteInto(target, 4));
    // A paste copies both the operator block and its extension fields, and leaves the other
    // operators alone.
    EXPECT_EQ(std::memcmp(&target.op[4], &source.op[2], sizeof(PatchOperator)), 0);
    EXPECT_EQ(target.ext[4].waveform, 5);
    EXPECT_EQ(target.ext[4].pan, -20);
    EXPECT_EQ(std::memcmp(&target.op[3], &untouched.op[3], sizeof(PatchOperator)), 0);
    // A negative target index is refused even with a full clipboard.
    EXPECT_FALSE(clipboard.pasteInto(target, -1));
}

namespace {

// Records what actions ask of the instrument instead of sending anything, and reports extensions
// as off for every layer.
struct RecordingTarget : InstrumentActionTarget {
    void sendSysex(const uint8_t* data, size_t length) override { sent.emplace_back(data, data + length); }
    void storeLayerPatch(int layer, int slot) override { stored.push_back({layer, slot}); }
    void loadLayerPatch(int layer) override { loaded.push_back(layer); }
    bool extensionsOn(int) const override { return false; }

    std::vector<Bytes> sent;
    std::vector<std::pair<int, int>> stored;
    std::vector<int> loaded;
};

}  // namespace

TEST_F(BankTextTest, InstrumentActionsWorkOnTheCurrentPatches)
{
    RecordingTarget target;
    OperatorClipboard clipboard;
    banks.setCurrent(0, slotVoice(1));
    banks.setCurrent(1, slotVoice(2));

    // A value of 0 counts as off, so actions that need on do nothing.
    runInstrumentAction(0, 0.0, banks, clipboard, target);  // off: nothing
    runInstrumentAction(0, 1.0, banks, clipboard, target);
    runInstrumentAction(1, 1.0, banks, clipboard, target);
    ASSERT_EQ(target.sent.size(), 2u);
    EXPECT_EQ(target.sent[0], dumpRequest(SysexVoiceBank));
    // The bank dump sent is built from bank 3's patches.
    EXPECT_EQ(target.sent[1], bankDump({banks.bank(3)->begin(), banks.bank(3)->end()}));

    runInstrumentAction(2, 0.0, banks, clipboard, target);   // stores whatever the value
    runInstrumentAction(3, 37.0, banks, clipboard, target);
    runInstrumentAction(3, -1.0, banks, clipboard, target);
    runInstrumentAction(2, 1e300, banks, clipboard, target);
    // Storing ignores whether the value is on and turns it into a slot: 37 gives 5, -1 gives 31,
    // and both 0 and 1e300 give 0.
    EXPECT_EQ(target.stored, (std::vector<std::pair<int, int>>{{0, 0}, {1, 5}, {1, 31}, {0, 0}}));

    // Pasting from an empty clipboard neither changes the patch nor reloads a layer.
    runInstrumentAction(21, 1.0, banks, clipboard, target);  // empty clipboard: nothing
    EXPECT_TRUE(target.loaded.empty());
    runInstrumentAction(8 + 6 + 2, 1.0, banks, clipboard, target);  // copy layer B, block 2
    runInstrumentAction(20 + 4, 1.0, banks, clipboard, target);     // paste into layer A, block 4
    const PatchRecord layerB = slotVoice(2);
    EXPECT_EQ(std::memcmp(&banks.current(0)->op[4], &layerB.op[2], sizeof(PatchOperator)), 0);
    // The paste changed layer A's current patch, so layer 0 is reloaded once.
    EXPECT_EQ(target.loaded, (std::vector<int>{0}));

    runInstrumentAction(5, 1.0, banks, clipboard, target);  // layer A's patch into layer B
    EXPECT_EQ(packed(*banks.current(1)), packed(*banks.current(0)));
    // Action 6 gives layer A a random patch named "Rand"; together with the layer copy above this
    // makes the reloads 0, 1 and 0.
    runInstrumentAction(6, 1.0, banks, clipboard, target);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(banks.current(0)->name), 5), "Rand ");
    EXPECT_EQ(target.loaded, (std::vector<int>{0, 1, 0}));
}
