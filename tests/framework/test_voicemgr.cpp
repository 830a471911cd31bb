// Voice manager: allocation, stealing, protection, mono note stack, pedals, pitch and gain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/VoiceManager.h"

using VSQ::VoiceManager;

namespace {

// One listener call as the tests compare it. value holds the velocity for starts and releases, and
// 0 for steals and returns.
struct Event {
    std::string kind;
    uint64_t voice;
    int key;
    int value;
    bool operator==(const Event& o) const
    {
        return kind == o.kind && voice == o.voice && key == o.key && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << e.kind << "(" << e.voice << "," << e.key << "," << e.value << ")";
}

class Recorder : public VSQ::VoiceListener {
public:
    std::vector<Event> events;
    int pitchChanges = 0;
    int gainChanges = 0;
    int allReleased = 0;
    int expressions = 0;

    void voiceStarted(uint64_t, uint64_t v, uint8_t key, uint8_t vel) override { events.push_back({"start", v, key, vel}); }
    // The retrigger flag separates a steal (a new key taking the voice) from a return to a
    // still-held key on a mono voice.
    void voiceRetriggered(uint64_t, uint64_t v, uint8_t key, uint8_t, bool retrigger) override
    {
        events.push_back({retrigger ? "steal" : "return", v, key, 0});
    }
    void voiceReleased(uint64_t, uint64_t v, uint8_t key, uint8_t vel) override { events.push_back({"release", v, key, vel}); }
    void voiceKilled(uint64_t, uint64_t, uint8_t) override {}
    void voicePitchChanged(uint64_t, uint64_t) override { ++pitchChanges; }
    void voiceAmplitudeChanged(uint64_t, uint64_t) override { ++gainChanges; }
    void allVoicesReleased(uint64_t) override { ++allReleased; }
    void voiceExpressionChanged(uint64_t, uint64_t) override { ++expressions; }

    void clear()
    {
        events.clear();
        pitchChanges = gainChanges = allReleased = expressions = 0;
    }
};

class VoiceManagerTest : public ::testing::Test {
protected:
    // Polyphony is set before init, the modes after it, and the recorder is cleared last, so only
    // events caused by the test body are compared.
    void setUp(uint64_t polyphony, int32_t steal = VoiceManager::StealOldest, int32_t protect = VoiceManager::ProtectNone)
    {
        vm.setPolyphony(polyphony);
        vm.init(&rec, 7);
        vm.setStealMode(steal);
        vm.setProtectMode(protect);
        rec.clear();
    }
    // Channel -1 and ModeKey make these key-based notes with no channel attached.
    void on(int key, uint8_t vel = 100) { vm.noteOnEx(key, vel, -1, VoiceManager::ModeKey); }
    void off(int key) { vm.noteOffEx(key, 0, -1, VoiceManager::ModeKey); }
    const Event& last() const { return rec.events.back(); }

