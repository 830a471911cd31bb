// Class IDs of the module's three factory classes and the two product records.
#pragma once

#include "ostinel/ProductDescriptor.h"
#include "pluginterfaces/base/funknown.h"

namespace nuva::vst3 {

extern const Steinberg::FUID kPlugProcessorUID;
extern const Steinberg::FUID kPlugControllerUID;
extern const Steinberg::FUID kPluginCompatibilityUID;

// One record each for the processor and the controller (identical content).
extern const ostinel::ProductDescriptor gProcessorProduct;
extern const ostinel::ProductDescriptor gControllerProduct;
const ostinel::ProductDescriptor* controllerProduct();

// Parameter ids beyond the engine's.
enum ParameterId : int32_t {
    kBypassId = 9000,
    kFirstChannelPressureId = 9001,
    kFirstChannelPitchBendId = 9002,
    kFirstControlChangeId = 10000,   // + 128 x channel + controller
    kFirstChannelAftertouchId = 12048,
    kFirstPitchBendId = 12064,
    kFirstProgramChangeId = 12080,
    kLastProxyId = 12095,
};

}  // namespace nuva::vst3
