// The hosting engine's call interface: its one C entry, the opcodes the front-ends send,
// the host-callback opcodes it sends back, and the packed records that travel with them.
// Shared by the engine wrapper, the standalone engine and the stand-in engine; every
// layout here is fixed (little-endian, 64-bit pointers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostinel {

// ostinelOpcode(handle, op, p1, p2, p3, i1, i2, i3, f) -> 0 on success, else an error code.
using EntryFn = int32_t (*)(void* handle, int32_t op, void* p1, void* p2, void* p3, int32_t i1, int32_t i2,
                            int32_t i3, float f);
inline constexpr const char* kEntryName = "ostinelOpcode";

// Host callback: (op, p1, p2, i1, i2, i3, user, f) -> 0 when handled.
using HostCallbackFn = int32_t (*)(int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, void* user,
                                   float f);

// Opcodes. Null handle: QUERY_DETAILS, CREATE, CREATE_GUI, QUERY_CREATE_ERROR. Editor
// handle: DESTROY_GUI, GUI_SET_PARENT, GUI_GET_SIZE, GUI_FD_READY, GUI_TIMER. Every other
// one: an instance.
enum Opcode : int32_t {
    ENGINE_QUERY_DETAILS = 8,         // p1 char[] out; i1 1 plug-ins, 0 standalone
    ENGINE_CREATE = 9,                // p1 EngineCreateInfo, p2 void** instance out
    ENGINE_DESTROY = 10,
    ENGINE_SET_AUDIO_SETTINGS = 11,   // i1 rate, i2 block
    ENGINE_STOP = 12,
    ENGINE_START = 13,                // i1 offline, p1 LatencyInfo* or null
    ENGINE_LIBRARY_CALL = 14,         // null handle, i1 4660
    ENGINE_PROCESS = 15,              // p1 EngineMidiEventBlock, p2 float** outputs, i1 frames
    ENGINE_GET_PARAMETER = 16,        // i1 index, p1 float* out
    ENGINE_SET_PARAMETER = 17,        // i1 index, f value
    ENGINE_GET_CHUNK = 18,            // p1 void** engine-owned data out, p2 int32* size out
    ENGINE_SET_CHUNK = 19,            // p1 data, i1 size
    ENGINE_OP_20 = 20,
    ENGINE_OPEN_EDITOR = 21,          // p1 editor
    ENGINE_CLOSE_EDITOR = 22,         // p1 editor
    ENGINE_CREATE_GUI = 23,           // p1 base folder + "/Product.xml", p2 void** editor out, p3 instance
    ENGINE_DESTROY_GUI = 24,
    ENGINE_GUI_SET_PARENT = 25,       // p1 address of the X11 window id; i3 8 plug-ins, 0 standalone
    ENGINE_OP_26 = 26,
    ENGINE_GUI_GET_SIZE = 27,         // p1 int32* height out, p2 int32* width out
    ENGINE_DISPATCH = 30,             // i1 DispatchId, p1 record starting with int32 1
    ENGINE_PROCESS_BLOCK = 31,        // p1 EngineProcessInfo, version 1
    ENGINE_SET_HOST_CALLBACK = 32,    // p1 HostCallbackFn, p2 user, i1 flags
    ENGINE_SET_AUDIO_CONFIG = 33,     // p1 EngineAudioConfig
    ENGINE_REMOVE_HOST_CALLBACK = 34, // p1 HostCallbackFn, p2 user
    ENGINE_GET_PARAMETER_NAME = 35,   // p1 char** out, i1 index
    ENGINE_OP_36 = 36,
    ENGINE_GET_PARAMETER_INFO = 37,   // i1 index, p1 const varnel::ParameterInfo** out (engine-owned)
    ENGINE_GET_LATENCY = 38,          // p1 LatencyInfo
    ENGINE_BLOCK_COPY = 39,           // p1 void** out
    ENGINE_LOAD_STATE_FILE = 40,      // p1 path
    ENGINE_PROCESS_BLOCK_V2 = 42,     // p1 EngineProcessInfo, version 2
    ENGINE_GUI_FD_READY = 43,         // i1 descriptor
    ENGINE_GUI_TIMER = 44,            // i1 engine timer id
    // p1 char[] out, i1 its size: why the last CREATE failed, for the user ("" after one
    // that succeeded). An engine keeps the reason for its caller instead of printing it.
    ENGINE_QUERY_CREATE_ERROR = 45,
};

enum DispatchId : int32_t {
    DISPATCH_GET_CURRENT_PRODUCT = 0x10000,     // EngineProductInfo
    DISPATCH_GET_POINTER = 0x10002,
    DISPATCH_GET_TEXT = 0x10004,
    DISPATCH_LOAD_PATCH = 0x10005,
    DISPATCH_SET_VALUE = 0x10006,
    DISPATCH_GET_ENGINE_INFO = 0x10003,         // EngineInfo
    DISPATCH_SET_HOST_CALLBACK_RECORD = 0x10007, // HostCallbackRecord
    DISPATCH_LIST_A = 0x10008,
    DISPATCH_BY_ID = 0x10009,
    DISPATCH_LIST_B = 0x1000C,
    DISPATCH_BY_NAME = 0x1000D,
    DISPATCH_TEXT_QUERY = 0x1000E,
    DISPATCH_SET_ATTRIBUTE = 0x1000F,
    DISPATCH_GET_ATTRIBUTE = 0x10010,
};

