/*
 * Exercises the logger: a ConsoleLogger that opens a log file, the logInfo, logWarning and
 * logError calls that each write one line through the shared stream g_pluginStream, and a
 * fixed-size queue that queueLogLine fills and writeQueuedLogLines empties. Some tests read back
 * the file a logger wrote. Others point g_pluginStream at an ostringstream and set it back to null
 * afterwards, which the fixture's teardown checks through isLogOpen. Every line is parsed with one
 * regular expression into level, processor, thread id, clock and message, so all tests depend on
 * that line format. The queue tests cover order, thread stamps and drop counting, and use a forked
 * child under a seccomp filter to show that queueing makes no system call.
 */
#include "VNL/Log.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The separator written after the opening banner and before the closing line.
const std::string kDashes(79, '-');
// level : processor (16 bits) : thread id : clock : message
const std::regex kLine(R"(([IWE]):(\d+):(\d+):(-?\d+):(.*))");

// getline drops each newline and still returns a last piece with no newline, so the closing "@"
// becomes its own line.
std::vector<std::string> splitAtNewlines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The message part of a log line; fails the test when the line has not the log format.
std::string messageOf(const std::string& line, char level = 'I') {
    std::smatch parts;
    if (!std::regex_match(line, parts, kLine)) {
        ADD_FAILURE() << "not a log line: " << line;
        return std::string();
    }
    // Also checks the level letter and that the processor field fits in 16 bits.
    EXPECT_EQ(parts[1].str(), std::string(1, level));
    EXPECT_LE(std::stoul(parts[2].str()), 65535u);
    return parts[5].str();
}

// Finds the copies a logger saved of an earlier log: files named like the log plus "_", not the
// log itself.
std::vector<std::string> preservedCopies(const TempFolder& folder, const std::string& logName) {
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name != logName && name.rfind(logName + "_", 0) == 0) {
            copies.push_back(name);
        }
    }
    return copies;
}

class LogTest : public ::testing::Test {
protected:
    // Every test must leave no stream installed, either by destroying its logger or by setting
    // g_pluginStream back to null.
    void TearDown() override { EXPECT_FALSE(isLogOpen()) << "a test left a log stream installed"; }
    TempFolder folder;
};

}  // namespace

TEST_F(LogTest, FileHasOpeningBannerLinesAndClosingMarker) {
    const std::string path = folder / "Standalone.log";
    auto logger = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(logger->open(path));
    EXPECT_TRUE(logger->isGood());
    EXPECT_TRUE(isLogOpen());
    logInfo("count ", 42, " on ", true, " ratio ", 0.5);
    logWarning("careful");
    logError("broken ", -3);
    logger.reset();
    EXPECT_FALSE(isLogOpen());

    const std::string text = readWholeFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '@') << "clean close ends with @ and no newline";

    const std::vector<std::string> lines = splitAtNewlines(text);
    // Nine lines: stream address, path with open time, dashes, the three messages, dashes, close
    // time, and "@".
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(std::regex_match(messageOf(lines[0]), std::regex("g_pluginStream:0x[0-9a-f]+")));
    // The path's regex metacharacters are escaped before matching. The open time separates hours,
    // minutes and seconds with underscores; the close time uses colons.
    EXPECT_TRUE(std::regex_match(
        messageOf(lines[1]),
        std::regex(std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   R"( opened on: \w{3} \w{3} [ \d]\d \d\d_\d\d_\d\d \d{4} BUILD:\w{3} [ \d]\d \d{4})")))
        << lines[1];
    EXPECT_EQ(messageOf(lines[2]), kDashes);
    EXPECT_EQ(messageOf(lines[3]), "count 42 on 1 ratio 0.5");
    EXPECT_EQ(messageOf(lines[4], 'W'), "careful");
    EXPECT_EQ(messageOf(lines[5], 'E'), "broken -3");
    EXPECT_EQ(messageOf(lines[6]), kDashes);
    EXPECT_TRUE(std::regex_search(messageOf(lines[7]),
                                  std::regex(R"( closed on: \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$)")))
        << lines[7];
    EXPECT_EQ(lines[8], "@");
    EXPECT_TRUE(preservedCopies(folder, "Standalone.log").empty());
}

