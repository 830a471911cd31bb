// Owner of the standalone engine's device state: one play state per engine context, the
// tables of enumerated audio and MIDI devices, and the play/stop requests that start and
// stop either the context's audio device or its offline rendering thread. Play, stop and
// offline switches of a context run under its "psr" lock.
#pragma once

#include <atomic>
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
    // Command thread: whether the context's audio stream died while it played (its server
    // went away, or its callbacks stopped). When it did, the context is stopped, the
    // cause is given with what the user can do about it ("<device> ended its stream; choose
    // a device in Preferences") and the answer is true, once.
    bool checkAudio(Context* context, std::string& cause);
    // Command thread: after checkAudio stopped a stream that only stalled, whether its
    // device may start again: the host has let go of the old stream, and the device's
    // audio server runs its cycles again (where it has none to watch, the stream's close
    // was left waiting and has returned since). True once, with the device's name; the
    // caller starts audio then. A play or stop request forgets the stall.
    bool stalledAudioAnswers(Context* context, std::string& device);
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
    bool m_paInitialised = false;
};

}  // namespace varnel
