// Runs the real standalone program as a child of the test, with its own HOME, and reads
// its windows with xwininfo and drives it with xdotool (the test runs under xvfb-run).
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CommandOutput.h"
#include "TempFolder.h"

namespace app_test {

inline constexpr const char* kWindowTitle = "Varnel Audio Systems koravenix NUVA";

inline std::string shell(const std::string& command)
{
    return nuva_test::commandOutput(command);
}

inline std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A window id as xdotool prints it (decimal, first of a list) in xwininfo's form ("0x..."),
// "" when there is none.
inline std::string hexWindowId(const std::string& decimal)
{
    if (decimal.empty())
        return {};
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::strtoul(decimal.c_str(), nullptr, 10));
    return hex;
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

// Position relative to the parent and size of a window, from xwininfo.
inline Geometry geometryOf(const std::string& id)
{
    Geometry g;
    const std::string info = shell("xwininfo -id " + id);
    auto field = [&](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::string(name).size());
    };
    g.x = field("Relative upper-left X:");
    g.y = field("Relative upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    return g;
}

// Ids of a window's direct children, in the server's order.
inline std::vector<std::string> childrenOf(const std::string& id)
{
    std::vector<std::string> ids;
    const std::string info = shell("xwininfo -children -id " + id);
    size_t at = info.find("children:");
    if (at == std::string::npos)
        return ids;
    while ((at = info.find("0x", at)) != std::string::npos) {
        const size_t end = info.find_first_of(" \n", at);
        ids.push_back(info.substr(at, end - at));
        at = end;
    }
    return ids;
}

class AppRunner {
public:
    // Copies run at the same time in one home keep their console output apart by tag.
    explicit AppRunner(const TempFolder& home, const std::string& tag = "") : m_home(home.path()), m_tag(tag) {}
    ~AppRunner()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    AppRunner(const AppRunner&) = delete;
    AppRunner& operator=(const AppRunner&) = delete;

    // The program started next runs without root's power to pass over file permissions,
    // so a folder's mode holds for it as it does for any user (the tests run as root).
    void withoutPermissionOverride() { m_ownerRightsOnly = true; }

    void start(const std::vector<std::string>& arguments = {})
    {
        m_stdout = m_home + "/stdout" + m_tag + ".txt";
        m_stderr = m_home + "/stderr" + m_tag + ".txt";
        m_pid = fork();
        if (m_pid == 0) {
            setenv("HOME", m_home.c_str(), 1);
            setenv("LSAN_OPTIONS", "suppressions=" NUVA_APP_TEST_DIR "/lsan.supp", 1);
            chdir(m_home.c_str());
            if (m_ownerRightsOnly) {
                // Out of the bounding set, the program does not get them back at exec.
                prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
                prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
            }
            freopen(m_stdout.c_str(), "w", stdout);
            freopen(m_stderr.c_str(), "w", stderr);
            std::vector<std::string> args{NUVA_STANDALONE_PATH};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // The exit status, or -1 when the program is still running after the wait; wait(0)
    // looks once.
    int wait(int seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            int status = 0;
            if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (m_pid <= 0)
                return m_status;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }

    // Sends a signal to the running program.
    void signal(int number) const
    {
        if (m_pid > 0)
            kill(m_pid, number);
    }

    // The main window's X id ("0x..."), "" when it did not appear. The window of this
    // program only: the editor embedded in it has a window of the same name, which takes
    // no keys.
    std::string waitForMainWindow(int seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string found = shell("xdotool search --all --onlyvisible --pid " + std::to_string(m_pid) +
                                            " --name " + quote(std::string("^") + kWindowTitle + "$") + " 2>/dev/null");
            if (!found.empty())
                return hexWindowId(found);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // Sends keys to the focused main window.
    // Focuses a window, waiting for the focus a bounded while: "--sync" alone waits for good
    // when the window is unmapped or remapped at that moment, which a loaded machine makes
    // likely. A few tries, then the caller goes on (and its own checks say what is missing).
    static std::string focus(const std::string& window)
    {
        return "for try in 1 2 3; do timeout 5 xdotool windowfocus --sync " + window +
               " 2>/dev/null && break; sleep 0.2; done; ";
    }

    static void keys(const std::string& window, const std::string& sequence)
    {
        shell(focus(window) + "xdotool key --delay 150 " + sequence);
    }

    // Opens Preferences through the menu bar; the dialog's window id, "" when it did not
    // appear. A loaded machine may map the menu after the keys meant for it went by: the
    // menu is closed and the keys are typed again, a few times.
    static std::string openPreferences(const std::string& window)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0)
                keys(window, "Escape Escape");
            keys(window, "F10 Down Down Return");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                const std::string dialog = shell("xdotool search --name '^Audio/MIDI Preferences$' 2>/dev/null");
                if (!dialog.empty())
                    return std::to_string(std::strtoul(dialog.c_str(), nullptr, 10));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return {};
    }

    // Types Ctrl+Q as the user does, until the program takes it. A loaded machine may let
    // the keys go by before the window takes them: until the program's log says the quit
    // was taken (or the program has ended), they are typed again, a few times. A failure
    // says so, with the program's log.
    ::testing::AssertionResult typeQuit(const std::string& window)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            keys(window, "ctrl+q");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool taken = false;
            while (!(taken = quitTaken()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (taken)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the window never took Ctrl+Q (typed 3 times)\n"
                                             << errors() << "\nThe program's log:\n" << log();
    }

    // Quits with Ctrl+Q (typeQuit) and waits for the end. A failure says which it was: the
    // keys never taken, a quit taken that did not end the program, or another exit status.
    ::testing::AssertionResult quitWithAccelerator(const std::string& window, int expectedStatus = 0)
    {
        if (::testing::AssertionResult typed = typeQuit(window); !typed)
            return typed;
        const int status = wait();
        if (status == expectedStatus)
            return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        if (status == -1)
            failure << "the quit was taken, but the program still runs 30 s later";
        else
            failure << "the program ended with status " << status << ", not " << expectedStatus;
        return failure << "\n" << errors() << "\nThe program's log:\n" << log();
    }

    std::string output() const { return readWholeFile(m_stdout); }
    std::string errors() const { return readWholeFile(m_stderr); }
    std::string appSupport() const { return m_home + "/.config/Varnel/koravenix NUVA"; }
    std::string log() const { return readWholeFile(appSupport() + "/koravenix NUVA Standalone.log"); }
    std::string preferencesPath() const { return m_home + "/.config/Varnel/koravenix NUVASA/.config"; }

private:
    bool quitTaken()
    {
        return wait(0) != -1 || log().find("quit: the main loop ends") != std::string::npos;
    }

    std::string m_home;
    std::string m_tag;
    std::string m_stdout, m_stderr;
    pid_t m_pid = -1;
    int m_status = -1;  // the exit status once the program has ended
    bool m_ownerRightsOnly = false;
};

}  // namespace app_test
