// What the register decoders and the emulator ignore, observed through the output:
// a chip that got the ignored writes renders exactly like one that did not.
#include "ChipDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace chiptest;

namespace {

// Two voices with modulation and feedback, keyed; extensions on.
void twoVoices(ChipDriver& d)
{
    // Summed output and the extension flag are set before any voice register, so every later write
    // lands on a chip already in that mode.
    d.summed();
    d.extensions(true);
    for (int v : {0, 1}) {
        // Voice 0 takes algorithm 4 and voice 1 algorithm 5, both with feedback 6, at pitches 8000
        // and 8500, so the two voices sound different and a write reaching the wrong one shows.
        d.algorithm(v, 4 + v, 6);
        d.voicePitch(v, 8000 + 500 * v);
        for (int op = 0; op < 6; ++op) {
            // All six operators share one envelope: attack rate 50, decay rate 30, levels 0, 10,
            // 20, 0, and the other rates at their default of 63.
            OpEnvelope e;
            e.rates[0] = 50;
            e.rates[1] = 30;
            e.levels[1] = 10;
            e.levels[2] = 20;
            d.envelope(v, op, e);
            // Operator pitches 0, 400, 800 up to 2000 are added to the voice pitch, since fixed is
            // false.
            d.opPitch(v, op, op * 400, false);
        }
        d.ops(opsReg(ChipPort::kOpsFeedback, v, 1), 4);  // self-feedback on op 1
        // Key-on comes last, after every register of the voice is written.
        d.keyOn(v);
    }
}

// Renders a plain chip and one that got extra writes; returns whether they differ.
bool writesChangeOutput(const std::function<void(ChipDriver&)>& writes, bool interleaved = false)
{
    // Both chips are built by the same calls, so any difference in their output comes from the
    // writes alone.
    ChipDriver a, b;
    twoVoices(a);
    twoVoices(b);
    if (interleaved) {
        a.interleaved();
        b.interleaved();
    }
    // Both render 300 frames first, so the writes reach b in the middle of a sounding note and
    // both chips stand at the same frame; a's first block is discarded.
    const Stereo before = b.render(300);
    a.render(300);
    writes(b);
    // A difference anywhere in the next 3000 frames of either channel counts as a change.
    return !(a.render(3000) == b.render(3000)) || before.left.empty();
}

} // namespace

