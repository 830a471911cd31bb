// What the host was handed of each parameter and what is still on its way, shared by the
// processor (audio thread) and the edit controller (UI thread) without a lock: whether a
// block is under way, the last value each output list carried of a parameter and the last
// the processor took from the host, which parameters have a value kept for a later list,
// and the controller's edits whose echo the host may send back to the processor.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace nuva::vst3 {

template <size_t Slots>
class ValuesAtHost
{
public:
    ValuesAtHost()
    {
        for (Listing& t : m_taken)
            t.value.store(NAN, std::memory_order_relaxed);
    }

    // Audio thread: a block starts and ends. The count is odd while one is under way.
    void blockStarts() { m_blocks.fetch_add(1, std::memory_order_acq_rel); }
    void blockEnds() { m_blocks.fetch_add(1, std::memory_order_release); }
    // Any thread.
    uint64_t blocks() const { return m_blocks.load(std::memory_order_acquire); }
    static bool underWay(uint64_t blocks) { return (blocks & 1) != 0; }

    // Audio thread: an output list took value for index; the host passes it on to the
    // controller later.
    // The host passes on each parameter's last value in a list: one listing per block.
    void listed(int32_t index, float value)
    {
        if (!inRange(index))
            return;
        Listed& l = m_listed[size_t(index)];
        const uint64_t block = m_blocks.load(std::memory_order_relaxed);
        uint32_t serial = l.serial.load(std::memory_order_relaxed);
        if (l.block != block || serial == 0) {
            l.block = block;
            ++serial;
            m_listedTotal.fetch_add(1, std::memory_order_release);
        }
        l.values[serial % kListedKept].store(value, std::memory_order_relaxed);
        l.serial.store(serial, std::memory_order_release);
    }
    // Any thread: how many values lists carried of index, and of every parameter.
    uint32_t listings(int32_t index) const
    {
        return inRange(index) ? m_listed[size_t(index)].serial.load(std::memory_order_acquire) : 0;
    }
    uint64_t listingsTotal() const { return m_listedTotal.load(std::memory_order_acquire); }
    // Any thread: whether value is the last one a list carried of index.
    bool lastListed(int32_t index, float value) const
    {
        if (!inRange(index))
            return false;
        const Listed& l = m_listed[size_t(index)];
        const uint32_t last = l.serial.load(std::memory_order_acquire);
        return last != 0 && l.values[last % kListedKept].load(std::memory_order_relaxed) == value;
    }
    // Any thread: the first of the listings of index after after (among the last few) that
    // carried value; 0 when none did. The host passes lists' values on in their order.
    uint32_t listingOf(int32_t index, uint32_t after, float value) const
    {
        if (!inRange(index))
            return 0;
        const Listed& l = m_listed[size_t(index)];
        const uint32_t last = l.serial.load(std::memory_order_acquire);
        if (last == after)
            return 0;
        const uint32_t first = last - after > kListedKept - 1 ? last - (kListedKept - 1) : after + 1;
        for (uint32_t serial = first; serial - first <= last - first; ++serial)
            if (l.values[serial % kListedKept].load(std::memory_order_relaxed) == value &&
                l.serial.load(std::memory_order_acquire) - serial < kListedKept)
                return serial;
        return 0;
    }

    // Audio thread: the processor took value of index from the host.
    void took(int32_t index, float value)
    {
        if (!inRange(index))
            return;
        Listing& t = m_taken[size_t(index)];
        t.value.store(value, std::memory_order_relaxed);
        t.serial.fetch_add(1, std::memory_order_release);
    }
    // Any thread: how many values of index the processor took from the host.
    uint32_t taken(int32_t index) const
    {
        return inRange(index) ? m_taken[size_t(index)].serial.load(std::memory_order_acquire) : 0;
    }
    // Any thread: whether value is the last one the processor took of index.
    bool lastTaken(int32_t index, float value) const
    {
        return inRange(index) && m_taken[size_t(index)].value.load(std::memory_order_acquire) == value;
    }

