// The boundary to the hosting engine: the packed records it reads and writes, the SDK
// classes an instrument derives from, the dispatcher and process trampoline the engine
// calls through the plug-in record, and the host-callback call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/MasterSettings.h"

namespace varnel::EnginePluginSDK {

// Written into each record's version and the info record's sdkVersion, and returned by
// queryHostVersion when there is no host callback.
inline constexpr int32_t kSdkVersion = 2123;

struct PluginRecord;
struct PluginEventList;
struct PluginTransport;

using PluginDispatcherFn = void (*)(PluginRecord* record, int32_t opcode, void* data, int32_t* value);
using PluginProcessFn = void (*)(PluginRecord* record, float** outputs, int32_t frames, PluginEventList* in,
                                 PluginEventList* out, PluginTransport* transport);

// Engine-owned; its first member is the function the instance calls back through.
struct PluginHostCallback {
    // Its intptr_t result is ignored by callHost.
    intptr_t (*call)(PluginHostCallback* self, int32_t opcode, int64_t value, void* data);
};

#pragma pack(push, 1)

// Packed to 45 bytes with no padding; the defaults agree with each other, for example a block
// duration of 256 / 44100, about 5.8 ms.
struct PluginAudioConfig {
    double sampleRate = 44100.0;
    int32_t sampleRateInt = 44100;
    double invSampleRate = 1.0 / 44100.0;
    int32_t blockSize = 256;
    double blockDuration = 256.0 / 44100.0;
    double invBlockSize = 1.0 / 256.0;
    uint8_t flags[5] = {};  // the engine's; copied, not interpreted
};
static_assert(sizeof(PluginAudioConfig) == 45);
static_assert(offsetof(PluginAudioConfig, sampleRate) == 0 && offsetof(PluginAudioConfig, sampleRateInt) == 8 &&
              offsetof(PluginAudioConfig, invSampleRate) == 12 && offsetof(PluginAudioConfig, blockSize) == 20 &&
              offsetof(PluginAudioConfig, blockDuration) == 24 && offsetof(PluginAudioConfig, invBlockSize) == 32 &&
              offsetof(PluginAudioConfig, flags) == 40);

// Packed to 109 bytes; the asserted offsets of 4 and 12 for the two function pointers hold only
// where pointers are 8 bytes, so the record builds only on such targets.
struct PluginRecord {
    int32_t version = 0;
    PluginDispatcherFn dispatcher = nullptr;
    PluginProcessFn process = nullptr;
    // Nothing here writes these bytes after initialisation.
    uint8_t zero[8] = {};
    void* object = nullptr;  // the Plugin; the C entry points reach the instance only through it
    // 45 bytes starting at 36, which puts flags at 81.
    PluginAudioConfig config;
    int32_t flags = 0;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t numEventInputs = 0;
    int32_t numEventOutputs = 0;
    int32_t infoSecond = 0;  // second half of the opcode-18 pair
    int32_t infoFirst = 0;   // first half of the opcode-18 pair
};
static_assert(sizeof(PluginRecord) == 109);
static_assert(offsetof(PluginRecord, version) == 0 && offsetof(PluginRecord, dispatcher) == 4 &&
              offsetof(PluginRecord, process) == 12 && offsetof(PluginRecord, zero) == 20 &&
              offsetof(PluginRecord, object) == 28 && offsetof(PluginRecord, config) == 36 &&
              offsetof(PluginRecord, flags) == 81 && offsetof(PluginRecord, numInputs) == 85 &&
              offsetof(PluginRecord, numOutputs) == 89 && offsetof(PluginRecord, numEventInputs) == 93 &&
              offsetof(PluginRecord, numEventOutputs) == 97 && offsetof(PluginRecord, infoSecond) == 101 &&
              offsetof(PluginRecord, infoFirst) == 105);

// Kind 176, or a kind whose bits 8-23 hold 1, is a parameter value; any other kind with a
// non-zero low byte is a short MIDI message with that status.
struct PluginEvent {
    int32_t kind = 0;
    int32_t id = 0;
    float value = 0.0f;
    uint8_t midi[3] = {};
    uint8_t midiFlags = 0;  // bit 0 or 1: midi[] is valid
    int16_t tag = 0;
    int16_t reserved1 = 0;
    float reserved2 = 0.0f;
    // Tested with isNotRawMidiMarker, which matches only the exact bit pattern.
    float marker = 0.0f;  // +infinity: never raw MIDI
    uint32_t sampleOffset = 0;
};
static_assert(sizeof(PluginEvent) == 32);
static_assert(offsetof(PluginEvent, kind) == 0 && offsetof(PluginEvent, id) == 4 && offsetof(PluginEvent, value) == 8 &&
              offsetof(PluginEvent, midi) == 12 && offsetof(PluginEvent, midiFlags) == 15 &&
              offsetof(PluginEvent, tag) == 16 && offsetof(PluginEvent, reserved1) == 18 &&
              offsetof(PluginEvent, reserved2) == 20 && offsetof(PluginEvent, marker) == 24 &&
              offsetof(PluginEvent, sampleOffset) == 28);

// A count followed by that many events.
struct PluginEventList {
    // The events start right after the 8-byte count, so the list must sit at the head of a buffer
    // that also holds count events.
    static constexpr size_t kEventsOffset = 8;
    uint64_t count;
    // Gives the address only; nothing checks it against count.
    PluginEvent* events() { return reinterpret_cast<PluginEvent*>(reinterpret_cast<uint8_t*>(this) + kEventsOffset); }
};
// Confirms the struct is only the count, with no padding before the events.
static_assert(sizeof(PluginEventList) == PluginEventList::kEventsOffset && offsetof(PluginEventList, count) == 0);

struct PluginTransport {
    // The first 24 bytes are not read through this struct.
    uint8_t head[24];
    double songPosition;  // quarters
    double tempo;         // beats per minute
    double barStart;      // quarters
};
static_assert(sizeof(PluginTransport) == 48);
static_assert(offsetof(PluginTransport, songPosition) == 24 && offsetof(PluginTransport, tempo) == 32 &&
              offsetof(PluginTransport, barStart) == 40);

struct ChannelQuery {
    int32_t reserved;
    int32_t channels;
};
static_assert(sizeof(ChannelQuery) == 8 && offsetof(ChannelQuery, channels) == 4);

struct InfoPair {
    int32_t reserved;
    // Filled by EffectPlugin::getInfoPair from the record's infoFirst, and second from infoSecond.
    int32_t first;
    int32_t second;
};
static_assert(sizeof(InfoPair) == 12 && offsetof(InfoPair, first) == 4 && offsetof(InfoPair, second) == 8);

// The dispatcher passes a, b and hostVersion on to prepare and writes 1 or 0 into result; on an
// exception result becomes 0.
struct PrepareRequest {
    uint64_t reserved;
    uint64_t result;
    uint64_t a;
    uint64_t b;
    int32_t hostVersion;
};
// Packing leaves no padding after hostVersion, so the size is exactly 36.
static_assert(sizeof(PrepareRequest) == 36);
static_assert(offsetof(PrepareRequest, result) == 8 && offsetof(PrepareRequest, a) == 16 &&
              offsetof(PrepareRequest, b) == 24 && offsetof(PrepareRequest, hostVersion) == 32);

// The whole request goes to handleSharedBlock; the block pointer lies at the unaligned offset 4.
struct SharedBlockRequest {
    int32_t reserved0;
    uint8_t* block;
    uint8_t reserved1[8];
    uint64_t index;
    uint64_t mode;
    int32_t value;
};
static_assert(sizeof(SharedBlockRequest) == 40);
static_assert(offsetof(SharedBlockRequest, block) == 4 && offsetof(SharedBlockRequest, index) == 20 &&
              offsetof(SharedBlockRequest, mode) == 28 && offsetof(SharedBlockRequest, value) == 36);

// Passed whole to masterSetting, and only when the pointer is not null.
struct MasterSettingMessage {
    uint8_t reserved0[8];
    int32_t id;
    int64_t intValue;
    uint8_t reserved1[8];
    double realValue;
};
static_assert(sizeof(MasterSettingMessage) == 36);
static_assert(offsetof(MasterSettingMessage, id) == 8 && offsetof(MasterSettingMessage, intValue) == 12 &&
              offsetof(MasterSettingMessage, realValue) == 28);

// Passed whole to midiEvent, and only when the pointer is not null.
struct PluginMidiMessage {
    uint8_t reserved0[8];
    int64_t isSysex;
    uint64_t sysexLength;
    uint8_t reserved1[8];
    const uint8_t* sysexData;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};
static_assert(sizeof(PluginMidiMessage) == 43);
static_assert(offsetof(PluginMidiMessage, isSysex) == 8 && offsetof(PluginMidiMessage, sysexLength) == 16 &&
              offsetof(PluginMidiMessage, sysexData) == 32 && offsetof(PluginMidiMessage, status) == 40 &&
              offsetof(PluginMidiMessage, data1) == 41 && offsetof(PluginMidiMessage, data2) == 42);

#pragma pack(pop)

// Sample offset marker of events that are not raw MIDI 1.0: the bit pattern of +infinity.
bool isNotRawMidiMarker(float marker);

// Every value listed here has a case in the dispatcher; numbers missing from the list, such as 1,
// 13 or 16, are ignored there.
enum PluginOpcode : int32_t {
    PLUGIN_PREPARE = 0,
    PLUGIN_SET_AUDIO_CONFIG = 2,
    PLUGIN_GET_NUM_INPUTS = 3,
    PLUGIN_GET_NUM_OUTPUTS = 4,
    PLUGIN_GET_NUM_EVENT_INPUTS = 5,
    PLUGIN_GET_NUM_EVENT_OUTPUTS = 6,
    PLUGIN_GET_FLAGS = 7,
    PLUGIN_START_PROCESSING = 8,
    PLUGIN_STOP_PROCESSING = 9,
    PLUGIN_GET_PARAMETER_VALUES = 10,
    PLUGIN_STOP_PROCESSING_ARGS = 11,
    PLUGIN_UPDATE_AUDIO_CONFIG = 12,
    PLUGIN_GET_PARAMETER_TABLE = 15,
    PLUGIN_SUPPORTS_CHANNELS = 17,
    PLUGIN_GET_INFO_PAIR = 18,
    PLUGIN_PREPARE_EX = 19,
    PLUGIN_SHARED_BLOCK = 20,
    PLUGIN_MASTER_SETTING = 21,
    PLUGIN_MIDI_EVENT = 23,
    PLUGIN_SET_DIRECTORY = 24,
    PLUGIN_SAVE_FILE = 25,
    PLUGIN_LOAD_FILE = 26,
    PLUGIN_FORWARD1 = 27,
    PLUGIN_FORWARD2 = 28,
};

// The version query and the two note opcodes are used in the SDK code; the two tuning queries
// share opcode 14 and differ only in how much of the answer they read.
enum PluginHostOpcode : int32_t {
    PLUGIN_HOST_GET_VERSION = 5,
    PLUGIN_HOST_BLOCK_CHANGED = 8,
    PLUGIN_HOST_ID_PAIR_CHANGED = 10,
    PLUGIN_HOST_SEND_ENTRIES = 11,
    PLUGIN_HOST_NOTIFY = 12,
    PLUGIN_HOST_NOTE_TUNING = 13,
    PLUGIN_HOST_NOTE_FREQUENCY = 14,
};

void pluginDispatcher(PluginRecord* record, int32_t opcode, void* data, int32_t* value);
void pluginProcess(PluginRecord* record, float** outputs, int32_t frames, PluginEventList* in,
                   PluginEventList* out, PluginTransport* transport);

// Copying is deleted because the record's object field points at this instance; a copy would hand
// the engine a record that leads back to the original.
class Plugin {
public:
    explicit Plugin(PluginHostCallback* host);
    // Virtual, so destroyInstance can delete through a Plugin pointer and still run the derived
    // destructors.
    virtual ~Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Reached from opcode 0 with the raw data and value pointers and host version 0, and from
    // opcode 19 with the request's fields.
    virtual bool prepare(uint64_t a, uint64_t b, int32_t hostVersion) = 0;