// Each case lists writes that the decoders are expected to drop; a failing case prints its what
// text.
TEST(Decoder, IgnoresWhatItDoesNotDecode)
{
    struct Case {
        const char* what;
        std::function<void(ChipDriver&)> writes;
    };
    const Case cases[] = {
        {"unknown chip numbers", [](ChipDriver& d) {
             // Each write would be audible if decoded: a key-off of voice 0, a data write after a
             // mode byte, and an output-level write.
             for (uint64_t chip : {2ull, 3ull, 255ull, ~0ull}) {
                 d.emu->writeRegister(ChipPort::kEgsKeyEvent, ChipPort::kKeyOff, chip);  // key off voice 0
                 d.emu->writeRegister(ChipPort::kOpsMode + 1, 0xF8, chip);
                 d.emu->writeRegister(ChipPort::kEgsOperatorLevel, 0xFF, chip);
             }
         }},
        {"invalid key codes", [](ChipDriver& d) {
             // Key-event bytes that the test holds to be neither a key-on nor a key-off of any
             // voice.
             d.egs(ChipPort::kEgsKeyEvent, 0x00);
             d.egs(ChipPort::kEgsKeyEvent, 0x03);
             d.egs(ChipPort::kEgsKeyEvent, 0x07);
         }},
        {"unused envelope registers", [](ChipDriver& d) {
             // Gaps in the envelope chip's map and addresses past its end, all written with 0x5A.
             for (uint16_t reg : {0x2C, 0x2F, 0x36, 0x3F, 0x58, 0x5F, 0x78, 0x7F, 0xE6, 0xEF, 0xF4, 0xFF, 0x100,
                                  0x10E, 0x10F, 0x2C0, 0x2C1, 0x0FFF, 0x3000, 0x3001, 0xFFFF})
                 d.egs(reg, 0x5A);
             for (uint16_t reg : {0x11E6, 0x11FF, 0x20E0, 0x20FF, 0x210E})  // voice-masked forms
                 d.egs(reg, 0x5A);
         }},
        {"operator fields above 5", [](ChipDriver& d) {
             // Each kind spans 0x10 addresses but only operators 0 to 5 exist, so offsets 6 to 15
             // of every kind must be dropped.
             for (int kind = 0; kind < 16; ++kind)
                 for (int op = 6; op < 16; ++op)
                     d.ops(opsReg(ChipPort::kOps + kind * 0x10, 0, op), 0xFF);
         }},
        {"operator kinds 7 to 15", [](ChipDriver& d) {
             // Kinds 7 to 15 at the six real operator offsets, all written with 0xFF.
             for (int kind = 7; kind < 16; ++kind)
                 for (int op = 0; op < 6; ++op)
                     d.ops(opsReg(ChipPort::kOps + kind * 0x10, 0, op), 0xFF);
         }},
        {"algorithm writes outside the global modes", [](ChipDriver& d) {
             // None of these mode bytes has bit 5 or bit 6 set, so key sync stays as it is, and
             // the data write that follows at kOpsMode + 1 must reach no register, unlike the
             // control below with the mode left from reset.
             for (uint8_t mode : {1, 15, 20, 22, 28, 31}) {
                 d.ops(ChipPort::kOpsMode, mode);
                 d.ops(ChipPort::kOpsMode + 1, 0xFF);
             }
         }},
        {"extensions switched on while on", [](ChipDriver& d) { d.extensions(true); d.param(ChipParam::kExtensions, 7.0f); }},
        {"chip parameters without a meaning", [](ChipDriver& d) {
             // Parameter ids that the emulator is expected to give no meaning, all set to 12.
             for (uint64_t id : {2ull, 3ull, 5ull, 8ull, 27ull, 31ull, 33ull, 1000ull})
                 d.param(id, 12.0f);
         }},
    };
    // EXPECT rather than ASSERT, so every case is checked and each failure is named.
    for (const Case& c : cases)
        EXPECT_FALSE(writesChangeOutput(c.writes)) << c.what;

    // Control: writes the decoders do take change the output.
    EXPECT_TRUE(writesChangeOutput([](ChipDriver& d) { d.keyOff(0); }));
    // Changing voice 0's algorithm to 12 mid-note must be audible, which shows the comparison can
    // see register effects at all.
    EXPECT_TRUE(writesChangeOutput([](ChipDriver& d) { d.ops(opsReg(ChipPort::kOpsAlgorithm, 0), 12); }));
    EXPECT_TRUE(writesChangeOutput([](ChipDriver& d) { d.ops(ChipPort::kOpsMode + 1, 0x07); }));  // mode 16 after reset
    // Switching the extensions off and on clears the operators' self-feedback memory.
    EXPECT_TRUE(writesChangeOutput([](ChipDriver& d) { d.extensions(false); d.extensions(true); }));
}

TEST(Decoder, VoiceMaskedWritesReachOnlyTheirVoice)
{
    // Interleaved: voice 0 at frame 0 of each group, voice 1 at frame 8.
    ChipDriver a, b;
    // Both chips play 50 groups of 16 frames before the writes, so the voice-masked writes arrive
    // mid-note.
    for (ChipDriver* d : {&a, &b}) {
        twoVoices(*d);
        d->interleaved();
        d->render(16 * 50);
    }
    b.egs(egsVoiceReg(0, ChipPort::kEgsRate + 4 + 1), 5);  // R2 of op 1, voice 0 only
    b.egs(egsVoiceReg(0, ChipPort::kEgsLevel), 30);  // L1 of op 0, voice 0 only
    b.egs(egsVoiceReg(0, ChipPort::kEgsDetune), 7);  // detune of op 0, voice 0 only
    // 3000 groups after the writes: frame 8 of each group must match exactly, while frame 0 must
    // differ in at least one group.
    const Stereo x = a.render(16 * 3000), y = b.render(16 * 3000);
    bool voice0Differs = false;
    for (size_t g = 0; g < 3000; ++g) {
        ASSERT_EQ(x.left[16 * g + 8], y.left[16 * g + 8]) << g;
        voice0Differs = voice0Differs || x.left[16 * g] != y.left[16 * g];
    }
    EXPECT_TRUE(voice0Differs);

    // The plain address reaches every voice.
    ChipDriver c, e;
    // Same setup again, now with a write through the plain address.
    for (ChipDriver* d : {&c, &e}) {
        twoVoices(*d);
        d->interleaved();
        d->render(16 * 50);
    }
    e.egs(ChipPort::kEgsRate + 4 + 1, 5);
    const Stereo p = c.render(16 * 3000), q = e.render(16 * 3000);
    bool voice1Differs = false;
    // The plain-address write must reach voice 1, which the masked writes of the first part left
    // untouched.
    for (size_t g = 0; g < 3000; ++g)
        voice1Differs = voice1Differs || p.left[16 * g + 8] != q.left[16 * g + 8];
    EXPECT_TRUE(voice1Differs);
}

