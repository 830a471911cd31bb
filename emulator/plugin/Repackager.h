// Rate conversion between the chips' render rate and the host's rate and block length.
//
// Repackager::render is called on the audio thread with the host's frame count. It asks
// the Provider how many render-rate frames that takes, has the SRCSubRenderer render
// them, lets the Provider convert them, and keeps the unconsumed input and the undelivered
// output for the next call, so every call delivers exactly the frames asked for.
// Construction (which allocates every buffer) and attaching happen outside processing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VNL/Alloc.h"

template <typename T>
class Provider {
public:
    virtual ~Provider() = default;

    // Converts as much as fits. On entry the counts give the input frames available and
    // the room for output frames; on return they hold the frames consumed and produced.
    virtual void process(T** in, T** out, uint64_t& inFrames, uint64_t& outFrames) = 0;
    // Input frames to render for the wanted output frames; never 0.
    virtual uint64_t inputFramesNeeded(uint64_t outFrames) = 0;
    virtual void reset() = 0;
    virtual int64_t inputLatency() = 0;
    virtual int64_t outputLatency() = 0;
};

template <typename T>
class SRCSubRenderer {
public:
    virtual ~SRCSubRenderer() = default;

    // Fills frames render-rate frames of each channel buffer.
    virtual void render(T** channels, uint32_t frames) = 0;
};

template <typename T>
class Repackager {
public:
    static constexpr uint32_t kMaxChannels = 16;

    // channels is limited to 16; capacity is the frame length of every buffer set. A set
    // that cannot be allocated stays empty and render then delivers silence.
    Repackager(uint32_t channels, uint32_t capacity)
        : channels_(std::min(channels, kMaxChannels)), capacity_(capacity)
    {
        if (channels_ == 0 || capacity_ == 0) {
            capacity_ = 0;
            return;
        }
        renderBuffers_ = varnel::alloc_2d<T>(channels_, capacity_);
        convertedBuffers_ = varnel::alloc_2d<T>(channels_, capacity_);
        leftoverOutput_ = varnel::alloc_2d<T>(channels_, capacity_);
        leftoverInput_ = varnel::alloc_2d<T>(channels_, capacity_);
    }

    Repackager(const Repackager&) = delete;
    Repackager& operator=(const Repackager&) = delete;

    virtual ~Repackager()
    {
        release(renderBuffers_);
        release(convertedBuffers_);
        release(leftoverOutput_);
        release(leftoverInput_);
    }

    // Neither is owned; either may be null (render then delivers silence).
    void setProvider(Provider<T>* provider) { provider_ = provider; }
    void setRenderer(SRCSubRenderer<T>* renderer) { renderer_ = renderer; }
    Provider<T>* provider() const { return provider_; }

    // Forgets pending frames on both sides, as after a change of rates.
    void resetCounts()
    {
        leftoverOutputCount_ = 0;
        leftoverInputCount_ = 0;
    }

    uint32_t channels() const { return channels_; }
    uint32_t capacity() const { return capacity_; }
    uint64_t leftoverOutputCount() const { return leftoverOutputCount_; }
    uint64_t leftoverInputCount() const { return leftoverInputCount_; }

