// A private JACK server on the dummy backend, which paces like a sound card on a machine
// without one, plus a capture client that records what other clients play into it.
// The server gets its own name and the process's JACK_DEFAULT_SERVER points at it, so
// PortAudio's JACK host API finds it; parallel test processes never share a server.
// NoJackServer is the opposite: for its scope JACK clients look for a server nobody
// runs, so a JACK server the machine may be running is not seen as an audio device.
// A server ends with the process that started it, also when that process crashes or is
// killed: JACK's registry holds only a few servers, and a leaked one takes a place.
#pragma once

#include <jack/jack.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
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
            reclaimDeadPlaces();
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
        m_pid = -1;
        m_killed = true;
    }

    void stop()
    {
        if (m_killed) {
            m_killed = false;
            giveBackPlace(m_name);
        }
        if (m_pid <= 0)
            return;
        // A server a test froze would not act on the request to end.
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        if (!m_givingBack)
            giveBackPlace(m_name);
    }

    ~JackServer() { stop(); }

    // Gives back the registry places of test servers whose test process died without
    // stopping them (a crash, a watchdog, a killed run): once eight are taken no jackd
    // starts anywhere on the machine. A place is freed only by a server of the same name.
    static void reclaimDeadPlaces()
    {
        const std::string bytes = readAll("/dev/shm/jack-shm-registry");
        static const std::regex pattern("nuvatest_([0-9]+)_[0-9]+");
        std::vector<std::string> dead;
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), pattern), end; it != end; ++it) {
            const long pid = std::strtol((*it)[1].str().c_str(), nullptr, 10);
            if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                dead.push_back(it->str());
        }
        std::sort(dead.begin(), dead.end());
        dead.erase(std::unique(dead.begin(), dead.end()), dead.end());
        for (const std::string& name : dead) {
            endOrphanedServers(name);
            giveBackPlace(name);
        }
    }

    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
    // The server's process while it runs, else -1.
    pid_t pid() const { return m_pid; }

private:
    // The whole file, or nothing when it cannot be read.
    static std::string readAll(const std::string& path)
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

    // A server its test froze outlives the test: the death signal waits while it is stopped.
    static void endOrphanedServers(const std::string& name)
    {
        DIR* proc = opendir("/proc");
        if (!proc)
            return;
        std::vector<pid_t> orphans;
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
            if (pid <= 0)
                continue;
            const std::string line = readAll("/proc/" + std::string(entry->d_name) + "/cmdline");
            if (line.rfind("jackd", 0) == 0 && line.find(std::string("\0-n\0", 4) + name + '\0') != std::string::npos)
                orphans.push_back(pid);
        }
        closedir(proc);
        for (const pid_t pid : orphans) {
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, SIGKILL);
        }
    }

    static void giveBackPlace(const std::string& name)
    {
        JackServer place;
        place.m_givingBack = true;
        place.start(48000, 256, name);
    }

    pid_t m_pid = -1;
    bool m_killed = false;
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
