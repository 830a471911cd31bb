#include "VNL/MessageBox.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VNL/Log.h"

extern char** environ;

// One child and the thread that waits for it. The thread first waits without reaping, so
// the pid cannot be reused while signal() may still send to it, then reaps under the lock.
class ChildWatch {
public:
    explicit ChildWatch(pid_t pid) : m_pid(pid), m_thread(&ChildWatch::run, this) {}
    // Only once the child has ended: the thread is joined.
    ~ChildWatch() { m_thread.join(); }

    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    bool ended(int& status) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_ended) {
            status = m_status;
        }
        return m_ended;
    }

    // True once the child has ended within timeoutMs; a negative timeout waits for it.
    bool waitEnded(int timeoutMs) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (timeoutMs < 0) {
            m_changed.wait(guard, [this] { return m_ended; });
            return true;
        }
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; });
    }

    void signal(int sig) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_ended) {
            kill(m_pid, sig);
        }
    }

private:
    void run() {
        // Signals meant for the process go to its other threads.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        siginfo_t info {};
        while (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> guard(m_lock);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_status = status;
        m_ended = true;
        m_changed.notify_all();
    }

    const pid_t m_pid;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ended = false;
    int m_status = 0;  // wait status; 0 when another waiter took it
    std::thread m_thread;
};

namespace {

// How long a child gets to end after SIGTERM before it is killed.
constexpr int kTermGraceMs = 1000;
// How long process exit waits for a box shown without a host: zenity closes such a box
// after five seconds by itself.
constexpr int kBoxLifeMs = 6000;
// How often a wait for a box looks for a quit signal.
constexpr int kSignalCheckMs = 50;

std::string textOf(const char* text) {
    if (text == nullptr) {
        throw std::logic_error("dialog text is null");
    }
    return text;
}

// The parent's environment without LD_LIBRARY_PATH, in the parent's order.
std::vector<char*> childEnvironment() {
    std::vector<char*> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0) {
            env.push_back(*entry);
        }
    }
    env.push_back(nullptr);
    return env;
}

std::vector<char*> argumentArray(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Watches a child just started; without a watcher it cannot be reaped later, so it is
// killed and reaped now and false returned.
bool watchChild(pid_t pid, std::unique_ptr<ChildWatch>& watch) {
    try {
        watch = std::make_unique<ChildWatch>(pid);
        return true;
    } catch (const std::system_error&) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
}

void stopChild(int32_t& pid, std::unique_ptr<ChildWatch>& watch) {
    if (watch) {
        int status = 0;
        if (!watch->ended(status)) {
            watch->signal(SIGTERM);
            if (!watch->waitEnded(kTermGraceMs)) {
                watch->signal(SIGKILL);
                watch->waitEnded(-1);
            }
        }
        watch.reset();
    }
    pid = -1;
}

struct DesktopOpenProcess {
    ~DesktopOpenProcess() { stopChild(pid, watch); }
    int32_t pid = -1;
    std::unique_ptr<ChildWatch> watch;
    std::string target;
};

// Process-wide slots; their destructors run at exit (or when a plug-in library is
// unloaded). Declared in this order so the desktop-open child goes first.
struct MessageBoxSlot {
    MessageBoxProcess* record = nullptr;   // the last box shown without a host
    std::vector<MessageBoxProcess*> kept;  // earlier alert boxes, still up
    ~MessageBoxSlot() { closeAll(true); }
    // Closes the kept alert boxes and the last box; an information box may first be given
    // the rest of its own life.
    void closeAll(bool letInfoBoxFinish) {
        for (MessageBoxProcess* alert : kept) {
            stopDialogChild(*alert);
            delete alert;
        }
        kept.clear();
        MessageBoxProcess* last = std::exchange(record, nullptr);
        if (last == nullptr) {
            return;
        }
        if (letInfoBoxFinish && last->watch && last->timeout) {
            last->watch->waitEnded(kBoxLifeMs);
        }
        stopDialogChild(*last);
        delete last;
    }
    // Forgets the kept alert boxes the user has closed.
    void dropClosed() {
        std::erase_if(kept, [](MessageBoxProcess* alert) {
            int result = 0;
            return !alert->poll(result);  // a box that ended has been deleted
        });
    }
} g_messageBoxProcess;

struct DesktopOpenSlot {
    DesktopOpenProcess* record = nullptr;
    ~DesktopOpenSlot() {
        delete record;
    }
} g_desktopOpenProcess;

// The dialog program's command line goes to the log (which writes line breaks as escapes).
void logArguments(const std::vector<std::string>& args) {
    if (!isLogOpen()) {
        return;
    }
    std::string line = "dialog:";
    for (const std::string& arg : args) {
        line += ' ';
        line += arg;
    }
    logInfo(line);
}

// A hosted box: made, handed to the manager, started. False when no box can be shown.
bool showHostedBox(DialogHost* host, MessageBoxKind kind, const char* title, const char* text) {
    auto* record = new MessageBoxProcess;
    try {
        record->kind = kind;
        if (title != nullptr) {
            record->title = title;
        }
        record->text = textOf(text);
    } catch (...) {
        delete record;
        throw;
    }
    host->manager->setPending(record, host->onDone);
    record->run();
    return true;
}

bool askBox(DialogHost* host, MessageBoxKind kind, const char* title, const char* text) {
    if (host == nullptr || host->manager == nullptr) {
        return false;
    }
    if (!host->manager->isIdle()) {
        return true;
    }
    return showHostedBox(host, kind, title, text);
}

}  // namespace

