// The base through which a plug-in object owns its engine wrapper and its transport
// record. The VST3 processor and the CLAP plug-in derive from it; the VST3 controller
// reaches the processor's holder by address.
#pragma once

#include <atomic>
#include <cstdint>

#include "ostinel/TransportInfo.h"
#include "wrapper/LUMOWrapper.h"

namespace varnel {

class LUMOWrapperHolder {
public:
    LUMOWrapperHolder() = default;
    // Frees the transport record, then destroys the wrapper (which unloads the engine).
    virtual ~LUMOWrapperHolder();

    LUMOWrapperHolder(const LUMOWrapperHolder&) = delete;
    LUMOWrapperHolder& operator=(const LUMOWrapperHolder&) = delete;

    // Hooks for derived objects; empty here.
    virtual void holderHook1(int32_t value) { (void)value; }
    virtual void holderHook2(int32_t value) { (void)value; }
    virtual void holderHook3(int32_t value) { (void)value; }

    // Take ownership, destroying what was held before.
    void replaceWrapper(LUMOWrapper* next);
    void replaceTransport(ostinel::TransportInfo* next);

    LUMOWrapper* wrapper = nullptr;               // owned
    ostinel::TransportInfo* transport = nullptr;  // owned
    int64_t samplePosition = 0;                   // frames processed so far
    // Written on the main thread (controller, host callback) and read on the audio
    // thread: relaxed atomics, no lock.
    std::atomic<int32_t> editedParameter{-1};     // parameter with an open gesture, -1 none
    std::atomic<bool> bypass{false};
};

}  // namespace varnel
