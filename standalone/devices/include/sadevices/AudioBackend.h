// The PortAudio calls the standalone program makes, behind one small interface, so the
// device listing and the stream start can run against a scripted device list as well as
// against the sound system of the machine. The process uses PortAudio itself unless
// another backend is installed.
#pragma once

#include <portaudio.h>

#include <cstdint>
#include <functional>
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
    // 1 while the stream runs, 0 once it has ended (a server that went away ends it), or
    // a negative PaError.
    virtual PaError isStreamActive(PaStream* stream) = 0;
    virtual const PaStreamInfo* streamInfo(PaStream* stream) = 0;
    // Called on the stream's callback thread: must not block.
    virtual double streamCpuLoad(PaStream* stream) = 0;
    // Whether the audio server of this host API type (PortAudio's paJACK) went away since
    // initialize: its devices then stay unusable until the program starts again.
    virtual bool serverGone(int /*hostApiType*/) { return false; }
    // A count that grows while the audio server of this host API type runs its cycles and
    // stands still while it does not (a frozen server), or -1 when there is no server to
    // watch. Never blocks.
    virtual int64_t serverFrameTime(int /*hostApiType*/) { return -1; }
};

// The backend in use: the installed one, or PortAudio itself.
Backend& backend();
// Installs another backend (not owned); null goes back to PortAudio. Only while the
// device manager does not exist.
void setBackend(Backend* replacement);

// Every stream call into the audio library (open, start, close, terminate) runs on one
// thread of its own, one call at a time and in the order posted: a call may wait inside
// the host API for as long as its server is frozen (PortAudio's JACK host API waits ten
// minutes for a process cycle that never comes, and its stream calls must not run from
// two threads at once against one server connection). No other thread waits for it
// without a bound.
//
// Runs job on that thread after every job posted before it. what says what the job waits
// for while it runs ("the JACK server to open a stream").
void post(const std::string& what, std::function<void()> job);
// What the running job waits for and since how many milliseconds; "" while idle.
std::string busyWith(uint64_t& milliseconds);
// Whether every job posted so far has run.
bool idle();
// Waits until every job posted so far has run, at most timeoutMs; false when one is still
// waiting then (it is left to finish on its own).
bool waitIdle(uint32_t timeoutMs);

// Whether the audio server of a host API type can take a stream call now. Runs on the
// audio library's thread, before a call that talks to the server: a call begun while the
// server is frozen waits inside the host API, and PortAudio's JACK host API stops the
// process when the server goes away under such a call. Never calls into the library.
enum class ServerAnswer {
    Answers,  // it runs its cycles (or there is no server to watch)
    Gone,     // it went away: the call must not be made
    GivenUp,  // givenUp said so while it was frozen
};
// A running server answers at once. A frozen one is waited for, without a bound, until it
// runs steadily again (a server told to quit while frozen runs a cycle or two on its way
// out), goes away, or givenUp (looked at meanwhile) says the call is no longer wanted.
ServerAnswer awaitServer(int hostApiType, const std::function<bool()>& givenUp);
// Whether awaitServer waits for a frozen server at this moment.
bool awaitingServer();

// Marks a wait of the calling thread on the audio library that lasts as long as its server
// stays frozen (the library's initialisation and device listing, a start waited for): the
// program's start-up makes them on its GTK thread before that thread's loop runs, when a
// quit can only end the process from another thread. Not nested; one thread at a time.
class HeldWait {
public:
    HeldWait();
    // A wait given up meanwhile goes no further: the process is ending.
    ~HeldWait();
    HeldWait(const HeldWait&) = delete;
    HeldWait& operator=(const HeldWait&) = delete;
};
// True when a marked wait is under way: it never returns to its caller from then on, and
// the caller of this ends the process.
bool giveUpHeldWait();

}  // namespace AudioHost
}  // namespace varnel
