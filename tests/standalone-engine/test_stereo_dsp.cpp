/*
 * Checks the stereo DSP pieces one at a time, each built directly and fed fixed buffers: the
 * values a DSPInfo derives from its rate and block size, the idle listener lists and ticks of an
 * Instance, the gain module's ramp, the audio statistics keeper's peak, clip, meter and hold, and
 * the delay module. Modules take a DSPInfo through init before they process, and every test checks
 * exact samples or levels that follow from its inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "saengine/Context.h"
#include "saengine/StereoModules.h"

using namespace varnel;

TEST(DSPInfo, DerivedValuesPerRate)
{
    DSPInfo dsp(48000, 256);
    // The ramp lengths pinned here and below all come to about 6 ms of the rate: 288 of 48000, 264
    // of 44100, 132 of 22050, 529 of 88200.
    EXPECT_EQ(dsp.rampLength, 288u);
    EXPECT_EQ(dsp.rampTable[0], 0.0);
    EXPECT_DOUBLE_EQ(dsp.nyquist, 24000.0);
    EXPECT_DOUBLE_EQ(dsp.blockDuration, 256.0 / 48000.0);
    EXPECT_FALSE(dsp.offline);
    struct {
        uint32_t rate, storedRate, rampLength;
    } cases[] = {{32000, 44100, 264}, {22050, 22050, 132}, {88200, 88200, 529}, {44100, 44100, 264}};
    for (auto c : cases) {
        DSPInfo info(c.rate, 512);
        EXPECT_EQ(info.sampleRateInt, c.storedRate) << c.rate;
        EXPECT_EQ(info.rampLength, c.rampLength) << c.rate;
        // With the first entry at 0 (checked above), the table climbs toward 1 but never reaches
        // it within rampLength entries.
        EXPECT_LT(info.rampTable[info.rampLength - 1], 1.0);
    }
    std::vector<int32_t> rates;
    DSPInfo::getStandardSampleRates(rates);
    EXPECT_EQ(rates, (std::vector<int32_t>{22050, 44100, 48000, 64000, 88200, 96000, 192000}));
}

namespace {
// Counts the calls each idle callback delivers, so a tick can be checked for how many entries it
// reached.
struct CountingListener : GUIIdleListener, NonGUIIdleListener {
    void onGUIIdle(double) override { ++gui; }
    void onNonGUIIdle() override { ++nonGui; }
    int gui = 0, nonGui = 0;
};
}  // namespace

TEST(IdleGenerators, ListenersAndTicks)
{
    Instance instance;
    instance.init();
    CountingListener a, b;
    instance.addNonGUIIdleListener(&a);
    instance.addNonGUIIdleListener(&a);
    instance.addNonGUIIdleListener(nullptr);
    EXPECT_TRUE(instance.removeNonGUIIdleListener(&a));  // only the first entry
    EXPECT_FALSE(instance.removeNonGUIIdleListener(&b));
    // After removing one of the two entries for a, and with the null entry still listed, one tick
    // must count exactly one call.
    instance.tickNonGUIIdle();
    EXPECT_EQ(a.nonGui, 1);
    instance.addGUIIdleListener(&a);
    instance.tickGUIIdle();
    instance.tickGUIIdle();
    EXPECT_LE(a.gui, 1);  // twice within one 60 Hz period
}

TEST(StereoGain, RampsToTheTargetInOneBlock)
{
    DSPInfo dsp(44100, 512);
    StereoGainModule gain;
    gain.init(nullptr, &dsp);
    std::vector<float> inL(512, 1.0f), inR(512, -1.0f), outL(512, 0.5f), outR(512, 0.5f);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    // The last argument 0 overwrites the output, so outL[0] becomes 0, not 0.5: the ramp starts at
    // gain 0 and reaches 1 by the end of the 512 frames.
    gain.process(in, out, 512, 0);
    EXPECT_EQ(outL[0], 0.0f);
    EXPECT_NEAR(gain.getCurrentGain(), 1.0f, 1e-5f);
    gain.setGain(0.0f);
    std::fill(outL.begin(), outL.end(), 0.5f);
    gain.process(in, out, 256, 1);  // accumulating, half a block
    // 0.5 already there plus input 1.0 at a gain of about 1 gives 1.5; after 256 of the 512 ramp
    // frames the gain sits halfway, at 0.5.
    EXPECT_NEAR(outL[0], 1.5f, 1e-5f);
    EXPECT_NEAR(gain.getCurrentGain(), 0.5f, 1e-3f);
    // Only the 256 frames asked for are touched; frame 300 keeps its 0.5.
    EXPECT_EQ(outL[300], 0.5f);
}

TEST(AudioStats, PeaksClipsMeterAndHold)
{
    AudioStatKeeper stats;
    const double rate = 44100, duration = 512.0 / 44100;
    std::vector<float> block(512);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = i % 2 ? -0.75f : 0.5f;
    block[400] = 0.75f;  // equal magnitude later: the first one stays
    stats.update(block.data(), 512, rate, duration);
    bool clipped;
    float maximum, hold, lastPeak;
    ASSERT_TRUE(stats.takeStats(clipped, maximum, hold, lastPeak));
    EXPECT_FALSE(clipped);
    // The peak keeps its sign and is the first sample of greatest magnitude, index 1, not the
    // equal 0.75 at index 400.
    EXPECT_EQ(lastPeak, -0.75f);
    EXPECT_EQ(hold, 0.75f);
    // Without a new update there are no fresh stats to take.
    EXPECT_FALSE(stats.takeStats(clipped, maximum, hold, lastPeak));

    // 1.00005 does not count as a clip but 1.0002 does, so the threshold lies between the two.
    for (auto [value, clips] : std::vector<std::pair<float, bool>>{{1.00005f, false}, {1.0002f, true}}) {
        AudioStatKeeper keeper;
        std::vector<float> one(64, value);
        keeper.update(one.data(), 64, rate, 64 / rate);
        keeper.takeStats(clipped, maximum, hold, lastPeak);
        EXPECT_EQ(clipped, clips) << value;
    }

    // After a loud block, silence: the meter halves every 0.1 s; the hold stays 1 s.
    AudioStatKeeper keeper;
    std::vector<float> loud(512, 0.8f), quiet(512, 0.0f);
    keeper.update(loud.data(), 512, rate, duration);
    // One block lasts 512 / 44100, about 0.01161 s; 0.1 s is 8.61 blocks, rounded to 9.
    const int blocksPerTenth = int(0.1 / duration + 0.5);
    for (int i = 0; i < blocksPerTenth; ++i)
        keeper.update(quiet.data(), 512, rate, duration);
    EXPECT_NEAR(keeper.meterLevel, 0.4f, 0.02f);
    EXPECT_EQ(keeper.holdLevel, 0.8f);
    // Counts the loud block too; the limit of 200 stops the loop if the hold never falls.
    int blocks = blocksPerTenth + 1;
    while (keeper.holdLevel > 0.0f && blocks < 200) {
        keeper.update(quiet.data(), 512, rate, duration);
        ++blocks;
    }
    // 1 / 0.01161 is 86.13, so the hold must reach zero on block 87; the -1e-9 keeps an exact
    // whole quotient from rounding up.
    EXPECT_EQ(blocks, int(std::ceil(1.0 / duration - 1e-9)));
}

TEST(StereoDelay, DelaysByTheGivenFrames)
{
    DSPInfo dsp(44100, 64);
    StereoDelayModule delay;
    delay.init(nullptr, &dsp);
    delay.setDelay(3);
    std::vector<float> inL(8, 0.0f), inR(8, 0.0f), outL(8), outR(8);
    inL[0] = 1.0f;
    inR[1] = 2.0f;
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    delay.process(in, out, 8, 0);
    // A 3-frame delay moves inL[0] to outL[3] and inR[1] to outR[4]; outL[0] is zero because the
    // line starts empty.
    EXPECT_EQ(outL[3], 1.0f);
    EXPECT_EQ(outR[4], 2.0f);
    EXPECT_EQ(outL[0], 0.0f);
}
