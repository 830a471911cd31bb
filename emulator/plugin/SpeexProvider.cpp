#include "plugin/SpeexProvider.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "VNL/Log.h"

uint64_t binaryGcd(uint64_t a, uint64_t b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    const int shift = std::countr_zero(a | b);
    a >>= std::countr_zero(a);
    do {
        b >>= std::countr_zero(b);
        if (a > b)
            std::swap(a, b);
        b -= a;
    } while (b != 0);
    return a << shift;
}

SpeexProvider::~SpeexProvider()
{
    destroyResampler();
}

void SpeexProvider::destroyResampler()
{
    if (resampler_)
        speex_resampler_destroy(resampler_);
    resampler_ = nullptr;
    resamplerChannels_ = 0;
    inputLatency_ = 0;
    outputLatency_ = 0;
}

// speexdsp grows its filter tables when a quality or rate needs more than they hold and never
// shrinks them, and its set-up calls allocate nothing otherwise. Sizing them here, before any
// audio, for the largest filter a quality and a down-sampling ratio up to kPlannedRatio can
// need, keeps later re-rating on the audio thread free of allocation. Two configurations
// bound every other at the highest quality: a ratio just under 2 (the largest interpolated
// table below a ratio of 16) and one just under kPlannedRatio (the longest filter). Both
// use a denominator that rules out the per-phase table. A resampler that has not run yet
// recomputes its whole filter at the next set-up, so the output does not change.
int SpeexProvider::growTables()
{
    int err = speex_resampler_set_quality(resampler_, kMaxQuality);
    if (err == RESAMPLER_ERR_SUCCESS)
        err = speex_resampler_set_rate(resampler_, 1999, 1000);
    if (err == RESAMPLER_ERR_SUCCESS)
        err = speex_resampler_set_rate(resampler_, static_cast<uint32_t>(kPlannedRatio * 1000.0) - 1, 1000);
    return err;
}

// Carrying a channel's position between two input samples over to a new, large rate
// denominator can overflow speexdsp's 32-bit arithmetic mid-stream; speexdsp then keeps the
// new rates but not a filter for them. The positions are cleared instead (the stream
// restarts at the new rate rather than falling silent), and a step through 1:1 makes
// speexdsp rebuild the filter, in the tables it already has.
int SpeexProvider::restartAtRate(uint32_t inputRate, uint32_t outputRate)
{
    speex_resampler_reset_mem(resampler_);
    int err = speex_resampler_set_rate(resampler_, 1, 1);
    if (err == RESAMPLER_ERR_SUCCESS)
        err = speex_resampler_set_rate(resampler_, inputRate, outputRate);
    return err;
}

bool SpeexProvider::setup(uint64_t channels, uint32_t inputRate, uint32_t outputRate, int quality, bool skipZeros)
{
    channels_ = channels;
    if (inputRate == outputRate || inputRate == 0 || outputRate == 0) {
        reducedInputRate_ = outputRate ? inputRate / outputRate : 0;
        reducedOutputRate_ = 1;
    } else {
        const uint64_t g = binaryGcd(inputRate, outputRate);
        reducedInputRate_ = inputRate / g;
        reducedOutputRate_ = outputRate / g;
    }
    if (channels == 0 || channels > std::numeric_limits<uint32_t>::max() || inputRate == 0 || outputRate == 0) {
        logError("SpeexProvider::setup refused: channels ", channels, " rates ", inputRate, " -> ", outputRate);
        destroyResampler();
        ratio_ = 1.0;
        return false;
    }
    quality = std::clamp(quality, kMinQuality, kMaxQuality);

    int err = RESAMPLER_ERR_SUCCESS;
    if (resampler_ && resamplerChannels_ != channels)
        destroyResampler();  // its per-channel state no longer matches
    if (!resampler_) {
        resampler_ = speex_resampler_init(static_cast<uint32_t>(channels), 1024, 192000, kMaxQuality, &err);
        if (resampler_) {
            resamplerChannels_ = channels;
            err = growTables();
            if (err == RESAMPLER_ERR_SUCCESS)
                err = speex_resampler_set_quality(resampler_, quality);
        }
    } else {
        err = speex_resampler_set_quality(resampler_, quality);
    }
    if (resampler_ && err == RESAMPLER_ERR_SUCCESS) {
        err = speex_resampler_set_rate(resampler_, inputRate, outputRate);
        if (err == RESAMPLER_ERR_OVERFLOW)
            err = restartAtRate(inputRate, outputRate);
    }
    if (!resampler_ || err != RESAMPLER_ERR_SUCCESS) {
        logError("speex resampler set-up failed: ", speex_resampler_strerror(err), " (", inputRate, " -> ", outputRate,
                 ", quality ", quality, ")");
        destroyResampler();
        ratio_ = static_cast<double>(inputRate) / outputRate;
        return false;
    }

    ratio_ = static_cast<double>(inputRate) / outputRate;
    if (skipZeros)
        speex_resampler_skip_zeros(resampler_);
    inputLatency_ = speex_resampler_get_input_latency(resampler_);
    outputLatency_ = speex_resampler_get_output_latency(resampler_);
    return true;
}

void SpeexProvider::process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames)
{
    if (channels_ == 0) {
        inFrames = 0;
        outFrames = 0;
        return;
    }
    if (!resampler_) {
        // Without a working resampler the input is dropped and silence delivered, so the
        // host still gets its frames.
        for (uint64_t c = 0; c < channels_; ++c)
            std::memset(out[c], 0, outFrames * sizeof(float));
        return;
    }
    constexpr uint64_t kMaxCount = std::numeric_limits<spx_uint32_t>::max();
    const spx_uint32_t inAvailable = static_cast<spx_uint32_t>(std::min(inFrames, kMaxCount));
    const spx_uint32_t outRoom = static_cast<spx_uint32_t>(std::min(outFrames, kMaxCount));
    spx_uint32_t inCount = 0;
    spx_uint32_t outCount = 0;
    const uint64_t channels = std::min(channels_, resamplerChannels_);
    for (uint64_t c = 0; c < channels; ++c) {
        inCount = inAvailable;
        outCount = outRoom;
        speex_resampler_process_float(resampler_, static_cast<spx_uint32_t>(c), in[c], &inCount, out[c], &outCount);
    }
    inFrames = inCount;
    outFrames = outCount;
}

uint64_t SpeexProvider::inputFramesNeeded(uint64_t outFrames)
{
    const double need = static_cast<double>(outFrames) * ratio_;
    if (!(need < 9.0e18))  // beyond any buffer; keeps the conversion defined
        return std::numeric_limits<uint64_t>::max() / 2;
    const uint64_t frames = static_cast<uint64_t>(need);
    return frames ? frames : 1;
}

void SpeexProvider::reset()
{
    if (resampler_)
        speex_resampler_reset_mem(resampler_);
}