TEST_F(LogTest, UncleanPreviousLogIsCopiedBeforeTruncation) {
    struct Case {
        const char* previous;  // null: no previous file
        bool copied;
    };
    // A copy is kept only when the previous file is not empty and does not end with the "@" that a
    // clean close writes.
    const Case cases[] = {
        {nullptr, false},
        {"", false},
        {"I:0:1:2:old line\n@", false},
        {"I:0:1:2:old line\n", true},  // cut short after a line end
        {"I:0:1:2:old li", true},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        const std::string path = dir / "test_VST3.log";
        if (c.previous != nullptr) {
            writeWholeFile(path, c.previous);
        }
        {
            ConsoleLogger logger;
            ASSERT_TRUE(logger.open(path));
        }
        const std::vector<std::string> copies = preservedCopies(dir, "test_VST3.log");
        if (!c.copied) {
            EXPECT_TRUE(copies.empty()) << (c.previous ? c.previous : "(none)");
            continue;
        }
        ASSERT_EQ(copies.size(), 1u) << c.previous;
        // The copy is named after the log plus "_" and the open time with underscores, ending in
        // ".log".
        EXPECT_TRUE(std::regex_match(copies[0],
                                     std::regex(R"(test_VST3\.log_\w{3} \w{3} [ \d]\d \d\d_\d\d_\d\d \d{4}\.log)")))
            << copies[0];
        // The copy holds the previous bytes exactly, and the new log is truncated.
        EXPECT_EQ(readWholeFile(dir / copies[0]), c.previous);
        EXPECT_EQ(readWholeFile(path).find("old"), std::string::npos) << "the new log starts empty";
    }
}

TEST_F(LogTest, UnopenableFileFailsAndDropsLines) {
    auto logger = std::make_unique<ConsoleLogger>();
    // Opening fails when the folder is missing, and no folder is created; a line logged meanwhile
    // goes nowhere.
    EXPECT_FALSE(logger->open(folder / "missing/folder/x.log"));
    EXPECT_FALSE(logger->isGood());
    logInfo("dropped");
    logger.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(LogTest, LinesWithoutLogAndAfterItsLoggerAreDropped) {
    // Logging with no stream installed must simply do nothing.
    logError("nothing open");  // must not crash
    const std::string path = folder / "late.log";
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
    }
    // Once the logger is destroyed, a later line does not reach its file.
    const std::string closed = readWholeFile(path);
    logInfo("too late");
    EXPECT_EQ(readWholeFile(path), closed);
}

