/*
 * Tests the packed voice record: where each field's bits sit, how writes are clamped, how
 * sanitizing repairs bad bytes, and how voices move through bank dumps, single-voice payloads and
 * the 5664-byte bank block. Operator block k fills bytes 17k to 17k+16, the patch-wide fields
 * start at 102 with the name at 118, and block k's 8 extension bytes start at 128 + 8k, for 176
 * bytes in all. The helpers build blank, initial and random records and wrap payloads in the
 * message header, so each test starts from a known record and compares raw bytes.
 */
#include "controller/ParameterSpace.h"
#include "controller/PatchRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

using namespace paramspace;

namespace {

// Patch-level rows that hold a field, always addressed with block 0; with the operator rows they
// are the neighbours every field write must leave alone.
constexpr int kFieldPatchRows[] = {192, 193, 194, 195, 196, 197, 198, 199, 208, 209,
                                   210, 211, 212, 213, 214, 224, 225, 226, 227};

// clear() zeroes the first 128 bytes and sets every extension run to 0,0,0,0,0,0,1,1, as
// ClearGivesExtensionDefaults checks.
PatchRecord blankPatch()
{
    PatchRecord patch;
    patch.clear();
    return patch;
}

// clear() comes first because initVoice leaves the extension bytes as they were.
PatchRecord initPatch()
{
    PatchRecord patch = blankPatch();
    initVoice(patch);
    return patch;
}

// A valid voice with every field drawn at random within its range.
PatchRecord randomVoice(std::mt19937& rng)
{
    // Extension bytes keep their defaults; only operator rows up to RowFine, the patch rows and
    // the name are randomized.
    PatchRecord patch = initPatch();
    // Draws over the descriptor's inclusive range, so setField never has to clamp the value.
    const auto draw = [&](int row) {
        const DescriptorRow* d = patchRowDescriptor(row);
        return std::uniform_int_distribution<int>(d->minimum, d->maximum)(rng);
    };
    for (int k = 0; k < PatchRecord::kOperators; ++k)
        for (int row = 0; row <= RowFine; ++row)
            patch.setField(row, k, draw(row));
    for (int row : kFieldPatchRows)
        patch.setField(row, 0, draw(row));
    for (uint8_t& c : patch.name)
        c = static_cast<uint8_t>(std::uniform_int_distribution<int>(32, 126)(rng));
    return patch;
}

// Copies bytes [from, to) so ranges compare with EXPECT_EQ; the default spans all 176 bytes.
std::vector<uint8_t> bytesOf(const PatchRecord& patch, size_t from = 0, size_t to = sizeof(PatchRecord))
{
    return std::vector<uint8_t>(patch.bytes() + from, patch.bytes() + to);
}

// A message span as it arrives: 0x43, channel, format, count, payload.
std::vector<uint8_t> dumpMessage(uint8_t format, const uint8_t* payload, size_t size)
{
    // Byte 1, the channel, stays 0 from value-initialization; no checksum or end byte is added.
    std::vector<uint8_t> message(5 + size);
    message[0] = 0x43;
    message[2] = format;
    // The size is split into two 7-bit bytes, high first: 4096 gives 0x20, 0x00 and 155 gives
    // 0x01, 0x1B.
    message[3] = static_cast<uint8_t>(size >> 7 & 0x7F);
    message[4] = static_cast<uint8_t>(size & 0x7F);
    std::memcpy(message.data() + 5, payload, size);
    return message;
}

}  // namespace

