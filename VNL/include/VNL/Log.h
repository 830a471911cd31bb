// The process's log file and the one log-line format every deliverable writes.
//
// A log line is "I:", "W:" or "E:", then the processor number (low 16 bits of
// sched_getcpu), ":", the pthread_self() value, ":", clock(), ":", the message and a
// newline; each line is flushed at once. While no log is open nothing is written, and
// the message is not even formatted.
//
//   logError("pthread_mutex_lock failed with ", err, " for ", name);
//   logInfo("Streamer::entry() in");
//
// Arguments are streamed with operator<< onto a fresh default-formatted stream:
// numbers in decimal, booleans as 1 or 0, doubles in the default format.
#pragma once

#include <atomic>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

// The process-wide log stream, null while no log is open. ConsoleLogger::open sets it and
// the destruction of that logger clears it, both under the log lock, so a line written
// from another thread either reaches the open stream whole or is dropped. Tests may point
// it at a string stream while no other thread logs.
extern std::atomic<std::ostream*> g_pluginStream;

enum class LogLevel : char { Info = 'I', Warning = 'W', Error = 'E' };

// True while a log stream is installed; lets callers skip building a message.
bool isLogOpen();

// Writes one whole line (prefix, message, newline, flush) under the process-wide log
// lock, so lines from different threads never interleave.
void writeLogLine(LogLevel level, std::string_view message);

template <typename... Args>
void logLine(LogLevel level, const Args&... args) {
    if (!isLogOpen()) {
        return;
    }
    std::ostringstream text;
    (text << ... << args);
    writeLogLine(level, text.str());
}

template <typename... Args>
void logInfo(const Args&... args) {
    logLine(LogLevel::Info, args...);
}

template <typename... Args>
void logWarning(const Args&... args) {
    logLine(LogLevel::Warning, args...);
}

template <typename... Args>
void logError(const Args&... args) {
    logLine(LogLevel::Error, args...);
}

// Lines from threads that must not allocate, lock, wait, write files or make system calls
// (audio threads): the line keeps its processor and thread from when it is queued, in a
// fixed queue without a lock; its processor time is the one when it is written out
// (reading that takes a system call). It reaches the log before the next line written
// directly, at writeQueuedLogLines(), or when the log closes, whichever comes first. A
// full queue drops the line; the log then tells how many were dropped. Arguments are texts
// and integers; the message is cut at kQueuedLogText bytes.
//
//   queueLogLine(LogLevel::Info, "start_processing()");
//   queueLogLine(LogLevel::Error, "engine error:", code);
inline constexpr size_t kQueuedLogText = 200;
inline constexpr size_t kQueuedLogLines = 256;

void queueLogText(LogLevel level, std::string_view message) noexcept;

// Writes the queued lines out; from a thread that may wait and write files.
void writeQueuedLogLines();

namespace logdetail {

struct FixedText {
    char text[kQueuedLogText];
    size_t length = 0;

    void add(std::string_view part) noexcept {
        const size_t n = part.size() < sizeof text - length ? part.size() : sizeof text - length;
        part.copy(text + length, n);
        length += n;
    }
    void add(const char* part) noexcept { add(std::string_view(part != nullptr ? part : "")); }
    void add(bool value) noexcept { add(std::string_view(value ? "1" : "0")); }
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    void add(T value) noexcept {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        add(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
};

}  // namespace logdetail

template <typename... Args>
void queueLogLine(LogLevel level, const Args&... args) noexcept {
    if (!isLogOpen()) {
        return;
    }
    logdetail::FixedText message;
    (message.add(args), ...);
    queueLogText(level, std::string_view(message.text, message.length));
}

// Owner of the process's log file. Built empty; open() makes its stream the process-wide
// log stream. The owner deletes the previous logger before opening a new one.
class ConsoleLogger {
public:
    ConsoleLogger() = default;
    // Closing banner, then the clean-close marker "@" as the file's last byte.
    virtual ~ConsoleLogger();

    ConsoleLogger(const ConsoleLogger&) = delete;
    ConsoleLogger& operator=(const ConsoleLogger&) = delete;

    // Keeps a copy of a previous log that was not closed cleanly (path + "_" + start time
    // + ".log"), truncates the log, installs it as g_pluginStream and writes the opening
    // banner. False when the file cannot be opened; nothing is written then.
    bool open(const std::string& path);

    bool isGood() const;

private:
    std::string m_path;
    std::ofstream m_stream;
};
