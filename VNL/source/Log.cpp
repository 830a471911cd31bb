#include "VNL/Log.h"

#include "VNL/Folders.h"
#include "VNL/PlatformTools.h"
#include "VNL/TextEncoding.h"

#include <pthread.h>
#include <sched.h>
#if __has_include(<sys/rseq.h>)
#include <sys/rseq.h>
#define NUVA_HAVE_RSEQ 1
#endif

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

// Length of the well-formed UTF-8 sequence of a printable character at the start of
// text; 0 when it starts with anything else. C1 controls (U+0080..U+009F), overlong
// forms, surrogates and code points past U+10FFFF are not printable.
size_t printableSequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead == 0xC2) {
        low = 0xA0;
        length = 2;
    } else if (lead > 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A message goes into its line as readable text, so the log stays a text file of one
// line per message whatever the message carries (a bad file's bytes, say). Printable
// ASCII, tabs and well-formed UTF-8 characters are written as they are; a newline or a
// carriage return (which would split or overwrite the line), every other control
// character, DEL and bytes that are not UTF-8 are written as \xHH, and a backslash is
// doubled so that an escape is never ambiguous.
void writeMessage(std::ostream& out, std::string_view message) {
    static const char hex[] = "0123456789ABCDEF";
    size_t clean = 0;  // start of the run not written yet
    for (size_t at = 0; at < message.size();) {
        const char first = message[at];
        const size_t length = first == '\\' ? 0 : first == '\t' ? 1 : printableSequence(message.substr(at));
        if (length > 0) {
            at += length;
            continue;
        }
        out.write(message.data() + clean, static_cast<std::streamsize>(at - clean));
        const unsigned char c = static_cast<unsigned char>(message[at]);
        if (c == '\\') {
            out << "\\\\";
        } else {
            const char escape[] = {'\\', 'x', hex[c >> 4], hex[c & 0x0F]};
            out.write(escape, sizeof escape);
        }
        clean = ++at;
    }
    out.write(message.data() + clean, static_cast<std::streamsize>(message.size() - clean));
}

// Where a line comes from: processor and thread.
struct LineOrigin {
    unsigned cpu;
    uint64_t thread;
};

LineOrigin originNow() noexcept {
    return LineOrigin{static_cast<unsigned>(sched_getcpu()) & 0xFFFFu, static_cast<uint64_t>(pthread_self())};
}

// The same for a queued line, without a system call: glibc reads the processor number from
// the thread's restartable-sequence area when the kernel keeps one (else it would ask the
// kernel on some systems); without one it is 65535, as for a failing sched_getcpu.
LineOrigin originWithoutSystemCall() noexcept {
    unsigned cpu = 0xFFFFu;
#if defined(NUVA_HAVE_RSEQ)
    if (__rseq_size > 0) {
        cpu = static_cast<unsigned>(sched_getcpu()) & 0xFFFFu;
    }
#endif
    return LineOrigin{cpu, static_cast<uint64_t>(pthread_self())};
}

// The processor time of the process, which the line shows as of its writing: a queued
// line's thread may not make the system call it takes.
void writeLineLocked(std::ostream& out, LogLevel level, std::string_view message,
                     const LineOrigin& origin = originNow()) {
    std::ostringstream line;
    line << static_cast<char>(level) << ':' << origin.cpu << ':' << origin.thread << ':' << static_cast<long>(clock())
         << ':';
    writeMessage(line, message);
    line << '\n';
    out << line.str();
    out.flush();
}

// The queue of lines from threads that may not write: a bounded ring that any number of
// threads fill without a lock and the writer (under the log lock) empties. Each line's
// turn tells its state: 2r free for round r of the ring, 2r + 1 filled in round r.
struct QueuedLine {
    std::atomic<uint64_t> turn{0};
    LogLevel level = LogLevel::Info;
    LineOrigin origin{};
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
            writeLineLocked(*out, line.level, std::string_view(line.text, line.length), line.origin);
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
    const LineOrigin origin = originWithoutSystemCall();
    uint64_t head = g_queueHead.load(std::memory_order_relaxed);
    for (;;) {
        QueuedLine& line = g_queued[head % kQueuedLogLines];
        const uint64_t round = head / kQueuedLogLines;
        if (line.turn.load(std::memory_order_acquire) == 2 * round) {
            if (g_queueHead.compare_exchange_weak(head, head + 1, std::memory_order_relaxed)) {
                line.level = level;
                line.origin = origin;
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