TEST_F(LogTest, ReplacingTheLoggerMovesTheStream) {
    auto first = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(first->open(folder / "a.log"));
    // The first logger is destroyed before the second opens, so "to b" can only go to b.log.
    first.reset();
    auto second = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(second->open(folder / "b.log"));
    logInfo("to b");
    second.reset();
    EXPECT_EQ(readWholeFile(folder / "a.log").find("to b"), std::string::npos);
    // Searching for ":to b\n" checks that the message ends a whole log line.
    EXPECT_NE(readWholeFile(folder / "b.log").find(":to b\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
    std::ostringstream capture;
    g_pluginStream = &capture;
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                logInfo("thread ", t, " line ", i, " ", std::string(40, static_cast<char>('a' + t)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    g_pluginStream = nullptr;

    const std::vector<std::string> lines = splitAtNewlines(capture.str());
    // Each call must yield exactly one line. A line mixed with another thread's text would fail
    // the backreference, which requires all forty letters to be the same.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex body(R"(thread (\d) line \d+ ([a-d])\2{39})");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(messageOf(line), body)) << line;
    }
}

// Whatever bytes a message carries, its line stays one readable line: printable text and
// UTF-8 as they are, everything else escaped.
TEST_F(LogTest, MessageBytesThatAreNotTextAreEscaped) {
    const struct {
        std::string message;
        std::string written;
    } cases[] = {
        {"plain text: 100% {ok} ~", "plain text: 100% {ok} ~"},
        {"tab\tstays", "tab\tstays"},
        {"Grüße, ½, €, 𝄞", "Grüße, ½, €, 𝄞"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"two\nlines\r", "two\\x0Alines\\x0D"},
        {"esc\x1b[31m del\x7f", "esc\\x1B[31m del\\x7F"},
        {"back\\slash \\x41", "back\\\\slash \\\\x41"},
        {"latin-1 \xe9t\xe9", "latin-1 \\xE9t\\xE9"},
        {"c1 \xc2\x85 nbsp \xc2\xa0", "c1 \\xC2\\x85 nbsp \xc2\xa0"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xF4\\x90\\x80\\x80"},
        {"\xff\xfe{\"bad\": 1}", "\\xFF\\xFE{\"bad\": 1}"},
    };
    // Backslashes are doubled so escapes stay unambiguous. Control bytes, C1 controls and invalid
    // UTF-8 (overlong, surrogate, cut short, above U+10FFFF) are written byte by byte as uppercase
    // \xHH, while valid UTF-8 such as the no-break space is kept.
    for (const auto& c : cases) {
        std::ostringstream capture;
        g_pluginStream = &capture;
        logError("preferences: ", c.message);
        g_pluginStream = nullptr;
        const std::vector<std::string> lines = splitAtNewlines(capture.str());
        // One line per message shows that newline and carriage return were escaped rather than
        // written.
        ASSERT_EQ(lines.size(), 1u) << c.written;
        EXPECT_EQ(messageOf(lines[0], 'E'), "preferences: " + c.written);
    }
}

TEST_F(LogTest, QueuedLinesKeepTheirThreadAndGoBeforeTheNextLine) {
    const std::string path = folder / "queued.log";
    auto logger = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(logger->open(path));
    uint64_t audioThread = 0;
    std::thread audio([&] {
        // The thread id is taken with pthread_self and later compared with the third field of each
        // queued line.
        audioThread = static_cast<uint64_t>(pthread_self());
        queueLogLine(LogLevel::Info, "start_processing()");
        queueLogLine(LogLevel::Error, "engine error:", -4, " of ", 7u, " ", nullptr, true);
        // A text longer than kQueuedLogText is cut to that length when queued.
        queueLogLine(LogLevel::Info, std::string(kQueuedLogText + 10, 'x'));
    });
    audio.join();
    // The queuing thread does not write its lines. They go out just before the next written line,
    // here "main", so the drain below finds nothing.
    EXPECT_EQ(readWholeFile(path).find("start_processing()"), std::string::npos) << "written later, not by the queuer";
    logInfo("main");
    writeQueuedLogLines();  // nothing left
    // Queued just before the logger closes, and written before the closing dashes.
    queueLogLine(LogLevel::Warning, "at the close");
    logger.reset();

    std::vector<std::string> lines = splitAtNewlines(readWholeFile(path));
    // Eleven lines: three banner lines, three queued lines, "main", the close warning, dashes,
    // close time, and "@".
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(messageOf(lines[3]), "start_processing()");
    EXPECT_EQ(messageOf(lines[4], 'E'), "engine error:-4 of 7 1");
    EXPECT_EQ(messageOf(lines[5]), std::string(kQueuedLogText, 'x')) << "cut at the queue's line length";
    for (size_t n = 3; n <= 5; ++n) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[n], parts, kLine));
        EXPECT_EQ(parts[3].str(), std::to_string(audioThread)) << "stamped with the thread that queued it";
    }
    // Processor time never runs back down the file (a queued line shows it as written out).
    long previous = 0;
    // The trailing "@" is excluded because it has no log format.
    for (const std::string& line : std::vector<std::string>(lines.begin(), lines.end() - 1)) {  // not the "@"
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, kLine)) << line;
        EXPECT_GE(std::stol(parts[4].str()), previous) << line;
        previous = std::stol(parts[4].str());
    }
    EXPECT_EQ(messageOf(lines[6]), "main");
    EXPECT_EQ(messageOf(lines[7], 'W'), "at the close");
    EXPECT_EQ(messageOf(lines[8]), kDashes);
}

