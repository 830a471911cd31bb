/*
 * Tests handleReceivedSysex, which splits bytes arriving from the hardware into messages and acts
 * on them through a ReceivedSysexActions object. They also cover the backup files written for
 * received dumps. RecordingActions keeps each callback, so a test can see which patches were
 * loaded, which replies were sent and which parameter changes were applied. HardwareLinkOptions
 * decide what is acted on: with linkEnabled off no action happens, though a backup is still
 * written; bankExchange gates bank dumps, and acceptFromHardware gates single voices and parameter
 * changes. The returned string is the status text for the data.
 */
#include "SysexTestBytes.h"

#include "controller/BankFiles.h"
#include "controller/HardwareBackup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace sysexbytes;
namespace fs = std::filesystem;

namespace {

// Each override appends what it was given, in call order; bankReplaced counts bank replacements.
struct RecordingActions : ReceivedSysexActions {
    void loadHardwareLayerPatch(const PatchRecord& patch) override { loaded.push_back(packed(patch)); }
    void hardwareBankReplaced() override { ++bankReplaced; }
    void sendSysex(const uint8_t* data, size_t length) override { sent.emplace_back(data, data + length); }
    // For algorithmChange these are the three bytes after 0x10: 01 06 05.
    void applyParameterChange(uint8_t b2, uint8_t b3, uint8_t b4) override { changes.push_back({b2, b3, b4}); }

    std::vector<Bytes> loaded;
    int bankReplaced = 0;
    std::vector<Bytes> sent;
    std::vector<Bytes> changes;
};

class ReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        // Bank b, slot s holds voice (s + 5b) % 32, so bank 0 equals slotBank and every bank
        // differs.
        for (int b = 0; b < PatchBanks::kBanks; ++b)
            for (int slot = 0; slot < kBankSlots; ++slot)
                *banks.patch(b, slot) = slotVoice((slot + 5 * b) % 32);
        // Distinct current patches for the two layers show which layer a single-voice reply came
        // from.
        banks.setCurrent(0, slotVoice(11));
        banks.setCurrent(1, slotVoice(12));
        link.linkEnabled = true;
        link.bankExchange = true;
        link.acceptFromHardware = true;
        link.hardwareLayer = 1;
    }

    // An empty backups string means no backup folder.
    std::string receive(const Bytes& data, const std::string& backups = {})
    {
        return handleReceivedSysex(data.data(), data.size(), link, banks, actions, backups);
    }
    Bytes packedBank(int number) const { return bankImage({banks.bank(number)->begin(), banks.bank(number)->end()}); }
    // Every entry in the folder, used to count backup files.
    std::vector<fs::path> files() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir))
            out.push_back(entry.path());
        return out;
    }
    static Bytes read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    TempDir temp{"receive"};
    const fs::path& dir = temp.path;
    PatchBanks banks;
    HardwareLinkOptions link;
    RecordingActions actions;
};

// 9:05 on 3 February 2026.
std::tm backupTime()
{
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 3;
    when.tm_hour = 9;
    when.tm_min = 5;
    return when;
}

std::vector<PatchRecord> reversedBank()
{
    std::vector<PatchRecord> bank;
    for (int slot = 0; slot < kBankSlots; ++slot)
        bank.push_back(slotVoice(31 - slot));
    return bank;
}

}  // namespace

TEST_F(ReceiveTest, BankGoesToTheHardwareBankAndItsBlock)
{
    std::vector<uint8_t> block(kBankBlockSize, 0);
    // Bank 3 takes received banks: its block gets the image at offset 32, and hardwareBankReplaced
    // is called once.
    banks.setSysexBlock(3, block.data());
    EXPECT_EQ(receive(bankDump(reversedBank())), "");
    EXPECT_EQ(packedBank(3), bankImage(reversedBank()));
    EXPECT_EQ(actions.bankReplaced, 1);
    EXPECT_EQ(Bytes(block.begin() + 32, block.begin() + 32 + 4096), bankImage(reversedBank()));
    EXPECT_EQ(packedBank(0), bankImage(slotBank()));  // other banks untouched
}