DialogTool detectDialogTool() {
    if (access(kZenityPath, X_OK) == 0) {
        return DialogToolZenity;
    }
    if (access(kKdialogPath, X_OK) == 0) {
        return DialogToolKdialog;
    }
    return DialogToolNone;
}

DialogChild::DialogChild() : tool(detectDialogTool()) {}

DialogChild::~DialogChild() {
    stopDialogChild(*this);
}

bool startDialogChild(DialogChild& record, const std::vector<std::string>& args) {
    if (args.empty()) {
        return false;
    }
    std::vector<char*> argv = argumentArray(args);
    stopDialogChild(record);

    int fds[2];
    // Close-on-exec keeps this pipe out of every other child; dup2 clears the flag on the
    // child's standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<char*> env = childEnvironment();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], STDOUT_FILENO) < 0) {
            _exit(1);
        }
        close(fds[1]);
        execve(argv[0], argv.data(), env.data());
        _exit(255);
    }
    close(fds[1]);
    if (!watchChild(pid, record.watch)) {
        close(fds[0]);
        return false;
    }
    record.pid = pid;
    // Non-blocking, so draining the pipe never waits on a child (or on a grandchild that
    // inherited the write end).
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    record.outputFd = fds[0];
    return true;
}

void stopDialogChild(DialogChild& record) {
    stopChild(record.pid, record.watch);
    if (record.outputFd != -1) {
        close(record.outputFd);
        record.outputFd = -1;
    }
}

bool dialogChildEnded(const DialogChild& record, int& status) {
    status = 0;
    return !record.watch || record.watch->ended(status);
}

