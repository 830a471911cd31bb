// setupProcessing from a UI thread other than the one that created the processor, while
// the audio thread holds the instrument: the UI thread may wait, so the set-up succeeds
// at the new rate; it never reports success with the engine still at the old one.
#include <gtest/gtest.h>

#include <cmath>

#include "ModuleTest.h"
#include "WhileHeld.h"

using namespace vst3_test;

namespace {

using SetupRate = InstanceTest;

TEST_F(SetupRate, ANewRateWhileTheInstrumentIsHeldIsAppliedBeforeSuccess)
{
    ASSERT_TRUE(inst->prepare(44100.0));
    // A block long enough to hold the instrument while the UI thread asks, with every
    // voice sounding so that rendering it takes its full time.
    constexpr int32 kHeldFrames = 44100 * 30;
    auto chord = owned(new EventList);
    for (int16 key = 48; key < 64; ++key) {
        chord->noteOn(key, 0.8f, 0);
        chord->noteOff(key, kHeldFrames - 1);
    }
    tresult result = kResultFalse;
    ASSERT_TRUE(nuva_test::actWhileBusy([&] { inst->run(kHeldFrames, chord); },
                                        [&] {
                                            ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
                                            result = inst->processor->setupProcessing(setup);
                                        }))
        << "the block ended before the new rate was asked for";
    EXPECT_EQ(result, kResultOk);

    // Played at the rate the processor answered for, A4 is in tune.
    inst->sampleRate = result == kResultOk ? 48000.0 : 44100.0;
    std::vector<float> rest, held;
    inst->render(int32(inst->sampleRate), rest);  // the chord's release
    auto on = owned(new EventList);
    on->noteOn(69, 0.8f, 0);
    inst->run(256, on, nullptr, &held);
    inst->render(int32(inst->sampleRate), held);
    const std::vector<float> steady(held.begin() + int(0.3 * inst->sampleRate), held.end());
    const double f = pitchOf(steady, inst->sampleRate);
    EXPECT_NEAR(1200.0 * std::log2(f / 440.0), 0.0, 3.0) << f << " Hz at " << inst->sampleRate << " Hz";
}

// A host may promise blocks larger than the instrument renders at once: the set-up still
// succeeds at the new rate and such a block plays in tune.
TEST_F(SetupRate, AHostsLargeMaximumBlockIsTakenAtTheNewRate)
{
    constexpr int32 kLargeBlock = 32768;
    ASSERT_TRUE(inst->prepare(48000.0, kLargeBlock));
    std::vector<float> held;
    auto on = owned(new EventList);
    on->noteOn(69, 0.8f, 0);
    ASSERT_EQ(inst->run(kLargeBlock, on, nullptr, &held), kResultOk);
    const std::vector<float> steady(held.begin() + int(0.3 * inst->sampleRate), held.end());
    const double f = pitchOf(steady, inst->sampleRate);
    EXPECT_NEAR(1200.0 * std::log2(f / 440.0), 0.0, 3.0) << f << " Hz";
}

}  // namespace
