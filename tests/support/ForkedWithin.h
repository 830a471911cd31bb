// Runs test code that may hang or run away (an endless loop, an open that blocks) in a
// forked copy of the test process, so a fault fails the test instead of stalling the suite.
//
//   EXPECT_EQ(forkedWithin(5, [] { return readTextFile(fifo, text) ? 1 : 0; }), 0);
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// fn's result as the child's exit status, or -1 when the child had not ended within the
// time (it is then killed).
template <typename Fn>
int forkedWithin(int seconds, Fn fn) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(fn());
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    for (int waited = 0; waited < seconds * 100; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
}
