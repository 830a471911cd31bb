#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "plugin/SimpleProviders.h"

namespace {

// Runs one channel through a provider in calls with the given output room, feeding
// what the provider did not consume again.
std::vector<float> convert(Provider<float>& p, const std::vector<float>& input, uint64_t room, size_t wanted)
{
    std::vector<float> result;
    std::vector<float> out(room);
    size_t at = 0;
    while (result.size() < wanted) {
        std::vector<float> chunk(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
        float* in[1] = {chunk.data()};
        float* o[1] = {out.data()};
        uint64_t inFrames = chunk.size(), outFrames = room;
        p.process(in, o, inFrames, outFrames);
        if (inFrames == 0 && outFrames == 0)
            break;
        at += inFrames;
        result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outFrames));
    }
    return result;
}

}  // namespace

TEST(SHProvider, RepeatsEachSampleAcrossCalls)
{
    SHProvider sh(1, 3);
    EXPECT_EQ(sh.inputFramesNeeded(2), 1u);
    EXPECT_EQ(sh.inputFramesNeeded(7), 2u);
    EXPECT_EQ(sh.inputLatency(), 0);
    // An output room of 4 splits the repeats of a sample between calls.
    EXPECT_EQ(convert(sh, {1, 2, 3}, 4, 9), (std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
}

TEST(DecimationProvider, KernelsFollowARamp)
{
    // Input k at frame k; the queue starts with 6 silent frames and reads at 2 + j x step,
    // so once past the silence output j sits at input position j x step - 4.
    std::vector<float> ramp(400);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    const double step = 0.75;
    for (int kernel = 0; kernel <= 5; ++kernel) {
        SCOPED_TRACE(kernel);
        DecimationProvider p(1, 3, 4, kernel);
        EXPECT_EQ(p.inputLatency(), 6);
        EXPECT_EQ(p.inputFramesNeeded(0), 1u);
        EXPECT_EQ(p.inputFramesNeeded(100), 75u);
        const std::vector<float> y = convert(p, ramp, 37, 400);
        ASSERT_GE(y.size(), 400u);
        for (size_t j = 20; j < 400; ++j) {
            const double x = static_cast<double>(j) * step - 4.0;
            double expected = x;
            if (kernel == 0)
                expected = std::floor(x);
            else if (kernel == 1)
                expected = std::floor(x + 0.5);
            ASSERT_NEAR(y[j], expected, 1e-3) << j;
        }
    }
}

TEST(DecimationProvider, OverflowStartsOverFromSilence)
{
    DecimationProvider p(1, 1, 1, 2, 32);
    std::vector<float> ones(20, 1.0f), out(64);
    float* in[1] = {ones.data()};
    float* o[1] = {out.data()};
    uint64_t inFrames = 20, outFrames = 0;  // no room: everything stays queued
    p.process(in, o, inFrames, outFrames);
    EXPECT_EQ(inFrames, 20u);
    inFrames = 20;
    outFrames = 64;
    p.process(in, o, inFrames, outFrames);  // 26 + 20 > 32: cleared first
    EXPECT_EQ(inFrames, 20u);
    ASSERT_GE(outFrames, 5u);
    EXPECT_EQ(out[0], 0.0f);  // the preroll again, then the new input
    EXPECT_EQ(out[4], 1.0f);
}

TEST(PWMProvider, PulseWidthFollowsTheSample)
{
    PWMProvider raw(1, 1000, 16000, 2, true);
    EXPECT_EQ(raw.period(), 8u);
    EXPECT_EQ(raw.inputFramesNeeded(160), 10u);
    EXPECT_EQ(raw.inputFramesNeeded(1), 1u);
    const std::vector<float> y = convert(raw, {0.0f, 1.0f, -1.0f, 7.0f}, 5, 64);
    const std::vector<float> half = {1, 1, 1, 1, -1, -1, -1, -1};
    ASSERT_EQ(y.size(), 64u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(y[i], half[i % 8]) << i;
        EXPECT_EQ(y[16 + i], 1.0f);
        EXPECT_EQ(y[32 + i], -1.0f);
        EXPECT_EQ(y[48 + i], 1.0f);  // beyond full scale is held at +1
    }

    // The average of the pulses is the sample value, with or without the notch.
    for (bool noNotch : {true, false}) {
        PWMProvider p(1, 1000, 16000, 2, noNotch);
        const std::vector<float> z = convert(p, std::vector<float>(200, 0.5f), 64, 3200);
        const double mean = std::accumulate(z.begin() + 1600, z.begin() + 3200, 0.0) / 1600.0;
        EXPECT_NEAR(mean, 0.5, 0.01) << noNotch;
    }
}

TEST(Repackager, DrivesTheSimpleProviders)
{
    // Any provider behind the repackager still yields exact frame counts.
    struct Ramp : SRCSubRenderer<float> {
        void render(float** c, uint32_t frames) override
        {
            for (uint32_t i = 0; i < frames; ++i)
                c[0][i] = static_cast<float>(std::sin(0.05 * static_cast<double>(n++)));
        }
        uint64_t n = 0;
    } renderer;
    SHProvider sh(1, 4);
    DecimationProvider dec(1, 48000, 44100, 5);
    PWMProvider pwm(1, 1000, 48000, 3, false);
    for (Provider<float>* p : std::initializer_list<Provider<float>*>{&sh, &dec, &pwm}) {
        Repackager<float> rp(1, 512);
        rp.setProvider(p);
        rp.setRenderer(&renderer);
        std::vector<float> out(3000, NAN);
        for (size_t at = 0; at < out.size(); at += 300) {
            float* o[1] = {out.data() + at};
            rp.render(o, 300);
        }
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}
