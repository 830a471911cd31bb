// The audio device list and the stream start against a scripted PortAudio: which devices
// are offered and how the rejected ones are logged, a failing PortAudio start-up, and a
// device whose first callback never comes.
#include <algorithm>
#include <chrono>

#include "EngineFixture.h"
#include "FakePortAudio.h"
#include "sadevices/DeviceManager.h"

using namespace varnel;

namespace {

// PortAudio's type id of PulseAudio, which older headers do not name.
constexpr int kPulseAudio = 16;

// Fixture that offers a scripted PortAudio to the engine; each test adds devices and sets the
// fake's results before VE_ENGINE_INITIALIZE, which enumerates them.
class AudioListing : public EngineFixture {
protected:
    // Two calls to the list command: the first, with no buffer, only reports the count; the second
    // fills that many entries. The resize trims the vector to the count the second call reports,
    // and a count of zero or less gives an empty list.
    std::vector<AudioDeviceListEntry> list()
    {
        int32_t count = 0;
        EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count), VE_RESULT_OK);
        std::vector<AudioDeviceListEntry> entries(size_t(count), AudioDeviceListEntry{});
        if (count > 0) {
            EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_LIST, entries.data(), &count, count), VE_RESULT_OK);
        }
        entries.resize(size_t(count > 0 ? count : 0));
        return entries;
    }
    static AudioDeviceRecord* record(int32_t id) { return DeviceManager::getInstance()->getAudioDeviceRecord(id); }
    static bool hasErrorLine(const std::string& log, const std::string& message)
    {
        // Walks every place where the message stands between a colon and a line end, so a longer
        // message that merely contains it does not match.
        for (size_t at = log.find(":" + message + "\n"); at != std::string::npos;
             at = log.find(":" + message + "\n", at + 1)) {
            // The line starts just after the newline before the match, or at offset 0 when the
            // match is on the first line; only a line beginning "E:" counts.
            const size_t start = log.rfind('\n', at);
            if (log.compare(start == std::string::npos ? 0 : start + 1, 2, "E:") == 0)
                return true;
        }
        return false;
    }

    // Scripted PortAudio that the engine reaches in place of the real library during these tests.
    FakePortAudio audio;
};

}  // namespace

TEST_F(AudioListing, OnlyStereoOutputsOfKnownHostAPIsAreOffered)
{
    using Device = FakePortAudio::Device;
    audio.add(Device{"Speakers", paALSA, 0, 2});                  // 0: output only
    audio.add(Device{"Microphone", paALSA, 2, 0});                // 1: input only, kept but not offered
    audio.add(Device{"Interface", paJACK, 2, 8});                 // 2: duplex
    audio.add(Device{"Mono", paALSA, 0, 1});                      // 3: one output
    audio.add(Device{"Nothing", paALSA, 0, 0});                   // 4: no channels
    audio.add(Device{"Old", paOSS, 0, 2});                        // 5: host API not supported
    audio.add(Device{"Gone", paALSA, 0, 2, true});                // 6: no information
    audio.add(Device{"", paALSA, 0, 2, false, true});             // 7: information without a name
    audio.add(Device{"Pulse", kPulseAudio, 0, 2});                // 8: output only
    ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);

    // The list's order is not part of what is checked, so entries are sorted by id first; of the
    // nine devices only ids 0, 2 and 8 pass.
    std::vector<AudioDeviceListEntry> entries = list();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, 0);
    EXPECT_STREQ(entries[0].name, "Speakers");
    // The list reports the engine's own host API codes rather than PortAudio's type ids: here ALSA
    // gives 20, JACK 22 and PulseAudio 21.
    EXPECT_EQ(entries[0].hostApiCode, 20);
    EXPECT_EQ(entries[1].id, 2);
    EXPECT_EQ(entries[1].hostApiCode, 22);
    EXPECT_EQ(entries[1].outputChannels, 8);
    EXPECT_EQ(entries[2].id, 8);
    EXPECT_EQ(entries[2].hostApiCode, 21);

    // Every device keeps its place, so ids stay PortAudio's indices.
    EXPECT_EQ(DeviceManager::getInstance()->getAudioDeviceCount(), 9);
    // Expected record for each of ids 0 to 7; id 8 is already checked through the list. A record
    // can be usable yet not offered (Microphone, Nothing), and a rejected device keeps its slot
    // with empty display name.
    struct Expected {
        int32_t id, kind, paInput, paOutput;
        bool usable, offered;
        const char* displayName;
    };
    const Expected expected[] = {
        {0, 1, -1, 0, true, true, "Speakers"},    {1, 0, 1, -1, true, false, "Microphone"},
        {2, 2, 2, 2, true, true, "Interface"},    {3, 1, -1, 3, false, false, "Mono"},
        {4, 0, -1, -1, true, false, "Nothing(BAD)"}, {5, 0, -1, -1, false, false, ""},
        {6, 0, -1, -1, false, false, ""},         {7, 0, -1, -1, false, false, ""},
    };
    for (const Expected& e : expected) {
        const AudioDeviceRecord* r = record(e.id);
        ASSERT_NE(r, nullptr) << e.id;
        EXPECT_EQ(r->kind, e.kind) << e.id;
        EXPECT_EQ(r->paInputDevice, e.paInput) << e.id;
        EXPECT_EQ(r->paOutputDevice, e.paOutput) << e.id;
        EXPECT_EQ(r->usable, e.usable) << e.id;
        EXPECT_EQ(r->offered, e.offered) << e.id;
        EXPECT_EQ(r->displayName, e.displayName) << e.id;
    }

    const std::string log = logText();
    // Each rejected device leaves its own line: the mono one at info level, the rest at error
    // level.
    EXPECT_TRUE(hasInfoLine(log, "mono output device, do not use!"));
    for (const char* line : {"This device is way screwed up!", "Dev:5 unsupported host API(7) skipping",
                             "Dev:6 pointer is null! skipping device",
                             "Dev:7 has caused an unknown exception while fetching info from it"})
        EXPECT_TRUE(hasErrorLine(log, line)) << line;
    // The count in the log includes every enumerated device, rejected ones too.
    EXPECT_NE(log.find("Found 9 :"), std::string::npos);
    // A choice of a device that is not offered is refused.
    EXPECT_NE(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 3), VE_RESULT_OK);
    EXPECT_NE(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 1), VE_RESULT_OK);
}