    VoiceManager vm;
    Recorder rec;
};

} // namespace

// Voices 0, 1 and 2 are handed out in order. Once keys 62 and 60 are released, voice 1 has been
// free the longest and is taken for key 70, leaving two gated voices.
TEST_F(VoiceManagerTest, FreeVoicesInOrderThenLongestReleased)
{
    setUp(3);
    on(60);
    on(62);
    on(64);
    EXPECT_EQ(rec.events, (std::vector<Event>{{"start", 0, 60, 100}, {"start", 1, 62, 100}, {"start", 2, 64, 100}}));
    EXPECT_EQ(vm.getGatedVoices(), 3);
    off(62);
    off(60);
    rec.clear();
    // Voice 1 was released first, so it is the free voice with the smallest time.
    on(70);
    EXPECT_EQ(last(), (Event{"start", 1, 70, 100}));
    EXPECT_EQ(vm.getGatedVoices(), 2);
}

// Each case uses a new four-voice manager. Keys 40, 50, 60 and 70 take voices 0..3, one voice is
// released and then taken again by key 80, and key 90 must then steal. StealFirst always takes
// voice 0. StealOldest skips the re-taken voice, so it takes voice 1 when voice 0 was re-taken.
// StealNewest takes the re-taken voice. StealNone and the unknown mode 7 drop the note.
TEST_F(VoiceManagerTest, StealModes)
{
    struct Case {
        int32_t steal;
        int releaseVoice; // voice released and taken again before the stealing note
        int expected;     // -1: the note is dropped
    };
    // After the set-up the voice times are: the re-taken voice newest, the rest in order 0..3.
    const Case cases[] = {
        {VoiceManager::StealFirst, 0, 0},  {VoiceManager::StealFirst, 1, 0},
        {VoiceManager::StealOldest, 0, 1}, {VoiceManager::StealOldest, 1, 0},
        {VoiceManager::StealNewest, 0, 0}, {VoiceManager::StealNewest, 1, 1},
        {VoiceManager::StealNone, 0, -1},  {7, 0, -1},
    };
    for (const Case& c : cases) {
        VoiceManager fresh;
        Recorder r;
        fresh.setPolyphony(4);
        fresh.init(&r, 7);
        fresh.setStealMode(c.steal);
        for (int k : {40, 50, 60, 70})
            fresh.noteOnEx(k, 90, -1, 0);
        fresh.noteOffEx(40 + 10 * c.releaseVoice, 0, -1, 0);
        fresh.noteOnEx(80, 90, -1, 0);
        ASSERT_EQ(r.events.back(), (Event{"start", uint64_t(c.releaseVoice), 80, 90}));
        r.clear();
        fresh.noteOnEx(90, 90, -1, 0);
        if (c.expected < 0) {
            EXPECT_TRUE(r.events.empty()) << "steal mode " << c.steal;
        } else {
            ASSERT_EQ(r.events.size(), 1u) << "steal mode " << c.steal;
            EXPECT_EQ(r.events[0], (Event{"steal", uint64_t(c.expected), 90, 0})) << "steal mode " << c.steal;
            EXPECT_EQ(fresh.voice(c.expected).key, 90);
        }
        // The key table records the note either way.
        EXPECT_EQ(fresh.key(90).velocity, 90);
    }
}

// With four voices and steal-oldest, the fifth key takes voice 0, so the log has four starts
// followed by one steal.
TEST_F(VoiceManagerTest, FifthNoteStealsOldestVoice)
{
    setUp(4, VoiceManager::StealOldest);
    for (int k : {60, 62, 64, 65, 67})
        on(k);
    EXPECT_EQ(last(), (Event{"steal", 0, 67, 0}));
    EXPECT_EQ(rec.events.size(), 5u);
    EXPECT_EQ(vm.getGatedVoices(), 4);
}

// With steal-oldest, voice 0 is the first choice unless protection rules it out. ProtectLowest
// shields the voice holding the lowest key, so with keys 40, 50, 60, 70 it takes voice 1, while
// with keys 50, 40, 60, 70 voice 0 holds 50 and is taken. ProtectHighest mirrors this, and
// ProtectNeverSteal drops the new note.
TEST_F(VoiceManagerTest, ProtectModes)
{
    struct Case {
        int32_t protect;
        std::vector<int> keys;
        int expected; // -1: dropped
    };
    const Case cases[] = {
        {VoiceManager::ProtectNone, {40, 50, 60, 70}, 0},
        {VoiceManager::ProtectNeverSteal, {40, 50, 60, 70}, -1},
        {VoiceManager::ProtectLowest, {40, 50, 60, 70}, 1},
        {VoiceManager::ProtectLowest, {50, 40, 60, 70}, 0},
        {VoiceManager::ProtectHighest, {70, 60, 50, 40}, 1},
        {VoiceManager::ProtectHighest, {40, 50, 60, 70}, 0},
        {9, {40, 50, 60, 70}, 0}, // an unknown mode protects nothing new: the steal mode decides
    };
    for (const Case& c : cases) {
        VoiceManager fresh;
        Recorder r;
        fresh.setPolyphony(4);
        fresh.init(&r, 7);
        fresh.setStealMode(VoiceManager::StealOldest);
        fresh.setProtectMode(c.protect);
        for (int k : c.keys)
            fresh.noteOnEx(k, 90, -1, 0);
        r.clear();
        fresh.noteOnEx(80, 90, -1, 0);
        if (c.expected < 0) {
            EXPECT_TRUE(r.events.empty()) << "protect mode " << c.protect;
        } else {
            ASSERT_EQ(r.events.size(), 1u) << "protect mode " << c.protect;
            EXPECT_EQ(r.events[0].voice, uint64_t(c.expected)) << "protect mode " << c.protect;
        }
    }
}

// Key 62 already sounds on voice 1, so striking it again reuses voice 1 as a steal, and the
// held-key count stays at 2.
TEST_F(VoiceManagerTest, RestrikingASoundingKeyReusesItsVoice)
{
    setUp(2, VoiceManager::StealOldest);
    on(60);
    on(62);
    rec.clear();
    on(62);
    EXPECT_EQ(rec.events, (std::vector<Event>{{"steal", 1, 62, 0}}));
    EXPECT_EQ(vm.getHeldKeys(), 2);
}

// A note id already in use restarts its own voice. Id 7 moves voice 0 to key 64 as a fresh start,
// and velocity 1.0 is logged as 127. Id -1 matches no voice.
TEST_F(VoiceManagerTest, NoteIdRestartsItsOwnVoice)
{
    setUp(2);
    vm.noteOn(60, 7, 0.5f);
    vm.noteOn(62, 8, 1.0f);
    EXPECT_EQ(vm.findVoiceByNoteId(8), 1);
    EXPECT_EQ(vm.findVoiceByNoteId(-1), -1);
    rec.clear();
    vm.noteOn(64, 7, 1.0f);
    EXPECT_EQ(rec.events, (std::vector<Event>{{"start", 0, 64, 127}}));
    EXPECT_EQ(vm.getGatedVoices(), 2);
}

// With one voice, key 64 steals voice 0 from 60. Releasing 64 returns the voice to the still-held
// 60 with its velocity of 100. Releasing 60 then releases the voice and reports all voices
// released once.
TEST_F(VoiceManagerTest, MonoReturnsToLastHeldKey)
{
    setUp(1, VoiceManager::StealOldest);
    on(60);
    on(64);
    EXPECT_EQ(last(), (Event{"steal", 0, 64, 0}));
    rec.clear();
    off(64);
    EXPECT_EQ(rec.events, (std::vector<Event>{{"return", 0, 60, 0}}));
    EXPECT_EQ(vm.voice(0).key, 60);
    EXPECT_EQ(vm.voice(0).velocity, 100);
    rec.clear();
    off(60);
    EXPECT_EQ(rec.events, (std::vector<Event>{{"release", 0, 60, 0}}));
    EXPECT_EQ(rec.allReleased, 1);
    EXPECT_EQ(vm.getGatedVoices(), 0);
}

// The voice returns to the most recent held key, 67 and then 60, and restores the velocity each of
// those keys was struck with.
TEST_F(VoiceManagerTest, MonoStackReturnsToMostRecentOfSeveral)
{
    setUp(1, VoiceManager::StealOldest);
    on(60, 10);
    on(67, 20);
    on(64, 30);
    rec.clear();
    off(64);
    EXPECT_EQ(last(), (Event{"return", 0, 67, 0}));
    EXPECT_EQ(vm.voice(0).velocity, 20);
    off(67);
    EXPECT_EQ(last(), (Event{"return", 0, 60, 0}));
    EXPECT_EQ(vm.voice(0).velocity, 10);
}

// Without stealing, key 64 starts nothing but is still counted as held.
TEST_F(VoiceManagerTest, MonoWithoutStealingKeepsTheFirstNoteButRecordsTheKey)
{
    setUp(1, VoiceManager::StealNone);
    on(60);
    rec.clear();
    on(64);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(vm.getHeldKeys(), 2);
    off(60);
    // The dropped key is held, so the voice returns to it.
    EXPECT_EQ(last(), (Event{"return", 0, 64, 0}));
}

// With two voices, both option getters read true even after being set to 0. Once polyphony is 1,
// option A reads the stored 0 as false, and option B reads 1 as true.
TEST_F(VoiceManagerTest, MonoOptionsMatterOnlyInMono)
{
    setUp(2);
    vm.setMonoOptionA(0);
    vm.setMonoOptionB(0);
    EXPECT_TRUE(vm.getMonoOptionA());
    EXPECT_TRUE(vm.getMonoOptionB());
    vm.setPolyphony(1);
    EXPECT_FALSE(vm.getMonoOptionA());
    vm.setMonoOptionB(1);
    EXPECT_TRUE(vm.getMonoOptionB());
}

TEST_F(VoiceManagerTest, SustainHoldsReleasedKeysUntilPedalUp)
{
    setUp(4);
    // The sustain pedal is CC 64; a value of 1 already counts as down.
    vm.controller(64, 1); // any non-zero value is down
    on(60);
    off(60);
    EXPECT_EQ(rec.events.size(), 1u);
    // The release of key 60 is deferred, so its voice stays gated and no release event is logged
    // yet.
    EXPECT_EQ(vm.getGatedVoices(), 1);
    // A key still held when the pedal lifts keeps sounding.
    on(62);
    vm.controller(64, 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{{"start", 0, 60, 100}, {"start", 1, 62, 100}, {"release", 0, 60, 0}}));
    off(62);
    EXPECT_EQ(last(), (Event{"release", 1, 62, 0}));
    EXPECT_EQ(rec.allReleased, 1);
}

