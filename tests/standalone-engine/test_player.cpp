#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "SmfBuilder.h"
#include "TestSupport.h"
#include "saengine/Context.h"
#include "saengine/MIDIFilePlayer.h"

using namespace varnel;

namespace {

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { player.init(nullptr, &dsp); }

    bool load(const std::vector<uint8_t>& bytes)
    {
        writeBytes(dir / "song.mid", bytes);
        return player.load(dir / "song.mid");
    }
    MidiEventList step()
    {
        player.step();
        MidiEventList events;
        player.appendEvents(events);
        return events;
    }
    // Quarter notes per block at a tempo, as the player computes them.
    double blockLength(float bpm) const { return double(bpm / 60.0f) * dsp.blockDuration; }

    TempDir dir;
    DSPInfo dsp{44100, 512};
    MIDIFilePlayer player;
};

bool isResetBurst(const MidiEventList& events, size_t from = 0)
{
    if (events.size() < from + 48)
        return false;
    for (int channel = 0; channel < 16; ++channel) {
        const uint8_t controllers[3] = {64, 123, 120};
        for (int k = 0; k < 3; ++k) {
            const auto& event = events[from + size_t(channel * 3 + k)];
            if (event.status != 0xB0 + channel || event.data1 != controllers[k] || event.data2 != 0 ||
                event.sampleOffset != 0)
                return false;
        }
    }
    return true;
}

}  // namespace

TEST_F(PlayerTest, EventOffsetsFollowTheTempo)
{
    // At 120 BPM a block spans 2 x 512 / 44100 quarter notes; an event half-way gets
    // offset lrint(511 x 0.5) = 256.
    const double len = blockLength(120.0f);
    const int division = 30000;
    const uint32_t ticks = uint32_t(std::llround(len / 2 * division));
    SmfTrack track;
    track.noteOn(ticks, 0, 60, 100).endOfTrack(division - ticks);
    ASSERT_TRUE(load(buildSmf(0, division, {track})));
    player.play();
    MidiEventList events = step();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[0].sampleOffset, std::lrint(511.0 * (double(ticks) / division) / len));
    EXPECT_NEAR(events[0].sampleOffset, 256, 1);
    EXPECT_NEAR(player.getPosition(), len, 1e-12);
}

TEST_F(PlayerTest, ATempoChangeInsideABlockGovernsTheWholeBlock)
{
    const double len = blockLength(120.0f);
    const int division = 30000;
    SmfTrack track;
    const uint32_t ticks = uint32_t(std::llround(len / 2 * division));
    track.tempo(0, 500000).tempo(ticks, 1000000).endOfTrack(division * 4);
    const double length = double(ticks + division * 4) / division;
    ASSERT_TRUE(load(buildSmf(0, division, {track})));
    player.play();
    step();
    // The 60 BPM entry lies inside the first block, so the first block already has half
    // the length.
    EXPECT_NEAR(player.getPosition() * length, blockLength(60.0f), 1e-12);
}

TEST_F(PlayerTest, StopSendsResetsAndReleasesHeldNotes)
{
    SmfTrack track;
    track.noteOn(0, 3, 60, 100).noteOn(0, 3, 60, 90).endOfTrack(96 * 8);
    ASSERT_TRUE(load(buildSmf(0, 96, {track})));
    player.play();
    MidiEventList first = step();
    ASSERT_EQ(first.size(), 2u);
    player.stop();
    MidiEventList burst = step();
    ASSERT_EQ(burst.size(), 49u);  // one held entry although the key was struck twice
    EXPECT_TRUE(isResetBurst(burst));
    EXPECT_EQ(burst[48].status, 0x93);
    EXPECT_EQ(burst[48].data1, 60);
    EXPECT_EQ(burst[48].data2, 0);
    EXPECT_EQ(burst[48].sampleOffset, 0);
    EXPECT_TRUE(step().empty());
}

