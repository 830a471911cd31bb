/*
 * Wraps pthread primitives with error logging. `Mutex` owns a pthread mutex; `Condition` adds a
 * condition variable that waits on that same inherited mutex. `Semaphore` builds on `Condition`
 * with a counter that is read and changed only while that mutex is held. `ThreadDetached` creates
 * a detached thread that runs `entry()` and `onExit()` and then deletes its own object. Timed
 * waits build absolute deadlines from the wall clock with `addMilliseconds`.
 */
#include "VNL/Threads.h"

#include "VNL/Log.h"

#include <sched.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace varnel {

namespace {

// Longest wait that still gives a representable deadline (about 31 years).
constexpr uint64_t kMaxWaitMs = 1000000000000ull;

// Adds `ms` to an absolute deadline, clamping first so the seconds cannot overflow. Carry example:
// {10 s, 900000000 ns} plus 250 ms gives 1150000000 ns, normalised to {11 s, 150000000 ns}.
void addMilliseconds(timespec& deadline, uint64_t ms) {
    if (ms > kMaxWaitMs) {
        ms = kMaxWaitMs;
    }
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
    }
}

// Wall-clock milliseconds since the epoch, computed in double and truncated toward zero.
int64_t wallClockMs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>((static_cast<double>(now.tv_usec) / 1e6 + static_cast<double>(now.tv_sec)) * 1000.0);
}

// Only the first unexpected timed-wait failure of the process is reported.
std::atomic<bool> g_timedWaitErrorReported{false};

}  // namespace

// A recursive mutex can be relocked by its owning thread. Failure is logged and recorded in
// `m_initialised`, which decides whether the destructor destroys the mutex.
Mutex::Mutex(const std::string& name, bool recursive) : m_name(name) {
    int result;
    if (recursive) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        result = pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    } else {
        result = pthread_mutex_init(&m_mutex, nullptr);
    }
    m_initialised = result == 0;
    if (!m_initialised) {
        logError("pthread_mutex_init failed with ", result, " for ", m_name);
    }
}

// An uninitialised mutex is never passed to `pthread_mutex_destroy`.
Mutex::~Mutex() {
    if (m_initialised) {
        pthread_mutex_destroy(&m_mutex);
    }
}

bool Mutex::lock() {
    const int result = pthread_mutex_lock(&m_mutex);
    if (result != 0) {
        logError("pthread_mutex_lock failed with ", result, " for ", m_name);
    }
    return result == 0;
}

// EBUSY only means another thread holds the lock, so it returns false without logging; any other
// error is logged.
bool Mutex::tryLock() {
    const int result = pthread_mutex_trylock(&m_mutex);
    if (result != 0 && result != EBUSY) {
        logError("pthread_mutex_trylock failed with ", result, " for ", m_name);
    }
    return result == 0;
}

bool Mutex::unlock() {
    const int result = pthread_mutex_unlock(&m_mutex);
    if (result != 0) {
        logError("pthread_mutex_unlock failed with ", result, " for ", m_name);
    }
    return result == 0;
}

// Scoped lock: `m_held` records whether `lock()` succeeded, and the destructor unlocks only in
// that case. `failure` is an optional extra message logged when locking fails.
MutexHold::MutexHold(Mutex& mutex, const char* failure) : m_mutex(mutex), m_held(mutex.lock())
{
    if (!m_held && failure != nullptr)
        logError(failure);
}

MutexHold::~MutexHold()
{
    if (m_held)
        m_mutex.unlock();
}

// The condition always uses a non-recursive mutex, as `pthread_cond_wait` needs a single lock
// level to release.
Condition::Condition(const std::string& name) : Mutex(name, false) {
    const int result = pthread_cond_init(&m_cond, nullptr);
    if (result != 0) {
        logError("pthread_cond_init failed with ", result, " for ", m_name);
    }
}

Condition::~Condition() {
    pthread_cond_destroy(&m_cond);
}

