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

// Media commands: transport values from the host and the media player's own settings.
enum MediaCommand : int {
    kMediaTempo = 0,          // beats per minute; values <= 0 are ignored
    kMediaSongPosition = 1,   // quarters
    kMediaPlaybackSpeed = 5,
    kMediaActivity = 8,       // a player reports activity
    kMediaChannelMask = 10,
    kMediaTicksPerBeat = 12,  // values <= 0 are ignored
    kMediaBarStart = 15,      // quarters
    kMediaAutoAdvance = 19,   // 0: advance on its own
};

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

    float getFreeTempo() override { return m_freeTempo; }
    float getTempo() override { return m_tempo; }
    float getSongPosition() override { return m_songPosition; }
    float getBarPosition() override { return m_barPosition; }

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

    void enableEmulator(size_t index, bool on) { m_emulatorEnabled[index % 16] = on ? 1 : 0; }
    bool emulatorEnabled(size_t index) const { return m_emulatorEnabled[index % 16] != 0; }

    // Host folder for hardware backups; empty = none.
    void setDirectory(const std::string& folder) { m_directory = folder; }
    const std::string& directory() const { return m_directory; }

    // Read-outs of the transport and media state the commands set.
    float tempo() const { return m_tempo; }
    int32_t ticksPerBeat() const { return m_ticksPerBeat; }
    int32_t channelMask() const { return m_channelMask; }
    bool autoAdvance() const { return m_autoAdvance; }
    int64_t rateIndex() const { return m_rateIndex; }
    double clockRate() const { return m_clockRate; }
    // True once a player reported activity that the next chunk has not announced yet.
    bool activityPending() const { return m_activityChanged; }
    void clearActivity() { m_activityChanged = false; }

protected:
    std::vector<ChipEmu*>* emulatorList() const { return m_emulators; }
    ChipControllerListener* reports() const { return m_listener; }

private:
    std::vector<ChipEmu*>* m_emulators;  // not owned
    ChipControllerListener* m_listener;  // not owned
    std::string m_directory;
    double m_clockRate = 1000000.0;
    int64_t m_rateIndex = 0;
    float m_freeTempo = 125.0f;
    uint8_t m_emulatorEnabled[16] = {};
    uint8_t m_activityCounters[256] = {};
    bool m_autoAdvance = true;
    bool m_activityChanged = false;
    int32_t m_channelMask = 0;
    float m_tempo = 120.0f;
    float m_songPosition = 0.0f;
    float m_barPosition = 0.0f;
    int32_t m_ticksPerBeat = 24;
    double m_playbackSpeed = 1.0;

    ChipHWHook* hardwareHook = nullptr; // owned
};
