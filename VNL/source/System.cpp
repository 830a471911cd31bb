/*
 * Provides process-level setup and reporting on Linux: raising the open-file limit, a one-time
 * System initialization, reading the OS release name and logging memory totals. Initialization
 * logs the machine, the CPU, the byte order, sample random numbers and a floor/ceil check. System
 * keeps its results in static fields, so cpuMHz and activeCores are filled by init and shared by
 * every later reader. init calls logCPUInfo, logEndianness and mathAssessments in that order,
 * while readOSRelease and logMemoryFootprint stand alone.
 */
#include "VNL/System.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "VNL/Log.h"
#include "VNL/PlatformTools.h"
#include "VNL/TextEncoding.h"

namespace {

constexpr rlim_t kWantedFileHandles = 0x80000;  // 524288

// Limits print as 32-bit signed numbers, so an unlimited limit reads -1.
int32_t limitText(rlim_t limit) {
    return static_cast<int32_t>(limit);
}

}  // namespace

// Only the soft limit changes: it rises toward kWantedFileHandles, never above the hard limit, and
// is never lowered. With soft 1024 and hard 4096 it becomes 4096 and a warning follows; with an
// unlimited hard limit it becomes 524288.
void setMaxFileHandles() {
    struct rlimit limits {};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        logError("getrlimit(): ", strerror(errno));
        return;
    }
    std::ostringstream line;
    line << "SetFileLimits before " << limitText(limits.rlim_cur) << " " << limitText(limits.rlim_max) << " ";
    // Greater than wanted minus 1 means a soft limit already at 524288 or above, which is left
    // alone.
    if (limits.rlim_cur > kWantedFileHandles - 1) {
        logInfo(line.str(), "No need to change anything");
        return;
    }
    // Asking for more than the hard limit would fail: take what the hard limit allows.
    rlim_t wanted = kWantedFileHandles;
    const bool hardLimitLower = limits.rlim_max != RLIM_INFINITY && limits.rlim_max < wanted;
    if (hardLimitLower) {
        wanted = limits.rlim_max;
    }
    if (wanted > limits.rlim_cur) {
        limits.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
            logError("setrlimit(): ", strerror(errno));
        }
    }
    // Reads the limits back so the log shows what the kernel actually holds, also after a failed
    // setrlimit.
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        logError("getrlimit(): ", strerror(errno));
        return;
    }
    logInfo(line.str(), "setMaxFileHandles after ", limitText(limits.rlim_cur), " ", limitText(limits.rlim_max));
    if (hardLimitLower) {
        logWarning("setMaxFileHandles: the hard limit ", limitText(limits.rlim_max), " is below ",
                   limitText(kWantedFileHandles), "; open files are limited to ", limitText(limits.rlim_cur));
    }
}

// Stores the seconds in out and returns the same value.
double getTimeSeconds(double& out) {
    out = getTimeMs() / 1000.0;
    return out;
}

void systemNoOp() {}

int64_t systemReturnMinusOne() {
    return -1;
}

namespace varnel {

// Starts at 1, and the first init swaps it to 0. Every later call, concurrent or not, returns at
// once without waiting for the first to finish.
std::atomic<int32_t> System::systemInitPending{1};
bool System::systemInitialised = false;
// Points at the C library's static localtime result, which any later localtime call in the process
// overwrites.
struct tm* System::startTime = nullptr;
TimerMethod_t System::timerMethod = TIMER_METHOD_GETTIMEOFDAY;
double System::cpuMHz = 0.0;
int32_t System::activeCores = 1;

void System::init(TimerMethod_t method) {
    int32_t pending = 1;
    if (!systemInitPending.compare_exchange_strong(pending, 0)) {
        return;
    }
    systemInitialised = true;
    const time_t started = time(nullptr);
    startTime = localtime(&started);
    timerMethod = method;

    struct utsname names {};
    if (uname(&names) != 0) {
        logError("Failed to get system info");
    } else {
        logInfo("System : ", names.sysname);
        logInfo("Node   : ", names.nodename);
        logInfo("Release: ", names.release);
        logInfo("Version: ", names.version);
        logInfo("Machine: ", names.machine);
    }
    // Counts the cores online at this moment, as sysconf reports them.
    activeCores = int32_t(sysconf(_SC_NPROCESSORS_ONLN));

    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE",
                             "GDMSESSION", "TERM"}) {
        if (const char* value = getenv(name)) {
            logInfo(name, ": ", value);
        }
    }

    logInfo("TIMER METHOD: gettimeofday()");
    timerMethod = TIMER_METHOD_GETTIMEOFDAY;  // the only clock this platform uses

    logCPUInfo();
    logEndianness();

    // The seed is the current second, so two processes started in the same second draw the same
    // numbers. With deterministic random on, all four values print 0.
    seedRandom(int(time(nullptr)));
    const double r0 = randomUnit(), r1 = randomUnit(), r2 = randomUnit(), r3 = randomUnit();
    logInfo("Testing random numbers: ", r0, " ", r1, " ", r2, " ", r3);

    logInfo("Math assessments--------");
    if (mathAssessments()) {
        logInfo("Math assessments passed");
    } else {
        logInfo("Math assessments FAILED!!!!");
    }
    logInfo("Initialising System Done!");
}

