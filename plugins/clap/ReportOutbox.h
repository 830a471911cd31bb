// What the plug-in hands to the host's output list from its two report paths (the host
// queue and the engine's block reports), through one place that remembers, per parameter,
// the newest value the host took, the newest one it refused and whether the host sees a
// gesture open. So a refused value goes out in a later hand-over, no value goes out after
// a newer one of its parameter, a value outside a gesture goes out inside one of its own,
// and every gesture the host saw begin also ends. One thread at a time uses it.
//
// Orders are the holder's report stamps: a value goes out only while the holder still
// counts it the newest of its parameter, so the host's own value or a reload since it was
// reported makes it old.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "clap/events.h"
#include "ostinel/OstinelABI.h"
#include "wrapper/LUMOWrapperHolder.h"

namespace nuvaclap {

class ReportOutbox {
public:
    static constexpr int32_t kParameters = ostinel::kParameterSlots;

    // stamps: whose stamps the orders are; without it only the orders seen here count.
    explicit ReportOutbox(const varnel::LUMOWrapperHolder* stamps = nullptr) : m_stamps(stamps) {}

    // Starts a hand-over into out; with null every value is kept for a later one.
    void open(const clap_output_events_t* out);
    void close();

    // A gesture entry of the host queue.
    void gestureBegin(int32_t index);
    void gestureEnd(int32_t index);
    // A value reported at order (larger is newer), with the parameter's descriptor as the
    // event's cookie: offered now, kept when refused, dropped when the host took a newer
    // one. False for an index without a place here.
    bool value(int32_t index, float value, uint64_t order, void* cookie);
    // The same, kept for sendKept without being offered now.
    bool keep(int32_t index, float value, uint64_t order);
    // Offers the kept values, in parameter order, and the gesture ends the host is owed.
    // describe(index) gives a value's cookie; a value without one is dropped.
    template <typename Describe>
    void sendKept(Describe&& describe)
    {
        for (size_t word = 0; word < kWords && !m_full; ++word) {
            uint64_t bits = m_kept[word] | m_owed[word];
            while (bits != 0 && !m_full) {
                const int32_t index = int32_t(word * 64) + std::countr_zero(bits);
                bits &= bits - 1;
                if (test(m_kept, index)) {
                    clear(m_kept, index);
                    if (void* cookie = describe(index)) {
                        value(index, m_keptValue[size_t(index)], m_keptOrder[size_t(index)], cookie);
                    }
                }
                if (test(m_owed, index) && !test(m_kept, index)) {
                    endGesture(index);
                }
            }
        }
    }
    // Values kept or gesture ends owed.
    bool pending() const;

private:
    static constexpr size_t kWords = size_t(kParameters) / 64;
    using Bits = std::array<uint64_t, kWords>;
    static bool inRange(int32_t index) { return index >= 0 && index < kParameters; }
    static bool test(const Bits& bits, int32_t index) { return (bits[size_t(index) / 64] >> (index % 64)) & 1; }
    static void set(Bits& bits, int32_t index) { bits[size_t(index) / 64] |= uint64_t(1) << (index % 64); }
    static void clear(Bits& bits, int32_t index) { bits[size_t(index) / 64] &= ~(uint64_t(1) << (index % 64)); }

    // False when the list refused the event, or an earlier one of this hand-over.
    bool push(const clap_event_header_t& event);
    bool pushGesture(uint16_t type, int32_t index);
    // Ends the gesture open at the host on index; owed when refused.
    void endGesture(int32_t index);
    // The value with order is older than one the host took, kept, or the holder knows of.
    bool isOld(int32_t index, uint64_t order) const;

    const varnel::LUMOWrapperHolder* m_stamps;
    const clap_output_events_t* m_out = nullptr;
    bool m_full = false;  // the list refused an event in this hand-over
    Bits m_open{};        // a gesture open at the host
    Bits m_owed{};        // open at the host, its end owed by this outbox
    Bits m_kept{};        // a value the host has not taken yet
    std::array<float, kParameters> m_keptValue{};
    std::array<uint64_t, kParameters> m_keptOrder{};
    std::array<uint64_t, kParameters> m_takenOrder{};  // the newest value the host took; 0 none
};

}  // namespace nuvaclap