// Host-callback opcodes (compared as unsigned 32-bit numbers).
enum HostOpcode : uint32_t {
    HOST_LOG_MESSAGE = 0x1000,        // p1 title, p2 text, i1 0 info, 1 warning, 2 error
    HOST_PARAMETERS_CHANGED = 0x2002,
    HOST_PARAMETER_VALUE = 0x2003,    // p1 ParameterInfo, i2 index, i3 mode, f value
    HOST_LATENCY_CHANGED = 0x2004,
    HOST_RESIZE_EDITOR = 0x2006,      // i1 width, i2 height
    HOST_BEGIN_GESTURE = 0x2007,      // i2 index
    HOST_END_GESTURE = 0x2008,        // i2 index
    HOST_VOICE_COUNT_CHANGED = 0x2009, // i2 count
    HOST_REGISTER_FD = 0x200c,        // i1 descriptor
    HOST_UNREGISTER_FD = 0x200d,      // i1 descriptor
    HOST_REGISTER_TIMER = 0x200e,     // i1 engine timer id, i2 period in ms
    HOST_UNREGISTER_TIMER = 0x200f,   // i1 engine timer id
};

// Host-callback flags a front-end registers with.
inline constexpr int32_t kHostFlagsWrapperDefault = 10;
inline constexpr int32_t kHostFlagsVst3Processor = 112;
inline constexpr int32_t kHostFlagsController = 240;  // VST3 controller and CLAP
inline constexpr int32_t kHostFlagsStandalone = 128;

// The low 16 bits of a caller identifier name the front-end kind; the upper half is
// this product's mark.
enum WrapperKind : uint16_t { SA = 1, VST2X, VST3, AU, AAX, MSVCTEST, CLAP, PTEST };
inline constexpr int64_t kCallerMark = 0x4E560000;  // "NV"
inline constexpr int64_t callerIdentifier(WrapperKind kind) { return kCallerMark | kind; }
inline constexpr int64_t kSecondCallerConstant = 0x4E555641;  // "NUVA"
inline constexpr int32_t kLatencyTag = 2124;
inline constexpr int32_t kMaxMidiEvents = 1024;
inline constexpr int32_t kMaxEngineEvents = 2048;
inline constexpr int32_t kParameterSlots = 1024;

#pragma pack(push, 1)

// The plug-ins' creation record (48 bytes). The standalone passes only the first four
// words (32 bytes); its caller identifier's kind is SA.
struct EngineCreateInfo {
    int64_t kindA = 0;
    int64_t kindB = 0;
    int64_t callerIdentifier = 0;
    const char* baseDir = nullptr;
    int64_t secondConstant = 0;  // plug-ins only
    const char* secondPath = nullptr;  // plug-ins only
};
static_assert(sizeof(EngineCreateInfo) == 48);
static_assert(offsetof(EngineCreateInfo, callerIdentifier) == 16);
static_assert(offsetof(EngineCreateInfo, baseDir) == 24);
static_assert(offsetof(EngineCreateInfo, secondConstant) == 32);
static_assert(offsetof(EngineCreateInfo, secondPath) == 40);
inline constexpr size_t kStandaloneCreateInfoSize = 32;

struct HostCallbackRecord {
    int32_t version = 1;
    int32_t pad0 = 0;
    HostCallbackFn callback = nullptr;
    void* user = nullptr;
    int32_t flags = -1;
    int32_t pad1 = 0;
};
static_assert(sizeof(HostCallbackRecord) == 32);
static_assert(offsetof(HostCallbackRecord, callback) == 8);
static_assert(offsetof(HostCallbackRecord, user) == 16);
static_assert(offsetof(HostCallbackRecord, flags) == 24);

struct EngineProductInfo {
    int32_t version = 1;
    int32_t productId = 0;
    int32_t slotCount = 0;
    char firstName[64] = {};
    char secondName[64] = {};
    char url[512] = {};
};
static_assert(sizeof(EngineProductInfo) == 652);
static_assert(offsetof(EngineProductInfo, firstName) == 12);
static_assert(offsetof(EngineProductInfo, secondName) == 76);
static_assert(offsetof(EngineProductInfo, url) == 140);

struct EngineInfo {
    int32_t version = 1;
    int32_t value = 0;
    uint8_t reserved[24] = {};
    char text1[96] = {};   // +32, NUL-ended
    char text2[896] = {};  // +128, NUL-ended
};
static_assert(sizeof(EngineInfo) == 1024);
static_assert(offsetof(EngineInfo, text1) == 32);
static_assert(offsetof(EngineInfo, text2) == 128);

