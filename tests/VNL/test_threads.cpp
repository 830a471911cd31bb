/*
 * Tests the varnel threading wrappers. Mutex is checked for plain and recursive locking, tryLock
 * across threads and logging of failed pthread calls. Condition is checked for signalling and
 * timed waits, Semaphore for counting with an optional maximum, and ThreadDetached for running
 * entry, then onExit, then deleting its own object. Log output goes to a string through
 * g_pluginStream, and several checks require that successful or timed-out calls write nothing.
 * ThreadRecord lets a worker thread report events to the test under its own std::mutex and
 * condition variable, apart from the classes under test.
 */
#include "VNL/Threads.h"

#include "VNL/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects the log lines written while it lives.
class CapturedLog {
public:
    // The destructor sets the stream to null instead of restoring what was there, so two captures
    // must not overlap.
    CapturedLog() { g_pluginStream = &m_text; }
    ~CapturedLog() { g_pluginStream = nullptr; }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
};

}  // namespace

TEST(MutexTest, TryLockOnMutexHeldElsewhereIsFalseWithoutLogLine) {
    CapturedLog log;
    // For both kinds of mutex: tryLock from another thread fails while this thread holds the lock
    // and succeeds after unlock, and neither outcome is logged.
    for (bool recursive : {false, true}) {
        varnel::Mutex mutex("held", recursive);
        ASSERT_TRUE(mutex.lock());
        bool taken = true;
        // The tryLock has to come from another thread; on a recursive mutex the owner's own
        // tryLock would succeed.
        std::thread other([&] { taken = mutex.tryLock(); });
        other.join();
        EXPECT_FALSE(taken);
        EXPECT_TRUE(mutex.unlock());
        std::thread again([&] {
            taken = mutex.tryLock();
            if (taken) {
                mutex.unlock();
            }
        });
        again.join();
        EXPECT_TRUE(taken);
    }
    EXPECT_EQ(log.text(), "");
}

TEST(MutexTest, RecursiveMutexLocksAgainOnItsOwnThread) {
    varnel::Mutex mutex("rec", true);
    EXPECT_TRUE(mutex.lock());
    EXPECT_TRUE(mutex.lock());
    // Three acquisitions by the owning thread need three unlocks.
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
}

TEST(MutexTest, FailingCallIsLoggedWithCallErrorAndName) {
    CapturedLog log;
    varnel::Mutex mutex("ChipWrapMutex", true);
    // The log line must start with the E level and end with the pthread call, the errno value and
    // the mutex's name.
    EXPECT_FALSE(mutex.unlock());  // not held: EPERM
    const std::string text = log.text();
    EXPECT_EQ(text.rfind("E:", 0), 0u) << text;
    EXPECT_NE(text.find(":pthread_mutex_unlock failed with " + std::to_string(EPERM) + " for ChipWrapMutex\n"),
              std::string::npos)
        << text;
}

TEST(ConditionTest, TimedWaitWithoutSignalTimesOutSilently) {
    CapturedLog log;
    varnel::Condition condition("Offline");
    EXPECT_TRUE(condition.signal());  // nobody waits: the wake-up is lost
    EXPECT_TRUE(condition.broadcast());
    // With no signal, zero and tiny timeouts return false and write no log line.
    EXPECT_FALSE(condition.timedWait(0));
    EXPECT_FALSE(condition.timedWait(1));
    EXPECT_EQ(log.text(), "");
}

TEST(ConditionTest, SignalWakesWaiter) {
    for (bool timed : {false, true}) {
        varnel::Condition condition("wake");
        std::atomic<bool> woken{false};
        std::atomic<bool> result{false};
        std::thread waiter([&] {
            result = timed ? condition.timedWait(3600 * 1000) : condition.wait();
            woken = true;
        });
        // A signal given before the waiter waits is lost, so keep signalling until it wakes;
        // taking the condition's mutex first means the waiter is inside its wait or not yet in it.
        while (!woken) {
            condition.lock();
            condition.signal();
            condition.unlock();
            std::this_thread::yield();
        }
        waiter.join();
        EXPECT_TRUE(result) << "timed " << timed;
    }
}

TEST(SemaphoreTest, PostStopsAtMaximumAndCountsWithoutOne) {
    // Starts at its maximum of 2, so the first post is refused and each post past the maximum
    // returns false while tryWait takes counts one at a time. A maximum of 0 sets no bound: 1000
    // posts all succeed and exactly 1000 tryWaits take them.
    varnel::Semaphore bounded("AudioDevice", 2, 2);
    EXPECT_FALSE(bounded.post());
    EXPECT_TRUE(bounded.tryWait());
    EXPECT_TRUE(bounded.post());
    EXPECT_FALSE(bounded.post());
    EXPECT_TRUE(bounded.tryWait());
    EXPECT_TRUE(bounded.tryWait());
    EXPECT_FALSE(bounded.tryWait());

    varnel::Semaphore unbounded("free", 0, 0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(unbounded.post());
    }
    int taken = 0;
    while (unbounded.tryWait()) {
        ++taken;
    }
    EXPECT_EQ(taken, 1000);
}

