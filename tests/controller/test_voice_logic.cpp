/*
 * Tests DX7VoiceLogic by recording every register write it makes and comparing the whole list with
 * the expected one. The fixture connects the logic to a RegisterRecorder as emulator 0 and sets
 * transpose 24. It also centres every pitch-envelope level at 50, so each expected pitch word
 * follows from the key alone. Helpers build the write list of a key-on in its fixed order: key
 * off, start pitch words (poly only), six operator levels, pitch words again, key on. Most tests
 * clear rec.writes after the setup key-ons, so only the writes of the step under test are
 * compared. The tests cover round-robin allocation over 16 voices, release of doubled keys,
 * sustain, the mono key stack, MPE voices owned by channel, and poly and alternate portamento.
 */
#include "controller/DX7VoiceLogic.h"
#include "framework/MasterSettings.h"

#include "RegisterRecorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Note pitches of keys 60, 62 and 64 at the fixture's transpose, as notePitch returns them; each
// two-key gap is 684.
constexpr int kPitch60 = 20136;
constexpr int kPitch62 = 20820;
constexpr int kPitch64 = 21504;

// Key-event data is the voice times 4 plus a ChipPort code; for example, voice 3 gives 12 plus
// kKeyOn, so each voice has its own group of four values.
uint8_t keyOnData(int voice) { return static_cast<uint8_t>(voice * 4 + ChipPort::kKeyOn); }
uint8_t keyOffData(int voice) { return static_cast<uint8_t>(voice * 4 + ChipPort::kKeyOff); }
constexpr uint16_t kKeyEvent = ChipPort::kEgsKeyEvent;

// One layer's voice logic with no transposition, centred pitch envelopes and operator 1
// (block 0) at full output level, writing to a recorder as emulator 0.
class VoiceLogicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every later write goes to the recorder, tagged as emulator 0.
        logic.connect(&rec, 0);
        // With transpose 24, key 60 gives kPitch60; the default of 60 gives the same pitch for key
        // 24, because key plus transpose is 84 in both cases.
        logic.transpose = 24;
        // Level 50 in every stage keeps the pitch envelope at 16384, so the envelope's part of
        // word A, 16384 - 7080, equals word B's 9304 and both pitch words match.
        for (VoiceSlot& v : logic.voices)
            for (int& level : v.pegLevel)
                level = 50;
        // Only operator 0 sounds: velocity 0 gives it level byte 15, and the other five operators
        // write 255.
        logic.operators[0].outputLevel = 99;
    }

    // The six operator-level writes of a key-on of `voice` at the fixture's levels.
    static std::vector<RegWriteRecord> levels(int voice)
    {
        // Operator order 0..5, matching the order in which keyOn writes the levels.
        std::vector<RegWriteRecord> out;
        for (int k = 0; k < 6; ++k)
            out.push_back(egs(operatorLevelReg(k, voice), k == 0 ? 15 : 255));
        return out;
    }

    // Mono with keys 60 and 64 held, the writes so far cleared.
    void monoHoldingTwoKeys()
    {
        // In mono the second key plays legato on voice 0, so only one voice holds a key and the
        // stack has two entries.
        logic.mono = 1;
        logic.keyOn(60, 0);
        logic.keyOn(64, 0);
        rec.writes.clear();
    }

    static void append(std::vector<RegWriteRecord>& to, const std::vector<RegWriteRecord>& more)
    {
        to.insert(to.end(), more.begin(), more.end());
    }

    // Both pitch words of `voice` set to `word`, high byte first.
    static std::vector<RegWriteRecord> words(int voice, int word)
    {
        // High byte first; for example, 0x7400 splits into 0x74 then 0x00.
        uint8_t hi = static_cast<uint8_t>(word >> 8);
        uint8_t lo = static_cast<uint8_t>(word & 0xFF);
        // Each voice has two pitch words, each word at two consecutive registers.
        const uint16_t a = voicePitchReg(voice), b = altPitchReg(voice);
        return {egs(a, hi), egs(a + 1, lo), egs(b, hi), egs(b + 1, lo)};
    }

    // A key-on of `voice` whose pitch words are `word`: key off, the start words (poly
    // only), levels, the key's words, key on.
    static std::vector<RegWriteRecord> keyOnSequence(int voice, int word, bool startWords)
    {
        // Every key-on starts with a key-off of the same voice, even when that voice is idle.
        std::vector<RegWriteRecord> out = {egs(kKeyEvent, keyOffData(voice))};
        // Mono and MPE key-ons pass false and skip this first copy of the words.
        if (startWords)
            append(out, words(voice, word));
        append(out, levels(voice));
        // The words are repeated after the levels, and the key-on event is always last.
        append(out, words(voice, word));
        out.push_back(egs(kKeyEvent, keyOnData(voice)));
        return out;
    }

    RegisterRecorder rec;
    DX7VoiceLogic logic;
};

} // namespace

