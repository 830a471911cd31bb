// The PortAudio calls the standalone program makes, behind one small interface, so the
// device listing and the stream start can run against a scripted device list as well as
// against the sound system of the machine. The process uses PortAudio itself unless
// another backend is installed.
#pragma once

#include <portaudio.h>

#include <string>

namespace varnel {
namespace AudioHost {

class Backend {
public:
    virtual ~Backend() = default;

    virtual std::string versionText() = 0;
    virtual PaError initialize() = 0;
    virtual PaError terminate() = 0;
    // The device count, or a negative PaError.
    virtual PaDeviceIndex deviceCount() = 0;
    virtual const PaDeviceInfo* deviceInfo(PaDeviceIndex index) = 0;
    virtual const PaHostApiInfo* hostApiInfo(PaHostApiIndex index) = 0;
    virtual std::string errorText(PaError error) = 0;
    virtual PaError isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                      double sampleRate) = 0;
    virtual PaError openStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                               double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                               PaStreamCallback* callback, void* userData) = 0;
    virtual PaError startStream(PaStream* stream) = 0;
    virtual PaError closeStream(PaStream* stream) = 0;
    virtual const PaStreamInfo* streamInfo(PaStream* stream) = 0;
    // Called on the stream's callback thread: must not block.
    virtual double streamCpuLoad(PaStream* stream) = 0;
};

// The backend in use: the installed one, or PortAudio itself.
Backend& backend();
// Installs another backend (not owned); null goes back to PortAudio. Only while the
// device manager does not exist.
void setBackend(Backend* replacement);

}  // namespace AudioHost
}  // namespace varnel
