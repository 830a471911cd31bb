// The base through which a plug-in object owns its engine wrapper and its transport
// record. The VST3 processor and the CLAP plug-in derive from it; the VST3 controller
// reaches the processor's holder by address.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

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
    // The clock the VST3 edit controller reads the time of the host's UI by, on the UI
    // thread (nanoseconds, never going back); null: the system's. Tests give their own.
    int64_t (*uiClock)() = nullptr;

    // What the engine reports from inside one processing call goes to the host with that
    // block, or a later one, through the format's own audio-thread channel. kind is the
    // front-end's own (a CLAP event type, a host-callback opcode).
    struct BlockReport {
        int32_t kind = 0;
        int32_t index = 0;
        float value = 0.0f;
        uint64_t stamp = 0;  // from stampReport; 0 when the report was not stamped
    };
    static constexpr size_t kBlockReportCapacity = 4096;

    // Audio thread, around the engine's processing call: marks the call and gathers the
    // reports made inside it.
    void openBlockReports();
    void closeBlockReports();
    // Any thread: true on the thread inside the marked processing call.
    bool inProcessingCall() const
    {
        return m_reportingThread.load(std::memory_order_acquire) == std::this_thread::get_id();
    }
    // On that thread only; false when the block holds no more.
    bool addBlockReport(const BlockReport& report);
    const BlockReport* blockReports() const { return m_blockReports.data(); }
    size_t blockReportCount() const { return m_blockReportCount; }

    // Values changed in blocks whose reports the host has not heard yet (a block without an
    // output list, or more reports than a block holds). Any thread, never waits: the
    // thread that talks to the host asks it to read every value again.
    void valuesUnheard() { m_valuesUnheard.store(true, std::memory_order_release); }
    bool takeValuesUnheard() { return m_valuesUnheard.exchange(false, std::memory_order_acq_rel); }
    bool valuesUnheardPending() const { return m_valuesUnheard.load(std::memory_order_acquire); }

    // The order of the engine's parameter reports, whatever thread each arrives on: a
    // report gets the next stamp, and each parameter keeps its newest. A value that waits
    // (refused by the host, or for another thread) may go out later only while it is still
    // the newest of its parameter: a newer report, the host's own value or a reload of
    // every value makes it old.
    static constexpr size_t kStampedParameters = size_t(ostinel::kParameterSlots);
    // Any thread. 0 for an index without a parameter slot.
    uint64_t stampReport(int32_t index);
    // Any thread: every value may have changed (after a state load).
    void stampReload();
    // Any thread: the host set the parameter itself; what was reported before is old. The
    // value's stamp.
    uint64_t stampHostValue(int32_t index);
    // Any thread.
    bool isNewestReport(int32_t index, uint64_t stamp) const;
    // Any thread: the newest stamp given so far.
    uint64_t lastStamp() const { return m_lastStamp.load(std::memory_order_acquire); }

private:
    std::atomic<std::thread::id> m_reportingThread{};
    // The audio thread stamps and checks values too: it must never wait on these.
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the audio thread stamps values");
    std::atomic<uint64_t> m_lastStamp{0};
    std::atomic<uint64_t> m_reloadStamp{0};
    std::array<std::atomic<uint64_t>, kStampedParameters> m_newestStamp{};
    std::array<BlockReport, kBlockReportCapacity> m_blockReports{};
    size_t m_blockReportCount = 0;
    std::atomic<bool> m_valuesUnheard{false};
};

}  // namespace varnel
