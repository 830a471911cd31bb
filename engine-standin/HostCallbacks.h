// The host callbacks registered with one engine instance, and the notifications waiting
// for delivery.
//
// The audio thread posts into a fixed ring (no allocation, no lock) while it renders and
// delivers what it posted as soon as it has let go of the instrument, still inside the
// processing call; the main thread delivers what is waiting on its next operation in the
// engine (not on a read-out such as a parameter's descriptor, which plug-ins also make on
// their audio thread) or on an editor timer. A ring that overflows is reported as one
// PARAMETERS_CHANGED instead of the lost values.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ostinel/OstinelABI.h"

struct ParameterInfo;

namespace standin {

struct Notification {
    uint32_t op = 0;
    int32_t index = 0;
    float value = 0.0f;
};

class HostCallbacks {
public:
    static constexpr size_t kMaxCallbacks = 8;
    static constexpr size_t kRingSize = 8192;  // power of two
    // Threads at once inside a delivery or call (each with any depth of nesting).
    static constexpr size_t kMaxUsers = 16;
    static_assert(kMaxUsers <= 32, "places looked at are marked in 32 bits");

    // Registers a callback; a pair already registered gets the new flags. False when full.
    bool add(ostinel::HostCallbackFn callback, void* user, int32_t flags);
    // Any thread, also from inside a callback. False when the pair is not registered. Once
    // it returns no thread calls the pair again, and no call of it that another thread
    // began is still under way, so its owner may go. Not waited for: calls of its own
    // thread (a callback may withdraw itself), and a call whose thread is itself waiting,
    // in a withdrawal made from inside that call, for a call of this thread (directly or
    // through others), as the two would wait for each other for ever. So a callback that
    // withdraws another from inside, while that one withdraws it, may come back from its
    // withdrawal with its own owner gone.
    bool remove(ostinel::HostCallbackFn callback, void* user);
    size_t count() const;

    // Calls every registered callback now (a thread that may wait). Exceptions of a
    // callback stop at this boundary.
    void call(uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f);

    // Audio thread: one producer at a time.
    void post(const Notification& n);

    // Delivers what was posted, in order. describe(index) gives the parameter record
    // PARAMETER_VALUE carries. A call made while another delivers returns at once. From
    // the audio thread (fromAudio) it neither locks nor waits; with no place for one more
    // thread the notifications stay for the next delivery.
    template <typename Describe>
    void deliver(Describe&& describe, bool fromAudio)
    {
        if (!pending() && !m_overflow.load(std::memory_order_relaxed))
            return;
        if (m_delivering.exchange(true))
            return;
        if (User* user = enter(fromAudio)) {
            if (m_overflow.exchange(false)) {
                drop();
                callEach(*user, ostinel::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f);
            }
            Notification n;
            while (pop(n)) {
                void* info = n.op == ostinel::HOST_PARAMETER_VALUE ? const_cast<ParameterInfo*>(describe(n.index))
                                                                  : nullptr;
                callEach(*user, n.op, info, nullptr, 0, n.index, 0, n.value);
            }
            leave(*user);
        }
        m_delivering.store(false);
    }

    bool pending() const { return m_head.load(std::memory_order_acquire) != m_tail.load(std::memory_order_acquire); }

private:
    // Registrations are read without a lock. Each entry's state word holds the calls of it
    // under way, a live mark and a generation:
    // - A call raises the count and reads the live mark in one step; a withdrawal clears the
    //   mark on the same word. So either the withdrawal comes first and the call backs out
    //   without calling, or the withdrawal finds the call in the count and waits for it.
    //   Nothing else is needed to order the two: it is one word.
    // - add() (under m_lock) takes only an entry that is not live and has no call under way,
    //   steps its generation, writes callback and user, then sets the mark (release). A call
    //   that found the mark (acquire) thus reads them whole, and they hold still while it
    //   runs (its count keeps the entry from being taken again).
    // - A waiting withdrawal that sees another generation knows every call it waited for
    //   has ended (the entry was taken again only with none under way).
    // Every change of the word is a read-modify-write, so a read of it synchronizes with
    // every call's end it counts.
    struct Entry {
        std::atomic<uint64_t> state{0};
        std::atomic<ostinel::HostCallbackFn> callback{nullptr};
        std::atomic<void*> user{nullptr};
        std::atomic<int32_t> flags{0};
    };
    static constexpr uint64_t kCallMask = 0xffffffffu;
    static constexpr uint64_t kLive = uint64_t{1} << 32;
    static constexpr uint64_t kGeneration = uint64_t{1} << 33;

    // A thread inside deliveries or calls; only that thread changes its depth (uses nest)
    // and its calls. Other threads read calls and waitingFor to find withdrawals that wait
    // for each other.
    struct User {
        std::atomic<uint64_t> thread{0};  // 0: free
        uint32_t depth = 0;
        std::array<std::atomic<uint32_t>, kMaxCallbacks> calls{};  // per entry, under way
        std::atomic<int32_t> waitingFor{-1};  // entry its withdrawal waits on
    };

    // Calls each live callback, each as the registrations are when its turn comes: a
    // callback may have withdrawn one.
    void callEach(User& self, uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f);
    // Marks this thread as using the registrations. With every place taken, null from the
    // audio thread; otherwise it waits for a place.
    User* enter(bool fromAudio);
    void leave(User& user);
    // This thread's place, when it is inside a use.
    User* ownPlace();
    // Waits until no call of the entry's generation is under way on another thread, but
    // for those waiting for this thread.
    void waitForCalls(size_t entry, uint64_t generation);
    // Whether `waiter`, waiting in a withdrawal, waits (through others) for a call of
    // `self`; seen: the places already looked at.
    bool waitsFor(const User& waiter, const User& self, uint32_t& seen) const;
    bool pop(Notification& n);
    void drop();

    mutable std::mutex m_lock;  // add() and remove() one at a time
    std::array<Entry, kMaxCallbacks> m_entries{};
    std::array<User, kMaxUsers> m_users{};
    std::array<Notification, kRingSize> m_ring{};
    std::atomic<uint32_t> m_head{0};  // next write (producer)
    std::atomic<uint32_t> m_tail{0};  // next read (consumer)
    std::atomic<bool> m_overflow{false};
    std::atomic<bool> m_delivering{false};
};

}  // namespace standin