TEST(PatchRecord, FieldsSitAtTheirBankDumpOffsets)
{
    PatchRecord patch = blankPatch();
    struct Case {
        int row, block, value;
        size_t offset;
        uint8_t expected;
    };
    // Each row written on a blank record, then the one byte it lands in.
    const Case cases[] = {
        {RowEnvRate1 + 2, 0, 42, 2, 42},          {RowEnvLevel1 + 3, 1, 17, 17 + 7, 17},
        {RowBreakPoint, 2, 39, 34 + 8, 39},       {RowRightCurve, 0, 3, 11, 0x0C},
        {RowDetune, 5, 7, 85 + 12, 14 << 3},      {RowVelocity, 3, 7, 51 + 13, 0x1C},
        {RowOutputLevel, 4, 88, 68 + 14, 88},     {RowCoarse, 0, 31, 15, 62},
        {RowFixedPitch, 0, 1, 15, 1},             {RowFine, 5, 99, 85 + 16, 99},
        {RowMute, 2, 1, 128 + 16 + 4, 1},         {RowExtWaveform, 1, 8, 128 + 8, 8},
        {RowExtPitchEnv, 0, 0, 128 + 7, 0},       {RowExtVibrato, 0, 0, 128 + 6, 0},
        {RowExtFeedback, 3, 5, 128 + 24 + 2, 5},  {RowExtNoise, 3, 6, 128 + 24 + 3, 6},
        {RowExtPan, 5, -64, 128 + 40 + 5, 0xC0},  {RowPitchEnvRate1 + 3, 0, 12, 105, 12},
        {RowPitchEnvLevel1, 0, -50, 106, 0},      {RowPitchEnvLevel1 + 3, 0, 49, 109, 99},
        {RowAlgorithm, 0, 32, 110, 31},           {RowKeySync, 0, 1, 111, 8},
        {RowLfoSpeed, 0, 77, 112, 77},            {RowLfoAmpDepth, 0, 66, 115, 66},
        {RowLfoWave, 0, 5, 116, 10},              {RowLfoPitchSensitivity, 0, 7, 116, 0x70},
        {RowTranspose, 0, -24, 117, 0},           {RowTranspose, 0, 24, 117, 48},
    };
    // Each case starts from a blank record, so the checked byte holds only that field. Detune 7 is
    // stored as (7+7)<<3 = 0x70, coarse 31 sits above the fixed-pitch bit as 62, pan -64 is 0xC0,
    // and pitch envelope levels are offset by 50. The zero writes to extension bytes 6 and 7
    // matter because clear() puts 1 there.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " block " << c.block);
        patch = blankPatch();
        patch.setField(c.row, c.block, c.value);
        EXPECT_EQ(patch.bytes()[c.offset], c.expected);
        EXPECT_EQ(patch.fieldValue(c.row, c.block), c.value);
    }
}

TEST(PatchRecord, EveryFieldReadsBackEveryValueOfItsRangeWithoutTouchingItsNeighbours)
{
    // A random base rather than a blank one means a write that leaks into a neighbour's bits
    // changes a nonzero value and is caught.
    std::mt19937 rng(7);
    const PatchRecord base = randomVoice(rng);
    const auto check = [&](int row, int block) {
        const DescriptorRow* d = patchRowDescriptor(row);
        // Each value is written on a fresh copy of the base; then every other operator field in
        // all six blocks and every patch row must still match the base.
        for (int v = d->minimum; v <= d->maximum; ++v) {
            PatchRecord patch = base;
            patch.setField(row, block, v);
            ASSERT_EQ(patch.fieldValue(row, block), v) << "row " << row << " block " << block;
            for (int other = 0; other < kOperatorRows; ++other)
                for (int k = 0; k < PatchRecord::kOperators; ++k)
                    if (other != row || k != block) {
                        ASSERT_EQ(patch.fieldValue(other, k), base.fieldValue(other, k)) << row << "/" << other;
                    }
            for (int other : kFieldPatchRows)
                if (other != row) {
                    ASSERT_EQ(patch.fieldValue(other, 0), base.fieldValue(other, 0)) << row << "/" << other;
                }
        }
    };
    // Operator rows are checked on block 3, stopping before RowExtModVolume, which has no field.
    for (int row = 0; row < RowExtModVolume; ++row)
        check(row, 3);
    for (int row : kFieldPatchRows)
        check(row, 0);
}

