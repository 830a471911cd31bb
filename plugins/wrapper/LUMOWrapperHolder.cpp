/*
 * Owns the engine wrapper and transport record through raw pointers, gathers the reports made
 * inside one processing call into a fixed array, and orders parameter reports by stamps.
 * openBlockReports resets the count and marks the calling thread, addBlockReport fills the array
 * while that mark holds, and closeBlockReports clears it. Every stamp comes from the one counter
 * m_lastStamp. Each parameter slot keeps the highest stamp given to it, and the reload stamp makes
 * every earlier report old.
 */
#include "wrapper/LUMOWrapperHolder.h"

namespace varnel {

LUMOWrapperHolder::~LUMOWrapperHolder()
{
    // The transport record is freed before the wrapper.
    delete transport;
    transport = nullptr;
    delete wrapper;
    wrapper = nullptr;
}

void LUMOWrapperHolder::replaceWrapper(LUMOWrapper* next)
{
    // Passing the pointer already held must not delete it, or the holder would keep a freed
    // object.
    if (next == wrapper) {
        return;
    }
    // The new pointer is stored before the old object is deleted, so the field never names an
    // object being destroyed.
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

void LUMOWrapperHolder::openBlockReports()
{
    // The count is reset first, so reports from an earlier call are dropped.
    m_blockReportCount = 0;
    m_reportingThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void LUMOWrapperHolder::closeBlockReports()
{
    // A default id matches no thread, so inProcessingCall is false on every thread afterwards.
    m_reportingThread.store(std::thread::id(), std::memory_order_release);
}

bool LUMOWrapperHolder::addBlockReport(const BlockReport& report)
{
    if (m_blockReportCount >= m_blockReports.size()) {
        return false;
    }
    m_blockReports[m_blockReportCount++] = report;
    return true;
}

namespace {

// Raises target to at least value; stamps only grow, whichever thread stores last.
void raiseTo(std::atomic<uint64_t>& target, uint64_t value)
{
    uint64_t seen = target.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads seen, so the loop ends once the swap succeeds or
    // another thread has stored a value at least as high. With target 5 and value 7 it stores 7,
    // but if 9 lands first, seen becomes 9 and 9 stays.
    while (seen < value && !target.compare_exchange_weak(seen, value, std::memory_order_release,
                                                         std::memory_order_relaxed)) {
    }
}

// Whether the index has a parameter slot, and so stamps.
bool stamped(int32_t index)
{
    return index >= 0 && size_t(index) < LUMOWrapperHolder::kStampedParameters;
}

}  // namespace

uint64_t LUMOWrapperHolder::stampReport(int32_t index)
{
    if (!stamped(index)) {
        return 0;
    }
    // fetch_add returns the old count, so the first stamp is 1 and 0 never marks a real report.
    const uint64_t stamp = m_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    raiseTo(m_newestStamp[size_t(index)], stamp);
    return stamp;
}

void LUMOWrapperHolder::stampReload()
{
    raiseTo(m_reloadStamp, m_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint64_t LUMOWrapperHolder::stampHostValue(int32_t index)
{
    // A stamp of its own, newer than every report so far: the same rule as a report's.
    return stampReport(index);
}

bool LUMOWrapperHolder::isNewestReport(int32_t index, uint64_t stamp) const
{
    if (stamp == 0 || !stamped(index)) {
        return false;
    }
    // With report stamp 4 still in the slot but a reload stamped 6, the result is false.
    return m_newestStamp[size_t(index)].load(std::memory_order_acquire) == stamp &&
           m_reloadStamp.load(std::memory_order_acquire) < stamp;
}

}  // namespace varnel
