// One enumerated PortAudio device as the graph's output module. While it plays,
// PortAudio's callback renders one engine block per call: a non-interleaved 32-bit float
// stream whose buffer size is the engine's block size.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VNL/Threads.h"
#include "saengine/DeviceModules.h"

namespace varnel {

class AudioDevice : public AudioDeviceInterface {
public:
    // The display name and the PortAudio indices come from the device manager's record
    // for id; name is the factory's name and is not kept.
    AudioDevice(const std::string& name, int32_t id, int32_t inputChannels, int32_t outputChannels,
                int32_t kind);
    ~AudioDevice() override;

    void initialize() override;
    void setDSPInfo(DSPInfo* dspInfo) override;

    int32_t getId() const override { return m_id; }
    void acquire() override;
    void release();
    // Hands the stream's start to the audio library's thread; waits for its outcome unless
    // the device manager leaves starts to the background (true then: the start is under
    // way, and startState tells how it went).
    bool onPlay() override;
    // Gives the stream up at once and posts its close to the audio library's thread.
    bool onStop() override;
    bool getLatency(double& milliseconds) override;
    bool setOutputStereoPair(int32_t pair) override;
    int32_t getOutputStereoPair() const override { return m_outputStereoPair; }
    bool listAvailableSampleRates(std::vector<int32_t>& rates) override;
    bool listBufferSizes(std::vector<int32_t>& sizes) override;
    int32_t getInputDeviceIndex() const { return m_paInputDevice; }
    int32_t getOutputDeviceIndex() const { return m_paOutputDevice; }
    void prepareStreamParameters();
    void updateCpuLoad();

    bool isPlaying() const { return m_playing; }
    const std::string& getName() const { return m_name; }

    // How the last start handed to the audio library's thread went: still under way,
    // playing, failed (call names the library call that failed: "Pa_OpenStream", "" for a
    // start whose first callback never came) or none since the last stop.
    enum class Start { None, Pending, Playing, Failed };
    Start startState(std::string& call, PaError& error);

    // Command thread, while playing: why the stream no longer plays (it ended, as when
    // its audio server went away, or its callbacks stopped coming), "" while it plays.
    // stalled tells the second kind, whose stream may come back.
    std::string streamFailure(bool& stalled);

    static int audioCallback(const void* input, void* output, unsigned long frames,
                             const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                             void* userData);

private:
    struct StreamLink;

    // The start on the audio library's thread: open, start, and the wait for the first
    // callback; a stream that does not get that far is closed there.
    static void openAndStart(const std::shared_ptr<StreamLink>& link);
    // On the audio library's thread: closes the stream once its server answers; a stream
    // whose server went away is never called again.
    static void closeOnceAnswered(const std::shared_ptr<StreamLink>& link);
    bool serverGone() const;
    // Gives the stream up: it no longer reaches this device, and its close is posted to the
    // audio library's thread. With wait, waits a bounded while for the close.
    void dropStream(bool wait);
    int render(const float* const* input, float* const* output, unsigned long frames);
    void allocateBuffers();
    void freeBuffers();
    void reportPaError(const char* call, PaError error);

    bool m_playing = false;
    int32_t m_id;
    int32_t m_kind;
    PaStreamParameters m_inputParameters{};
    PaStreamParameters m_outputParameters{};
    int32_t m_paInputDevice = -1;
    int32_t m_paOutputDevice = -1;
    int32_t m_serverType = -1;  // paJACK for a JACK device, whose server is watched
    int32_t m_outputStereoPair = 0;
    uint32_t m_inputChannels;
    uint32_t m_outputChannels;
    float** m_outputBuffers = nullptr;
    float** m_inputBuffers = nullptr;
    // Frames each buffer row holds.
    uint32_t m_bufferFrames = 0;
    // What the stream's callback reaches the device through; shared with the jobs of the
    // audio library's thread, which outlive the device when they wait inside the library.
    std::shared_ptr<StreamLink> m_link;
    // The outcome of the link's start has been logged.
    bool m_startTold = false;
    // Command thread: the callback count last seen, and when it last changed.
    uint64_t m_callbacksSeen = 0;
    std::chrono::steady_clock::time_point m_callbacksChanged;
    std::string m_name;
};

}  // namespace varnel
