// Shared data blocks exchanged with the loaded library: set-up (mode 0) and updates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "InstanceFixture.h"
#include "plugin/ChipWrap.h"
#include "controller/PatchRecord.h"

using namespace plugin_test;
using namespace varnel::EnginePluginSDK;

namespace {

// Every block starts with its type as a 32-bit word at offset 0; the rest of the buffer is the
// fill byte, so later checks can tell which bytes the instance rewrote.
std::vector<uint8_t> makeBlock(int32_t type, size_t size, uint8_t fill = 0)
{
    std::vector<uint8_t> b(size, fill);
    blockPut<int32_t>(b.data(), 0, type);
    return b;
}

// Reads the 32-bit word at offset 12, the flags word that the tests compare after each request.
uint32_t flagsOf(const std::vector<uint8_t>& b) { return blockGet<uint32_t>(b.data(), 12); }

// A fresh instance, prepared and past its first block.
class Blocks : public FreshInstance {
protected:
    // The base fixture runs first, and a fatal failure there returns early so inst is never used
    // when the library did not load. The instance is then configured for 48 kHz and 256-frame
    // blocks, must answer 1 to prepare and renders one block. Clearing the recorded host calls
    // afterwards means each test sees only the callbacks its own requests cause.
    void SetUp() override
    {
        FreshInstance::SetUp();
        if (HasFatalFailure())
            return;
        inst->configure(48000.0, 256);
        ASSERT_EQ(inst->prepare(), 1u);
        inst->process(256);
        inst->host.calls.clear();
    }
};

}  // namespace

// Set-up (mode 0) answers -1 for an unrecognised type, for a type the instance does not serve and
// for a null block.
TEST_F(Blocks, UnknownTypesAndMissingBlocksAnswerMinusOne)
{
    auto unknown = makeBlock(0x1234, 64);
    EXPECT_EQ(inst->sharedBlock(unknown.data(), 0, 0), -1);
    auto media = makeBlock(0xBA73, 64);  // not served
    EXPECT_EQ(inst->sharedBlock(media.data(), 0, 0), -1);
    EXPECT_EQ(inst->sharedBlock(nullptr, 0, 0), -1);
}

TEST_F(Blocks, BlocksThatNeedTheSynthesizerWaitForPrepare)
{
    // This instance was never configured or prepared, unlike the fixture's, and each block is 32 +
    // 32256 + 64 bytes, so only the missing prepare separates these refusals from the successes
    // later in this file.
    Instance fresh(lib);
    for (int32_t type : {0x30D1, 0x30D3, 0x575A, 0xC665}) {
        auto block = makeBlock(type, 32 + 32256 + 64);
        EXPECT_EQ(fresh.sharedBlock(block.data(), 0, 0), -1) << std::hex << type;
    }
}

TEST_F(Blocks, ParameterBlockSetUpOnlyInModeZero)
{
    auto block = makeBlock(0x30D1, 12324, 0x77);
    blockPut<int32_t>(block.data(), 0, 0x30D1);
    const std::vector<uint8_t> before = block;
    // Mode 1 before any set-up answers 0 and leaves every byte of the block as it was.
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 1), 0);
    EXPECT_EQ(block, before);

    // Set-up answers 1 and writes the header words at offsets 4, 8 and 12. It also clears every
    // byte from 32 up to 12320, where the 0x77 fill would otherwise show through.
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 0), 1);
    EXPECT_EQ(blockGet<int32_t>(block.data(), 4), 32768);
    EXPECT_EQ(blockGet<int32_t>(block.data(), 8), 1000);
    EXPECT_EQ(blockGet<int32_t>(block.data(), 12), 8);
    EXPECT_EQ(blockGet<int32_t>(block.data(), 12320), 0);
    for (size_t at = 32; at < 12320; ++at)
        ASSERT_EQ(block[at], 0) << at;
}

