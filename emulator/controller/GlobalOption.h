// Global options of the instrument (master settings 0x10000 + option); values > 0 switch an
// option on.
#pragma once

#include <cstdint>

enum GlobalOption : uint32_t {
    kOptionHardwareLink = 0,
    kOptionMidiThruToHardware = 1,
    kOptionMidiInput = 2,
    kOptionBankExchange = 4,
    kOptionHardwareLayer = 5,
    kOptionSendToHardware = 6,
    kOptionAcceptFromHardware = 7,
    kOptionCommonBankTarget = 8,
    kOptionReleaseOnlyLastOfKey = 16,  // 0: a key-off releases every voice of the key
    kOptionProgramChange = 17,
    kOptionRandomPowerOn = 18,
    kOptionVelocityCurve = 19,
    kOptionMasterTune = 20,
    kOptionScalingMode = 21,
};
