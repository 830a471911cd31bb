// The audio device against a real JACK server on its dummy backend, through PortAudio's
// JACK host API: the device list, opening at a chosen rate and block size, the callback
// pacing the graph, start/stop through the command entry and a MIDI note from a device
// heard at its pitch in what the device played.
#include <thread>

#include "EngineFixture.h"
#include "FakeMIDI.h"
#include "JackServer.h"
#include "ProductSandbox.h"
#include "ToneModule.h"
#include "saengine/Context.h"
#include "saengine/GraphManager.h"
#include "sadevices/AudioBackend.h"
#include "sadevices/AudioDevice.h"
#include "sadevices/DeviceFactories.h"
#include "sadevices/DeviceManager.h"

using namespace varnel;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
// Generous bound on waits for the server's callbacks: a loaded machine runs them late.
constexpr int kWaitMs = 30000;
// What the captures hold: room for a note that a loaded machine delivers late.
constexpr size_t kCaptureFrames = size_t(kRate) * 4;

class JackDevice : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (!jack.start(kRate, kBlock))
            GTEST_SKIP() << "no JACK dummy server here: " << jack.reason();
        keys = fake.add("Keys", true);
        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        jackId = findJackDevice();
        // A server slowed down by a loaded machine can miss PortAudio's connection attempt
        // at start-up; the engine then starts again.
        for (int attempt = 0; attempt < 3 && jackId < 0; ++attempt) {
            command(VE_ENGINE_SHUTDOWN);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
            jackId = findJackDevice();
        }
        ASSERT_GE(jackId, 0) << "PortAudio lists no JACK device";
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        jack.stop();
    }

    int32_t findJackDevice()
    {
        int32_t count = 0;
        EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count), VE_RESULT_OK);
        entries.assign(size_t(count), AudioDeviceListEntry{});
        EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_LIST, entries.data(), &count, count), VE_RESULT_OK);
        for (const AudioDeviceListEntry& entry : entries) {
            if (entry.hostApiCode == 22)
                return entry.id;
        }
        return -1;
    }

    // Takes the JACK device at the test's rate and block size and enables the keyboard.
    void takeDeviceWithKeys()
    {
        ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, kRate, kBlock), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, jackId), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0), VE_RESULT_OK);
    }

    // Starts the device with its outputs captured, and records an eighth of a second of
    // what it plays before the test sends anything.
    void startCapturing(JackCapture& capture)
    {
        ASSERT_TRUE(capture.open());
        ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
        ASSERT_TRUE(capture.connect("PortAudio:out_0", "PortAudio:out_1"));
        ASSERT_TRUE(waitBlocks(8));
        capture.arm();
        ASSERT_TRUE(capture.waitFor(size_t(kRate) / 8, kWaitMs));
    }

    Instance* instance() { return EngineManager::getInstance()->instance; }
    DeviceManager* manager() { return DeviceManager::getInstance(); }

    // Waits until the device's callback has rendered at least blocks more blocks.
    bool waitBlocks(uint64_t blocks)
    {
        const uint64_t target = manager()->getPosition(instance()) + blocks * kBlock;
        for (int waited = 0; waited < kWaitMs; waited += 5) {
            if (manager()->getPosition(instance()) >= target)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // After a note is sent: records until the capture holds half a second past the blocks
    // rendered so far, however late a loaded machine runs the callbacks.
    void captureAfterNote(JackCapture& capture, size_t& end)
    {
        ASSERT_TRUE(waitBlocks(2));
        end = capture.captured() + size_t(kRate) / 2;
        ASSERT_TRUE(capture.waitFor(end, kWaitMs));
        EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    }

    JackServer jack;
    FakeMIDI fake;
    int keys = -1;
    int32_t jackId = -1;
    std::vector<AudioDeviceListEntry> entries;
};

}  // namespace