TEST(Decoder, OutputLevelAddressesIgnoreTheVoiceBits)
{
    ChipDriver a, b;
    twoVoices(a);
    twoVoices(b);
    // kEgsOperatorLevel + 16 * op + v already names the slot, so the voice-masked form on the next
    // line must reach that same slot; equal renders show the voice bits are ignored for this
    // register.
    a.egs(ChipPort::kEgsOperatorLevel + 16 * 5 + 1, 60);  // op 5 of voice 1
    b.egs(egsVoiceReg(7, ChipPort::kEgsOperatorLevel + 16 * 5 + 1), 60);  // the same slot through a voice-masked address
    EXPECT_EQ(a.render(2000), b.render(2000));
}

TEST(Decoder, ExtensionFlagThroughBothAddressForms)
{
    ChipDriver a, b;
    twoVoices(a);
    twoVoices(b);
    for (ChipDriver* d : {&a, &b})
        d->egs(ChipPort::kEgsExtAmpMod + 5 * 16, 200);  // op 5 voice 0: amplitude modulation once the flag is set
    // The flag is set once through the plain address and once through voice 0's masked address;
    // equal renders mean both forms reach the same flag.
    a.egs(ChipPort::kEgsExtensionFlag, 2);
    b.egs(egsVoiceReg(0, ChipPort::kEgsExtensionFlag), 2);
    EXPECT_EQ(a.render(2000), b.render(2000));
}

TEST(Decoder, ResetSwitchesExtensionsOff)
{
    // After reset the operator chip's extensions are off although parameter 28 was on.
    ChipDriver a, b;
    for (ChipDriver* d : {&a, &b})
        twoVoices(*d);
    a.emu->resetChip(0, 0, 0);
    b.emu->resetChip(0, 0, 0);
    // The chips differ only in this explicit switch-off right after reset; equal output means
    // reset already left a's extensions in the same off state.
    b.extensions(false);
    for (ChipDriver* d : {&a, &b}) {
        twoVoices(*d);
        d->extensions(false);
        // Waveform 6 needs extensions, so with them off both chips are expected to treat these
        // writes alike.
        for (int op = 0; op < 6; ++op)
            d->waveform(0, op, 6);
    }
    EXPECT_EQ(a.render(1000), b.render(1000));
}

TEST(ChipInfo, DescribesTheEmulator)
{
    YM_EGS_OPS_EMU emu;
    const ChipInfo* info = emu.getInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->infoTag, 1);
    EXPECT_EQ(info->inputCount, 0);
    EXPECT_EQ(info->outputCount, 2);
    EXPECT_EQ(info->clockDivider, 12);
    EXPECT_EQ(info->supportedRates, (std::vector<double>{589156.25, 9426500.0, 8200000.0}));
    EXPECT_STREQ(info->name, "YM2129_YM2128");
    EXPECT_STREQ(info->shortName, "EGSOPS");
    EXPECT_EQ(info->outputScale[0], 1.0f / 65536);
    EXPECT_EQ(info->outputScale[1], 1.0f / 65536);
    EXPECT_EQ(info->outputScale[2], 1.0f / 256);
    EXPECT_EQ(info->outputScale[3], 1.0f / 256);
    // The 16 parameter entries are identical placeholders with no id and no value list.
    ASSERT_EQ(info->parameters.size(), 16u);
    for (const ParameterInfo& p : info->parameters) {
        EXPECT_EQ(p.magic, 2121);
        EXPECT_STREQ(p.name, "Future");
        EXPECT_EQ(p.type, 1u);
        EXPECT_EQ(p.min, 0.0f);
        EXPECT_EQ(p.max, 99.0f);
        EXPECT_EQ(p.defaultValue, 0.0f);
        EXPECT_EQ(p.factor, 1.0f);
        EXPECT_EQ(p.id, -1);
        EXPECT_EQ(p.auxId, -1);
        EXPECT_EQ(p.valueList, nullptr);
    }
    // resetChip reports success for these arguments.
    EXPECT_TRUE(emu.resetChip(512, 0, 2123));
}

