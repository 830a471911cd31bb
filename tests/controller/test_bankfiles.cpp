/*
 * Tests that load and save whole voice banks as files: bare 4096-byte images, SysEx dumps, and
 * Standard MIDI Files that carry a dump. They also check the status text for each kind of bad
 * input, the stream splitter and MIDI-file search underneath, the save-path rule and reading from
 * virtual files. Each test writes its input into a private temporary folder and loads it into a
 * PatchBanks that starts unlike any file. It then compares packed bank images.
 * loadSysexFileIntoBank returns an empty string on success and a status text otherwise, and on
 * failure the bank must stay as it was.
 */
#include "SysexTestBytes.h"

#include "controller/BankFiles.h"
#include "controller/HardwareBackup.h"
#include "fileutil/VirtualFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace sysexbytes;
namespace fs = std::filesystem;

namespace {

// Fixture with its own folder and banks; temp is declared before dir, so the reference dir binds
// to a path that is already built.
class BankFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // makeTempDir gives an empty path when mkdtemp fails; stopping here keeps test files from
        // being written relative to the working folder.
        ASSERT_FALSE(dir.empty());
        // Every bank starts distinct from what the files hold, so a load shows.
        for (int b = 0; b < PatchBanks::kBanks; ++b)
            for (int slot = 0; slot < kBankSlots; ++slot)
                *banks.patch(b, slot) = slotVoice(31 - slot);
    }

    // The ofstream is a temporary, so it is flushed and closed before the path is returned, and
    // the load that follows sees every byte.
    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // A file that cannot be opened reads as an empty vector.
    static Bytes read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes packedBank(int number) const { return bankImage({banks.bank(number)->begin(), banks.bank(number)->end()}); }

    TempDir temp{"bankfiles"};
    const fs::path& dir = temp.path;
    PatchBanks banks;
};

// A cleared voice with initVoice applied: what each slot that a single-voice load does not fill is
// expected to hold.
PatchRecord initRecord()
{
    PatchRecord patch;
    patch.clear();
    initVoice(patch);
    return patch;
}

}  // namespace

TEST_F(BankFilesTest, BankDumpLoadsAndSavesAsTheSameBytes)
{
    const Bytes dump = bankDump(slotBank());
    // 4104 is the 4096 payload bytes plus the six header bytes, the checksum and F7; saving the
    // loaded bank must give back exactly the dump's bytes.
    ASSERT_EQ(dump.size(), 4104u);
    EXPECT_EQ(loadSysexFileIntoBank(banks, 1, write("bank.syx", dump)), "");
    EXPECT_EQ(packedBank(1), bankImage(slotBank()));
    EXPECT_EQ(banks.patch(1, 5)->ext[2].vibratoEnable, 1);  // extension defaults

    const std::string saved = (dir / "out.syx").string();
    ASSERT_TRUE(saveBankAsSysexFile(banks.bank(1)->data(), saved));
    EXPECT_EQ(read(saved), dump);
}

TEST_F(BankFilesTest, SingleVoiceFillsSlotZeroAndInitVoicesTheRest)
{
    const Bytes dump = singleVoiceDump(slotVoice(9));
    // 163 is the 155-byte single-voice payload plus the same eight framing bytes.
    ASSERT_EQ(dump.size(), 163u);
    EXPECT_EQ(loadSysexFileIntoBank(banks, 1, write("voice.syx", dump)), "");
    EXPECT_EQ(packed(*banks.patch(1, 0)), packed(slotVoice(9)));
    // Slots 1 to 31 are reset to the init voice instead of keeping SetUp's reversed voices.
    for (int slot = 1; slot < kBankSlots; ++slot)
        EXPECT_EQ(packed(*banks.patch(1, slot)), packed(initRecord())) << slot;
}

TEST_F(BankFilesTest, BareImageAndMidiFileLoadAsBanks)
{
    const Bytes image = bankImage(slotBank());
    EXPECT_EQ(loadSysexFileIntoBank(banks, 0, write("raw.bin", image)), "");
    EXPECT_EQ(packedBank(0), image);

    // The dump sits at an odd offset of its track, after a three-byte event.
    const Bytes midi = midiFileWithSysex(bankDump(slotBank()), {0x00, 0x90, 0x3C});
    // The same bank inside a MIDI track must end as the same image as the bare file.
    EXPECT_EQ(loadSysexFileIntoBank(banks, 2, write("song.mid", midi)), "");
    EXPECT_EQ(packedBank(2), image);
}