TEST(PatchRecord, FieldWritesAreClampedToTheParameterRange)
{
    struct Case {
        int row, value, expected;
    };
    // Values past either end land on the nearest bound: detune -20 reads -7, and algorithm 0 reads
    // 1 because its range is 1 to 32.
    const Case cases[] = {
        {RowEnvRate1, 150, 99},      {RowDetune, 20, 7},         {RowDetune, -20, -7},
        {RowLeftCurve, 9, 3},        {RowCoarse, 64, 31},        {RowMute, 5, 1},
        {RowExtWaveform, -3, 0},     {RowExtPan, 100, 64},       {RowExtPan, -100, -64},
        {RowPitchEnvLevel1, -90, -50}, {RowAlgorithm, 0, 1},     {RowAlgorithm, 40, 32},
        {RowLfoWave, 7, 5},          {RowLfoPitchSensitivity, 9, 7}, {RowTranspose, 30, 24},
    };
    for (const Case& c : cases) {
        PatchRecord patch = initPatch();
        patch.setField(c.row, 2, c.value);
        EXPECT_EQ(patch.fieldValue(c.row, 2), c.expected) << "row " << c.row << " value " << c.value;
    }
}

TEST(PatchRecord, RowsWithoutFieldsAndBadBlocksChangeNothing)
{
    const PatchRecord before = initPatch();
    PatchRecord patch = before;
    patch.setField(RowExtModVolume, 0, 0);  // a modulation destination only
    // Rows 30 and 200 and blocks 6 and -1 must alter no byte, and reading such a field gives 0.
    patch.setField(30, 0, 5);
    patch.setField(200, 0, 5);
    patch.setField(RowOutputLevel, 6, 5);
    patch.setField(RowOutputLevel, -1, 5);
    EXPECT_EQ(bytesOf(patch), bytesOf(before));
    EXPECT_EQ(patch.fieldValue(RowExtModVolume, 0), 0);
    EXPECT_EQ(patch.fieldValue(RowOutputLevel, 6), 0);
}