TEST_F(Blocks, RoutingTextSetUpAndUpdates)
{
    auto params = makeBlock(0x30D1, 12324);
    ASSERT_EQ(inst->sharedBlock(params.data(), 0, 0), 1);
    auto routing = makeBlock(0x30D3, 32 + 32256, 'x');
    blockPut<int32_t>(routing.data(), 0, 0x30D3);
    // Clearing the calls at this point leaves only those caused by the routing set-up, so exactly
    // two are expected.
    inst->host.calls.clear();

    EXPECT_EQ(inst->sharedBlock(routing.data(), 0, 0), 1);
    EXPECT_EQ(blockGet<int32_t>(routing.data(), 4), 32768);
    EXPECT_EQ(blockGet<int32_t>(routing.data(), 8), 2068);
    EXPECT_EQ(flagsOf(routing), 0x38u);
    // Both the first text byte and the last byte of the block are zeroed, so the 'x' fill leaves
    // no unterminated text behind.
    EXPECT_EQ(routing[32], 0);
    EXPECT_EQ(routing.back(), 0);
    // The parameter block is announced first, then the routing block.
    ASSERT_EQ(inst->host.calls.size(), 2u);
    EXPECT_EQ(inst->host.calls[0].opcode, PLUGIN_HOST_BLOCK_CHANGED);
    EXPECT_EQ(inst->host.calls[0].data, params.data());
    EXPECT_EQ(inst->host.calls[0].value, 1);
    EXPECT_EQ(inst->host.calls[1].data, routing.data());

    // The engine rewrites the text and sends an update.
    const std::string text = "Velocity > A:Op1 Level 50";
    std::snprintf(reinterpret_cast<char*>(routing.data() + 32), 32256, "%s", text.c_str());
    // The flags are reset and 5 is put at offset 12320 of the parameter block, so the update can
    // be seen setting flag bits 0x30 and clearing that word.
    blockPut<uint32_t>(routing.data(), 12, 0);
    blockPut<int32_t>(params.data(), 12320, 5);
    inst->host.calls.clear();
    EXPECT_EQ(inst->sharedBlock(routing.data(), 0, 2), 1);
    // After an update the size word is the text length plus the 32-byte header, so the
    // 25-character text gives 57.
    EXPECT_EQ(blockGet<int32_t>(routing.data(), 4), int32_t(text.size() + 32));
    EXPECT_EQ(flagsOf(routing) & 0x30u, 0x30u);
    EXPECT_EQ(blockGet<int32_t>(params.data(), 12320), 0);  // changed list cleared
    // Counts only callbacks with opcode 8 whose data pointer is the parameter block.
    EXPECT_EQ(inst->host.count(8, params.data()), 1u);

    inst->host.calls.clear();
    EXPECT_EQ(inst->sharedBlock(routing.data(), 0, 1), 1);
    EXPECT_EQ(inst->host.count(8, params.data()), 1u);
    // An unsupported mode answers 0 and makes no further announcements.
    EXPECT_EQ(inst->sharedBlock(routing.data(), 0, 7), 0);

    // An engine that fills the whole text area still gets a terminated text.
    std::fill(routing.begin() + 32, routing.end(), 'a');
    // The fill reaches the block's final byte, so the text area holds no zero anywhere before this
    // request.
    EXPECT_EQ(inst->sharedBlock(routing.data(), 0, 1), 1);
    // The instance keeps playing after the routing changes.
    std::vector<float> l, r;
    // Rendering 0.2 s at 48 kHz is 9600 frames, which takes 38 blocks of 256 (9728 frames), with
    // the note-on in the first block; the second half must still be audible.
    inst->run(0.2, 48000.0, l, r, {Event::midi(0x90, 60, 100)});
    EXPECT_GT(rms(l, l.size() / 2, l.size()), 0.01);
}

// A second route of the same source and destination replaces the first; the first's
// control modulator must forget the replaced route, or deleting the instance reads freed
// memory (caught by the sanitizer build).
TEST_F(Blocks, ReplacingARouteReleasesItsControl)
{
    auto params = makeBlock(0x30D1, 12324);
    ASSERT_EQ(inst->sharedBlock(params.data(), 0, 0), 1);
    auto routing = makeBlock(0x30D3, 32 + 32256);
    ASSERT_EQ(inst->sharedBlock(routing.data(), 0, 0), 1);
    const std::string text = "source=CP;DESTINATION=B: Pan;CONTROL=PB\nsource=CP;DESTINATION=B: Pan\n";
    std::snprintf(reinterpret_cast<char*>(routing.data() + 32), 32256, "%s", text.c_str());
    EXPECT_EQ(inst->sharedBlock(routing.data(), 0, 2), 1);
    std::vector<float> l, r;
    // 0.05 s is 2400 frames, or 10 blocks, with a note-on and a pitch-bend event in the first
    // block.
    inst->run(0.05, 48000.0, l, r, {Event::midi(0x90, 60, 100), Event::midi(0xE0, 0, 100)});
    // Deletion runs here, while params and routing are both still alive.
    inst.reset();
}

