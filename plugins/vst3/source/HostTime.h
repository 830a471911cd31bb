// Time as the host keeps it, read on the UI thread. Two clocks run in it:
// - the audio frames the processor has played;
// - the time of the host's UI: the time its UI thread had between its calls into the
//   controller, that is wall time outside the calls less the time the thread waited for a
//   processor (a loaded machine keeps it from running). The host's own work between calls
//   (drawing, polling its events) is time passing; the controller's own work inside them,
//   however slow, is not. One gap between two calls counts 50 ms at most: a UI thread held
//   up elsewhere has had no tick meanwhile, and its next call may be the tick that passes
//   on what the blocks made.
// What is on its way waits for both: a span that started at a mark is over once it lasted
// a span of audio and the UI has had the time for a tick since (in real time the two come
// together; faster than real time, or in long blocks, the UI binds), or once the UI waited
// a span while nothing played. A mark a block made counts from the first call that sees
// the block ended: its own frames never end it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

namespace nuva::vst3 {

class HostTime
{
public:
    using Duration = std::chrono::nanoseconds;
    // The UI thread's time that counts, in nanoseconds, never going back.
    using ClockFunction = int64_t (*)();

    // Where the host was: the block count (odd while a block is under way), the frames
    // played, and the UI's time when the controller first saw it there.
    struct Mark {
        uint64_t blocks = 0;
        uint64_t frames = 0;
        Duration ui{};
    };
    // How long a span lasts: frames of audio and the UI's time, or waiting with nothing
    // played.
    struct Span {
        uint64_t frames = 0;
        Duration ui{};
        Duration waited{};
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

    // UI thread: the clock to read, null for the system's; a change counts no gap.
    void useClock(ClockFunction clock);

    // UI thread: what the processor has done so far: blocks begun and ended, frames
    // played, and the host's stops (stopped: the last said it stops).
    void observe(uint64_t blocks, uint64_t frames, uint64_t stops, bool stopped);
    // UI thread: another processor's counts follow; the UI's time goes on.
    void newProcessor()
    {
        m_seen = false;
        m_historyCount = 0;
        m_blocks = m_frames = m_stops = 0;
        m_stopped = false;
    }
    // Now, as observed last.
    Mark now() const { return {m_blocks, m_frames, m_ui}; }
    // The mark of the end of a block whose block count after it is blocks: false while no
    // observation has seen it yet.
    bool markOfBlock(uint64_t blocks, Mark& mark) const;

    // Whether span has passed since mark.
    bool passed(const Mark& since, const Span& span) const
    {
        if (since.blocks > m_blocks)
            return false;
        const Duration ui = m_ui - since.ui;
        if (m_frames - std::min(since.frames, m_frames) >= span.frames && ui >= span.ui)
            return true;
        return std::min(ui, m_ui - m_framesChangedAt) >= span.waited;
    }
    // Whether the host said it stops and its UI has had tick since, and since mark.
    bool stoppedFor(const Mark& since, Duration tick) const
    {
        return m_stopped && m_ui - std::max(since.ui, m_stopSeenAt) >= tick;
    }

private:
    static constexpr Duration kLongestGap = std::chrono::milliseconds(50);
    // Observations closer than this in the UI's time share one entry of the history.
    static constexpr Duration kHistoryGrain = std::chrono::milliseconds(1);
    // Covers more of the UI's time than any span: a block older than the history is over.
    static constexpr size_t kHistory = 512;

    void enter();
    void leave();
    int64_t read() const;

    ClockFunction m_clock = nullptr;
    bool m_seen = false;
    uint64_t m_blocks = 0;
    uint64_t m_frames = 0;
    Duration m_ui{};              // the UI's time so far
    Duration m_gaps{};            // between calls since the last observation
    Duration m_framesChangedAt{};  // the UI's time when the frames last changed
    uint64_t m_stops = 0;
    bool m_stopped = false;
    Duration m_stopSeenAt{};  // the UI's time the last stop was first seen at
    // The block counts seen, with the frames and the UI's time they were first seen at.
    std::array<Mark, kHistory> m_history{};
    size_t m_historyCount = 0;  // entries written so far
    int m_depth = 0;
    bool m_left = false;
    int64_t m_leftAt = 0;
    // The system's clock keeps the scheduler's account of the thread open.
    class ThreadClock
    {
    public:
        ThreadClock() = default;
        ~ThreadClock();
        ThreadClock(const ThreadClock&) = delete;
        ThreadClock& operator=(const ThreadClock&) = delete;
        // Wall time less the time the calling thread waited for a processor, in ns.
        int64_t read();

    private:
        int m_file = -1;
        std::thread::id m_owner;
    };
    mutable ThreadClock m_thread;
};

}  // namespace nuva::vst3
