// Single-writer, single-reader ring of packed MIDI messages between the MIDI input read
// and the block that consumes them. Bounded and lock-free: a full ring drops the new
// message and counts it, so the writer never touches a slot the reader has yet to read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace varnel {

class MIDIRing {
public:
    static constexpr uint32_t kSlots = 4096;

    // Writer side. False (and counted) when the ring is full.
    bool push(uint32_t message)
    {
        const uint32_t write = m_write.load(std::memory_order_relaxed);
        const uint32_t read = m_read.load(std::memory_order_acquire);
        if (write - read >= kSlots) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        m_slots[write % kSlots] = message;
        m_write.store(write + 1, std::memory_order_release);
        return true;
    }

    // Reader side. False when empty.
    bool pop(uint32_t& message)
    {
        const uint32_t read = m_read.load(std::memory_order_relaxed);
        if (read == m_write.load(std::memory_order_acquire))
            return false;
        message = m_slots[read % kSlots];
        m_read.store(read + 1, std::memory_order_release);
        return true;
    }

    // Reader side: drops everything pending.
    void discard() { m_read.store(m_write.load(std::memory_order_acquire), std::memory_order_release); }

    uint32_t pending() const
    {
        return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire);
    }
    uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    std::array<uint32_t, kSlots> m_slots{};
    // Free-running counts of messages written and read; their difference is the backlog.
    std::atomic<uint32_t> m_write{0};
    std::atomic<uint32_t> m_read{0};
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace varnel