TEST_F(JackDevice, ListedWithNameRateChannelsAndChosenSettings)
{
    const AudioDeviceListEntry* entry = nullptr;
    for (const auto& e : entries)
        entry = e.id == jackId ? &e : entry;
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "system");
    EXPECT_EQ(entry->isAsio, 0);
    EXPECT_EQ(entry->defaultSampleRate, kRate);
    EXPECT_EQ(entry->outputChannels, 2);
    AudioDeviceRecord* record = manager()->getAudioDeviceRecord(jackId);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->apiCode, 7);
    EXPECT_EQ(record->kind, 2);
    EXPECT_EQ(record->paInputDevice, jackId);
    EXPECT_EQ(record->paOutputDevice, jackId);

    int32_t id = 0;
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_GET, &id), VE_RESULT_OK);
    EXPECT_EQ(id, -1);
    int32_t values[16] = {};
    int32_t count = 0;
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, values, &count, 16), VE_RESULT_REFUSED);  // no device yet
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, jackId), VE_RESULT_OK);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_GET, &id), VE_RESULT_OK);
    EXPECT_EQ(id, jackId);

    // The server runs at one rate; the device offers exactly that one.
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, values, &count, 16), VE_RESULT_OK);
    EXPECT_EQ(std::vector<int32_t>(values, values + count), std::vector<int32_t>{kRate});
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, values, &count, 16), VE_RESULT_OK);
    EXPECT_EQ(std::vector<int32_t>(values, values + count),
              (std::vector<int32_t>{128, 256, 512, 1024, 2048, 4096}));
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, values, &count, 2), VE_RESULT_OK);
    EXPECT_EQ(count, 2);

    newLog();
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, kBlock), VE_RESULT_OK);
    EXPECT_NE(newLog().find("does NOT support 44100Hz, reverting to 48000"), std::string::npos);
    int32_t rate = 0, block = 0;
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block), VE_RESULT_OK);
    EXPECT_EQ(rate, kRate);
    EXPECT_EQ(block, kBlock);

    // A two-channel device has one stereo pair.
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 1), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, -1), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0), VE_RESULT_OK);
    int32_t pair = -1;
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair), VE_RESULT_OK);
    EXPECT_EQ(pair, 0);
}

TEST_F(JackDevice, StartsPacedByTheCallbackAndStopsThroughTheCommandEntry)
{
    float latency = -1.0f;
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_AUDIO_START_STOP_REFUSED);  // no device
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, kRate, kBlock), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, jackId), VE_RESULT_OK);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_LATENCY_GET, &latency), VE_RESULT_REFUSED);  // not playing
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_AUDIO_START_STOP_REFUSED);
    newLog();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    const std::string startLog = newLog();
    EXPECT_NE(startLog.find("system in its first callback"), std::string::npos);
    EXPECT_NE(startLog.find("system, has started Playing"), std::string::npos);
    uint8_t playing = 0;
    EXPECT_EQ(command(VE_ENGINE_AUDIO_ISPLAYING, &playing), VE_RESULT_OK);
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_AUDIO_START_STOP_REFUSED);

    // Refused while playing: device choice, settings, the output pair.
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, jackId), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, kRate, 512), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0), VE_RESULT_NOT_SUPPORTED);

    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_LATENCY_GET, &latency), VE_RESULT_OK);
    EXPECT_GT(latency, 0.0f);
    EXPECT_LT(latency, 1000.0f);

    // Blocks of the chosen size, paced by the server: about real time, never faster.
    const uint64_t before = manager()->getPosition(instance());
    EXPECT_EQ(before % kBlock, 0u);
    ASSERT_TRUE(waitBlocks(40));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const uint64_t frames = manager()->getPosition(instance());
    EXPECT_EQ(frames % kBlock, 0u);
    EXPECT_LE(double(frames), seconds * kRate + 4 * kBlock);

    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    EXPECT_NE(newLog().find("system has Stopped!"), std::string::npos);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_ISPLAYING, &playing), VE_RESULT_OK);
    EXPECT_EQ(playing, 0);
    const uint64_t stoppedAt = manager()->getPosition(instance());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(manager()->getPosition(instance()), stoppedAt);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_AUDIO_START_STOP_REFUSED);

    // The device starts again after a stop, and a change of device while stopped works.
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    EXPECT_TRUE(waitBlocks(4));
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1), VE_RESULT_OK);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_AUDIO_START_STOP_REFUSED);
}