// Locks, waits once, and unlocks, returning true on any wake. Only the wait itself is inside the
// lock, so no caller state is checked against the wake.
bool Condition::wait() {
    if (!lock()) {
        return false;
    }
    const int result = pthread_cond_wait(&m_cond, &m_mutex);
    unlock();
    if (result != 0) {
        logError("pthread_cond_wait failed with ", result, " for ", m_name);
    }
    return result == 0;
}

// The deadline is taken from CLOCK_REALTIME, the clock a default-initialised condition variable
// measures against. Returns false on timeout.
bool Condition::timedWait(uint64_t ms) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    addMilliseconds(deadline, ms);
    if (!lock()) {
        return false;
    }
    const int result = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    unlock();
    // `exchange(true)` lets only the first thread that sees an unexpected error log it; timeouts
    // are never logged.
    if (result != 0 && result != ETIMEDOUT && !g_timedWaitErrorReported.exchange(true)) {
        logError("pthread_cond_timedwait failed with ", result, " for ", m_name);
    }
    return result == 0;
}

bool Condition::signal() {
    const int result = pthread_cond_signal(&m_cond);
    if (result != 0) {
        logError("pthread_cond_signal failed with ", result, " for ", m_name);
    }
    return result == 0;
}

bool Condition::broadcast() {
    const int result = pthread_cond_broadcast(&m_cond);
    if (result != 0) {
        logError("pthread_cond_broadcast failed with ", result, " for ", m_name);
    }
    return result == 0;
}

// `m_count` holds the available units. A `maxCount` of 0 means no upper bound (see `post`).
Semaphore::Semaphore(const std::string& name, int64_t initialCount, int64_t maxCount)
    : Condition(name), m_count(initialCount), m_maximum(maxCount) {}

// The loop re-checks the count after every wake, so spurious or stolen wakes wait again. A wait
// error leaves the count unchanged and returns false.
bool Semaphore::wait() {
    if (!lock()) {
        return false;
    }
    bool ok = true;
    while (m_count <= 0) {
        const int result = pthread_cond_wait(&m_cond, &m_mutex);
        if (result != 0) {
            logError("pthread_cond_wait failed with ", result, " for ", m_name);
            ok = false;
            break;
        }
    }
    if (ok) {
        --m_count;
    }
    unlock();
    return ok;
}

// Never blocks: it takes one unit only if one is available at the moment of the check.
bool Semaphore::tryWait() {
    if (!lock()) {
        return false;
    }
    const bool taken = m_count > 0;
    if (taken) {
        --m_count;
    }
    unlock();
    return taken;
}

// Holds the mutex across the whole loop, releasing it only inside `pthread_cond_timedwait`.
// Returns true only when a unit was actually taken.
bool Semaphore::waitFor(uint64_t ms) {
    if (!lock()) {
        return false;
    }
    const int64_t start = wallClockMs();
    bool taken = false;
    for (;;) {
        if (m_count > 0) {
            --m_count;
            taken = true;
            break;
        }
        // A wake without a count waits again; a clock that ran backwards ends the wait.
        if (wallClockMs() < start || !waitLocked(ms)) {
            break;
        }
    }
    unlock();
    return taken;
}

bool Semaphore::timedWait(uint64_t ms) {
    return waitFor(ms);
}

// Must be called with the mutex held. The deadline comes from `gettimeofday`, which reads the same
// real-time clock that `timedWait` uses. Returns false on timeout or error, and true on any wake,
// counted or not.
bool Semaphore::waitLocked(uint64_t ms) {
    timeval now{};
    gettimeofday(&now, nullptr);
    timespec deadline{now.tv_sec, static_cast<long>(now.tv_usec) * 1000L};
    addMilliseconds(deadline, ms);
    const int result = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    if (result != 0 && result != ETIMEDOUT) {
        logError("Semaphore - pthread_cond_timedwait_relative_np failed with ", result, " for ", m_name);
    }
    return result == 0;
}

