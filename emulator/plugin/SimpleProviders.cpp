/*
 * Implements three rate-conversion providers and the interpolation kernels. SHProvider repeats
 * samples, DecimationProvider queues input and reads it at fractional positions through
 * interpolate, and PWMProvider turns samples into ±1 pulses. Each process call writes back what it
 * consumed and produced and carries the partly used sample or the queue into the next call;
 * inputFramesNeeded never answers 0.
 */
#include "plugin/SimpleProviders.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- Sample and hold ---------------------------------------------------------------------

SHProvider::SHProvider(uint32_t channels, uint32_t factor)
    : factor_(std::max(factor, 1u)), channels_(channels), held_(channels, 0.0f)
{
}

void SHProvider::process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames)
{
    // Example with factor_ 3 and 4 frames of room: in[0] fills 3 outputs and in[1] the fourth.
    // That consumes 2, and owed_ keeps 2 repeats for later.
    uint64_t consumed = 0, produced = 0;
    while (produced < outFrames) {
        if (owed_ == 0) {
            if (consumed == inFrames)
                break;
            for (uint32_t c = 0; c < channels_; ++c)
                held_[c] = in[c][consumed];
            ++consumed;
            owed_ = factor_;
        }
        const uint64_t run = std::min<uint64_t>(owed_, outFrames - produced);
        for (uint32_t c = 0; c < channels_; ++c)
            std::fill(out[c] + produced, out[c] + produced + run, held_[c]);
        produced += run;
        owed_ -= static_cast<uint32_t>(run);
    }
    inFrames = consumed;
    outFrames = produced;
}

uint64_t SHProvider::inputFramesNeeded(uint64_t outFrames)
{
    // Rounds down: 10 outputs at factor_ 3 ask for 3 inputs, which give only 9. Fewer than factor_
    // outputs still ask for 1.
    return outFrames < factor_ ? 1 : outFrames / factor_;
}

// ---- Interpolation kernels ---------------------------------------------------------------

float interpolate(InterpolationKernel kernel, const float* q, double t)
{
    // All six neighbours are read before the switch, whatever the kernel, so q[-2] to q[3] must be
    // readable every time.
    const double ym2 = q[-2], ym1 = q[-1], y0 = q[0], y1 = q[1], y2 = q[2], y3 = q[3];
    switch (kernel) {
    case InterpolationKernel::NearestDown:
        return q[0];
    case InterpolationKernel::Nearest:
        return t < 0.5 ? q[0] : q[1];
    case InterpolationKernel::Linear:
        return static_cast<float>(y0 + t * (y1 - y0));
    case InterpolationKernel::Cubic4: {
        // At t = 0 this gives y0, and at t = 1 the coefficients sum to y1 - y0, so the curve
        // passes through both samples.
        const double c1 = 0.5 * (y1 - ym1);
        const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
        const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
        return static_cast<float>(((c3 * t + c2) * t + c1) * t + y0);
    }
    case InterpolationKernel::Quintic4:
    case InterpolationKernel::Quintic6:
    default: {
        // Quintic Hermite through y0 and y1 with matched slopes and curvatures, estimated
        // from 4 or 6 neighbouring samples.
        double v0, v1, a0, a1;
        if (kernel == InterpolationKernel::Quintic4) {
            v0 = 0.5 * (y1 - ym1);
            v1 = 0.5 * (y2 - y0);
            a0 = ym1 - 2.0 * y0 + y1;
            a1 = y0 - 2.0 * y1 + y2;
        } else {
            // Five-point central differences give fourth-order slope and curvature estimates at y0
            // and at y1.
            v0 = (ym2 - 8.0 * ym1 + 8.0 * y1 - y2) / 12.0;
            v1 = (ym1 - 8.0 * y0 + 8.0 * y2 - y3) / 12.0;
            a0 = (-ym2 + 16.0 * ym1 - 30.0 * y0 + 16.0 * y1 - y2) / 12.0;
            a1 = (-ym1 + 16.0 * y0 - 30.0 * y1 + 16.0 * y2 - y3) / 12.0;
        }
        const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
        // At t = 0 only h0 is 1, and at t = 1 only h5 is 1. h1 and h4 weight the slopes, h2 and h3
        // the curvatures.
        const double h0 = 1.0 - 10.0 * t3 + 15.0 * t4 - 6.0 * t5;
        const double h1 = t - 6.0 * t3 + 8.0 * t4 - 3.0 * t5;
        const double h2 = 0.5 * t2 - 1.5 * t3 + 1.5 * t4 - 0.5 * t5;
        const double h3 = 0.5 * t3 - t4 + 0.5 * t5;
        const double h4 = -4.0 * t3 + 7.0 * t4 - 3.0 * t5;
        const double h5 = 10.0 * t3 - 15.0 * t4 + 6.0 * t5;
        return static_cast<float>(h0 * y0 + h1 * v0 + h2 * a0 + h3 * a1 + h4 * v1 + h5 * y1);
    }
    }
}

// ---- Fractional-step resampler -----------------------------------------------------------

namespace {

// The read point sits 2 frames into the queue and the widest kernel reads 3 frames
// past it.
constexpr uint64_t kReadOffset = 2;
constexpr uint64_t kReadAhead = 3;

}  // namespace

// The queue holds at least 2 × kPreroll = 12 frames; with rates 48000 and 44100, step_ is about
// 1.088 input frames per output.
DecimationProvider::DecimationProvider(uint32_t channels, uint32_t inputRate, uint32_t outputRate, int kernel,
                                       uint64_t queueCapacity)
    : channels_(std::min(channels, Repackager<float>::kMaxChannels)),
      step_(static_cast<double>(std::max(inputRate, 1u)) / std::max(outputRate, 1u)),
      kernel_(static_cast<InterpolationKernel>(std::clamp(kernel, 0, 5))),
      queue_(channels_, std::max<uint64_t>(queueCapacity, 2 * kPreroll), kPreroll)
{
}

