#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "plugin/Repackager.h"
#include "plugin/SpeexProvider.h"

namespace {

// Render rates of the three chip rates (chip rate / 12, rounded as the chip host does).
constexpr uint32_t kRenderRates[] = {49096, 785542, 683333};
constexpr uint32_t kHostRates[] = {44100, 48000, 96000};

// Renders a sine per channel (channel c at amplitude 1 / (c + 1)) and counts the frames.
class SineRenderer : public SRCSubRenderer<float> {
public:
    SineRenderer(double frequency, double rate) : step_(2.0 * std::numbers::pi * frequency / rate) {}

    void render(float** channels, uint32_t frames) override
    {
        for (uint32_t i = 0; i < frames; ++i) {
            const double v = std::sin(step_ * static_cast<double>(rendered_ + i));
            channels[0][i] = static_cast<float>(v);
            channels[1][i] = static_cast<float>(v / 2.0);
        }
        rendered_ += frames;
        ++calls_;
    }

    uint64_t rendered_ = 0;
    uint64_t calls_ = 0;

private:
    double step_;
};

// Render length the chip host uses for a host rate and block length.
uint32_t renderLength(double hostRate, double block)
{
    const auto l = static_cast<uint32_t>(4.0 * 4800000.0 / hostRate * block + 0.5) + 16;
    return l & ~15u;
}

struct Chain {
    Chain(uint32_t renderRate, uint32_t hostRate, uint32_t capacity, double frequency = 1000.0, int quality = 4)
        : renderer(frequency, renderRate), repackager(2, capacity)
    {
        EXPECT_TRUE(provider.setup(2, renderRate, hostRate, quality, true));
        repackager.setProvider(&provider);
        repackager.setRenderer(&renderer);
    }

    // Renders total frames in calls of the given lengths (cycled), into left and right.
    void run(uint64_t total, const std::vector<uint32_t>& blocks)
    {
        left.assign(total, std::numeric_limits<float>::quiet_NaN());
        right.assign(total, std::numeric_limits<float>::quiet_NaN());
        uint64_t at = 0;
        for (size_t b = 0; at < total; ++b) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(blocks[b % blocks.size()], total - at));
            float* out[2] = {left.data() + at, right.data() + at};
            repackager.render(out, n);
            at += n;
        }
    }

    SineRenderer renderer;
    SpeexProvider provider;
    Repackager<float> repackager;
    std::vector<float> left, right;
};

// Frequency from the zero crossings (linearly interpolated) of the signal after skip.
double measuredFrequency(const std::vector<float>& x, size_t skip, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = skip + 1; i < x.size(); ++i) {
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 3)
        return 0.0;
    return (crossings - 1) / 2.0 / ((last - first) / rate);
}

