/*
 * Exercises a plugin instance through its dispatch entry, using the FreshInstance fixture (aliased
 * as Dispatch) whose inst exposes the raw record and the dispatch, ask, prepare, configure,
 * process and shared-block calls. The tests read and write raw byte offsets with blockGet and
 * blockPut, so each offset checked here pins a record or block layout. They cover the freshly
 * created state and the refusal of bad input: null data, unusable rates, bad file paths and
 * unknown opcodes. They also show that every operation can come before prepare without stopping a
 * later normal start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "InstanceFixture.h"
#include "plugin/ChipWrap.h"

using namespace plugin_test;
using namespace varnel::EnginePluginSDK;

using Dispatch = FreshInstance;

TEST_F(Dispatch, FreshRecordAndCountQueries)
{
    // The record is read as raw bytes: kSdkVersion as an int32 at 0, non-null pointers at 4 and
    // 12, and a zero 64-bit word at 20.
    void* r = inst->record;
    EXPECT_EQ(blockGet<int32_t>(r, 0), kSdkVersion);
    EXPECT_NE(blockGet<void*>(r, 4), nullptr);
    EXPECT_NE(blockGet<void*>(r, 12), nullptr);
    EXPECT_EQ(blockGet<uint64_t>(r, 20), 0u);
    // Default audio configuration.
    EXPECT_EQ(blockGet<double>(r, 36), 44100.0);
    // The defaults must agree with each other: 44100 as double and int, a period of 1/44100 ≈ 22.7
    // µs, a 256-frame block lasting 256/44100 ≈ 5.8 ms, and the reciprocal 1/256.
    EXPECT_EQ(blockGet<int32_t>(r, 44), 44100);
    EXPECT_DOUBLE_EQ(blockGet<double>(r, 48), 1.0 / 44100.0);
    EXPECT_EQ(blockGet<int32_t>(r, 56), 256);
    EXPECT_DOUBLE_EQ(blockGet<double>(r, 60), 256.0 / 44100.0);
    EXPECT_DOUBLE_EQ(blockGet<double>(r, 68), 1.0 / 256.0);

    EXPECT_EQ(inst->ask(PLUGIN_GET_NUM_INPUTS), 0);      // audio inputs
    EXPECT_EQ(inst->ask(PLUGIN_GET_NUM_OUTPUTS), 2);      // audio outputs
    EXPECT_EQ(inst->ask(PLUGIN_GET_NUM_EVENT_INPUTS), 1);      // event inputs
    EXPECT_EQ(inst->ask(PLUGIN_GET_NUM_EVENT_OUTPUTS), 1);      // event outputs
    EXPECT_EQ(inst->ask(PLUGIN_GET_FLAGS), 0x1C);   // flags
    inst->dispatch(PLUGIN_GET_FLAGS, nullptr, nullptr);  // no answer pointer: nothing written, no crash
}

TEST_F(Dispatch, UnusedOpcodesLeaveTheAnswerAlone)
{
    // Opcodes with no handler, including the out-of-range 100 and -1, must each give -12345 from
    // ask; the streamed opcode identifies the one that failed.
    for (int32_t opcode : {1, 13, 14, 16, 22, 29, 100, -1})
        EXPECT_EQ(inst->ask(opcode), -12345) << opcode;
}

TEST_F(Dispatch, ChannelQueryAndInfoPair)
{
    // The query is two int32 values; with the second at 2 the answer is 1, and with it at 4 the
    // answer is 0.
    int32_t query[2] = {0, 2};
    int32_t answer = -1;
    inst->dispatch(PLUGIN_SUPPORTS_CHANNELS, query, &answer);
    EXPECT_EQ(answer, 1);
    query[1] = 4;
    inst->dispatch(PLUGIN_SUPPORTS_CHANNELS, query, &answer);
    EXPECT_EQ(answer, 0);

    // The answer is 1, the first word of the triple is left as given, and the other two are
    // overwritten with 0; the -1 prefill shows they were written.
    int32_t pair[3] = {7, -1, -1};
    answer = -1;
    inst->dispatch(PLUGIN_GET_INFO_PAIR, pair, &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(pair[0], 7);
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(pair[2], 0);
}

TEST_F(Dispatch, PrepareWritesAFullResultWordAndTheTableHas1792Entries)
{
    EXPECT_EQ(inst->prepare(), 1u);

    const void* table = nullptr;
    int32_t count = -1;
    // The table call writes a pointer through the data argument and the count through the answer;
    // the count must equal kHostParameterCount before the table is walked.
    inst->dispatch(PLUGIN_GET_PARAMETER_TABLE, &table, &count);
    ASSERT_EQ(count, zuro::kHostParameterCount);
    ASSERT_NE(table, nullptr);
    // 64-byte descriptors: tag at 0, id (int16) at 48.
    auto entry = [&](int i) { return static_cast<const uint8_t*>(table) + 64 * i; };
    for (int i = 0; i < zuro::kHostParameterCount; ++i)
        ASSERT_EQ(blockGet<int32_t>(entry(i), 0), ParameterInfo::kMagic) << i;
    EXPECT_EQ(blockGet<int16_t>(entry(0), 48), -1);  // ids outside the parameter ranges keep defaults
    EXPECT_EQ(blockGet<int16_t>(entry(zuro::kRenderRateId), 48), -1);
    // Synthesizer descriptors sit at kSynthParameterBase + their id and carry the host id; unused rows stay
    // default records.
    int placed = 0;
    for (int i = zuro::kSynthParameterBase; i < zuro::kSynthParameterEnd; ++i) {
        const int16_t id = blockGet<int16_t>(entry(i), 48);
        // Every row in the synthesizer range either carries its own index as id or keeps the
        // default -1, and a placed row must hold a non-null pointer at offset 32; more than 400
        // rows must be placed.
        ASSERT_TRUE(id == i || id == -1) << i;
        if (id == i) {
            ++placed;
            ASSERT_NE(blockGet<const char*>(entry(i), 32), nullptr) << i;
        }
    }
    EXPECT_GT(placed, 400);
    int slotSettings = 0;
    // Rows from kAutomSlotBase to the end count when their id equals their index, and at least one
    // must.
    for (int i = zuro::kAutomSlotBase; i < zuro::kHostParameterCount; ++i)
        slotSettings += blockGet<int16_t>(entry(i), 48) == i;
    EXPECT_GT(slotSettings, 0);
}

TEST_F(Dispatch, ValueSnapshotHoldsOneEventPerId)
{
    inst->configure(48000.0, 512);
    inst->prepare();
    // 65544 bytes is 8 + 32 × 2048, room for a 64-bit count and 2048 events of 32 bytes; the 0xEE
    // fill makes unwritten bytes visible. The 1792 ids end at byte 8 + 32 × 1792 = 57352.
    std::vector<uint8_t> values(65544, 0xEE);
    inst->dispatch(PLUGIN_GET_PARAMETER_VALUES, values.data(), nullptr);
    EXPECT_EQ(blockGet<uint64_t>(values.data(), 0), 1792u);
    for (int i = 0; i < zuro::kHostParameterCount; ++i) {
        // Event i starts at 8 + 32 × i, holding 176 at its start, its id at +4 and a float value
        // at +8; for example, id 3 starts at 8 + 96 = 104.
        ASSERT_EQ(blockGet<int32_t>(values.data(), 8 + 32 * i), 176) << i;
        ASSERT_EQ(blockGet<int32_t>(values.data(), 8 + 32 * i + 4), i) << i;
    }
    auto value = [&](int id) { return blockGet<float>(values.data(), 8 + 32 * id + 8); };
    EXPECT_EQ(value(256), 0.0f);
    EXPECT_EQ(value(257), 5.0f);
    EXPECT_EQ(value(258), 24000.0f);
    EXPECT_EQ(value(262), 0.0f);
}

TEST_F(Dispatch, NullDataIsIgnoredByEveryOpcode)
{
    // Each opcode from 1 to 30 gets a null data pointer twice, once with an answer word and once
    // without; passing means no crash, and the instance must still report 2 outputs afterwards.
    for (int32_t opcode = 0; opcode <= 30; ++opcode) {
        if (opcode == 0)
            continue;  // prepare's arguments are plain numbers
        int32_t value = 0;
        inst->dispatch(opcode, nullptr, &value);
        inst->dispatch(opcode, nullptr, nullptr);
    }
    EXPECT_EQ(inst->ask(PLUGIN_GET_NUM_OUTPUTS), 2);
    // A null shared block is refused with -1.
    EXPECT_EQ(inst->sharedBlock(nullptr, 0, 0), -1);
}

TEST_F(Dispatch, UnusableAudioConfigurationsAreRefused)
{
    // Zero, negative and NaN rates and zero or negative block lengths are each refused, so the
    // record keeps 44100 and 256 after every attempt.
    for (auto [rate, block] : std::vector<std::pair<double, int32_t>>{{0.0, 256}, {-44100.0, 256}, {NAN, 256},
                                                                      {48000.0, 0}, {48000.0, -5}}) {
        std::vector<uint8_t> c = audioConfig(rate, block);
        inst->dispatch(PLUGIN_SET_AUDIO_CONFIG, c.data(), nullptr);
        EXPECT_EQ(blockGet<double>(inst->record, 36), 44100.0);
        EXPECT_EQ(blockGet<int32_t>(inst->record, 56), 256);
    }
    std::vector<uint8_t> c = audioConfig(96000.0, 64);
    // A usable pair goes through the update opcode, and the record moves to 96000 and 64.
    inst->dispatch(PLUGIN_UPDATE_AUDIO_CONFIG, c.data(), nullptr);
    EXPECT_EQ(blockGet<double>(inst->record, 36), 96000.0);
    EXPECT_EQ(blockGet<int32_t>(inst->record, 56), 64);
}

TEST_F(Dispatch, FileOpcodesToleratePathsThatAreMissingOrTooLong)
{
    inst->prepare();
    int32_t index = 0;
    // A null path, a missing file, 4096 'a' bytes with no terminator and a directory are each
    // passed to the load opcode, followed by a save with a null path and index -1.
    inst->dispatch(PLUGIN_LOAD_FILE, nullptr, &index);
    std::string missing = "/nonexistent/bank.syx";
    inst->dispatch(PLUGIN_LOAD_FILE, missing.data(), &index);
    std::vector<char> unterminated(4096, 'a');
    inst->dispatch(PLUGIN_LOAD_FILE, unterminated.data(), &index);
    inst->dispatch(PLUGIN_LOAD_FILE, const_cast<char*>("/"), &index);  // a folder, not a regular file
    index = -1;
    inst->dispatch(PLUGIN_SAVE_FILE, nullptr, &index);
    // The instance still plays.
    std::vector<float> left;
    // Processing 256 frames afterwards must still yield events and a full 256-sample left channel.
    const std::vector<Event> out = inst->process(256, {}, &left);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().id(), 262);  // the render rate announced by prepare
    EXPECT_EQ(left.size(), 256u);
}

TEST_F(Dispatch, EveryOperationIsSafeBeforePrepare)
{
    // MIDI input, master settings, shared blocks and file requests before the instance is
    // prepared, then a normal start.
    uint8_t message[48] = {};
    // A note-on (status 0x90, key 60, velocity 100) is placed at byte 40 of a 48-byte message.
    message[40] = 0x90;
    message[41] = 60;
    message[42] = 100;
    inst->dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
    for (int32_t id : {1, 2, 3, 7, 10, 0x10001, 0x20001}) {
        uint8_t setting[36] = {};
        // Each master setting carries its id at offset 8 and the 64-bit value 3 at offset 12.
        blockPut<int32_t>(setting, 8, id);
        blockPut<int64_t>(setting, 12, 3);
        inst->dispatch(PLUGIN_MASTER_SETTING, setting, nullptr);
    }
    // Each block starts with a 32-bit tag; the text, sysex and canvas blocks are accepted with 1,
    // while the file block with a final argument of 1 gives -1.
    std::vector<uint8_t> text(32 + 32256, 0), sysex(5664, 0), canvas(812 + 640 * 480, 0), file(1056, 0);
    blockPut<int32_t>(text.data(), 0, 0x7E87);
    blockPut<int32_t>(sysex.data(), 0, 0x5158);
    blockPut<int32_t>(canvas.data(), 0, 0x8B17);
    blockPut<int32_t>(file.data(), 0, 0xF113);
    EXPECT_EQ(inst->sharedBlock(text.data(), 0, 0), 1);
    EXPECT_EQ(inst->sharedBlock(sysex.data(), 0, 0), 1);
    EXPECT_EQ(inst->sharedBlock(canvas.data(), 0, 0), 1);
    EXPECT_EQ(inst->sharedBlock(file.data(), 0, 1), -1);
    inst->dispatch(PLUGIN_START_PROCESSING, nullptr, nullptr);
    inst->dispatch(PLUGIN_STOP_PROCESSING, nullptr, nullptr);
    std::vector<uint8_t> values(65544, 0);
    inst->dispatch(PLUGIN_GET_PARAMETER_VALUES, values.data(), nullptr);
    // Before prepare, processing 256 frames yields no events.
    EXPECT_EQ(inst->process(256).size(), 0u);

    inst->configure(48000.0, 256);
    EXPECT_EQ(inst->prepare(), 1u);
    inst->dispatch(PLUGIN_START_PROCESSING, nullptr, nullptr);
    std::vector<float> left, right;
    // After configure and prepare, 0.3 s at 48000 Hz with a note-on at key 67 must leave an RMS
    // above 0.01 in the second half of the left channel.
    inst->run(0.3, 48000.0, left, right, {Event::midi(0x90, 67, 100)});
    EXPECT_GT(rms(left, left.size() / 2, left.size()), 0.01);
}
