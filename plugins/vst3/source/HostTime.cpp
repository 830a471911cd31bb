#include "HostTime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace nuva::vst3 {

HostTime::ThreadClock::~ThreadClock()
{
    if (m_file >= 0)
        ::close(m_file);
}

HostTime::Clock::duration HostTime::ThreadClock::busy()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner != self) {
        if (m_file >= 0)
            ::close(m_file);
        m_file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        m_owner = self;
    }
    if (m_file >= 0) {
        // "<ns on a processor> <ns waiting for one> <time slices>"
        char text[96];
        const ssize_t n = ::pread(m_file, text, sizeof text - 1, 0);
        if (n > 0) {
            text[n] = '\0';
            char* end = nullptr;
            const unsigned long long running = std::strtoull(text, &end, 10);
            const unsigned long long ready = end != text ? std::strtoull(end, &end, 10) : 0;
            return std::chrono::nanoseconds(running + ready);
        }
        ::close(m_file);
        m_file = -1;
    }
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return Clock::duration::zero();
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace nuva::vst3
