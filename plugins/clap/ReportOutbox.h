// What the plug-in hands to the host's output list from its two report paths (the host
// queue and the engine's block reports), and the corrections that bring the host back to
// the engine's values, through one place that remembers, per parameter, the newest value
// the host took, the newest one it refused and whether the host sees a gesture open. So a
// refused value goes out in a later hand-over, no value goes out after a newer one of its
// parameter, a report outside a gesture goes out inside one of its own (a correction in
// none), and every gesture the host saw begin also ends. One thread at a time uses it.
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
    // Times are the host's, in microseconds: audio time while it processes, wall time while
    // it does not (the caller's clock, never going back; a jump of more than kOnItsWay ends
    // every span at once).
    //
    // How long a value handed to the host, or a value the host read, counts as one its own
    // value may have crossed: hosts take output lists into their view at their UI's tick
    // and may send their values with a later call, but not for good. A quarter of a second
    // covers a tick of a UI thread busy for 150 ms and more, whatever the block size, and
    // still ends well within half a second.
    static constexpr uint64_t kOnItsWay = 250'000;
    // Corrections of one parameter go out at most this often in any second of the host's
    // time: a host that answers each with a value of its own cannot make them a stream.
    static constexpr size_t kCorrectionsPerSecond = 4;
    static constexpr uint64_t kSecond = 1'000'000;
    static constexpr uint64_t kCorrectionSpacing = kSecond / kCorrectionsPerSecond;

    // stamps: whose stamps the orders are; without it only the orders seen here count.
    explicit ReportOutbox(const varnel::LUMOWrapperHolder* stamps = nullptr) : m_stamps(stamps)
    {
        m_exchangedAt.fill(kNever);
    }

    // How the host shows a parameter's values: as they are, at their step (stepped and list
    // values, which CLAP casts to an integer) or as on and off.
    enum class Resolution : uint8_t { Exact, Steps, OnOff };
    static Resolution resolutionOf(const void* descriptor);

    // Starts a hand-over into out at the host's time now (an earlier time counts as the
    // last one); with null every value is kept for a later one.
    void open(const clap_output_events_t* out, uint64_t now = 0);
    void close();

    // A gesture entry of the host queue.
    void gestureBegin(int32_t index);
    void gestureEnd(int32_t index);
    // A value reported at order (larger is newer), with the parameter's descriptor as the
    // event's cookie: offered now, kept when refused, dropped when the host took a newer
    // one. unrecorded: it follows from the block's MIDI input, not from a hand on the
    // editor, and is flagged so the host does not record it. False for an index without a
    // place here.
    bool value(int32_t index, float value, uint64_t order, void* cookie, bool unrecorded = false);
    // The same, kept for sendKept without being offered now.
    bool keep(int32_t index, float value, uint64_t order, bool unrecorded = false);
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
                        const size_t i = size_t(index);
                        if (test(m_keptCorrection, index)) {
                            correct(index, m_keptValue[i], m_keptOrder[i], cookie);
                        } else {
                            value(index, m_keptValue[i], m_keptOrder[i], cookie, test(m_keptUnrecorded, index));
                        }
                    }
                }
                if (test(m_owed, index) && !test(m_kept, index)) {
                    endGesture(index);
                }
            }
        }
    }
    // Values kept, gesture ends owed or values in doubt.
    bool pending() const;
    // The host's time from which a hand-over can settle something of what waits: the
    // running hand-over's when something can go at once, the end of the hold when only
    // corrections the rate holds back wait, kNever when nothing waits. A correction kept
    // behind a gesture the queue keeps open at the host waits for that gesture's end,
    // which the queue's own entries bring.
    uint64_t waitsUntil() const;
    static constexpr uint64_t kNever = ~uint64_t(0);
    // The host's time of the running or last hand-over.
    uint64_t now() const { return m_now; }

    // What the host shows of a parameter is in doubt when it may have taken something
    // else after what it sent: its own value arrived while a value the plug-in had handed
    // it since its last own one may still have been on its way (a host that set its value
    // before it applied the plug-in's shows the plug-in's), or after the host read the
    // parameter since its last own value (it may have shown the read over its own value
    // on its way); or the values were reloaded after one was handed (its list may be
    // forwarded after it read the loaded values). Each such value is one the host may
    // show. Nothing counts as on its way for good: a value handed, or a read, more than
    // kOnItsWay back in the host's time is behind the host's own; and a read before
    // anything was exchanged for the parameter (the scan at load) hides nothing; a reload
    // counts as an exchange, so a read after it may. Values compare at the
    // parameter's resolution. Once the host has stopped sending values of the parameter (a
    // whole block brought none; a flush at once) and the engine holds them, a doubt is
    // settled, once, by a correction unless every value the host may show is the engine's:
    // the engine's value, sent bare and flagged not to be recorded, so the host shows it
    // but never records it as the user's edit, and never inside a gesture the host sees
    // open. A host value that crosses a correction is in doubt as one that crosses a
    // report. A correction beyond kCorrectionsPerSecond leaves the doubt for later.
    //
    // The host's own value of index arrived; read: the value it read of the parameter since
    // its last own one, if it did, and readAt: the host's time of that read.
    void hostValue(int32_t index, float value, const float* read, uint64_t readAt, Resolution resolution);
    // Every value was reloaded since the last hand-over into a list: an exchange of each.
    void reloaded();
    // stamp(index) gives a report stamp, engine(index) then the engine's value (read after
    // stamping, so a later change reports a newer stamp); describe as for sendKept.
    // waitForQuiet: a doubt whose host value came in this hand-over waits for the next.
    template <typename Stamp, typename Engine, typename Describe>
    void settleDoubts(bool waitForQuiet, Stamp&& stamp, Engine&& engine, Describe&& describe)
    {
        for (size_t word = 0; word < kWords && !m_full; ++word) {
            uint64_t bits = m_doubt[word];
            if (waitForQuiet) {
                bits &= ~m_fresh[word];
            }
            m_fresh[word] = 0;
            while (bits != 0 && !m_full) {
                const int32_t index = int32_t(word * 64) + std::countr_zero(bits);
                bits &= bits - 1;
                const bool mixed = test(m_mixed, index);
                const uint64_t order = stamp(index);
                const float now = engine(index);
                const size_t i = size_t(index);
                // A value taken since the host's own arrived is the host's newest word.
                const bool agree = test(m_toldSinceHost, index) ? same(index, now, m_toldValue[i])
                                                                : !mixed && same(index, now, m_candidate[i]);
                if (!agree && !correctionAllowed(index)) {
                    continue;  // stays in doubt until the rate allows
                }
                clear(m_doubt, index);
                clear(m_mixed, index);
                if (agree) {
                    continue;
                }
                if (void* cookie = describe(index)) {
                    countCorrection(index);
                    correct(index, now, order, cookie);
                }
            }
        }
    }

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
    // unrecorded: flagged so the host does not record it.
    bool pushValue(int32_t index, float value, void* cookie, bool unrecorded);
    // Ends the gesture open at the host on index; owed when refused.
    void endGesture(int32_t index);
    // The value with order is older than one the host took, kept, or the holder knows of.
    bool isOld(int32_t index, uint64_t order) const;
    // Keeps a value for a later hand-over unless it is old.
    void keepValue(int32_t index, float value, uint64_t order, bool unrecorded, bool correction);
    // Offers the engine's value as a correction, out of any gesture and flagged not to be
    // recorded: the host shows it but never takes it for the user's edit.
    void correct(int32_t index, float value, uint64_t order, void* cookie);
    // The host took value at order in this hand-over: the last value it was handed, and
    // one its own next value may cross.
    void taken(int32_t index, float value, uint64_t order);
    // a and b show as one value at the host.
    bool same(int32_t index, float a, float b) const;

    const varnel::LUMOWrapperHolder* m_stamps;
    const clap_output_events_t* m_out = nullptr;
    bool m_full = false;  // the list refused an event in this hand-over
    Bits m_open{};        // a gesture open at the host
    Bits m_owed{};        // open at the host, its end owed by this outbox
    Bits m_kept{};        // a value the host has not taken yet
    Bits m_keptCorrection{};  // the kept value is a correction
    Bits m_keptUnrecorded{};  // the kept value is flagged not to be recorded
    std::array<float, kParameters> m_keptValue{};
    std::array<uint64_t, kParameters> m_keptOrder{};
    std::array<uint64_t, kParameters> m_takenOrder{};  // the newest value the host took; 0 none
    std::array<float, kParameters> m_toldValue{};      // the last value the host took
    Bits m_toldSinceHost{};  // a value taken since the host's own last arrived
    std::array<uint64_t, kParameters> m_toldAt{};  // the host's time it was taken at
    Bits m_toldEver{};       // a value taken at all
    // The host's time of the first value of the host's, value handed to it or reload;
    // kNever when none.
    std::array<uint64_t, kParameters> m_exchangedAt;
    void exchanged(int32_t index, uint64_t at);
    uint64_t m_now = 0;
    uint64_t m_previous = 0;  // the host's time of the hand-over into a list before this one
    // The host's time of a parameter's last correction; 0 for none. Corrections are spaced
    // by a quarter of a second, so a held one waits no longer than that.
    std::array<uint64_t, kParameters> m_correctedAt{};
    bool correctionAllowed(int32_t index) const;
    void countCorrection(int32_t index);
    // Learned from the host's values: the plug-in's own values are the engine's, exact.
    std::array<Resolution, kParameters> m_resolution{};
    Bits m_doubt{};
    Bits m_fresh{};  // a doubt whose host value came in the running hand-over
    Bits m_mixed{};  // a doubt whose values the host may show differ
    std::array<float, kParameters> m_candidate{};  // a value the host may show, in doubt
    // One more value the host may show.
    void addCandidate(int32_t index, float value);
};

}  // namespace nuvaclap