    // UI thread: the host shows a value of index a list carried while its own is still on
    // its way: the processor lists its own when it arrives. Audio thread: taken once.
    void showOnArrival(int32_t index)
    {
        if (inRange(index))
            m_showOnArrival[size_t(index)].store(true, std::memory_order_release);
    }
    bool takeShowOnArrival(int32_t index)
    {
        return inRange(index) && m_showOnArrival[size_t(index)].exchange(false, std::memory_order_acq_rel);
    }

    // Audio thread: the processor keeps a value of index for a later list, or no longer.
    void kept(int32_t index, bool keeps)
    {
        if (inRange(index))
            m_kept[size_t(index)].store(keeps, std::memory_order_release);
    }
    // Any thread.
    bool kept(int32_t index) const { return inRange(index) && m_kept[size_t(index)].load(std::memory_order_acquire); }

    // UI thread: the host set value of index itself; an edit of that value is no echo.
    void forgetEdit(int32_t index, float value)
    {
        if (inRange(index) && m_edits[size_t(index)].value.load(std::memory_order_relaxed) == value)
            m_edits[size_t(index)].stamp.store(0, std::memory_order_release);
    }
    // UI thread: the controller performs value of index, reported with stamp; the host may
    // send it back to the processor.
    void edited(int32_t index, float value, uint64_t stamp)
    {
        if (!inRange(index))
            return;
        Edit& e = m_edits[size_t(index)];
        e.stamp.store(0, std::memory_order_release);
        e.value.store(value, std::memory_order_relaxed);
        e.block.store(m_blocks.load(std::memory_order_acquire), std::memory_order_relaxed);
        e.stamp.store(stamp, std::memory_order_release);
    }
    // Audio thread: the host sends value of index. The stamp of the controller's edit it
    // echoes; 0 when it echoes none. A host sends an edit back within a few blocks, and
    // before a value of its own: an older edit, or one a value of the host's came before,
    // is no longer waited for.
    uint64_t takeEcho(int32_t index, float value)
    {
        if (!inRange(index))
            return 0;
        Edit& e = m_edits[size_t(index)];
        uint64_t stamp = e.stamp.load(std::memory_order_acquire);
        if (stamp == 0)
            return 0;
        const bool echo = e.value.load(std::memory_order_relaxed) == value &&
                          m_blocks.load(std::memory_order_relaxed) - e.block.load(std::memory_order_relaxed) <=
                              2 * kEchoBlocks;
        return e.stamp.compare_exchange_strong(stamp, 0, std::memory_order_acq_rel) && echo ? stamp : 0;
    }

private:
    static bool inRange(int32_t index) { return index >= 0 && size_t(index) < Slots; }

    struct Listing {
        std::atomic<float> value;
        std::atomic<uint32_t> serial{0};
    };
    // The host may forward several blocks' values at once: the last few of each parameter.
    static constexpr uint32_t kListedKept = 8;
    struct Listed {
        std::array<std::atomic<float>, kListedKept> values{};
        std::atomic<uint32_t> serial{0};
        uint64_t block = 0;  // audio thread only: the block of the last listing
    };
    static constexpr uint64_t kEchoBlocks = 16;
    struct Edit {
        std::atomic<float> value{0.0f};
        std::atomic<uint64_t> block{0};  // the block count when performed
        std::atomic<uint64_t> stamp{0};
    };
    std::atomic<uint64_t> m_blocks{0};
    std::atomic<uint64_t> m_listedTotal{0};
    std::array<Listed, Slots> m_listed;
    std::array<Listing, Slots> m_taken;
    std::array<std::atomic<bool>, Slots> m_kept{};
    std::array<std::atomic<bool>, Slots> m_showOnArrival{};
    std::array<Edit, Slots> m_edits;
};

}  // namespace nuva::vst3
