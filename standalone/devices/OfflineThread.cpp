/*
 * Renders audio offline on a thread of its own. startRendering allocates a two-channel buffer of
 * one block and moves m_state from idle to rendering; entry then loops, polling MIDI inputs,
 * rendering one block through the graph manager and advancing the position until the state
 * changes. The state changes only by compare-exchange between kIdle and kRendering, or by a store
 * of kQuit. While idle, the thread waits on a condition it creates itself when it starts.
 */
#include "sadevices/OfflineThread.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <exception>

#include "VNL/Alloc.h"
#include "VNL/FloatMode.h"
#include "VNL/Log.h"
#include "sadevices/DeviceManager.h"
#include "saengine/Context.h"
#include "saengine/GraphManager.h"

namespace varnel {

namespace {

void freeBuffer(float**& buffer)
{
    if (!buffer)
        return;
    defaultFree(buffer[0]);
    defaultFree(buffer);
    // Nulling the pointer makes a second call do nothing.
    buffer = nullptr;
}

// 250 ms pause after each state change in startRendering and stopRendering.
constexpr useconds_t kHandOverWaitUs = 250000;
constexpr auto kYieldInterval = std::chrono::milliseconds(100);

}  // namespace

OfflineThread::OfflineThread() : ThreadDetached(false, nullptr)
{
    setPriority(60);
    start();
}

OfflineThread::~OfflineThread() { delete m_wakeCondition.exchange(nullptr); }

// Returns false without touching the state when there is no context or the block size is zero. The
// compare-exchange only moves from kIdle, so a call while rendering or after quit leaves the state
// as it is.
bool OfflineThread::startRendering(Context* context)
{
    setContext(context);
    DSPInfo* dspInfo = context ? context->getInstance()->getDSPInfo() : nullptr;
    if (!dspInfo || dspInfo->blockSize == 0)
        return false;
    freeBuffer(m_buffer);
    m_buffer = alloc_2d<float>(2, dspInfo->blockSize);
    if (!m_buffer) {
        logError("OfflineThread: no render buffer");
        return false;
    }
    int expected = kIdle;
    m_state.compare_exchange_strong(expected, kRendering, std::memory_order_acq_rel);
    // The condition is null until entry has created it; the worker then finds kRendering on its
    // first check.
    if (Condition* condition = m_wakeCondition.load(std::memory_order_acquire))
        condition->signal();
    ::usleep(kHandOverWaitUs);
    return true;
}

// Only moves from kRendering, and always returns true.
bool OfflineThread::stopRendering()
{
    int expected = kRendering;
    m_state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel);
    ::usleep(kHandOverWaitUs);
    return true;
}

void OfflineThread::quit() { m_state.store(kQuit, std::memory_order_release); }

void* OfflineThread::entry()
{
    // The condition is created on this thread and published, and startRendering signals it only
    // once it is non-null.
    delete m_wakeCondition.exchange(new Condition("Offline"), std::memory_order_acq_rel);
    Condition* condition = m_wakeCondition.load(std::memory_order_acquire);
    auto lastYield = std::chrono::steady_clock::now();
    while (m_state.load(std::memory_order_acquire) != kQuit) {
        while (m_state.load(std::memory_order_acquire) == kRendering) {
            try {
                const DenormalsOff denormalsOff;
                Context* context = getContext();
                DSPInfo* dspInfo = context->getInstance()->getDSPInfo();
                DeviceManager* devices = DeviceManager::getInstance();
                devices->pollMIDIInputs(context);
                GraphManager::getInstance()->render(m_buffer, int32_t(dspInfo->blockSize));
                devices->advancePosition(context);
            } catch (const std::exception& error) {
                logError("OfflineThread: ", error.what());
            }
            // Other threads get the processor every 100 ms of rendering; yielding after
            // every block would halve the render speed on a busy machine.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastYield >= kYieldInterval) {
                ::sched_yield();
                lastYield = std::chrono::steady_clock::now();
            }
        }
        // Short timed waits let a change to quit or to rendering be noticed even without a signal.
        while (m_state.load(std::memory_order_acquire) == kIdle)
            condition->timedWait(1);
    }
    return nullptr;
}

// Frees the render buffer when the thread exits.
void OfflineThread::onExit() { freeBuffer(m_buffer); }

}  // namespace varnel