bool MessageBoxProcess::run() {
    std::vector<std::string> args;
    switch (tool) {
    case DialogToolZenity:
        args.push_back(kZenityPath);
        switch (kind) {
        case MessageBoxYesNo:
            args.insert(args.end(), {"--question", "--ok-label=Yes", "--cancel-label=No"});
            break;
        case MessageBoxOkCancel:
            args.push_back("--question");
            break;
        case MessageBoxInfo:
            args.push_back("--info");
            break;
        case MessageBoxError:
            args.push_back("--error");
            break;
        }
        args.push_back("--modal");
        args.push_back("--no-markup");
        args.push_back("--text=" + text);
        if (!title.empty()) {
            args.push_back("--title=" + title);
        }
        if (timeout) {
            args.push_back("--timeout=5");
        }
        break;
    case DialogToolKdialog:
        // Exit status as with zenity: 0 for yes/OK, 1 for no/cancel.
        args.push_back(kKdialogPath);
        switch (kind) {
        case MessageBoxYesNo:
            args.insert(args.end(), {"--yesno", text});
            break;
        case MessageBoxOkCancel:
            args.insert(args.end(), {"--warningcontinuecancel", text, "--continue-label", "OK"});
            break;
        case MessageBoxInfo:
            args.insert(args.end(), {"--msgbox", text});
            break;
        case MessageBoxError:
            args.insert(args.end(), {"--error", text});
            break;
        }
        if (!title.empty()) {
            args.insert(args.end(), {"--title", title});
        }
        break;
    case DialogToolNone: {
        fputs("Varnel products require 'zenity' or 'kdialog' to interract with the user\n", stdout);
        FILE* out = kind == MessageBoxError ? stderr : stdout;
        const char* label = kind == MessageBoxYesNo      ? "Varnel YesNo:"
                            : kind == MessageBoxOkCancel ? "Varnel OkCancel:"
                            : kind == MessageBoxInfo     ? "Varnel Info:"
                                                         : "Varnel Error:";
        fflush(stdout);
        fprintf(out, "%s%s:%s\n", label, title.c_str(), text.c_str());
        fflush(out);
        return true;
    }
    }
    logArguments(args);
    return startDialogChild(*this, args);
}

bool MessageBoxProcess::poll(int& result) {
    if (pid != -1) {
        int status = 0;
        if (!dialogChildEnded(*this, status)) {
            return true;
        }
        // A signal that ended the child leaves exitCode at -1.
        if (WIFEXITED(status)) {
            exitCode = WEXITSTATUS(status);
        }
    }
    result = exitCode;
    stopDialogChild(*this);  // already reaped: no signal is sent
    delete this;
    return false;
}

namespace {

// Whether a box's dialog program is still running.
bool boxUp(const MessageBoxProcess& record) {
    int status = 0;
    return record.pid != -1 && !dialogChildEnded(record, status);
}

// An information box closes itself and makes way for the next box; an alert box stays
// until the user closes it, also when another box follows it. The number of a box shown
// without a host, 0 with a host.
uint64_t showBox(DialogHost* host, const char* title, const char* text, MessageBoxKind kind, bool timeout) {
    if (host != nullptr) {
        if (host->manager != nullptr && host->manager->isIdle()) {
            showHostedBox(host, kind, title, text);
        }
        return 0;
    }
    static uint64_t boxesShown = 0;
    std::string body = textOf(text);
    g_messageBoxProcess.dropClosed();
    if (MessageBoxProcess* previous = g_messageBoxProcess.record) {
        g_messageBoxProcess.record = nullptr;
        if (!previous->timeout && boxUp(*previous)) {
            g_messageBoxProcess.kept.push_back(previous);
        } else {
            stopDialogChild(*previous);
            delete previous;
        }
    }
    auto* record = new MessageBoxProcess;
    g_messageBoxProcess.record = record;
    record->timeout = timeout;
    record->kind = kind;
    if (title != nullptr) {
        record->title = title;
    }
    record->text = std::move(body);
    record->number = ++boxesShown;
    record->run();
    return record->number;
}

// Set by the quit signals while a box is waited for; the handler may run on any thread.
std::atomic<bool> g_quitSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void noteQuitSignal(int) {
    g_quitSignalled.store(true, std::memory_order_relaxed);
}

// SIGINT, SIGTERM and SIGHUP are noted instead of handled for the scope, so the wait for a
// box can end on them; the previous handlers come back afterwards.
class QuitSignalNote {
public:
    QuitSignalNote() {
        g_quitSignalled.store(false, std::memory_order_relaxed);
        struct sigaction noted {};
        noted.sa_handler = noteQuitSignal;
        noted.sa_flags = SA_RESTART;
        sigemptyset(&noted.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &noted, &m_previous[i]);
        }
    }
    ~QuitSignalNote() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    QuitSignalNote(const QuitSignalNote&) = delete;
    QuitSignalNote& operator=(const QuitSignalNote&) = delete;

    bool signalled() const { return g_quitSignalled.load(std::memory_order_relaxed); }

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> m_previous {};
};

}  // namespace