// The signal is sent while the mutex is still held, after the increment, so a woken waiter sees
// the new count. With a maximum of 2 and a count of 2, `post` returns false and signals nobody.
bool Semaphore::post() {
    if (!lock()) {
        return false;
    }
    const bool added = m_maximum == 0 || m_count < m_maximum;
    if (added) {
        ++m_count;
        signal();
    }
    unlock();
    return added;
}

ThreadDetached::ThreadDetached(bool realtime, const char* name)
    : m_realtime(realtime), m_name(name != nullptr ? name : "") {}

ThreadDetached::~ThreadDetached() = default;

// Returns false if already started or if attribute setup or `pthread_create` fails. The object
// must have been created with `new`, because the thread deletes it when it finishes, and the
// caller must not touch it after a successful start.
bool ThreadDetached::start() {
    // Held until `start` returns, so `threadEntry` cannot run `entry()` before `m_handle` and
    // `m_started` are written.
    std::lock_guard<std::mutex> guard(m_startLock);
    if (m_started) {
        return false;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        logError("pthread_attr_init failed");
        return false;
    }
    int policy = 0;
    if (pthread_attr_getschedpolicy(&attributes, &policy) != 0) {
        logError("pthread_attr_getschedpolicy failed");
        pthread_attr_destroy(&attributes);
        return false;
    }
    const int maxPriority = sched_get_priority_max(policy);
    const int minPriority = sched_get_priority_min(policy);
    // Priority is mapped only when the policy offers a real range; when the range query fails or
    // the bounds are equal, the default priority is left in place.
    if (maxPriority != -1 && minPriority != -1 && maxPriority != minPriority) {
        sched_param param{};
        if (pthread_attr_getschedparam(&attributes, &param) != 0) {
            logError("pthread_attr_getschedparam failed");
        }
        const int64_t percent = m_priority < 0 ? 0 : (m_priority > 100 ? 100 : m_priority);
        // `m_priority` is treated as a percentage clamped to 0..100. With min 1, max 99 and 50, it
        // gives 1 + 98*50/100 = 50.
        param.sched_priority = minPriority + static_cast<int>((int64_t{maxPriority - minPriority} * percent) / 100);
        if (pthread_attr_setschedparam(&attributes, &param) != 0) {
            logError("pthread_attr_setschedparam failed");
        }
    }
    if (m_realtime) {
        // A refused real-time policy never stops the start; with inherited scheduling
        // the thread runs with its creator's policy anyway.
        pthread_attr_setschedpolicy(&attributes, SCHED_RR);
    }
    // Detached, so nobody joins the thread and its resources are released when it returns.
    if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
        logError("pthread_attr_setdetachstate failed");
        pthread_attr_destroy(&attributes);
        return false;
    }
    pthread_t handle{};
    const int result = pthread_create(&handle, &attributes, &ThreadDetached::threadEntry, this);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        logError("pthread_create failed");
        return false;
    }
    m_handle = handle;
    m_started = true;
    return true;
}

// Static trampoline passed to `pthread_create`; `object` is the `ThreadDetached` that `start`
// passed in.
void* ThreadDetached::threadEntry(void* object) {
    auto* self = static_cast<ThreadDetached*>(object);
    {
        // Wait until start() has finished with the object.
        std::lock_guard<std::mutex> guard(self->m_startLock);
    }
    if (!self->m_name.empty()) {
        pthread_setname_np(pthread_self(), self->m_name.c_str());  // too long a name is refused
    }
    void* result = self->entry();
    self->onExit();
    // The thread owns the object from here on: `delete self` runs after `onExit()`, so neither may
    // rely on the object afterwards.
    delete self;
    return result;
}

pthread_t currentThreadId() {
    return pthread_self();
}

void yieldThread() {
    sched_yield();
}

}  // namespace varnel
