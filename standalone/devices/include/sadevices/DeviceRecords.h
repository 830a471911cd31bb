// The device manager's records of enumerated devices. The enumerations fill them; the
// engine commands and the factories read them.
#pragma once

#include <cstdint>
#include <string>

#include "saengine/DeviceModules.h"

namespace varnel {

// The record's host-API code of PortAudio's JACK host API.
constexpr int32_t kJackApiCode = 7;

struct AudioDeviceRecord {
    AudioDeviceInterface* module = nullptr;  // not owned
    int32_t kind = 0;                        // 0 input only, 1 output only, 2 duplex
    std::string displayName;
    std::string hostApiName;
    int32_t apiCode = 0;                     // the host-API code the device list reports
    double defaultLowInputLatency = 0.0;     // seconds
    double defaultLowOutputLatency = 0.0;
    double defaultHighInputLatency = 0.0;
    double defaultHighOutputLatency = 0.0;
    std::string deviceName;                  // the PortAudio name, unchanged
    double defaultSampleRate = 0.0;
    int32_t inputChannels = 0;
    int32_t outputChannels = 0;
    int32_t paInputDevice = -1;
    int32_t paOutputDevice = -1;
    bool available = true;                   // no context holds it
    bool usable = false;                     // the enumeration accepted it
    bool offered = false;                    // can be chosen as an output
};

struct MIDIDeviceRecord {
    MIDIDeviceInterface* module = nullptr;   // not owned
    int32_t id = -1;                         // the MIDI device id
    int32_t kind = 0;                        // 0 input, 1 output
    std::string name;
    std::string displayName;
    int32_t inputCount = 0;
    int32_t outputCount = 0;
    bool available = true;
    bool usable = true;
    std::string interfaceName;
};

}  // namespace varnel
