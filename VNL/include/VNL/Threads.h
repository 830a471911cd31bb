// Named POSIX thread primitives. A failing pthread call writes an "E:" log line naming
// the call, the error number and the object, and gives the caller false.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace varnel {

class Mutex {
public:
    explicit Mutex(const std::string& name, bool recursive = false);
    virtual ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool lock();
    bool tryLock();  // false when busy, without a log line
    bool unlock();

protected:
    std::string m_name;
    bool m_initialised = false;
    pthread_mutex_t m_mutex;
};

// Holds a Mutex for its scope when it could be taken (held()). When it cannot, the caller's
// failure line, if any, is logged as an error beside the Mutex's own.
class MutexHold {
public:
    explicit MutexHold(Mutex& mutex, const char* failure = nullptr);
    ~MutexHold();

    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    bool held() const { return m_held; }

private:
    Mutex& m_mutex;
    bool m_held;
};

// A wake-up event with its own non-recursive mutex: wait and timedWait take and release
// the mutex themselves and check no predicate, so a signal nobody waits for is lost.
// Callers keep their own state under their own locks.
class Condition : public Mutex {
public:
    explicit Condition(const std::string& name);
    ~Condition() override;

    bool wait();
    // Waits until signalled (true) or ms past the real-time clock (false).
    virtual bool timedWait(uint64_t ms);
    // Wake one or all waiters without taking the mutex.
    bool signal();
    bool broadcast();

protected:
    pthread_cond_t m_cond;
};

// Counting semaphore; a maximum of 0 means unbounded.
class Semaphore : public Condition {
public:
    Semaphore(const std::string& name, int64_t initialCount, int64_t maxCount);

    bool wait();
    bool tryWait();
    // Takes a count as soon as one is available (true); false when a wait of up to ms
    // passes without one or the clock ran backwards.
    bool waitFor(uint64_t ms);
    // The same counting wait as waitFor, so a semaphore waited on through its
    // Condition interface still counts.
    bool timedWait(uint64_t ms) override;
    // Adds one count and signals; false (nothing changes) when the maximum is reached.
    bool post();

private:
    // One wait on the condition while the caller holds the mutex.
    bool waitLocked(uint64_t ms);

    int64_t m_count;
    int64_t m_maximum;
};

// Base of a detached worker thread. Objects live on the heap: once started, the thread
// runs entry(), then onExit(), then deletes the object. Stopping is the derived class's
// business; there is no join.
class ThreadDetached {
public:
    ThreadDetached(bool realtime, const char* name);  // a null name leaves it empty
    virtual ~ThreadDetached();

    ThreadDetached(const ThreadDetached&) = delete;
    ThreadDetached& operator=(const ThreadDetached&) = delete;

    virtual void onExit() {}
    virtual void* entry() = 0;

    // Percent (0-100) of the scheduling policy's priority range, applied by start().
    void setPriority(int percent) { m_priority = percent; }
    int getPriority() const { return m_priority; }
    pthread_t* getNativeHandle() { return &m_handle; }

    // Creates the detached thread; false when already started or when creation fails.
    bool start();

    static void* threadEntry(void* object);

private:
    int m_priority = 0;
    bool m_realtime;
    std::string m_name;
    pthread_t m_handle{};
    bool m_started = false;
    // Held by start() until the handle is stored, so the thread cannot delete the object
    // while start() still writes to it.
    std::mutex m_startLock;
};

pthread_t currentThreadId();
void yieldThread();

}  // namespace varnel
