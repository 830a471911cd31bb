// The host callbacks registered with one engine instance, and the notifications waiting
// for the host's main thread.
//
// The audio thread only posts into a fixed ring (no allocation, no lock); the main thread
// delivers what is waiting on its next operation in the engine (not on a read-out such as
// a parameter's descriptor, which plug-ins also make on their audio thread) or on an
// editor timer. A ring that overflows is reported as one PARAMETERS_CHANGED instead of the
// lost values.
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

    // Registers a callback; a pair already registered gets the new flags. False when full.
    bool add(ostinel::HostCallbackFn callback, void* user, int32_t flags);
    // False when the pair is not registered.
    bool remove(ostinel::HostCallbackFn callback, void* user);
    size_t count() const;

    // Calls every registered callback now (main thread). Exceptions of a callback stop
    // at this boundary.
    void call(uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f);

    // Audio thread: one producer at a time.
    void post(const Notification& n);

    // Main thread: delivers what the audio thread posted. describe(index) gives the
    // parameter record PARAMETER_VALUE carries. Re-entrant calls return at once.
    template <typename Describe>
    void deliver(Describe&& describe)
    {
        if (m_delivering.exchange(true))
            return;
        if (m_overflow.exchange(false)) {
            drop();
            call(ostinel::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f);
        }
        Notification n;
        while (pop(n)) {
            if (n.op == ostinel::HOST_PARAMETER_VALUE)
                call(n.op, const_cast<ParameterInfo*>(describe(n.index)), nullptr, 0, n.index, 0, n.value);
            else
                call(n.op, nullptr, nullptr, 0, n.index, 0, n.value);
        }
        m_delivering.store(false);
    }

    bool pending() const { return m_head.load(std::memory_order_acquire) != m_tail.load(std::memory_order_acquire); }

private:
    struct Entry {
        ostinel::HostCallbackFn callback = nullptr;
        void* user = nullptr;
        int32_t flags = 0;
    };

    bool pop(Notification& n);
    void drop();

    mutable std::mutex m_lock;
    std::array<Entry, kMaxCallbacks> m_entries{};
    std::array<Notification, kRingSize> m_ring{};
    std::atomic<uint32_t> m_head{0};  // next write (producer)
    std::atomic<uint32_t> m_tail{0};  // next read (consumer)
    std::atomic<bool> m_overflow{false};
    std::atomic<bool> m_delivering{false};
};

}  // namespace standin