// Keys 1 and 0 both clamp to pitch 0. zeroKeyIs40 makes key 0 play as key 40. With transpose 48,
// key 103 already sums to 151, the same sum as key 127 at the fixture's 24, so key 127 is clamped
// to that pitch.
TEST_F(VoiceLogicTest, NotePitchTransposesAndClamps)
{
    EXPECT_EQ(logic.notePitch(60), kPitch60);
    EXPECT_EQ(logic.notePitch(61), 20480);
    EXPECT_EQ(logic.notePitch(1), 0);
    EXPECT_EQ(logic.notePitch(0), 0);
    logic.zeroKeyIs40 = true;
    EXPECT_EQ(logic.notePitch(0), logic.notePitch(40));
    logic.transpose = 36; // one octave up
    EXPECT_EQ(logic.notePitch(48), kPitch60);
    logic.transpose = 48;
    EXPECT_EQ(logic.notePitch(127), logic.notePitch(103)); // clamped at key 127
    DX7VoiceLogic fresh;
    EXPECT_EQ(fresh.notePitch(24), kPitch60); // constructed with transpose 60
}

// Each notePitch call asks the source once, with the raw key, as the recorded list shows. A value
// of 100 adds 341, close to the 342 per key step between kPitch60 and kPitch62. A value of -50
// takes off 171. A huge value is bounded at +40960.
TEST_F(VoiceLogicTest, TuningSourceAddsCentsPerKey)
{
    struct Tuning : VSQ::NoteTuningSource {
        double getNoteTuning(uint32_t) override { return 0.0; }
        bool hasNoteTuning(uint32_t) override { return true; }
        double getNoteFrequency(uint32_t key) override
        {
            asked.push_back(key);
            return key == 60 ? 100.0 : (key == 62 ? -50.0 : 1e300);
        }
        std::vector<uint32_t> asked;
    } tuning;
    logic.tuningSource = &tuning;
    EXPECT_EQ(logic.notePitch(60), kPitch60 + 341);
    EXPECT_EQ(logic.notePitch(62), kPitch62 - 171);
    EXPECT_EQ(logic.notePitch(64), kPitch64 + 40960); // absurd host values are bounded
    EXPECT_EQ(tuning.asked, (std::vector<uint32_t>{60, 62, 64}));
}

