/*
 * Drives one PortAudio stream for an audio device. It sizes per-channel float buffers from the DSP
 * block. On play it hands the opening and starting of a stream to the audio library's thread
 * through a shared StreamLink. The stream's callback reaches the device only through that link: it
 * copies input in, lets the graph render into the output buffers and advances the context's
 * position. The command thread reads the start's outcome from the link, either by waiting or by
 * polling startState, watches a playing stream for an end or stall in streamFailure, and gives it
 * up in dropStream. initialize, with a DSP info set, must run before onPlay.
 */
#include "sadevices/AudioDevice.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "VNL/Alloc.h"
#include "VNL/FloatMode.h"
#include "VNL/Log.h"
#include "saengine/Context.h"
#include "saengine/GraphManager.h"
#include "sadevices/AudioBackend.h"
#include "sadevices/DeviceManager.h"

namespace varnel {

namespace {

// After a successful start, the audio library's thread waits this long for the stream's first
// callback; without one the start counts as failed.
constexpr uint64_t kFirstCallbackTimeoutMs = 5000;
// Non-interleaved: each channel has its own float buffer, matching the float** arrays that the
// callback and render pass around.
constexpr PaSampleFormat kSampleFormat = paFloat32 | paNonInterleaved;
// A close that takes longer is left to finish on its own.
constexpr uint32_t kCloseTimeoutMs = 2000;
// Without a callback for this long (plus four blocks) a playing stream counts as stopped.
constexpr int64_t kStalledMs = 5000;

float** allocateChannels(uint32_t channels, uint32_t frames)
{
    return alloc_2d<float>(channels, frames);
}

// Takes the pointer by reference and nulls it, so freeBuffers can run more than once, and null
// checks elsewhere tell whether a buffer exists.
void freeChannels(float**& rows)
{
    if (rows) {
        // The samples are freed through the first row pointer, then the row pointer array itself.
        defaultFree(rows[0]);
        defaultFree(rows);
        rows = nullptr;
    }
}

}  // namespace

// What a stream and the jobs of the audio library's thread share with the device. The
// stream may call back after the device is gone (a close stuck on a frozen server), so
// its callback comes through this link, which lives as long as the stream or its jobs.
struct AudioDevice::StreamLink {
    // Nulled by dropStream. The callback renders only while this is set; otherwise it writes
    // silence and returns paAbort.
    std::atomic<AudioDevice*> device{nullptr};
    // The number of callbacks under way. After nulling device, dropStream waits for this to reach
    // zero, so no callback still uses the device.
    std::atomic<int> inside{0};
    // Copied here so the callback can silence the output once the device is gone.
    uint32_t outputChannels = 0;
    std::string name;
    // The host API type whose server the stream talks to (paJACK), or -1.
    int serverType = -1;
    // Copies of the device's parameters taken at play, so the audio library's thread reads them
    // from the link.
    PaStreamParameters input{};
    PaStreamParameters output{};
    // Only a duplex link opens the stream with input parameters.
    bool duplex = false;
    double sampleRate = 0.0;
    unsigned long blockSize = 0;
    // Set by the command thread when it gives the stream up: a start not yet made is not
    // made, one under way is closed once it returns.
    std::atomic<bool> dropped{false};
    // The audio library's thread owns the stream.
    PaStream* stream = nullptr;
    std::atomic<bool> firstCallback{true};
    // Posted once, by the first callback; openAndStart waits on it after starting the stream.
    Semaphore firstCallbackSeen{"AudioDevice", 0, 1};
    // Counted by every callback; streamFailure watches it to notice a stream that no longer calls
    // back.
    std::atomic<uint64_t> callbacks{0};
    // The start's outcome: written by the audio library's thread, then published by state.
    std::atomic<Start> state{Start::Pending};
    // Empty when the start failed without a failing library call: it was dropped, the server did
    // not answer, or no first callback came in time.
    std::string failedCall;
    PaError failedCode = paNoError;
    // Posted exactly once per start, by openAndStart's finish, so a waiting onPlay always wakes.
    Semaphore startDone{"AudioDevice start", 0, 1};
};

// The name, the PortAudio device numbers and the server type come from the device manager's record
// for id; without a record they keep their defaults. Negative channel counts become zero here,
// while the base class gets them as passed.
AudioDevice::AudioDevice(const std::string&, int32_t id, int32_t inputChannels, int32_t outputChannels,
                         int32_t kind)
    : AudioDeviceInterface(outputChannels, inputChannels)
    , m_id(id)
    , m_kind(kind)
    , m_inputChannels(inputChannels > 0 ? uint32_t(inputChannels) : 0)
    , m_outputChannels(outputChannels > 0 ? uint32_t(outputChannels) : 0)
{
    if (AudioDeviceRecord* record = DeviceManager::getInstance()->getAudioDeviceRecord(id)) {
        m_name = record->displayName;
        m_paInputDevice = record->paInputDevice;
        m_paOutputDevice = record->paOutputDevice;
        // Only a JACK record gets a server type; every other record keeps -1, which the link and
        // the server checks carry along.
        m_serverType = record->apiCode == kJackApiCode ? paJACK : -1;
    }
    logInfo(m_name, " id:", id, " ins:", inputChannels, " outs:", outputChannels, " allocated!");
    logInfo(m_name, " ctor out");
}

// The stream is dropped before the buffers are freed: dropStream waits for running callbacks,
// which may still be rendering into those buffers.
AudioDevice::~AudioDevice()
{
    if (m_playing)
        onStop();
    freeBuffers();
    // While the device manager itself shuts down it has already left its accessor.
    if (DeviceManager::exists())
        DeviceManager::getInstance()->releaseAudioDevice(m_context, m_id);
}

// With no DSP info or a zero block size, nothing is allocated and the buffers stay null, which
// makes onPlay refuse to start.
void AudioDevice::allocateBuffers()
{
    const uint32_t frames = m_dspInfo ? m_dspInfo->blockSize : 0;
    if (frames == 0)
        return;
    if (m_inputChannels)
        m_inputBuffers = allocateChannels(m_inputChannels, frames);
    if (m_outputChannels)
        m_outputBuffers = allocateChannels(m_outputChannels, frames);
    // onPlay compares this to the current block size to tell whether the buffers still fit.
    m_bufferFrames = frames;
}

void AudioDevice::freeBuffers()
{
    freeChannels(m_inputBuffers);
    freeChannels(m_outputBuffers);
    m_bufferFrames = 0;
}

void AudioDevice::initialize()
{
    logInfo(m_name, "::initialize in");
    freeBuffers();
    allocateBuffers();
    logInfo(m_name, "::initialize out");
}

// Only buffers that already existed are reallocated, so a device not yet initialized stays without
// buffers. For example, a block change from 256 to 512 with output buffers only reallocates the
// outputs at 512 frames and leaves input null. A null DSP info or zero block frees everything and
// leaves m_bufferFrames at 0.
void AudioDevice::setDSPInfo(DSPInfo* dspInfo)
{
    AudioDeviceInterface::setDSPInfo(dspInfo);
    const bool hadInput = m_inputBuffers != nullptr;
    const bool hadOutput = m_outputBuffers != nullptr;
    const uint32_t frames = dspInfo ? dspInfo->blockSize : 0;
    freeBuffers();
    if (frames) {
        if (hadInput)
            m_inputBuffers = allocateChannels(m_inputChannels, frames);
        if (hadOutput)
            m_outputBuffers = allocateChannels(m_outputChannels, frames);
        m_bufferFrames = frames;
    }
    prepareStreamParameters();
}

// The suggested latency is one block's duration, or 0 without DSP info. A direction with no
// channels keeps whatever parameters it had.
void AudioDevice::prepareStreamParameters()
{
    const double latency = m_dspInfo ? m_dspInfo->blockDuration : 0.0;
    if (m_inputChannels) {
        m_inputParameters.device = m_paInputDevice;
        m_inputParameters.channelCount = int(m_inputChannels);
        m_inputParameters.sampleFormat = kSampleFormat;
        m_inputParameters.suggestedLatency = latency;
        m_inputParameters.hostApiSpecificStreamInfo = nullptr;
    }
    if (m_outputChannels) {
        m_outputParameters.device = m_paOutputDevice;
        m_outputParameters.channelCount = int(m_outputChannels);
        m_outputParameters.sampleFormat = kSampleFormat;
        m_outputParameters.suggestedLatency = latency;
        m_outputParameters.hostApiSpecificStreamInfo = nullptr;
    }
}

// Follows the context's play state, read without the psr lock because lock is passed as false.
void AudioDevice::acquire()
{
    DeviceManager* manager = DeviceManager::getInstance();
    manager->markAudioDeviceTaken(m_context, m_id);
    logInfo(m_name, " is now acquired");
    if (manager->isPlaying(m_context, false))
        onPlay();
    else
        m_playing = false;
}

void AudioDevice::release()
{
    DeviceManager::getInstance()->releaseAudioDevice(m_context, m_id);
    logInfo(m_name, " is now released");
    if (m_playing)
        onStop();
}

void AudioDevice::reportPaError(const char* call, PaError error)
{
    logInfo(std::string(79, '-'));
    logError(m_name);
    logError(call, ": Error number: ", error, " message: ", AudioHost::backend().errorText(error));
    logInfo(std::string(79, '-'));
}

// When the manager does not wait for audio, this returns true as soon as the start is handed over,
// and the outcome comes later through startState. Otherwise it blocks on startDone and, on any
// failure, gives the stream up and returns false.
bool AudioDevice::onPlay()
{
    logInfo(m_name, ", has received Play command...");
    prepareStreamParameters();
    // A stream needs the block's buffers: they come from init.
    if (!m_dspInfo || !m_outputBuffers || m_bufferFrames != m_dspInfo->blockSize || m_paOutputDevice < 0) {
        logError(m_name, ", has refused to start Playing");
        return false;
    }
    // An earlier link is given up first, so two streams never render through this device at once.
    if (m_link)
        dropStream(false);
    auto link = std::make_shared<StreamLink>();
    link->device.store(this);
    link->outputChannels = m_outputChannels;
    link->name = m_name;
    link->serverType = m_serverType;
    // Duplex needs kind 2, the kind the factory names AudioDuplex_, and existing input buffers.
    link->duplex = m_kind == 2 && m_inputBuffers;
    link->input = m_inputParameters;
    link->output = m_outputParameters;
    link->sampleRate = m_dspInfo->sampleRate;
    link->blockSize = m_dspInfo->blockSize;
    m_link = link;
    // Each start is told once and starts a fresh stall watch.
    m_startTold = false;
    m_callbacksSeen = 0;
    m_callbacksChanged = {};
    m_playing = true;
    const bool wait = DeviceManager::getInstance()->waitsForAudio();
    // The job captures the shared_ptr, which keeps the link alive even after dropStream releases
    // the device's copy.
    AudioHost::post("the audio device " + m_name + " to start", [link] { openAndStart(link); });
    if (!wait) {
        logInfo(m_name, ", starts on the audio library's thread");
        return true;
    }
    {
        AudioHost::HeldWait held;
        link->startDone.wait();
    }
    std::string call;
    PaError error = paNoError;
    // Besides reading the outcome, startState logs it the first time it is known.
    if (startState(call, error) != Start::Playing) {
        dropStream(false);
        return false;
    }
    return true;
}

// Runs on the audio library's thread. Every exit goes through finish, which closes the stream on
// failure, records the failing call and code, publishes the state and posts startDone. The steps
// are: give up if dropped, wait for the server (ended early once dropped), check the format, open,
// start, then wait up to 5000 ms for the first callback.
void AudioDevice::openAndStart(const std::shared_ptr<StreamLink>& link)
{
    AudioHost::Backend& backend = AudioHost::backend();
    auto finish = [&](Start state, const char* call, PaError error) {
        if (state == Start::Failed)
            closeOnceAnswered(link);
        // The call and code are written before state is stored, so a reader that sees Failed also
        // sees them.
        link->failedCall = call;
        link->failedCode = error;
        link->state.store(state);
        link->startDone.post();
    };
    if (link->dropped.load())
        return finish(Start::Failed, "", paNoError);
    // Nothing is opened on a server that does not answer: audio waits for it here.
    if (AudioHost::awaitServer(link->serverType, [&] { return link->dropped.load(); }) !=
        AudioHost::ServerAnswer::Answers)
        return finish(Start::Failed, "", paNoError);
    const PaStreamParameters* input = link->duplex ? &link->input : nullptr;
    PaError error = backend.isFormatSupported(input, &link->output, link->sampleRate);
    if (error != paFormatIsSupported)
        return finish(Start::Failed, "Pa_IsFormatSupported", error);
    // Exceptions from opening are caught so that finish still runs and a waiting onPlay wakes.
    try {
        error = backend.openStream(&link->stream, input, &link->output, link->sampleRate, link->blockSize,
                                   paDitherOff, &AudioDevice::audioCallback, link.get());
    } catch (...) {
        link->stream = nullptr;
        queueLogLine(LogLevel::Error, "Unknown Exception calling Pa_OpenStream");
        return finish(Start::Failed, "Pa_OpenStream", paInternalError);
    }
    if (error != paNoError) {
        link->stream = nullptr;
        return finish(Start::Failed, "Pa_OpenStream", error);
    }
    error = backend.startStream(link->stream);
    if (error != paNoError)
        return finish(Start::Failed, "Pa_StartStream", error);
    // Given up while it opened: no need to wait for its first callback.
    if (link->dropped.load())
        return finish(Start::Failed, "", paNoError);
    if (!link->firstCallbackSeen.waitFor(kFirstCallbackTimeoutMs))
        return finish(Start::Failed, "", paNoError);
    finish(Start::Playing, "", paNoError);
}

// Returns None without a link, otherwise the link's state, filling call and error on Failed.
// m_startTold flips on the first read past Pending, so the outcome is logged once per start; later
// calls only return the state.
AudioDevice::Start AudioDevice::startState(std::string& call, PaError& error)
{
    if (!m_link)
        return Start::None;
    const Start state = m_link->state.load();
    if (state == Start::Failed) {
        call = m_link->failedCall;
        error = m_link->failedCode;
    }
    if (state == Start::Pending || std::exchange(m_startTold, true))
        return state;
    // What the first callback queued comes before the outcome.
    writeQueuedLogLines();
    if (state == Start::Playing) {
        logInfo(m_name, "::onPlay() stream started!");
        logInfo(m_name, ", has started Playing");
        return state;
    }
    // An empty call means the start failed with no library error, so it is reported as a timeout.
    if (call.empty()) {
        logError("playReq TIMEOUT!!");
    } else {
        reportPaError(call.c_str(), error);
    }
    logError(m_name, ", has refused to start Playing");
    return state;
}

// Waits for the close only while the manager exists and waits for audio; m_playing is cleared
// either way.
bool AudioDevice::onStop()
{
    if (!m_playing) {
        logError(m_name, "::onStop() Logic error");
        return false;
    }
    if (!m_link) {
        logError(m_name, "::onStop() no _stream??");
        m_playing = false;
        return true;
    }
    dropStream(DeviceManager::exists() && DeviceManager::getInstance()->waitsForAudio());
    logInfo(m_name, " has Stopped!");
    m_playing = false;
    return true;
}

// Moves the link out, so the device holds none afterwards. Up to 1000 sleeps of 1 ms bound the
// wait for callbacks to leave. The close runs on the audio library's thread; with wait set, the
// command thread waits up to kCloseTimeoutMs for that thread to go idle.
void AudioDevice::dropStream(bool wait)
{
    std::shared_ptr<StreamLink> link = std::move(m_link);
    if (!link)
        return;
    // From here on the stream can no longer reach this device; a callback running now
    // ends within its block.
    link->dropped.store(true);
    link->device.store(nullptr);
    for (int waited = 0; waited < 1000 && link->inside.load() != 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AudioHost::post("the audio device " + m_name + " to close its stream", [link] { closeOnceAnswered(link); });
    if (wait && !AudioHost::waitIdle(kCloseTimeoutMs))
        logError(m_name, "::onStop() Pa_CloseStream did not return within ", kCloseTimeoutMs,
                 " ms: it is left to finish on the audio library's thread");
}

void AudioDevice::closeOnceAnswered(const std::shared_ptr<StreamLink>& link)
{
    // A null stream never opened or is already closed.
    if (!link->stream)
        return;
    // A stream whose server went away is left as it is for good: PortAudio's JACK host API
    // stops the process when such a stream is closed, or waits inside the close for good.
    // Its link stays with it.
    if (AudioHost::awaitServer(link->serverType, nullptr) == AudioHost::ServerAnswer::Gone) {
        // Never freed: each link pushed here, and the callback target it holds, stays alive for
        // the rest of the process.
        static auto* const leftAlone = new std::vector<std::shared_ptr<StreamLink>>();
        leftAlone->push_back(link);
        queueLogLine(LogLevel::Error, link->name, "'s stream is left as it is: its JACK server went away");
        return;
    }
    const PaError error = AudioHost::backend().closeStream(link->stream);
    // Nulled even when the close reports an error, so the stream is never closed twice.
    link->stream = nullptr;
    if (error != paNoError)
        queueLogLine(LogLevel::Error, link->name, " Pa_CloseStream: Error number: ", error);
}

bool AudioDevice::serverGone() const
{
    return AudioHost::backend().serverGone(m_serverType);
}

std::string AudioDevice::streamFailure(bool& stalled)
{
    stalled = false;
    if (!m_playing || !m_link || m_link->state.load() != Start::Playing)
        return {};
    StreamLink& link = *m_link;
    // A stream whose server went away has ended: it is not asked.
    if (serverGone())
        return "ended its stream";
    // The start is over: until the stream is given up only this thread looks at it.
    const PaError active = AudioHost::backend().isStreamActive(link.stream);
    // A negative result is a PortAudio error code.
    if (active < 0)
        return "failed: " + AudioHost::backend().errorText(active);
    if (active == 0)
        return "ended its stream";
    const auto now = std::chrono::steady_clock::now();
    const uint64_t callbacks = link.callbacks.load(std::memory_order_relaxed);
    if (callbacks != m_callbacksSeen || m_callbacksChanged == std::chrono::steady_clock::time_point{}) {
        m_callbacksSeen = callbacks;
        m_callbacksChanged = now;
        return {};
    }
    const double blockMs = m_dspInfo ? m_dspInfo->blockDuration * 1000.0 : 0.0;
    const auto silence = std::chrono::milliseconds(kStalledMs + int64_t(4.0 * blockMs));
    if (now - m_callbacksChanged < silence)
        return {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_callbacksChanged).count();
    stalled = true;
    return "stopped asking for audio " + std::to_string(seconds) + " s ago";
}

// Runs on PortAudio's callback thread with the link as its user data, never the device. inside
// brackets the whole body so dropStream can wait for it. Returns the device's result, or paAbort
// once the device is gone, after silencing every output channel.
int AudioDevice::audioCallback(const void* input, void* output, unsigned long frames,
                               const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData)
{
    auto* link = static_cast<StreamLink*>(userData);
    link->inside.fetch_add(1);
    if (link->firstCallback.load(std::memory_order_acquire)) {
        // Queued before the post: the command thread writes it out.
        queueLogLine(LogLevel::Info, link->name, " in its first callback");
        // Seeds the C random generator from the clock once per stream.
        srand(static_cast<unsigned>(time(nullptr)));
        link->firstCallback.store(false, std::memory_order_release);
        link->firstCallbackSeen.post();
    }
    int result = paAbort;
    if (AudioDevice* device = link->device.load()) {
        result = device->render(static_cast<const float* const*>(input), static_cast<float* const*>(output), frames);
        // The CPU load is read from the stream after every rendered block.
        DeviceManager::getInstance()->setCpuLoad(device->m_context,
                                                 float(AudioHost::backend().streamCpuLoad(link->stream)));
    } else if (output) {
        for (uint32_t c = 0; c < link->outputChannels; ++c)
            std::memset(static_cast<float* const*>(output)[c], 0, frames * sizeof(float));
    }
    link->callbacks.fetch_add(1, std::memory_order_relaxed);
    link->inside.fetch_sub(1);
    return result;
}

// Copies up to m_bufferFrames of input, clears the output buffers, has the graph render count
// frames, then copies them out and zero-fills the rest. For example, 600 frames with 512-frame
// buffers: 512 are rendered and copied, and 88 are zeroed per channel. MIDI is polled first, and
// denormals stay off for the whole call.
int AudioDevice::render(const float* const* input, float* const* output, unsigned long frames)
{
    const DenormalsOff denormalsOff;
    DeviceManager* manager = DeviceManager::getInstance();
    manager->pollMIDIInputs(m_context);
    // PortAudio hands exactly one block; anything beyond the buffers is left silent.
    const size_t count = frames < m_bufferFrames ? frames : m_bufferFrames;
    const size_t bytes = count * sizeof(float);
    if (input && m_inputBuffers) {
        for (uint32_t c = 0; c < m_inputChannels; ++c)
            std::memcpy(m_inputBuffers[c], input[c], bytes);
    }
    for (uint32_t c = 0; c < m_outputChannels; ++c)
        std::memset(m_outputBuffers[c], 0, m_bufferFrames * sizeof(float));
    GraphManager::getInstance()->render(m_outputBuffers, int32_t(count));
    for (uint32_t c = 0; c < m_outputChannels; ++c) {
        std::memcpy(output[c], m_outputBuffers[c], bytes);
        if (frames > count)
            std::memset(output[c] + count, 0, (frames - count) * sizeof(float));
    }
    // The manager advances the position by the DSP block size, not by frames.
    manager->advancePosition(m_context);
    return paContinue;
}

// Answers only for a started stream whose server has not gone, giving PortAudio's output latency
// in milliseconds.
bool AudioDevice::getLatency(double& milliseconds)
{
    if (!m_link || m_link->state.load() != Start::Playing || serverGone())
        return false;
    const PaStreamInfo* info = AudioHost::backend().streamInfo(m_link->stream);
    if (!info)
        return false;
    milliseconds = info->outputLatency * 1000.0;
    return true;
}

bool AudioDevice::setOutputStereoPair(int32_t pair)
{
    // A negative pair would wrap round to a fitting channel count.
    if (m_playing || pair < 0)
        return false;
    // Pair n needs 2(n+1) output channels: with 6 outputs, pairs 0 to 2 are accepted and pair 3 is
    // refused.
    if (m_outputChannels < 2u * (uint32_t(pair) + 1u))
        return false;
    m_outputStereoPair = pair;
    return true;
}

// Tests each standard rate with the same parameters a stream would use, adding input only for a
// kind 2 device with input channels. Rates are appended to the vector, and without an output
// device none are added, yet it still returns true.
bool AudioDevice::listAvailableSampleRates(std::vector<int32_t>& rates)
{
    logInfo("listAvailableSampleRates() in");
    prepareStreamParameters();
    PaStreamParameters input = m_inputParameters;
    PaStreamParameters output = m_outputParameters;
    const double latency = m_dspInfo ? m_dspInfo->blockDuration : 0.0;
    input.device = m_paInputDevice;
    input.suggestedLatency = latency;
    output.device = m_paOutputDevice;
    output.suggestedLatency = latency;
    std::vector<int32_t> candidates;
    DSPInfo::getStandardSampleRates(candidates);
    if (m_paOutputDevice >= 0) {
        for (int32_t rate : candidates) {
            if (AudioHost::backend().isFormatSupported(m_kind == 2 && m_inputChannels ? &input : nullptr, &output, rate) ==
                paFormatIsSupported)
                rates.push_back(rate);
        }
    }
    logInfo("listAvailableSampleRates() out");
    return true;
}

// A fixed list appended to the vector; the device is not asked.
bool AudioDevice::listBufferSizes(std::vector<int32_t>& sizes)
{
    for (int32_t size : {128, 256, 512, 1024, 2048, 4096})
        sizes.push_back(size);
    return true;
}

// Skipped unless a started stream exists and its server has not gone.
void AudioDevice::updateCpuLoad()
{
    if (m_link && m_link->state.load() == Start::Playing && !serverGone())
        DeviceManager::getInstance()->setCpuLoad(m_context, float(AudioHost::backend().streamCpuLoad(m_link->stream)));
}

}  // namespace varnel
