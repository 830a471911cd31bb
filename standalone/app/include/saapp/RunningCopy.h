// Only one copy of the program runs for a user. A lock file that the kernel lets go of when
// its process ends says at once whether another copy runs, whatever the session bus does;
// the bus only carries the hand-over: a later copy asks the running one to bring its window
// forward, and the running one offers itself there once the bus lets it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace varnel {

class RunningCopyLock {
public:
    enum class State {
        Taken,           // this process is the running copy
        HeldByAnother,   // another copy runs
        Unavailable,     // no lock file could be opened: nothing tells
    };

    RunningCopyLock() = default;
    RunningCopyLock(const RunningCopyLock&) = delete;
    RunningCopyLock& operator=(const RunningCopyLock&) = delete;
    // Kept until the process ends: the kernel lets go of the lock then.
    ~RunningCopyLock() = default;

    // Tries once, without waiting. The lock file is opened on the first try.
    State take();
    const std::string& path() const { return m_path; }
    // Why the lock file could not be opened (Unavailable).
    const std::string& reason() const { return m_reason; }

private:
    int m_fd = -1;
    bool m_taken = false;
    std::string m_path;
    std::string m_reason;
};

// Offers this copy on the session bus under the application id, as soon as the bus answers;
// present runs on the main loop for each later copy that hands over, with the start-up
// notification id it brought ("" without one). Never waits for the bus.
void offerRunningCopy(const std::string& applicationId, std::function<void(const std::string&)> present);

enum class HandOver {
    Done,        // the running copy took it
    LockFreed,   // the running copy ended meanwhile: this copy holds the lock now
    Cancelled,   // stop was cancelled before the running copy answered
};

// Asks the running copy to bring its window forward, trying again while it has not offered
// itself on the bus yet, until it answers, the lock comes free or stop is cancelled.
HandOver handOverToRunningCopy(const std::string& applicationId, RunningCopyLock& lock, GCancellable* stop);

}  // namespace varnel