TEST_F(AudioListing, AFailedPortAudioStartLeavesNoAudioDevices)
{
    audio.add(FakePortAudio::Device{"Speakers"});
    // PortAudio start-up is made to fail; engine initialization still succeeds, only with no audio
    // devices.
    audio.initializeResult = paInternalError;
    ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(DeviceManager::getInstance()->getAudioDeviceCount(), 0);
    const std::string log = logText();
    // The expected lines echo the fake's error code and its count result, not a real device state.
    EXPECT_TRUE(hasErrorLine(log, "Pa_Initialize Error number: -9986 Error message: fake error -9986")) << log;
    EXPECT_TRUE(hasInfoLine(log, "Passed Pa_Initialize()"));
    EXPECT_TRUE(hasErrorLine(log, "ERROR: Pa_CountDevices returned -10000"));
    // With no device the start is refused.
    EXPECT_NE(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
}

// A device that starts but never calls back: the start gives up after 5000 ms, closes the
// stream and refuses; the engine is not playing. A device that does call back starts.
TEST_F(AudioListing, NoFirstCallbackWithinFiveSecondsRefusesTheStart)
{
    audio.add(FakePortAudio::Device{"Stuck"});
    // The stream starts but the fake never runs its callback, so the engine's wait for the first
    // block cannot end.
    audio.callbacks = FakePortAudio::Callbacks::Never;
    ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 0), VE_RESULT_OK);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_AUDIO_START_STOP_REFUSED);
    const auto waited = std::chrono::steady_clock::now() - before;
    // The lower bound just under 5000 ms shows the start waited its full time; the upper bound
    // leaves room for a loaded machine.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::milliseconds(15000));
    // One stream was started and, after the timeout, closed again.
    EXPECT_EQ(audio.startedStreams.load(), 1);
    EXPECT_EQ(audio.openStreams.load(), 0);
    uint8_t playing = 1;
    command(VE_ENGINE_AUDIO_ISPLAYING, &playing);
    EXPECT_EQ(playing, 0);
    const std::string log = logText();
    EXPECT_TRUE(hasErrorLine(log, "playReq TIMEOUT!!")) << log;
    // The refusal line must come later in the log than the timeout line.
    EXPECT_GT(log.find(":Stuck, has refused to start Playing\n"), log.find(":playReq TIMEOUT!!\n"));

    // Now the fake calls back on its own, so the same device starts; the stop then closes its
    // stream.
    audio.callbacks = FakePortAudio::Callbacks::Run;
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    EXPECT_EQ(audio.openStreams.load(), 1);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    EXPECT_EQ(audio.openStreams.load(), 0);
}
