#include "HostCallbacks.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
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
    // The caller may free the callback's owner next.
    waitForOtherUsers();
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

bool HostCallbacks::snapshot(Snapshot& out) const
{
    const uint32_t version = m_version.load(std::memory_order_acquire);
    if ((version & 1) != 0)
        return false;
    Registered entries[kMaxCallbacks];
    for (size_t i = 0; i < kMaxCallbacks; ++i)
        entries[i] = Registered{m_entries[i].callback.load(std::memory_order_relaxed),
                                m_entries[i].user.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (m_version.load(std::memory_order_relaxed) != version)
        return false;
    std::copy(std::begin(entries), std::end(entries), std::begin(out.entries));
    out.version = version;
    return true;
}

bool HostCallbacks::lockedSnapshot(Snapshot& out) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return snapshot(out);
}

void HostCallbacks::callEach(Snapshot& entries, bool fromAudio, uint32_t op, void* p1, void* p2, int32_t i1,
                             int32_t i2, int32_t i3, float f)
{
    for (size_t i = 0; i < kMaxCallbacks; ++i) {
        if (m_version.load(std::memory_order_acquire) != entries.version) {
            if (fromAudio)
                snapshot(entries);
            else
                lockedSnapshot(entries);
        }
        const Registered& e = entries.entries[i];
        if (e.callback == nullptr)
            continue;
        try {
            e.callback(static_cast<int32_t>(op), p1, p2, i1, i2, i3, e.user, f);
        } catch (...) {
            // A host's failure must not unwind through the engine.
        }
    }
}

HostCallbacks::User* HostCallbacks::enter(bool fromAudio)
{
    const uint64_t self = static_cast<uint64_t>(pthread_self());
    User* place = nullptr;
    for (;;) {
        for (User& u : m_users) {
            if (u.thread.load(std::memory_order_relaxed) == self) {
                place = &u;  // a use nested in one of this thread's own
                break;
            }
        }
        for (size_t i = 0; place == nullptr && i < m_users.size(); ++i) {
            uint64_t expected = 0;
            if (m_users[i].thread.compare_exchange_strong(expected, self, std::memory_order_relaxed))
                place = &m_users[i];
        }
        if (place != nullptr || fromAudio)
            break;
        std::this_thread::yield();
    }
    if (place == nullptr)
        return nullptr;
    place->depth.fetch_add(1, std::memory_order_release);
    // This store, then the read of the registrations, meets remove()'s store of a
    // registration, then its read of this store: without a full fence on both sides each
    // may miss the other's store (as AArch64 allows), and a delivery would call a callback
    // whose removal had already returned.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return place;
}

void HostCallbacks::leave(User& user)
{
    if (user.depth.fetch_sub(1, std::memory_order_release) == 1) {
        user.ends.fetch_add(1, std::memory_order_release);
        user.thread.store(0, std::memory_order_release);
    }
}

void HostCallbacks::waitForOtherUsers() const
{
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the other side of enter()'s
    const uint64_t self = static_cast<uint64_t>(pthread_self());
    for (const User& u : m_users) {
        const uint64_t ends = u.ends.load(std::memory_order_acquire);
        if (u.depth.load(std::memory_order_acquire) == 0 || u.thread.load(std::memory_order_relaxed) == self)
            continue;  // no use, or the uses this withdrawal is made in
        // Nested uses may come and go: the outermost one's end is what counts.
        while (u.ends.load(std::memory_order_acquire) == ends)
            std::this_thread::yield();
    }
}

void HostCallbacks::call(uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f)
{
    // A handler may register or withdraw callbacks: each is called outside the lock.
    User* user = enter(false);
    Snapshot entries;
    lockedSnapshot(entries);
    callEach(entries, false, op, p1, p2, i1, i2, i3, f);
    leave(*user);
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
