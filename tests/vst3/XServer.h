// A private X server for editor tests: Xvfb on a display number it picks itself.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vst3_test {

// Starts its own Xvfb in the constructor and stops it in the destructor; if the start fails, name
// stays empty and display stays null, so callers should check display.
class XServer
{
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // The server must not hold the test's output open.
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            // With -displayfd, Xvfb picks a free display number and writes it, ending in a
            // newline, to the inherited pipe end.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                   static_cast<char*>(nullptr));
            // Reached only when exec fails; _exit leaves the parent's inherited stdio buffers and
            // exit handlers alone.
            _exit(127);
        }
        // Closing the write end here lets read return 0 once the child exits, so a failed exec
        // yields an empty number.
        close(fds[1]);
        std::string number;
        char c = 0;
        // With pid -1 (fork failed) nothing is read.
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return;
        name = ":" + number;
        // Overwrites DISPLAY for the whole test process, so later X clients reach this server.
        setenv("DISPLAY", name.c_str(), 1);
        display = XOpenDisplay(name.c_str());
    }
    ~XServer()
    {
        if (display)
            XCloseDisplay(display);
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Reaps the child so it does not remain a zombie.
            waitpid(pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    pid_t pid = -1;
    std::string name;
    Display* display = nullptr;
};

}  // namespace vst3_test
