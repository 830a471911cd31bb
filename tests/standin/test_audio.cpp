// Notes through the whole chain: front-end records -> stand-in engine -> engine plug-in
// library -> audio at the host's rate.
#include "EngineHost.h"

using namespace standin_test;

namespace {

struct RateCase {
    int32_t rate;
    int32_t block;
};

class PlaysA4 : public ::testing::TestWithParam<RateCase> {};

TEST_P(PlaysA4, ThroughProcessBlockV2WithinThreeCentsAndSilentAfterRelease)
{
    // The lambda receives the loaded plug-in library and the product folder, and the instance is
    // built from that folder.
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        e.start(GetParam().rate, GetParam().block);
        std::vector<float> left, right;
        // MIDI note 69 is A4, 440 Hz in standard tuning, so the pitch check below compares against
        // 440.0.
        e.play(1.0, left, right, {noteOn(69, 0.8f)});
        // A quarter of the rate is a quarter second: 12000 frames at 48000 Hz and 11025 at 44100
        // Hz. The level and pitch are measured from there to the end of the first second, which
        // leaves the note's onset out.
        const size_t rate = size_t(GetParam().rate);
        ASSERT_GT(rms(left, rate / 4, rate), 0.01);
        const double f = frequency(left, rate / 4, rate, GetParam().rate);
        EXPECT_LT(std::fabs(cents(f, 440.0)), 3.0) << "played " << f << " Hz";
        // Both channels must match sample for sample, so one voice is written identically to left
        // and right.
        EXPECT_EQ(left, right);

        std::vector<float> after, unused;
        e.play(1.5, after, unused, {noteOff(69)});
        // The note-off is at the start of this 1.5-second render, and only the part from one
        // second on is measured. The release therefore has a full second to fade below 1e-4.
        EXPECT_LT(rms(after, rate, after.size()), 1e-4);
    });
}

// The two cases differ in both rate and block size, and each is named after its rate.
INSTANTIATE_TEST_SUITE_P(Rates, PlaysA4, ::testing::Values(RateCase{48000, 256}, RateCase{44100, 512}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

}  // namespace

namespace {

// The 16-byte MIDI records of PROCESS_BLOCK (VST3) and PROCESS (standalone) play the same.
TEST(Audio, MidiRecordOpcodesPlayA4)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        // The same note is driven through the VST3 wrapper's PROCESS_BLOCK and then the standalone
        // wrapper's PROCESS.
        for (bool standalone : {false, true}) {
            EngineInstance e(lib, baseDir, standalone ? SA : VST3);
            ASSERT_EQ(e.createResult, 0);
            e.start(48000, 256);
            std::vector<float> left, right;
            // 48000 / 256 is 187 blocks after integer division, so 47872 frames are rendered, just
            // under one second.
            for (int b = 0; b < 48000 / 256; ++b) {
                std::vector<EngineMidiEvent> events;
                if (b == 0)
                    events.push_back(midiEvent(0x90, 69, 100, 10));
                const int32_t result =
                    standalone ? e.blockMidi(256, events, &left, &right) : e.blockV1(256, events, &left, &right);
                ASSERT_EQ(result, 0);
            }
            // The pitch is measured from frame 12000, a quarter second in, to the end of what was
            // rendered.
            const double f = frequency(left, 12000, left.size(), 48000);
            EXPECT_LT(std::fabs(cents(f, 440.0)), 3.0) << (standalone ? "PROCESS " : "PROCESS_BLOCK ") << f;
        }
    });
}

// A block longer than the configured maximum is rendered in pieces; an event keeps its
// frame in the long block.
TEST(Audio, LongBlocksAreSplitWithEventsAtTheirFrames)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        e.start(48000, 256);
        std::vector<float> left, right;
        // 4096 frames is 16 times the 256 configured in start(). An event at frame 3000 falls in
        // slice 11, which covers frames 2816 to 3071.
        ASSERT_EQ(e.blockV2(4096, {noteOn(69, 1.0f, 3000)}, &left, &right), 0);
        ASSERT_EQ(left.size(), 4096u);
        // A 100-frame margin before frame 3000 must be silent, which proves the note did not start
        // at the beginning of its slice or of the block.
        EXPECT_LT(rms(left, 0, 2900), 1e-6);
        EXPECT_GT(rms(left, 3300, 4096), 0.01);
    });
}

