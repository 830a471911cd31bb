/*
 * Wraps PortMidi behind the Backend interface and chooses which Backend the MIDI code uses.
 * backend() returns the one passed to setBackend if there is one, and otherwise the built-in
 * PortMidi object. Device names and error texts pass through boundedName, so library strings are
 * copied with a length limit. initialize routes the sound libraries' messages to the log before
 * PortMidi starts.
 */
#include "sadevices/MIDIBackend.h"

#include <atomic>
#include <cstring>

#include "sadevices/LibraryMessages.h"

namespace varnel {
namespace MIDIDevice {

// A null pointer gives an empty string, and at most kMaxDeviceNameLength bytes are read, so an
// unterminated name stops at that limit.
std::string boundedName(const char* text)
{
    if (!text)
        return std::string();
    return std::string(text, strnlen(text, kMaxDeviceNameLength));
}

namespace {

class PortMidiBackend final : public Backend {
public:
    PmError initialize() override
    {
        routeSoundLibraryMessagesToLog();
        return Pm_Initialize();
    }
    PmError terminate() override { return Pm_Terminate(); }
    int countDevices() override { return Pm_CountDevices(); }

    bool getDeviceInfo(int id, DeviceInfo& info) override
    {
        // The id is checked against the current device count before PortMidi is asked about it;
        // out-of-range ids and nameless devices give false.
        if (id < 0 || id >= Pm_CountDevices())
            return false;
        const PmDeviceInfo* device = Pm_GetDeviceInfo(id);
        if (!device || !device->name)
            return false;
        info.interf = boundedName(device->interf);
        info.name = boundedName(device->name);
        info.input = device->input != 0;
        info.output = device->output != 0;
        return true;
    }

    PmError openInput(PortMidiStream** stream, int id, int32_t bufferSize) override
    {
        return Pm_OpenInput(stream, id, nullptr, bufferSize, nullptr, nullptr);
    }

    PmError openOutput(PortMidiStream** stream, int id, int32_t bufferSize) override
    {
        // The trailing latency of 0 makes PortMidi ignore event timestamps and send output at
        // once; the null arguments leave out driver info and a time source.
        return Pm_OpenOutput(stream, id, nullptr, bufferSize, nullptr, nullptr, 0);
    }

    PmError close(PortMidiStream* stream) override { return Pm_Close(stream); }

    int read(PortMidiStream* stream, PmEvent* buffer, int32_t length) override
    {
        return Pm_Read(stream, buffer, length);
    }

    std::string errorText(PmError error) override { return boundedName(Pm_GetErrorText(error)); }
};

PortMidiBackend s_portMidi;
std::atomic<Backend*> s_installed{nullptr};

}  // namespace

Backend& backend()
{
    // The acquire load pairs with setBackend's release store, so a backend installed on another
    // thread is seen fully built; passing nullptr to setBackend brings back the PortMidi default.
    Backend* installed = s_installed.load(std::memory_order_acquire);
    return installed ? *installed : s_portMidi;
}

void setBackend(Backend* replacement)
{
    s_installed.store(replacement, std::memory_order_release);
}

}  // namespace MIDIDevice
}  // namespace varnel