// The return value is the voice chosen; the first key goes to voice 0, whose state records the
// key, its pitch and envelope stage 0.
TEST_F(VoiceLogicTest, FirstKeyOnWritesTheExactSequence)
{
    EXPECT_EQ(logic.keyOn(60, 0), 0);
    // Pitch word: 256 (master tune) + 16384 - 7080 + 20136 = 0x7400 for both words.
    const uint16_t pitch = voicePitchReg(0), alt = altPitchReg(0);
    std::vector<RegWriteRecord> want = {egs(kKeyEvent, keyOffData(0)), egs(pitch, 0x74), egs(pitch + 1, 0x00),
                                        egs(alt, 0x74), egs(alt + 1, 0x00)};
    append(want, levels(0));
    append(want, {egs(pitch, 0x74), egs(pitch + 1, 0x00), egs(alt, 0x74), egs(alt + 1, 0x00), egs(kKeyEvent, keyOnData(0))});
    EXPECT_EQ(rec.writes, want);
    EXPECT_EQ(want, keyOnSequence(0, 0x7400, true));
    EXPECT_TRUE(logic.voices[0].keyDown);
    EXPECT_EQ(logic.voices[0].key, 60);
    EXPECT_EQ(logic.voices[0].currentPitch, kPitch60);
    EXPECT_EQ(logic.voices[0].pegStage, 0);
    EXPECT_EQ(logic.lastPitch, kPitch60);
}

// Detune adds 3 per unit (-15 gives -45) and master tune adds 2 per unit (131 gives 262). Word A
// adds pegValue - 7080 + pitch; word B adds pitch + 9304.
TEST_F(VoiceLogicTest, PitchWordsCarryEnvelopeDetuneAndMasterTune)
{
    logic.voices[2].pegValue = 16384 + 1000;
    logic.layerDetune = -15;
    logic.masterTune = 131;
    EXPECT_EQ(logic.pitchWordA(2, kPitch60), -45 + 262 + 16384 + 1000 - 7080 + kPitch60);
    EXPECT_EQ(logic.pitchWordB(kPitch60), -45 + 262 + kPitch60 + 9304);
    // Very low pitches are held at zero before the offsets.
    logic.voices[2].pegValue = 0;
    // Here pegValue - 7080 + pitch is -7080 and pitch + 9304 is -10696; both are held at 0,
    // leaving only the two offsets.
    EXPECT_EQ(logic.pitchWordA(2, 0), -45 + 262);
    EXPECT_EQ(logic.pitchWordB(-20000), -45 + 262);

    // Fills four writes for voice 5: word A's high and low bytes, then word B's, at the two pitch
    // registers.
    DX7VoiceLogic::RegWrite w[4];
    logic.pitchWordRegisters(5, kPitch60, w);
    int b = logic.pitchWordB(kPitch60);
    EXPECT_EQ(w[0].address, voicePitchReg(5));
    EXPECT_EQ(w[1].address, voicePitchReg(5) + 1);
    EXPECT_EQ(w[2].address, altPitchReg(5));
    EXPECT_EQ(w[2].data, (b >> 8) & 0xFF);
    EXPECT_EQ(w[3].address, altPitchReg(5) + 1);
    EXPECT_EQ(w[3].data, b & 0xFF);
}

// Velocity code 0 is the loudest and gives level 4; code 127 gives 117, the same values the model
// tests derive.
TEST_F(VoiceLogicTest, VelocityCodeReachesTheLevels)
{
    logic.operators[0].velocitySens = 7;
    logic.keyOn(60, 0);
    logic.keyOn(62, 127);
    EXPECT_EQ(rec.dataAt(operatorLevelReg(0, 0)), (std::vector<uint8_t>{4}));
    EXPECT_EQ(rec.dataAt(operatorLevelReg(0, 1)), (std::vector<uint8_t>{117}));
}

// keyOff returns the voice it released and writes only that voice's key-off; stage 4 is the pitch
// envelope's release.
TEST_F(VoiceLogicTest, RoundRobinContinuesAfterARelease)
{
    EXPECT_EQ(logic.keyOn(60, 0), 0);
    rec.writes.clear();
    EXPECT_EQ(logic.keyOff(60), 0);
    EXPECT_EQ(rec.writes, (std::vector<RegWriteRecord>{egs(kKeyEvent, keyOffData(0))}));
    EXPECT_EQ(logic.voices[0].pegStage, 4);

    rec.writes.clear();
    // The search continues after voice 0 even though voice 0 is free again.
    EXPECT_EQ(logic.keyOn(62, 0), 1);
    // Word 256 + 9304 + 20820 = 0x76AC on voice 1's registers.
    std::vector<RegWriteRecord> want = keyOnSequence(1, 0x76AC, true);
    EXPECT_EQ(rec.writes, want);

    EXPECT_EQ(logic.keyOff(99), -1); // nobody holds it
    EXPECT_EQ(rec.writes, want);
}