// The sostenuto pedal captures only key 60, which was down when the pedal was pressed. CC 66 with
// value 0 lifts the pedal and releases key 60.
TEST_F(VoiceManagerTest, SostenutoHoldsOnlyKeysDownWhenPressed)
{
    setUp(4);
    on(60);
    vm.setSostenuto(true);
    on(64);
    off(60);
    off(64);
    // Key 64 came after the pedal and is released at once; key 60 is held.
    EXPECT_EQ(last(), (Event{"release", 1, 64, 0}));
    EXPECT_EQ(vm.getGatedVoices(), 1);
    vm.controller(66, 0);
    EXPECT_EQ(last(), (Event{"release", 0, 60, 0}));
    EXPECT_EQ(vm.getGatedVoices(), 0);
}

// Key 60 is caught by both pedals. Lifting sostenuto alone keeps it gated, and only lifting
// sustain as well releases it.
TEST_F(VoiceManagerTest, BothPedalsReleaseOnlyWhenBothAreUp)
{
    setUp(4);
    on(60);
    vm.setSostenuto(true);
    vm.setSustain(true);
    off(60);
    vm.setSostenuto(false);
    EXPECT_EQ(vm.getGatedVoices(), 1);
    vm.setSustain(false);
    EXPECT_EQ(last(), (Event{"release", 0, 60, 0}));
}

