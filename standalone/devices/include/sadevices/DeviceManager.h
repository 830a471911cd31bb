// Owner of the standalone engine's device state: one play state per engine context, the
// tables of enumerated audio and MIDI devices, and the play/stop requests that start and
// stop either the context's audio device or its offline rendering thread. Play, stop and
// offline switches of a context run under its "psr" lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VNL/Singleton.h"
#include "VNL/Threads.h"
#include "sadevices/DeviceRecords.h"

struct MIDIDeviceEntry;

namespace varnel {

class Context;
class OfflineThread;

// An audio device stopped because its stream's callbacks stopped coming, as when its
// audio server froze: it may answer again.
struct StalledAudio {
    int32_t deviceId = -1;          // -1: no stall
    int64_t serverTime = -1;        // its server's frame time then; -1 when not watched
    bool closeLeftRunning = false;  // the stream's close did not return in time
    // Something tells when it answers again: its server's cycles, or its close returning.
    bool watched() const { return serverTime >= 0 || closeLeftRunning; }
};

// A cause told to the user that a later notice may change: a JACK device whose stream
// ended or whose start failed before the notice that its server went away arrived.
struct ToldAudio {
    int32_t deviceId = -1;  // -1: nothing told that may change
    std::string what;       // "<device> ended its stream"
};

struct ContextState {
    explicit ContextState(Context* context) : context(context) {}

    Context* context;
    OfflineThread* offlineThread = nullptr;  // not owned: the thread deletes itself
    bool hasAudioDevice = false;
    std::atomic<uint64_t> position{0};       // frames rendered since creation
    bool playing = false;
    Mutex psrLock{"psr"};
    float cpuLoad = 0.0f;
    int32_t audioDeviceId = 0;
    StalledAudio stall;  // command thread
    // Command thread: the frame time of the device's server when its start was handed
    // over; a start that failed without the server running a cycle since met a frozen one.
    int64_t startServerTime = -1;
    ToldAudio told;
    // The device started again after its stall, until its start is seen playing.
    std::string resuming;
    // When a JACK stream was first seen ended while its server still counted as running.
    std::chrono::steady_clock::time_point endedSince{};
};

struct PendingReenable {
    int32_t direction = 0;  // 1 input, 0 output
    std::string name;
};

class DeviceManager : public Singleton<DeviceManager> {
public:
    DeviceManager() = default;
    virtual ~DeviceManager();

    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Contexts and play state (command thread).
    void addContext(Context* context);
    void removeContext(Context* context);
    bool isPlaying(Context* context, bool lock);
    // True when the request changed the state.
    bool playStopRequest(Context* context, bool play);
    void setOffline(Context* context, bool offline);
    // What checkAudio has to tell.
    enum class AudioNews {
        None,
        Stopped,       // the stream died while it played
        StartFailed,   // a start handed to the audio library's thread failed
        CauseChanged,  // the cause told last turned out otherwise: its server went away
    };
    // Command thread: whether the context's audio stream died while it played (its server
    // went away, or its callbacks stopped), or its start failed. When it did, the context
    // is stopped and the cause is given with what the user can do about it ("<device>
    // ended its stream; choose a device in Preferences"), once. A start that failed for a
    // reason the user can act on gets an empty cause: its settings are what to change. A
    // start that met a frozen server is told nothing: audio starts when the server answers.
    AudioNews checkAudio(Context* context, std::string& cause);
    // Why a start of the device cannot be made, with what helps, "" when it can be: its
    // JACK server went away.
    std::string deadDeviceCause(int32_t id);
    // Whether starts and stops wait for the audio library's thread (the default), or leave
    // their outcome to checkAudio.
    bool waitsForAudio() const { return m_waitsForAudio; }
    void setWaitsForAudio(bool wait) { m_waitsForAudio = wait; }
    // Command thread: after checkAudio stopped a stream that only stalled, whether its
    // device may start again: the host has let go of the old stream, and the device's
    // audio server runs its cycles again (where it has none to watch, the stream's close
    // was left waiting and has returned since). True once, with the device's name; the
    // caller starts audio then. A play or stop request forgets the stall.
    bool stalledAudioAnswers(Context* context, std::string& device);
    // Command thread: after the caller started a device again that answers after its
    // stall, its name once that start plays (once), else "".
    void noteResuming(Context* context, const std::string& device);
    std::string resumedAudioPlays(Context* context);
    // Command thread: whether audio is stopped after such a stall and still waits for the
    // device to answer, so that it starts again by itself (a start meanwhile would meet
    // the stalled server).
    bool awaitsStalledAudio(Context* context);
    // Whether the audio device cannot start until the program starts again (its JACK
    // server went away: PortAudio's client of it is dead for good).
    bool isAudioDeviceDead(int32_t id);

