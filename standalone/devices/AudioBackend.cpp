#include "sadevices/AudioBackend.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VNL/Log.h"
#include "sadevices/LibraryMessages.h"
#include "sadevices/MIDIBackend.h"

namespace varnel {
namespace AudioHost {

namespace {

// PortAudio's JACK host API is a client of the JACK server. When the server goes away,
// that client is dead for good: no stream opens on it again, and Pa_Terminate stops the
// process (it asserts that the dead client deactivates). A client of our own, opened
// beside PortAudio's and never activated, hears the server's shutdown.
class JackWatch {
public:
    void open()
    {
        m_gone.store(false);
        jack_status_t status{};
        m_client = jack_client_open("standalone-watch", JackNoStartServer, &status);
        if (m_client)
            jack_on_shutdown(m_client, &JackWatch::onShutdown, this);
    }
    void close()
    {
        // A client whose server is gone is left as it is: closing it talks to no one.
        if (m_client && !m_gone.load())
            jack_client_close(m_client);
        m_client = nullptr;
    }
    bool gone() const { return m_client && m_gone.load(); }
    // The frame at which the server began its last cycle, read from its shared state
    // without asking it: it stands still while the server is frozen.
    int64_t frameTime() const { return m_client && !m_gone.load() ? int64_t(jack_last_frame_time(m_client)) : -1; }

private:
    static void onShutdown(void* self) { static_cast<JackWatch*>(self)->m_gone.store(true); }

    jack_client_t* m_client = nullptr;
    std::atomic<bool> m_gone{false};
};

class PortAudioBackend final : public Backend {
public:
    std::string versionText() override { return MIDIDevice::boundedName(Pa_GetVersionText()); }
    PaError initialize() override
    {
        routeSoundLibraryMessagesToLog();
        const PaError error = Pa_Initialize();
        if (error == paNoError)
            m_jack.open();
        return error;
    }
    PaError terminate() override
    {
        if (m_jack.gone()) {
            logError("PortAudio is left as it is: its JACK server went away");
            return paNoError;
        }
        m_jack.close();
        return Pa_Terminate();
    }
    bool serverGone(int hostApiType) override { return hostApiType == paJACK && m_jack.gone(); }
    int64_t serverFrameTime(int hostApiType) override { return hostApiType == paJACK ? m_jack.frameTime() : -1; }
    PaDeviceIndex deviceCount() override { return Pa_GetDeviceCount(); }
    const PaDeviceInfo* deviceInfo(PaDeviceIndex index) override { return Pa_GetDeviceInfo(index); }
    const PaHostApiInfo* hostApiInfo(PaHostApiIndex index) override { return Pa_GetHostApiInfo(index); }
    std::string errorText(PaError error) override { return MIDIDevice::boundedName(Pa_GetErrorText(error)); }
    PaError isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                              double sampleRate) override
    {
        return Pa_IsFormatSupported(input, output, sampleRate);
    }
    PaError openStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                       double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                       PaStreamCallback* callback, void* userData) override
    {
        return Pa_OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
    }
    PaError startStream(PaStream* stream) override { return Pa_StartStream(stream); }
    PaError closeStream(PaStream* stream) override { return Pa_CloseStream(stream); }
    PaError isStreamActive(PaStream* stream) override { return Pa_IsStreamActive(stream); }
    const PaStreamInfo* streamInfo(PaStream* stream) override { return Pa_GetStreamInfo(stream); }
    double streamCpuLoad(PaStream* stream) override { return Pa_GetStreamCpuLoad(stream); }

private:
    JackWatch m_jack;
};

PortAudioBackend s_portAudio;
std::atomic<Backend*> s_installed{nullptr};

}  // namespace

Backend& backend()
{
    Backend* installed = s_installed.load(std::memory_order_acquire);
    return installed ? *installed : s_portAudio;
}

void setBackend(Backend* replacement)
{
    s_installed.store(replacement, std::memory_order_release);
}

namespace {
std::atomic<bool> s_awaitingServer{false};
}  // namespace

ServerAnswer awaitServer(int hostApiType, const std::function<bool()>& givenUp)
{
    using Clock = std::chrono::steady_clock;
    // A running server starts a cycle every few milliseconds; a loaded machine may hold it
    // back a while, which only makes the call wait for the steady run below.
    constexpr auto kCycleWait = std::chrono::milliseconds(100);
    constexpr auto kSteadyRun = std::chrono::milliseconds(500);
    constexpr auto kLook = std::chrono::milliseconds(10);
    Backend& host = backend();
    if (host.serverGone(hostApiType))
        return ServerAnswer::Gone;
    int64_t last = host.serverFrameTime(hostApiType);
    if (last < 0)
        return ServerAnswer::Answers;
    for (const auto start = Clock::now(); Clock::now() - start < kCycleWait;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (host.serverGone(hostApiType))
            return ServerAnswer::Gone;
        if (host.serverFrameTime(hostApiType) != last)
            return ServerAnswer::Answers;
    }
    s_awaitingServer.store(true);
    struct Done {
        ~Done() { s_awaitingServer.store(false); }
    } done;
    auto changed = Clock::now();
    Clock::time_point runningSince{};
    for (;;) {
        std::this_thread::sleep_for(kLook);
        if (host.serverGone(hostApiType))
            return ServerAnswer::Gone;
        if (givenUp && givenUp())
            return ServerAnswer::GivenUp;
        const auto now = Clock::now();
        const int64_t frame = host.serverFrameTime(hostApiType);
        if (frame != last) {
            last = frame;
            changed = now;
            if (runningSince == Clock::time_point{})
                runningSince = now;
        } else if (now - changed > kCycleWait) {
            runningSince = {};
        }
        if (runningSince != Clock::time_point{} && now - runningSince >= kSteadyRun)
            return ServerAnswer::Answers;
    }
}

bool awaitingServer()
{
    return s_awaitingServer.load();
}

}  // namespace AudioHost
}  // namespace varnel