TEST(SemaphoreTest, WaitForTakesAvailableCountAndTimesOutWithoutOne) {
    varnel::Semaphore semaphore("first", 1, 1);
    EXPECT_TRUE(semaphore.waitFor(3600 * 1000));  // returns at once: a count is there
    EXPECT_FALSE(semaphore.waitFor(5));
    EXPECT_TRUE(semaphore.post());
    // Semaphore derives from Condition; timedWait through the base reference takes a count the
    // same way waitFor does.
    varnel::Condition& asCondition = semaphore;
    EXPECT_TRUE(asCondition.timedWait(3600 * 1000)) << "the virtual wait counts too";
    EXPECT_FALSE(asCondition.timedWait(0));
}

TEST(SemaphoreTest, PostsFromAnotherThreadAreNeverLost) {
    constexpr int kCount = 2000;
    varnel::Semaphore semaphore("queue", 0, 0);
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            semaphore.post();
        }
    });
    int received = 0;
    for (int i = 0; i < kCount; ++i) {
        // Alternates the blocking and timed waits; each success adds 1, so a lost post would leave
        // the loop blocked or the total short.
        received += (i % 2 == 0) ? semaphore.wait() : semaphore.waitFor(3600 * 1000);
    }
    producer.join();
    EXPECT_EQ(received, kCount);
    EXPECT_FALSE(semaphore.tryWait());
}

namespace {

// What a worker thread saw, filled in by the thread and read by the test.
struct ThreadRecord {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::string threadName;
    bool release = false;
    bool deleted = false;

    void add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        if (event == "deleted") {
            deleted = true;
        }
        changed.notify_all();
    }
    void waitFor(const std::string& event) {
        std::unique_lock<std::mutex> guard(lock);
        // Returns as soon as the named event is in the list, including events recorded before the
        // call.
        changed.wait(guard, [&] {
            for (const std::string& e : events) {
                if (e == event) {
                    return true;
                }
            }
            return false;
        });
    }
};

class Worker : public varnel::ThreadDetached {
public:
    // realtime and name go to ThreadDetached; holdInEntry makes entry block until the test sets
    // release.
    Worker(ThreadRecord& record, bool realtime, const char* name, bool holdInEntry)
        : ThreadDetached(realtime, name), m_record(record), m_hold(holdInEntry) {}
    ~Worker() override { m_record.add("deleted"); }

    void* entry() override {
        char name[64] = {};
        // Reads the name the thread really runs under, from inside the thread itself.
        pthread_getname_np(pthread_self(), name, sizeof(name));
        {
            std::lock_guard<std::mutex> guard(m_record.lock);
            m_record.threadName = name;
        }
        m_record.add("entry");
        if (m_hold) {
            std::unique_lock<std::mutex> guard(m_record.lock);
            m_record.changed.wait(guard, [&] { return m_record.release; });
        }
        return nullptr;
    }
    void onExit() override { m_record.add("exit"); }

private:
    ThreadRecord& m_record;
    bool m_hold;
};

}  // namespace

TEST(ThreadDetachedTest, RunsEntryThenExitHookThenDeletesItself) {
    ThreadRecord record;
    auto* worker = new Worker(record, false, "VNLWorker", false);
    worker->setPriority(80);  // time-sharing policy: no priority range, starts normally
    EXPECT_EQ(worker->getPriority(), 80);
    ASSERT_TRUE(worker->start());
    // The worker deletes itself after onExit, so from here the test touches only the record, never
    // worker.
    record.waitFor("deleted");
    std::lock_guard<std::mutex> guard(record.lock);
    EXPECT_EQ(record.events, (std::vector<std::string>{"entry", "exit", "deleted"}));
    EXPECT_EQ(record.threadName, "VNLWorker");
}

TEST(ThreadDetachedTest, StartsOnceAndKeepsDefaultNameWhenNoneOrTooLong) {
    char ownName[64] = {};
    pthread_getname_np(pthread_self(), ownName, sizeof(ownName));
    // A null, an empty and an over-long name (Linux thread names hold at most 15 characters) must
    // all leave the thread with its creator's name.
    for (const char* name : {static_cast<const char*>(nullptr), "", "a-name-longer-than-15"}) {
        ThreadRecord record;
        auto* worker = new Worker(record, true, name, true);
        ASSERT_TRUE(worker->start());
        // entry now blocks until release, so the object is still alive for the second start and
        // the handle check.
        record.waitFor("entry");
        EXPECT_FALSE(worker->start()) << "a thread object starts once";
        EXPECT_NE(*worker->getNativeHandle(), pthread_t{});
        {
            std::lock_guard<std::mutex> guard(record.lock);
            EXPECT_EQ(record.threadName, ownName) << "inherited name kept for " << (name ? name : "null");
            record.release = true;
            record.changed.notify_all();
        }
        // After release, entry returns, onExit runs and the object deletes itself; waiting for
        // that keeps record alive until the worker is gone.
        record.waitFor("deleted");
    }
}
