/*
 * Defines the three class IDs and the two product records declared in the header;
 * controllerProduct hands out the controller's record by address, so every caller shares the one
 * static object.
 */
#include "Ids.h"

namespace nuva::vst3 {

const Steinberg::FUID kPlugProcessorUID(0x5C5CA796, 0x82FC437A, 0xB6539BA2, 0x24BAB356);
const Steinberg::FUID kPlugControllerUID(0x3B57678B, 0x49484734, 0xA76756FC, 0xF0FBED97);
const Steinberg::FUID kPluginCompatibilityUID(0x110732BA, 0xA42342B5, 0xA4DDD983, 0xBE57D55A);

const ostinel::ProductDescriptor gProcessorProduct = ostinel::makeNuvaDescriptor();
const ostinel::ProductDescriptor gControllerProduct = ostinel::makeNuvaDescriptor();

const ostinel::ProductDescriptor* controllerProduct()
{
    return &gControllerProduct;
}

}  // namespace nuva::vst3
