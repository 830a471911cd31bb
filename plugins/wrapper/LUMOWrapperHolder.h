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

    // What the engine reports from inside one processing call goes to the host with that
    // block, through the format's own audio-thread channel. kind is the front-end's own
    // (a CLAP event type, a host-callback opcode).
    struct BlockReport {
        int32_t kind = 0;
        int32_t index = 0;
        float value = 0.0f;
        uint64_t stamp = 0;  // from stampReport; 0 when the report was not stamped
    };
    static constexpr size_t kBlockReportCapacity = 4096;

    // What a block does with the reports made inside its processing call.
    enum class BlockReports {
        None,   // nothing: the call is only marked
        Later,  // kept for a later block; the report also takes its other way to the host
        Now,    // handed to the host with this block
    };
    // Audio thread, around the engine's processing call.
    void openBlockReports(BlockReports mode);
    void closeBlockReports();
    // Any thread: true on the thread inside the marked processing call.
    bool inProcessingCall() const
    {
        return m_reportingThread.load(std::memory_order_acquire) == std::this_thread::get_id();
    }
    // On that thread only: what the block does with the report. Later: kept for a later
    // block (mode Later, room permitting); None: nothing.
    BlockReports addBlockReport(const BlockReport& report);
    const BlockReport* blockReports() const { return m_blockReports.data(); }
    size_t blockReportCount() const { return m_blockReportCount; }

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
    // Any thread: the host set the parameter itself; what was reported before is old.
    void stampHostValue(int32_t index);
    // Any thread.
    bool isNewestReport(int32_t index, uint64_t stamp) const;
    // Any thread: the newest stamp given so far.
    uint64_t lastStamp() const { return m_lastStamp.load(std::memory_order_acquire); }

    // Where a value can reach the host from two threads (a block's output list and the
    // UI thread), each hand-over claims the parameter first and checks isNewestReport under
    // the claim, so that no newer value reaches the host between the check and the
    // hand-over. The audio
    // thread's claims last until the host owns the block's output, and it never waits: a
    // parameter claimed elsewhere keeps its value for a later block. Another thread waits
    // for a block's claim, which ends with that block.
    // Audio thread; false when another thread holds the claim.
    bool claimForBlock(int32_t index);
    // Audio thread, once the block's output is the host's.
    void releaseBlockClaims();
    // Any other thread; false, without waiting, for an index without a slot or on the
    // thread whose block holds claims (it would wait for itself). Release only what was
    // claimed.
    bool claimOutsideBlock(int32_t index);
    void releaseOutsideBlock(int32_t index);
    // Under a claim: the value with stamp is the newest of its parameter and no way to the
    // host took it yet (a value may wait on two).
    bool mayHandOver(int32_t index, uint64_t stamp) const;
    // Under a claim: the host took the value with stamp.
    void handedOver(int32_t index, uint64_t stamp);

private:
    std::atomic<std::thread::id> m_reportingThread{};
    // The audio thread stamps and checks values too: it must never wait on these.
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the audio thread stamps values");
    std::atomic<uint64_t> m_lastStamp{0};
    std::atomic<uint64_t> m_reloadStamp{0};
    std::array<std::atomic<uint64_t>, kStampedParameters> m_newestStamp{};
    std::array<std::atomic<uint64_t>, kStampedParameters> m_handedStamp{};
    static constexpr uint8_t kBlockClaim = 1;
    static constexpr uint8_t kOutsideClaim = 2;
    std::array<std::atomic<uint8_t>, kStampedParameters> m_claims{};
    std::array<uint16_t, kStampedParameters> m_blockClaimed{};  // audio thread
    size_t m_blockClaimCount = 0;
    std::atomic<std::thread::id> m_blockClaimThread{};
    static_assert(kStampedParameters <= 65536, "claimed indexes are kept in 16 bits");
    std::array<BlockReport, kBlockReportCapacity> m_blockReports{};
    size_t m_blockReportCount = 0;
    BlockReports m_blockReportMode = BlockReports::None;
};

}  // namespace varnel
