// Renders the audio graph block after block, unpaced, into a scratch buffer nothing reads,
// so that the graph's recorder gets the output faster than real time. Created with new by
// the device manager; deletes itself once quit() has been seen.
#pragma once

#include <atomic>

#include "VNL/Threads.h"
#include "saengine/Module.h"

namespace varnel {

class OfflineThread : public ThreadDetached, public Contextual {
public:
    // Starts the thread at once, idle.
    OfflineThread();
    ~OfflineThread() override;

    // Binds the context, allocates the buffer, sets rendering, then waits 250 ms.
    // False (nothing started) when the buffer cannot be allocated.
    bool startRendering(Context* context);
    // Clears rendering, then waits 250 ms.
    bool stopRendering();
    bool isRendering() const { return m_state.load(std::memory_order_acquire) == kRendering; }
    // The object belongs to its thread afterwards.
    void quit();

    void* entry() override;
    void onExit() override;

private:
    enum : int { kIdle = 0, kRendering = 1, kQuit = 2 };

    std::atomic<int> m_state{kIdle};
    std::atomic<Condition*> m_wakeCondition{nullptr};
    float** m_buffer = nullptr;
};

}  // namespace varnel