TEST(PatchRecord, InitVoiceBytes)
{
    PatchRecord patch;
    // The 0xAB fill shows which bytes initVoice writes: all of the first 128 and none of the
    // extensions.
    std::memset(&patch, 0xAB, sizeof patch);
    initVoice(patch);
    // Byte 12 = 56 is detune 0 stored as (0+7)<<3, and byte 15 = 2 is coarse 1 in ratio mode; the
    // output level is 0 except in block 5.
    const uint8_t operatorBlock[17] = {99, 99, 99, 99, 99, 99, 99, 0, 0, 0, 0, 0, 56, 0, 0, 2, 0};
    for (int k = 0; k < 6; ++k) {
        std::vector<uint8_t> expected(operatorBlock, operatorBlock + 17);
        if (k == 5)
            expected[14] = 99;
        EXPECT_EQ(bytesOf(patch, 17 * k, 17 * k + 17), expected) << "block " << k;
    }
    // Byte 116 = 49 holds pitch sensitivity 3 in bits 4 to 6 plus the LFO sync bit; transpose 24
    // and pitch levels 50 are 0 after their offsets.
    const std::vector<uint8_t> globals = {99, 99, 99, 99, 50, 50, 50, 50, 0, 8, 35, 0, 0, 0, 49, 24,
                                          '-', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(bytesOf(patch, 102, 128), globals);
    EXPECT_EQ(bytesOf(patch, 128), std::vector<uint8_t>(48, 0xAB)) << "extensions are left alone";
}

TEST(PatchRecord, InitVoiceShowsTheDescriptorDefaults)
{
    std::vector<ParameterInfo> table;
    buildParameterDescriptors(table);
    const PatchRecord patch = initPatch();
    // Every patch-local number with a field must read back the default listed at kPatchBase +
    // local, which ties initVoice to the descriptor table.
    for (int local = 0; local < 256; ++local) {
        PatchAddress a;
        decodeLocal(local, a);
        if (!PatchRecord::hasField(a.row))
            continue;
        EXPECT_EQ(patch.fieldValue(a.row, a.block), table[kPatchBase + local].defaultValue)
            << table[kPatchBase + local].name;
    }
}

TEST(PatchRecord, ClearGivesExtensionDefaults)
{
    PatchRecord patch;
    // The 0x55 fill shows that clear() writes every byte.
    std::memset(&patch, 0x55, sizeof patch);
    patch.clear();
    EXPECT_EQ(bytesOf(patch, 0, 128), std::vector<uint8_t>(128, 0));
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(bytesOf(patch, 128 + 8 * k, 136 + 8 * k), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST(PatchRecord, SanitizeBoundsEveryPackedField)
{
    struct Case {
        size_t offset;
        uint8_t stored, expected;
    };
    // Each case corrupts one byte. Packed bytes keep their low field and limit the value above it
    // rather than masking: offset 12 stored 0x7A keeps rate scaling 2 and cuts 0x7A>>3 = 15 to 14,
    // giving 0x72; offset 116 stored 0x8C has sync 0, wave 6 cut to 5 and sensitivity 8 cut to 7,
    // giving 0x7A. The name bytes at 118 and 127 stay as stored.
    const Case cases[] = {
        {0, 200, 99},   {7, 100, 99},    {8, 0xFF, 99},   {14, 0x80, 99},  {16, 120, 99},
        {11, 0xFF, 0x0F}, {11, 0x11, 0x0D}, {12, 0xFF, 0x77}, {12, 0x7A, 0x72}, {13, 0xFF, 0x1F},
        {15, 0xFF, 0x3F}, {15, 0x40, 0x3E},
        {102, 130, 99}, {109, 255, 99},  {110, 40, 31},   {111, 0x09, 0x09}, {111, 0x10, 0x08},
        {111, 0xFF, 0x0F}, {112, 100, 99}, {115, 200, 99}, {116, 0xFF, 0x7B}, {116, 0x8C, 0x7A},
        {117, 49, 48},  {117, 0xFF, 48}, {118, 0xFF, 0xFF}, {127, 0x01, 0x01},
    };
    for (const Case& c : cases) {
        PatchRecord patch = initPatch();
        patch.bytes()[c.offset] = c.stored;
        sanitizeVoice(patch);
        EXPECT_EQ(patch.bytes()[c.offset], c.expected) << "offset " << c.offset << " stored " << int(c.stored);
    }
}

TEST(PatchRecord, SanitizeBoundsExtensionBytesAndKeepsValidVoices)
{
    // A voice already in range must pass through sanitizeVoice unchanged byte for byte.
    PatchRecord patch = initPatch();
    patch.setExtensionDefaults();
    const std::vector<uint8_t> valid = bytesOf(patch);
    sanitizeVoice(patch);
    EXPECT_EQ(bytesOf(patch), valid);

    // Each extension byte is limited on its own: waveform 12 to 8, 9 to 3, 8 and 200 to 7, mute 5
    // to 1, pan -100 to -64, and the last two bytes to 1.
    const uint8_t wild[8] = {12, 9, 8, 200, 5, 0x9C /* -100 */, 3, 0xFF};
    std::memcpy(&patch.ext[2], wild, 8);
    sanitizeVoice(patch);
    EXPECT_EQ(bytesOf(patch, 128 + 16, 128 + 24), (std::vector<uint8_t>{8, 3, 7, 7, 1, 0xC0, 1, 1}));
}

TEST(PatchRecord, SanitizeMutesSilentCarriersOfFourOperatorVoices)
{
    struct Case {
        const char* name;
        bool zeroBlock4, zeroBlock5, muted;
    };
    // Blocks 4 and 5 are muted only for the first name when both blocks' rates and levels are all
    // zero; one non-silent block or the other name leaves them unmuted, and block 3 is never
    // muted.
    const Case cases[] = {
        {"DX9 BRASS ", true, true, true},
        {"DX9 BRASS ", true, false, false},
        {"DX9 BRASS ", false, true, false},
        {"DX7 BRASS ", true, true, false},
    };
    for (const Case& c : cases) {
        PatchRecord patch = initPatch();
        patch.setExtensionDefaults();
        std::memcpy(patch.name, c.name, 10);
        if (c.zeroBlock4)
            std::memset(&patch.op[4], 0, 8);
        if (c.zeroBlock5)
            std::memset(&patch.op[5], 0, 8);
        sanitizeVoice(patch);
        EXPECT_EQ(patch.ext[4].mute, c.muted ? 1 : 0) << c.name << c.zeroBlock4 << c.zeroBlock5;
        EXPECT_EQ(patch.ext[5].mute, c.muted ? 1 : 0);
        EXPECT_EQ(patch.ext[3].mute, 0);
    }
}

TEST(PatchRecord, BankDumpUnpacksWithDefaultsAndClamp)
{
    std::mt19937 rng(11);
    // Only each voice's first 128 bytes go into the 4096-byte payload.
    std::vector<uint8_t> payload(4096);
    std::array<PatchRecord, 32> voices;
    for (int slot = 0; slot < 32; ++slot) {
        voices[slot] = randomVoice(rng);
        std::memcpy(payload.data() + 128 * slot, voices[slot].bytes(), 128);
    }
    // All ones in slot 3's byte 116 must unpack clamped: wave 5, pitch sensitivity 7, sync 1.
    payload[3 * 128 + 116] = 0xFF;
    std::vector<uint8_t> message = dumpMessage(9, payload.data(), payload.size());
    message.push_back(0x00);  // checksum

    std::array<PatchRecord, 32> bank;
    // The 0x77 fill shows that unpacking also writes each slot's extension defaults.
    std::memset(bank.data(), 0x77, sizeof bank);
    ASSERT_TRUE(unpackBankDump(message.data(), message.size(), bank.data()));
    for (int slot = 0; slot < 32; ++slot) {
        SCOPED_TRACE(slot);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(bytesOf(bank[slot], 128 + 8 * k, 136 + 8 * k), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 1}));
        if (slot != 3) {
            EXPECT_EQ(bytesOf(bank[slot], 0, 128), bytesOf(voices[slot], 0, 128));
        }
    }
    EXPECT_EQ(bank[3].fieldValue(RowLfoWave, 0), 5);
    EXPECT_EQ(bank[3].fieldValue(RowLfoPitchSensitivity, 0), 7);
    EXPECT_EQ(bank[3].fieldValue(RowLfoSync, 0), 1);
}

TEST(PatchRecord, ShortDumpsAreRefusedAndChangeNothing)
{
    // One byte short of the 4096-byte payload; every refusal must leave all 32 records and the
    // single voice untouched.
    std::vector<uint8_t> message(5 + 4095, 0);
    std::array<PatchRecord, 32> bank;
    for (PatchRecord& p : bank)
        p = initPatch();
    const std::vector<uint8_t> before(bank[0].bytes(), bank[0].bytes() + sizeof bank);
    EXPECT_FALSE(unpackBankDump(message.data(), message.size(), bank.data()));
    EXPECT_FALSE(unpackBankDump(nullptr, 9999, bank.data()));
    PatchRecord patch = initPatch();
    EXPECT_FALSE(unpackSingleVoiceDump(message.data(), 5 + 154, patch));
    EXPECT_EQ(std::vector<uint8_t>(bank[0].bytes(), bank[0].bytes() + sizeof bank), before);
    EXPECT_EQ(bytesOf(patch), bytesOf(initPatch()));
}

TEST(PatchRecord, SingleVoicePayloadRoundTrips)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 50; ++i) {
        PatchRecord voice = randomVoice(rng);
        // The round trip is checked over all 176 bytes, so the extensions start at the defaults,
        // and repacking must give the same payload.
        voice.setExtensionDefaults();
        uint8_t payload[155];
        packSingleVoicePayload(voice, payload);
        for (uint8_t b : payload)
            ASSERT_LT(b, 0x80) << "payload bytes are 7-bit MIDI data";
        const std::vector<uint8_t> message = dumpMessage(0, payload, 155);
        PatchRecord back;
        std::memset(&back, 0x33, sizeof back);
        ASSERT_TRUE(unpackSingleVoiceDump(message.data(), message.size(), back));
        ASSERT_EQ(bytesOf(back), bytesOf(voice)) << "voice " << i;
        uint8_t again[155];
        packSingleVoicePayload(back, again);
        ASSERT_EQ(0, std::memcmp(payload, again, 155));
    }
}

