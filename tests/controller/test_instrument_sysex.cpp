/*
 * Exercises the controller's SysEx handling through the SysexRig fixture, which records everything
 * the controller reports and sends. Received bank and voice dumps are applied only with the
 * matching link flags, and bad input leaves the banks alone and sets a status text. Parameter
 * changes travel out from one rig and into a second one. Dump requests are answered through the
 * hook, and received dumps are backed up to the host directory. Banks are saved and loaded in
 * several file forms, and the senders work only while a hook is set.
 */
#include "InstrumentSysexRig.h"

#include "fileutil/VirtualFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <algorithm>

using namespace sysexbytes;
namespace fs = std::filesystem;

namespace {

// Reads the whole file; a file that cannot be opened gives an empty vector.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    // Writes the bytes unchanged, replacing any existing file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A received dump keeps the hardware bank's slots named in its text block.
void expectNamedSlots(const SysexRig& rig, int bank, const std::vector<PatchRecord>& voices)
{
    // Decodes the bank's registered text block into rows, one per slot.
    TextBlockTable rows = rig.rows(bank);
    ASSERT_EQ(rows.size(), 32u);
    for (int slot = 0; slot < kBankSlots; ++slot)
        EXPECT_EQ(rows[uint32_t(slot)]["filename"],
                  std::string(reinterpret_cast<const char*>(voices[size_t(slot)].name), 10))
            << slot;
}

// The fixture supplies rig, c (its controller) and dir, the directory these tests use.
class InstrumentSysex : public SysexRigTest {};

constexpr int kOp1 = 5;  // operator block of operator 1

// Same id scheme as the hardware tests: patch base plus layer-local id.
uint16_t synthId(int layer, int row, int block)
{
    return uint16_t(paramspace::kPatchBase + paramspace::localId(layer, row, block));
}

}  // namespace

TEST_F(InstrumentSysex, AReceivedBankDumpFillsTheHardwareBankItsNamesAndItsBlock)
{
    // Bank 3 gets a block that the accepted dump must rewrite.
    uint8_t* block = rig.addSysexBlock(3);
    const std::vector<PatchRecord> voices = slotBank();
    const Bytes dump = bankDump(voices);
    // 4096 bytes of packed bank image, as the bare image below shows, plus 8 bytes of framing.
    ASSERT_EQ(dump.size(), 4104u);

    // With the last flag (bank exchange) off, the dump must leave bank 3 alone.
    rig.link(0, false, false, false);
    rig.receive(dump);
    EXPECT_NE(rig.packedBank(3), bankImage(voices)) << "bank exchange is off";

    rig.link(0, false, false, true);
    rig.receive(dump);
    EXPECT_EQ(rig.packedBank(3), bankImage(voices));
    expectNamedSlots(rig, 3, voices);
    // The block's size field now says it holds a full bank.
    EXPECT_EQ(blockSizeField(block), kBankBlockSize);
    PatchBanks::Bank fromBlock;
    ASSERT_TRUE(readBankBlock(block, fromBlock.data()));
    EXPECT_EQ(bankImage({fromBlock.begin(), fromBlock.end()}), bankImage(voices));
    EXPECT_TRUE(rig.listener.statusHistory.empty()) << "a good dump says nothing";
    EXPECT_TRUE(rig.listener.hookSysex.empty());
}

