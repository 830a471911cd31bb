#include "HostCallbacks.h"

#include <vector>

namespace standin {

bool HostCallbacks::add(ostinel::HostCallbackFn callback, void* user, int32_t flags)
{
    if (callback == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    Entry* freeEntry = nullptr;
    for (Entry& e : m_entries) {
        if (e.callback == callback && e.user == user) {
            e.flags = flags;
            return true;
        }
        if (e.callback == nullptr && freeEntry == nullptr)
            freeEntry = &e;
    }
    if (freeEntry == nullptr)
        return false;
    *freeEntry = Entry{callback, user, flags};
    return true;
}

bool HostCallbacks::remove(ostinel::HostCallbackFn callback, void* user)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (Entry& e : m_entries) {
        if (e.callback != nullptr && e.callback == callback && e.user == user) {
            e = Entry{};
            return true;
        }
    }
    return false;
}

size_t HostCallbacks::count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const Entry& e : m_entries)
        n += e.callback != nullptr;
    return n;
}

void HostCallbacks::call(uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f)
{
    // A handler may register or withdraw callbacks: call a copy, outside the lock.
    std::array<Entry, kMaxCallbacks> entries;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        entries = m_entries;
    }
    for (const Entry& e : entries) {
        if (e.callback == nullptr)
            continue;
        try {
            e.callback(static_cast<int32_t>(op), p1, p2, i1, i2, i3, e.user, f);
        } catch (...) {
            // A host's failure must not unwind through the engine.
        }
    }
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
