// Ends the test program when a call the test makes does not return in time: a hang then
// fails at once, saying what was stuck, instead of holding up the whole test run.
//
// Each lane watches the calls of one thread at a time; several threads' calls are watched
// at once on lanes of their own. A lane is only written with atomics by the thread it
// watches and read by the watchdog's thread, so the watchdog orders nothing between the
// watched threads (ThreadSanitizer still sees every race between them).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nuva_test {

class CallWatchdog
{
public:
    // A call on any lane that has not returned within limit is stuck. laneNames: how the
    // message names each lane's thread ("" where a single lane needs no name).
    explicit CallWatchdog(std::chrono::milliseconds limit, std::vector<std::string> laneNames = {std::string()})
        : m_limit(limit), m_names(std::move(laneNames)), m_lanes(new Lane[m_names.size()]),
          m_thread([this] { loop(); })
    {
    }
    ~CallWatchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // Words the message puts before and after what was stuck: which run it was, how to
    // replay it. Set from one thread only, not the watched threads' hot path.
    void about(std::string before, std::string after = {})
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_before = std::move(before);
        m_after = std::move(after);
    }

    // What runs on lane from now must be over (done) within the limit, else the program
    // ends naming what. what must outlive the watch (a literal).
    void watch(const char* what, size_t lane = 0)
    {
        Lane& l = m_lanes[lane];
        l.since.store(now(), std::memory_order_relaxed);
        l.what.store(what, std::memory_order_release);
    }
    void done(size_t lane = 0) { m_lanes[lane].what.store(nullptr, std::memory_order_release); }

    // Watches one call for its scope; no watchdog, no watch.
    class Call
    {
    public:
        Call(CallWatchdog* dog, size_t lane, const char* what) : m_dog(dog), m_lane(lane)
        {
            if (m_dog)
                m_dog->watch(what, m_lane);
        }
        ~Call()
        {
            if (m_dog)
                m_dog->done(m_lane);
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        CallWatchdog* m_dog;
        size_t m_lane;
    };

private:
    struct Lane {
        std::atomic<const char*> what{nullptr};
        std::atomic<int64_t> since{0};  // ms
    };

    static int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Looks at every lane ten times a second: watch and done stay a pair of atomic stores.
    void loop()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_wake.wait_for(guard, std::chrono::milliseconds(100), [this] { return m_quit; })) {
            for (size_t lane = 0; lane < m_names.size(); ++lane) {
                const char* what = m_lanes[lane].what.load(std::memory_order_acquire);
                if (what == nullptr || now() - m_lanes[lane].since.load(std::memory_order_relaxed) <= m_limit.count())
                    continue;
                std::fprintf(stderr, "STUCK: %s%s%s%s did not return within %lld ms%s\n", m_before.c_str(), what,
                             m_names[lane].empty() ? "" : " ", m_names[lane].c_str(),
                             static_cast<long long>(m_limit.count()), m_after.c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    const std::chrono::milliseconds m_limit;
    const std::vector<std::string> m_names;
    const std::unique_ptr<Lane[]> m_lanes;
    std::mutex m_lock;  // m_before, m_after, m_quit
    std::condition_variable m_wake;
    std::string m_before;
    std::string m_after;
    bool m_quit = false;
    std::thread m_thread;  // last: starts once the rest is made
};

}  // namespace nuva_test