TEST_F(InstrumentSysex, GarbageAndTruncatedDumpsChangeNothingAndSayWhy)
{
    rig.fillBanks();
    // Accepting and bank exchange are on, so every rejection below is caused by the data alone.
    rig.link(0, false, true, true);
    const Bytes before = rig.packedBank(3);
    const std::string currentBefore = rig.currentName(0);

    // Cut to 2000 bytes and closed again with 0xF7: still framed, but the checksum no longer
    // matches.
    Bytes truncated = bankDump(slotBank());
    truncated.resize(2000);
    truncated.push_back(0xF7);
    Bytes wrongCount = bankDump(slotBank());
    wrongCount[4] = 0x10;  // count 2048
    Bytes shortVoice = singleVoiceDump(slotVoice(3));
    // Keeps the first 40 bytes and the closing byte.
    shortVoice.erase(shortVoice.begin() + 40, shortVoice.end() - 1);

    // Each case pairs an input with the status text it must leave; none may change bank 3 or layer
    // A's current voice.
    const struct {
        Bytes data;
        const char* status;
    } cases[] = {
        {truncated, "Bad checksum!"},
        {wrongCount, "Bad payload size!"},
        {shortVoice, "Bad checksum!"},
        {{0xF0, 0x41, 0x10, 0x42, 0xF7}, "Unrecognised Sysex"},
        {{0xF0, 0x43, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00, 0xF7}, "Unrecognised Sysex"},
    };
    for (const auto& k : cases) {
        rig.receive(k.data);
        EXPECT_EQ(rig.packedBank(3), before);
        EXPECT_EQ(rig.currentName(0), currentBefore);
        // The status is read from the text slot itself, so each case overwrites the one before it.
        EXPECT_EQ(c.patchLoader().texts().text(TextSlots::kStatus), k.status);
    }
}

TEST_F(InstrumentSysex, AReceivedVoiceLoadsIntoTheHardwareLayerWithoutEcho)
{
    const PatchRecord voice = slotVoice(7);
    // Hardware layer B with accepting off: the voice must not load.
    rig.link(1, true, false, false);
    rig.receive(singleVoiceDump(voice));
    EXPECT_NE(rig.currentName(1), "VOICE 07  ") << "accepting from hardware is off";

    rig.link(1, true, true, false);
    // Cleared so that only reports caused by the accepted voice are found.
    rig.listener.reports.clear();
    rig.receive(singleVoiceDump(voice));
    EXPECT_EQ(packed(*c.patches().current(1)), packed(voice));
    EXPECT_NE(rig.currentName(0), "VOICE 07  ");
    EXPECT_TRUE(rig.listener.hookSysex.empty()) << "a voice from the hardware is not sent back";
    // The layer is announced: operator 1's output level of layer B.
    float level = -1.0f;
    // Finds the last value reported to the host for that id.
    ASSERT_TRUE(rig.listener.last(synthId(1, paramspace::RowOutputLevel, kOp1), 0, level));
    // Record index 5 is operator block 5, the kOp1 of the id above.
    EXPECT_EQ(level, voice.op[5].outputLevel);
}

TEST_F(InstrumentSysex, ParameterChangesTravelBothWays)
{
    // Layer A's edit leaves as a parameter change ...
    rig.link(0, true, true, false);
    c.setParameter(synthId(0, paramspace::RowCoarse, kOp1), 9.0f);
    ASSERT_EQ(rig.listener.hookSysex.size(), 1u);
    const Bytes sent = rig.listener.hookSysex[0];
    // The same bytes the hardware tests expect: group 0, parameter 123, value 9.
    EXPECT_EQ(sent, (Bytes{0xF0, 0x43, 0x10, 0, 123, 9, 0xF7}));

    // ... and the same message received by a second instrument changes its hardware layer
    // (B here), is reported to its host, and is not echoed.
    SysexRig other;
    other.link(1, true, true, false);
    other.receive(sent);
    // Coarse sits above the low mode bit of modeCoarse, hence the shift by 1.
    EXPECT_EQ(other.controller.patches().current(1)->op[5].modeCoarse >> 1, 9);
    EXPECT_NE(other.controller.patches().current(0)->op[5].modeCoarse >> 1, 9);
    float reported = -1.0f;
    ASSERT_TRUE(other.listener.last(synthId(1, paramspace::RowCoarse, kOp1), 0, reported));
    EXPECT_EQ(reported, 9.0f);
    EXPECT_TRUE(other.listener.hookSysex.empty());

    // Algorithm (134) arrives as 0-31, detune (operator 6, p 20) as 0-14.
    other.receive({0xF0, 0x43, 0x10, 0x01, 0x06, 0x04, 0xF7});
    other.receive({0xF0, 0x43, 0x10, 0x00, 20, 10, 0xF7});
    EXPECT_EQ(other.controller.patches().current(1)->algorithm, 4);
    // Detune sits above the low 3 bits of rateScaleDetune; record index 0 is operator 6.
    EXPECT_EQ(other.controller.patches().current(1)->op[0].rateScaleDetune >> 3, 10);

    // 155 with 0x3E: only operator block 0 (operator 6) is muted.
    other.receive({0xF0, 0x43, 0x10, 0x01, 0x1B, 0x3E, 0xF7});
    for (int k = 0; k < PatchRecord::kOperators; ++k)
        EXPECT_EQ(other.controller.patches().current(1)->ext[k].mute, k == 0 ? 1 : 0) << k;

    // Nothing is applied while accepting is off, nor from a message cut short.
    other.link(1, true, false, false);
    other.receive({0xF0, 0x43, 0x10, 0x01, 0x06, 0x09, 0xF7});
    other.link(1, true, true, false);
    // No value byte, so the algorithm must stay at 4.
    other.receive({0xF0, 0x43, 0x10, 0x01, 0xF7});
    EXPECT_EQ(other.controller.patches().current(1)->algorithm, 4);
}