TEST_F(JackDevice, PlayAndStopRequestsOfTheDeviceManager)
{
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, kRate, kBlock), VE_RESULT_OK);
    Context* context = instance();
    EXPECT_FALSE(manager()->playStopRequest(context, true));  // no device taken
    EXPECT_FALSE(manager()->isPlaying(context, true));
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, jackId), VE_RESULT_OK);
    newLog();
    EXPECT_TRUE(manager()->playStopRequest(context, true));
    EXPECT_NE(newLog().find("###### PSR LOCK RELEASED ###### sc:1"), std::string::npos);
    EXPECT_TRUE(manager()->isPlaying(context, true));
    EXPECT_FALSE(manager()->playStopRequest(context, true));
    EXPECT_TRUE(manager()->playStopRequest(context, false));
    EXPECT_FALSE(manager()->isPlaying(context, true));
    EXPECT_EQ(manager()->getCpuLoad(context), 0.0f);
    EXPECT_FALSE(manager()->playStopRequest(context, false));
    EXPECT_NE(newLog().find("no stop when not playing"), std::string::npos);

    // The device a playing context holds disappears: the context stops. Another index
    // changes nothing.
    EXPECT_TRUE(manager()->playStopRequest(context, true));
    const int32_t other = jackId + 100;
    manager()->onAudioDevicesRemoved(&other, 1);
    EXPECT_TRUE(manager()->isPlaying(context, true));
    manager()->onAudioDevicesRemoved(&jackId, 1);
    EXPECT_FALSE(manager()->isPlaying(context, true));
    EXPECT_NE(newLog().find("Allocated device removed! : " + std::to_string(jackId)), std::string::npos);
}

TEST_F(JackDevice, AudioFactoryByIdAndByNameAllowsOneDevicePerContext)
{
    AudioDeviceFactory* audio = Factory::getInstance()->getAudioDeviceFactory();
    std::vector<DeviceNamePair> names = audio->listDevices();
    ASSERT_FALSE(names.empty());
    DeviceNamePair jackName;
    ASSERT_TRUE(Factory::getInstance()->lookupNames("AudioDuplex_0", jackName));
    EXPECT_EQ(jackName.displayName, "system");

    Module* first = Factory::getInstance()->createByName(instance(), "AudioDuplex_0");
    ASSERT_NE(first, nullptr);
    auto* device = dynamic_cast<AudioDevice*>(first);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getId(), jackId);
    EXPECT_EQ(manager()->getAudioDeviceRecord(jackId)->module, device);
    device->init(instance(), instance()->getDSPInfo());
    device->acquire();
    EXPECT_FALSE(manager()->getAudioDeviceRecord(jackId)->available);
    // Taken: no second module for it, by id or by display name.
    EXPECT_EQ(audio->createById(instance(), jackId), nullptr);
    EXPECT_EQ(Factory::getInstance()->createByDisplayName(instance(), "system"), nullptr);
    EXPECT_EQ(audio->createById(instance(), 9999), nullptr);
    EXPECT_EQ(Factory::getInstance()->createByName(instance(), "AudioOutput_99"), nullptr);

    // Freed but still the context's device: the manager refuses a second one.
    manager()->getAudioDeviceRecord(jackId)->available = true;
    try {
        audio->createById(instance(), jackId);
        ADD_FAILURE() << "a second audio device was created";
    } catch (const InstantiationException& error) {
        EXPECT_STREQ(error.what(), "Only one audio device at the same time");
    }
    delete device;
    EXPECT_TRUE(manager()->getAudioDeviceRecord(jackId)->available);
    Module* again = Factory::getInstance()->createByDisplayName(instance(), "system");
    EXPECT_NE(again, nullptr);
    delete again;
}

// Where a note starts in a capture: the first sample louder than threshold (the size when
// none is).
static size_t onsetOf(const std::vector<float>& samples, float threshold)
{
    size_t onset = 0;
    while (onset < samples.size() && std::fabs(samples[onset]) < threshold)
        ++onset;
    return onset;
}

TEST_F(JackDevice, MIDIFromAnInputReachesTheCallbacksBlockAtItsOffsets)
{
    ASSERT_NO_FATAL_FAILURE(takeDeviceWithKeys());
    auto* tone = new ToneModule();
    tone->init(instance(), instance()->getDSPInfo());
    ASSERT_TRUE(GraphManager::getInstance()->addInstrument(0, tone));

    JackCapture capture{kCaptureFrames};
    ASSERT_NO_FATAL_FAILURE(startCapturing(capture));
    // One burst, as a keyboard sends it: one poll takes both.
    fake.sendTogether(keys, {{0x90, 81, 100}, {0xB0, 7, 127}});  // A5, 880 Hz, then volume
    size_t end = 0;
    ASSERT_NO_FATAL_FAILURE(captureAfterNote(capture, end));

    // Both messages arrive in one block, at consecutive offsets from its start.
    const auto seen = tone->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].status, 0x90);
    EXPECT_EQ(seen[0].data1, 81);
    EXPECT_EQ(seen[0].offset, 0);
    EXPECT_EQ(seen[1].status, 0xB0);
    EXPECT_EQ(seen[1].offset, 1);
    EXPECT_EQ(seen[0].block, seen[1].block);

    // Silence before the note, then the tone at its pitch in what PortAudio played.
    const std::vector<float> left(capture.left().begin(), capture.left().begin() + long(end));
    const size_t onset = onsetOf(left, 1e-4f);
    ASSERT_GT(onset, size_t(kRate) / 16);
    ASSERT_LT(onset + size_t(kRate) / 4, left.size());
    const double period = measuredPeriod(left.data() + onset + kBlock, size_t(kRate) / 4);
    EXPECT_NEAR(period, kRate / 880.0, 0.05);
    EXPECT_EQ(capture.right()[onset + 1000], left[onset + 1000]);
}

