// The standalone engine's command entry and the object behind it.
//
//   engineOpcode(VE_ENGINE_INITIALIZE, nullptr, nullptr, 0, 0, 0, 0.0f);
//
// Results: 0 done, 1 refused or failed, 3 not supported (also any unknown opcode),
// 7 audio start or stop refused, 9 MIDI device not loadable. Commands run on the GUI
// thread; the entry takes no lock and is re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VNL/Log.h"
#include "VNL/Singleton.h"
#include "ostinel/ProductDescriptor.h"

namespace varnel {

enum EngineOpcode : int32_t {
    VE_ENGINE_VERSION = 260,                         // p1 char[7] out
    VE_ENGINE_INITIALIZE = 261,
    VE_ENGINE_SHUTDOWN = 262,
    VE_ENGINE_IDLE = 263,
    VE_ENGINE_OFFLINE_SET = 264,                     // i1 1 offline
    VE_ENGINE_AUDIODEVICE_LIST = 280,                // p1 AudioDeviceListEntry[], i1 capacity, p2 int32* count
    VE_ENGINE_AUDIODEVICE_SET = 281,                 // i1 id or -1
    VE_ENGINE_AUDIODEVICE_GET = 282,                 // p1 int32*
    VE_ENGINE_AUDIODEVICE_SHOWPANEL = 283,
    VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST = 284,     // p1 int32[], i1 capacity, p2 int32* count
    VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST = 285,     // same
    VE_ENGINE_AUDIODEVICE_SETTINGS = 286,            // i1 rate, i2 block size
    VE_ENGINE_AUDIODEVICE_SETTINGS_GET = 287,        // p1 int32* rate, p2 int32* block size
    VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET = 288, // i1 pair
    VE_ENGINE_AUDIODEVICE_LATENCY_GET = 289,         // p1 float* ms
    VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET = 290, // p1 int32*
    VE_ENGINE_AUDIO_START = 300,
    VE_ENGINE_AUDIO_STOP = 301,
    VE_ENGINE_AUDIO_ISPLAYING = 302,                 // p1 uint8*
    VE_ENGINE_MIDI_PLAY = 303,
    VE_ENGINE_MIDI_STOP = 304,
    VE_ENGINE_MIDI_SEEK = 305,                       // f fraction
    VE_ENGINE_MIDI_POSITION_GET = 306,               // p1 double*
    VE_ENGINE_MIDI_LOAD = 307,                       // p1 path
    // Not logged, for polling: 1 (p1 std::string* gets the cause) when the audio stream
    // died since the last check and audio has been stopped; 0 otherwise, and then p2
    // (std::string*, optional) gets the name of a device that stopped because its stream
    // stalled and has just been started again, else "". Writes out the log lines the
    // audio thread queued.
    VE_ENGINE_AUDIO_CHECK = 308,
    // p1 uint8* out: 1 while audio is stopped because its device's stream stalled and waits
    // for the device to answer, when VE_ENGINE_AUDIO_CHECK starts it again by itself.
    VE_ENGINE_AUDIO_WAITING = 309,
    // Not logged, for polling: p1 std::string* gets what audio waits for while a call into
    // the audio library has not returned for a while ("the JACK server to answer"), else "".
    VE_ENGINE_AUDIO_STATUS = 310,
    // i1 1: from now on audio starts and stops without waiting for the audio library; how
    // a start went is told by VE_ENGINE_AUDIO_CHECK. i1 0: they wait (the default).
    VE_ENGINE_AUDIO_BACKGROUND = 311,
    VE_ENGINE_INSTRUMENT_ADD = 330,
    VE_ENGINE_INSTRUMENT_REMOVE = 331,               // i1 slot
    VE_ENGINE_INSTRUMENT_GUI_SHOW = 332,             // i1 slot, p1 parent
    VE_ENGINE_INSTRUMENT_GUI_CLOSE = 333,            // i1 slot
    VE_ENGINE_INSTRUMENT_CHUNK_SAVE = 335,           // i1 slot, p1 void** data, p2 int32* size
    VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END = 336,       // i1 slot
    VE_ENGINE_INSTRUMENT_CHUNK_LOAD = 337,           // i1 slot, p1 data, i3 size
    VE_ENGINE_MIDIDEVICE_LIST = 510,                 // p1 MIDIDeviceListEntry[], i1 capacity, p2 int32* count, i2 kind filter
    VE_ENGINE_MIDIDEVICE_GET = 511,                  // p1 int32*, i1 id
    VE_ENGINE_MIDIDEVICE_ENABLE = 512,               // i1 id, i2 -1 disables, i3 tag
    VE_ENGINE_MIDIDEVICE_GETUSED = 513,              // p1 UsedMIDIDeviceList*, i1 filter
    VE_ENGINE_RECORDING_FILE_SET = 530,              // p1 path, i1 format, i2 bits, i3 unused
    VE_ENGINE_RECORDING_START = 531,
    VE_ENGINE_RECORDING_STOP = 532,
    VE_ENGINE_RECORDING_ISRECORDING = 533,           // p1 int32*
    VE_ENGINE_APP_ARGUMENTS_SET = 560,               // p1 AppArguments*
    VE_ENGINE_APP_ARGUMENTS_GET = 561,               // p1 AppArguments*
};

enum EngineResult : int32_t {
    VE_RESULT_OK = 0,
    VE_RESULT_REFUSED = 1,
    VE_RESULT_NOT_SUPPORTED = 3,
    VE_RESULT_AUDIO_START_STOP_REFUSED = 7,
    VE_RESULT_MIDI_DEVICE_NOT_LOADABLE = 9,
    // VE_ENGINE_AUDIO_CHECK: the cause told last turned out otherwise (a later notice says
    // its server went away); p1 gets the cause as it is now.
    VE_RESULT_AUDIO_CAUSE_CHANGED = 11,
};

// MIDI device kinds, also the kind filter of VE_ENGINE_MIDIDEVICE_LIST and
// VE_ENGINE_MIDIDEVICE_GETUSED (any other filter matches no device).
enum MIDIDeviceKind : int32_t {
    VE_MIDI_INPUT = 0,
    VE_MIDI_OUTPUT = 1,
    VE_MIDI_ANY_KIND = 2,
};

// Pointer arguments of the commands that carry containers.
using AppArguments = std::vector<std::string>;
using UsedMIDIDeviceList = std::vector<std::pair<int32_t, int32_t>>;  // {id, tag}

#pragma pack(push, 1)
struct AudioDeviceListEntry {
    int32_t id;
    int32_t hostApiCode;  // DirectSound 1, ASIO 2, WASAPI 3, CoreAudio 10, ALSA 20, PulseAudio 21, JACK 22, else 0
    char name[128];
    uint8_t isAsio;
    uint8_t unavailable;  // 1: cannot start until the program starts again (its server went away)
    uint8_t unused[2];
    int32_t defaultSampleRate;
    int32_t outputChannels;
};
static_assert(sizeof(AudioDeviceListEntry) == 148);
static_assert(offsetof(AudioDeviceListEntry, isAsio) == 136);
static_assert(offsetof(AudioDeviceListEntry, unavailable) == 137);
static_assert(offsetof(AudioDeviceListEntry, defaultSampleRate) == 140);

struct MIDIDeviceListEntry {
    int32_t id;
    char name[256];
};
static_assert(sizeof(MIDIDeviceListEntry) == 260);
#pragma pack(pop)

inline constexpr const char* kEngineVersionText = "v2.116";

// The product record the standalone names its log, configurations and windows after.
const ostinel::ProductDescriptor& standaloneDescriptor();
// The descriptor's vendor text with the full company name filed as "Varnel".
std::string standaloneVendorFolder();
// The one title of the standalone program's message boxes: the product's display name.
std::string standaloneBoxTitle();

class Instance;

class EngineManager : public Singleton<EngineManager> {
public:
    // Opens the standalone log in the application-support folder.
    EngineManager();
    virtual ~EngineManager();

    EngineManager(const EngineManager&) = delete;
    EngineManager& operator=(const EngineManager&) = delete;

    int32_t dispatch(int32_t opcode, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f);

    std::string appSupportPath;
    AppArguments appArguments;
    ConsoleLogger* logger = nullptr;
    Instance* instance = nullptr;
    // True between VE_ENGINE_INITIALIZE and VE_ENGINE_SHUTDOWN.
    bool initialized = false;
    // The log file's path as opened.
    std::string logPath;
};

}  // namespace varnel

// The process-wide command entry.
extern "C" int32_t engineOpcode(int32_t opcode, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f);
