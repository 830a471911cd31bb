// The envelope chip against a plain per-sample model of its rules. The chip takes
// shortcuts (resting envelopes report one level per pass, slow rates skip to their
// next step); the samples must not change.
#include "ChipDriver.h"
#include "ReferenceModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace chiptest;
using chipref::ReferenceEnvelope;
using chipref::expEntry;
using chipref::rateScaleOffset;
using chipref::squareAmplitude;

namespace {

// One envelope setting for op 5 of a lone sine voice, fed both to the chip and to the reference
// model.
struct EnvelopeCase {
    const char* name;
    int rates[4];
    int levels[4];
    int outputLevel;
    int rateScaling;  // depth row 0-7
    int pitch;        // voice pitch (the operator plays a fixed frequency)
    int ams;
    // amTarget goes to the shared voice amplitude modulation register; ams goes into the
    // sensitivity byte above the rate-scaling row.
    int amTarget;
    int extTarget;  // the slot's own amplitude modulation (envelope-chip extension)
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const EnvelopeCase& c, std::ostream* os)
{
    *os << c.name;
}

// What is done to both chip and model after a step's frames; KeyOffOn sends both events with no
// frame between them.
enum Action { KeyOn, KeyOff, KeyOffOn, Nothing };
struct Step {
    size_t frames;
    Action after;
};

class EnvelopeModel : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeModel, RenderedLevelsFollowThePerSampleRules)
{
    const EnvelopeCase& c = GetParam();
    ChipDriver d;
    d.summed();
    // Unquantised output with the square waveform makes each sample equal the amplitude of the
    // envelope level.
    d.unquantised();
    d.extensions(true);
    OpEnvelope e;
    for (int k = 0; k < 4; ++k) {
        e.rates[k] = static_cast<uint8_t>(c.rates[k]);
        e.levels[k] = static_cast<uint8_t>(c.levels[k]);
    }
    e.outputLevel = static_cast<uint8_t>(c.outputLevel);
    d.sineVoice(0, c.pitch, e);
    // A fixed operator pitch of 0 keeps the frequency the same whatever c.pitch is; the voice
    // pitch then only moves the rate-scaling column.
    d.opPitch(0, 5, 0, true);
    d.waveform(0, 5, 31);  // square: the output is the level's amplitude
    // The sensitivity byte holds the rate-scaling row in bits 0-2 and ams from bit 3 up.
    d.egs(egsVoiceReg(0, ChipPort::kEgsSensitivity + 5), static_cast<uint8_t>(c.rateScaling | (c.ams << 3)));
    d.egs(ChipPort::kEgsVoiceAmpMod, static_cast<uint8_t>(c.amTarget));
    d.egs(ChipPort::kEgsExtAmpMod + 5 * 16, static_cast<uint8_t>(c.extTarget));  // glides from 0: the flag is already set

    ReferenceEnvelope ref{};
    std::copy(std::begin(c.rates), std::end(c.rates), ref.rates);
    std::copy(std::begin(c.levels), std::end(c.levels), ref.levels);
    ref.outputLevel = c.outputLevel;
    // The reference takes the column as the pitch's high byte: for rateScaled, 0x3000 gives column
    // 48 of row 7.
    ref.rateAdd = rateScaleOffset(c.rateScaling, c.pitch >> 8);
    ref.ams = c.ams;
    ref.amTarget = c.amTarget;
    ref.extTarget = c.extTarget;