// Period of the strongest repetition between 0.7 and 1.4 times the expected period, from
// the normalised autocorrelation; a tone rich in harmonics still repeats at its pitch.
static double repetitionPeriod(const float* samples, size_t count, double expected)
{
    const size_t low = size_t(expected * 0.7);
    const size_t high = size_t(expected * 1.4) + 1;
    double best = -1.0;
    size_t bestLag = 0;
    std::vector<double> scores(high + 2, 0.0);
    for (size_t lag = low; lag <= high + 1; ++lag) {
        double sum = 0.0, a = 0.0, b = 0.0;
        for (size_t i = 0; i + lag < count; ++i) {
            sum += double(samples[i]) * samples[i + lag];
            a += double(samples[i]) * samples[i];
            b += double(samples[i + lag]) * samples[i + lag];
        }
        scores[lag] = a > 0.0 && b > 0.0 ? sum / std::sqrt(a * b) : 0.0;
    }
    for (size_t lag = low; lag <= high; ++lag) {
        if (scores[lag] > best) {
            best = scores[lag];
            bestLag = lag;
        }
    }
    // Parabolic interpolation around the best lag.
    const double l = scores[bestLag - 1], c = scores[bestLag], r = scores[bestLag + 1];
    const double denominator = l - 2.0 * c + r;
    return double(bestLag) + (denominator != 0.0 ? 0.5 * (l - r) / denominator : 0.0);
}

TEST_F(JackDevice, InstrumentPlaysANoteFromAMIDIInputAtItsPitch)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [&] {
        ASSERT_NO_FATAL_FAILURE(takeDeviceWithKeys());
        command(VE_ENGINE_INSTRUMENT_ADD);
        JackCapture capture{kCaptureFrames};
        ASSERT_NO_FATAL_FAILURE(startCapturing(capture));
        fake.send(keys, 0x90, 69, 110);  // A4, 440 Hz
        size_t end = 0;
        ASSERT_NO_FATAL_FAILURE(captureAfterNote(capture, end));

        const std::vector<float> left(capture.left().begin(), capture.left().begin() + long(end));
        const size_t onset = onsetOf(left, 1e-3f);
        ASSERT_GT(onset, size_t(kRate) / 16);
        ASSERT_LT(onset + size_t(kRate) / 4, left.size());
        // A block the loaded server dropped breaks the tone's phase in the capture: the
        // pitch is the median of short stretches, each about ten periods long.
        const double expected = kRate / 440.0;
        std::vector<double> periods;
        for (size_t from = onset + size_t(kRate) / 20; from + 1100 <= onset + size_t(kRate) / 4; from += 1100)
            periods.push_back(repetitionPeriod(left.data() + from, 1100, expected));
        std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
        EXPECT_NEAR(periods[periods.size() / 2], expected, expected * 0.01);
    });
}

// A server that goes away while the device is stopped still lets the engine shut down:
// PortAudio's JACK host API would stop the process if it were terminated then. In a child
// process of its own (started afresh, so the JACK clients' threads run in it), which keeps
// PortAudio's dead connection to itself.
TEST_F(JackDevice, AServerThatWentAwayLeavesTheShutDownWhole)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NO_FATAL_FAILURE(takeDeviceWithKeys());
    EXPECT_EXIT(
        {
            jack.stop();
            for (int waited = 0; waited < kWaitMs && !AudioHost::backend().serverGone(paJACK); waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const bool gone = AudioHost::backend().serverGone(paJACK);
            command(VE_ENGINE_SHUTDOWN);
            const bool left = logText().find("PortAudio is left as it is: its JACK server went away") != std::string::npos;
            std::_Exit(gone && left ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