// Starting at nextVoice 5, the keys take voices 5..15 and then wrap to 0..4.
TEST_F(VoiceLogicTest, SeventeenthKeyIsDroppedWithoutAWrite)
{
    logic.nextVoice = 5;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(logic.keyOn(40 + i, 0), (5 + i) & 15);
    EXPECT_EQ(logic.countKeysDown(), 16);
    rec.writes.clear();
    // With all 16 voices held, the key is dropped: it returns -1, writes nothing and leaves
    // nextVoice unchanged.
    EXPECT_EQ(logic.keyOn(100, 0), -1);
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_EQ(logic.nextVoice, 5);

    // A released voice is the next one taken, wherever the search stands.
    logic.keyOff(50); // voice 15
    // The search moves past the voice it takes, so it wraps to 0 after voice 15.
    EXPECT_EQ(logic.keyOn(100, 0), 15);
    EXPECT_EQ(logic.nextVoice, 0);
}

// By default one keyOff releases every voice on that key, newest first (voice 1, then voice 0),
// and returns the last voice released.
TEST_F(VoiceLogicTest, DoubledKeysReleaseTogetherOrOneByOne)
{
    EXPECT_EQ(logic.keyOn(60, 0), 0);
    EXPECT_EQ(logic.keyOn(60, 0), 1);
    rec.writes.clear();
    EXPECT_EQ(logic.keyOff(60), 0);
    EXPECT_EQ(rec.keyEvents(), (std::vector<uint8_t>{keyOffData(1), keyOffData(0)}));
    EXPECT_EQ(logic.countKeysDown(), 0);

    // With this flag off, each keyOff releases one voice, oldest first, and returns -1 once none
    // remain.
    logic.releaseAllOfKey = false;
    EXPECT_EQ(logic.keyOn(60, 0), 2);
    EXPECT_EQ(logic.keyOn(60, 0), 3);
    rec.writes.clear();
    EXPECT_EQ(logic.keyOff(60), 2);
    EXPECT_EQ(rec.keyEvents(), (std::vector<uint8_t>{keyOffData(2)}));
    EXPECT_EQ(logic.keyOff(60), 3);
    EXPECT_EQ(logic.keyOff(60), -1);
}

// With the pedal down, keyOff writes nothing and returns -1; the voice is marked sustained instead
// of keyDown.
TEST_F(VoiceLogicTest, SustainHoldsReleasedKeysUntilThePedalLifts)
{
    logic.keyOn(60, 0);
    logic.keyOn(64, 0);
    logic.setSustain(true);
    rec.writes.clear();
    EXPECT_EQ(logic.keyOff(60), -1);
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_TRUE(logic.voices[0].sustained);
    EXPECT_FALSE(logic.voices[0].keyDown);

    // A sustained voice counts as free: round robin takes it after the others.
    for (int i = 0; i < 14; ++i)
        logic.keyOn(70 + i, 0);
    EXPECT_EQ(logic.keyOn(90, 0), 0);
    EXPECT_FALSE(logic.voices[0].sustained);
    // The pedal is still down, so this release marks voice 0 sustained again.
    logic.keyOff(90);

    rec.writes.clear();
    logic.setSustain(false);
    // Only the one sustained voice gets a key-off when the pedal lifts.
    EXPECT_EQ(rec.writes, (std::vector<RegWriteRecord>{egs(kKeyEvent, keyOffData(0))}));
    EXPECT_FALSE(logic.voices[0].sustained);
    EXPECT_EQ(logic.voices[0].pegStage, 4);
    EXPECT_TRUE(logic.voices[1].keyDown); // still held: untouched
}