TEST_F(BankFilesTest, BadInputChangesNothingAndSaysWhy)
{
    // Cut to 2000 bytes and closed again with F7, so the framing is whole but the checksum no
    // longer matches.
    Bytes truncated = bankDump(slotBank());
    truncated.resize(2000);
    truncated.push_back(0xF7);
    // The count and checksum agree with a 2048-byte payload, which is not a bank's 4096.
    Bytes wrongCount = bulkMessage(SysexVoiceBank, Bytes(2048, 1));
    Bytes cutMidi = midiFileWithSysex(bankDump(slotBank()));
    // Cut at 3000 bytes, inside the 4104-byte dump, so the track is shorter than its chunk header
    // says.
    cutMidi.resize(3000);
    Bytes garbage;
    // Each byte is i * 37 masked to seven bits, so no F0 or F7 appears and nothing parses as a
    // message.
    for (int i = 0; i < 3000; ++i)
        garbage.push_back(uint8_t((i * 37) & 0x7F));
    struct Case {
        const char* name;
        Bytes bytes;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"truncated.syx", truncated, "Bad checksum!"},
        {"count.syx", wrongCount, "Bad payload size!"},
        {"garbage.bin", garbage, "No valid data found!"},
        {"tiny.syx", {0xF0, 0x43, 0xF7}, "No valid data found!"},
        {"other.syx", {0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7}, "Bad SYSEX ID!"},
        {"perf.syx", bulkMessage(SysexPerformance, Bytes(94, 0)), "Mk1 1xPerf (unsupported)"},
        {"param.syx", algorithmChange(), "Mk1 Parameter (why here?)"},
        {"cut.mid", cutMidi, "No valid data found!"},
    };
    // Every case is compared with this image to show bank 0 is left unchanged.
    const Bytes before = packedBank(0);
    for (const Case& c : cases) {
        EXPECT_EQ(loadSysexFileIntoBank(banks, 0, write(c.name, c.bytes)), c.status) << c.name;
        EXPECT_EQ(packedBank(0), before) << c.name;
    }
    EXPECT_EQ(loadSysexFileIntoBank(banks, 0, (dir / "missing.syx").string()), "Can't open file!");
    EXPECT_EQ(loadSysexFileIntoBank(banks, 0, dir.string()), "Can't open file!");  // not a regular file
    // Opening a FIFO with no writer blocks, so this case only returns if the load checks the file
    // kind before reading.
    const std::string pipe = (dir / "pipe.syx").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(loadSysexFileIntoBank(banks, 0, pipe), "Can't open file!");  // refused, not waited on
    EXPECT_EQ(packedBank(0), before);
}

TEST_F(BankFilesTest, LaterDumpsOfAFileWinAndBanksZeroToTwoMirrorIntoTheirBlocks)
{
    std::vector<PatchRecord> second = slotBank();
    // The second dump differs from the first only in slot 4, which shows which of the two dumps
    // the load kept.
    second[4] = slotVoice(20);
    Bytes both = bankDump(slotBank());
    const Bytes next = bankDump(second);
    both.insert(both.end(), next.begin(), next.end());

    std::vector<uint8_t> block0(kBankBlockSize, 0), block3(kBankBlockSize, 0);
    // Blocks for bank 0 and bank 3; a load into bank 0 sets its block's size field to
    // kBankBlockSize and copies the image from offset 32.
    banks.setSysexBlock(0, block0.data());
    banks.setSysexBlock(3, block3.data());
    const std::string path = write("two.syx", both);
    EXPECT_EQ(loadSysexFileIntoBank(banks, 0, path), "");
    EXPECT_EQ(packedBank(0), bankImage(second));
    EXPECT_EQ(blockSizeField(block0.data()), kBankBlockSize);
    EXPECT_EQ(Bytes(block0.begin() + 32, block0.begin() + 32 + 4096), bankImage(second));

    EXPECT_EQ(loadSysexFileIntoBank(banks, 3, path), "");
    EXPECT_EQ(packedBank(3), bankImage(second));
    EXPECT_EQ(blockSizeField(block3.data()), 0);  // the hardware bank's block is left to the caller
}

TEST_F(BankFilesTest, SavePathGetsTheExtensionUnlessItIsExactlySyx)
{
    // Only a path ending exactly in lowercase .syx keeps its name; other case or .syx in the
    // middle gets .syx appended, so bank.SYX becomes bank.SYX.syx.
    EXPECT_EQ(sysexSavePath("/a/bank.syx"), "/a/bank.syx");
    EXPECT_EQ(sysexSavePath("/a/bank.SYX"), "/a/bank.SYX.syx");
    EXPECT_EQ(sysexSavePath("/a/bank"), "/a/bank.syx");
    EXPECT_EQ(sysexSavePath("/a/bank.syx.bak"), "/a/bank.syx.bak.syx");
    const std::string saved = (dir / "bank.SYX").string();
    ASSERT_TRUE(saveBankAsSysexFile(banks.bank(0)->data(), saved));
    EXPECT_TRUE(fs::exists(saved + ".syx"));
    // A path inside a folder that does not exist makes the save report failure.
    EXPECT_FALSE(saveBankAsSysexFile(banks.bank(0)->data(), (dir / "no" / "such").string()));
}

