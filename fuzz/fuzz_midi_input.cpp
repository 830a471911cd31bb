// MIDI input decoding: any sequence of events a device delivers through PortMidi (short
// messages, SysEx in four-byte events, stray data, real-time bytes anywhere) becomes
// only whole short messages with a status byte that is not a SysEx mark, never reads
// past what was delivered, and leaves the input ready for the next device.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FakeMIDI.h"
#include "FuzzCheck.h"
#include "sadevices/MIDIDeviceFactoryThread.h"

namespace {

struct Checker : varnel::MIDIDevice::Listener {
    size_t count = 0;
    void onMIDIMessage(uint32_t message) override
    {
        const uint32_t status = message & 0xFF;
        check(status >= 0x80 && status != 0xF0 && status != 0xF7);
        check((message >> 24) == 0);
        ++count;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FakeMIDI fake;
    static const int device = fake.add("Fuzz", true);
    varnel::MIDIDevice::Factory* factory = varnel::MIDIDevice::Factory::getInstance();
    Checker checker;
    check(factory->openInput(device, &checker));
    size_t events = 0;
    for (size_t at = 0; at < size; at += 4, ++events) {
        uint32_t word = 0;
        std::memcpy(&word, data + at, size - at < 4 ? size - at : 4);
        fake.sendRaw(device, word);
    }
    factory->poll();
    check(checker.count <= events);
    factory->closeInput(&checker);
    check(!fake.isOpen(device));
    return 0;
}