// CC 123 clears everything even with sustain down: no gated voices, no held keys, no last voice,
// voice keys set to kNoKey, and key pedal states cleared.
TEST_F(VoiceManagerTest, AllNotesOffKillsEverythingAndClearsKeys)
{
    setUp(4);
    vm.setSustain(true);
    on(60);
    on(62);
    vm.controller(123, 0);
    EXPECT_EQ(vm.getGatedVoices(), 0);
    EXPECT_EQ(vm.getHeldKeys(), 0);
    EXPECT_EQ(vm.getLastVoice(), -1);
    EXPECT_EQ(vm.voice(0).key, VoiceManager::kNoKey);
    EXPECT_EQ(vm.key(60).pedal.state(), 0);
}

// A polyphony of 17 is ignored, and setting the current value of 4 again keeps voice 0 on key 60.
// A new valid count of 8 clears every voice to key kNoKey and velocity 255.
TEST_F(VoiceManagerTest, PolyphonyAboveSixteenIsIgnored)
{
    setUp(4);
    on(60);
    vm.setPolyphony(17);
    EXPECT_EQ(vm.getPolyphony(), 4u);
    EXPECT_EQ(vm.voice(0).key, 60);
    vm.setPolyphony(4);
    EXPECT_EQ(vm.voice(0).key, 60);
    vm.setPolyphony(8);
    EXPECT_EQ(vm.getPolyphony(), 8u);
    EXPECT_EQ(vm.voice(0).key, VoiceManager::kNoKey);
    EXPECT_EQ(vm.voice(0).velocity, 255);
}