TEST_F(Blocks, TextBlockSetUpAndUpdates)
{
    // Banks 0 and 2 get their slot names written back; index 9 is no bank and stays cleared.
    for (uint64_t index : {0, 2, 9}) {
        auto block = makeBlock(0x7E87, 32 + 32256, 'q');
        blockPut<int32_t>(block.data(), 0, 0x7E87);
        // Presetting flags 0x12 over a 'q' fill shows what set-up changes: bank 2 ends with 0xE0
        // and the others with 0xF2.
        blockPut<uint32_t>(block.data(), 12, 0x12);
        inst->host.calls.clear();
        EXPECT_EQ(inst->sharedBlock(block.data(), index, 0), 1);
        EXPECT_EQ(blockGet<int32_t>(block.data(), 8), 1818);
        const uint32_t expected = index == 2 ? 0xE0u : 0xF2u;
        EXPECT_EQ(flagsOf(block), expected) << index;
        EXPECT_EQ(block.back(), 0);
        // The length is bounded by the text area, so a missing terminator cannot make the
        // measurement run past the block.
        const size_t length = strnlen(reinterpret_cast<const char*>(block.data() + 32), 32256);
        if (index == 9) {
            EXPECT_EQ(length, 0u);
            // An index that is not a bank reports the full block size, 32 + 32256 = 32288, rather
            // than the text length plus 32.
            EXPECT_EQ(blockGet<int32_t>(block.data(), 4), 32288);
            EXPECT_EQ(inst->host.count(8, block.data()), 0u);
        } else {
            EXPECT_GT(length, 0u) << index;
            EXPECT_EQ(blockGet<int32_t>(block.data(), 4), int32_t(length + 32));
            EXPECT_EQ(inst->host.count(8, block.data()), 1u);
        }
        EXPECT_EQ(inst->sharedBlock(block.data(), index, 1, -1), 1);
        EXPECT_EQ(inst->sharedBlock(block.data(), index, 3), 0);
    }
}

TEST_F(Blocks, BankImageThroughTheSysexBlockThenPatchSelection)
{
    // A bank whose patch 5 is the init voice an octave up (operator 1 at ratio 2).
    PatchRecord bank[kBankSlots];
    for (PatchRecord& p : bank) {
        p.clear();
        initVoice(p);
    }
    // The coarse value is stored shifted left by one bit, so the ratio 2 is written as 4.
    bank[5].op[5].modeCoarse = 2 << 1;
    auto sysex = makeBlock(0x5158, static_cast<size_t>(kBankBlockSize));
    EXPECT_EQ(inst->sharedBlock(sysex.data(), 0, 0), 1);
    EXPECT_EQ(blockGet<int32_t>(sysex.data(), 0), 0x5158);
    // Before any bank data is written, set-up reports a size of 32, the header alone.
    EXPECT_EQ(blockGet<int32_t>(sysex.data(), 4), 32);
    EXPECT_EQ(flagsOf(sysex), 0xD0u);
    ASSERT_TRUE(writeBankBlock(bank, sysex.data()));
    // writeBankBlock fills in the bank image and sets the size word to 5664.
    ASSERT_EQ(blockGet<int32_t>(sysex.data(), 4), 5664);
    EXPECT_EQ(inst->sharedBlock(sysex.data(), 0, 1), 1);
    EXPECT_EQ(inst->sharedBlock(sysex.data(), 0, 9), 0);

    // Bank 0's text block selects patch 5 into layer A.
    auto text = makeBlock(0x7E87, 32 + 32256);
    ASSERT_EQ(inst->sharedBlock(text.data(), 0, 0), 1);
    EXPECT_EQ(inst->sharedBlock(text.data(), 0, 1, 0x10005), 1);
    const std::vector<Event> out = inst->process(256);
    // The selection shows up in the next block's outgoing events as an event of kind 176 with
    // value 5 and an id at or above kSynthParameterBase.
    bool reported = false;
    for (const Event& e : out)
        reported = reported || (e.kind() == 176 && e.value() == 5.0f && e.id() >= zuro::kSynthParameterBase);
    EXPECT_TRUE(reported);

    std::vector<float> l, r;
    inst->run(0.5, 48000.0, l, r, {Event::midi(0x90, 60, 100)});
    // Measures from 0.1 s to 0.5 s of a 24064-frame render. Twice middle C is about 523.25 Hz, and
    // the 0.6% tolerance allows roughly ±3.1 Hz.
    const double f = zeroCrossingFrequency(l, 4800, 24000, 48000.0);
    EXPECT_NEAR(f / (2.0 * 261.6255653), 1.0, 0.006) << f;
}