TEST_F(InstrumentSysex, DumpRequestsAreAnsweredThroughHookRecords)
{
    rig.fillBanks();
    c.patches().setCurrent(1, slotVoice(21));
    // Format byte 0 asks for a single voice and 9 for a bank.
    const Bytes voiceRequest = {0xF0, 0x43, 0x20, 0x00, 0xF7};
    const Bytes bankRequest = {0xF0, 0x43, 0x20, 0x09, 0xF7};

    rig.receive(voiceRequest);
    rig.receive(bankRequest);
    EXPECT_TRUE(rig.listener.hookSysex.empty()) << "the link is off";

    // With the link on and layer B as the hardware layer, answers use B's current voice and bank
    // 1.
    rig.link(1, false, false, false);
    rig.receive(voiceRequest);
    rig.receive(bankRequest);
    rig.receive({0xF0, 0x43, 0x20, 0x02, 0xF7});  // other formats are ignored
    ASSERT_EQ(rig.listener.hookSysex.size(), 2u);
    EXPECT_EQ(rig.listener.hookSysex[0], singleVoiceDump(slotVoice(21)));
    const PatchBanks::Bank& bank1 = *c.patches().bank(1);
    EXPECT_EQ(rig.listener.hookSysex[1], bankDump({bank1.begin(), bank1.end()})) << "layer B's own bank";
}

TEST_F(InstrumentSysex, ReceivedDumpsAreBackedUpWhenTheHostGaveADirectory)
{
    const Bytes data = singleVoiceDump(slotVoice(4));
    rig.receive(data);
    // The fixture directory starts empty, and nothing is written before a directory is set.
    EXPECT_TRUE(fs::is_empty(dir)) << "no directory set";

    c.setDirectory(dir.string());
    rig.receive(data);  // the link is off: nothing loads, the dump is still kept
    Bytes two = bankDump(slotBank());
    // Two dumps in one buffer: one file, typed by the bank dump that comes first.
    two.insert(two.end(), data.begin(), data.end());
    rig.receive(two);
    rig.receive({0xF0, 0x43, 0x20, 0x09, 0xF7});  // no dump, no backup

    // One file per buffer holding every received byte, typed by its first dump.
    const std::regex name(R"(hw_backup_type_(0|9)_date_\d{1,2}_\d{1,2}_\d{4}_\d{1,4}_\d+\.syx)");
    std::vector<std::pair<std::string, Bytes>> got;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::smatch m;
        const std::string leaf = entry.path().filename().string();
        ASSERT_TRUE(std::regex_match(leaf, m, name)) << leaf;
        got.emplace_back(m[1], readFile(entry.path()));
    }
    ASSERT_EQ(got.size(), 2u);
    // Sorting by type puts the single-voice backup first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], (std::pair<std::string, Bytes>{"0", data}));
    EXPECT_EQ(got[1], (std::pair<std::string, Bytes>{"9", two}));
    // The link stayed off, so no backup loaded into layer A.
    EXPECT_NE(rig.currentName(0), "VOICE 04  ");
}

