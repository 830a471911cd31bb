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

    // Registers a callback; a pair already registered gets the new flags. False when full.
    bool add(ostinel::HostCallbackFn callback, void* user, int32_t flags);
    // False when the pair is not registered. Returns once no delivery or call on another
    // thread may still use the withdrawn callback, so that its owner may go; from inside a
    // callback it does not wait for the delivery or call it is made in, and that one does
    // not call the withdrawn callback again.
    bool remove(ostinel::HostCallbackFn callback, void* user);
    size_t count() const;

    // Calls every registered callback now (a thread that may wait). Exceptions of a
    // callback stop at this boundary.
    void call(uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f);

    // Audio thread: one producer at a time.
    void post(const Notification& n);

    // Delivers what was posted, in order. describe(index) gives the parameter record
    // PARAMETER_VALUE carries. A call made while another delivers returns at once. From
    // the audio thread (fromAudio) it neither locks nor waits: while a registration is
    // being changed the notifications stay for the next delivery.
    template <typename Describe>
    void deliver(Describe&& describe, bool fromAudio)
    {
        if (!pending() && !m_overflow.load(std::memory_order_relaxed))
            return;
        if (m_delivering.exchange(true))
            return;
        User* user = enter(fromAudio);
        Snapshot entries;
        if (user != nullptr && (fromAudio ? snapshot(entries) : lockedSnapshot(entries))) {
            if (m_overflow.exchange(false)) {
                drop();
                callEach(entries, fromAudio, ostinel::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f);
            }
            Notification n;
            while (pop(n)) {
                void* info = n.op == ostinel::HOST_PARAMETER_VALUE ? const_cast<ParameterInfo*>(describe(n.index))
                                                                  : nullptr;
                callEach(entries, fromAudio, n.op, info, nullptr, 0, n.index, 0, n.value);
            }
        }
        if (user != nullptr)
            leave(*user);
        m_delivering.store(false);
    }

    bool pending() const { return m_head.load(std::memory_order_acquire) != m_tail.load(std::memory_order_acquire); }

private:
    // Registrations are read by the audio thread without a lock: each field is atomic and
    // m_version is odd while the main thread changes them.
    struct Entry {
        std::atomic<ostinel::HostCallbackFn> callback{nullptr};
        std::atomic<void*> user{nullptr};
        std::atomic<int32_t> flags{0};
    };
    struct Registered {
        ostinel::HostCallbackFn callback = nullptr;
        void* user = nullptr;
    };
    // A copy of the registrations and the version it was taken at.
    struct Snapshot {
        Registered entries[kMaxCallbacks];
        uint32_t version = 0;
    };
    // A thread inside deliveries or calls; only that thread changes depth (uses nest).
    struct User {
        std::atomic<uint64_t> thread{0};  // 0: free
        std::atomic<uint32_t> depth{0};
        std::atomic<uint64_t> ends{0};  // outermost uses ended
    };

    // False while a registration is being changed.
    bool snapshot(Snapshot& out) const;
    bool lockedSnapshot(Snapshot& out) const;
    // Under m_lock: the entry's fields between two version steps.
    void store(Entry& e, ostinel::HostCallbackFn callback, void* user, int32_t flags);
    // Calls each registered callback, each time with the registrations as they are then:
    // a callback may have withdrawn one. From the audio thread, a change another thread is
    // making leaves the copy as it was (that thread waits for this use to end).
    void callEach(Snapshot& entries, bool fromAudio, uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2,
                  int32_t i3, float f);
    // Marks this thread as using the registrations. With every place taken, null from the
    // audio thread; otherwise it waits for a place.
    User* enter(bool fromAudio);
    void leave(User& user);
    // After a withdrawal: waits for every use by another thread that began before it.
    void waitForOtherUsers() const;
    bool pop(Notification& n);
    void drop();

    mutable std::mutex m_lock;  // registrations
    std::array<Entry, kMaxCallbacks> m_entries{};
    std::atomic<uint32_t> m_version{0};
    std::array<User, kMaxUsers> m_users{};
    std::array<Notification, kRingSize> m_ring{};
    std::atomic<uint32_t> m_head{0};  // next write (producer)
    std::atomic<uint32_t> m_tail{0};  // next read (consumer)
    std::atomic<bool> m_overflow{false};
    std::atomic<bool> m_delivering{false};
};

}  // namespace standin