// Without the pedal, allNotesOff writes a key-off to all 16 voices in order, idle ones included.
TEST_F(VoiceLogicTest, AllNotesOffReleasesEveryVoiceOrMarksThemSustained)
{
    logic.keyOn(60, 0);
    rec.writes.clear();
    logic.allNotesOff();
    std::vector<uint8_t> all;
    for (int v = 0; v < 16; ++v)
        all.push_back(keyOffData(v));
    EXPECT_EQ(rec.keyEvents(), all);
    EXPECT_EQ(rec.writes.size(), 16u);

    logic.keyOn(60, 0);
    logic.setSustain(true);
    rec.writes.clear();
    // With the pedal down, every voice is marked sustained instead, so the pedal lift writes the
    // same 16 key-offs.
    logic.allNotesOff();
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_EQ(logic.countKeysDown(), 0);
    logic.setSustain(false);
    EXPECT_EQ(rec.keyEvents(), all);
}

// In mono the first key does a full key-on without start words. Later keys only move voice 0's
// target pitch, and with portaTime 0 the current pitch follows at once. None of these pitch moves
// writes a register.
TEST_F(VoiceLogicTest, MonoPlaysLegatoFromAKeyStack)
{
    logic.mono = 1;
    EXPECT_EQ(logic.keyOn(60, 0), 0);
    EXPECT_EQ(rec.writes, keyOnSequence(0, 0x7400, false));

    rec.writes.clear();
    EXPECT_EQ(logic.keyOn(64, 0), -1); // legato: pitch only
    // Set because the new key is above the one before.
    EXPECT_TRUE(logic.monoUp);
    EXPECT_EQ(logic.voices[0].targetPitch, kPitch64);
    EXPECT_EQ(logic.voices[0].currentPitch, kPitch64);
    EXPECT_EQ(logic.keyOn(62, 0), -1); // below the highest while going up: held, not played
    EXPECT_EQ(logic.voices[0].targetPitch, kPitch64);
    EXPECT_EQ(logic.countHeldKeys(), 3);

    EXPECT_EQ(logic.keyOff(64), -1); // back to the highest key still held
    EXPECT_EQ(logic.voices[0].targetPitch, kPitch62);
    EXPECT_EQ(logic.voices[0].currentPitch, kPitch62);
    EXPECT_EQ(logic.keyOff(62), -1);
    EXPECT_EQ(logic.voices[0].currentPitch, kPitch60);
    EXPECT_TRUE(rec.writes.empty());

    // Only releasing the last held key writes the key-off; a second release finds nothing and
    // returns -1.
    EXPECT_EQ(logic.keyOff(60), 0);
    EXPECT_EQ(rec.writes, (std::vector<RegWriteRecord>{egs(kKeyEvent, keyOffData(0))}));
    EXPECT_FALSE(logic.voices[0].keyDown);
    EXPECT_EQ(logic.keyOff(60), -1);
}

TEST_F(VoiceLogicTest, MonoGoingDownFollowsTheLowestKey)
{
    logic.mono = 1;
    logic.keyOn(64, 0);
    logic.keyOn(60, 0);
    // The second key was lower, so the direction is down and the lowest held key plays.
    EXPECT_FALSE(logic.monoUp);
    EXPECT_EQ(logic.keyOn(62, 0), -1); // above the lowest: held only
    EXPECT_EQ(logic.voices[0].targetPitch, kPitch60);
    logic.keyOff(60);
    EXPECT_EQ(logic.voices[0].targetPitch, kPitch62);
}

