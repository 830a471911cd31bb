#include "VNL/Log.h"

#include "VNL/Folders.h"
#include "VNL/PlatformTools.h"
#include "VNL/TextEncoding.h"

#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <ctime>
#include <mutex>

std::atomic<std::ostream*> g_pluginStream{nullptr};

namespace {

// Guards g_pluginStream and every write to it: one whole line at a time, and no line
// after the logger that owns the stream has gone.
std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

const std::string kDashes(79, '-');

// Where and when a line was written: processor, thread and processor time.
struct LineStamp {
    unsigned cpu;
    uint64_t thread;
    long clock;
};

LineStamp stampNow() noexcept {
    return LineStamp{static_cast<unsigned>(sched_getcpu()) & 0xFFFFu, static_cast<uint64_t>(pthread_self()),
                     static_cast<long>(clock())};
}

void writeLineLocked(std::ostream& out, LogLevel level, std::string_view message,
                     const LineStamp& stamp = stampNow()) {
    std::ostringstream line;
    line << static_cast<char>(level) << ':' << stamp.cpu << ':' << stamp.thread << ':' << stamp.clock << ':'
         << message << '\n';
    out << line.str();
    out.flush();
}

// The queue of lines from threads that may not write: a bounded ring that any number of
// threads fill without a lock and the writer (under the log lock) empties. Each line's
// turn tells its state: 2r free for round r of the ring, 2r + 1 filled in round r.
struct QueuedLine {
    std::atomic<uint64_t> turn{0};
    LogLevel level = LogLevel::Info;
    LineStamp stamp{};
    size_t length = 0;
    char text[kQueuedLogText];
};

QueuedLine g_queued[kQueuedLogLines];
std::atomic<uint64_t> g_queueHead{0};
std::atomic<uint64_t> g_queueTail{0};  // written under the log lock only
std::atomic<uint64_t> g_queueDropped{0};

// Writes (or, without a stream, discards) every line queued so far; log lock held.
void writeQueuedLocked(std::ostream* out) {
    for (;;) {
        const uint64_t tail = g_queueTail.load(std::memory_order_relaxed);
        QueuedLine& line = g_queued[tail % kQueuedLogLines];
        const uint64_t round = tail / kQueuedLogLines;
        if (line.turn.load(std::memory_order_acquire) != 2 * round + 1) {
            break;
        }
        if (out != nullptr) {
            writeLineLocked(*out, line.level, std::string_view(line.text, line.length), line.stamp);
        }
        line.turn.store(2 * round + 2, std::memory_order_release);
        g_queueTail.store(tail + 1, std::memory_order_relaxed);
    }
    const uint64_t dropped = g_queueDropped.exchange(0, std::memory_order_relaxed);
    if (dropped != 0 && out != nullptr) {
        writeLineLocked(*out, LogLevel::Warning, std::to_string(dropped) + " log lines dropped: the queue was full");
    }
}

// The local time as asctime prints it, without its newline; optionally with every ':'
// replaced by '_' so the text can be part of a file name.
std::string timeText(bool fileNameSafe) {
    time_t now = time(nullptr);
    struct tm local {};
    char buffer[79] = {};
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, buffer) == nullptr) {
        return std::string();
    }
    std::string text(buffer);
    if (!text.empty()) {
        text.pop_back();
    }
    if (fileNameSafe) {
        for (char& c : text) {
            if (c == ':') {
                c = '_';
            }
        }
    }
    return text;
}

// A log that a crash or kill cut short does not end with "@"; keep it before truncating.
void preserveUncleanLog(const std::string& path, const std::string& time) {
    const int64_t size = getFileLength(path);
    if (size <= 0) {
        return;
    }
    std::ifstream previous(path, std::ios::binary);
    if (!previous.is_open()) {
        return;
    }
    char last = 0;
    previous.seekg(size - 1);
    if (previous.get(last) && last != '@') {
        copyFile(path, path + "_" + time + ".log", true);
    }
}

}  // namespace

bool isLogOpen() {
    return g_pluginStream.load(std::memory_order_acquire) != nullptr;
}

void writeLogLine(LogLevel level, std::string_view message) {
    std::lock_guard<std::mutex> guard(logLock());
    std::ostream* out = g_pluginStream.load(std::memory_order_acquire);
    // Queued lines were logged earlier: they go first.
    writeQueuedLocked(out);
    if (out != nullptr) {
        writeLineLocked(*out, level, message);
    }
}

void queueLogText(LogLevel level, std::string_view message) noexcept {
    if (!isLogOpen()) {
        return;
    }
    const LineStamp stamp = stampNow();
    uint64_t head = g_queueHead.load(std::memory_order_relaxed);
    for (;;) {
        QueuedLine& line = g_queued[head % kQueuedLogLines];
        const uint64_t round = head / kQueuedLogLines;
        if (line.turn.load(std::memory_order_acquire) == 2 * round) {
            if (g_queueHead.compare_exchange_weak(head, head + 1, std::memory_order_relaxed)) {
                line.level = level;
                line.stamp = stamp;
                line.length = message.copy(line.text, sizeof line.text);
                line.turn.store(2 * round + 1, std::memory_order_release);
                return;
            }
        } else {
            // The line a round ago is not written yet: the queue is full.
            const uint64_t previous = head;
            head = g_queueHead.load(std::memory_order_relaxed);
            if (head == previous) {
                g_queueDropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
    }
}

void writeQueuedLogLines() {
    std::lock_guard<std::mutex> guard(logLock());
    writeQueuedLocked(g_pluginStream.load(std::memory_order_acquire));
}

bool ConsoleLogger::open(const std::string& path) {
    if (m_stream.is_open()) {
        std::lock_guard<std::mutex> guard(logLock());
        if (g_pluginStream.load() == &m_stream) {
            g_pluginStream.store(nullptr);
        }
        m_stream.close();
    }
    m_path = path;
    const std::string time = timeText(true);
    preserveUncleanLog(path, time);

    m_stream.clear();
    m_stream.open(path, std::ios::out | std::ios::trunc);

    std::lock_guard<std::mutex> guard(logLock());
    g_pluginStream.store(&m_stream, std::memory_order_release);
    if (!m_stream.good()) {
        return false;
    }
    std::ostringstream address;
    address << "g_pluginStream:" << static_cast<const void*>(&m_stream);
    writeLineLocked(m_stream, LogLevel::Info, address.str());
    if (!m_stream.good()) {
        return false;
    }
    writeLineLocked(m_stream, LogLevel::Info,
                    VNGSConvToUTF8(m_path, ENC_UTF8) + " opened on: " + time + " BUILD:" + __DATE__);
    writeLineLocked(m_stream, LogLevel::Info, kDashes);
    return true;
}

bool ConsoleLogger::isGood() const {
    return m_stream.good();
}

ConsoleLogger::~ConsoleLogger() {
    const std::string time = timeText(false);
    {
        std::lock_guard<std::mutex> guard(logLock());
        // Only the logger whose stream is installed closes the log; a line written after
        // this point finds no stream and is dropped.
        if (g_pluginStream.load() == &m_stream) {
            writeQueuedLocked(&m_stream);
            writeLineLocked(m_stream, LogLevel::Info, kDashes);
            writeLineLocked(m_stream, LogLevel::Info, m_path + " closed on: " + time);
            m_stream << '@';
            g_pluginStream.store(nullptr, std::memory_order_release);
        }
    }
    m_stream.flush();
    m_stream.close();
}