TEST(PatchRecord, SingleVoicePayloadOrder)
{
    PatchRecord voice = initPatch();
    voice.setExtensionDefaults();
    voice.setField(RowDetune, 0, 3);        // operator 6
    voice.setField(RowCoarse, 5, 4);        // operator 1
    voice.setField(RowFixedPitch, 5, 1);
    voice.setField(RowVelocity, 1, 6);
    voice.setField(RowAlgorithm, 0, 5);
    voice.setField(RowLfoWave, 0, 4);
    voice.setField(RowMute, 4, 1);          // operator 2 muted: sent with level 0
    voice.op[4].outputLevel = 80;
    // Operators take 21 bytes each, block 0 first, with the output level at 16, mode at 17 and
    // coarse at 18; the patch fields follow from 126. Detune 3 goes out as 3 + 7 = 10 and
    // algorithm 5 as 4.
    uint8_t payload[155];
    packSingleVoicePayload(voice, payload);
    EXPECT_EQ(payload[20], 10);             // detune of operator 6
    EXPECT_EQ(payload[21 + 15], 6);         // velocity sensitivity of operator 5
    EXPECT_EQ(payload[84 + 16], 0);         // operator 2 level
    EXPECT_EQ(payload[105 + 16], 99);       // operator 1 level
    EXPECT_EQ(payload[105 + 17], 1);        // operator 1 mode
    EXPECT_EQ(payload[105 + 18], 4);        // operator 1 coarse
    EXPECT_EQ(payload[134], 4);             // algorithm
    EXPECT_EQ(payload[136], 1);             // key sync
    EXPECT_EQ(payload[142], 4);             // LFO wave
    EXPECT_EQ(payload[143], 3);             // pitch sensitivity
    EXPECT_EQ(payload[144], 24);            // transpose
    EXPECT_EQ(0, std::memcmp(payload + 145, "-         ", 10));
}

