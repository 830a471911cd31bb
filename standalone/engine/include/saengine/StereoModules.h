// The graph's stereo pieces: a ramped gain, the recorder that writes the output to a
// 32-bit float WAV file, a delay, and the per-channel level statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "saengine/Module.h"

namespace varnel {

class StreamedAudioFileWrite;

// Gain with a linear ramp: a new target is reached after one block of the DSP block size.
class StereoGainModule : public Module {
public:
    StereoGainModule() : Module(2, 2) {}
    ~StereoGainModule() override = default;

    // flag non-zero adds into the outputs, 0 overwrites them.
    void process(float** inputs, float** outputs, int32_t frames, int32_t flag) override;
    void setGain(float gain) { m_target = gain; }
    float getGain() const { return m_target; }
    float getCurrentGain() const { return m_current; }

private:
    float m_current = 0.0f;
    float m_target = 1.0f;
};

class StereoFileOutputModule : public Module {
public:
    StereoFileOutputModule() : Module(2, 0) {}
    ~StereoFileOutputModule() override;

    void initialize() override;
    void setDSPInfo(DSPInfo* dspInfo) override;
    void process(float** inputs, float** outputs, int32_t frames, int32_t flag) override;

    // Only format 0 with 32 bits; failures are shown in a "File Recording" box.
    bool openFile(const std::string& path, int32_t format, int32_t unused, int32_t bits);
    bool startRecording();
    bool stopRecording();
    bool isRecording() const { return m_recording.load(std::memory_order_acquire); }
    bool hasFile() const { return m_file != nullptr; }
    void setStopOnSilence(bool stop);
    bool getStopOnSilence() const { return m_stopOnSilence.load(std::memory_order_acquire); }
    void getRecordedSize(uint64_t& size, uint64_t& seconds);
    int32_t getSilentBlockLimit() const { return m_silentBlockLimit; }

private:
    StreamedAudioFileWrite* m_file = nullptr;
    float* m_interleave = nullptr;
    std::atomic<bool> m_recording{false};
    uint64_t m_framesWritten = 0;
    uint64_t m_lastSeconds = 0;
    uint64_t m_lastSize = 0;
    std::atomic<bool> m_stopOnSilence{false};
    double m_silenceThreshold = 0.1;
    int32_t m_silentBlocks = 0;
    int32_t m_silentBlockLimit = 0;
};

class StereoDelayModule : public Module {
public:
    StereoDelayModule() : Module(2, 2) {}
    ~StereoDelayModule() override;

    void initialize() override;
    void start() override {}
    void stop() override;
    void process(float** inputs, float** outputs, int32_t frames, int32_t flag) override;
    void setDelay(int32_t frames);
    void reserve(uint32_t frames);

private:
    void allocate(uint32_t frames);

    int32_t m_delay = 0;
    uint32_t m_writeIndex = 0;
    uint32_t m_mask = 0;
    uint32_t m_length = 0;
    float* m_ring[2] = {nullptr, nullptr};
};

// Peak, clip, decaying meter and one-second peak hold of one channel.
class AudioStatKeeper {
public:
    virtual ~AudioStatKeeper() = default;

    void update(const float* samples, int32_t frames, double sampleRate, double blockDuration);
    // False (outputs untouched) when nothing was measured since the last call.
    bool takeStats(bool& clipped, float& maximum, float& hold, float& lastPeak);
    void reset();

    bool clipped = false;
    float meterLevel = 0.0f;
    float maximum = 0.0f;
    float holdLevel = 0.0f;
    double holdTime = 0.0;
    bool fresh = false;
    float lastPeakSample = 0.0f;
};

}  // namespace varnel
