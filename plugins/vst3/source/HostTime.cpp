#include "HostTime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace nuva::vst3 {

void HostTime::useClock(ClockFunction clock)
{
    if (clock == m_clock)
        return;
    m_clock = clock;
    // A time of one clock says nothing against the other's.
    if (m_depth == 0)
        m_left = false;
}

int64_t HostTime::read() const
{
    return m_clock ? m_clock() : m_thread.read();
}

void HostTime::enter()
{
    if (m_depth++ != 0 || !m_left)
        return;
    const int64_t gap = read() - m_leftAt;
    if (gap > 0)
        m_gaps += std::min<Duration>(Duration(gap), kLongestGap);
}

void HostTime::leave()
{
    if (--m_depth != 0)
        return;
    m_left = true;
    m_leftAt = read();
}

void HostTime::observe(uint64_t blocks, uint64_t frames, uint64_t stops, bool stopped)
{
    m_ui += m_gaps;
    m_gaps = Duration::zero();
    if (!m_seen || frames != m_frames)
        m_framesChangedAt = m_ui;
    if (!m_seen || stops != m_stops)
        m_stopSeenAt = m_ui;
    m_stops = stops;
    m_stopped = stopped;
    if (!m_seen || blocks != m_blocks) {
        Mark* last = m_historyCount != 0 ? &m_history[(m_historyCount - 1) % kHistory] : nullptr;
        if (last && m_ui - last->ui < kHistoryGrain) {
            // Seen at the same time as the entry before: the frames are the later ones.
            last->blocks = blocks;
            last->frames = frames;
        } else {
            m_history[m_historyCount++ % kHistory] = Mark{blocks, frames, m_ui};
        }
    }
    m_seen = true;
    m_blocks = blocks;
    m_frames = frames;
}

bool HostTime::markOfBlock(uint64_t blocks, Mark& mark) const
{
    if (!m_seen || blocks > m_blocks)
        return false;
    // The first entry that saw the block ended; block counts rise through the history.
    const size_t kept = std::min(m_historyCount, kHistory);
    const size_t first = m_historyCount - kept;
    size_t low = first, high = m_historyCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (m_history[middle % kHistory].blocks < blocks)
            low = middle + 1;
        else
            high = middle;
    }
    // Older than the history, it was seen at its oldest entry or before, more than any span
    // of the UI's time ago.
    mark = m_history[(low < m_historyCount ? low : m_historyCount - 1) % kHistory];
    return true;
}

HostTime::ThreadClock::~ThreadClock()
{
    if (m_file >= 0)
        ::close(m_file);
}

int64_t HostTime::ThreadClock::read()
{
    const int64_t wall = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner != self) {
        if (m_file >= 0)
            ::close(m_file);
        m_file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        m_owner = self;
    }
    if (m_file < 0)
        return wall;
    // "<ns on a processor> <ns waiting for one> <time slices>"
    char text[96];
    const ssize_t n = ::pread(m_file, text, sizeof text - 1, 0);
    if (n <= 0) {
        ::close(m_file);
        m_file = -1;
        return wall;
    }
    text[n] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    const unsigned long long waiting = end != text ? std::strtoull(end, nullptr, 10) : 0;
    return wall - int64_t(waiting);
}

}  // namespace nuva::vst3
