// Time as the host keeps it, read on the UI thread: the audio frames the processor has
// played while the host processes, and while it plays none, the time the host's UI thread
// was asleep between its calls into the controller (wall time outside the calls, less the
// time the thread ran or waited for a processor then). The controller's own work, however
// slow, and a UI thread kept from running by a loaded machine do not make the host's time
// run. A host that stopped goes on calling at its UI rate: one long gap between two calls
// (its UI thread held up elsewhere) counts as a tick and a half at most. A span that
// started at a mark is over once it has lasted in either.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace nuva::vst3 {

class HostTime
{
public:
    using Clock = std::chrono::steady_clock;
    struct Mark {
        uint64_t frames = 0;
        Clock::duration waited{};  // the waiting counted since frames were first seen
    };

    // UI thread: the host calls into the controller, and the call returns (nested calls
    // count as one). Null: a call on another thread, which counts for nothing.
    class Call
    {
    public:
        explicit Call(HostTime* time) : m_time(time)
        {
            if (m_time)
                m_time->enter();
        }
        ~Call()
        {
            if (m_time)
                m_time->leave();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        HostTime* m_time;
    };

    // UI thread: frames, what the processor has played so far.
    void observe(uint64_t frames)
    {
        if (!m_seen || frames != m_frames) {
            m_seen = true;
            m_frames = frames;
            m_waited = Clock::duration::zero();
        } else {
            m_waited += m_gaps;
        }
        m_gaps = Clock::duration::zero();
    }
    // Now, as observed last.
    Mark now() const { return {m_frames, m_waited}; }

    // Whether span (spanFrames of audio, or span of waiting with nothing played) has passed
    // since mark. A mark the audio thread made after the last observation has not aged.
    bool passed(const Mark& since, uint64_t spanFrames, Clock::duration span) const
    {
        if (since.frames > m_frames)
            return false;
        if (m_frames - since.frames >= spanFrames)
            return true;
        return (since.frames == m_frames ? m_waited - since.waited : m_waited) >= span;
    }

private:
    static constexpr Clock::duration kLongestGap = std::chrono::milliseconds(50);

    void enter()
    {
        if (m_depth++ != 0 || !m_left)
            return;
        const Clock::duration asleep = (Clock::now() - m_leftAt) - (m_thread.busy() - m_leftBusy);
        if (asleep > Clock::duration::zero())
            m_gaps += std::min(asleep, kLongestGap);
    }
    void leave()
    {
        if (--m_depth != 0)
            return;
        m_left = true;
        m_leftAt = Clock::now();
        m_leftBusy = m_thread.busy();
    }

    // The calling thread's time running or ready to run: the scheduler's account where the
    // system keeps one, else its processor time.
    class ThreadClock
    {
    public:
        ThreadClock() = default;
        ~ThreadClock();
        ThreadClock(const ThreadClock&) = delete;
        ThreadClock& operator=(const ThreadClock&) = delete;
        Clock::duration busy();

    private:
        int m_file = -1;
        std::thread::id m_owner;
    };

    bool m_seen = false;
    uint64_t m_frames = 0;
    Clock::duration m_waited{};
    Clock::duration m_gaps{};  // waited between calls since the last observation
    int m_depth = 0;
    bool m_left = false;
    Clock::time_point m_leftAt{};
    Clock::duration m_leftBusy{};
    ThreadClock m_thread;
};

}  // namespace nuva::vst3
