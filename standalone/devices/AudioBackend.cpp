#include "sadevices/AudioBackend.h"

#include <atomic>

#include "sadevices/MIDIBackend.h"

namespace varnel {
namespace AudioHost {

namespace {

class PortAudioBackend final : public Backend {
public:
    std::string versionText() override { return MIDIDevice::boundedName(Pa_GetVersionText()); }
    PaError initialize() override { return Pa_Initialize(); }
    PaError terminate() override { return Pa_Terminate(); }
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
    const PaStreamInfo* streamInfo(PaStream* stream) override { return Pa_GetStreamInfo(stream); }
    double streamCpuLoad(PaStream* stream) override { return Pa_GetStreamCpuLoad(stream); }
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

}  // namespace AudioHost
}  // namespace varnel
