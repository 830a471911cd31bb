/*
 * Checks the exact bytes WaveFileWriter puts on disk by rebuilding the expected file with Bytes
 * and header. A writer takes optional chunks first, then setFormat opens the data chunk, writeData
 * and writeInterleavedStereo append samples, and finalize (or the destructor) fills in the RIFF
 * header and the data size. Calls made out of that order, calls without an open file, and write
 * errors all come back as false. Other tests cover a caller-owned FILE and the 32-bit size limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/TempFolder.h"
#include "VNL/wave_writer.h"

namespace {

// Little-endian byte string builder for expected file contents.
struct Bytes {
    std::string data;
    // Exactly four characters are appended, with no terminator.
    Bytes& cc(const char* fourcc) {
        data.append(fourcc, 4);
        return *this;
    }
    Bytes& u32(uint32_t v) {
        // Least significant byte first, as RIFF stores its integers.
        for (int i = 0; i < 4; ++i) data.push_back(char(v >> (8 * i)));
        return *this;
    }
    Bytes& u16(uint16_t v) {
        data.push_back(char(v));
        data.push_back(char(v >> 8));
        return *this;
    }
    Bytes& raw(const std::string& bytes) {
        data += bytes;
        return *this;
    }
};

// "RIFF" header and fmt chunk as finalize writes them.
Bytes header(uint32_t riffSize, uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate,
             uint16_t blockAlign, uint16_t bits) {
    Bytes b;
    // The fmt chunk body is always 16 bytes here, and riffSize is the file's length minus the 8
    // bytes of "RIFF" and the size itself.
    b.cc("RIFF").u32(riffSize).cc("WAVE").cc("fmt ").u32(16);
    b.u16(tag).u16(channels).u32(rate).u32(byteRate).u16(blockAlign).u16(bits);
    return b;
}

class WaveWriterTest : public ::testing::Test {
protected:
    TempFolder dir;
    std::string path = dir / "out.wav";

    std::string contents() const { return readWholeFile(path); }
};

TEST_F(WaveWriterTest, PcmMonoFileIsHeaderPlusSamples) {
    // Six bytes make three 16-bit mono samples.
    const std::string samples = "\x01\x02\x03\x04\x05\x06";
    {
        WaveFileWriter w(path.c_str());
        ASSERT_NE(w.m_f, nullptr);
        ASSERT_TRUE(w.setFormat(44100, 1, 16, false));
        ASSERT_TRUE(w.writeData(samples.data(), samples.size()));
        EXPECT_TRUE(w.finalize());
    }
    // The byte rate is 44100 × 1 channel × 2 bytes = 88200, the block align 2, and the RIFF size
    // 36 plus the 6 data bytes.
    Bytes expected = header(36 + 6, 1, 1, 44100, 88200, 2, 16);
    expected.cc("data").u32(6).raw(samples);
    EXPECT_EQ(contents(), expected.data);
}

TEST_F(WaveWriterTest, PlaceholderUntilFinalizeAndDestructorFinalizes) {
    {
        WaveFileWriter w{vngstring(path)};
        ASSERT_NE(w.m_f, nullptr);
        w.setFormat(44100, 1, 16, false);
        w.writeData("\x7f", 1);
        // Flushing makes the stream's buffered bytes visible to the separate read of the file.
        fflush(w.m_f);
        std::string placeholder(36, '\0');
        // Until finalize, the 36 header bytes are zero except the first, and the data chunk's size
        // reads 0xFFFFFFFF.
        placeholder[0] = char(0xFF);
        Bytes open;
        open.raw(placeholder).cc("data").u32(0xFFFFFFFF).raw("\x7f");
        EXPECT_EQ(contents(), open.data);
    }
    // Odd sample count: no pad byte after the data.
    Bytes expected = header(36 + 1, 1, 1, 44100, 88200, 2, 16);
    // Leaving the scope without finalize still yields the finished header, so the destructor
    // finalizes.
    expected.cc("data").u32(1).raw("\x7f");
    EXPECT_EQ(contents(), expected.data);
}

TEST_F(WaveWriterTest, FormatFields) {
    struct Case {
        uint32_t rate;
        uint16_t channels, bits;
        bool isFloat;
        uint16_t tag, blockAlign;
        uint32_t byteRate;
    };
    // Block align is channels times whole bytes per sample: 4 bits give 4/8 = 0 bytes, so both
    // block align and byte rate are 0, while 24 bits stereo give 6 and 44100 × 6 = 264600.
    const Case cases[] = {
        {48000, 2, 32, true, 3, 8, 384000},   // 32-bit float
        {48000, 2, 32, false, 1, 8, 384000},  // 32-bit integer
        {96000, 1, 64, true, 1, 8, 768000},   // 64-bit float is not tagged as float
        {22050, 2, 4, false, 17, 0, 0},       // 4-bit ADPCM: whole bytes only
        {44100, 2, 24, false, 1, 6, 264600},
    };
    // Each case opens the same path afresh and replaces the previous case's file.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, float " << c.isFloat);
        {
            WaveFileWriter w(path.c_str());
            ASSERT_TRUE(w.setFormat(c.rate, c.channels, c.bits, c.isFloat));
            EXPECT_TRUE(w.finalize());
        }
        // With no samples the data chunk is empty and the RIFF size is just 36.
        Bytes expected = header(36, c.tag, c.channels, c.rate, c.byteRate, c.blockAlign, c.bits);
        expected.cc("data").u32(0);
        EXPECT_EQ(contents(), expected.data);
    }
}

TEST_F(WaveWriterTest, InterleavedStereoFloat) {
    const float left[3] = {1.0f, 2.0f, 3.0f};
    const float right[3] = {-1.0f, -2.0f, -3.0f};
    {
        WaveFileWriter w(path.c_str());
        ASSERT_TRUE(w.setFormat(48000, 2, 32, true));
        ASSERT_TRUE(w.writeInterleavedStereo(left, right, 3));
        EXPECT_TRUE(w.finalize());
    }
    // Three frames of two 4-byte floats make 24 data bytes; tag 3 marks float samples.
    Bytes expected = header(36 + 24, 3, 2, 48000, 384000, 8, 32);
    expected.cc("data").u32(24);
    for (int i = 0; i < 3; ++i) {
        // Each frame holds the left sample, then the right.
        expected.raw(std::string(reinterpret_cast<const char*>(&left[i]), 4));
        expected.raw(std::string(reinterpret_cast<const char*>(&right[i]), 4));
    }
    EXPECT_EQ(contents(), expected.data);
}

TEST_F(WaveWriterTest, LongInterleavedStereoCrossesInternalBuffer) {
    std::vector<int16_t> left(3000), right(3000);
    for (int i = 0; i < 3000; ++i) {
        left[i] = int16_t(i);
        right[i] = int16_t(-i);
    }
    {
        WaveFileWriter w(path.c_str());
        ASSERT_TRUE(w.setFormat(44100, 2, 16, false));
        ASSERT_TRUE(w.writeInterleavedStereo(left.data(), right.data(), left.size()));
        EXPECT_TRUE(w.finalize());
    }
    const std::string file = contents();
    // 3000 frames × 2 channels × 2 bytes = 12000 data bytes after the 44-byte header.
    ASSERT_EQ(file.size(), 44u + 3000 * 4);
    // Frames 0, 997, 1994 and 2991 are sampled; frame i's left sample is at 44 + 4i and its right
    // sample at 46 + 4i.
    for (int i = 0; i < 3000; i += 997) {
        int16_t l, r;
        memcpy(&l, file.data() + 44 + 4 * i, 2);
        memcpy(&r, file.data() + 46 + 4 * i, 2);
        EXPECT_EQ(l, i);
        EXPECT_EQ(r, -i);
    }
}

TEST_F(WaveWriterTest, InterleavedSamplesWiderThanTheInternalBuffer) {
    const std::string left = std::string(3000, 'L') + std::string(3000, 'l');
    const std::string right = std::string(3000, 'R') + std::string(3000, 'r');
    {
        WaveFileWriter w(path.c_str());
        // 24000 bits make each sample 3000 bytes, so two frames give 12000 data bytes.
        ASSERT_TRUE(w.setFormat(8000, 2, 24000, false));  // 3000-byte samples
        ASSERT_TRUE(w.writeInterleavedStereo(left.data(), right.data(), 2));
        EXPECT_TRUE(w.finalize());
    }
    const std::string file = contents();
    // Each 3000-byte sample must come out whole and in left, right order, frame by frame.
    ASSERT_EQ(file.size(), 44u + 12000);
    EXPECT_EQ(file.substr(44), left.substr(0, 3000) + right.substr(0, 3000) + left.substr(3000) +
                                   right.substr(3000));
}

TEST_F(WaveWriterTest, OptionalChunksComeBeforeData) {
    {
        WaveFileWriter w(path.c_str());
        // 0x64636261 stored little-endian reads "abcd"; the 3-byte body is padded with a zero, and
        // the size written is 4.
        ASSERT_TRUE(w.writeChunk(0x64636261, 3, "xyz"));  // id "abcd", odd size
        ASSERT_TRUE(w.set_string(WAVE_STRING_ICOP, "abc"));
        // A second set_string adds a second LIST chunk instead of replacing the first; "ab" is
        // padded to 4 bytes with zeros.
        ASSERT_TRUE(w.set_string(WAVE_STRING_ICOP, "ab"));
        // The smpl chunk is 15 words (60 bytes): 60 lands in the fourth word, a count of 1 in the
        // eighth and 999 in the thirteenth.
        ASSERT_TRUE(w.writeLoop(60, 0, 999));
        ASSERT_TRUE(w.writeMarkers({{100, 50, "A"}, {7, 8, "BC"}}));
        // Even an empty list writes a cue chunk with count 0 and an empty adtl LIST.
        ASSERT_TRUE(w.writeMarkers({}));
        ASSERT_TRUE(w.setFormat(44100, 1, 16, false));
        // Once setFormat has opened the data chunk, no further chunk or loop is taken.
        EXPECT_FALSE(w.writeChunk(0x64636261, 2, "xy"));
        EXPECT_FALSE(w.writeLoop(60, 0, 1));
        ASSERT_TRUE(w.writeData("\x11\x22", 2));
        EXPECT_TRUE(w.finalize());
    }
    Bytes chunks;
    chunks.cc("abcd").u32(4).raw(std::string("xyz\0", 4));
    chunks.cc("LIST").u32(16).cc("INFO").cc("ICOP").u32(4).raw(std::string("abc\0", 4));
    chunks.cc("LIST").u32(16).cc("INFO").cc("ICOP").u32(4).raw(std::string("ab\0\0", 4));
    chunks.cc("smpl").u32(60);
    for (uint32_t word : {0u, 0u, 0u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 0u, 999u, 0u, 0u}) {
        chunks.u32(word);
    }
    // Two markers: cue points, then the ltxt chunks, then the labl chunks.
    chunks.cc("cue ").u32(52).u32(2);
    chunks.u32(1).u32(100).cc("data").u32(0).u32(0).u32(100);
    chunks.u32(2).u32(7).cc("data").u32(0).u32(0).u32(7);
    // Each ltxt chunk takes 8 + 20 = 28 bytes, and each labl 8 + 6 = 14.
    chunks.cc("LIST").u32(4 + 2 * 28 + 14 + 14).cc("adtl");
    chunks.cc("ltxt").u32(20).u32(1).u32(50).cc("rgn ").u32(0).u32(0);
    chunks.cc("ltxt").u32(20).u32(2).u32(8).cc("rgn ").u32(0).u32(0);
    chunks.cc("labl").u32(6).u32(1).raw(std::string("A\0", 2));
    // "A" plus a terminator and "BC" alone are both 2 bytes, so each labl body is 6.
    chunks.cc("labl").u32(6).u32(2).raw("BC");  // even length: no terminator
    // An empty marker list.
    chunks.cc("cue ").u32(4).u32(0).cc("LIST").u32(4).cc("adtl");

    // The RIFF size covers the fmt header, every optional chunk and the 2 data bytes.
    Bytes expected = header(uint32_t(36 + chunks.data.size() + 2), 1, 1, 44100, 88200, 2, 16);
    expected.raw(chunks.data).cc("data").u32(2).raw("\x11\x22");
    EXPECT_EQ(contents(), expected.data);
}

TEST_F(WaveWriterTest, SampleChunkFromRawRecords) {
    uint8_t head[36], loop[24];
    for (int i = 0; i < 36; ++i) head[i] = uint8_t(i);
    for (int i = 0; i < 24; ++i) loop[i] = uint8_t(100 + i);
    {
        WaveFileWriter w(path.c_str());
        // A null header or loop record is refused without writing anything.
        EXPECT_FALSE(w.writeSampleChunk(nullptr, loop));
        EXPECT_FALSE(w.writeSampleChunk(head, nullptr));
        ASSERT_TRUE(w.writeSampleChunk(head, loop));
        ASSERT_TRUE(w.setFormat(8000, 1, 8, false));
        EXPECT_FALSE(w.writeSampleChunk(head, loop));
        EXPECT_TRUE(w.finalize());
    }
    // The smpl chunk is 8 + 36 + 24 = 68 bytes; 8-bit mono at 8000 Hz gives byte rate 8000 and
    // block align 1.
    Bytes expected = header(36 + 68, 1, 1, 8000, 8000, 1, 8);
    expected.cc("smpl").u32(60).raw(std::string(reinterpret_cast<char*>(head), 36));
    expected.raw(std::string(reinterpret_cast<char*>(loop), 24)).cc("data").u32(0);
    EXPECT_EQ(contents(), expected.data);
}

// With a caller's FILE, the header is written where the stream stood, after "PREFIX", and the
// stream stays open.
TEST_F(WaveWriterTest, CallerFileKeepsItsStartOffsetAndStaysOpen) {
    FILE* f = fopen(path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    fputs("PREFIX", f);
    {
        WaveFileWriter w(f);
        ASSERT_TRUE(w.setFormat(44100, 1, 16, false));
        ASSERT_TRUE(w.writeData("\x01\x02\x03\x04", 4));
        EXPECT_TRUE(w.finalize());
    }
    // The writer neither closed the file nor wrote over what came before it.
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    fputs("END", f);
    fclose(f);
    Bytes expected;
    expected.raw("PREFIX");
    // Appending "END" after the data proves the file was left positioned and usable.
    expected.raw(header(36 + 4, 1, 1, 44100, 88200, 2, 16).data).cc("data").u32(4);
    expected.raw("\x01\x02\x03\x04").raw("END");
    EXPECT_EQ(contents(), expected.data);
}

TEST_F(WaveWriterTest, NoFileMeansEveryOperationFails) {
    // The casts pick between the path and FILE* constructors for a null argument.
    WaveFileWriter nullPath(static_cast<const char*>(nullptr));
    WaveFileWriter emptyPath{vngstring()};
    WaveFileWriter badPath((dir / "missing/folder.wav").c_str());
    WaveFileWriter nullFile(static_cast<FILE*>(nullptr));
    // A writer without a file refuses every operation.
    for (WaveFileWriter* w : {&nullPath, &emptyPath, &badPath, &nullFile}) {
        EXPECT_EQ(w->m_f, nullptr);
        EXPECT_FALSE(w->writeChunk(1, 1, "x"));
        EXPECT_FALSE(w->writeLoop(60, 0, 1));
        EXPECT_FALSE(w->set_string(WAVE_STRING_ICOP, "c"));
        EXPECT_FALSE(w->writeMarkers({}));
        EXPECT_FALSE(w->setFormat(44100, 1, 16, false));
        EXPECT_FALSE(w->writeData("x", 1));
        EXPECT_FALSE(w->finalize());
    }
}

TEST_F(WaveWriterTest, MisuseIsRefusedWithoutDamage) {
    {
        WaveFileWriter w(path.c_str());
        EXPECT_FALSE(w.writeData("xx", 2));             // no data chunk yet
        // A negative chunk size is refused.
        EXPECT_FALSE(w.writeChunk(0x20202020, -4, "")); // negative size
        ASSERT_TRUE(w.setFormat(44100, 1, 16, false));
        EXPECT_FALSE(w.setFormat(48000, 2, 16, false)); // a second data chunk
        ASSERT_TRUE(w.writeData("\x01\x02", 2));
        EXPECT_TRUE(w.finalize());
        // After finalize, writes are refused and the finished file keeps its 2 data bytes.
        EXPECT_FALSE(w.writeData("\x03\x04", 2));       // after finalize
    }
    Bytes expected = header(36 + 2, 1, 1, 44100, 88200, 2, 16);
    expected.cc("data").u32(2).raw("\x01\x02");
    EXPECT_EQ(contents(), expected.data);
}

TEST_F(WaveWriterTest, WithoutFormatTheSizesDescribeTheFileAndFinalizeFails) {
    {
        WaveFileWriter w(path.c_str());
        ASSERT_TRUE(w.writeChunk(0x64636261, 2, "xy"));
        // finalize fails without a data chunk but still writes the header.
        EXPECT_FALSE(w.finalize());
    }
    // The header gets fmt fields for 44100 Hz mono 16-bit although setFormat was never called, and
    // the RIFF size is the 46-byte file minus 8.
    Bytes expected = header(36 + 10 - 8, 1, 1, 44100, 88200, 2, 16);
    expected.cc("abcd").u32(2).raw("xy");
    EXPECT_EQ(contents(), expected.data);
}

TEST(WaveWriter, WriteErrorsReachFinalize) {
    // Writes to /dev/full fail with no space left; the test is skipped where that device cannot be
    // opened.
    FILE* full = fopen("/dev/full", "wb");
    if (full == nullptr) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    fclose(full);
    {
        // Small writes sit in the stream buffer; the failure shows when it is flushed.
        WaveFileWriter w("/dev/full");
        ASSERT_NE(w.m_f, nullptr);
        w.setFormat(44100, 1, 16, false);
        w.writeData("\x01\x02", 2);
        // The buffered bytes fail when finalize flushes them, and finalize reports it.
        EXPECT_FALSE(w.finalize());
    }
    {
        // A block larger than the stream buffer fails at once.
        WaveFileWriter w("/dev/full");
        w.setFormat(44100, 1, 16, false);
        std::vector<char> block(1 << 20);
        // A 1 MiB block does not fit the stream buffer, so the failure shows in this call.
        EXPECT_FALSE(w.writeData(block.data(), block.size()));
        // After a failed write, later writes keep failing.
        EXPECT_FALSE(w.writeData(block.data(), 2));
        EXPECT_FALSE(w.finalize());
    }
}

// The RIFF sizes are 32-bit: the writer takes samples up to exactly 4 GiB of file and
// refuses the block that would pass it. /dev/null takes the bytes without storing them.
TEST(WaveWriter, StopsBeforeTheFourGigabyteLimit) {
    FILE* sink = fopen("/dev/null", "wb");
    if (sink == nullptr) {
        GTEST_SKIP() << "/dev/null is not available";
    }
    // 64 MiB per writeData call.
    constexpr uint64_t kBlock = 64ull << 20;
    // 44 header bytes + samples = 2^32 - 1 + 8 bytes of file at most.
    constexpr uint64_t kMaxSamples = 0xFFFFFFFFull + 8 - 44;
    const std::vector<char> block(kBlock);
    // Whole blocks while they fit; returns the number of sample bytes written.
    const auto fillBlocks = [&block](WaveFileWriter& w) {
        uint64_t written = 0;
        // kMaxSamples is 4294967259, so 63 blocks (4227858432 bytes) fit and a 64th would pass the
        // limit.
        while (written + kBlock <= kMaxSamples) {
            if (!w.writeData(block.data(), kBlock)) {
                ADD_FAILURE() << "block refused after " << written << " bytes";
                break;
            }
            written += kBlock;
        }
        return written;
    };
    {
        // Both writers share the sink; the writer leaves a caller's stream open, so it is closed
        // once at the end.
        WaveFileWriter w(sink);
        ASSERT_TRUE(w.setFormat(48000, 2, 32, true));
        const uint64_t written = fillBlocks(w);
        // The remaining 67108827 bytes bring the file to exactly 2^32 - 1 + 8 bytes.
        ASSERT_TRUE(w.writeData(block.data(), kMaxSamples - written));
        EXPECT_TRUE(w.finalize());
    }
    {
        WaveFileWriter w(sink);
        ASSERT_TRUE(w.setFormat(48000, 2, 32, true));
        const uint64_t written = fillBlocks(w);
        // One byte more than the limit is refused.
        EXPECT_FALSE(w.writeData(block.data(), kMaxSamples - written + 1));
        EXPECT_FALSE(w.writeData(block.data(), 4));  // nothing after the refused block
        // A refused block leaves the writer unable to finalize.
        EXPECT_FALSE(w.finalize());
    }
    fclose(sink);
}

}  // namespace