    // Steps total 32200 frames, so the 16-bit counter never wraps; the first step renders nothing
    // and only keys on.
    const Step script[] = {{0, KeyOn},     {3000, KeyOff},   {4000, KeyOn},   {1000, KeyOffOn},
                           {2000, KeyOff}, {20000, KeyOn},   {700, KeyOff},   {1500, Nothing}};
    // Block sizes cycle through 512, 100, 7, 1, 333 and 2048, so block edges fall at many
    // different points of each envelope phase.
    const std::vector<size_t> pieces = {512, 100, 7, 1, 333, 2048};
    uint16_t counter = 0;
    int previous = 0;  // the output lags the envelope by one voice sample
    for (const Step& step : script) {
        const Stereo out = d.renderPieces(step.frames, pieces);
        for (size_t i = 0; i < step.frames; ++i) {
            // Frame i is compared with the reference sample of the frame before it, so the very
            // first frame must be 0.
            ASSERT_EQ(out.left[i], previous) << c.name << " frame " << counter;
            previous = squareAmplitude(ref.sample(counter++));
        }
        switch (step.after) {
        // Chip and model receive the same key events at the same frame.
        case KeyOn: d.keyOn(0); ref.key(true); break;
        case KeyOff: d.keyOff(0); ref.key(false); break;
        case KeyOffOn:
            d.keyOff(0);
            d.keyOn(0);
            ref.key(false);
            ref.key(true);
            break;
        case Nothing: break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeModel,
    ::testing::Values(EnvelopeCase{"moderate", {50, 30, 20, 40}, {0, 20, 40, 63}, 0, 0, 0, 0, 0, 0},
                      EnvelopeCase{"slow", {20, 10, 5, 15}, {10, 30, 50, 63}, 30, 0, 0, 0, 0, 0},
                      EnvelopeCase{"fast", {63, 55, 48, 60}, {0, 5, 10, 63}, 0, 0, 0, 0, 0, 0},
                      EnvelopeCase{"rising", {45, 47, 44, 46}, {40, 0, 30, 10}, 0, 0, 0, 0, 0, 0},
                      EnvelopeCase{"rateScaled", {30, 25, 12, 28}, {0, 12, 36, 63}, 8, 7, 0x3000, 0, 0, 0},
                      EnvelopeCase{"rateScaledRow3", {30, 25, 12, 28}, {0, 12, 36, 63}, 8, 3, 0x2C00, 0, 0, 0},
                      EnvelopeCase{"rateScaledRow5", {30, 25, 12, 28}, {0, 12, 36, 63}, 8, 5, 0x2400, 0, 0, 0},
                      EnvelopeCase{"rateScaledRow6", {30, 25, 12, 28}, {0, 12, 36, 63}, 8, 6, 0x3F00, 0, 0, 0},
                      EnvelopeCase{"targetLimit", {40, 40, 40, 40}, {20, 63, 10, 63}, 200, 0, 0, 0, 0, 0},
                      EnvelopeCase{"ampModGlide", {50, 30, 20, 40}, {0, 20, 40, 63}, 0, 0, 0, 3, 40, 0},
                      EnvelopeCase{"ampModDeep", {50, 30, 20, 40}, {0, 20, 40, 63}, 0, 0, 0, 1, 200, 0},
                      EnvelopeCase{"slotModulation", {50, 30, 20, 40}, {0, 20, 40, 63}, 0, 0, 0, 2, 30, 90}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeChip, KeyOnFromSilenceFallsByAnEighthPerSample)
{
    ChipDriver d;
    d.summed();
    d.unquantised();
    d.extensions(true);
    OpEnvelope e;
    e.rates[0] = 0;  // the first steps do not depend on the rate
    d.sineVoice(0, 0, e);
    d.opPitch(0, 5, 0, true);
    d.waveform(0, 5, 31);
    d.keyOn(0);
    // Frame 0 still shows the lag; frames 1-5 fall from 4095, each keeping 7/8 of the last level
    // rounded down: 4095 * 7 / 8 = 3583.1, giving 3583, then 3135, 2743 and 2400.
    const Stereo out = d.render(6);
    EXPECT_EQ(out.left[1], squareAmplitude(4095));
    EXPECT_EQ(out.left[2], squareAmplitude(3583));
    EXPECT_EQ(out.left[3], squareAmplitude(3135));
    EXPECT_EQ(out.left[4], squareAmplitude(2743));
    EXPECT_EQ(out.left[5], squareAmplitude(2400));
}

} // namespace