TEST_F(PlayerTest, NoteOffReleasesTheHeldNote)
{
    MIDINoteMonitor monitor(true);
    MidiEventList events(3);
    events[0].status = 0x91, events[0].data1 = 64, events[0].data2 = 100;
    events[1].status = 0x91, events[1].data1 = 64, events[1].data2 = 100;
    events[2].status = 0x81, events[2].data1 = 64, events[2].data2 = 64;
    monitor.feed(events);
    EXPECT_EQ(monitor.heldCount(), 0u);
}

TEST_F(PlayerTest, SeekRepositionsAndStartsWithTheResetBurst)
{
    SmfTrack track;
    track.noteOn(0, 0, 40, 100).noteOn(96 * 4, 0, 41, 100).endOfTrack(96 * 4);
    ASSERT_TRUE(load(buildSmf(0, 96, {track})));
    player.play();
    EXPECT_EQ(step().size(), 1u);
    player.seek(0.5);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_DOUBLE_EQ(player.getPosition(), 0.5);
    MidiEventList events = step();
    ASSERT_EQ(events.size(), 50u);
    EXPECT_TRUE(isResetBurst(events));
    EXPECT_EQ(events[48].status, 0x90);  // note-off for the held key 40
    EXPECT_EQ(events[48].data1, 40);
    EXPECT_EQ(events[48].data2, 0);
    EXPECT_EQ(events[49].data1, 41);  // then the event at the new position
    EXPECT_EQ(events[49].data2, 100);
}

TEST_F(PlayerTest, TheEndOfTheFileResetsAndReportsOne)
{
    // One bar of 4/4 at 120 BPM: the blocks inside it play, the first one past it sends
    // the burst with the note-off of the still-held note and reports position 1.
    SmfTrack track;
    track.noteOn(0, 0, 60, 100).endOfTrack(96 * 4);
    ASSERT_TRUE(load(buildSmf(0, 96, {track})));
    player.play();
    const double len = blockLength(120.0f);
    double position = 0.0;
    size_t blocks = 0;
    while (position < 4.0) {
        position += len;
        ++blocks;
    }
    for (size_t i = 0; i < blocks; ++i)
        step();
    EXPECT_NE(player.getPosition(), 1.0);
    MidiEventList events = step();
    EXPECT_EQ(player.getPosition(), 1.0);
    ASSERT_EQ(events.size(), 49u);
    EXPECT_TRUE(isResetBurst(events));
    EXPECT_EQ(events[48].data1, 60);
    EXPECT_TRUE(player.isPlaying());
}

TEST_F(PlayerTest, AFailedLoadLeavesNothingToPlay)
{
    SmfTrack track;
    track.noteOn(0, 0, 60, 100).endOfTrack(96);
    ASSERT_TRUE(load(buildSmf(0, 96, {track})));
    EXPECT_TRUE(player.hasFile());
    EXPECT_FALSE(load(buildSmf(0, 0, {track})));
    EXPECT_FALSE(player.hasFile());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.getPosition(), 0.0);
    player.play();
    EXPECT_TRUE(step().empty());
}


// The offline render thread asks for the position while the command thread loads another
// file, which deletes the current one: the position never reads a file that is gone (the
// sanitizer build reports such a read) and stays within 0 to 1.
TEST_F(PlayerTest, PositionIsSafeWhileAnotherFileLoads)
{
    SmfTrack shortTrack, longTrack;
    shortTrack.noteOn(0, 0, 60, 100).endOfTrack(96);
    longTrack.noteOn(0, 0, 60, 100).endOfTrack(96 * 64);
    writeBytes(dir / "short.mid", buildSmf(0, 96, {shortTrack}));
    writeBytes(dir / "long.mid", buildSmf(0, 96, {longTrack}));
    ASSERT_TRUE(player.load(dir / "short.mid"));
    player.play();
    step();
    std::atomic<bool> done{false};
    std::atomic<size_t> outOfRange{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const double position = player.getPosition();
            if (!(position >= 0.0 && position <= 1.0))
                outOfRange.fetch_add(1);
        }
    });
    for (int i = 0; i < 4000; ++i) {
        if (!player.load(dir / (i % 2 ? "short.mid" : "long.mid"))) {
            ADD_FAILURE() << "load " << i;
            break;
        }
        player.play();
        step();
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(outOfRange.load(), 0u);
}
