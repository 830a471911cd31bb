#include "VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nuva_test {

namespace {

// A local display (":N" or ":N.S") whose server socket is missing cannot be reached.
bool usableDisplay(const char* display)
{
    if (display == nullptr || display[0] == '\0')
        return false;
    if (display[0] != ':')
        return true;  // a remote display is taken at its word
    const std::string number(display + 1, std::strcspn(display + 1, "."));
    return access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

struct Server {
    pid_t pid = -1;
    std::string why;

    Server()
    {
        if (usableDisplay(std::getenv("DISPLAY")))
            return;
        int fds[2];
        if (pipe(fds) != 0) {
            why = std::string("pipe failed: ") + std::strerror(errno);
            return;
        }
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            // -noreset: a server that resets when its last client leaves refuses the next one
            // for a moment.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            why = std::string("fork failed: ") + std::strerror(errno);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            stop();
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~Server() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

}  // namespace

std::string ensureDisplay()
{
    static Server server;
    return server.why;
}

}  // namespace nuva_test
