// The plug-in compatibility interface: a factory class that writes, as UTF-8 JSON, which
// older plug-in classes the classes of this module replace.
#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"

namespace Steinberg {

// Class category of a factory class implementing IPluginCompatibility.
#define kPluginCompatibilityClass "Plugin Compatibility Class"

class IPluginCompatibility : public FUnknown
{
public:
    // Writes the UTF-8 JSON text into stream; kResultTrue on success.
    virtual tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) = 0;

    static const FUID iid;
};

DECLARE_CLASS_IID(IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)

}  // namespace Steinberg