// With a portamento time, a legato key changes only the target; currentPitch stays for
// portamentoStep to move.
TEST_F(VoiceLogicTest, MonoPortamentoLeavesThePitchToTheGlide)
{
    logic.mono = 1;
    logic.portaTime = 50;
    logic.keyOn(60, 0);
    EXPECT_EQ(logic.voices[0].currentPitch, kPitch60);
    logic.keyOn(64, 0);
    EXPECT_EQ(logic.voices[0].targetPitch, kPitch64);
    EXPECT_EQ(logic.voices[0].currentPitch, kPitch60);
}

// A mono release under the pedal is deferred and flagged, then written when the pedal lifts.
TEST_F(VoiceLogicTest, MonoReleaseWaitsForTheSustainPedal)
{
    logic.mono = 1;
    logic.keyOn(60, 0);
    logic.setSustain(true);
    rec.writes.clear();
    EXPECT_EQ(logic.keyOff(60), -1);
    EXPECT_TRUE(logic.monoReleasePending);
    EXPECT_TRUE(rec.writes.empty());
    logic.setSustain(false);
    EXPECT_EQ(rec.writes, (std::vector<RegWriteRecord>{egs(kKeyEvent, keyOffData(0))}));
    EXPECT_FALSE(logic.monoReleasePending);

    // A new key before the pedal lifts cancels the pending release.
    logic.keyOn(60, 0);
    logic.setSustain(true);
    logic.keyOff(60);
    logic.keyOn(62, 0);
    rec.writes.clear();
    logic.setSustain(false);
    EXPECT_TRUE(rec.writes.empty());
}

// Unlike poly, mono allNotesOff writes a single key-off for voice 0 and empties the stack.
TEST_F(VoiceLogicTest, MonoAllNotesOffEmptiesTheStack)
{
    monoHoldingTwoKeys();
    logic.allNotesOff();
    EXPECT_EQ(rec.writes, (std::vector<RegWriteRecord>{egs(kKeyEvent, keyOffData(0))}));
    EXPECT_EQ(logic.countHeldKeys(), 0);
}

// In MPE mode the caller names the voice, and the key no longer picks it; success returns true. A
// key on a busy voice only moves its pitch and returns false. keyOffVoice ignores the key, and
// voices outside 0..15 are refused.
TEST_F(VoiceLogicTest, MpeChannelOwnsItsVoice)
{
    logic.mpe = true;
    EXPECT_TRUE(logic.keyOnVoice(3, 60, 0));
    EXPECT_EQ(rec.writes, keyOnSequence(3, 0x7400, false));

    EXPECT_TRUE(logic.keyOnVoice(2, 60, 0)); // same key, other channel: its own voice
    rec.writes.clear();
    EXPECT_FALSE(logic.keyOnVoice(3, 64, 0)); // the channel's voice is busy: pitch only
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_EQ(logic.voices[3].currentPitch, kPitch64);

    EXPECT_TRUE(logic.keyOffVoice(3, 12)); // whatever the key
    EXPECT_EQ(rec.writes, (std::vector<RegWriteRecord>{egs(kKeyEvent, keyOffData(3))}));
    EXPECT_TRUE(logic.voices[2].keyDown);

    EXPECT_FALSE(logic.keyOnVoice(16, 60, 0));
    EXPECT_FALSE(logic.keyOnVoice(-1, 60, 0));
    EXPECT_FALSE(logic.keyOffVoice(16, 60));
}

// A new key on a sustained voice takes it back without writes and clears sustained. The pedal lift
// then leaves it alone, and only keyOffVoice ends it.
TEST_F(VoiceLogicTest, MpeSustainedVoiceIsTakenBackWithoutRetrigger)
{
    logic.mpe = true;
    logic.keyOnVoice(4, 60, 0);
    logic.setSustain(true);
    EXPECT_FALSE(logic.keyOffVoice(4, 60));
    rec.writes.clear();
    EXPECT_FALSE(logic.keyOnVoice(4, 62, 0));
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_TRUE(logic.voices[4].keyDown);
    EXPECT_EQ(logic.voices[4].targetPitch, kPitch62);
    // The key holds the voice again: lifting the pedal leaves it sounding, and only the
    // key's own release ends it.
    EXPECT_FALSE(logic.voices[4].sustained);
    logic.setSustain(false);
    EXPECT_TRUE(rec.keyEvents().empty());
    EXPECT_TRUE(logic.keyOffVoice(4, 62));
    EXPECT_EQ(rec.keyEvents(), (std::vector<uint8_t>{keyOffData(4)}));
}

