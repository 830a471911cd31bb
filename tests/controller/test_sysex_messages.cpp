/*
 * Tests the system-exclusive classifier, the message builders and the mapping of parameter
 * numbers, using byte sequences made by shared test helpers. The classifier takes spans that begin
 * at the manufacturer byte and returns a type, a text and a data pointer; sysexHoldsPayload then
 * tells whether the span is long enough to use. Built dumps must match the helpers' bytes and read
 * back through the classifier and the unpacker, and received parameter numbers must map to local
 * rows and back.
 */
#include "SysexTestBytes.h"

#include "controller/ParameterSpace.h"
#include "controller/SysexMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sysexbytes;

TEST(SysexClassifier, ClassifiesEveryFormatWithItsText)
{
    const Bytes bank = bankDump(slotBank());
    Bytes badBank = bank;
    badBank[100] ^= 1;
    const Bytes voice = singleVoiceDump(slotVoice(3));
    struct Case {
        const char* what;
        Bytes span;
        int32_t type;
        const char* message;
    };
    // A damaged bank gives different text by span: the streamSpan form gets the longer checksum
    // message, while the span with its first byte dropped and the cut-short one get plain "Bad
    // checksum!". The universal format takes any count; the single-voice format with a wrong count
    // is unusable.
    const std::vector<Case> cases = {
        {"other maker", {0x41, 0x10, 0x42, 0x12}, SysexUnusable, "Bad SYSEX ID!"},
        {"empty", {}, SysexUnusable, "Bad SYSEX ID!"},
        {"bank request", {kSysexManufacturer, 0x20, SysexVoiceBank}, SysexDumpRequest, "Someone is requesting something"},
        {"parameter change", {kSysexManufacturer, 0x10, 0x01, 0x06, 0x05}, SysexParameterChange, ""},
        {"parameter change, any channel", {kSysexManufacturer, 0x1F, 0x01}, SysexParameterChange, ""},
        {"unknown group", {kSysexManufacturer, 0x30, 0, 0, 0, 0, 0}, SysexUnusable, "Unknown YM SYSEX"},
        {"too small", {kSysexManufacturer, 0x00, SysexVoiceBank, 0x20, 0x00, 0x01}, SysexUnusable, "SYSEX too small"},
        {"bank from .syx", streamSpan(bank), SysexVoiceBank, ""},
        {"bank from .syx, bad sum", streamSpan(badBank), SysexVoiceBank,
         "Bad checksum!... Volca FM?"},
        {"bank from a MIDI file, bad sum", Bytes(badBank.begin() + 1, badBank.end()), SysexVoiceBank,
         "Bad checksum!"},
        {"bank cut short", Bytes(bank.begin() + 1, bank.begin() + 2000), SysexVoiceBank, "Bad checksum!"},
        {"single voice", streamSpan(voice), SysexSingleVoice, ""},
        {"other maker's format", {kSysexManufacturer, 0x00, 0x07, 0x00, 0x01, 0x05, 0x7B}, SysexUnusable, "From other YM synth?"},
        {"performance", streamSpan(bulkMessage(SysexPerformance, Bytes(94, 1))), SysexPerformance, ""},
        {"acknowledge", streamSpan(bulkMessage(SysexAcknowledge, Bytes(16))), SysexAcknowledge, ""},
        {"universal, any count", {kSysexManufacturer, 0x00, SysexUniversal, 0x00, 0x02, 0x01, 0x02, 0x7D}, SysexUniversal, ""},
        {"single-voice format, wrong count", {kSysexManufacturer, 0x00, SysexSingleVoice, 0x00, 0x02, 0x01, 0x02, 0x7D}, SysexUnusable,
         "From other YM synth?"},
    };
    for (const Case& c : cases) {
        const ParsedSysex parsed = parseDx7Sysex(c.span.data(), c.span.size());
        EXPECT_EQ(parsed.type, c.type) << c.what;
        EXPECT_EQ(parsed.message, c.message) << c.what;
        // data points at the span only when it starts with the manufacturer byte; an empty or
        // foreign span gives null.
        EXPECT_EQ(parsed.data, c.span.empty() || c.span[0] != kSysexManufacturer ? nullptr : c.span.data()) << c.what;
    }
}

TEST(SysexClassifier, BankWithWrongCountSaysBadPayloadSizeAndHoldsNoBank)
{
    // Count bytes 0x10, 0x00 mean 16 × 128 = 2048, half a bank, so the type is still a bank but
    // the payload is refused.
    Bytes span = {kSysexManufacturer, 0x00, SysexVoiceBank, 0x10, 0x00};  // count 2048
    span.resize(5 + 2048 + 1, 0);
    const ParsedSysex parsed = parseDx7Sysex(span.data(), span.size());
    EXPECT_EQ(parsed.type, SysexVoiceBank);
    EXPECT_EQ(parsed.message, "Bad payload size!");
    EXPECT_FALSE(sysexHoldsPayload(parsed));
}