TEST(PatchRecord, SingleVoiceFieldsOutOfRangeAreMaskedOrLimited)
{
    PatchRecord voice = initPatch();
    voice.setExtensionDefaults();
    uint8_t payload[155];
    packSingleVoicePayload(voice, payload);
    payload[18] = 127;   // coarse of operator 6
    payload[11] = 5;     // left curve: masked to 2 bits
    payload[12] = 64;    // right curve: limited, not wrapped by the shift
    payload[20] = 32;    // detune
    payload[21 + 15] = 64; // velocity sensitivity of operator 5
    payload[136] = 32;   // key sync
    payload[142] = 7;    // LFO wave
    payload[143] = 15;   // pitch sensitivity
    payload[134] = 77;   // algorithm
    const std::vector<uint8_t> message = dumpMessage(0, payload, 155);
    PatchRecord back;
    ASSERT_TRUE(unpackSingleVoiceDump(message.data(), message.size(), back));
    // Out-of-range values are limited to their maxima (detune 32 reads 7, algorithm 77 reads 32),
    // while left curve 5 keeps only its low two bits and reads 1.
    EXPECT_EQ(back.fieldValue(RowCoarse, 0), 31);
    EXPECT_EQ(back.fieldValue(RowLeftCurve, 0), 1);
    EXPECT_EQ(back.fieldValue(RowRightCurve, 0), 3);
    EXPECT_EQ(back.fieldValue(RowDetune, 0), 7);
    EXPECT_EQ(back.fieldValue(RowVelocity, 1), 7);
    EXPECT_EQ(back.fieldValue(RowKeySync, 0), 1);
    EXPECT_EQ(back.fieldValue(RowLfoWave, 0), 5);
    EXPECT_EQ(back.fieldValue(RowLfoPitchSensitivity, 0), 7);
    EXPECT_EQ(back.fieldValue(RowAlgorithm, 0), 32);
}

