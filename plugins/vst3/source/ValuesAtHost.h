// What the host was handed of each parameter and what is still on its way, shared by the
// processor (audio thread) and the edit controller (UI thread) without a lock: whether a
// block is under way, the last few values output lists carried of each parameter and the
// last few the processor took from the host, the value each parameter has kept for a
// later list, and the controller's edits whose echo the host may send back to the
// processor. What a block made is marked with the block count after it (its end); an
// edit's echo is timed in the audio frames the processor has played.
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
    // How long a value counts as on its way, an edit's echo as one, and how often the host
    // may be asked to read every value again: hosts show and pass on values at their UI
    // rate, a busy UI thread's too, but within half a second.
    static constexpr double kSpanSeconds = 0.25;

    // Audio thread: a block starts, and ends having played frames. The count is odd while
    // one is under way.
    void blockStarts() { m_blocks.fetch_add(1, std::memory_order_acq_rel); }
    void blockEnds(uint32_t frames)
    {
        if (frames != 0 && m_stopped.load(std::memory_order_relaxed))
            m_stopped.store(false, std::memory_order_relaxed);
        m_frames.fetch_add(frames, std::memory_order_relaxed);
        m_blocks.fetch_add(1, std::memory_order_release);
    }
    // Any thread.
    uint64_t blocks() const { return m_blocks.load(std::memory_order_acquire); }
    static bool underWay(uint64_t blocks) { return (blocks & 1) != 0; }
    // Any thread: the frames played so far.
    uint64_t frames() const { return m_frames.load(std::memory_order_acquire); }
    // The frames of one span at the host's sample rate.
    void setSampleRate(double rate)
    {
        if (rate > 0 && rate < 1e7)
            m_spanFrames.store(uint64_t(rate * kSpanSeconds) + 1, std::memory_order_relaxed);
    }
    uint64_t spanFrames() const { return m_spanFrames.load(std::memory_order_relaxed); }
    // The host switched processing off (or deactivated the plug-in), or on again; a block
    // with frames says it processes.
    void processing(bool on)
    {
        if (!m_stopped.exchange(!on, std::memory_order_acq_rel) && !on)
            m_stops.fetch_add(1, std::memory_order_release);
    }
    bool stopped() const { return m_stopped.load(std::memory_order_acquire); }
    // Any thread: how often the host said it stops.
    uint64_t stops() const { return m_stops.load(std::memory_order_acquire); }

    // Audio thread: an output list took value for index; the host passes it on to the
    // controller later, each parameter's last value in a list: one listing per block.
    void listed(int32_t index, float value)
    {
        if (!inRange(index))
            return;
        Listed& l = m_listed[size_t(index)];
        const uint64_t block = m_blocks.load(std::memory_order_relaxed);
        const bool sameBlock = l.block.load(std::memory_order_relaxed) == block && l.values.count() != 0;
        l.block.store(block, std::memory_order_relaxed);
        l.end.store(blockEnd(), std::memory_order_relaxed);
        l.values.add(value, !sameBlock);
        if (!sameBlock)
            m_listedTotal.fetch_add(1, std::memory_order_release);
    }
    // Any thread: how many values lists carried of index, and of every parameter.
    uint32_t listings(int32_t index) const { return inRange(index) ? m_listed[size_t(index)].values.count() : 0; }
    uint64_t listingsTotal() const { return m_listedTotal.load(std::memory_order_acquire); }
    // Any thread: the end of the block whose list last carried a value of index.
    uint64_t listedAt(int32_t index) const
    {
        return inRange(index) ? m_listed[size_t(index)].end.load(std::memory_order_relaxed) : 0;
    }
    // Any thread: whether value is the last one a list carried of index.
    bool lastListed(int32_t index, float value) const
    {
        return inRange(index) && m_listed[size_t(index)].values.isLast(value);
    }
    // Any thread: the first of the listings of index after after (among the last few) that
    // carried value; 0 when none did. The host passes lists' values on in their order.
    // When more are waiting than are known, the oldest is the one passed on.
    uint32_t listingOf(int32_t index, uint32_t after, float value) const
    {
        if (!inRange(index))
            return 0;
        const Recent& values = m_listed[size_t(index)].values;
        return values.known(after + 1) ? values.firstAfter(after, value) : after + 1;
    }

    // Audio thread: the processor took value of index from the host; an echo of the
    // controller's own edit is no value of the host's.
    void took(int32_t index, float value, bool echo)
    {
        if (!inRange(index))
            return;
        if (!echo)
            m_takenAt[size_t(index)].store(blockEnd(), std::memory_order_relaxed);
        m_taken[size_t(index)].add(echo ? NAN : value, true);
    }
    // Any thread: how many values of index the processor took from the host.
    uint32_t taken(int32_t index) const { return inRange(index) ? m_taken[size_t(index)].count() : 0; }
    // Any thread: the end of the block that last took a value of the host's own.
    uint64_t takenAt(int32_t index) const
    {
        return inRange(index) ? m_takenAt[size_t(index)].load(std::memory_order_relaxed) : 0;
    }
    // Any thread: whether the processor took a value of the host's own of index after
    // after for which stranger(value) holds (or more than are known).
    template <typename Stranger>
    bool tookAfter(int32_t index, uint32_t after, Stranger&& stranger) const
    {
        return inRange(index) && m_taken[size_t(index)].anyAfter(after, stranger);
    }
    // Any thread: the first of the host's own values of index the processor took after
    // after (among the last few) that was value; 0 when none was. The host may tell the
    // controller its own value only after the block that took it.
    uint32_t takenOf(int32_t index, uint32_t after, float value) const
    {
        return inRange(index) ? m_taken[size_t(index)].firstAfter(after, value) : 0;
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

    // Audio thread: the processor keeps a value of index, with its stamp, for a later
    // list; 0: no longer.
    void kept(int32_t index, uint64_t stamp)
    {
        if (!inRange(index))
            return;
        m_keptAt[size_t(index)].store(blockEnd(), std::memory_order_relaxed);
        m_kept[size_t(index)].store(stamp, std::memory_order_release);
    }
    // Any thread: the stamp of the value kept of index; 0 when none is.
    uint64_t kept(int32_t index) const
    {
        return inRange(index) ? m_kept[size_t(index)].load(std::memory_order_acquire) : 0;
    }
    // Any thread: the end of the block that kept the value kept of index.
    uint64_t keptAt(int32_t index) const
    {
        return inRange(index) ? m_keptAt[size_t(index)].load(std::memory_order_relaxed) : 0;
    }

    // UI thread: the host set value of index itself; an edit of that value is no echo.
    void forgetEdit(int32_t index, float value)
    {
        if (!inRange(index))
            return;
        for (Edit& e : m_edits[size_t(index)].slots)
            if (e.value.load(std::memory_order_relaxed) == value)
                e.stamp.store(0, std::memory_order_release);
    }
    // UI thread: the controller performs value of index, reported with stamp; the host may
    // send it back to the processor.
    void edited(int32_t index, float value, uint64_t stamp)
    {
        if (!inRange(index))
            return;
        Edits& edits = m_edits[size_t(index)];
        const uint32_t performed = edits.performed.load(std::memory_order_relaxed) + 1;
        Edit& e = edits.slots[performed % kEditsKept];
        e.stamp.store(0, std::memory_order_release);
        e.value.store(value, std::memory_order_relaxed);
        e.frames.store(m_frames.load(std::memory_order_acquire), std::memory_order_relaxed);
        e.stamp.store(stamp, std::memory_order_release);
        edits.performed.store(performed, std::memory_order_release);
    }
    // Audio thread: the host sends value of index. The stamp of the controller's edit it
    // echoes; 0 when it echoes none. A host sends its edits back in order, within a few
    // span, and before a value of its own: edits before the one echoed, older ones, and all
    // before a value of the host's are no longer waited for.
    uint64_t takeEcho(int32_t index, float value)
    {
        if (!inRange(index))
            return 0;
        Edits& edits = m_edits[size_t(index)];
        const uint32_t performed = edits.performed.load(std::memory_order_acquire);
        const uint64_t frames = m_frames.load(std::memory_order_relaxed);
        const uint64_t span = spanFrames();
        uint32_t from = edits.echoed;
        if (performed - from > kEditsKept)
            from = performed - kEditsKept;
        for (uint32_t n = from + 1; n - from <= performed - from; ++n) {
            Edit& e = edits.slots[n % kEditsKept];
            const uint64_t stamp = e.stamp.load(std::memory_order_acquire);
            const bool echo = stamp != 0 && e.value.load(std::memory_order_relaxed) == value &&
                              frames - e.frames.load(std::memory_order_relaxed) <= span;
            // A slot the UI thread wrote meanwhile holds a newer edit.
            if (echo && e.stamp.load(std::memory_order_acquire) == stamp) {
                edits.echoed = n;
                return stamp;
            }
        }
        edits.echoed = performed;
        return 0;
    }

private:
    static bool inRange(int32_t index) { return index >= 0 && size_t(index) < Slots; }
    // Audio thread: the block count once the block under way has ended.
    uint64_t blockEnd() const
    {
        const uint64_t blocks = m_blocks.load(std::memory_order_relaxed);
        return underWay(blocks) ? blocks + 1 : blocks;
    }

    // The last few values of a series, numbered from 1: one thread adds, any reads.
    class Recent
    {
    public:
        // Audio thread: value as a new entry, or in place of the last one.
        void add(float value, bool newEntry)
        {
            uint32_t serial = m_serial.load(std::memory_order_relaxed);
            if (newEntry || serial == 0)
                ++serial;
            m_values[serial % kKept].store(value, std::memory_order_relaxed);
            m_serial.store(serial, std::memory_order_release);
        }
        uint32_t count() const { return m_serial.load(std::memory_order_acquire); }
        // Whether entry serial is still among the last few.
        bool known(uint32_t serial) const
        {
            const uint32_t last = count();
            return serial <= last && last - serial < kKept;
        }
        bool isLast(float value) const
        {
            const uint32_t last = count();
            return last != 0 && m_values[last % kKept].load(std::memory_order_relaxed) == value;
        }
        // Whether an entry after after, NaN apart, is one for which match holds; true when
        // more came after it than are kept.
        template <typename Match>
        bool anyAfter(uint32_t after, Match&& match) const
        {
            const uint32_t last = count();
            if (last == after)
                return false;
            if (!known(after + 1))
                return true;
            for (uint32_t serial = after + 1; serial - after <= last - after; ++serial) {
                const float v = m_values[serial % kKept].load(std::memory_order_relaxed);
                if (!std::isnan(v) && match(v))
                    return true;
            }
            return false;
        }
        // The first entry after after, among the last few, that is value; 0 when none.
        uint32_t firstAfter(uint32_t after, float value) const
        {
            const uint32_t last = count();
            if (last == after)
                return 0;
            const uint32_t first = last - after > kKept - 1 ? last - (kKept - 1) : after + 1;
            for (uint32_t serial = first; serial - first <= last - first; ++serial)
                if (m_values[serial % kKept].load(std::memory_order_relaxed) == value && known(serial))
                    return serial;
            return 0;
        }

    private:
        // The host may forward several blocks' values at once: the last few of each parameter.
        static constexpr uint32_t kKept = 8;
        std::array<std::atomic<float>, kKept> m_values{};
        std::atomic<uint32_t> m_serial{0};
    };
    struct Listed {
        Recent values;
        std::atomic<uint64_t> block{0};  // the block count at the last listing
        std::atomic<uint64_t> end{0};    // the end of that block
    };
    struct Edit {
        std::atomic<float> value{0.0f};
        std::atomic<uint64_t> frames{0};  // the frames played when performed
        std::atomic<uint64_t> stamp{0};
    };
    // The host may send several edits back at once: the last few of each parameter.
    static constexpr uint32_t kEditsKept = 4;
    struct Edits {
        std::array<Edit, kEditsKept> slots;
        std::atomic<uint32_t> performed{0};  // edits so far
        uint32_t echoed = 0;                 // audio thread only: edits echoed or given up
    };
    std::atomic<uint64_t> m_blocks{0};
    std::atomic<uint64_t> m_frames{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<uint64_t> m_stops{0};
    std::atomic<uint64_t> m_spanFrames{uint64_t(48000 * kSpanSeconds)};
    std::atomic<uint64_t> m_listedTotal{0};
    std::array<Listed, Slots> m_listed;
    std::array<Recent, Slots> m_taken;
    std::array<std::atomic<uint64_t>, Slots> m_takenAt{};
    std::array<std::atomic<uint64_t>, Slots> m_kept{};
    std::array<std::atomic<uint64_t>, Slots> m_keptAt{};
    std::array<std::atomic<bool>, Slots> m_showOnArrival{};
    std::array<Edits, Slots> m_edits;
};

}  // namespace nuva::vst3
