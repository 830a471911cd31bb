// A link between processor and controller that passes their messages on and keeps the
// holder address the processor hands over: through it a test reaches the engine host
// callback the controller registered, to report as the engine does.
#pragma once

#include <string>

#include "Vst3Host.h"
#include "wrapper/LUMOWrapperHolder.h"

namespace vst3_test {

// Passes messages between processor and controller and keeps the holder address the
// processor hands over.
class RecordingLink : public FObject, public IConnectionPoint
{
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        if (!message)
            return kInvalidArgument;
        const bool fromProcessor = std::string(message->getMessageID()) == "OstinelHandle";
        if (fromProcessor) {
            int64 address = 0;
            if (message->getAttributes() && message->getAttributes()->getInt("No", address) == kResultOk)
                holder = reinterpret_cast<varnel::LUMOWrapperHolder*>(intptr_t(address));
        }
        IConnectionPoint* to = fromProcessor ? controller : processor;
        return to ? to->notify(message) : kResultFalse;
    }

    IConnectionPoint* processor = nullptr;
    IConnectionPoint* controller = nullptr;
    varnel::LUMOWrapperHolder* holder = nullptr;

    OBJ_METHODS(RecordingLink, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

}  // namespace vst3_test