TEST(PatchRecord, BankBlockImageRoundTripsAndRefusesOtherSizes)
{
    std::mt19937 rng(5);
    std::array<PatchRecord, 32> bank;
    for (PatchRecord& p : bank)
        p = randomVoice(rng);
    bank[1].setField(RowExtPan, 4, -33);
    bank[1].setField(RowExtWaveform, 4, 6);

    // 32 header bytes, then 32 images of 128 bytes, then 32 extension runs of 48 bytes: 32 + 4096
    // + 1536.
    std::vector<uint8_t> block(5664, 0);
    ASSERT_TRUE(writeBankBlock(bank.data(), block.data()));
    EXPECT_EQ(blockSizeField(block.data()), 5664);
    // Slot s's image sits at 32 + 128s and its extensions at 32 + 4096 + 48s; slot 1 carries a
    // non-default pan and waveform.
    EXPECT_EQ(0, std::memcmp(block.data() + 32 + 128, bank[1].bytes(), 128));
    EXPECT_EQ(0, std::memcmp(block.data() + 32 + 4096 + 48, bank[1].bytes() + 128, 48));

    std::array<PatchRecord, 32> back;
    for (PatchRecord& p : back)
        p = initPatch();
    ASSERT_TRUE(readBankBlock(block.data(), back.data()));
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_EQ(bytesOf(back[slot]), bytesOf(bank[slot])) << slot;

    // With 32 in the field at offset 4 the block claims to be a header only, so reading it, like
    // reading null, fails and changes nothing.
    const int32_t empty = 32;
    std::memcpy(block.data() + 4, &empty, 4);
    std::array<PatchRecord, 32> untouched = back;
    EXPECT_FALSE(readBankBlock(block.data(), untouched.data()));
    EXPECT_FALSE(readBankBlock(nullptr, untouched.data()));
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_EQ(bytesOf(untouched[slot]), bytesOf(back[slot]));
}

TEST(PatchRecord, BankBlockDataIsClampedWhenRead)
{
    std::array<PatchRecord, 32> bank;
    for (PatchRecord& p : bank)
        p = initPatch();
    std::vector<uint8_t> block(5664, 0);
    ASSERT_TRUE(writeBankBlock(bank.data(), block.data()));
    // Out-of-range bytes are limited on read: level 0x7F to 99, pan 0x80 (-128) to -64, waveform
    // 40 to 8.
    block[32 + 128 * 2 + 14] = 0x7F;                 // output level of slot 2, block 0
    block[32 + 4096 + 48 * 2 + 5] = 0x80;            // pan -128
    block[32 + 4096 + 48 * 2 + 0] = 40;              // waveform
    // Name bytes are left as they are (shown with "~").
    block[32 + 128 * 2 + 118] = 0x05;
    ASSERT_TRUE(readBankBlock(block.data(), bank.data()));
    EXPECT_EQ(bank[2].op[0].outputLevel, 99);
    EXPECT_EQ(bank[2].ext[0].pan, -64);
    EXPECT_EQ(bank[2].ext[0].waveform, 8);
    EXPECT_EQ(bank[2].name[0], 0x05);
}