TEST(SysexStreams, SplitterKeepsOnlyFinishedNonEmptySpans)
{
    // Trace: the F0 at index 1 opens 43 10, which the F7 at 4 closes. The stray F7 at 5 is
    // skipped. F0 F7 at 6 and 7 is empty and dropped. The F0 at 10 restarts the span opened at 8,
    // so 43 20 from 11 is kept. The trailing F0 43 never closes and is dropped. Lengths leave out
    // F0 and F7.
    const Bytes data = {0x01, 0xF0, 0x43, 0x10, 0xF7, 0xF7, 0xF0, 0xF7, 0xF0, 0x43, 0xF0, 0x43, 0x20, 0xF7, 0xF0, 0x43};
    const std::vector<SysexSpan> spans = splitSysexStream(data.data(), data.size());
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].data, data.data() + 2);
    EXPECT_EQ(spans[0].length, 2u);
    EXPECT_EQ(spans[1].data, data.data() + 11);
    EXPECT_EQ(spans[1].length, 2u);
    // A null pointer gives no spans, whatever length is passed.
    EXPECT_TRUE(splitSysexStream(nullptr, 10).empty());
}

TEST(SysexStreams, LoadingPicksTheWayByTheDataItself)
{
    EXPECT_TRUE(loadSysexFile(Bytes{0xF0, 0x43, 0x20, 0xF7}.data(), 4).messages.empty());  // 4 bytes or fewer
    const Bytes request = dumpRequest(SysexVoiceBank);
    SysexMessageList list = loadSysexFile(request.data(), request.size());
    ASSERT_EQ(list.messages.size(), 1u);
    EXPECT_EQ(list.messages[0].type, SysexDumpRequest);
    // A message from the splitter counts neither F0 nor F7, so the five-byte request has length 3.
    EXPECT_EQ(list.messages[0].length, 3u);

    const Bytes image = bankImage(slotBank());
    list = loadSysexFile(image.data(), image.size());
    ASSERT_EQ(list.messages.size(), 1u);
    EXPECT_EQ(list.messages[0].length, 4103u);  // the made message keeps its F7
    EXPECT_EQ(list.messages[0].type, SysexVoiceBank);
    // An empty message text marks the bank as taken.
    EXPECT_EQ(list.messages[0].message, "");

    const Bytes midi = midiFileWithSysex(bankDump(slotBank()));
    list = loadSysexFile(midi.data(), midi.size());
    ASSERT_EQ(list.messages.size(), 1u);
    EXPECT_EQ(list.messages[0].length, 4103u);
    EXPECT_EQ(list.messages[0].message, "");
}