void showInfoBox(DialogHost* host, const char* title, const char* text) {
    showBox(host, title, text, MessageBoxInfo, true);
}

void showInfoBox(DialogHost* host, const std::string& title, const std::string& text) {
    showInfoBox(host, title.c_str(), text.c_str());
}

uint64_t showAlertBox(DialogHost* host, const std::string& title, const std::string& text) {
    return showBox(host, title.c_str(), text.c_str(), MessageBoxError, false);
}

void withdrawBox(uint64_t number) {
    if (number == 0) {
        return;
    }
    g_messageBoxProcess.dropClosed();
    auto withdraw = [](MessageBoxProcess* box) {
        stopDialogChild(*box);
        delete box;
    };
    if (MessageBoxProcess* record = g_messageBoxProcess.record; record != nullptr && record->number == number) {
        g_messageBoxProcess.record = nullptr;
        withdraw(record);
        return;
    }
    std::vector<MessageBoxProcess*>& kept = g_messageBoxProcess.kept;
    const auto found =
        std::find_if(kept.begin(), kept.end(), [&](MessageBoxProcess* box) { return box->number == number; });
    if (found != kept.end()) {
        MessageBoxProcess* box = *found;
        kept.erase(found);
        withdraw(box);
    }
}

bool showAlertBoxAndWait(const std::string& title, const std::string& text) {
    showBox(nullptr, title.c_str(), text.c_str(), MessageBoxError, false);
    MessageBoxProcess* box = g_messageBoxProcess.record;
    if (box == nullptr || !box->watch) {
        return true;  // written to the console, or no box could be started
    }
    const QuitSignalNote quitSignals;
    while (!box->watch->waitEnded(kSignalCheckMs)) {
        if (quitSignals.signalled()) {
            logInfo("a quit signal closes the box waited for");
            stopDialogChild(*box);
            return false;
        }
    }
    // How the box ended (the user's answer, or a signal that took the dialog program
    // down) tells a closed box from a lost one.
    int status = 0;
    box->watch->ended(status);
    logInfo("the box waited for has ended: ",
            WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(WEXITSTATUS(status)));
    return true;
}

bool infoBoxShowing() {
    g_messageBoxProcess.dropClosed();
    if (!g_messageBoxProcess.kept.empty()) {
        return true;
    }
    MessageBoxProcess* record = g_messageBoxProcess.record;
    if (record == nullptr) {
        return false;
    }
    int result = 0;
    if (record->poll(result)) {
        return true;
    }
    g_messageBoxProcess.record = nullptr;  // poll freed the finished record
    return false;
}

void closeShownBoxes() {
    g_messageBoxProcess.closeAll(false);
}

bool askYesNo(DialogHost* host, const char* title, const char* text) {
    return askBox(host, MessageBoxYesNo, title, text);
}

bool askYesNo(DialogHost* host, const std::string& title, const std::string& text) {
    return askYesNo(host, title.c_str(), text.c_str());
}

bool askOkCancel(DialogHost* host, const char* title, const char* text) {
    return askBox(host, MessageBoxOkCancel, title, text);
}

bool askOkCancel(DialogHost* host, const std::string& title, const std::string& text) {
    return askOkCancel(host, title.c_str(), text.c_str());
}

void xdgOpen(const char* target) {
    if (DesktopOpenProcess* previous = g_desktopOpenProcess.record) {
        g_desktopOpenProcess.record = nullptr;
        delete previous;
    }
    auto* record = new DesktopOpenProcess;
    try {
        record->target = textOf(target);
    } catch (...) {
        delete record;
        throw;
    }
    g_desktopOpenProcess.record = record;

    const std::vector<std::string> args = {"xdg-open", record->target};
    std::vector<char*> argv = argumentArray(args);
    std::vector<char*> env = childEnvironment();
    const pid_t pid = fork();
    if (pid == 0) {
        execvpe(argv[0], argv.data(), env.data());
        _exit(255);
    }
    if (pid > 0 && watchChild(pid, record->watch)) {
        record->pid = pid;
    }
}

void xdgOpen(const std::string& target) {
    xdgOpen(target.c_str());
}
