// The tests' private JACK servers end with the process that started them, however it
// ends, and live as long as it does, whichever of its threads started them.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "JackServer.h"

namespace {

// Set in the process JackServerChild.Run runs in: the pipe to tell its server's pid on.
constexpr const char* kChildPipe = "NUVA_JACK_SERVER_CHILD_PIPE";

// Waits for a child of this process to end; false when it still runs after timeoutMs.
bool reaped(pid_t pid, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Orphans of this process's children come to it for the scope, so their end can be
// waited for.
class ChildSubreaper {
public:
    ChildSubreaper() { m_ok = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~ChildSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

}  // namespace

// A process that starts a server and is then killed (a crash, a test's time-out) takes the
// server with it.
TEST(JackServerLife, EndsWithAKilledProcessThatStartedIt)
{
    const ChildSubreaper reaper;
    ASSERT_TRUE(reaper.ok());
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string pipeText = std::to_string(pipeEnds[1]);
    // A fresh copy of this program, not a fork of it: this one has threads.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        setenv(kChildPipe, pipeText.c_str(), 1);
        execl("/proc/self/exe", "test_sadevices", "--gtest_filter=JackServerChild.Run", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    pid_t server = -1;
    const bool told = read(pipeEnds[0], &server, sizeof server) == ssize_t(sizeof server);
    close(pipeEnds[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(told);
    if (server <= 0)
        GTEST_SKIP() << "no JACK dummy server here";
    // The orphaned server is this process's child now.
    const bool ended = reaped(server, 10000);
    EXPECT_TRUE(ended) << "jackd " << server << " outlived the process that started it";
    if (!ended) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    // What the killed process left is cleared, as the next test process would clear it.
    JackServer::endServersOfEndedTests();
    for (const jack_server_detail::Record& record : jack_server_detail::records())
        EXPECT_NE(record.server, server) << record.path;
}

// The process the test above kills: starts a server, tells its pid, waits to be killed.
TEST(JackServerChild, Run)
{
    const char* pipeText = getenv(kChildPipe);
    if (pipeText == nullptr)
        GTEST_SKIP() << "run by JackServerLife.EndsWithAKilledProcessThatStartedIt";
    const int pipeEnd = std::atoi(pipeText);
    JackServer jack;
    const pid_t server = jack.start(48000, 256) ? jack.pid() : -1;
    if (write(pipeEnd, &server, sizeof server) != ssize_t(sizeof server))
        _exit(1);
    for (;;)
        pause();
}

// A server started from a thread that has ended still serves: the end that takes the
// server along is that of the process, not of the starting thread.
TEST(JackServerLife, OutlivesTheThreadThatStartedIt)
{
    JackServer jack;
    bool started = false;
    std::thread([&] { started = jack.start(48000, 256); }).join();
    if (!started)
        GTEST_SKIP() << "no JACK dummy server: " << jack.reason();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(jack.pid(), nullptr, WNOHANG), 0) << "the server ended with its starting thread";
    jack_status_t status{};
    jack_client_t* client = jack_client_open("alive", JackNoStartServer, &status);
    EXPECT_NE(client, nullptr);
    if (client)
        jack_client_close(client);
}