// Keys 128, 200, 255 and 300 start and release nothing, leave no held keys and match no voice.
TEST_F(VoiceManagerTest, KeysAbove127AreIgnored)
{
    setUp(4);
    on(128);
    on(300);
    off(200);
    vm.releaseKey(255);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(vm.getHeldKeys(), 0);
    EXPECT_EQ(vm.findVoiceByKey(200), -1);
}

// A velocity-0 note-on still sounds on the mono voice, but the key table holds that key as up.
// Once key 64 is released no key is held, so the voice releases instead of returning to 60 or 62.
TEST_F(VoiceManagerTest, HeldKeyCountFollowsVelocityEntries)
{
    setUp(1, VoiceManager::StealOldest);
    on(60, 0); // sounds, but the key table holds it as up
    EXPECT_EQ(vm.getHeldKeys(), 0);
    on(62, 100);
    on(62, 0);
    EXPECT_EQ(vm.getHeldKeys(), 0);
    on(64, 100);
    rec.clear();
    off(64);
    // No key is held any more: the mono voice is released instead of returning.
    EXPECT_EQ(rec.events, (std::vector<Event>{{"release", 0, 64, 0}}));
}

// Equal temperament around 440 Hz: key 0 gives 440 × 2^(-69/12) ≈ 8.1758 Hz and key 127 gives ≈
// 12543.85 Hz. Key 188 gives the same frequency as key 60.
TEST_F(VoiceManagerTest, EqualTemperedKeyFrequencies)
{
    EXPECT_NEAR(vm.getKeyFrequency(69), 440.0f, 1e-3);
    EXPECT_NEAR(vm.getKeyFrequency(0), 8.1758f, 1e-3);
    EXPECT_NEAR(vm.getKeyFrequency(127), 12543.85f, 0.01);
    EXPECT_NEAR(vm.getKeyFrequency(60 + 128), vm.getKeyFrequency(60), 1e-6);
}

// A bend of 0/64 is the centre value 8192, so nothing changes. A full bend of 1.0 over 200 cents
// recomputes both voices even though only one is sounding, and repeating 1.0 recomputes none. A
// master tune of -200 cents then cancels the bend, returning voice 0 to 440 Hz.
TEST_F(VoiceManagerTest, PitchBendRecomputesEveryVoiceOnlyOnChange)
{
    setUp(2);
    on(69);
    vm.setBendRange(200.0f);
    vm.setPitchBend14(0, 64); // centre: unchanged
    EXPECT_EQ(rec.pitchChanges, 0);
    vm.setPitchBend(1.0f);
    EXPECT_EQ(rec.pitchChanges, 2);
    EXPECT_NEAR(vm.getVoiceFrequency(0), 440.0f * std::pow(2.0f, 200.0f / 1200.0f), 1e-2);
    vm.setPitchBend(1.0f);
    EXPECT_EQ(rec.pitchChanges, 2);
    vm.setMasterTune(-200.0f);
    EXPECT_NEAR(vm.getVoiceFrequency(0), 440.0f, 1e-3);
    EXPECT_FLOAT_EQ(vm.getPitchCents(0), 0.0f);
}

// A channel bend of 0.25 with a per-note range of 4800 cents gives 1200 cents to the channel's
// voice. Channel 19 addresses channel 3 again, and since the value is the same nothing is
// recomputed. A channel with no voice only stores its bend.
TEST_F(VoiceManagerTest, ChannelBendFollowsTheChannelsVoice)
{
    setUp(2);
    vm.setPerNoteBendRange(4800.0f);
    vm.noteOnEx(60, 100, 3, VoiceManager::ModeChannel);
    EXPECT_EQ(vm.channel(3).voice, 0);
    vm.setChannelBend(3, 0.25f);
    EXPECT_FLOAT_EQ(vm.voice(0).perNoteBend, 1200.0f);
    EXPECT_EQ(rec.pitchChanges, 1);
    vm.setChannelBend(3 + 16, 0.25f); // same channel, same bend
    EXPECT_EQ(rec.pitchChanges, 1);
    vm.setChannelBend(5, 0.5f); // no voice: only stored
    EXPECT_EQ(rec.pitchChanges, 1);
    EXPECT_FLOAT_EQ(vm.channel(5).bend, 0.5f);
}

