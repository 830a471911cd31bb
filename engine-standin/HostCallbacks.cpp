#include "HostCallbacks.h"

#include <pthread.h>

#include <thread>

namespace standin {

bool HostCallbacks::add(ostinel::HostCallbackFn callback, void* user, int32_t flags)
{
    if (callback == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (Entry& e : m_entries) {
        if ((e.state.load(std::memory_order_relaxed) & kLive) != 0 &&
            e.callback.load(std::memory_order_relaxed) == callback && e.user.load(std::memory_order_relaxed) == user) {
            e.flags.store(flags, std::memory_order_relaxed);
            return true;
        }
    }
    for (Entry& e : m_entries) {
        uint64_t state = e.state.load(std::memory_order_relaxed);
        // A call backing out of an entry it found withdrawn counts itself for a moment:
        // the entry is taken only while no call counts.
        if ((state & (kLive | kCallMask)) != 0 ||
            !e.state.compare_exchange_strong(state, state + kGeneration, std::memory_order_relaxed))
            continue;
        e.callback.store(callback, std::memory_order_relaxed);
        e.user.store(user, std::memory_order_relaxed);
        e.flags.store(flags, std::memory_order_relaxed);
        e.state.fetch_or(kLive, std::memory_order_release);
        return true;
    }
    return false;
}

bool HostCallbacks::remove(ostinel::HostCallbackFn callback, void* user)
{
    if (callback == nullptr)
        return false;
    struct Wait {
        size_t entry;
        uint64_t generation;
    };
    std::array<Wait, kMaxCallbacks> waits{};
    size_t waiting = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < kMaxCallbacks; ++i) {
            Entry& e = m_entries[i];
            if (e.callback.load(std::memory_order_relaxed) != callback || e.user.load(std::memory_order_relaxed) != user)
                continue;
            // The live one is withdrawn; calls of an earlier withdrawal of the pair still
            // under way are waited for too, whoever withdrew it.
            uint64_t state = e.state.load(std::memory_order_relaxed);
            if ((state & kLive) != 0) {
                state = e.state.fetch_and(~kLive, std::memory_order_acq_rel);
                found = true;
            }
            if ((state & kCallMask) != 0)
                waits[waiting++] = Wait{i, state & ~(kLive | kCallMask)};
        }
    }
    // The caller may free the callback's owner next.
    for (size_t w = 0; w < waiting; ++w)
        waitForCalls(waits[w].entry, waits[w].generation);
    return found;
}

size_t HostCallbacks::count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const Entry& e : m_entries)
        n += (e.state.load(std::memory_order_relaxed) & kLive) != 0;
    return n;
}

void HostCallbacks::callEach(User& self, uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3,
                             float f)
{
    for (size_t i = 0; i < kMaxCallbacks; ++i) {
        Entry& e = m_entries[i];
        if ((e.state.load(std::memory_order_relaxed) & kLive) == 0)
            continue;
        if ((e.state.fetch_add(1, std::memory_order_acquire) & kLive) != 0) {
            std::atomic<uint32_t>& mine = self.calls[i];
            mine.store(mine.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            const ostinel::HostCallbackFn callback = e.callback.load(std::memory_order_relaxed);
            void* user = e.user.load(std::memory_order_relaxed);
            try {
                callback(static_cast<int32_t>(op), p1, p2, i1, i2, i3, user, f);
            } catch (...) {
                // A host's failure must not unwind through the engine.
            }
            mine.store(mine.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        }
        // Release: a withdrawal that sees this call ended sees all it did.
        e.state.fetch_sub(1, std::memory_order_release);
    }
}

HostCallbacks::User* HostCallbacks::enter(bool fromAudio)
{
    User* place = ownPlace();  // a use nested in one of this thread's own
    const uint64_t self = static_cast<uint64_t>(pthread_self());
    while (place == nullptr) {
        for (size_t i = 0; place == nullptr && i < m_users.size(); ++i) {
            uint64_t expected = 0;
            // Acquire: the place as its last thread left it.
            if (m_users[i].thread.compare_exchange_strong(expected, self, std::memory_order_acquire,
                                                          std::memory_order_relaxed))
                place = &m_users[i];
        }
        if (place != nullptr || fromAudio)
            break;
        std::this_thread::yield();
    }
    if (place != nullptr)
        ++place->depth;
    return place;
}

void HostCallbacks::leave(User& user)
{
    if (--user.depth == 0)
        user.thread.store(0, std::memory_order_release);
}

HostCallbacks::User* HostCallbacks::ownPlace()
{
    const uint64_t self = static_cast<uint64_t>(pthread_self());
    for (User& u : m_users) {
        if (u.thread.load(std::memory_order_relaxed) == self)
            return &u;
    }
    return nullptr;
}

void HostCallbacks::waitForCalls(size_t entry, uint64_t generation)
{
    const Entry& e = m_entries[entry];
    User* self = ownPlace();
    if (self != nullptr)
        self->waitingFor.store(static_cast<int32_t>(entry), std::memory_order_relaxed);
    for (;;) {
        // The word first: every call's end it counts is then seen in the threads' calls
        // read below, so those can only be lower than what the word counts.
        const uint64_t state = e.state.load(std::memory_order_acquire);
        if ((state & ~(kLive | kCallMask)) != generation)
            break;  // taken again, so every call of the withdrawn one has ended
        int64_t others = static_cast<int64_t>(state & kCallMask);
        if (self != nullptr)
            others -= self->calls[entry].load(std::memory_order_relaxed);
        for (size_t k = 0; self != nullptr && others > 0 && k < kMaxUsers; ++k) {
            const User& u = m_users[k];
            const uint32_t calls = u.calls[entry].load(std::memory_order_relaxed);
            if (&u != self && calls != 0) {
                uint32_t seen = 0;
                if (waitsFor(u, *self, seen))
                    others -= calls;
            }
        }
        if (others <= 0)
            break;
        std::this_thread::yield();
    }
    if (self != nullptr)
        self->waitingFor.store(-1, std::memory_order_relaxed);
}

bool HostCallbacks::waitsFor(const User& waiter, const User& self, uint32_t& seen) const
{
    const int32_t entry = waiter.waitingFor.load(std::memory_order_relaxed);
    if (entry < 0 || static_cast<size_t>(entry) >= kMaxCallbacks)
        return false;
    seen |= uint32_t{1} << (&waiter - m_users.data());
    for (size_t k = 0; k < kMaxUsers; ++k) {
        const User& u = m_users[k];
        if (&u == &waiter || u.calls[size_t(entry)].load(std::memory_order_relaxed) == 0)
            continue;
        if (&u == &self)
            return true;
        if ((seen & (uint32_t{1} << k)) == 0 && waitsFor(u, self, seen))
            return true;
    }
    return false;
}

void HostCallbacks::call(uint32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f)
{
    // A handler may register or withdraw callbacks: no lock is held while it runs.
    User* user = enter(false);
    callEach(*user, op, p1, p2, i1, i2, i3, f);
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
