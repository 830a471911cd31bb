// A private JACK server on the dummy backend, which paces like a sound card on a machine
// without one, plus a capture client that records what other clients play into it.
// The server gets its own name and the process's JACK_DEFAULT_SERVER points at it, so
// PortAudio's JACK host API finds it; parallel test processes never share a server.
// NoJackServer is the opposite: for its scope JACK clients look for a server nobody
// runs, so a JACK server the machine may be running is not seen as an audio device.
#pragma once

#include <jack/jack.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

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
        const std::string rateText = std::to_string(rate);
        const std::string periodText = std::to_string(period);
        m_pid = fork();
        if (m_pid < 0) {
            m_reason = "fork failed";
            return false;
        }
        if (m_pid == 0) {
            const char* logPath = "/dev/null";
            freopen(logPath, "w", stdout);
            freopen(logPath, "w", stderr);
            execlp("jackd", "jackd", "--no-realtime", "-n", m_name.c_str(), "-d", "dummy", "-r",
                   rateText.c_str(), "-p", periodText.c_str(), static_cast<char*>(nullptr));
            _exit(127);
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

    void stop()
    {
        if (m_pid <= 0)
            return;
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
    }

    ~JackServer() { stop(); }

    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }

private:
    pid_t m_pid = -1;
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
