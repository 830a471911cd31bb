// The standalone engine's audio format (DSPInfo), its one context (Instance) and the idle
// generators the context ticks. Every module, device and thread reads the current format
// through its context.
#pragma once

#include <cstdint>
#include <vector>

#include "VNL/Threads.h"
#include "VNL/TimerRectifier.h"

namespace varnel {

// The audio format with the values derived from it, computed once per format change so
// that the render thread never derives them itself.
class DSPInfo {
public:
    // A rate outside getStandardSampleRates becomes 44100; the block size is kept.
    DSPInfo(uint32_t sampleRate, uint32_t blockSize);
    virtual ~DSPInfo();

    DSPInfo(const DSPInfo&) = delete;
    DSPInfo& operator=(const DSPInfo&) = delete;

    // Appends 22050, 44100, 48000, 64000, 88200, 96000, 192000.
    static void getStandardSampleRates(std::vector<int32_t>& rates);
    static bool isStandardSampleRate(uint32_t rate);

    double sampleRate;         // Hz
    uint32_t sampleRateInt;    // Hz
    double samplePeriod;       // 1 / rate, seconds
    uint32_t blockSize;        // frames
    double blockDuration;      // seconds
    double inverseBlockSize;   // 1 / block size, computed in float
    double nyquist;            // Hz
    double rampStep60ms;       // per-sample step of a 60 ms ramp
    uint32_t rampLength;       // 6 ms in frames
    double* rampTable;         // quarter sine rising from 0, rampLength entries
    bool offline = false;
};

class GUIIdleListener {
public:
    virtual ~GUIIdleListener() = default;
    virtual void onGUIIdle(double elapsedMs) = 0;
};

class NonGUIIdleListener {
public:
    virtual ~NonGUIIdleListener() = default;
    virtual void onNonGUIIdle() = 0;
};

// GUI-thread idle listeners, called at most 60 times a second.
class GUIIdleGenerator {
public:
    GUIIdleGenerator();
    virtual ~GUIIdleGenerator();

    void addListener(GUIIdleListener* listener);  // null is ignored
    bool removeListener(GUIIdleListener* listener);  // the first equal entry
    void tick();

private:
    std::vector<GUIIdleListener*> m_listeners;
    TimerRectifier* m_rectifier;
    Mutex m_mutex{"GUIIdle"};
};

// Listeners called under the "NONGUIIdle" lock; a tick that finds it busy is skipped.
class NonGUIIdleGenerator {
public:
    NonGUIIdleGenerator() = default;
    virtual ~NonGUIIdleGenerator() = default;

    void addListener(NonGUIIdleListener* listener);
    bool removeListener(NonGUIIdleListener* listener);
    void tick();

private:
    std::vector<NonGUIIdleListener*> m_listeners;
    Mutex m_mutex{"NONGUIIdle"};
};

class Instance;

// The engine context every module and device is bound to.
class Context {
public:
    virtual ~Context() = default;
    virtual void addGUIIdleListener(GUIIdleListener* listener) = 0;
    virtual void addNonGUIIdleListener(NonGUIIdleListener* listener) = 0;
    virtual bool removeGUIIdleListener(GUIIdleListener* listener) = 0;
    virtual bool removeNonGUIIdleListener(NonGUIIdleListener* listener) = 0;
    virtual DSPInfo* getDSPInfo() = 0;
    virtual Instance* getInstance() = 0;
};

class Instance : public Context, public GUIIdleListener {
public:
    Instance() = default;
    ~Instance() override;

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // DSPInfo for 44100 Hz / 512 frames and the two idle generators.
    void init();
    // Replaces the DSPInfo (offline flag cleared); modules keep the old pointer until
    // the graph hands them the new one.
    void resetStaticDSP(uint32_t sampleRate, uint32_t blockSize);
    void setOffline(bool offline);
    void tickGUIIdle();
    void tickNonGUIIdle();

    // Hooks the device manager calls inside its play and stop requests.
    void onPlayRequest() {}
    void onStopRequest() {}

    void addGUIIdleListener(GUIIdleListener* listener) override;
    void addNonGUIIdleListener(NonGUIIdleListener* listener) override;
    bool removeGUIIdleListener(GUIIdleListener* listener) override;
    bool removeNonGUIIdleListener(NonGUIIdleListener* listener) override;
    DSPInfo* getDSPInfo() override { return m_dspInfo; }
    Instance* getInstance() override { return this; }

    void onGUIIdle(double) override {}

private:
    GUIIdleGenerator* m_guiIdle = nullptr;
    NonGUIIdleGenerator* m_nonGuiIdle = nullptr;
    DSPInfo* m_dspInfo = nullptr;
};

}  // namespace varnel
