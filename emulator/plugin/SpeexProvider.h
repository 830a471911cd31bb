// The resampling provider the instrument uses, over the speexdsp resampler.
//
// The first setup allocates inside speexdsp and runs outside processing; later setups that
// only change rates or quality (ratio up to kPlannedRatio) and process allocate nothing.
#pragma once

#include <cstdint>

#include "plugin/Repackager.h"

struct SpeexResamplerState_;

class SpeexProvider : public Provider<float> {
public:
    static constexpr int kMinQuality = 0;
    static constexpr int kMaxQuality = 10;
    // Input rate / output rate up to which a rate or quality change on an existing resampler
    // allocates nothing: 192 kHz down to 1024 Hz.
    static constexpr double kPlannedRatio = 192000.0 / 1024.0;

    SpeexProvider() = default;
    SpeexProvider(const SpeexProvider&) = delete;
    SpeexProvider& operator=(const SpeexProvider&) = delete;
    ~SpeexProvider() override;

    // Creates the resampler, or re-rates the existing one at the new quality. Quality is
    // limited to 0-10. Answers false (and keeps no resampler) when a rate or the channel
    // count is 0 or speexdsp refuses; process then delivers silence.
    bool setup(uint64_t channels, uint32_t inputRate, uint32_t outputRate, int quality, bool skipZeros);

    void process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames) override;
    uint64_t inputFramesNeeded(uint64_t outFrames) override;
    void reset() override;
    int64_t inputLatency() override { return inputLatency_; }
    int64_t outputLatency() override { return outputLatency_; }

    bool hasResampler() const { return resampler_ != nullptr; }
    double ratio() const { return ratio_; }
    uint64_t reducedInputRate() const { return reducedInputRate_; }
    uint64_t reducedOutputRate() const { return reducedOutputRate_; }

private:
    void destroyResampler();
    int growTables();
    int restartAtRate(uint32_t inputRate, uint32_t outputRate);

    double ratio_ = 1.0;  // input rate / output rate
    uint64_t reducedInputRate_ = 1;
    uint64_t reducedOutputRate_ = 1;
    uint64_t channels_ = 0;
    int64_t inputLatency_ = 0;
    int64_t outputLatency_ = 0;
    SpeexResamplerState_* resampler_ = nullptr;
    uint64_t resamplerChannels_ = 0;  // the channel count the resampler was made for
};

// Greatest common divisor by the binary (Stein) algorithm; gcd(0, b) = b.
uint64_t binaryGcd(uint64_t a, uint64_t b);
