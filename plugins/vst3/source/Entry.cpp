// What the host sees first: the three exported entries and the class factory.
#include <mutex>

#include "Ids.h"
#include "PlugController.h"
#include "PlugProcessor.h"
#include "PluginCompatibility.h"
#include "moduleentry.h"
#include "pluginfactory.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace Steinberg;

// The module needs no setup of its own, so the first ModuleEntry and the last ModuleExit always
// succeed.
bool InitModule()
{
    return true;
}

bool DeinitModule()
{
    return true;
}

namespace {

// The one shared factory. GetPluginFactory reads and sets it under gFactoryLock, and the factory's
// own destructor clears it.
CPluginFactory* gPluginFactory = nullptr;
std::mutex gFactoryLock;

// Forgets the module-wide pointer when the host releases the last reference, so that a
// later GetPluginFactory never hands out a freed factory.
class ModuleFactory : public CPluginFactory
{
public:
    using CPluginFactory::CPluginFactory;
    ~ModuleFactory() override
    {
        if (gPluginFactory == this)
            gPluginFactory = nullptr;
    }
};

struct ClassInfos {
    PClassInfo2 processor;
    PClassInfo2 controller;
    PClassInfo2 compatibility;
};

// Built once on first use, as a function-local static, so the class records exist before
// registration copies them. The compatibility class differs from the other two in its class-flags
// value.
const ClassInfos& classInfos()
{
    static const ClassInfos infos{
        PClassInfo2(nuva::vst3::kPlugProcessorUID.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass,
                    "koravenix NUVA", 0, "Instrument|Synth", "", "2.1.2.3", kVstVersionString),
        PClassInfo2(nuva::vst3::kPlugControllerUID.toTUID(), PClassInfo::kManyInstances,
                    kVstComponentControllerClass, "koravenix NUVAController", 0, "", "", "2.1.2.3",
                    kVstVersionString),
        PClassInfo2(nuva::vst3::kPluginCompatibilityUID.toTUID(), PClassInfo::kManyInstances,
                    kPluginCompatibilityClass, "koravenix NUVA", 1, "", "", "2.1.2.3", kVstVersionString),
    };
    return infos;
}

}  // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    try {
        std::lock_guard<std::mutex> guard(gFactoryLock);
        // Later calls hand out the same factory and add a reference for each caller, so each host
        // release has a matching reference.
        if (gPluginFactory) {
            gPluginFactory->addRef();
            return gPluginFactory;
        }
        const auto& product = nuva::vst3::gProcessorProduct;
        PFactoryInfo info(product.vendor, "https://www.varnel-audio.example", "support@varnel-audio.example",
                          PFactoryInfo::kUnicode);
        // The new factory's starting reference is the one handed to this caller. When the host
        // releases it, ModuleFactory's destructor clears gPluginFactory, and the next call builds
        // a fresh factory.
        auto* factory = new ModuleFactory(info);
        const ClassInfos& infos = classInfos();
        // A class whose registration returns false is absent from countClasses and from
        // createInstance.
        factory->registerClass(&infos.processor, &nuva::vst3::PlugProcessor::createInstance);
        factory->registerClass(&infos.controller, &nuva::vst3::PlugController::createInstance);
        factory->registerClass(&infos.compatibility, &nuva::vst3::PluginCompatibility::createInstance);
        gPluginFactory = factory;
        return factory;
    } catch (...) {
        return nullptr;
    }
}
