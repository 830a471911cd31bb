// Ends the test program when a call the test makes does not return in time: a hang then
// fails at once, saying what was stuck, instead of holding up the whole test run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace nuva_test {

class CallWatchdog
{
public:
    CallWatchdog() : m_thread([this] { loop(); }) {}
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

    // What runs from now must be over (done) within limit, else the program ends with what.
    void watch(std::string what, std::chrono::milliseconds limit)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_what = std::move(what);
            m_deadline = std::chrono::steady_clock::now() + limit;
            m_limit = limit;
            m_armed = true;
        }
        m_wake.notify_all();
    }
    void done()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_armed = false;
        }
        m_wake.notify_all();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_quit) {
            if (!m_armed) {
                m_wake.wait(guard);
                continue;
            }
            const auto deadline = m_deadline;
            if (m_wake.wait_until(guard, deadline) == std::cv_status::timeout && m_armed && !m_quit &&
                m_deadline == deadline) {
                std::fprintf(stderr, "STUCK: %s did not return within %lld ms\n", m_what.c_str(),
                             static_cast<long long>(m_limit.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::string m_what;
    std::chrono::steady_clock::time_point m_deadline{};
    std::chrono::milliseconds m_limit{0};
    bool m_armed = false;
    bool m_quit = false;
    std::thread m_thread;  // last: starts once the rest is made
};

}  // namespace nuva_test
