/*
 * Drives GraphManager::render directly in 512-frame blocks, using a constant-output instrument and
 * a queued fake MIDI input. SetUp builds the graph for a fresh Instance and points out[] at the
 * two channel buffers. TearDown deletes the GraphManager and, if recording created a Streamer
 * singleton, stops and resets it so the next test starts without one. The tests cover the fades on
 * slot and master gain, peak metering, the skipped block under a busy graph lock, the ordering of
 * device and player events, the slot and device tables, and offline recording to a WAV file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "SmfBuilder.h"
#include "TestSupport.h"
#include "WavReader.h"
#include "saengine/Context.h"
#include "saengine/EngineManager.h"
#include "saengine/GraphManager.h"
#include "saengine/MIDIFilePlayer.h"
#include "saengine/StereoModules.h"
#include "saengine/audiofile/Streamer.h"

using namespace varnel;

namespace {

// An instrument that writes a constant and keeps the events it was given.
class ConstantInstrument : public Module {
public:
    // blocks counts processEvents calls and received gathers every event over all blocks, so a
    // test can check both whether a block ran and what it delivered.
    explicit ConstantInstrument(float level) : level(level) {}
    void processEvents(MidiEventList& events, float**, float** outputs, int32_t frames, int32_t) override
    {
        ++blocks;
        received.insert(received.end(), events.begin(), events.end());
        for (int32_t i = 0; i < frames; ++i)
            outputs[0][i] = outputs[1][i] = level;
    }
    float level;
    int blocks = 0;
    MidiEventList received;
};

// Stands in for a MIDI input device: no MIDI hardware is reachable here.
class QueuedMIDIDevice : public MIDIDeviceInterface {
public:
    QueuedMIDIDevice(int32_t id, int32_t kind) : id(id), kind(kind) {}
    int32_t getId() const override { return id; }
    int32_t getKind() const override { return kind; }
    void acquire() override {}
    void release() override {}
    void pollInput() override {}
    // Moves the queued events into the list and empties the queue, so each event is delivered only
    // once.
    void fetchEvents(MidiEventList& events) override
    {
        events.insert(events.end(), pending.begin(), pending.end());
        pending.clear();
    }
    int32_t id, kind;
    MidiEventList pending;
};

ostinel::EngineMidiEvent midiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset)
{
    ostinel::EngineMidiEvent event;
    event.status = status, event.data1 = data1, event.data2 = data2, event.sampleOffset = offset;
    return event;
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance.init();
        graph = GraphManager::getInstance();
        graph->build(&instance, instance.getDSPInfo());
        out[0] = left.data();
        out[1] = right.data();
    }
    void TearDown() override
    {
        GraphManager::deleteInstance();
        std::atomic<int32_t> done{0};
        if (Streamer::exists()) {
            Streamer::getInstance()->die(&done);
            Streamer::resetInstance();
        }
    }
    // Always renders one 512-frame block into left and right through out.
    void render() { graph->render(out, 512); }

    Instance instance;
    GraphManager* graph = nullptr;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
    // Points into left and right. Those vectors are never resized, so the pointers set in SetUp
    // stay valid.
    float* out[2];
};

}  // namespace

TEST_F(GraphTest, SlotAndMasterFadeInOverTheFirstBlock)
{
    auto* module = new ConstantInstrument(0.5f);
    ASSERT_TRUE(graph->addInstrument(0, module));
    render();
    // The tests below use the step as 1/512, so sample i of the first block ramps to i/512.
    const float step = float(instance.getDSPInfo()->inverseBlockSize);
    EXPECT_EQ(left[0], 0.0f);
    for (int i : {1, 100, 511}) {
        // Slot and master both fade in, so the gain is squared. For i = 100: 100/512 ≈ 0.1953,
        // squared ≈ 0.0381, times 0.5 ≈ 0.0191.
        const float gain = step * float(i);
        EXPECT_NEAR(left[size_t(i)], 0.5f * gain * gain, 1e-5f) << i;
        EXPECT_EQ(left[size_t(i)], right[size_t(i)]);
    }
    render();
    for (int i : {0, 511})
        EXPECT_NEAR(left[size_t(i)], 0.5f, 1e-5f);
    // The master ramps from 1 to 0.25 over the next block. Sample 0 keeps 0.5, and sample 511 gets
    // 0.5 × (1 − 0.75 × 511/512) ≈ 0.1257.
    graph->setMasterGain(0.25f);
    render();
    EXPECT_NEAR(left[0], 0.5f, 1e-5f);
    EXPECT_NEAR(left[511], 0.5f * (1.0f - 0.75f * 511.0f / 512.0f), 1e-4f);
    render();
    // Once the ramp is done, the level is 0.5 × 0.25 = 0.125.
    EXPECT_NEAR(left[300], 0.125f, 1e-5f);
    EXPECT_EQ(graph->getMasterGain(), 0.25f);
}

TEST_F(GraphTest, MetersReportPeaksOnceAndRejectOtherChannels)
{
    graph->addInstrument(0, new ConstantInstrument(1.5f));
    render();
    render();
    bool clipped = false;
    float maximum = 0, hold = 0, lastPeak = 0;
    ASSERT_TRUE(graph->getAudioStatForChannel(0, clipped, maximum, hold, lastPeak));
    // A level of 1.5 is above full scale, so the channel reports a clip.
    EXPECT_TRUE(clipped);
    EXPECT_FLOAT_EQ(hold, 1.5f);
    EXPECT_FLOAT_EQ(maximum, 1.5f);
    // The peak was already read, so a second read returns false.
    EXPECT_FALSE(graph->getAudioStatForChannel(0, clipped, maximum, hold, lastPeak));  // nothing new
    CapturedLog log;
    EXPECT_FALSE(graph->getAudioStatForChannel(2, clipped, maximum, hold, lastPeak));
    EXPECT_TRUE(log.contains("GraphManager::getAudioStatForChannel bad channel number : 2"));
}

TEST_F(GraphTest, ABusyGraphLockSkipsTheBlockWithoutWaiting)
{
    auto* module = new ConstantInstrument(0.5f);
    graph->addInstrument(0, module);
    auto* device = new QueuedMIDIDevice(3, VE_MIDI_INPUT);
    graph->addMIDIDevice(3, device, 9);
    device->pending.push_back(midiEvent(0x90, 60, 100, 5));
    std::fill(left.begin(), left.end(), 7.0f);
    // With the lock taken here, render returns at once. The module is not called, the buffer keeps
    // its 7.0 fill, and the device queue is not read.
    ASSERT_TRUE(graph->getGraphLock().lock());
    render();
    graph->getGraphLock().unlock();
    EXPECT_EQ(module->blocks, 0);
    EXPECT_EQ(left[0], 7.0f);            // the caller's buffer is left alone
    EXPECT_EQ(device->pending.size(), 1u);  // the events wait for the next block
    render();
    EXPECT_EQ(module->blocks, 1);
    ASSERT_EQ(module->received.size(), 1u);
    // The delayed event keeps its sample offset of 5 in the next block.
    EXPECT_EQ(module->received[0].sampleOffset, 5);
}

TEST_F(GraphTest, DeviceEventsPrecedePlayerEventsAtEqualOffsetsAndAllAreSorted)
{
    TempDir dir;
    SmfTrack track;
    track.noteOn(0, 1, 70, 90).endOfTrack(96 * 8);
    writeBytes(dir / "a.mid", buildSmf(0, 96, {track}));
    ASSERT_TRUE(graph->loadMIDIFile(dir / "a.mid"));
    graph->playMIDIFile();
    auto* module = new ConstantInstrument(0.0f);
    graph->addInstrument(0, module);
    auto* device = new QueuedMIDIDevice(1, VE_MIDI_INPUT);
    graph->addMIDIDevice(1, device, 0);
    // These are queued out of order, at offset 9 and then 0, to show that the merged list is
    // sorted by offset.
    device->pending = {midiEvent(0x90, 50, 1, 9), midiEvent(0x90, 51, 1, 0)};
    render();
    ASSERT_EQ(module->received.size(), 3u);
    EXPECT_EQ(module->received[0].data1, 51);  // device, offset 0
    EXPECT_EQ(module->received[1].data1, 70);  // player, offset 0
    EXPECT_EQ(module->received[2].data1, 50);  // device, offset 9
    // The player advanced because an instrument was present, unlike the graph with no instruments
    // below.
    EXPECT_GT(graph->getMIDIFilePosition(), 0.0);
}

TEST_F(GraphTest, SlotsAndMIDIDeviceTables)
{
    CapturedLog log;
    auto* first = new ConstantInstrument(0.1f);
    ASSERT_TRUE(graph->addInstrument(0, first));
    ConstantInstrument second(0.2f);
    // The slot is taken, so the add is refused.
    EXPECT_FALSE(graph->addInstrument(0, &second));
    EXPECT_TRUE(log.contains("GraphManager::addInstrument, already an instrument in slot: 0"));
    // A module that overrides nothing answers false to the UI and chunk operations.
    void* data = nullptr;
    int32_t size = 0;
    bool shown = true;
    EXPECT_FALSE(graph->showInstrumentUI(0, nullptr));
    EXPECT_FALSE(graph->saveInstrumentChunk(0, &data, &size));
    EXPECT_FALSE(graph->loadInstrumentChunk(0, "x", 1));
    EXPECT_TRUE(graph->isInstrumentUIShown(0, shown));
    EXPECT_FALSE(shown);
    EXPECT_FALSE(graph->closeInstrumentUI(4));
    EXPECT_TRUE(log.contains("GraphManager::closeInstrumentUI, no instrument in slot: 4"));
    float gain = 0;
    EXPECT_TRUE(graph->getInstrumentDryGain(0, gain));
    EXPECT_EQ(gain, 1.0f);
    EXPECT_FALSE(graph->setInstrumentDryGain(1, 0.5f));
    EXPECT_TRUE(graph->removeInstrument(0));
    EXPECT_FALSE(graph->removeInstrument(0));
    EXPECT_TRUE(log.contains("GraphManager::removeInstrument, no instrument in slot: 0"));

    graph->addMIDIDevice(5, new QueuedMIDIDevice(5, VE_MIDI_INPUT), 50);
    graph->addMIDIDevice(2, new QueuedMIDIDevice(2, VE_MIDI_INPUT), 20);
    graph->addMIDIDevice(7, new QueuedMIDIDevice(7, VE_MIDI_OUTPUT), 70);
    // Results are pairs of id and the third addMIDIDevice argument, sorted by id and filtered by
    // kind. VE_MIDI_ANY_KIND returns all of them and an unknown kind returns none.
    for (auto [filter, expected] : std::vector<std::pair<int, std::vector<std::pair<int32_t, int32_t>>>>{
             {VE_MIDI_INPUT, {{2, 20}, {5, 50}}},
             {VE_MIDI_OUTPUT, {{7, 70}}},
             {VE_MIDI_ANY_KIND, {{2, 20}, {5, 50}, {7, 70}}},
             {5, {}}}) {  // 5: a filter of no kind
        std::vector<std::pair<int32_t, int32_t>> used;
        graph->getUsedMIDIDevices(used, filter);
        EXPECT_EQ(used, expected) << filter;
    }
    EXPECT_EQ(graph->findMIDIDevice(7)->getId(), 7);
    const std::string before = log.text();
    // Removing an id that was never added writes nothing to the log.
    graph->removeMIDIDevice(99);
    EXPECT_EQ(log.text(), before);
    graph->removeMIDIDevice(7);
    EXPECT_EQ(graph->findMIDIDevice(7), nullptr);
}

TEST_F(GraphTest, WithoutInstrumentsTheGraphIsSilentAndThePlayerWaits)
{
    TempDir dir;
    SmfTrack track;
    track.noteOn(0, 0, 60, 100).endOfTrack(96);
    writeBytes(dir / "a.mid", buildSmf(0, 96, {track}));
    ASSERT_TRUE(graph->loadMIDIFile(dir / "a.mid"));
    graph->playMIDIFile();
    std::fill(left.begin(), left.end(), 3.0f);
    render();
    // With no instrument, the output is zeroed over the 3.0 fill, and the MIDI player stays at
    // position 0.
    EXPECT_EQ(left[10], 0.0f);
    EXPECT_EQ(graph->getMIDIFilePosition(), 0.0);
}

TEST_F(GraphTest, OfflineRecordingStopsAfterOneSecondOfQuietBlocks)
{
    TempDir dir;
    instance.setOffline(true);
    auto* module = new ConstantInstrument(0.5f);
    graph->addInstrument(0, module);
    ASSERT_TRUE(graph->setRecordingFile(dir / "r.wav", 0, 0, 32));
    ASSERT_TRUE(graph->startRecording());
    StereoFileOutputModule* recorder = graph->getFileOutput();
    // 86 blocks × 512 frames = 44032 frames.
    EXPECT_EQ(recorder->getSilentBlockLimit(), 86);
    render();
    render();
    // Stop on silence is enabled only after two blocks, so those blocks and the one after it count
    // as loud.
    recorder->setStopOnSilence(true);
    render();  // loud: the quiet count stays 0
    // From here on every block counts as quiet, so recording ends on the 86th.
    module->level = 0.05f;
    int quiet = 0;
    while (graph->isRecording() && quiet < 200) {
        render();
        ++quiet;
    }
    EXPECT_EQ(quiet, 86);
    const WavContents wav = readWav(dir / "r.wav");
    ASSERT_TRUE(wav.valid);
    // Three loud blocks and 85 quiet ones reach the file.
    EXPECT_EQ(wav.frames(), size_t(3 + 85) * 512);  // the 86th quiet block is not written
    EXPECT_NEAR(wav.at(3 * 512 + 200, 0), 0.05f, 1e-6f);
}

TEST_F(GraphTest, RecordingClampsAndRefusesWhatItCannotStart)
{
    TempDir dir;
    instance.setOffline(true);
    graph->addInstrument(0, new ConstantInstrument(1.5f));
    // No file has been set, so recording can't start, and stopping fails because nothing is
    // recording.
    EXPECT_FALSE(graph->startRecording());  // no file
    EXPECT_FALSE(graph->stopRecording());
    {
        ScopedEnvironment noDisplay("DISPLAY", nullptr);
        EXPECT_FALSE(graph->setRecordingFile(dir / "r.wav", 0, 0, 16));
    }
    ASSERT_TRUE(graph->setRecordingFile(dir / "r.wav", 0, 0, 32));
    // While a recording file is set, a second one is refused.
    EXPECT_FALSE(graph->setRecordingFile(dir / "other.wav", 0, 0, 32));  // a file is open
    ASSERT_TRUE(graph->startRecording());
    // Starting twice is refused.
    EXPECT_FALSE(graph->startRecording());
    render();
    render();
    EXPECT_TRUE(graph->stopRecording());
    const WavContents wav = readWav(dir / "r.wav");
    ASSERT_TRUE(wav.valid);
    // Two rendered blocks give 2 × 512 = 1024 frames.
    EXPECT_EQ(wav.frames(), 1024u);
    // The instrument writes 1.5, but the file holds 1.0, so samples are clamped to full scale.
    EXPECT_EQ(wav.at(1000, 1), 1.0f);
}