TEST(SysexStreams, MidiFileSearchStaysInsideItsTrack)
{
    const Bytes request = dumpRequest(SysexVoiceBank);
    const Bytes good = midiFileWithSysex(request);
    auto span = findSysexInMidiFile(good.data(), good.size(), kSysexManufacturer);
    ASSERT_TRUE(span.has_value());
    // This span starts after F0 but includes the closing F7, unlike the splitter's spans.
    EXPECT_EQ(Bytes(span->data, span->data + span->length), (Bytes{0x43, 0x20, 0x09, 0xF7}));
    EXPECT_FALSE(findSysexInMidiFile(good.data(), good.size(), 0x41).has_value());

    // Header chunk of another size; data that is no MIDI file.
    Bytes badHeader = good;
    // Byte 7 is the low byte of MThd's size, 6 as built; size 5 makes the file be rejected.
    badHeader[7] = 5;
    EXPECT_FALSE(findSysexInMidiFile(badHeader.data(), badHeader.size(), kSysexManufacturer).has_value());
    // A bare SysEx message has no MThd and is not read as a MIDI file.
    EXPECT_FALSE(findSysexInMidiFile(request.data(), request.size(), kSysexManufacturer).has_value());

    // A SysEx event that would end at or past the track's end is not taken.
    Bytes track = {0x00, 0xF0, 0x04, 0x43, 0x20, 0x09, 0xF7};
    // The event's bytes 43 20 09 F7 end on the track's last byte, with no end-of-track event after
    // them.
    Bytes atEnd = chunk("MThd", {0, 0, 0, 1, 0, 0x60});
    Bytes trackChunk = chunk("MTrk", track);
    atEnd.insert(atEnd.end(), trackChunk.begin(), trackChunk.end());
    EXPECT_FALSE(findSysexInMidiFile(atEnd.data(), atEnd.size(), kSysexManufacturer).has_value());

    // A length of five continuation bytes is refused; the scan goes on to the next event.
    track = {0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00, 0xF0, 0x04, 0x43, 0x20, 0x09, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    Bytes longLength = chunk("MThd", {0, 0, 0, 1, 0, 0x60});
    trackChunk = chunk("MTrk", track);
    longLength.insert(longLength.end(), trackChunk.begin(), trackChunk.end());
    span = findSysexInMidiFile(longLength.data(), longLength.size(), kSysexManufacturer);
    ASSERT_TRUE(span.has_value());
    // Length 4 is the second event's 43 20 09 F7.
    EXPECT_EQ(span->length, 4u);
}

TEST(SysexStreams, VariableLengthNumbersHaveAtMostFourBytes)
{
    struct Case {
        Bytes bytes;
        bool ok;
        uint32_t value;
        size_t used;
    };
    // A byte below 0x80 ends the number, so 7F 55 uses one byte. 81 00 is 1 * 128 + 0 = 0x80. FF
    // FF FF 7F gives the 28-bit maximum 0x0FFFFFFF. A fifth byte, a missing last byte or no bytes
    // fail.
    const std::vector<Case> cases = {
        {{0x00}, true, 0, 1},
        {{0x7F, 0x55}, true, 0x7F, 1},
        {{0x81, 0x00}, true, 0x80, 2},
        {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF, 4},
        {{0x81, 0x81, 0x81, 0x81, 0x01}, false, 0, 0},
        {{0x81, 0x81}, false, 0, 0},  // runs past the end
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        const uint8_t* cursor = c.bytes.data();
        // The preset 12345 is only checked on success; on failure the cursor must not have moved.
        uint32_t value = 12345;
        EXPECT_EQ(readVariableLength(cursor, c.bytes.data() + c.bytes.size(), value), c.ok);
        EXPECT_EQ(size_t(cursor - c.bytes.data()), c.used);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(BankFilesTest, InspectedFilesReportEachMessageText)
{
    // A wrong-manufacturer message, a valid voice dump and a request; each gets its own text in
    // order, empty for the valid dump.
    Bytes data = {0xF0, 0x41, 0x01, 0xF7};
    const Bytes voice = singleVoiceDump(slotVoice(2));
    data.insert(data.end(), voice.begin(), voice.end());
    data.insert(data.end(), {0xF0, 0x43, 0x20, 0x00, 0xF7});
    // The in-memory file must read back byte for byte, as the on-disk VNGFile below must.
    varnel::VirtualFile file(data.data(), int64_t(data.size()));
    Bytes read;
    ASSERT_TRUE(readVirtualFileBytes(file, read));
    EXPECT_EQ(read, data);
    EXPECT_EQ(sysexMessageTexts(read.data(), read.size()),
              (std::vector<std::string>{"Bad SYSEX ID!", "", "Someone is requesting something"}));

    varnel::VNGFile onDisk(write("x.syx", data));
    ASSERT_TRUE(readVirtualFileBytes(onDisk, read));
    EXPECT_EQ(read, data);
    // A default-built VirtualFile has nothing to read, and the read reports failure.
    varnel::VirtualFile closed;
    EXPECT_FALSE(readVirtualFileBytes(closed, read));
}

TEST_F(BankFilesTest, NameBytesAboveSevenBitsStillSaveAsOneLoadableDump)
{
    // A bare image may carry any byte in a name; F0 and F7 there would cut the saved message.
    Bytes image = bankImage(slotBank());
    // Voice 3 starts at byte 3 * 128; bytes 118 and 119 of its record are the first two name
    // characters, as the name[0] check confirms.
    image[3 * 128 + 118] = 0xF7;
    image[3 * 128 + 119] = 0xF0;
    ASSERT_EQ(loadSysexFileIntoBank(banks, 0, write("raw.bin", image)), "");
    EXPECT_EQ(banks.patch(0, 3)->name[0], 0xF7);

    const std::string saved = (dir / "out.syx").string();
    ASSERT_TRUE(saveBankAsSysexFile(banks.bank(0)->data(), saved));
    // The reload shows the high bits were cleared (0xF7 to 0x77, 0xF0 to 0x70), and slot 4 still
    // loads intact, so the saved message was not cut.
    EXPECT_EQ(loadSysexFileIntoBank(banks, 1, saved), "");
    EXPECT_EQ(banks.patch(1, 3)->name[0], 0x77);
    EXPECT_EQ(banks.patch(1, 3)->name[1], 0x70);
    EXPECT_EQ(packed(*banks.patch(1, 4)), packed(slotVoice(4)));

    uint8_t voice[kSingleVoiceDumpSize];
    // A single-voice dump clears the bit as well; the name starts at payload byte 145 after six
    // header bytes, and the checksum at 161 covers the 155 payload bytes.
    buildSingleVoiceDump(*banks.patch(0, 3), voice);
    EXPECT_EQ(voice[6 + 145], 0x77);
    EXPECT_EQ(voice[161], checksum(voice + 6, 155));
}
