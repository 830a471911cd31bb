// Further rate-conversion providers the library offers beside SpeexProvider: sample and
// hold, a fractional-step interpolating resampler over a sample queue, and a pulse-width
// output. The instrument's signal path uses none of them.
//
// Construction allocates; process runs on the audio thread and allocates nothing. Each
// process call produces at most the output room it is given, carrying a partly delivered
// input sample over to the next call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plugin/Filter.h"
#include "plugin/Repackager.h"

// Per-channel storage of fixed capacity; clear() refills it with initialCount frames of
// silence.
template <typename T>
class SampleQueue {
public:
    SampleQueue(uint32_t channels, uint64_t capacity, uint64_t initialCount)
        : channels_(channels), capacity_(std::max(capacity, initialCount)), initialCount_(initialCount),
          data_(static_cast<size_t>(channels) * capacity_, T(0)), count_(initialCount)
    {
    }
    virtual ~SampleQueue() = default;

    void clear()
    {
        std::fill(data_.begin(), data_.end(), T(0));
        count_ = initialCount_;
    }

    // Appends up to the free room; answers the frames appended.
    uint64_t append(T* const* in, uint64_t frames)
    {
        const uint64_t n = std::min(frames, capacity_ - count_);
        for (uint32_t c = 0; c < channels_; ++c)
            std::copy(in[c], in[c] + n, channel(c) + count_);
        count_ += n;
        return n;
    }

    // Removes frames from the front.
    void drop(uint64_t frames)
    {
        const uint64_t n = std::min(frames, count_);
        for (uint32_t c = 0; c < channels_; ++c)
            std::copy(channel(c) + n, channel(c) + count_, channel(c));
        count_ -= n;
    }

    T* channel(uint32_t c) { return data_.data() + static_cast<size_t>(c) * capacity_; }
    uint64_t count() const { return count_; }
    uint64_t capacity() const { return capacity_; }
    uint64_t initialCount() const { return initialCount_; }

private:
    uint32_t channels_;
    uint64_t capacity_;
    uint64_t initialCount_;
    std::vector<T> data_;
    uint64_t count_;
};

// Repeats each input sample factor times (factor = output rate / input rate, at least 1).
class SHProvider : public Provider<float> {
public:
    SHProvider(uint32_t channels, uint32_t factor);

    void process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames) override;
    uint64_t inputFramesNeeded(uint64_t outFrames) override;
    void reset() override {}
    int64_t inputLatency() override { return 0; }
    int64_t outputLatency() override { return 0; }

private:
    uint32_t factor_;
    uint32_t channels_;
    uint32_t owed_ = 0;  // repeats of the held sample still to deliver
    std::vector<float> held_;
};

// Interpolation kernels of DecimationProvider, by index.
enum class InterpolationKernel : int {
    NearestDown = 0,  // nearest sample, rounding down
    Nearest = 1,      // nearest sample, rounding to nearest
    Linear = 2,
    Cubic4 = 3,       // 4-point Catmull-Rom
    Quintic4 = 4,     // 4-point fifth-order (second-order osculating)
    Quintic6 = 5,     // 6-point fifth-order
};

// The value between q[i] and q[i + 1] at fraction t (0..1); reads q[i - 2] to q[i + 3].
float interpolate(InterpolationKernel kernel, const float* q, double t);

// Fractional-step resampler: output frame j is read at position 2 + j x step of the
// queued input, step = input rate / output rate.
class DecimationProvider : public Provider<float> {
public:
    static constexpr uint64_t kPreroll = 6;  // silent frames the queue starts with

    // kernel indexes outside 0-5 take the nearest valid one; a rate of 0 counts as 1.
    DecimationProvider(uint32_t channels, uint32_t inputRate, uint32_t outputRate, int kernel,
                       uint64_t queueCapacity = 16384);

    void process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames) override;
    uint64_t inputFramesNeeded(uint64_t outFrames) override;
    void reset() override;
    int64_t inputLatency() override { return static_cast<int64_t>(kPreroll); }
    int64_t outputLatency() override { return 0; }

private:
    uint32_t channels_;
    double step_;
    InterpolationKernel kernel_;
    SampleQueue<float> queue_;
    double position_ = 0.0;  // read position past the queue's first two frames
};

// Pulse-width output: each input sample v (-1..1) becomes, pulses times over, a pulse of
// round((v + 1) / 2 x P) samples at +1 and the rest of the period P at -1, where
// P = (output rate / input rate) / pulses, at least 4. Unless noNotch, a notch at the
// pulse frequency (Q 4) then takes the carrier out.
class PWMProvider : public Provider<float> {
public:
    PWMProvider(uint32_t channels, uint32_t inputRate, uint32_t outputRate, uint32_t pulses, bool noNotch);

    void process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames) override;
    uint64_t inputFramesNeeded(uint64_t outFrames) override;
    void reset() override;
    int64_t inputLatency() override { return 0; }
    int64_t outputLatency() override { return 0; }

    uint32_t period() const { return period_; }

private:
    uint32_t channels_;
    uint32_t factor_;
    uint32_t pulses_;
    uint32_t period_;
    bool noNotch_;
    uint64_t phase_ = 0;  // output samples already delivered for the held input sample
    std::vector<uint32_t> high_;  // per channel: samples at +1 in each period
    std::vector<BiquadSection> notch_;
};
