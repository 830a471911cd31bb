// Time as the host keeps it, read on the UI thread: the audio frames the processor has
// played while the host processes, and wall time while it plays none. A span that started
// at a mark is over once it has lasted in either: a span of audio, whatever the block
// size, or the same wall time during which no frame was played.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace nuva::vst3 {

class HostTime
{
public:
    using Clock = std::chrono::steady_clock;
    struct Mark {
        uint64_t frames = 0;
        Clock::time_point wall{};  // the epoch for marks the audio thread made
    };

    // UI thread: reads the clock; frames: what the processor has played so far.
    void observe(uint64_t frames)
    {
        m_now = Clock::now();
        if (!m_seen || frames != m_frames) {
            m_seen = true;
            m_frames = frames;
            m_framesSeenAt = m_now;
        }
    }
    // Now, as observed last.
    Mark now() const { return {m_frames, m_now}; }

    // Whether span (spanFrames of audio, or its wall time with nothing played) has passed
    // since mark. A mark the audio thread made after the last observation has not aged.
    bool passed(const Mark& since, uint64_t spanFrames, Clock::duration span) const
    {
        if (since.frames > m_frames)
            return false;
        if (m_frames - since.frames >= spanFrames)
            return true;
        return m_now - std::max(since.wall, m_framesSeenAt) >= span;
    }

private:
    bool m_seen = false;
    uint64_t m_frames = 0;
    Clock::time_point m_now{};
    Clock::time_point m_framesSeenAt{};
};

}  // namespace nuva::vst3
