// Host-side controller of a set of emulated chips. It renders the emulators in stretches
// that no quantum timer interrupts (timer work lands on exact output frames), keeps the
// host's transport values for tempo-synced modulation, and offers the slots an
// instrument overrides: patches, MIDI, SysEx, files, commands.
#pragma once

#include "quantum/QuantumManager.h"
#include "framework/TimingProviders.h"

#include <cstdint>
#include <string>
#include <vector>

class ChipEmu;
class ChipControllerListener;
class ChipHWHook;
struct CanvasRecord;

namespace varnel {
class VirtualFile;
}

// How a media player reports to its controller: loop points per channel and activity.
class MediaCallback {
public:
    virtual void countChannelActivity(uint64_t channel) = 0;
    virtual void flagActivity() = 0;

protected:
    ~MediaCallback() = default;
};

class ChipController : public VSQ::SyncProvider, public MediaCallback, public varnel::QuantumManager {
public:
    // Longest run of zero-length stretches one chunk may take before a timer that keeps
    // asking to run again at once is held back.
    static constexpr int kMaxZeroStretches = 1024;

    // `emulators` and `listener` belong to the caller and outlive the controller.
    ChipController(std::vector<ChipEmu*>* emulators, ChipControllerListener* listener);
    ~ChipController() override;

    ChipController(const ChipController&) = delete;
    ChipController& operator=(const ChipController&) = delete;

    float getFreeTempo() override { return freeTempo; }
    float getTempo() override { return tempo; }
    float getSongPosition() override { return songPosition; }
    float getBarPosition() override { return barPosition; }

    virtual void initInstrument() = 0;
    virtual int startProcessing() { return 1; }
    virtual int stopProcessing() { return 1; }
    virtual int setSampleRates(int64_t rateIndex, double frameRate, double clockRate);
    virtual int loadFile(int64_t index, varnel::VirtualFile* file);
    virtual int getStatusText(int64_t a, uint64_t b, char* out);
    virtual int saveFile(int64_t index, const char* path);
    virtual void mediaCommand(int command, double value);
    virtual double queryValue(int type);
    // Frames that may be rendered before the next timer is due (at most maxFrames, never
    // 0); fires the timers due now.
    virtual uint64_t nextChunkLength(uint64_t maxFrames);
    // Renders `frames` frames of every enabled emulator into the buffers, cut at due timers.
    virtual void renderEmulators(int32_t** buffers, uint64_t bufferCount, int32_t frames);
    void countChannelActivity(uint64_t channel) override;
    void flagActivity() override;
    virtual void sharedBlockChanged(CanvasRecord* canvas);
    virtual void receiveSysex(const uint8_t* data, size_t length);
    virtual void receiveMidi(uint8_t status, uint8_t data1, uint8_t data2);
    virtual bool midiInputEnabled() { return false; }
    virtual void forward1() {}
    virtual void forward2() {}
    virtual void runCommands(int64_t k, void* textBlock, bool refreshOnly);
    virtual void selectPatch(int64_t k, void* textBlock, int64_t patchIndex);
    virtual void resetMedia();

    // Replaces the hardware hook (the controller owns it); the old one is shut down and
    // deleted. Null leaves no hook.
    void setHardwareHook(ChipHWHook* hook);
    ChipHWHook* getHardwareHook() const { return hardwareHook; }

    void enableEmulator(size_t index, bool on) { emulatorEnabled[index % 16] = on ? 1 : 0; }

    std::vector<ChipEmu*>* emulators;  // not owned
    ChipControllerListener* listener;  // not owned
    std::string directory;             // host folder for hardware backups; empty = none
    double clockRate = 1000000.0;
    int64_t rateIndex = 0;
    float freeTempo = 125.0f;
    uint8_t emulatorEnabled[16] = {};
    uint8_t activityCounters[256] = {};
    bool autoAdvance = true;
    bool activityChanged = false;
    int32_t channelMask = 0;
    float tempo = 120.0f;
    float songPosition = 0.0f;
    float barPosition = 0.0f;
    int32_t ticksPerBeat = 24;
    double playbackSpeed = 1.0;

private:
    ChipHWHook* hardwareHook = nullptr; // owned
};