TEST(SysexClassifier, PayloadIsHeldOnlyWhenTheSpanReallyCarriesIt)
{
    const Bytes bank = bankDump(slotBank());
    const Bytes voice = singleVoiceDump(slotVoice(1));
    struct Case {
        const uint8_t* data;
        size_t length;
        bool holds;
    };
    const Bytes change = {kSysexManufacturer, 0x10, 0x01, 0x06, 0x05};
    const Bytes request = {kSysexManufacturer, 0x20, SysexVoiceBank};
    // 5 header bytes plus 4096 or 155 payload bytes are enough without the checksum, and one byte
    // fewer is not; a parameter change needs all 5 bytes and a dump request 3.
    const std::vector<Case> cases = {
        {bank.data() + 1, 4101, true},     // payload without checksum is enough
        {bank.data() + 1, 4100, false},    // one payload byte missing
        {voice.data() + 1, 160, true},
        {voice.data() + 1, 159, false},
        {change.data(), 5, true},
        {change.data(), 4, false},
        {request.data(), 3, true},
        {request.data(), 2, false},
    };
    for (const Case& c : cases) {
        const ParsedSysex parsed = parseDx7Sysex(c.data, c.length);
        EXPECT_EQ(sysexHoldsPayload(parsed), c.holds) << "type " << parsed.type << " length " << c.length;
    }
}

TEST(SysexBuilders, BankDumpIsTheBankByteForByte)
{
    const std::vector<PatchRecord> bank = slotBank();
    uint8_t out[kBulkDumpSize];
    ASSERT_TRUE(buildBulkDump(bank.data(), out));
    EXPECT_EQ(Bytes(out, out + kBulkDumpSize), bankDump(bank));
    EXPECT_FALSE(buildBulkDump(nullptr, out));

    uint8_t raw[kBulkDumpSize];
    const Bytes image = bankImage(bank);
    // The raw bank image must give the same dump as the records do.
    bankDumpFromRaw(image.data(), raw);
    EXPECT_EQ(Bytes(raw, raw + kBulkDumpSize), Bytes(out, out + kBulkDumpSize));

    // The first and last bytes are dropped so the span starts at the manufacturer byte.
    const ParsedSysex parsed = parseDx7Sysex(out + 1, kBulkDumpSize - 2);
    EXPECT_EQ(parsed.type, SysexVoiceBank);
    EXPECT_EQ(parsed.message, "");
}

TEST(SysexBuilders, SingleVoiceOfTheInitVoiceEndsWithItsName)
{
    PatchRecord patch;
    patch.clear();
    initVoice(patch);
    uint8_t out[kSingleVoiceDumpSize];
    buildSingleVoiceDump(patch, out);
    // Count 0x01, 0x1B is 128 + 27 = 155 payload bytes, so the name ends at 160, the checksum over
    // those 155 bytes sits at 161 and the end byte at 162.
    const Bytes head = {kSysexStart, kSysexManufacturer, 0x00, 0x00, 0x01, 0x1B};
    EXPECT_EQ(Bytes(out, out + 6), head);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + 151, 10), "-         ");
    EXPECT_EQ(out[161], checksum(out + 6, 155));
    EXPECT_EQ(out[162], kSysexEnd);

    // Round trip: the dump read back gives the same packed voice.
    PatchRecord back;
    back.clear();
    const Bytes span = streamSpan(Bytes(out, out + kSingleVoiceDumpSize));
    const ParsedSysex parsed = parseDx7Sysex(span.data(), span.size());
    EXPECT_EQ(parsed.type, SysexSingleVoice);
    // The classifier's data and length go straight into the unpacker.
    ASSERT_TRUE(unpackSingleVoiceDump(parsed.data, parsed.length, back));
    EXPECT_EQ(packed(back), packed(patch));
}

TEST(SysexBuilders, ShortMessagesByteByByte)
{
    uint8_t change[kParameterChangeSize];
    buildParameterChange(1, 0x86, 0x99, change);  // fields are cut to 7 bits
    // 0x86 and 0x99 lose their top bit, becoming 0x06 and 0x19.
    EXPECT_EQ(Bytes(change, change + 7), (Bytes{kSysexStart, kSysexManufacturer, 0x10, 0x01, 0x06, 0x19, kSysexEnd}));
    buildFunctionParameterChange(0x8A, 5, change);
    EXPECT_EQ(Bytes(change, change + 7), (Bytes{kSysexStart, kSysexManufacturer, 0x10, 0x08, 0x0A, 0x05, kSysexEnd}));
    uint8_t request[kDumpRequestSize];
    buildDumpRequest(SysexVoiceBank, request);
    EXPECT_EQ(Bytes(request, request + 5), (Bytes{kSysexStart, kSysexManufacturer, 0x20, SysexVoiceBank, kSysexEnd}));
    EXPECT_EQ(minByte(300, 7), 7);
}