    // Render thread, once per block, without locks.
    void pollMIDIInputs(Context* context);
    void advancePosition(Context* context);
    void setCpuLoad(Context* context, float load);
    float getCpuLoad(Context* context);
    uint64_t getPosition(Context* context);
    void resetPosition(Context* context);

    // Device side: start-up enumeration and shut-down.
    void initDevices();
    void close();
    int32_t enumerateAudioDevices();
    void enumerateMIDIDevices();

    // Hot-plug handlers (command thread): a removed device that was in use is disabled
    // and enabled again when a device of its direction and name returns.
    void onMIDIDeviceRemoved(int32_t id);
    void onMIDIDeviceAdded(int32_t id);
    void onAudioDevicesRemoved(const int32_t* indices, int32_t count);

    // Device allocation (command thread).
    bool assignAudioDevice(Context* context, int32_t id);
    AudioDeviceRecord* releaseAudioDevice(Context* context, int32_t id);
    void markAudioDeviceTaken(Context* context, int32_t id);
    AudioDeviceRecord* setAudioDeviceModule(int32_t id, AudioDeviceInterface* module);
    void markMIDIDeviceTaken(Context* context, int32_t id);
    void setMIDIDeviceModule(int32_t id, MIDIDeviceInterface* module);
    void releaseMIDIDevice(Context* context, int32_t id);
    void releaseAllMIDIDevices();

    // Device tables.
    AudioDeviceRecord* getAudioDeviceRecord(int32_t id);  // null outside 0 .. count - 1
    int32_t getAudioDeviceCount() const { return audioDeviceCount; }
    std::vector<AudioDeviceRecord*>& getAudioDeviceTable() { return audioDevices; }
    MIDIDeviceRecord* getMIDIDeviceRecord(int32_t id);
    void listMIDIDeviceRecords(std::vector<MIDIDeviceRecord*>& out);
    void deviceCountChanged();
    bool hasDeviceCountChanged() const { return deviceCountChangedFlag; }
    void onDeviceListRefreshed() {}
    void logRenaming(int32_t number, const std::string& text);

    // The context's state, null for a context never added.
    ContextState* findState(Context* context);

    std::map<Context*, ContextState*> contexts;
    std::vector<AudioDeviceRecord*> audioDevices;
    int32_t audioDeviceCount = 0;
    std::map<int32_t, MIDIDeviceRecord*> midiDevices;
    std::map<std::string, int32_t> midiInputNames;
    std::map<std::string, int32_t> midiOutputNames;
    std::vector<PendingReenable> pendingReenables;
    bool deviceCountChangedFlag = false;

private:
    bool privPlay(Context* context);
    bool privStop(Context* context);
    // The frame time of the record's audio server, -1 when it has none to watch.
    static int64_t serverFrameTime(const AudioDeviceRecord& record);
    AudioDeviceRecord* stalledDevice(ContextState& state);
    // Whether the preferences offer a device other than id that can start.
    bool otherDeviceOffered(int32_t id);

    // Names, counts and flags of a MIDI record from its registry entry, with a name made
    // unique within its direction.
    void fillMIDIRecord(MIDIDeviceRecord& record, const ::MIDIDeviceEntry& entry);
    // What helps once the device's JACK server went away.
    std::string deadAdvice(int32_t id);
    bool m_paInitialised = false;
    bool m_waitsForAudio = true;
};

}  // namespace varnel
