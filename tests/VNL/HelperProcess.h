// Runs a piece of test code in a fresh process of this test program, for behaviour that
// only shows across a process boundary (resource limits set by a launcher, what happens at
// process exit). A helper is a named function registered at static initialisation; the
// child runs it once the program has started and then ends with exit(0), so exit handlers
// run as in a real program.
//
//   static HelperRegistration reg("raiseLimit", [] { setMaxFileHandles(); });
//   HelperResult r = runHelper("raiseLimit", {"/usr/bin/prlimit", "--nofile=1024:20000"});
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../support/TempFolder.h"

using HelperFunction = void (*)();

inline std::map<std::string, HelperFunction>& registeredHelpers() {
    static std::map<std::string, HelperFunction> helpers;
    return helpers;
}

struct HelperRegistration {
    HelperRegistration(const char* name, HelperFunction function) {
        registeredHelpers()[name] = function;
    }
};

inline constexpr const char* kHelperVariable = "NUVA_VNL_HELPER";
// The child runs these cheap tests so that the test environment (and with it the helper)
// is set up.
inline constexpr const char* kHelperFilter = "--gtest_filter=TimerRectifier.*";

class HelperEnvironment : public ::testing::Environment {
public:
    explicit HelperEnvironment(std::string name) : m_name(std::move(name)) {}
    void SetUp() override {
        printf("helper %s start\n", m_name.c_str());
        fflush(stdout);
        const auto found = registeredHelpers().find(m_name);
        if (found == registeredHelpers().end()) {
            fprintf(stderr, "no helper named %s\n", m_name.c_str());
            exit(3);
        }
        found->second();
        fflush(stdout);
        exit(0);
    }

private:
    std::string m_name;
};

inline const bool kHelperEnvironmentInstalled = [] {
    if (const char* name = getenv(kHelperVariable)) {
        ::testing::AddGlobalTestEnvironment(new HelperEnvironment(name));
    }
    return true;
}();

struct HelperResult {
    int status = -1;  // raw wait status
    std::string out;  // the helper's standard output after the start line
    std::string err;

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

inline std::string selfExecutable() {
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Empty when this program can start a fresh copy of itself, else why it cannot: under a
// user-mode emulator with no kernel handler registered for its machine code, exec fails.
inline std::string helperStartProblem() {
    static const std::string problem = []() -> std::string {
        std::string self = selfExecutable();
        int report[2];
        if (self.empty() || pipe2(report, O_CLOEXEC) != 0) {
            return "cannot locate this test program to start it again";
        }
        std::string listNothing = "--gtest_list_tests", noTests = "--gtest_filter=-*";
        char* argv[] = {self.data(), listNothing.data(), noTests.data(), nullptr};
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            unsetenv(kHelperVariable);
            execv(argv[0], argv);
            const int error = errno;  // the pipe closes unwritten when exec succeeds
            (void)!write(report[1], &error, sizeof error);
            _exit(127);
        }
        close(report[1]);
        int error = 0;
        ssize_t n;
        while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        close(report[0]);
        if (pid < 0) {
            return "cannot start a process";
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (n == ssize_t(sizeof error)) {
            return "this test program cannot start itself (" + std::string(strerror(error)) +
                   "); under a user-mode emulator, register a binfmt_misc handler for it";
        }
        return std::string();
    }();
    return problem;
}

// Runs the helper through an optional launcher (launcher args, then this program).
inline HelperResult runHelper(const std::string& name, const std::vector<std::string>& launcher = {}) {
    TempFolder dir;
    const std::string outPath = dir / "out", errPath = dir / "err";
    std::vector<std::string> args = launcher;
    args.push_back(selfExecutable());
    args.push_back(kHelperFilter);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    HelperResult result;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kHelperVariable, name.c_str(), 1);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    const std::string start = "helper " + name + " start\n";
    const size_t at = result.out.find(start);
    result.out = at == std::string::npos ? std::string() : result.out.substr(at + start.size());
    return result;
}
