/*
 * Exercises varnel::System by pointing g_pluginStream at a string and checking the log lines it
 * receives. The checks cover the full init report and its section order, cpuinfo parsing with and
 * without a clock field, endianness, the memory footprint line, os-release parsing and the
 * wall-clock helper. The open-file limit test runs setMaxFileHandles in a helper child started
 * under prlimit, so each case begins from chosen soft and hard limits and the test process's own
 * limits stay as they were. A CapturedLog must outlive the calls it records.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "HelperProcess.h"
#include "../support/TempFolder.h"
#include "VNL/Log.h"
#include "VNL/System.h"

namespace {

// Collects the log lines written while it exists.
class CapturedLog {
public:
    // exchange keeps the stream that was there before, and the destructor puts it back, so a
    // capture restores any earlier one.
    CapturedLog() { m_previous = g_pluginStream.exchange(&m_text); }
    ~CapturedLog() { g_pluginStream.store(m_previous); }

    // The messages without their "I:cpu:thread:clock:" prefixes, "I"/"W"/"E" kept in front.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::istringstream in(m_text.str());
        std::string line;
        while (std::getline(in, line)) {
            // Skips the first four colons: for "I:0:12:34.5:text" the loop ends on the colon
            // before "text", giving "Itext". Lines with fewer than four colons are kept whole, and
            // colons inside the message text are untouched.
            size_t at = line.find(':');
            for (int colon = 1; colon < 4 && at != std::string::npos; ++colon) {
                at = line.find(':', at + 1);
            }
            out.push_back(at == std::string::npos ? line : line.substr(0, 1) + line.substr(at + 1));
        }
        return out;
    }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::ostream* m_previous = nullptr;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t indexOfPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind from position 0 can only match at the start, so this is a prefix test; npos means
        // no line starts with the prefix.
        if (lines[i].rfind(prefix, 0) == 0) return i;
    }
    return std::string::npos;
}

// Runs the whole report on this machine and shows it in the test output.
TEST(SystemReport, RunsOnceAndPrintsItsSections) {
    std::vector<std::string> report;
    {
        CapturedLog log;
        // The capture scope closes before the checks, so g_pluginStream is restored whatever they
        // find.
        varnel::System::init(varnel::TIMER_METHOD_GETTIMEOFDAY);
        report = log.messages();
        std::cout << log.text();
    }
    ASSERT_TRUE(varnel::System::isInitialised());
    const char* sections[] = {"ISystem : ",
                              "INode   : ",
                              "IRelease: ",
                              "IVersion: ",
                              "IMachine: ",
                              "ITIMER METHOD: gettimeofday()",
                              "IDetecting CPU speed: ",
                              "IActive cores : ",
                              "ISystem: Little Endian",
                              "ITesting random numbers: ",
                              "IMath assessments--------",
                              "IMath assessments passed",
                              "IInitialising System Done!"};
    // Each section must be present and sit at or after the one before, so the list order is the
    // order init writes them in.
    size_t previous = 0;
    for (const char* section : sections) {
        const size_t at = indexOfPrefix(report, section);
        ASSERT_NE(at, std::string::npos) << "missing: " << section;
        EXPECT_GE(at, previous) << section << " out of order";
        previous = at;
    }
    EXPECT_EQ(report[indexOfPrefix(report, "ISystem : ")], "ISystem : Linux");
    EXPECT_EQ(report[indexOfPrefix(report, "IActive cores : ")],
              "IActive cores : " + std::to_string(varnel::System::getActiveCores()));
    EXPECT_GE(varnel::System::getActiveCores(), 1);

    // 25 is the length of "ITesting random numbers: ", so parsing starts at the first number;
    // exactly four values in [0, 1] are expected.
    std::istringstream randoms(report[indexOfPrefix(report, "ITesting random numbers: ")].substr(25));
    int count = 0;
    for (double r; randoms >> r; ++count) {
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1.0);
    }
    EXPECT_EQ(count, 4);

    // A second init on an initialised system writes nothing at all.
    CapturedLog again;
    varnel::System::init(varnel::TIMER_METHOD_GETTIMEOFDAY);
    EXPECT_EQ(again.text(), "");
}

TEST(SystemReport, CpuInfoWithoutClockIsDumpedInKeyOrder) {
    TempFolder dir;
    // This input has no "cpu MHz" field, so the parser announces another format and dumps fields
    // in key order. Of the two "processor" entries only the later value, 1, is logged. The speed
    // line uses whatever getCpuMHz then holds, so it is read to build the expected text.
    writeWholeFile(dir / "cpuinfo", "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\nprocessor\t: 1\n\n");
    CapturedLog log;
    varnel::System::logCPUInfo(dir / "cpuinfo");
    std::ostringstream mhz;
    mhz << varnel::System::getCpuMHz();
    const std::vector<std::string> expected = {
        "I------/proc/cpuinfo is in a different format, logging fields out of order",
        "IBogoMIPS:50.00",
        "IFeatures:fp asimd",
        "Iprocessor:1",
        "I------",
        "IDetecting CPU speed: " + mhz.str() + " MHz",
        "IActive cores : " + std::to_string(varnel::System::getActiveCores()),
    };
    EXPECT_EQ(log.messages(), expected);
}

TEST(SystemReport, CpuInfoWithClock) {
    TempFolder dir;
    // With a "cpu MHz" field the speed comes from it (1234.5), and the log lists cpu MHz, model
    // name and flags in that order, not in file order.
    writeWholeFile(dir / "cpuinfo", "model name\t: Test CPU\ncpu MHz\t\t: 1234.5\nflags\t\t: fpu sse\n");
    CapturedLog log;
    varnel::System::logCPUInfo(dir / "cpuinfo");
    EXPECT_EQ(varnel::System::getCpuMHz(), 1234.5);
    const std::vector<std::string> lines = log.messages();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Icpu MHz:1234.5");
    EXPECT_EQ(lines[1], "Imodel name:Test CPU");
    EXPECT_EQ(lines[2], "Iflags:fpu sse");
    EXPECT_EQ(lines[3], "IDetecting CPU speed: 1234.5 MHz");
}

TEST(SystemReport, EndiannessAndMathAssessments) {
    CapturedLog log;
    varnel::System::logEndianness();
    EXPECT_TRUE(contains(log.messages(), "ISystem: Little Endian"));
    EXPECT_TRUE(varnel::System::mathAssessments());
}

TEST(SystemReport, MemoryFootprintIsOneLine) {
    CapturedLog log;
    varnel::System::logMemoryFootprint();
    const std::string text = log.text();
    // The whole report is a single info message, starting with the "I:" prefix and ending in its
    // only newline.
    EXPECT_EQ(text.rfind("I:", 0), 0u);
    // The report's line breaks are escaped: the log keeps one line per message.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // These fragments fix the field labels and their exact spelling and spacing as the report
    // writes them.
    EXPECT_NE(text.find(":\\x0ACurrent Memory footprint:\\x0A"), std::string::npos);
    EXPECT_NE(text.find(" total Mbytes of physical memory.\\x0A"), std::string::npos);
    EXPECT_NE(text.find(" free  Mbytes of virtual memory.\\x0Aget_sbh_threshold:"), std::string::npos);
    EXPECT_NE(text.find("\\x0Adistincs process heaps:"), std::string::npos);
}

TEST(SystemReport, OsReleaseName) {
    struct Case {
        const char* file;
        const char* expected;
    };
    // A quoted PRETTY_NAME loses its quotes, but a lone opening quote is kept. An empty
    // PRETTY_NAME falls back to VERSION, a bare quote gives an empty name, and a file with neither
    // leaves the output untouched.
    const Case cases[] = {
        {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=\"half quoted\n", "\"half quoted"},
        {"PRETTY_NAME=plain\n", "plain"},
        {"PRETTY_NAME=\nVERSION=\"12 (bookworm)\"\n", "12 (bookworm)"},
        {"PRETTY_NAME=\"\n", ""},
        {"NAME=nothing useful\n", "unchanged"},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        writeWholeFile(dir / "os-release", c.file);
        std::string out = "unchanged";
        varnel::System::readOSRelease(out, dir / "os-release");
        EXPECT_EQ(out, c.expected) << c.file;
    }
    std::string out = "unchanged";
    // A missing file also leaves the string as it was.
    varnel::System::readOSRelease(out, dir / "missing");
    EXPECT_EQ(out, "unchanged");
}

TEST(SystemReport, TimeSecondsAreStoredAndReturned) {
    double stored = 0.0;
    // The returned time must equal the value written to the argument.
    const double seconds = getTimeSeconds(stored);
    EXPECT_EQ(seconds, stored);
    EXPECT_GT(seconds, 1.6e9);  // later than 2020
}

// ---- Open-file limit, checked in a child started under prlimit ------------------------

// The log lines go to standard output after the limits, so the test sees that nothing
// else was written there.
HelperRegistration raiseLimit("setMaxFileHandles", [] {
    // Runs in the child. It captures the log of setMaxFileHandles, then prints "now soft hard"
    // followed by the captured messages, so the parent can compare standard output from its first
    // byte.
    std::vector<std::string> lines;
    {
        CapturedLog log;
        setMaxFileHandles();
        lines = log.messages();
    }
    struct rlimit limits {};
    getrlimit(RLIMIT_NOFILE, &limits);
    printf("now %lld %lld\n", (long long)limits.rlim_cur, (long long)limits.rlim_max);
    for (const std::string& line : lines) printf("%s\n", line.c_str());
});

long long systemFileCap() {
    // Kernel ceiling for RLIMIT_NOFILE; if the file can't be read this returns 0, and every case
    // is then skipped.
    std::ifstream in("/proc/sys/fs/nr_open");
    long long cap = 0;
    in >> cap;
    return cap;
}

TEST(OpenFileLimit, RaisedInChildUnderPrlimit) {
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    if (const std::string why = helperStartProblem(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        long long soft, hard;
        std::string out;
        bool warns;
    };
    // Each case gives the limits prlimit starts the child with and the expected start of its
    // output. A hard limit below 524288 raises soft to hard and warns; a hard limit at 524288 or
    // above sets soft to 524288 and keeps hard; soft already at 524288 changes nothing.
    const Case cases[] = {
        // Hard limit below the wanted 524288: raised as far as it goes, with a warning.
        {1024, 20000, "now 20000 20000\nISetFileLimits before 1024 20000 setMaxFileHandles after 20000 20000\n", true},
        {20000, 20000, "now 20000 20000\nISetFileLimits before 20000 20000 setMaxFileHandles after 20000 20000\n", true},
        {524287, 524288, "now 524288 524288\nISetFileLimits before 524287 524288 setMaxFileHandles after 524288 524288\n", false},
        {1024, 1048576, "now 524288 1048576\nISetFileLimits before 1024 1048576 setMaxFileHandles after 524288 1048576\n", false},
        {524288, 1048576, "now 524288 1048576\nISetFileLimits before 524288 1048576 No need to change anything\n", false},
    };
    const std::string warning = "WsetMaxFileHandles: the hard limit ";
    const long long cap = systemFileCap();
    for (const Case& c : cases) {
        const std::string limit = "--nofile=" + std::to_string(c.soft) + ":" + std::to_string(c.hard);
        SCOPED_TRACE(limit);
        // prlimit can't set a hard limit above nr_open, so such cases are skipped rather than
        // failed.
        if (c.hard > cap) {
            std::cout << "skipped " << limit << ": above the system's cap " << cap << "\n";
            continue;
        }
        const HelperResult r = runHelper("setMaxFileHandles", {"/usr/bin/prlimit", limit});
        // A failure of prlimit itself shows as exit status 1, no helper output and prlimit named
        // in standard error.
        if (r.exitedWith(1) && r.out.empty() && r.err.find("prlimit") != std::string::npos) {
            std::cout << "skipped " << limit << ": " << r.err;  // no right to raise the hard limit
            continue;
        }
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        // The limits are the log's: nothing on standard output before them, nothing on
        // standard error.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        // The warning is found by its prefix anywhere in the output, after the limit lines.
        EXPECT_EQ(r.out.find(warning) != std::string::npos, c.warns) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
