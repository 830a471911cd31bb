#include "wrapper/LUMOWrapperHolder.h"

namespace varnel {

LUMOWrapperHolder::~LUMOWrapperHolder()
{
    delete transport;
    transport = nullptr;
    delete wrapper;
    wrapper = nullptr;
}

void LUMOWrapperHolder::replaceWrapper(LUMOWrapper* next)
{
    if (next == wrapper) {
        return;
    }
    LUMOWrapper* previous = wrapper;
    wrapper = next;
    delete previous;
}

void LUMOWrapperHolder::replaceTransport(ostinel::TransportInfo* next)
{
    if (next == transport) {
        return;
    }
    ostinel::TransportInfo* previous = transport;
    transport = next;
    delete previous;
}

}  // namespace varnel