float peak(const std::vector<float>& x, size_t from)
{
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

bool allFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

TEST(SpeexProvider, ReducesRatesAndAnswersNeeds)
{
    SpeexProvider p;
    ASSERT_TRUE(p.setup(2, 48000, 44100, 4, true));
    EXPECT_EQ(p.reducedInputRate(), 160u);
    EXPECT_EQ(p.reducedOutputRate(), 147u);
    EXPECT_DOUBLE_EQ(p.ratio(), 48000.0 / 44100.0);
    EXPECT_EQ(p.inputFramesNeeded(0), 1u);
    EXPECT_EQ(p.inputFramesNeeded(441), 480u);
    EXPECT_GT(p.inputLatency(), 0);

    ASSERT_TRUE(p.setup(2, 44100, 44100, 4, true));
    EXPECT_EQ(p.reducedInputRate(), 1u);
    EXPECT_EQ(p.reducedOutputRate(), 1u);

    EXPECT_EQ(binaryGcd(49096, 44100), 4u);
    EXPECT_EQ(binaryGcd(0, 7), 7u);
    EXPECT_EQ(binaryGcd(12, 0), 12u);
    EXPECT_EQ(binaryGcd(1u << 20, 3u << 12), 1u << 12);
}

TEST(SpeexProvider, RefusesUnusableSettingsAndStaysSilent)
{
    SpeexProvider p;
    EXPECT_FALSE(p.setup(2, 0, 44100, 4, true));
    EXPECT_FALSE(p.hasResampler());
    EXPECT_FALSE(p.setup(2, 49096, 0, 4, true));
    EXPECT_FALSE(p.setup(0, 49096, 44100, 4, true));
    EXPECT_GE(p.inputFramesNeeded(100), 1u);

    // Without a resampler the provider answers silence for the room it was given.
    EXPECT_FALSE(p.setup(2, 49096, 0, 4, true));
    std::vector<float> in(64, 0.5f), outL(32, 1.0f), outR(32, 1.0f);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {outL.data(), outR.data()};
    uint64_t inFrames = 64, outFrames = 32;
    p.process(ins, outs, inFrames, outFrames);
    EXPECT_EQ(outFrames, 32u);
    EXPECT_EQ(outL, std::vector<float>(32, 0.0f));

    // Quality outside 0-10 is limited rather than refused; a later good set-up works.
    EXPECT_TRUE(p.setup(2, 49096, 44100, 42, true));
    EXPECT_TRUE(p.setup(2, 49096, 44100, -3, true));
    EXPECT_TRUE(p.hasResampler());
}

TEST(SpeexProvider, ChannelCountChangeRebuildsResampler)
{
    SpeexProvider p;
    ASSERT_TRUE(p.setup(1, 49096, 44100, 3, true));
    ASSERT_TRUE(p.setup(3, 49096, 44100, 3, true));
    std::vector<float> in(3 * 256, 0.25f), out(3 * 256, 0.0f);
    float* ins[3] = {in.data(), in.data() + 256, in.data() + 512};
    float* outs[3] = {out.data(), out.data() + 256, out.data() + 512};
    uint64_t inFrames = 256, outFrames = 200;
    p.process(ins, outs, inFrames, outFrames);  // channel 2 exists in the new resampler
    EXPECT_GT(inFrames, 0u);
    EXPECT_LE(outFrames, 200u);
}

// Every call delivers exactly the frames asked for, at each host rate from each chip
// rate, and the renderer is asked for input in step with the rate ratio.
TEST(Repackager, DeliversExactFramesAtEveryRate)
{
    const std::vector<uint32_t> blocks = {1, 7, 256, 64, 1000, 13, 4096, 2};
    for (uint32_t renderRate : kRenderRates) {
        for (uint32_t hostRate : kHostRates) {
            SCOPED_TRACE(testing::Message() << renderRate << " -> " << hostRate);
            Chain chain(renderRate, hostRate, renderLength(hostRate, 256));
            const uint64_t total = hostRate / 4;
            chain.run(total, blocks);
            EXPECT_TRUE(allFinite(chain.left));
            EXPECT_TRUE(allFinite(chain.right));
            const double expected = static_cast<double>(total) * renderRate / hostRate;
            const double slack = static_cast<double>(chain.provider.inputLatency()) + renderRate / 1000.0;
            EXPECT_NEAR(static_cast<double>(chain.renderer.rendered_), expected, slack);
        }
    }
}

TEST(Repackager, SineKeepsItsFrequency)
{
    for (uint32_t renderRate : kRenderRates) {
        for (uint32_t hostRate : kHostRates) {
            for (int quality : {0, 10}) {
                SCOPED_TRACE(testing::Message() << renderRate << " -> " << hostRate << " q" << quality);
                Chain chain(renderRate, hostRate, renderLength(hostRate, 256), 1000.0, quality);
                chain.run(hostRate / 2, {256});
                const size_t settle = hostRate / 20;
                EXPECT_NEAR(measuredFrequency(chain.left, settle, hostRate), 1000.0, 0.5);
                EXPECT_NEAR(peak(chain.left, settle), 1.0f, 0.05f);
                EXPECT_NEAR(peak(chain.right, settle), 0.5f, 0.03f);
            }
        }
    }
}

// Slicing a stream differently gives the same samples: no gap or duplicate at the seams.
TEST(Repackager, SlicingDoesNotChangeTheStream)
{
    Chain whole(49096, 44100, renderLength(44100, 256));
    whole.run(200, {200});
    Chain halves(49096, 44100, renderLength(44100, 256));
    halves.run(200, {100});
    EXPECT_EQ(whole.left, halves.left);
    EXPECT_EQ(whole.right, halves.right);

    const std::vector<std::vector<uint32_t>> patterns = {{1}, {3, 500, 17}, {4096}, {255, 1, 256}, {31}};
    Chain reference(785542, 48000, renderLength(48000, 256));
    reference.run(20000, {20000});
    for (const auto& pattern : patterns) {
        Chain sliced(785542, 48000, renderLength(48000, 256));
        sliced.run(20000, pattern);
        EXPECT_EQ(sliced.left, reference.left) << "first block " << pattern[0];
    }
}

// Render buffers far smaller than one block's input still never overrun and still
// deliver the signal.
TEST(Repackager, SmallRenderBuffersNeverOverrun)
{
    for (uint32_t capacity : {1u, 16u, 100u}) {
        SCOPED_TRACE(capacity);
        Chain chain(785542, 44100, capacity);
        chain.run(44100 / 2, {4096, 3, 1024});
        EXPECT_TRUE(allFinite(chain.left));
        EXPECT_NEAR(measuredFrequency(chain.left, 4410, 44100), 1000.0, 0.5);
    }
}

namespace {

// Swallows all input and never produces anything.
class BlackHole : public Provider<float> {
public:
    void process(float**, float**, uint64_t&, uint64_t& outFrames) override { outFrames = 0; }
    uint64_t inputFramesNeeded(uint64_t n) override { return n ? n : 1; }
    void reset() override {}
    int64_t inputLatency() override { return 0; }
    int64_t outputLatency() override { return 0; }
};

// Takes nothing and gives nothing.
class Refuser : public BlackHole {
public:
    void process(float**, float**, uint64_t& inFrames, uint64_t& outFrames) override { inFrames = outFrames = 0; }
};

}  // namespace

TEST(Repackager, DeliversSilenceWhenItCannotConvert)
{
    SineRenderer renderer(1000.0, 49096);
    std::vector<float> l(512, 1.0f), r(512, 1.0f);
    float* out[2] = {l.data(), r.data()};

    Repackager<float> unattached(2, 1024);
    unattached.render(out, 512);
    EXPECT_EQ(l, std::vector<float>(512, 0.0f));

    BlackHole hole;
    Refuser refuser;
    SpeexProvider fresh;  // replaced but not yet set up
    for (Provider<float>* provider : std::initializer_list<Provider<float>*>{&hole, &refuser, &fresh}) {
        Repackager<float> rp(2, 1024);
        rp.setProvider(provider);
        rp.setRenderer(&renderer);
        std::fill(l.begin(), l.end(), 1.0f);
        rp.render(out, 512);
        EXPECT_EQ(l, std::vector<float>(512, 0.0f));
    }
}

// The chip host replaces the provider in every prepare and sets it up afresh; rates and
// quality change in between. Audio keeps coming after any number of such changes.
TEST(Repackager, WorksAfterReplacedProvidersAndRateChanges)
{
    SineRenderer renderer(1000.0, 49096);
    std::unique_ptr<SpeexProvider> provider;
    std::unique_ptr<Repackager<float>> rp;
    const uint32_t hostRate = 48000;
    std::vector<float> l(hostRate / 4), r(hostRate / 4);
    for (int prepare = 0; prepare < 3; ++prepare) {
        provider = std::make_unique<SpeexProvider>();
        rp = std::make_unique<Repackager<float>>(2, renderLength(hostRate, 512));
        rp->setProvider(provider.get());
        rp->setRenderer(&renderer);
        for (int quality : {0, 5, 10, 3}) {
            ASSERT_TRUE(provider->setup(2, 49096, hostRate, quality, true));
            rp->resetCounts();
            rp->setProvider(provider.get());
            for (size_t at = 0; at < l.size(); at += 480) {
                float* out[2] = {l.data() + at, r.data() + at};
                rp->render(out, 480);
            }
            EXPECT_NEAR(measuredFrequency(l, 2400, hostRate), 1000.0, 0.5) << prepare << " q" << quality;
        }
    }
}
