// A private JACK server on the dummy backend, which paces like a sound card on a machine
// without one, plus a capture client that records what other clients play into it.
// The server gets its own name and the process's JACK_DEFAULT_SERVER points at it, so
// PortAudio's JACK host API finds it; parallel test processes never share a server.
// NoJackServer is the opposite: for its scope JACK clients look for a server nobody
// runs, so a JACK server the machine may be running is not seen as an audio device.
// A server ends with the process that started it, also when that process crashes or is
// killed: JACK's registry holds only a few servers, and a leaked one takes a place.
// Each server a test starts is recorded (its process and that process's start, and the
// test process's) until it has ended and left nothing behind; a later test process ends
// and clears only what such a record names, never a server someone else started, whatever
// its name.
#pragma once

#include <jack/jack.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

namespace jack_server_detail {

// Starts a program whose output goes nowhere and which gets SIGTERM when this process
// ends. The death signal follows the thread that forked, not the process, so every fork
// happens on one thread that lives as long as the process: a server started from a test's
// short-lived thread must not end with that thread.
class Spawner {
public:
    static pid_t spawn(const std::vector<std::string>& arguments)
    {
        static std::mutex guard;
        static Spawner* spawner = nullptr;
        static pid_t owner = 0;
        std::lock_guard<std::mutex> lock(guard);
        // A forked copy of this process has the spawner but not its thread. Never
        // destroyed: the thread runs until the process ends.
        if (spawner == nullptr || owner != getpid()) {
            spawner = new Spawner();
            owner = getpid();
        }
        return spawner->request(arguments);
    }

private:
    Spawner() { std::thread([this] { serve(); }).detach(); }

    pid_t request(const std::vector<std::string>& arguments)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [&] { return m_arguments == nullptr; });
        m_arguments = &arguments;
        m_done = false;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done; });
        m_arguments = nullptr;
        m_idle.notify_one();
        return m_pid;
    }

    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_arguments != nullptr && !m_done; });
            m_pid = forkProgram(*m_arguments);
            m_done = true;
            m_changed.notify_all();
        }
    }

    static pid_t forkProgram(const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        // Only async-signal-safe calls from here on: the parent has other threads.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(126);
        const int nowhere = open("/dev/null", O_WRONLY);
        if (nowhere >= 0) {
            dup2(nowhere, STDOUT_FILENO);
            dup2(nowhere, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_idle;
    const std::vector<std::string>* m_arguments = nullptr;
    bool m_done = false;
    pid_t m_pid = -1;
};


// The whole file, or nothing when it cannot be read.
inline std::string readAll(const std::string& path)
{
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            bytes.append(chunk, got);
        std::fclose(file);
    }
    return bytes;
}

// When a process started (clock ticks after boot), 0 when it does not run: with its id,
// it names one process, whatever process gets that id later.
inline unsigned long long startOf(pid_t pid)
{
    if (pid <= 0)
        return 0;
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return 0;
    // The fields after the name, from the third (state) on; the start is the 22nd.
    size_t at = name + 2;
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos)
            return 0;
        ++at;
    }
    return std::strtoull(stat.c_str() + at, nullptr, 10);
}

inline bool runs(pid_t pid, unsigned long long start)
{
    return start != 0 && startOf(pid) == start;
}

// Where the records of the servers tests started are kept: the registry is the machine's,
// so are they.
inline std::string recordFolder()
{
    return (std::filesystem::temp_directory_path() / ("nuvatest-jack-servers-" + std::to_string(getuid()))).string();
}

// One record a server: its name, its process and the test process that started it.
struct Record {
    std::string path;
    std::string name;
    pid_t server = -1;
    unsigned long long serverStart = 0;
    pid_t owner = -1;
    unsigned long long ownerStart = 0;
};

inline std::string recordPath(const std::string& name, pid_t server)
{
    return recordFolder() + "/" + name + "." + std::to_string(server);
}

inline void writeRecord(const std::string& name, pid_t server, unsigned long long serverStart)
{
    std::error_code ignored;
    std::filesystem::create_directories(recordFolder(), ignored);
    std::ofstream(recordPath(name, server)) << name << ' ' << server << ' ' << serverStart << ' ' << getpid() << ' '
                                            << startOf(getpid()) << '\n';
}

