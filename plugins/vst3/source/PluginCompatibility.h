// The factory class that tells hosts which older plug-in this instrument replaces.
#pragma once

#include <string>

#include "base/source/fobject.h"
#include "iplugincompatibility.h"

namespace nuva::vst3 {

// The compatibility JSON: nine lines, the new class ID and twice the old one.
std::string buildCompatibilityJSON();

class PluginCompatibility : public Steinberg::FObject, public Steinberg::IPluginCompatibility
{
public:
    static Steinberg::FUnknown* createInstance(void* context);

    Steinberg::tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return FObject::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return FObject::release(); }
};

}  // namespace nuva::vst3
