// A Standard MIDI File played and recorded offline through the command entry, with the
// stand-in engine and the instrument library.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "EngineFixture.h"
#include "ProductSandbox.h"
#include "SmfBuilder.h"
#include "WavReader.h"

using namespace varnel;
using nuva_test::ProductConfig;

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kDivision = 96;

// The player's block arithmetic: quarter notes per block at a tempo, accumulated per block.
double quartersPerBlock(double bpm) { return double(float(bpm) / 60.0f) * (double(kBlock) * (1.0 / kRate)); }

// The block in which a file time falls, and its sample offset there.
std::pair<int, int> placeOf(double time, double bpm)
{
    const double len = quartersPerBlock(bpm);
    double position = 0.0;
    int block = 0;
    while (position + len <= time) {
        position += len;
        ++block;
    }
    return {block, int(std::lrint(double(kBlock - 1) * (time - position) / len))};
}

// Blocks up to and including the first whose start lies past the last bar, where the
// player reports the end of the file and the recorder starts counting quiet blocks.
int endOfFileBlock(double barsEnd, double bpm)
{
    const double len = quartersPerBlock(bpm);
    double position = 0.0;
    int block = 0;
    while (position < barsEnd) {
        position += len;
        ++block;
    }
    return block;
}

// Fundamental frequency by normalised autocorrelation.
double pitchOf(const std::vector<float>& x, size_t from, size_t length)
{
    double best = -1.0;
    int bestLag = 0;
    for (int lag = kRate / 2000; lag < kRate / 40; ++lag) {
        double sum = 0.0, energyA = 0.0, energyB = 0.0;
        for (size_t i = from; i < from + length; ++i) {
            sum += double(x[i]) * x[i + size_t(lag)];
            energyA += double(x[i]) * x[i];
            energyB += double(x[i + size_t(lag)]) * x[i + size_t(lag)];
        }
        const double r = sum / std::sqrt(energyA * energyB + 1e-30);
        if (r > best + 1e-9) {
            best = r;
            bestLag = lag;
        }
        if (best > 0.9 && r < best - 0.3)
            break;  // past the first strong peak
    }
    return bestLag ? double(kRate) / bestLag : 0.0;
}

class OfflineRender : public EngineFixture {};

}  // namespace

TEST_F(OfflineRender, PlaysAndRecordsAMIDIFile)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        const double bpm = 120.0;
        const int key = 57;  // A3, 220 Hz
        SmfTrack track;
        track.tempo(0, 500000).timeSignature(0, 4, 2).noteOn(0, 0, 69, 110).noteOff(kDivision / 2, 0, 69)
            .noteOn(kDivision * 3 / 2, 0, key, 110).noteOff(kDivision / 2, 0, key).endOfTrack(kDivision / 2);
        const std::string song = dir / "song.mid", wavPath = dir / "take.wav";
        writeBytes(song, buildSmf(0, kDivision, {track}));

        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_INSTRUMENT_ADD), VE_RESULT_NOT_SUPPORTED);
        ASSERT_EQ(command(VE_ENGINE_MIDI_LOAD, const_cast<char*>(song.c_str())), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(wavPath.c_str()), nullptr, 0, 32), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_RECORDING_START), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_MIDI_PLAY), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
        int32_t recording = 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (recording && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(command(VE_ENGINE_RECORDING_ISRECORDING, &recording), VE_RESULT_OK);
        }
        ASSERT_EQ(recording, 0) << "the recording did not end by itself";
        ASSERT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);

        const WavContents wav = readWav(wavPath);
        ASSERT_TRUE(wav.valid);
        EXPECT_EQ(wav.formatTag, 3);
        EXPECT_EQ(wav.bitsPerSample, 32);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.sampleRate, uint32_t(kRate));
        EXPECT_EQ(wav.dataSize, wav.samples.size() * 4);

        // The file lasts 3 quarter notes: one 4/4 bar. Recording stops at the 86th quiet
        // block (44100 / 512) counted from the block that finds the end; that block is
        // not written.
        const int quietLimit = kRate / kBlock;
        const int endBlock = endOfFileBlock(4.0, bpm);
        EXPECT_EQ(wav.frames(), size_t(endBlock + quietLimit - 1) * kBlock);

        std::vector<float> left(wav.frames());
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = wav.at(i, 0);
        // The second note: silent before its note-on frame, then sounding at its pitch.
        const auto [block, offset] = placeOf(2.0, bpm);
        const size_t noteOn = size_t(block) * kBlock + size_t(offset);
        float before = 0.0f;
        for (size_t i = noteOn - 2000; i < noteOn; ++i)
            before = std::max(before, std::fabs(left[i]));
        float after = 0.0f;
        for (size_t i = noteOn; i < noteOn + 2000; ++i)
            after = std::max(after, std::fabs(left[i]));
        EXPECT_LT(before, 0.02f * after) << "before " << before << " after " << after;
        EXPECT_GT(after, 0.01f);
        const double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        EXPECT_NEAR(pitchOf(left, noteOn + 2048, 4096), expected, expected * 0.02);

        // The first block fades in: master and slot gain both ramp from 0 over it.
        EXPECT_EQ(left[0], 0.0f);
        float later = 0.0f;
        for (size_t i = kBlock; i < size_t(kRate / 4); ++i)
            later = std::max(later, std::fabs(left[i]));
        ASSERT_GT(later, 0.0f);
        for (size_t i = 0; i < size_t(kBlock); ++i) {
            const float gain = float(i) / kBlock;
            EXPECT_LE(std::fabs(left[i]), gain * gain * later * 1.05f + 1e-6f) << i;
        }
    });
}