    // Fills frames frames of each of the channels() destinations.
    void render(T** destination, uint32_t frames)
    {
        T* dst[kMaxChannels];
        for (uint32_t c = 0; c < channels_; ++c)
            dst[c] = destination[c];
        uint64_t n = frames;

        if (!ready()) {
            silence(dst, n);
            return;
        }

        // Converted frames left from the previous call come first.
        if (leftoverOutputCount_ > 0) {
            const uint64_t k = std::min<uint64_t>(leftoverOutputCount_, n);
            for (uint32_t c = 0; c < channels_; ++c) {
                std::memcpy(dst[c], leftoverOutput_[c], k * sizeof(T));
                dst[c] += k;
            }
            if (n < leftoverOutputCount_) {
                const uint64_t rest = leftoverOutputCount_ - k;
                for (uint32_t c = 0; c < channels_; ++c)
                    std::memmove(leftoverOutput_[c], leftoverOutput_[c] + k, rest * sizeof(T));
                leftoverOutputCount_ = rest;
                return;
            }
            leftoverOutputCount_ = 0;
            n -= k;
        }

        // Input rendered while nothing came out; a provider that keeps swallowing input
        // without output (or takes none) must not hold the audio thread forever.
        uint64_t starved = 0;
        const uint64_t starveLimit =
            4 * (static_cast<uint64_t>(capacity_) + static_cast<uint64_t>(std::max<int64_t>(0, provider_->inputLatency())));

        while (n > 0) {
            const uint64_t p = leftoverInputCount_;
            const uint64_t need = std::min<uint64_t>(provider_->inputFramesNeeded(n), capacity_ - p);
            T* at[kMaxChannels];
            for (uint32_t c = 0; c < channels_; ++c) {
                if (p > 0)
                    std::memcpy(renderBuffers_[c], leftoverInput_[c], p * sizeof(T));
                at[c] = renderBuffers_[c] + p;
            }
            if (need > 0)
                renderer_->render(at, static_cast<uint32_t>(need));

            const uint64_t available = need + p;
            const uint64_t room = std::min<uint64_t>(n, capacity_);
            uint64_t consumed = available;
            uint64_t produced = room;
            provider_->process(renderBuffers_, convertedBuffers_, consumed, produced);
            consumed = std::min(consumed, available);
            produced = std::min(produced, room);
            leftoverInputCount_ = 0;

            if (consumed < available) {
                const uint64_t rest = available - consumed;
                for (uint32_t c = 0; c < channels_; ++c)
                    std::memcpy(leftoverInput_[c], renderBuffers_[c] + consumed, rest * sizeof(T));
                leftoverInputCount_ = rest;
            }

            if (produced == 0) {
                starved += need;
                if ((need == 0 && consumed == 0) || starved > starveLimit) {
                    silence(dst, n);
                    leftoverInputCount_ = 0;
                    return;
                }
                continue;
            }
            starved = 0;

            const uint64_t take = std::min(produced, n);
            for (uint32_t c = 0; c < channels_; ++c) {
                std::memcpy(dst[c], convertedBuffers_[c], take * sizeof(T));
                dst[c] += take;
            }
            n -= take;
            if (produced > take) {
                const uint64_t rest = produced - take;
                for (uint32_t c = 0; c < channels_; ++c)
                    std::memcpy(leftoverOutput_[c], convertedBuffers_[c] + take, rest * sizeof(T));
                leftoverOutputCount_ = rest;
                return;
            }
        }
    }

private:
    bool ready() const
    {
        return capacity_ > 0 && renderBuffers_ && convertedBuffers_ && leftoverOutput_ && leftoverInput_ &&
               provider_ && renderer_;
    }

    void silence(T** dst, uint64_t n) const
    {
        for (uint32_t c = 0; c < channels_; ++c)
            std::fill(dst[c], dst[c] + n, T(0));
    }

    static void release(T**& set)
    {
        if (!set)
            return;
        varnel::defaultFree(set[0]);
        varnel::defaultFree(set);
        set = nullptr;
    }

    uint32_t channels_;
    T** renderBuffers_ = nullptr;     // the renderer writes here
    T** convertedBuffers_ = nullptr;  // the provider writes here
    T** leftoverOutput_ = nullptr;    // converted frames not yet delivered
    T** leftoverInput_ = nullptr;     // rendered frames the provider did not consume
    uint64_t leftoverOutputCount_ = 0;
    uint32_t capacity_;
    uint64_t leftoverInputCount_ = 0;
    Provider<T>* provider_ = nullptr;
    SRCSubRenderer<T>* renderer_ = nullptr;
};