inline std::vector<Record> records()
{
    std::vector<Record> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(recordFolder(), error)) {
        Record record;
        record.path = entry.path().string();
        std::ifstream in(record.path);
        if (in >> record.name >> record.server >> record.serverStart >> record.owner >> record.ownerStart)
            found.push_back(record);
    }
    return found;
}

// The process id JACK's registry holds for a server name of this user, 0 when it holds
// none: an entry is the id followed by "jack-<uid>:<name>:".
inline pid_t registryPlace(const std::string& name)
{
    const std::string bytes = readAll("/dev/shm/jack-shm-registry");
    const std::string key = "jack-" + std::to_string(getuid()) + ":" + name + ":";
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
        if (at < sizeof(int32_t) || (at + key.size() < bytes.size() && bytes[at + key.size()] != '\0'))
            continue;
        int32_t pid = 0;
        std::memcpy(&pid, bytes.data() + at - sizeof pid, sizeof pid);
        return pid_t(pid);
    }
    return 0;
}

// The files a server and its clients keep in /dev/shm under the server's name: the
// clients' semaphores and the server's sockets. Those of clients that never closed (a
// program killed, or left when its server went away) stay after the server.
inline std::vector<std::string> shmFilesOf(const std::string& name)
{
    std::vector<std::string> files;
    const std::string semaphores = "jack_sem." + std::to_string(getuid()) + "_" + name + "_";
    const std::string sockets = "jack_" + name + "_";
    if (DIR* shm = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(shm)) {
            const std::string file = entry->d_name;
            const bool socket = file.rfind(sockets, 0) == 0 &&
                                file.find_first_not_of("0123456789_", sockets.size()) == std::string::npos;
            if (file.rfind(semaphores, 0) == 0 || socket)
                files.push_back("/dev/shm/" + file);
        }
        closedir(shm);
    }
    return files;
}

}  // namespace jack_server_detail

class NoJackServer {
public:
    NoJackServer()
        : m_server("JACK_DEFAULT_SERVER", ("nuvatest_none_" + std::to_string(getpid())).c_str()),
          m_noStart("JACK_NO_START_SERVER", "1")
    {
    }

private:
    ScopedEnv m_server;
    ScopedEnv m_noStart;
};

