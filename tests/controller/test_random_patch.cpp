/*
 * Tests the random voice generator through an injectable source of unit draws. A constant source
 * pins every draw so exact bytes can be checked, and a seeded real distribution checks that any
 * result is already in range. Each patch starts from clear(), so with extensions off the extension
 * bytes must keep their defaults. The process-wide deterministic switch is tried only in a child
 * process.
 */
#include "controller/RandomPatch.h"

#include "VNL/PlatformTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

PatchRecord randomized(bool extensions, const RandomUnitSource& source)
{
    PatchRecord patch;
    patch.clear();
    randomizePatch(patch, extensions, source);
    return patch;
}

RandomUnitSource constant(float u)
{
    // Every call returns the same fraction, so every choice in the generator sees one value.
    return [u] { return u; };
}

std::string nameOf(const PatchRecord& patch)
{
    return std::string(reinterpret_cast<const char*>(patch.name), PatchRecord::kNameLength);
}

bool sameBytes(const PatchRecord& a, const PatchRecord& b)
{
    return std::memcmp(a.bytes(), b.bytes(), sizeof(PatchRecord)) == 0;
}

}  // namespace

TEST(RandomPatch, AllZeroDrawsGiveTheBasicVoice)
{
    const PatchRecord patch = randomized(false, constant(0.0f));
    EXPECT_EQ(nameOf(patch), "Rand 00000");
    EXPECT_EQ(patch.algorithm, 0);
    EXPECT_EQ(patch.feedbackKeySync, 0);
    EXPECT_EQ(patch.transpose, 24);
    for (int k = 0; k < PatchRecord::kOperators; ++k) {
        const PatchOperator& op = patch.op[k];
        const bool carrier = k == 3 || k == 5;  // algorithm 0
        EXPECT_EQ(op.modeCoarse, 2) << k;       // ratio, coarse 1
        EXPECT_EQ(op.rateScaleDetune >> 3, 0) << k;
        EXPECT_EQ(op.rates[0], 99);
        EXPECT_EQ(op.rates[1], 59);
        EXPECT_EQ(op.levels[1], 99);
        EXPECT_EQ(op.rates[2], 70);
        EXPECT_EQ(op.rates[3], 42);
        // With algorithm 0, blocks 3 and 5 get level 96 and sensitivity 2; the others get 50 and
        // 0.
        EXPECT_EQ(op.outputLevel, carrier ? 96 : 50) << k;
        EXPECT_EQ(op.sensitivities >> 2, carrier ? 2 : 0) << k;
    }
}

TEST(RandomPatch, DeterministicSwitchMakesEveryDrawZero)
{
    // The switch is process-wide and cannot be turned off: it is thrown in a child process.
    EXPECT_EXIT(
        {
            setDeterministicRandom();
            PatchRecord a;
            a.clear();
            randomizePatch(a, true);
            const PatchRecord b = randomized(true, constant(0.0f));
            std::exit(sameBytes(a, b) && randomBelow(7) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RandomPatch, StrongFeedbackKeepsItsOperatorQuieter)
{
    // Draws of 0.99: algorithm 31 (every operator a carrier, feedback on operator 6), feedback 7.
    const PatchRecord patch = randomized(false, constant(0.99f));
    EXPECT_EQ(nameOf(patch), "Rand 09900");
    EXPECT_EQ(patch.algorithm, 31);
    EXPECT_EQ(patch.feedbackKeySync & 7, 7);
    // Operator 6 sits in block 0, so it takes the feedback limit 139 - 8 × 7 = 83 while the others
    // reach 99.
    EXPECT_EQ(patch.op[0].outputLevel, 83);
    for (int k = 1; k < PatchRecord::kOperators; ++k)
        EXPECT_EQ(patch.op[k].outputLevel, 99) << k;
}

TEST(RandomPatch, EveryPatchIsInRangeWithTheFixedEnvelopeLevels)
{
    std::mt19937 rng(20260203);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const RandomUnitSource source = [&] { return unit(rng); };
    for (int n = 0; n < 400; ++n) {
        const bool extensions = n % 2 == 1;
        const PatchRecord patch = randomized(extensions, source);
        PatchRecord clamped = patch;
        // clampPatch changing nothing shows that every field was already in range.
        clampPatch(clamped);
        ASSERT_TRUE(sameBytes(patch, clamped)) << n;
        ASSERT_EQ(nameOf(patch).substr(0, 5), "Rand ");
        const int feedback = patch.feedbackKeySync & 7;
        // Operator n lives in block 6 - n. The bound is 99 at feedback 5, so no limit, then 91 at
        // 6 and 83 at 7.
        const int feedbackBlock = 6 - algorithmFeedbackOperator(patch.algorithm);
        for (int k = 0; k < PatchRecord::kOperators; ++k) {
            const PatchOperator& op = patch.op[k];
            EXPECT_EQ(op.levels[0], 99);
            EXPECT_EQ(op.levels[2], 0);
            EXPECT_EQ(op.levels[3], 0);
            EXPECT_EQ(op.breakPoint | op.leftDepth | op.rightDepth | op.curves, 0);
            if (k == feedbackBlock && feedback >= 5) {
                EXPECT_LE(op.outputLevel, 139 - 8 * feedback) << n;
            }
            const PatchExtension& x = patch.ext[k];
            EXPECT_EQ(x.pan, 0);
            EXPECT_EQ(x.mute, 0);
            if (!extensions) {
                const uint8_t defaults[8] = {0, 0, 0, 0, 0, 0, 1, 1};
                EXPECT_EQ(std::memcmp(&x, defaults, 8), 0) << n;
            }
        }
    }
}

TEST(RandomPatch, ExtensionsShowWhenSwitchedOn)
{
    // Draws of 0.99 with extensions on: mode 3, carriers take the free waveform draw.
    const PatchRecord patch = randomized(true, constant(0.99f));
    for (int k = 0; k < PatchRecord::kOperators; ++k) {
        EXPECT_EQ(patch.ext[k].waveform, 8) << k;
        EXPECT_EQ(patch.ext[k].waveVariant, 3) << k;
        EXPECT_EQ(patch.ext[k].vibratoEnable, 1) << k;
    }
}

TEST(RandomPatch, DrawsOutsideTheUnitRangeCountAsZero)
{
    const PatchRecord fromBad = randomized(true, constant(-3.0f));
    const PatchRecord fromZero = randomized(true, constant(0.0f));
    // A draw of -3 gives the same bytes as 0, and a draw of exactly 1 still gives algorithm 0 and
    // the zero name.
    EXPECT_TRUE(sameBytes(fromBad, fromZero));
    const PatchRecord fromOne = randomized(true, constant(1.0f));
    EXPECT_EQ(fromOne.algorithm, 0);  // n x 1 = n gives 0
    EXPECT_EQ(nameOf(fromOne), "Rand 00000");
}