TEST(SysexParameters, ReceivedChangesMapToLocalRows)
{
    using namespace paramspace;
    struct Case {
        uint8_t b2, b3, b4;
        unsigned layer;
        int local;
        int value;
    };
    // The parameter number is b2 × 128 + b3, with 21 operator fields per block, block 0 first, and
    // patch fields from 126; the local number is 256 × layer + 32 × block + row. Stored offsets
    // come off: pitch level 60 shows as 10, transpose 36 as 12, algorithm 4 as 5.
    const std::vector<Case> cases = {
        {0, 0, 40, 0, 0, 40},                           // operator 6 rate 1
        {0, 20, 10, 0, RowDetune, 3},                   // detune 10 shows as 3
        {0, 21 + 14, 2, 0, 32 + RowAmpSensitivity, 2},  // operator 5 amplitude sensitivity
        {0, 5 * 21 + 16, 77, 1, 256 + 5 * 32 + RowOutputLevel, 77},
        {1, 2, 60, 0, RowPitchEnvLevel1, 10},           // 130: pitch envelope level 1
        {1, 6, 4, 1, 256 + RowAlgorithm, 5},            // 134
        {1, 9, 30, 0, RowLfoSpeed, 30},                 // 137
        {1, 16, 36, 0, RowTranspose, 12},               // 144
    };
    for (const Case& c : cases) {
        SysexParameterEdit edits[6];
        ASSERT_EQ(decodeSysexParameterChange(c.b2, c.b3, c.b4, c.layer, edits), 1) << int(c.b3);
        EXPECT_EQ(edits[0].local, c.local) << int(c.b3);
        EXPECT_EQ(edits[0].value, c.value) << int(c.b3);
    }
    SysexParameterEdit edits[6];
    // These numbers outside 0 to 144 give no edit.
    for (int e : {145, 154, 156, 200, 0x3FFF})
        EXPECT_EQ(decodeSysexParameterChange(uint8_t(e >> 7), uint8_t(e & 0x7F), 1, 0, edits), 0) << e;
    EXPECT_EQ(decodeSysexParameterChange(0, 0, 1, 2, edits), 0);  // no such layer
}

TEST(SysexParameters, OperatorOnBitsMuteTheOthers)
{
    SysexParameterEdit edits[6];
    // Number 155 fans out into six mute edits, one per block; a set bit leaves its block on, so
    // 0x3E, with only bit 0 clear, mutes block 0 alone.
    ASSERT_EQ(decodeSysexParameterChange(1, 155 - 128, 0x3E, 1, edits), 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(edits[k].local, 256 + 32 * k + paramspace::RowMute);
        EXPECT_EQ(edits[k].value, k == 0 ? 1 : 0) << k;
    }
    PatchRecord patch;
    patch.clear();
    patch.ext[0].mute = 1;
    patch.ext[4].mute = 1;
    SysexParameterSend send;
    ASSERT_TRUE(encodeSysexParameterChange(3 * 32 + paramspace::RowMute, 1, patch, send));
    EXPECT_EQ(send.number, 155);
    // 0x2E also has bits 0 and 4 clear, matching the mutes already set on blocks 0 and 4.
    EXPECT_EQ(send.value, 0x2E);
}

TEST(SysexParameters, EveryNumberedParameterSurvivesReceiveThenSend)
{
    PatchRecord patch;
    patch.clear();
    // Each of the 145 numbered parameters, at values 0, 50 and 99, must decode to one edit and
    // send back the same number and raw value.
    for (int e = 0; e <= 144; ++e) {
        for (int b4 : {0, 50, 99}) {
            SysexParameterEdit edit[6];
            ASSERT_EQ(decodeSysexParameterChange(uint8_t(e >> 7), uint8_t(e & 0x7F), uint8_t(b4), 0, edit), 1) << e;
            SysexParameterSend send;
            ASSERT_TRUE(encodeSysexParameterChange(edit[0].local, edit[0].value, patch, send)) << e;
            EXPECT_EQ(send.number, e);
            EXPECT_EQ(send.value, b4) << e;
        }
    }
    SysexParameterSend send;
    // Extension rows, and layer-1 locals such as 256, have no parameter number to send.
    for (int row = paramspace::RowExtWaveform; row <= paramspace::RowExtModVolume; ++row)
        EXPECT_FALSE(encodeSysexParameterChange(row, 1, patch, send)) << row;
    EXPECT_FALSE(encodeSysexParameterChange(256, 1, patch, send));
}