class JackServer {
public:
    // False, with reason() set, when jackd cannot be started here. A name given is used
    // again (a server started anew under the name of one that stopped).
    bool start(int rate, int period, const std::string& name = "")
    {
        static int counter = 0;
        static std::atomic<bool> reclaimed{false};
        if (!reclaimed.exchange(true))
            endServersOfEndedTests();
        m_name = !name.empty() ? name : "nuvatest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // Servers that start at the same moment in parallel test processes contend for
        // JACK's shared registry, and the loser exits at once: it tries again a little later.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (startOnce(rate, period))
                return true;
            if (m_reason.rfind("jackd exited at start", 0) != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + 150 * attempt + getpid() % 100));
        }
        return false;
    }

    // One try of start(), under m_name.
    bool startOnce(int rate, int period)
    {
        m_pid = jack_server_detail::Spawner::spawn({"jackd", "--no-realtime", "-n", m_name, "-d", "dummy", "-r",
                                                    std::to_string(rate), "-p", std::to_string(period)});
        if (m_pid < 0) {
            m_reason = "fork failed";
            return false;
        }
        jack_server_detail::writeRecord(m_name, m_pid, jack_server_detail::startOf(m_pid));
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // The probes below fail until the server is up; their complaints are expected.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                std::remove(jack_server_detail::recordPath(m_name, m_pid).c_str());
                m_pid = -1;
                m_reason = "jackd exited at start (status " + std::to_string(status) + ")";
                return false;
            }
            jack_status_t jackStatus{};
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &jackStatus)) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_reason = "jackd did not answer within 10 s";
        stop();
        return false;
    }

    // Kills the server as a crash would (SIGKILL), also while it is frozen. A killed server
    // keeps its place in JACK's machine-wide registry, which holds only eight: stop() gives
    // it back by starting a server under its name and stopping that one as usual.
    void killAsACrash()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_killedPid = m_pid;
        m_pid = -1;
    }

    void stop()
    {
        if (m_killedPid > 0) {
            clearAfter(m_name, m_killedPid, !m_givingBack);
            m_killedPid = -1;
        }
        if (m_pid <= 0)
            return;
        // A server a test froze would not act on the request to end.
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        clearAfter(m_name, m_pid, !m_givingBack);
        m_pid = -1;
    }

    ~JackServer() { stop(); }

    // Ends the servers of test processes that ended without stopping them (a crash, a
    // watchdog, a killed run; a frozen server outlives its test, the death signal waits
    // while it is stopped) and clears what they left: once eight registry places are taken
    // no jackd starts anywhere on the machine. Only servers with a record are touched, and
    // only while they are still the process recorded.
    static void endServersOfEndedTests()
    {
        for (const jack_server_detail::Record& record : jack_server_detail::records()) {
            if (jack_server_detail::runs(record.owner, record.ownerStart))
                continue;
            if (jack_server_detail::runs(record.server, record.serverStart)) {
                kill(record.server, SIGCONT);
                kill(record.server, SIGTERM);
                for (int i = 0; i < 200 && jack_server_detail::runs(record.server, record.serverStart); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (jack_server_detail::runs(record.server, record.serverStart))
                    kill(record.server, SIGKILL);
                for (int i = 0; i < 200 && jack_server_detail::runs(record.server, record.serverStart); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            clearAfter(record.name, record.server, true);
        }
    }

    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
    // The server's process while it runs, else -1.
    pid_t pid() const { return m_pid; }

private:
    // What a server of ours that ended left: its place in the registry (given back by a
    // server started and stopped under its name, the only way JACK frees one), its clients'
    // semaphores and its sockets, and its record. A place or files another server of that
    // name holds now are its own.
    static void clearAfter(const std::string& name, pid_t ended, bool giveBack)
    {
        const pid_t place = jack_server_detail::registryPlace(name);
        const bool taken = place > 0 && place != ended && kill(place, 0) == 0;
        if (!taken) {
            for (const std::string& file : jack_server_detail::shmFilesOf(name))
                std::remove(file.c_str());
            if (giveBack && place > 0)
                giveBackPlace(name);
        }
        std::remove(jack_server_detail::recordPath(name, ended).c_str());
    }

    static void giveBackPlace(const std::string& name)
    {
        JackServer place;
        place.m_givingBack = true;
        place.start(48000, 256, name);
    }

    pid_t m_pid = -1;
    pid_t m_killedPid = -1;  // a server killed as a crash, until stop() clears after it
    bool m_givingBack = false;
    std::string m_name;
    std::string m_reason;
};

// Two input ports that record up to a fixed number of frames from the ports connected
// to them.
class JackCapture {
public:
    explicit JackCapture(size_t frames) : m_left(frames), m_right(frames) {}
    ~JackCapture() { close(); }

    bool open()
    {
        jack_status_t status{};
        m_client = jack_client_open("capture", JackNoStartServer, &status);
        if (!m_client)
            return false;
        m_ports[0] = jack_port_register(m_client, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_ports[1] = jack_port_register(m_client, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &JackCapture::process, this);
        return m_ports[0] && m_ports[1] && jack_activate(m_client) == 0;
    }

    bool connect(const std::string& left, const std::string& right)
    {
        return jack_connect(m_client, left.c_str(), jack_port_name(m_ports[0])) == 0 &&
               jack_connect(m_client, right.c_str(), jack_port_name(m_ports[1])) == 0;
    }

    void arm() { m_armed.store(true); }
    size_t captured() const { return m_count.load(); }
    bool waitFor(size_t frames, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs && captured() < frames; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return captured() >= frames;
    }
    const std::vector<float>& left() const { return m_left; }
    const std::vector<float>& right() const { return m_right; }

    void close()
    {
        if (m_client) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* capture = static_cast<JackCapture*>(self);
        if (!capture->m_armed.load())
            return 0;
        const auto* l = static_cast<const float*>(jack_port_get_buffer(capture->m_ports[0], frames));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(capture->m_ports[1], frames));
        size_t at = capture->m_count.load();
        for (jack_nframes_t i = 0; i < frames && at < capture->m_left.size(); ++i, ++at) {
            capture->m_left[at] = l[i];
            capture->m_right[at] = r[i];
        }
        capture->m_count.store(at);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_ports[2] = {nullptr, nullptr};
    std::vector<float> m_left;
    std::vector<float> m_right;
    std::atomic<bool> m_armed{false};
    std::atomic<size_t> m_count{0};
};