TEST_F(Blocks, ModulationDataAndCurveBlocks)
{
    auto steps = makeBlock(0x575A, 64 + 16384, 0x33);
    blockPut<int32_t>(steps.data(), 0, 0x575A);
    blockPut<uint32_t>(steps.data(), 12, 0x01);
    // Set-up at index 3 answers 0 but still rewrites the block. The size is 64 and the flags
    // become 0x10, the first three 16-bit values are 0, 127 and 32, and every byte from 64 on is
    // cleared.
    EXPECT_EQ(inst->sharedBlock(steps.data(), 3, 0), 0);
    EXPECT_EQ(blockGet<int32_t>(steps.data(), 4), 64);
    EXPECT_EQ(flagsOf(steps), 0x10u);
    EXPECT_EQ(blockGet<int16_t>(steps.data(), 32), 0);
    EXPECT_EQ(blockGet<int16_t>(steps.data(), 34), 127);
    EXPECT_EQ(blockGet<int16_t>(steps.data(), 36), 32);
    for (size_t at = 64; at < steps.size(); ++at)
        ASSERT_EQ(steps[at], 0) << at;
    EXPECT_EQ(inst->sharedBlock(steps.data(), 3, 1), 0);

    // A block of 36 + 16 * 64 = 1060 bytes, where mode 5 answers 0 but still sets flags 0x10.
    auto curve = makeBlock(0xC665, 36 + 16 * 64);
    EXPECT_EQ(inst->sharedBlock(curve.data(), 0, 5), 0);
    EXPECT_EQ(flagsOf(curve), 0x10u);
}

TEST_F(Blocks, CanvasSetUpClearsPixelsAndKeepsPalettes)
{
    // The buffer is 812 + 307200 bytes filled with 0x5C. Set-up keeps bytes 44 to 811 as they
    // were, zeroes everything from 812 on and reports 307500 in the size word.
    auto canvas = makeBlock(0x8B17, 812 + 640 * 480, 0x5C);
    blockPut<int32_t>(canvas.data(), 0, 0x8B17);
    EXPECT_EQ(inst->sharedBlock(canvas.data(), 0, 0), 1);
    EXPECT_EQ(blockGet<int32_t>(canvas.data(), 4), 307500);
    EXPECT_EQ(flagsOf(canvas), 0u);
    for (size_t at = 44; at < 812; ++at)
        ASSERT_EQ(canvas[at], 0x5C) << at;
    for (size_t at = 812; at < canvas.size(); ++at)
        ASSERT_EQ(canvas[at], 0) << at;
    EXPECT_EQ(inst->sharedBlock(canvas.data(), 0, 1), 1);
    EXPECT_EQ(inst->sharedBlock(canvas.data(), 0, 3), 0);
}

TEST_F(Blocks, FileBlockOpensOnlyBoundedPathsOfRegularFiles)
{
    char path[] = "/tmp/nuva_file_block_XXXXXX";
    // mkstemp gives a unique regular file, into which seven bytes are written before the file is
    // closed.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const uint8_t bytes[] = {0xF0, 0x43, 0x00, 0x00, 0x01, 0x1B, 0xF7};
    ASSERT_EQ(write(fd, bytes, sizeof bytes), ssize_t(sizeof bytes));
    close(fd);

    auto block = makeBlock(0xF113, 1056);
    // The path area runs from byte 544 to the block's end (1056), which is 512 bytes; it is zeroed
    // before each copy, so a 512-byte path leaves no terminator.
    auto setPath = [&](const std::string& p) {
        std::fill(block.begin() + 544, block.end(), 0);
        std::memcpy(block.data() + 544, p.data(), std::min<size_t>(p.size(), 512));
    };
    setPath(path);
    // With flags preset to 0x3F, loading index 1 in mode 1 answers 0 and leaves the flags at 0x0F.
    blockPut<uint32_t>(block.data(), 12, 0x3F);
    EXPECT_EQ(inst->sharedBlock(block.data(), 1, 1), 0);
    EXPECT_EQ(flagsOf(block), 0x0Fu);
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 1), 0);
    EXPECT_EQ(inst->sharedBlock(block.data(), 3, 1), 0);  // other indexes and modes load nothing
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 0), 0);

    setPath("");
    // An empty path, a missing file, a directory and an unterminated path each answer -1.
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 1), -1);
    setPath("/nonexistent/folder/bank.syx");
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 1), -1);
    setPath("/tmp");
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 1), -1);
    setPath(std::string(512, 'a'));  // no terminator within 512 bytes
    EXPECT_EQ(inst->sharedBlock(block.data(), 0, 1), -1);
    unlink(path);
}