TEST(Audio, MalformedBlocksAreRefusedAndSilent)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        e.start(48000, 256);
        // The buffers start at 5.0, so the check that follows can only pass if a refused block
        // overwrites them with zeros.
        std::vector<float> l(256, 5.0f), r(256, 5.0f);
        float* outs[2] = {l.data(), r.data()};
        EngineProcessInfo info;
        info.version = 2;
        info.events = e.buffer.get();
        info.outputs = outs;
        info.frames = 256;
        // The event count is one past the limit, which leaves the record malformed even though
        // every other field is valid.
        e.buffer->count = kMaxEngineEvents + 1;
        EXPECT_NE(e.call(ENGINE_PROCESS_BLOCK_V2, &info), 0);
        EXPECT_EQ(l, std::vector<float>(256, 0.0f));
        e.buffer->count = 0;
        EXPECT_NE(e.call(ENGINE_PROCESS_BLOCK, &info), 0);  // version 2 record to the version 1 opcode
        // A negative frame count is refused.
        info.frames = -1;
        EXPECT_NE(e.call(ENGINE_PROCESS_BLOCK_V2, &info), 0);
        info.frames = 256;
        // With valid frames but no output pointers, the block is refused.
        info.outputs = nullptr;
        EXPECT_NE(e.call(ENGINE_PROCESS_BLOCK_V2, &info), 0);
        EXPECT_NE(e.call(ENGINE_PROCESS_BLOCK_V2, nullptr), 0);
        // The standalone MIDI record is refused both for a negative count and for one past
        // kMaxMidiEvents.
        e.midi->count = -1;
        EXPECT_NE(e.call(ENGINE_PROCESS, e.midi.get(), outs, 256), 0);
        e.midi->count = kMaxMidiEvents + 1;
        EXPECT_NE(e.call(ENGINE_PROCESS, e.midi.get(), outs, 256), 0);

        // Offsets outside the block are held inside it: the note still plays.
        std::vector<float> left, right;
        // 100000 lies far past the end of a 256-frame block, and -50 lies before its start. Both
        // calls must still succeed.
        ASSERT_EQ(e.blockV2(256, {noteOn(69, 1.0f, 100000)}, &left, &right), 0);
        ASSERT_EQ(e.blockV2(256, {noteOn(72, 1.0f, -50)}, &left, &right), 0);
        e.play(0.2, left, right);
        // Measuring from frame 512 skips the two 256-frame blocks above, so only the 0.2 s
        // rendered by play() counts.
        EXPECT_GT(rms(left, 512, left.size()), 0.01);
    });
}

}  // namespace

namespace {

// A front-end in bypass calls without frames or transport: the block's MIDI still reaches
// the instrument, and the note sounds in the next block with frames.
TEST(Audio, BlocksWithoutFramesStillDeliverTheirEvents)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir, VST3);
        ASSERT_EQ(e.createResult, 0);
        e.start(48000, 256);
        // The record has version 1, events and no frame count or outputs set: the bypass call the
        // comment above describes.
        EngineProcessInfo info;
        info.version = 1;
        info.events = e.midi.get();
        e.midi->count = 1;
        e.midi->events[0] = midiEvent(0x90, 69, 100, 0);
        ASSERT_EQ(e.call(ENGINE_PROCESS_BLOCK, &info), 0);
        std::vector<float> left, right;
        // 40 blocks of 256 frames are 10240 frames. The level is then measured from frame 2560,
        // ten blocks in, to the end.
        for (int b = 0; b < 40; ++b)
            ASSERT_EQ(e.blockV1(256, {}, &left, &right), 0);
        EXPECT_GT(rms(left, 2560, left.size()), 0.01);
    });
}

}  // namespace