// With portamento the new voice's words are written once, from lastPitch (kPitch60 gives 0x74 and
// 0x00). currentPitch starts there, targetPitch is the new key, and lastPitch then moves to it.
TEST_F(VoiceLogicTest, PolyPortamentoGlidesFromTheLastKey)
{
    logic.portaTime = 50;
    logic.keyOn(60, 0);
    rec.writes.clear();
    EXPECT_EQ(logic.keyOn(64, 0), 1);
    // Pitch words only once, from the previous key; the control step glides from there.
    EXPECT_EQ(rec.dataAt(voicePitchReg(1)), (std::vector<uint8_t>{0x74}));
    EXPECT_EQ(rec.dataAt(altPitchReg(1) + 1), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(logic.voices[1].currentPitch, kPitch60);
    EXPECT_EQ(logic.voices[1].targetPitch, kPitch64);
    EXPECT_EQ(logic.lastPitch, kPitch64);

    // With the switch off there is no glide: the pitch jumps and both copies of the words are
    // written, two bytes at the high register.
    logic.portaSwitch = false; // pedal off: jump
    logic.keyOn(62, 0);
    EXPECT_EQ(logic.voices[2].currentPitch, kPitch62);
    EXPECT_EQ(rec.dataAt(voicePitchReg(2)).size(), 2u);
}

// In alternate mode a key-on retargets every voice not holding a key, and no pitch word is
// written. Voice 1 starts from 11944, the idle pitch resetVoices also sets.
TEST_F(VoiceLogicTest, AlternatePortamentoRetargetsEveryFreeVoice)
{
    logic.portaTime = 50;
    logic.portaAltMode = true;
    logic.keyOn(60, 0);
    logic.keyOn(64, 1);
    for (int v = 2; v < 16; ++v)
        EXPECT_EQ(logic.voices[v].targetPitch, kPitch64);
    EXPECT_EQ(logic.voices[0].targetPitch, kPitch60); // held: keeps its key
    EXPECT_EQ(logic.voices[1].currentPitch, 11944);   // no jump: glides from where it was
    for (int v = 0; v < 2; ++v) {
        EXPECT_TRUE(rec.dataAt(voicePitchReg(v)).empty());
        EXPECT_TRUE(rec.dataAt(altPitchReg(v)).empty());
    }
    EXPECT_EQ(rec.keyEvents(), (std::vector<uint8_t>{keyOffData(0), keyOnData(0), keyOffData(1), keyOnData(1)}));
}

// resetVoices writes nothing but clears the mono stack and direction and returns every voice to
// pitch 11944. The controller maps 127 to 99, 64 to 50 and 0 to 0. Time 0 gives rate byte 255, the
// largest step that portamentoStep takes per tick.
TEST_F(VoiceLogicTest, ResetAndPortamentoController)
{
    monoHoldingTwoKeys();
    logic.resetVoices();
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_EQ(logic.countHeldKeys(), 0);
    EXPECT_FALSE(logic.monoUp);
    EXPECT_EQ(logic.voices[0].currentPitch, 11944);
    EXPECT_FALSE(logic.voices[0].keyDown);

    logic.setPortaTimeFromController(127);
    EXPECT_EQ(logic.portaTime, 99);
    logic.setPortaTimeFromController(64);
    EXPECT_EQ(logic.portaTime, 50);
    logic.setPortaTimeFromController(0);
    EXPECT_EQ(logic.portaTime, 0);
    EXPECT_EQ(logic.portamentoRateByte(), 255);
}