#if defined(__x86_64__)
// The architecture value the filter compares with seccomp_data.arch; zero means no filter is
// written and the test skips.
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// From here on the calling process is killed at any system call but exit_group.
bool forbidSystemCalls() {
    // Loads the architecture and kills on a mismatch, then loads the call number, allows
    // exit_group and kills on every other call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // PR_SET_NO_NEW_PRIVS is set first so an unprivileged process may install the filter; if
    // either call fails, the function returns false.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// An audio thread queues its lines without a system call: a child process queues them
// under a filter that kills it at its first one.
TEST_F(LogTest, QueueingALineMakesNoSystemCall) {
    if (kAuditArch == 0) {
        GTEST_SKIP() << "no system-call filter written for this processor";
    }
    std::ostringstream capture;
    g_pluginStream = &capture;
    // Every place of the queue used once, so the child touches nothing for the first time.
    for (size_t n = 0; n < kQueuedLogLines; ++n) {
        queueLogLine(LogLevel::Info, "before ", n);
    }
    // Draining before the fork leaves the child an empty queue whose slots have all been used
    // once.
    writeQueuedLogLines();
    const pid_t child = fork();
    if (child == 0) {
        if (!forbidSystemCalls()) {
            // Exit code 2 tells the parent the filter could not be installed, and the parent then
            // skips the test.
            syscall(SYS_exit_group, 2);
        }
        queueLogLine(LogLevel::Info, "start_processing()");
        queueLogLine(LogLevel::Error, "engine error:", -4, " of ", 7u, " ", true);
        // Ends through the one allowed call, without the exit handlers that std::exit would run.
        syscall(SYS_exit_group, 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    g_pluginStream = nullptr;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "this system does not let a process filter its system calls";
    }
    // A kill by signal means the child made a system call while queueing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) + ": a system call was made"
                                : "ended with " + std::to_string(status));
}

TEST_F(LogTest, AFullQueueDropsLinesAndTellsHowMany) {
    std::ostringstream capture;
    g_pluginStream = &capture;
    // Five lines past capacity: the first kQueuedLogLines are kept and five are dropped.
    for (size_t n = 0; n < kQueuedLogLines + 5; ++n) {
        queueLogLine(LogLevel::Info, "line ", n);
    }
    // The drain writes the kept lines, then a warning giving the drop count.
    writeQueuedLogLines();
    // Room again once written out.
    queueLogLine(LogLevel::Info, "after");
    writeQueuedLogLines();
    g_pluginStream = nullptr;
    // With no stream installed the queued line is not written, so the capture holds
    // kQueuedLogLines + 2 lines.
    queueLogLine(LogLevel::Info, "no log open");
    writeQueuedLogLines();

    const std::vector<std::string> lines = splitAtNewlines(capture.str());
    ASSERT_EQ(lines.size(), kQueuedLogLines + 2);
    for (size_t n = 0; n < kQueuedLogLines; ++n) {
        EXPECT_EQ(messageOf(lines[n]), "line " + std::to_string(n));
    }
    EXPECT_EQ(messageOf(lines[kQueuedLogLines], 'W'), "5 log lines dropped: the queue was full");
    EXPECT_EQ(messageOf(lines[kQueuedLogLines + 1]), "after");
}

TEST_F(LogTest, LinesQueuedFromManyThreadsArriveInOrderOrAreCounted) {
    std::ostringstream capture;
    g_pluginStream = &capture;
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                queueLogLine(LogLevel::Info, "thread ", t, " line ", i);
            }
        });
    }
    // Drains while the producers queue, so the queue fills and empties in turn and drops can
    // happen.
    std::thread writer([&] {
        while (!done) {
            writeQueuedLogLines();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    done = true;
    writer.join();
    // A last drain after the writer stops picks up whatever remains.
    writeQueuedLogLines();
    g_pluginStream = nullptr;

    // Every line arrives whole and in its thread's order, or is counted as dropped.
    size_t written = 0;
    size_t dropped = 0;
    int next[kThreads] = {};
    const std::regex body(R"(thread (\d) line (\d+))");
    const std::regex drops(R"((\d+) log lines dropped: the queue was full)");
    for (const std::string& line : splitAtNewlines(capture.str())) {
        std::smatch parts;
        // The level comes from the line's first character, because the drop notices are warnings.
        const std::string message = messageOf(line, line.empty() ? 'I' : line[0]);
        if (std::regex_match(message, parts, drops)) {
            dropped += std::stoul(parts[1].str());
        } else if (std::regex_match(message, parts, body)) {
            const int t = std::stoi(parts[1].str());
            const int i = std::stoi(parts[2].str());
            // Within one thread the indices must rise; gaps are allowed where lines were dropped.
            EXPECT_GE(i, next[t]) << line;
            next[t] = i + 1;
            ++written;
        } else {
            ADD_FAILURE() << line;
        }
    }
    // Each queued line is either written or counted in a drop notice.
    EXPECT_EQ(written + dropped, size_t(kThreads * kLines));
}