TEST_F(ReceiveTest, LinkOptionsGateWhatReceivedDataChanges)
{
    const Bytes before = packedBank(3);
    link.bankExchange = false;
    // With bank exchange off, a bank dump changes nothing even though the rest of the link is on.
    receive(bankDump(reversedBank()));
    EXPECT_EQ(packedBank(3), before);

    link.bankExchange = true;
    link.linkEnabled = false;
    receive(bankDump(reversedBank()));
    receive(singleVoiceDump(slotVoice(7)));
    receive(algorithmChange());
    receive(dumpRequest(SysexVoiceBank));
    EXPECT_EQ(packedBank(3), before);
    EXPECT_TRUE(actions.loaded.empty());
    EXPECT_TRUE(actions.changes.empty());
    EXPECT_TRUE(actions.sent.empty());

    link.linkEnabled = true;
    // With acceptFromHardware off, voices and parameter changes are ignored.
    link.acceptFromHardware = false;
    receive(singleVoiceDump(slotVoice(7)));
    receive(algorithmChange());
    EXPECT_TRUE(actions.loaded.empty());
    EXPECT_TRUE(actions.changes.empty());

    link.acceptFromHardware = true;
    receive(singleVoiceDump(slotVoice(7)));
    receive(algorithmChange());
    ASSERT_EQ(actions.loaded.size(), 1u);
    EXPECT_EQ(actions.loaded[0], packed(slotVoice(7)));
    EXPECT_EQ(actions.changes, (std::vector<Bytes>{{0x01, 0x06, 0x05}}));
}

TEST_F(ReceiveTest, DumpRequestsAreAnsweredForTheHardwareLayer)
{
    receive(dumpRequest(SysexSingleVoice));
    receive(dumpRequest(SysexVoiceBank));
    receive(dumpRequest(SysexPerformance));  // other formats are not answered
    receive({0xF0, 0x43, 0x20, 0xF7, 0x00});  // no format byte
    ASSERT_EQ(actions.sent.size(), 2u);
    EXPECT_EQ(actions.sent[0], singleVoiceDump(slotVoice(12)));  // layer B's current patch
    // With layer 1 as the hardware layer, the bank reply is a dump of bank 1.
    std::vector<PatchRecord> bank1(banks.bank(1)->begin(), banks.bank(1)->end());
    EXPECT_EQ(actions.sent[1], bankDump(bank1));

    actions.sent.clear();
    link.hardwareLayer = 5;  // no such layer: nothing to send
    receive(dumpRequest(SysexSingleVoice));
    receive(dumpRequest(SysexVoiceBank));
    EXPECT_TRUE(actions.sent.empty());
}

TEST_F(ReceiveTest, StatusTextsAndBrokenDumps)
{
    // Other bulk formats give fixed texts; a performance dump and data without F0 give empty text.
    EXPECT_EQ(receive(bulkMessage(SysexAcknowledge, Bytes(16))), "Received TX7 ackowledge");
    EXPECT_EQ(receive(bulkMessage(SysexEditBuffer, Bytes(49))), "Mk2 Specific Sysex");
    EXPECT_EQ(receive(bulkMessage(SysexPerformance, Bytes(94))), "");
    EXPECT_EQ(receive({0xF0, 0x41, 0x01, 0x02, 0xF7}), "Unrecognised Sysex");
    EXPECT_EQ(receive({0x01, 0x02}), "");

    // A bank cut to 3000 bytes and a voice cut to 100, both closed with F7, fail the checksum; a
    // 100-byte bank payload fails the size check. None of them touches bank 3 or calls an action.
    Bytes truncated = bankDump(reversedBank());
    truncated.resize(3000);
    truncated.push_back(0xF7);
    const Bytes before = packedBank(3);
    EXPECT_EQ(receive(truncated), "Bad checksum!");
    EXPECT_EQ(receive(bulkMessage(SysexVoiceBank, Bytes(100, 0))), "Bad payload size!");
    Bytes shortVoice = singleVoiceDump(slotVoice(3));
    shortVoice.resize(100);
    shortVoice.push_back(0xF7);
    EXPECT_EQ(receive(shortVoice), "Bad checksum!");
    EXPECT_EQ(packedBank(3), before);
    EXPECT_EQ(actions.bankReplaced, 0);
    EXPECT_TRUE(actions.loaded.empty());
}