struct EngineAudioConfig {
    int32_t version = 1;
    int32_t pad0 = 0;
    int64_t inputChannels = 0;
    int64_t outputChannels = 0;
    int32_t one = 1;
    int32_t pad1 = 0;
    int64_t sampleRate = 0;  // whole Hz
    int64_t maxFrames = 0;
};
static_assert(sizeof(EngineAudioConfig) == 48);
static_assert(offsetof(EngineAudioConfig, inputChannels) == 8);
static_assert(offsetof(EngineAudioConfig, outputChannels) == 16);
static_assert(offsetof(EngineAudioConfig, one) == 24);
static_assert(offsetof(EngineAudioConfig, sampleRate) == 32);
static_assert(offsetof(EngineAudioConfig, maxFrames) == 40);

// Filled by ENGINE_START and ENGINE_GET_LATENCY; the caller sets the tag.
struct LatencyInfo {
    int32_t tag = kLatencyTag;
    int32_t latency = 0;  // output latency in frames at the host's rate
    int64_t reserved = 0;
};
static_assert(sizeof(LatencyInfo) == 16);
static_assert(offsetof(LatencyInfo, latency) == 4);

struct TransportInfo;

struct EngineProcessInfo {
    int32_t version = 1;  // 1 with ENGINE_PROCESS_BLOCK, 2 with ENGINE_PROCESS_BLOCK_V2
    int32_t pad0 = 0;
    void* events = nullptr;  // EngineMidiEventBlock (1) or EngineEventBuffer (2)
    int64_t zero = 0;
    float** inputs = nullptr;
    float** outputs = nullptr;
    TransportInfo* transport = nullptr;
    int32_t frames = 0;
    int32_t pad1 = 0;
};
static_assert(sizeof(EngineProcessInfo) == 56);
static_assert(offsetof(EngineProcessInfo, events) == 8);
static_assert(offsetof(EngineProcessInfo, inputs) == 24);
static_assert(offsetof(EngineProcessInfo, outputs) == 32);
static_assert(offsetof(EngineProcessInfo, transport) == 40);
static_assert(offsetof(EngineProcessInfo, frames) == 48);

// 16-byte MIDI event (standalone ENGINE_PROCESS, VST3 ENGINE_PROCESS_BLOCK).
struct EngineMidiEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;  // 0 for two-byte messages
    uint8_t spare = 0;
    int32_t sampleOffset = 0;
    uint8_t zero[8] = {};
};
static_assert(sizeof(EngineMidiEvent) == 16);
static_assert(offsetof(EngineMidiEvent, sampleOffset) == 4);

struct EngineMidiEventBlock {
    int64_t count = 0;  // 0 to kMaxMidiEvents
    EngineMidiEvent events[kMaxMidiEvents];
};
static_assert(sizeof(EngineMidiEventBlock) == 16392);
static_assert(offsetof(EngineMidiEventBlock, events) == 8);

enum EngineEventKind : int32_t {
    EVENT_RAW_MIDI = 0,
    EVENT_PARAMETER_VALUE = 0x100,
    EVENT_PARAMETER_MODULATION = 0x200,
    EVENT_NOTE_ON = 0x390,
    EVENT_NOTE_OFF = 0x480,
    EVENT_NOTE_EXPRESSION = 0x500,
};
inline constexpr uint32_t kMidi2Marker = 0x7F800000;

// 32-byte engine event (CLAP ENGINE_PROCESS_BLOCK_V2). Raw MIDI 1.0: kind 0, bytes 12-14
// the message, byte 15 = 1. MIDI 2.0: bytes 0-15 the four words, +16 int32 port,
// +24 kMidi2Marker.
struct EngineEvent {
    int32_t kind = 0;
    int32_t id = 0;
    float value = 0.0f;
    uint8_t midi[4] = {};
    int16_t channel = 0;
    int16_t port = 0;
    int32_t noteId = 0;
    uint32_t midi2Marker = 0;
    int32_t sampleOffset = 0;
};
static_assert(sizeof(EngineEvent) == 32);
static_assert(offsetof(EngineEvent, midi) == 12);
static_assert(offsetof(EngineEvent, channel) == 16);
static_assert(offsetof(EngineEvent, port) == 18);
static_assert(offsetof(EngineEvent, noteId) == 20);
static_assert(offsetof(EngineEvent, midi2Marker) == 24);
static_assert(offsetof(EngineEvent, sampleOffset) == 28);

struct EngineEventBuffer {
    uint32_t count = 0;  // 0 to kMaxEngineEvents
    uint32_t one = 1;
    EngineEvent events[kMaxEngineEvents];
};
static_assert(sizeof(EngineEventBuffer) == 65544);
static_assert(offsetof(EngineEventBuffer, events) == 8);

#pragma pack(pop)

}  // namespace ostinel
