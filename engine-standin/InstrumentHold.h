// Who holds the instrument, and the starts and stops asked for while it was held.
//
// The audio thread holds it for a block and never waits for it; the main thread holds it
// for a state save or load and waits. START and STOP may come from either thread and
// never wait: a request is recorded, and whoever holds the instrument tells it, at the
// latest when letting it go.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace standin {

class InstrumentHold {
public:
    // Any thread. Records the processing state asked for; the caller then tries to take
    // the instrument so that a free one hears of it at once.
    void request(bool run) noexcept
    {
        uint32_t word = m_runState.load(std::memory_order_relaxed);
        uint32_t next;
        do {
            next = run ? (word | kRun | kStartAsked) : ((word & ~kRun) | kStopAsked);
        } while (!m_runState.compare_exchange_weak(word, next, std::memory_order_seq_cst,
                                                   std::memory_order_relaxed));
    }
    // The processing state last asked for.
    bool wanted() const noexcept { return (m_runState.load(std::memory_order_acquire) & kRun) != 0; }

    // tell(true) starts the instrument's processing, tell(false) stops it; called only
    // while the instrument is held.
    template <typename Tell>
    bool tryAcquire(Tell&& tell)
    {
        if (m_busy.exchange(true, std::memory_order_seq_cst))
            return false;
        applyRunState(tell);
        return true;
    }
    template <typename Tell>
    void acquire(Tell&& tell)
    {
        while (!tryAcquire(tell))
            std::this_thread::yield();
    }
    // A request that found the instrument held is told now, unless another thread has
    // taken the instrument meanwhile (it told it then). Both sides store, then read what
    // the other stored (the request's word, then the busy flag; the busy flag, then the
    // word): sequentially consistent, so at least one of them sees the other.
    template <typename Tell>
    void release(Tell&& tell)
    {
        m_busy.store(false, std::memory_order_seq_cst);
        while ((m_runState.load(std::memory_order_seq_cst) & kAsked) != 0 &&
               !m_busy.exchange(true, std::memory_order_seq_cst)) {
            applyRunState(tell);
            m_busy.store(false, std::memory_order_seq_cst);
        }
    }

private:
    static constexpr uint32_t kRun = 1;         // the state last asked for
    static constexpr uint32_t kStartAsked = 2;  // since the instrument was last told
    static constexpr uint32_t kStopAsked = 4;
    static constexpr uint32_t kAsked = kStartAsked | kStopAsked;

    // Everything asked for so far is taken in one step: a stop then a start landing while
    // the instrument is told restart it afterwards, never leave it stopped.
    template <typename Tell>
    void applyRunState(Tell& tell)
    {
        const uint32_t word = m_runState.fetch_and(kRun, std::memory_order_acq_rel);
        if ((word & kStopAsked) != 0)
            tell(false);
        if ((word & kStartAsked) != 0 && (word & kRun) != 0)
            tell(true);
    }

    std::atomic<bool> m_busy{false};
    std::atomic<uint32_t> m_runState{0};
};

}  // namespace standin