TEST_F(ReceiveTest, FirstVoiceOrBankDumpIsBackedUpWholeEvenWithoutTheLink)
{
    link.linkEnabled = false;
    Bytes data = dumpRequest(SysexVoiceBank);
    const Bytes bank = bankDump(reversedBank());
    const Bytes voice = singleVoiceDump(slotVoice(4));
    data.insert(data.end(), bank.begin(), bank.end());
    data.insert(data.end(), voice.begin(), voice.end());
    // The backup counter is shared, so it is read just before the call; the file name must carry
    // this value.
    const unsigned counter = hardwareBackupCounter();
    const Bytes before = packedBank(3);
    receive(data, dir.string());
    EXPECT_EQ(packedBank(3), before);
    const std::vector<fs::path> written = files();
    // One file holds the whole received data: request, bank and voice together. Its type is 9,
    // with the bank as the first dump.
    ASSERT_EQ(written.size(), 1u);
    const std::string name = written[0].filename().string();
    EXPECT_EQ(name.rfind("hw_backup_type_9_date_", 0), 0u) << name;
    // The name must end in an underscore, the counter in decimal and .syx.
    EXPECT_EQ(name.substr(name.size() - 4 - std::to_string(counter).size() - 1),
              "_" + std::to_string(counter) + ".syx") << name;
    EXPECT_EQ(read(written[0]), data);

    // A request alone holds no dump, and with no folder no file is written, so the count stays at
    // one.
    receive(dumpRequest(SysexVoiceBank), dir.string());  // nothing to back up
    receive(voice);                                          // no backup directory
    EXPECT_EQ(files().size(), 1u);
}

TEST(HardwareBackup, NameCarriesTypeDateTimeAndCounter)
{
    std::tm when = backupTime();
    // Hour and minute are joined without padding, so 9:05 gives 95 and 23:59 gives 2359; the month
    // shows tm_mon plus one.
    EXPECT_EQ(hardwareBackupFileName("/b", 0, when, 0), "/b/hw_backup_type_0_date_2_3_2026_95_0.syx");
    when.tm_hour = 23;
    when.tm_min = 59;
    EXPECT_EQ(hardwareBackupFileName("/b", 9, when, 17), "/b/hw_backup_type_9_date_2_3_2026_2359_17.syx");
}

TEST(HardwareBackup, NeverReplacesAnEarlierBackup)
{
    const fs::path dir = makeTempDir("backup");
    ASSERT_FALSE(dir.empty());
    const std::tm when = backupTime();
    // A file already holds the name the next backup would take.
    const unsigned next = hardwareBackupCounter();
    const std::string taken = hardwareBackupFileName(dir.string(), 0, when, next);
    std::ofstream(taken) << "earlier";

    const Bytes first = {0xF0, 0x43, 0x00, 0xF7};
    // The taken name is skipped, so this write uses next + 1 and the following one next + 2. The
    // counter ends at next + 3, because the skipped name also used up a number.
    const std::string path = writeHardwareBackup(dir.string(), 0, first.data(), first.size(), when);
    EXPECT_EQ(path, hardwareBackupFileName(dir.string(), 0, when, next + 1));
    const std::string again = writeHardwareBackup(dir.string(), 0, first.data(), first.size(), when);
    EXPECT_EQ(again, hardwareBackupFileName(dir.string(), 0, when, next + 2));
    EXPECT_EQ(hardwareBackupCounter(), next + 3);

    // The earlier file keeps its text, and the backup holds exactly the bytes given.
    std::ifstream in(taken);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
    std::ifstream backup(path, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(backup), {}), first);

    // A missing folder or an empty folder string gives an empty path, and nothing is written.
    EXPECT_EQ(writeHardwareBackup((dir / "missing").string(), 0, first.data(), first.size(), when), "");
    EXPECT_EQ(writeHardwareBackup("", 0, first.data(), first.size(), when), "");
    // Removed here because this folder comes from makeTempDir, not a TempDir.
    fs::remove_all(dir);
}
