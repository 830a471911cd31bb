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

void writeLineLocked(std::ostream& out, LogLevel level, std::string_view message) {
    std::ostringstream line;
    line << static_cast<char>(level) << ':' << (static_cast<unsigned>(sched_getcpu()) & 0xFFFFu) << ':'
         << static_cast<uint64_t>(pthread_self()) << ':' << static_cast<long>(clock()) << ':' << message
         << '\n';
    out << line.str();
    out.flush();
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
    if (out != nullptr) {
        writeLineLocked(*out, level, message);
    }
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
            writeLineLocked(m_stream, LogLevel::Info, kDashes);
            writeLineLocked(m_stream, LogLevel::Info, m_path + " closed on: " + time);
            m_stream << '@';
            g_pluginStream.store(nullptr, std::memory_order_release);
        }
    }
    m_stream.flush();
    m_stream.close();
}
