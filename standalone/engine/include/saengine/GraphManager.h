// The standalone engine's audio graph: instrument slots, MIDI devices, the output device,
// per-slot dry gains, the master gain, the recorder, the MIDI file player and two meters.
// Fixed in shape: MIDI from every input device and the player goes to every slot; slots
// are mixed through their dry gains, then the master gain into the caller's buffers, which
// are recorded and metered. render() runs on the audio or offline thread and only
// try-locks "Graph"; every other operation runs on the command thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VNL/Singleton.h"
#include "VNL/Threads.h"
#include "saengine/DeviceModules.h"
#include "saengine/Module.h"

namespace varnel {

class Context;
class DSPInfo;
class StereoGainModule;
class StereoFileOutputModule;
class MIDIFilePlayer;
class AudioStatKeeper;

struct MIDIDeviceEntry {
    MIDIDeviceInterface* module = nullptr;
    int32_t tag = 0;
};

class GraphManager : public Singleton<GraphManager> {
public:
    GraphManager();
    virtual ~GraphManager();

    GraphManager(const GraphManager&) = delete;
    GraphManager& operator=(const GraphManager&) = delete;

    void build(Context* context, DSPInfo* dspInfo);
    // Only while no block is rendered: reallocates the scratch buffers.
    void setDSPInfo(DSPInfo* dspInfo);

    // Takes the device (null for none) and deletes the previous one.
    void setAudioDevice(AudioDeviceInterface* device);
    AudioDeviceInterface* getAudioDevice() const { return m_audioDevice; }
    void startModules();
    void stopModules();

    void addMIDIDevice(int32_t id, MIDIDeviceInterface* module, int32_t tag);
    void removeMIDIDevice(int32_t id);
    MIDIDeviceInterface* findMIDIDevice(int32_t id) const;
    // Filter 0 the input devices, 1 the others, 2 both.
    void getUsedMIDIDevices(std::vector<std::pair<int32_t, int32_t>>& out, int32_t filter) const;

    bool addInstrument(int32_t slot, Module* module);
    bool removeInstrument(int32_t slot);
    bool showInstrumentUI(int32_t slot, void* parent);
    bool closeInstrumentUI(int32_t slot);
    bool isInstrumentUIShown(int32_t slot, bool& shown);
    bool saveInstrumentChunk(int32_t slot, void** data, int32_t* size);
    bool saveInstrumentChunkEnd(int32_t slot);
    bool loadInstrumentChunk(int32_t slot, const void* data, int32_t size);
    bool setInstrumentDryGain(int32_t slot, float gain);
    bool getInstrumentDryGain(int32_t slot, float& gain);
    void setMasterGain(float gain);
    float getMasterGain() const;
    bool getAudioStatForChannel(int32_t channel, bool& clipped, float& maximum, float& hold, float& lastPeak);

    bool setRecordingFile(const std::string& path, int32_t format, int32_t unused, int32_t bits);
    bool startRecording();
    bool stopRecording();
    bool isRecording() const;
    void getRecordedSize(uint64_t& size, uint64_t& seconds);

    bool playMIDIFile();
    bool stopMIDIFile();
    bool isMIDIFilePlaying() const;
    bool seekMIDIFile(float fraction);
    double getMIDIFilePosition() const;
    bool loadMIDIFile(const std::string& path);

    // One block of at most the DSP block size into two float channels.
    void render(float** outputs, int32_t frames);

    // Accessors for the devices layer and tests.
    Mutex& getGraphLock() { return m_graphLock; }
    Context* getContext() const { return m_context; }
    DSPInfo* getDSPInfo() const { return m_dspInfo; }
    StereoFileOutputModule* getFileOutput() const { return m_fileOutput; }
    MIDIFilePlayer* getMIDIFilePlayer() const { return m_player; }

private:
    void allocateBuffers();
    void freeBuffers();

    AudioDeviceInterface* m_audioDevice = nullptr;
    std::map<int32_t, MIDIDeviceEntry> m_midiInputs;
    std::map<int32_t, MIDIDeviceEntry> m_otherMidiDevices;
    float** m_instrumentBuffer = nullptr;
    float** m_mixBuffer = nullptr;
    std::map<int32_t, Module*> m_instruments;
    std::map<int32_t, MidiEventList> m_slotEvents;
    std::map<int32_t, StereoGainModule*> m_dryGains;
    StereoGainModule* m_masterGain = nullptr;
    StereoFileOutputModule* m_fileOutput = nullptr;
    MIDIFilePlayer* m_player = nullptr;
    AudioStatKeeper* m_leftMeter = nullptr;
    AudioStatKeeper* m_rightMeter = nullptr;
    Context* m_context = nullptr;
    DSPInfo* m_dspInfo = nullptr;
    Mutex m_graphLock{"Graph"};
    uint32_t m_bufferFrames = 0;
    uint8_t m_preProcessRecord[64] = {};
};

}  // namespace varnel