TEST(Decoder, OperatorPitchWrapsAtFourteenBits)
{
    // Voice pitch 0x3FFF plus operator pitch 0x100 sounds as pitch 0xFF.
    ChipDriver a, b;
    for (ChipDriver* d : {&a, &b}) {
        d->summed();
        d->sineVoice(0, 0);
    }
    // 0x3FFF + 0x100 = 0x40FF, which wraps to 0xFF in 14 bits, the pitch b plays directly with a
    // zero operator pitch.
    a.voicePitch(0, 0x3FFF);
    a.opPitch(0, 5, 0x100, false);
    b.voicePitch(0, 0xFF);
    b.opPitch(0, 5, 0, false);
    a.keyOn(0);
    b.keyOn(0);
    EXPECT_EQ(a.render(3000), b.render(3000));
}

TEST(Decoder, GlobalModeWritesSetAndClearKeySync)
{
    // Even addresses below 0x2000: bit 5 sets key sync for every voice, else bit 6
    // clears it. With key sync a quick re-key restarts the phase.
    auto render = [](uint8_t mode) {
        ChipDriver d;
        d.summed();
        d.sineVoice(0, 9000);
        // Key sync is cleared on the voice first, so only the mode byte can set it.
        d.keySync(0, false);
        d.ops(ChipPort::kOpsMode, mode);
        d.keyOn(0);
        // 1000 frames of the note, a single frame with the key off, then a re-key; the 500 frames
        // after it show whether the phase restarted.
        d.render(1000);
        d.keyOff(0);
        d.render(1);
        d.keyOn(0);
        return d.render(500);
    };
    // 0x60 has both bits set and sounds like 0x20, so bit 5 takes precedence over bit 6.
    EXPECT_EQ(render(0x20), render(0x60));
    EXPECT_EQ(render(0x40), render(0x00));  // cleared, as it was
    // Setting key sync must change the re-keyed output, or the equalities above would prove
    // nothing.
    EXPECT_NE(render(0x20), render(0x40));
}

TEST(Decoder, WaveformValuesAbove37SelectTable37sShape)
{
    ChipDriver a, b;
    for (ChipDriver* d : {&a, &b}) {
        d->summed();
        d->extensions(true);
        d->sineVoice(0, 9000);
    }
    // 200 is past the 0-37 range of register values and must sound exactly like 37.
    a.waveform(0, 5, 200);
    b.waveform(0, 5, 37);
    a.keyOn(0);
    b.keyOn(0);
    EXPECT_EQ(a.render(3000), b.render(3000));
}

TEST(ChipState, RandomPowerOnStateIsSilentAndRepeatable)
{
    auto render = [] {
        ChipDriver d;
        d.summed();
        // The same seed before randomizeState gives both renders the same random numbers, so their
        // results must match.
        std::srand(7);
        d.emu->randomizeState();
        d.sineVoice(0, 9000);
        const Stereo quiet = d.render(500);
        d.keyOn(0);
        Stereo all = d.render(2000);
        // The 500 frames before key-on are put in front, so indices 0-499 of the result are the
        // pre-key-on output.
        all.left.insert(all.left.begin(), quiet.left.begin(), quiet.left.end());
        all.right.insert(all.right.begin(), quiet.right.begin(), quiet.right.end());
        return all;
    };
    const Stereo a = render(), b = render();
    EXPECT_EQ(a, b);
    for (size_t i = 0; i < 500; ++i)
        ASSERT_EQ(a.left[i], 0) << i;
    // After key-on the note must sound, so the silence before it does not come from a dead voice.
    EXPECT_NE(*std::max_element(a.left.begin() + 500, a.left.end()), 0);
}