TEST_F(InstrumentSysex, SavedBanksWriteTheDumpAndLoadBack)
{
    rig.fillBanks();
    const Bytes expected = bankDump({c.patches().bank(2)->begin(), c.patches().bank(2)->end()});
    // A name without .syx gets the extension added; 1 means written.
    EXPECT_EQ(c.saveFile(2, (dir / "bank").c_str()), 1);
    EXPECT_EQ(readFile(dir / "bank.syx"), expected);
    EXPECT_EQ(c.saveFile(2, (dir / "keep.syx").c_str()), 1);
    // The extension check is case-sensitive, so "bank.SYX" gets another .syx.
    EXPECT_EQ(c.saveFile(2, (dir / "bank.SYX").c_str()), 1);
    EXPECT_EQ(readFile(dir / "keep.syx").size(), 4104u);
    EXPECT_TRUE(fs::exists(dir / "bank.SYX.syx"));
    // Banks outside 0-3, a null path and a missing directory each fail with 0.
    EXPECT_EQ(c.saveFile(4, (dir / "x").c_str()), 0);
    EXPECT_EQ(c.saveFile(-1, (dir / "x").c_str()), 0);
    EXPECT_EQ(c.saveFile(0, nullptr), 0);
    EXPECT_EQ(c.saveFile(0, (dir / "missing" / "x").c_str()), 0);

    // The file names the slots of the bank it is loaded into.
    const Bytes before = rig.packedBank(0);
    varnel::VNGFile file((dir / "bank.syx").string());
    // loadFile returns 1 for a readable file but changes no bank.
    EXPECT_EQ(c.loadFile(0, &file), 1);
    EXPECT_EQ(rig.packedBank(0), before) << "inspecting a file loads nothing";
    // This call actually replaces bank 0 with the saved bank 2.
    c.loadSysexFileIntoBank(0, 0, (dir / "bank.syx").string());
    EXPECT_EQ(rig.packedBank(0), bankImage({c.patches().bank(2)->begin(), c.patches().bank(2)->end()}));
}

TEST_F(InstrumentSysex, LoadFileReportsEachMessageInOrder)
{
    Bytes data = {0xF0, 0x43, 0x00, 0x7D, 0x00, 0x10};  // condition acknowledge, 16 bytes
    data.insert(data.end(), 16, 0);
    data.insert(data.end(), {0x00, 0xF7});
    Bytes bad = bankDump(slotBank());
    // One flipped bit inside the dump breaks its checksum.
    bad[100] ^= 1;
    data.insert(data.end(), bad.begin(), bad.end());
    // A message with an ID other than the controller's.
    data.insert(data.end(), {0xF0, 0x41, 0x01, 0xF7});
    // An in-memory file over the concatenated messages.
    varnel::VirtualFile file(data.data(), int64_t(data.size()));
    EXPECT_EQ(c.loadFile(0, &file), 1);
    // The first message has nothing to say, so the status line is first written by the second.
    EXPECT_EQ(rig.listener.statusHistory, (std::vector<std::string>{"Bad checksum!... Volca FM?", "Bad SYSEX ID!"}));

    varnel::VirtualFile none;
    // An empty file, a null file and a missing file each give 0.
    EXPECT_EQ(c.loadFile(0, &none), 0);
    EXPECT_EQ(c.loadFile(0, nullptr), 0);
    varnel::VNGFile missing((dir / "missing.syx").string());
    EXPECT_EQ(c.loadFile(0, &missing), 0);
}