void DecimationProvider::process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames)
{
    // Example with capacity 16384: 16380 frames queued plus 10 arriving clears the queue back to
    // its 6 preroll frames before the 10 go in.
    if (queue_.count() + inFrames > queue_.capacity()) {
        queue_.clear();  // overflowing input starts over from silence
        position_ = 0.0;
    }
    inFrames = queue_.append(in, inFrames);

    uint64_t produced = 0;
    while (produced < outFrames) {
        const auto i = static_cast<uint64_t>(position_) + kReadOffset;
        // The widest read touches i + 3, so with 12 frames queued the last read is at i = 8.
        if (i + kReadAhead >= queue_.count())
            break;
        const double t = position_ - std::floor(position_);
        for (uint32_t c = 0; c < channels_; ++c)
            out[c][produced] = interpolate(kernel_, queue_.channel(c) + i, t);
        ++produced;
        position_ += step_;
    }
    outFrames = produced;

    // Keep the frames the next read still needs.
    const auto used = std::min(static_cast<uint64_t>(position_), queue_.count() - kReadOffset - kReadAhead);
    // Dropping whole used frames and subtracting them from position_ keeps the read point on the
    // same sample. E.g. position 7.3 with 20 frames queued drops 7, leaving position 0.3 and 13
    // frames; the min keeps at least 5 frames.
    queue_.drop(used);
    position_ -= static_cast<double>(used);
}

uint64_t DecimationProvider::inputFramesNeeded(uint64_t outFrames)
{
    const double need = static_cast<double>(outFrames) * step_;
    // The negated comparison also catches NaN, and 9e18 lies below 2^63, which keeps the cast
    // defined.
    if (!(need < 9.0e18))
        return UINT64_MAX / 2;
    return std::max<uint64_t>(static_cast<uint64_t>(need), 1);
}

void DecimationProvider::reset()
{
    queue_.clear();
    position_ = 0.0;
}

// ---- Pulse-width output ------------------------------------------------------------------

PWMProvider::PWMProvider(uint32_t channels, uint32_t inputRate, uint32_t outputRate, uint32_t pulses, bool noNotch)
    : channels_(channels),
      factor_(std::max(outputRate / std::max(inputRate, 1u), 1u)),
      pulses_(std::max(pulses, 1u)),
      period_(std::max(factor_ / pulses_, 4u)),
      noNotch_(noNotch),
      high_(channels, 0),
      notch_(channels)
{
    // Notch (RBJ) at 1/P of the output rate, Q = 4, normalised by 1 + alpha.
    const double w = 2.0 * std::numbers::pi / period_;
    // alpha = sin(w) / (2Q) with Q = 4; e.g. period_ 8 puts the notch at w = π/4.
    const double alpha = std::sin(w) / 8.0;
    const double n = 1.0 + alpha;
    for (BiquadSection& s : notch_) {
        s.b0 = static_cast<float>(1.0 / n);
        s.b1 = static_cast<float>(-2.0 * std::cos(w) / n);
        s.b2 = s.b0;
        // A1 and A2 hold the RBJ a1 and a2 negated, each divided by 1 + alpha.
        s.A1 = static_cast<float>(2.0 * std::cos(w) / n);
        s.A2 = static_cast<float>(-(1.0 - alpha) / n);
    }
}

void PWMProvider::process(float** in, float** out, uint64_t& inFrames, uint64_t& outFrames)
{
    const uint64_t span = static_cast<uint64_t>(pulses_) * period_;  // outputs per input sample
    uint64_t consumed = 0, produced = 0;
    while (produced < outFrames) {
        // phase_ == span means all of the held sample's pulses are out; phase_ 0 is the state
        // before the first sample.
        if (phase_ == 0 || phase_ == span) {
            if (consumed == inFrames)
                break;
            for (uint32_t c = 0; c < channels_; ++c) {
                const float v = in[c][consumed];
                const double clamped = std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), -1.0, 1.0);
                // Example with period_ 8: v = 0.5 gives round(0.75 × 8) = 6 high samples. -1 gives
                // 0, 1 gives 8, and NaN counts as 0, giving 4.
                high_[c] = static_cast<uint32_t>(std::lround((clamped + 1.0) / 2.0 * period_));
            }
            ++consumed;
            phase_ = 0;
        }
        const uint64_t run = std::min(span - phase_, outFrames - produced);
        for (uint32_t c = 0; c < channels_; ++c)
            for (uint64_t k = 0; k < run; ++k)
                out[c][produced + k] = (phase_ + k) % period_ < high_[c] ? 1.0f : -1.0f;
        produced += run;
        phase_ += run;
    }
    if (!noNotch_)
        for (uint32_t c = 0; c < channels_; ++c)
            notch_[c].run(out[c], static_cast<int32_t>(std::min<uint64_t>(produced, INT32_MAX)));
    inFrames = consumed;
    outFrames = produced;
}

uint64_t PWMProvider::inputFramesNeeded(uint64_t outFrames)
{
    // Rounds to nearest: 100 outputs at factor_ 16 ask for 6 inputs (6.25 rounded).
    return std::max<uint64_t>(static_cast<uint64_t>(std::llround(static_cast<double>(outFrames) / factor_)), 1);
}

void PWMProvider::reset()
{
    for (BiquadSection& s : notch_)
        s.x1 = s.x2 = s.y1 = s.y2 = 0.0f;
}
