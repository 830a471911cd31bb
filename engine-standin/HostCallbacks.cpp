#include "HostCallbacks.h"

#include <thread>

namespace standin {

void HostCallbacks::store(Entry& e, ostinel::HostCallbackFn callback, void* user, int32_t flags)
{
    const uint32_t version = m_version.load(std::memory_order_relaxed);
    m_version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    e.callback.store(callback, std::memory_order_relaxed);
    e.user.store(user, std::memory_order_relaxed);
    e.flags.store(flags, std::memory_order_relaxed);
    m_version.store(version + 2, std::memory_order_release);
}

bool HostCallbacks::add(ostinel::HostCallbackFn callback, void* user, int32_t flags)
{
    if (callback == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    Entry* freeEntry = nullptr;
    for (Entry& e : m_entries) {
        const ostinel::HostCallbackFn registered = e.callback.load(std::memory_order_relaxed);
        if (registered == callback && e.user.load(std::memory_order_relaxed) == user) {
            store(e, callback, user, flags);
            return true;
        }
        if (registered == nullptr && freeEntry == nullptr)
            freeEntry = &e;
    }
    if (freeEntry == nullptr)
        return false;
    store(*freeEntry, callback, user, flags);
    return true;
}

bool HostCallbacks::remove(ostinel::HostCallbackFn callback, void* user)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Entry& e : m_entries) {
            const ostinel::HostCallbackFn registered = e.callback.load(std::memory_order_relaxed);
            if (registered != nullptr && registered == callback && e.user.load(std::memory_order_relaxed) == user) {
                store(e, nullptr, nullptr, 0);
                found = true;
                break;
            }
        }
    }
    // The caller may free the callback's owner next: a delivery on the audio thread that
    // read the registration before it went must have ended.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (m_audioDeliveries.load() != 0)
        std::this_thread::yield();
    return found;
}

size_t HostCallbacks::count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const Entry& e : m_entries)
        n += e.callback.load(std::memory_order_relaxed) != nullptr;
    return n;
}

bool HostCallbacks::snapshot(Registered (&out)[kMaxCallbacks]) const
{
    const uint32_t version = m_version.load(std::memory_order_acquire);
    if ((version & 1) != 0)
        return false;
    for (size_t i = 0; i < kMaxCallbacks; ++i)
        out[i] = Registered{m_entries[i].callback.load(std::memory_order_relaxed),
                            m_entries[i].user.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    return m_version.load(std::memory_order_relaxed) == version;
}

bool HostCallbacks::lockedSnapshot(Registered (&out)[kMaxCallbacks]) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return snapshot(out);
}

void HostCallbacks::callEach(const Registered (&entries)[kMaxCallbacks], uint32_t op, void* p1, void* p2, int32_t i1,
                             int32_t i2, int32_t i3, float f)
{
    for (const Registered& e : entries) {
        if (e.callback == nullptr)
            continue;
        try {
            e.callback(static_cast<int32_t>(op), p1, p2, i1, i2, i3, e.user, f);
        } catch (...) {
            // A host's failure must not unwind through the engine.
        }
    }
}

void HostCallbacks::call(uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f)
{
    // A handler may register or withdraw callbacks: call a copy, outside the lock.
    Registered entries[kMaxCallbacks];
    lockedSnapshot(entries);
    callEach(entries, op, p1, p2, i1, i2, i3, f);
}

void HostCallbacks::post(const Notification& n)
{
    const uint32_t head = m_head.load(std::memory_order_relaxed);
    const uint32_t tail = m_tail.load(std::memory_order_acquire);
    if (head - tail >= kRingSize) {
        m_overflow.store(true, std::memory_order_release);
        return;
    }
    m_ring[head & (kRingSize - 1)] = n;
    m_head.store(head + 1, std::memory_order_release);
}

bool HostCallbacks::pop(Notification& n)
{
    const uint32_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail == m_head.load(std::memory_order_acquire))
        return false;
    n = m_ring[tail & (kRingSize - 1)];
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

void HostCallbacks::drop()
{
    m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace standin
