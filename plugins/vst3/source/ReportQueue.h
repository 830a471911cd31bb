// Engine reports that reach the controller off the UI thread wait here until the UI
// thread takes them: a fixed ring (no allocation, no lock) that any number of threads may
// fill and one thread (the UI thread) empties. A full ring drops the report and counts it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nuva::vst3 {

struct EngineReport {
    int32_t op = 0;
    int32_t i1 = 0;
    int32_t i2 = 0;
    int32_t i3 = 0;
    float value = 0.0f;  // already in 0..1 for parameter values
    uint64_t stamp = 0;  // a parameter value's place in the engine's order (the holder's stamp)
};

template <size_t Capacity>
class ReportQueue
{
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity: a power of two");

public:
    ReportQueue()
    {
        for (size_t i = 0; i < Capacity; ++i)
            m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    // Any thread. False when the ring is full; counted as dropped.
    bool push(const EngineReport& report)
    {
        size_t position = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[position & (Capacity - 1)];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto lead = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
            if (lead == 0) {
                if (m_tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.report = report;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (lead < 0) {
                m_dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                position = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    // The one consuming thread. False when nothing is waiting.
    bool pop(EngineReport& report)
    {
        if (!ready())
            return false;
        Cell& cell = m_cells[m_head & (Capacity - 1)];
        report = cell.report;
        cell.sequence.store(m_head + Capacity, std::memory_order_release);
        ++m_head;
        return true;
    }

    // Consuming thread: whether a report is ready to pop.
    bool ready() const
    {
        return m_cells[m_head & (Capacity - 1)].sequence.load(std::memory_order_acquire) == m_head + 1;
    }

    // Reports dropped since the last call.
    uint64_t takeDropped() { return m_dropped.exchange(0, std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        EngineReport report;
    };

    std::array<Cell, Capacity> m_cells;
    std::atomic<size_t> m_tail{0};
    size_t m_head = 0;
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace nuva::vst3
