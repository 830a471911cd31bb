#include "ChipDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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
    d.param(0, 2.0f);  // converter mode 2 leaves samples unchanged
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
        d.param(0, 2.0f);
        d.sineVoice(0, octave * 1024);
        d.keyOn(0);
        const Stereo out = d.render(8192);
        const int p = octave > 10 ? 128 >> (octave - 10) : 128 << (10 - octave);
        for (int i = 4096; i + p < 8192; ++i)
            ASSERT_EQ(out.left[i + p], out.left[i]) << "octave " << octave << " sample " << i;
        ASSERT_NE(out.left[4096 + p / 4], out.left[4096]);
    }
}