void System::logCPUInfo(const vngstring& cpuInfoPath) {
    std::map<std::string, std::string> fields;
    // Lines are split at their first ':' and trimmed. A file that repeats its keys for each
    // processor keeps only the last processor's values, because later entries overwrite earlier
    // ones.
    if (readKeyValueFile(cpuInfoPath, fields, ':', false)) {
        const auto mhz = fields.find("cpu MHz");
        if (mhz != fields.end()) {
            // cpuMHz keeps its old value only when the text is empty. Otherwise it takes whatever
            // parses, even from text that is only partly numeric.
            stringToDouble(mhz->second.c_str(), cpuMHz);
            logInfo("cpu MHz:", mhz->second);
            // operator[] inserts an empty value for a missing key, so an absent field logs as
            // empty.
            logInfo("model name:", fields["model name"]);
            logInfo("flags:", fields["flags"]);
        } else {
            logInfo("------/proc/cpuinfo is in a different format, logging fields out of order");
            for (const auto& [key, value] : fields) {
                logInfo(key, ":", value);
            }
            logInfo("------");
        }
    }
    logInfo("Detecting CPU speed: ", cpuMHz, " MHz");
    logInfo("Active cores : ", activeCores);
}

void System::logEndianness() {
    logInfo(isLittleEndian() ? "System: Little Endian" : "System: Big Endian");
}

bool System::mathAssessments() {
    struct Case {
        float x;
        int floor;
        float ceil;
    };
    // volatile keeps the compiler from folding the test away.
    static const volatile Case cases[] = {
        {4.5623f, 4, 5.0f},         {-3.14159f, -4, -3.0f},       {-4.5623f, -5, -4.0f},
        {65536.5f, 65536, 65537.0f}, {-65536.5f, -65537, -65536.0f}, {-0.4f, -1, 0.0f},
        {-0.5f, -1, 0.0f},          {-0.6f, -1, 0.0f},
    };
    // floor rounds toward negative infinity, so -0.4 must give -1, and ceil(-0.4) gives -0.0,
    // which compares equal to 0.0. The && chain stops checking after the first mismatch.
    bool passed = true;
    for (const volatile Case& c : cases) {
        const float x = c.x;
        passed = passed && static_cast<int>(std::floor(x)) == c.floor;
        passed = passed && std::ceil(x) == c.ceil;
    }
    return passed;
}

// PRETTY_NAME wins over VERSION, and an empty value counts as absent. Surrounding double quotes
// are removed, so a quoted Example 1 becomes Example 1, and a value made of one quote character
// becomes empty. out is left as it was when the file is unreadable or neither key has a value.
void System::readOSRelease(std::string& out, const vngstring& osReleasePath) {
    std::map<std::string, std::string> fields;
    if (!readKeyValueFile(osReleasePath, fields, '=', false)) {
        return;
    }
    for (const char* key : {"PRETTY_NAME", "VERSION"}) {
        const auto found = fields.find(key);
        if (found == fields.end() || found->second.empty()) {
            continue;
        }
        const std::string& value = found->second;
        if (value.front() == '"' && value.back() == '"') {
            const size_t closing = value.rfind('"');
            out = closing > 0 ? value.substr(1, closing - 1) : std::string();
        } else {
            out = value;
        }
        return;
    }
}

void System::logMemoryFootprint() {
    struct sysinfo info {};
    // info starts zeroed, so if sysinfo fails every figure prints 0.
    sysinfo(&info);
    const auto megabytes = [&info](unsigned long amount) {
        // Amounts come in units of mem_unit bytes, multiplied in 64 bits before dividing. 4194304
        // units of 4096 bytes give 16384 MB.
        return unsigned(uint64_t(amount) * info.mem_unit / 1048576u);
    };
    // Paging file: swap. Virtual memory: physical memory and swap together.
    const unsigned totalPhysical = megabytes(info.totalram);
    const unsigned freePhysical = megabytes(info.freeram);
    const unsigned totalPaging = megabytes(info.totalswap);
    const unsigned freePaging = megabytes(info.freeswap);
    const unsigned totalVirtual = totalPhysical + totalPaging;
    const unsigned freeVirtual = freePhysical + freePaging;
    // The C library keeps no separate small-block heap and one process heap.
    const unsigned long smallBlockThreshold = 0;
    const unsigned long processHeaps = 1;

    char text[768];
    snprintf(text, sizeof text,
             "\nCurrent Memory footprint:\n"
             "%u total Mbytes of physical memory.\n"
             "%u free  Mbytes of physical memory.\n\n"
             "%u total Mbytes of paging file.\n"
             "%u free  Mbytes of paging file.\n\n"
             "%u total Mbytes of virtual memory.\n"
             "%u free  Mbytes of virtual memory.\n"
             "get_sbh_threshold:%lu"
             "\ndistincs process heaps:%lu"
             "\n",
             totalPhysical, freePhysical, totalPaging, freePaging, totalVirtual, freeVirtual,
             smallBlockThreshold, processHeaps);
    logInfo(text);
}

}  // namespace varnel
