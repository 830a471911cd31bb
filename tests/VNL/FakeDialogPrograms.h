// Fake /usr/bin/zenity and /usr/bin/kdialog for the dialog tests. The test process moves
// into a private mount namespace (root only) and lays an overlay over /usr/bin in which
// each dialog program is either a recording shell script or hidden. Everything else in
// /usr/bin stays visible, so the scripts' /bin/sh still works.
//
// A fake ignores SIGTERM when the control folder holds "stubborn", writes its environment
// to ctl("env") and then appends its call record ("=== <pid>", the program, one line per
// argument, "=== end"), so a call that calls() reports is complete and fully set up. Then,
// depending on the files in the control folder:
//   hold      waits until "release" exists, the control folder is gone or the process that
//             started it has ended (a crashed test leaves no fake behind)
//   output    is copied to standard output
//   exit      holds the exit status
// and finally appends its pid to ctl("finished").
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/TempFolder.h"

// True once this process has its own mount namespace; why says what is missing otherwise.
inline bool enterPrivateMounts(std::string& why) {
    static int state = 0;
    static std::string reason;
    if (state == 0) {
        state = -1;
        if (geteuid() != 0) {
            reason = "fake dialog programs need root for a private mount namespace";
        } else if (unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare(CLONE_NEWNS) failed: ") + strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("making mounts private failed: ") + strerror(errno);
        } else {
            state = 1;
        }
    }
    why = reason;
    return state == 1;
}

// Waits for a condition that the code under test brings about; fails after a generous cap
// rather than hanging the suite.
inline bool waitFor(const std::function<bool()>& condition, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "gave up waiting for " << what;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct FakeCall {
    int pid = 0;
    std::vector<std::string> args;  // program path first
};

class FakeDialogPrograms {
public:
    enum Program { Fake, Hidden };

    // Empty when the fakes are in place; otherwise why they cannot be.
    std::string install(Program zenity, Program kdialog) {
        std::string why;
        if (!enterPrivateMounts(why)) {
            return why;
        }
        if (mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "mode=0755") != 0) {
            return std::string("tmpfs mount failed: ") + strerror(errno);
        }
        m_tmpfs = true;
        for (const char* sub : {"upper", "work", "ctl"}) {
            mkdir((m_dir / sub).c_str(), 0755);
        }
        if (!place("zenity", zenity) || !place("kdialog", kdialog)) {
            return std::string("cannot create the fake programs: ") + strerror(errno);
        }
        const std::string options = "lowerdir=/usr/bin,upperdir=" + (m_dir / "upper") +
                                    ",workdir=" + (m_dir / "work");
        if (mount("overlay", "/usr/bin", "overlay", 0, options.c_str()) != 0) {
            return std::string("overlay mount over /usr/bin failed: ") + strerror(errno);
        }
        m_overlay = true;
        return std::string();
    }

    ~FakeDialogPrograms() {
        if (m_overlay) {
            umount2("/usr/bin", MNT_DETACH);
        }
        if (m_tmpfs) {
            umount2(m_dir.path().c_str(), MNT_DETACH);
        }
    }

    std::string ctl(const std::string& name) const { return m_dir / ("ctl/" + name); }
    void setFlag(const std::string& name, const std::string& contents = "") const {
        writeWholeFile(ctl(name), contents);
    }

    // Whether one of the call's arguments holds text.
    static bool holds(const FakeCall& call, const std::string& text) {
        for (const std::string& arg : call.args)
            if (arg.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<FakeCall> calls() const {
        std::vector<FakeCall> out;
        std::istringstream in(readWholeFile(ctl("calls")));
        std::string line;
        FakeCall current;
        bool open = false;
        while (std::getline(in, line)) {
            if (line == kEndOfCall) {
                if (open) out.push_back(std::move(current));
                open = false;
            } else if (line.rfind("=== ", 0) == 0) {
                current = FakeCall{std::stoi(line.substr(4)), {}};
                open = true;
            } else if (open) {
                current.args.push_back(line);
            }
        }
        return out;  // a record still being written is left out
    }

    // The arguments of the first call with an argument holding text; empty when none.
    std::vector<std::string> callSaying(const std::string& text) const {
        for (const FakeCall& call : calls())
            if (holds(call, text)) return call.args;
        return {};
    }
    // How many calls have an argument holding text.
    size_t callsSaying(const std::string& text) const {
        size_t n = 0;
        for (const FakeCall& call : calls()) n += holds(call, text) ? 1 : 0;
        return n;
    }

    bool waitForCalls(size_t n) const {
        return waitFor([&] { return calls().size() >= n; }, "the fake dialog program to start");
    }

    // Every call so far, one a line: its pid, whether it ran to its own end and its
    // arguments; for failure messages.
    std::string describeCalls() const {
        std::string out;
        for (const FakeCall& call : calls()) {
            out += std::to_string(call.pid) + (finished(call.pid) ? " ended:" : " did not end by itself:");
            for (const std::string& arg : call.args) out += " [" + arg + "]";
            out += "\n";
        }
        return out;
    }

    bool finished(int pid) const {
        std::istringstream in(readWholeFile(ctl("finished")));
        for (int p; in >> p;) {
            if (p == pid) return true;
        }
        return false;
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> out;
        std::istringstream in(readWholeFile(ctl("env")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    static constexpr const char* kEndOfCall = "=== end";

    bool place(const char* name, Program program) {
        const std::string path = m_dir / ("upper/" + std::string(name));
        if (program == Hidden) {
            return mknod(path.c_str(), S_IFCHR | 0000, makedev(0, 0)) == 0;  // overlay whiteout
        }
        const std::string c = m_dir / "ctl";
        writeWholeFile(path,
                       "#!/bin/sh\n"
                       "c='" + c + "'\n"
                       "[ -f \"$c/stubborn\" ] && trap '' TERM\n"
                       "tr '\\0' '\\n' < /proc/$$/environ > \"$c/env\"\n"
                       "{ echo \"=== $$\"; echo \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
                       " echo '" + std::string(kEndOfCall) + "'; } > \"$c/call.$$\"\n"
                       // One write, so the records of boxes shown at the same time do not mix.
                       "cat \"$c/call.$$\" >> \"$c/calls\" && rm -f \"$c/call.$$\"\n"
                       "if [ -f \"$c/hold\" ]; then\n"
                       "  while [ -d \"$c\" ] && [ ! -f \"$c/release\" ] && kill -0 $PPID 2>/dev/null; do\n"
                       "    sleep 0.02\n"
                       "  done\n"
                       "fi\n"
                       "[ -f \"$c/output\" ] && cat \"$c/output\"\n"
                       "{ echo $$ >> \"$c/finished\"; } 2>/dev/null\n"
                       "exit $(cat \"$c/exit\" 2>/dev/null || echo 0)\n");
        return chmod(path.c_str(), 0755) == 0;
    }

    TempFolder m_dir;
    bool m_tmpfs = false;
    bool m_overlay = false;
};

inline bool processGone(int pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}
