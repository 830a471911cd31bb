// Parameter values the host's output list refused, kept for the blocks that follow: one
// value per parameter, the newest, in the order they were first kept. Fixed storage owned
// by the audio thread (no allocation, no lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nuva::vst3 {

template <size_t Slots>
class RefusedValues
{
public:
    // Keeps value for index unless a newer one (a higher stamp) is kept already. False for
    // an index without a slot or an unstamped value.
    bool keep(int32_t index, float value, uint64_t stamp)
    {
        if (index < 0 || size_t(index) >= Slots || stamp == 0)
            return false;
        Slot& slot = m_slots[size_t(index)];
        if (stamp <= slot.stamp)
            return true;
        if (!slot.listed) {
            m_order[m_listed++] = uint16_t(index);
            slot.listed = true;
        }
        slot.value = value;
        slot.stamp = stamp;
        return true;
    }

    // The host set the parameter itself: what it was refused before is no longer news.
    void forget(int32_t index)
    {
        if (index >= 0 && size_t(index) < Slots)
            m_slots[size_t(index)].stamp = 0;
    }

    // send(index, value, stamp) for each kept value in order; true when the value needs
    // keeping no longer (the host took it, or it is out of date).
    template <typename Send>
    void sendEach(Send&& send)
    {
        size_t kept = 0;
        for (size_t i = 0; i < m_listed; ++i) {
            const uint16_t index = m_order[i];
            Slot& slot = m_slots[index];
            if (slot.stamp != 0 && send(int32_t(index), slot.value, slot.stamp) == false) {
                m_order[kept++] = index;
                continue;
            }
            slot.stamp = 0;
            slot.listed = false;
        }
        m_listed = kept;
    }

    size_t size() const
    {
        size_t n = 0;
        for (size_t i = 0; i < m_listed; ++i)
            n += m_slots[m_order[i]].stamp != 0 ? 1 : 0;
        return n;
    }

private:
    static_assert(Slots <= 65536, "indexes are kept in 16 bits");

    struct Slot {
        float value = 0.0f;
        uint64_t stamp = 0;  // 0: nothing kept
        bool listed = false;  // in m_order (a forgotten slot stays listed until the next send)
    };

    std::array<Slot, Slots> m_slots{};
    std::array<uint16_t, Slots> m_order{};
    size_t m_listed = 0;
};

}  // namespace nuva::vst3