TEST_F(InstrumentSysex, FilesLoadIntoABankInEveryForm)
{
    const std::vector<PatchRecord> voices = slotBank();
    const PatchRecord voice = slotVoice(13);
    // Bare packed image with no SysEx framing.
    Bytes bareImage = bankImage(voices);
    // Each file form with whether it should fill the whole bank; a lone voice fills only slot 0.
    const struct {
        const char* name;
        Bytes bytes;
        bool wholeBank;
    } files[] = {
        {"bank.syx", bankDump(voices), true},
        {"bare.bin", bareImage, true},
        {"song.mid", midiFileWithSysex(bankDump(voices), {0x00, 0x90, 0x3C, 0x40, 0x01}), true},
        {"voice.syx", singleVoiceDump(voice), false},
    };
    for (const auto& f : files) {
        // A fresh rig per form, so no form is helped by what the one before it loaded.
        SysexRig fresh;
        fresh.addSysexBlock(1);
        writeFile(dir / f.name, f.bytes);
        fresh.controller.loadSysexFileIntoBank(1, 0, (dir / f.name).string());
        if (f.wholeBank) {
            EXPECT_EQ(fresh.packedBank(1), bankImage(voices)) << f.name;
            // Saved again, every form gives the same 4104-byte dump.
            const fs::path saved = dir / (std::string(f.name) + ".syx");
            EXPECT_EQ(fresh.controller.saveFile(1, saved.c_str()), 1);
            EXPECT_EQ(readFile(saved), bankDump(voices)) << f.name;
        } else {
            EXPECT_EQ(packed(*fresh.controller.patches().patch(1, 0)), packed(voice)) << f.name;
            // Slots a single voice does not fill get init voices, whose names start with '-'.
            EXPECT_EQ(fresh.slotName(1, 1).substr(0, 1), "-") << "the rest are init voices";
        }
        // Every form rewrites bank 1's block to full size.
        EXPECT_EQ(blockSizeField(fresh.sysexBlocks[1].data()), kBankBlockSize) << f.name;
    }
    EXPECT_EQ(bareImage.size(), 4096u);

    c.loadSysexFileIntoBank(0, 0, (dir / "missing.syx").string());
    EXPECT_EQ(rig.listener.statusHistory.back(), "Can't open file!");
    // Seven bytes hold no recognisable dump, so the loader reports no valid data.
    writeFile(dir / "junk.bin", {1, 2, 3, 4, 5, 6, 7});
    c.loadSysexFileIntoBank(0, 0, (dir / "junk.bin").string());
    EXPECT_EQ(rig.listener.statusHistory.back(), "No valid data found!");
}

TEST_F(InstrumentSysex, SendersBuildTheirMessagesOnlyWithAHook)
{
    // The rig sets a hook, so each sender builds its message and returns true.
    EXPECT_TRUE(c.hardwareLink().requestDump(9));
    EXPECT_TRUE(c.hardwareLink().sendParameterChange(1, 6, 4));
    // Function parameter 65 goes out as 0x41 under group byte 8.
    EXPECT_TRUE(c.hardwareLink().sendFunctionParameter(65, 3));
    // Null data is refused, and nothing is recorded.
    EXPECT_FALSE(c.hardwareLink().sendRaw(nullptr, 3));
    EXPECT_EQ(rig.listener.hookSysex, (std::vector<Bytes>{{0xF0, 0x43, 0x20, 0x09, 0xF7},
                                                          {0xF0, 0x43, 0x10, 0x01, 0x06, 0x04, 0xF7},
                                                          {0xF0, 0x43, 0x10, 0x08, 0x41, 0x03, 0xF7}}));
    // Without a hook every sender returns false and nothing more is recorded.
    c.setHardwareHook(nullptr);
    EXPECT_FALSE(c.hardwareLink().requestDump(9));
    EXPECT_FALSE(c.hardwareLink().sendBank(c.patches().bank(0)->data()));
    EXPECT_EQ(rig.listener.hookSysex.size(), 3u);
}
