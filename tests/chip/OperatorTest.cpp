#include "ChipDriver.h"
#include "ReferenceModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace chiptest;

namespace {

// Pitch 10 x 1024 gives a phase increment of 2^16: 128 voice samples per period,
// the waveform index advancing by 32 per sample.
constexpr int kPitch128 = 10 * 1024;

// Index of the first sample at or after from whose value is v, or -1.
int findValue(const std::vector<int32_t>& x, size_t from, int32_t v)
{
    for (size_t i = from; i < x.size(); ++i)
        if (x[i] == v)
            return static_cast<int>(i);
    return -1;
}

} // namespace

TEST(OperatorChip, SineCarrierHasThePeriodOfItsIncrementAndFullScale)
{
    ChipDriver d;
    d.summed();
    d.unquantised();
    d.sineVoice(0, kPitch128);
    d.keyOn(0);
    const Stereo out = d.render(4096);

    // The envelope rests near level 0 well before sample 2048 (targets are set in
    // steps of 16 levels, so the rest level is 0-15: a peak just below full scale).
    const auto peak = *std::max_element(out.left.begin() + 2048, out.left.end());
    EXPECT_GE(peak, 15000);
    EXPECT_LE(peak, 16372);
    const int q = findValue(out.left, 2048, peak);
    ASSERT_GE(q, 0);
    // Index 1024 is the peak; 2048 the negative of index 0; 3072 the negative peak.
    EXPECT_EQ(out.left[q + 32], -out.left[q + 96]);
    EXPECT_LT(std::abs(out.left[q + 96]), 16);
    EXPECT_EQ(out.left[q + 64], -peak);
    for (int i = 2048; i + 128 < 4096; ++i) {
        ASSERT_EQ(out.left[i + 128], out.left[i]) << i;
        ASSERT_EQ(out.left[i + 64], -out.left[i]) << i;
    }
    EXPECT_EQ(out.left, out.right);  // centred pan, no pan component
}

TEST(OperatorChip, PitchOctavesDoubleTheFrequency)
{
    for (int octave : {8, 9, 11}) {
        ChipDriver d;
        d.summed();
        d.unquantised();
        d.sineVoice(0, octave * 1024);
        d.keyOn(0);
        const Stereo out = d.render(8192);
        const int p = octave > 10 ? 128 >> (octave - 10) : 128 << (10 - octave);
        for (int i = 4096; i + p < 8192; ++i)
            ASSERT_EQ(out.left[i + p], out.left[i]) << "octave " << octave << " sample " << i;
        ASSERT_NE(out.left[4096 + p / 4], out.left[4096]);
    }
}

TEST(OperatorChip, RandomPowerOnStateComesFromTheRandomNumbers)
{
    // Envelope levels take one number per slot, then operator phases three per slot,
    // both in slot order: op 5 of voice 0 is slot 80.
    constexpr unsigned kSeed = 11;
    constexpr int kSlot = 80;
    std::srand(kSeed);
    std::vector<int> r(96 * 4);
    for (int& x : r)
        x = std::rand();
    const int level = r[kSlot] % 15 + 4064;
    const int* abc = &r[96 + 3 * kSlot];
    uint32_t phase = (static_cast<uint32_t>((abc[0] % 255) * 257 + (abc[1] % 257)) << 7) | ((abc[2] >> 8) & 0x7F);

    ChipDriver d;
    d.summed();
    d.unquantised();
    std::srand(kSeed);
    d.emu->randomizeState();
    OpEnvelope e;
    e.rates[0] = 44;  // a slow attack keeps the start level's trace
    d.sineVoice(0, kPitch128, e);
    d.keySync(0, false);  // the operator starts from its random phase
    d.keyOn(0);
    const Stereo out = d.render(3000);

    chipref::ReferenceEnvelope env{};
    for (int k = 0; k < 4; ++k) {
        env.rates[k] = e.rates[k];
        env.levels[k] = 0;
    }
    env.outputLevel = 0;
    env.rateAdd = 0;
    env.level = level;
    env.state = 3;
    env.key(true);
    const uint32_t inc = chipref::incrementOf(kPitch128);
    EXPECT_EQ(out.left[0], 0);
    for (int n = 0; n + 1 < 3000; ++n) {
        const int y = chipref::operatorOutput(chipref::sineEntry(static_cast<int>((phase >> 11) & 0xFFF)),
                                              env.sample(static_cast<uint16_t>(n)));
        phase += inc;
        ASSERT_EQ(out.left[static_cast<size_t>(n + 1)], y < 0 ? y + 1 : y) << n;
    }
}