    // The record lives inside the instance, so this address is valid exactly as long as the
    // instance is.
    PluginRecord* record() { return &m_record; }
    // Calls the host back; nothing without a callback.
    void callHost(int32_t opcode, int64_t value, void* data);
    // The host's SDK version; ours without a callback.
    int32_t queryHostVersion();

protected:
    // Given to the engine through record(); the dispatcher reads the counts and flags from it
    // directly.
    PluginRecord m_record;
    PluginHostCallback* m_host;  // engine-owned, never freed here
};

// Supplies neutral defaults so that an instrument overrides only what it uses; only the parameter
// values and process have to be written.
class EffectPlugin : public Plugin {
public:
    explicit EffectPlugin(PluginHostCallback* host);

    virtual void startProcessing() {}
    virtual void stopProcessing() {}
    virtual void setAudioConfig(const PluginAudioConfig* config);
    virtual const void* getParameterTable(uint64_t* count);
    virtual void supportsChannelCount(const ChannelQuery* query, int32_t* answer);
    virtual void getInfoPair(InfoPair* pair, int32_t* answer);
    virtual void getParameterValues(void* destination) = 0;
    virtual void process(float** outputs, int32_t frames, PluginEventList* in, PluginEventList* out,
                         PluginTransport* transport) = 0;
    virtual int32_t handleSharedBlock(SharedBlockRequest* request);
    virtual void midiEvent(const PluginMidiMessage* message);
    virtual void forward1() {}
    virtual void forward2() {}
    virtual void setDirectory(const char* path);
    virtual bool loadFile(int64_t index, const char* path);
    virtual int saveFile(int64_t index, const char* path);
};

// The dispatcher treats every instance as this class, so every instance the library creates must
// derive from it.
class InstrumentPlugin : public EffectPlugin, public VSQ::NoteTuningSource {
public:
    using EffectPlugin::EffectPlugin;

    virtual void masterSetting(const MasterSettingMessage* message) = 0;

    double getNoteTuning(uint32_t key) override;
    double getNoteFrequency(uint32_t key) override;
    bool hasNoteTuning(uint32_t key) override;
};

}  // namespace varnel::EnginePluginSDK
