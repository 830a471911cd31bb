// The PortMidi calls the standalone program makes, behind one small interface, so the
// MIDI input path can run against a scripted device list where no MIDI hardware exists.
// The process uses PortMidi itself unless another backend is installed.
#pragma once

#include <portmidi.h>

#include <cstdint>
#include <string>

namespace varnel {
namespace MIDIDevice {

// A device's description, copied out of the library with bounded lengths.
struct DeviceInfo {
    std::string interf;
    std::string name;
    bool input = false;
    bool output = false;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual PmError initialize() = 0;
    virtual PmError terminate() = 0;
    virtual int countDevices() = 0;
    // False when the id names no device (any more).
    virtual bool getDeviceInfo(int id, DeviceInfo& info) = 0;
    virtual PmError openInput(PortMidiStream** stream, int id, int32_t bufferSize) = 0;
    virtual PmError openOutput(PortMidiStream** stream, int id, int32_t bufferSize) = 0;
    virtual PmError close(PortMidiStream* stream) = 0;
    // Number of events read, or a negative PmError.
    virtual int read(PortMidiStream* stream, PmEvent* buffer, int32_t length) = 0;
    virtual std::string errorText(PmError error) = 0;
};

// The backend in use: the installed one, or PortMidi itself.
Backend& backend();
// Installs another backend (not owned); null goes back to PortMidi. Only while no MIDI
// stream is open.
void setBackend(Backend* replacement);

// Longest device or interface name kept from the library.
constexpr size_t kMaxDeviceNameLength = 255;

// Copies at most kMaxDeviceNameLength bytes of a library string; null gives "".
std::string boundedName(const char* text);

}  // namespace MIDIDevice
}  // namespace varnel
