// The thread that makes the stream calls into the audio library, one at a time. It is
// never stopped or joined: a job stuck inside the library (a frozen server) must not hold
// the process's end, which does not wait for it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "sadevices/AudioBackend.h"

namespace varnel {
namespace AudioHost {

namespace {

class StreamWorker {
public:
    void post(const std::string& what, std::function<void()> job)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_started) {
            std::thread(&StreamWorker::run, this).detach();
            m_started = true;
        }
        m_jobs.push_back({what, std::move(job)});
        ++m_posted;
        m_wake.notify_all();
    }

    std::string busyWith(uint64_t& milliseconds)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        milliseconds = 0;
        if (m_current.empty())
            return {};
        milliseconds = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - m_currentSince)
                                    .count());
        return m_current;
    }

    bool idle()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_done == m_posted;
    }

    bool waitIdle(uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        const uint64_t target = m_posted;
        return m_wake.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_done >= target; });
    }

private:
    struct Job {
        std::string what;
        std::function<void()> run;
    };

    void run()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        for (;;) {
            m_wake.wait(hold, [&] { return !m_jobs.empty(); });
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_current = job.what.empty() ? std::string("the audio device") : job.what;
            m_currentSince = std::chrono::steady_clock::now();
            hold.unlock();
            job.run();
            job.run = nullptr;  // what the job holds goes before it counts as done
            hold.lock();
            m_current.clear();
            ++m_done;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_started = false;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
    std::string m_current;
    std::chrono::steady_clock::time_point m_currentSince;
};

// Never destroyed: its thread may still be inside the library when the process ends.
StreamWorker& worker()
{
    static auto* const instance = new StreamWorker();
    return *instance;
}

}  // namespace

void post(const std::string& what, std::function<void()> job)
{
    worker().post(what, std::move(job));
}

std::string busyWith(uint64_t& milliseconds)
{
    return worker().busyWith(milliseconds);
}

bool idle()
{
    return worker().idle();
}

bool waitIdle(uint32_t timeoutMs)
{
    return worker().waitIdle(timeoutMs);
}

namespace {
enum class Held { None, Waiting, GivenUp };
std::atomic<Held> s_held{Held::None};
}  // namespace

HeldWait::HeldWait()
{
    s_held.store(Held::Waiting);
}

HeldWait::~HeldWait()
{
    Held waiting = Held::Waiting;
    if (!s_held.compare_exchange_strong(waiting, Held::None))
        for (;;)
            pause();
}

bool giveUpHeldWait()
{
    Held waiting = Held::Waiting;
    return s_held.compare_exchange_strong(waiting, Held::GivenUp);
}

}  // namespace AudioHost
}  // namespace varnel