// Expression 0 sets the voice gain (0.5 here, with the amplitude left at 1), expression 1 is
// reported through voiceExpressionChanged, and expression 2 adds 100 cents of pitch. An unknown
// note id returns -1.
TEST_F(VoiceManagerTest, NoteExpressions)
{
    setUp(2);
    vm.noteOn(60, 42, 1.0f);
    EXPECT_EQ(vm.setNoteExpression(0, 42, 0.5f), 0);
    EXPECT_EQ(rec.gainChanges, 1);
    float amplitude = 0.0f;
    EXPECT_FLOAT_EQ(vm.getVoiceGain(0, amplitude), 0.5f);
    EXPECT_FLOAT_EQ(amplitude, 1.0f);
    EXPECT_EQ(vm.setNoteExpression(1, 42, 0.0f), 0);
    EXPECT_EQ(rec.expressions, 1);
    EXPECT_EQ(vm.setNoteExpression(2, 42, 100.0f), 0);
    EXPECT_FLOAT_EQ(vm.getPitchCents(0), 100.0f);
    EXPECT_EQ(vm.setNoteExpression(0, 43, 0.5f), -1);
}

// The amplitude action divides its value by the full scale of the resolution: 15 at 4 and 127 at
// 7, so a value of 3 gives 3/127 ≈ 0.0236 at resolution 7. Detune 50 plus a transpose of -1
// semitone gives -100 + 50 = -50 cents, with one pitch change per set value.
TEST_F(VoiceManagerTest, ParameterActionsDriveAmplitudeDetuneAndTranspose)
{
    for (int resolution : {4, 7}) {
        VoiceManager m;
        Recorder r;
        m.setPolyphony(2);
        m.init(&r, resolution);
        auto* amp = m.getParameterActions("VOICE AMPLITUDE");
        ASSERT_NE(amp, nullptr);
        ASSERT_EQ(amp->size(), 2u);
        float a = 0.0f;
        m.getVoiceGain(1, a);
        EXPECT_FLOAT_EQ(a, 1.0f); // the descriptor's default is full scale
        (*amp)[1].setValue(3.0f);
        m.getVoiceGain(1, a);
        EXPECT_FLOAT_EQ(a, 3.0f / (resolution == 4 ? 15.0f : 127.0f));
    }
    setUp(2);
    on(69);
    (*vm.getParameterActions("VOICE DETUNE"))[0].setValue(50.0f);
    (*vm.getParameterActions("VOICE TRANSPOSE"))[0].setValue(-1.0f);
    EXPECT_FLOAT_EQ(vm.getPitchCents(0), -50.0f);
    EXPECT_EQ(rec.pitchChanges, 2);
    EXPECT_EQ(vm.getParameterActions("VOICE PAN"), nullptr);
}

// The descriptors come out in the order amplitude, detune, transpose. The amplitude maximum is
// 127, and the detune options are 0x13.
TEST_F(VoiceManagerTest, PublishesItsThreeDescriptors)
{
    setUp(2);
    std::vector<ParameterInfo> out;
    vm.collectParameters(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_STREQ(out[0].name, "Voice Amplitude");
    EXPECT_STREQ(out[1].name, "Voice Detune");
    EXPECT_STREQ(out[2].name, "Voice Transpose");
    EXPECT_EQ(out[1].options, 0x13);
    EXPECT_FLOAT_EQ(out[0].max, 127.0f);
}

// A sensitivity of 0 gives a gain of 1 at any velocity. At 0.5, the test expects a gain of 0.5 +
// 0.5 × velocity/127 for the retriggered velocity of 1, which is about 0.5039.
TEST_F(VoiceManagerTest, VelocityGain)
{
    setUp(1);
    on(60, 127);
    vm.setVelocitySensitivity(0.0f);
    EXPECT_FLOAT_EQ(vm.getVelocityGain(0), 1.0f);
    vm.setVelocitySensitivity(0.5f);
    on(60, 0 + 1);
    EXPECT_NEAR(vm.getVelocityGain(0), 0.5f + 0.5f / 127.0f, 1e-6);
}
