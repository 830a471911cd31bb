// Process set-up and diagnostics: the open-file limit, a one-time report of the machine
// and desktop written to the log, and the wall-clock seconds behind the timer rectifier.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "VNL/PlatformTools.h"

// Raises the open-file soft limit to 524288, or to the hard limit when that is lower (with
// a warning). The limits before and after and any failing limit call, which is survived,
// go to the log only: call it once the log is open.
void setMaxFileHandles();

// Wall-clock time in seconds (from the time of day); also stored in out.
double getTimeSeconds(double& out);

namespace varnel {

enum TimerMethod_t : int32_t {
    TIMER_METHOD_GETTIMEOFDAY = 0,
};

class System {
public:
    // The full report as information log lines, once per process; later calls do nothing.
    static void init(TimerMethod_t method);

    // Processor lines of the report; sets the processor clock when the file gives one.
    static void logCPUInfo(const vngstring& cpuInfoPath = "/proc/cpuinfo");
    static void logEndianness();
    // Floating-point self-test: floor and ceiling of a few values, halves and negatives.
    static bool mathAssessments();
    // The operating system's name; out is unchanged when the file gives none.
    static void readOSRelease(std::string& out, const vngstring& osReleasePath = "/etc/os-release");
    static void logMemoryFootprint();

    static bool isInitialised() { return systemInitialised; }
    static double getCpuMHz() { return cpuMHz; }
    static int32_t getActiveCores() { return activeCores; }
    static TimerMethod_t getTimerMethod() { return timerMethod; }

private:
    static std::atomic<int32_t> systemInitPending;
    static bool systemInitialised;
    static struct tm* startTime;
    static TimerMethod_t timerMethod;
    static double cpuMHz;
    static int32_t activeCores;
};

}  // namespace varnel

// Entry points without a caller, kept with the unit.
void systemNoOp();
int64_t systemReturnMinusOne();
