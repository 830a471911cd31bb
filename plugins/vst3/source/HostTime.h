// Time as the host keeps it, read on the UI thread: the audio frames the processor has
// played while the host processes, and while it plays none, the time the UI thread spent
// waiting for the host (wall time less the UI thread's own processor time, so a UI thread
// slow in its own work does not make the host's time run). A span that started at a mark is
// over once it has lasted in either.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace nuva::vst3 {

class HostTime
{
public:
    using Clock = std::chrono::steady_clock;
    struct Mark {
        uint64_t frames = 0;
        Clock::duration waited{};  // the waiting counted since frames were first seen
    };

    // UI thread: reads the clocks; frames: what the processor has played so far.
    void observe(uint64_t frames)
    {
        const Clock::time_point wall = Clock::now();
        const Clock::duration cpu = threadTime();
        if (m_seen && frames == m_frames) {
            const Clock::duration waited = (wall - m_wall) - (cpu - m_cpu);
            if (waited > Clock::duration::zero())
                m_waited += waited;
        } else {
            m_seen = true;
            m_frames = frames;
            m_waited = Clock::duration::zero();
        }
        m_wall = wall;
        m_cpu = cpu;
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
    static Clock::duration threadTime()
    {
        timespec t{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
            return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                           std::chrono::nanoseconds(t.tv_nsec));
    }

    bool m_seen = false;
    uint64_t m_frames = 0;
    Clock::time_point m_wall{};
    Clock::duration m_cpu{};
    Clock::duration m_waited{};
};

}  // namespace nuva::vst3
