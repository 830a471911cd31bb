// A session bus of the test's own (a dbus-daemon that ends with the test process), which
// the test can stop and resume as a slow bus would be. Programs started while it is in
// scope use it.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "JackServer.h"
#include "TempFolder.h"

class SessionBus {
public:
    // False, with reason() set, when no dbus-daemon could be started.
    bool start(const TempFolder& folder)
    {
        m_socket = folder / "session-bus";
        m_pid = jack_server_detail::Spawner::spawn(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + m_socket});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                m_reason = "dbus-daemon ended at start";
                return false;
            }
            if (answers()) {
                m_address = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_socket).c_str());
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_reason = "dbus-daemon did not listen within 10 s";
        return false;
    }

    ~SessionBus()
    {
        m_address.reset();
        if (m_pid > 0) {
            kill(m_pid, SIGCONT);
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Holds the bus (SIGSTOP): connections are accepted, nothing is answered.
    bool stop() const { return kill(m_pid, SIGSTOP) == 0; }
    bool resume() const { return kill(m_pid, SIGCONT) == 0; }
    const std::string& reason() const { return m_reason; }

private:
    bool answers() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_socket.c_str(), sizeof address.sun_path - 1);
        const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    pid_t m_pid = -1;
    std::string m_socket;
    std::string m_reason;
    std::unique_ptr<ScopedEnv> m_address;
};
