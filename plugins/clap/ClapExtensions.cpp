// The extension tables the plug-in offers the host; most functions forward to the
// engine wrapper.
#include <algorithm>
#include <cstring>

#include "ClapPlugin.h"

#include "VNL/Log.h"

namespace nuvaclap {
namespace {

// prepHostParams probes engine indices 0 to 1023 only, so a parameter at index 1024 or above is
// never offered to the host.
constexpr int32_t kParameterScan = 1024;
// Reported to the host as voice_capacity whatever the engine's voice count is.
constexpr uint32_t kVoiceCapacity = 16;

// --- latency ---

uint32_t CLAP_ABI latencyGet(const clap_plugin_t* plugin)
{
    // The host gets the plug-in's latency field cast to unsigned; 0 is the value given to guarded
    // for when the call does not complete.
    return guarded("latency get", 0u, [&] { return uint32_t(fromPlugin(plugin)->latency); });
}

const clap_plugin_latency_t kLatency = {latencyGet};

// --- audio ports ---

uint32_t CLAP_ABI audioPortsCount(const clap_plugin_t*, bool isInput)
{
    // One stereo output and no audio input; audioPortsGet accepts only output index 0 to match.
    return isInput ? 0 : 1;
}

bool CLAP_ABI audioPortsGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info)
{
    if (isInput || index != 0 || !info) {
        return false;
    }
    // Cleared first so every field not set below, including the tail of the name, is zero.
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "%s", "main");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    // There is no input port, so no in-place pairing.
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

const clap_plugin_audio_ports_t kAudioPorts = {audioPortsCount, audioPortsGet};

// --- note ports ---

uint32_t CLAP_ABI notePortsCount(const clap_plugin_t*, bool isInput)
{
    // The mirror of the audio ports: one note input, no note output.
    return isInput ? 1 : 0;
}

bool CLAP_ABI notePortsGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_note_port_info_t* info)
{
    if (!isInput || index != 0 || !info) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    // Both MIDI and MPE are accepted; plain MIDI is preferred.
    info->supported_dialects = CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
    info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    std::snprintf(info->name, sizeof info->name, "%s", "My Port Name");
    return true;
}

const clap_plugin_note_ports_t kNotePorts = {notePortsCount, notePortsGet};

// --- params ---

void prepHostParams(my_plug_t* self)
{
    // The list is built once: a non-empty list counts as scanned, and without a wrapper nothing is
    // scanned, so counts stay 0 until the wrapper exists. An engine with no qualifying parameter
    // is scanned again on every call.
    if (!self->hostParamList.empty() || !self->wrapper) {
        return;
    }
    self->wrapper->logMessage("prepHostParams()", 1);
    for (int32_t index = 0; index < kParameterScan; ++index) {
        ParameterInfo* info = nullptr;
        // A parameter is offered only if it has a non-empty name and one of the two low option
        // bits; options 0x02 qualifies, 0x10 alone does not.
        if (self->wrapper->getParameterInfo(uint16_t(index), &info) && info && info->name && info->name[0] != '\0' &&
            (info->options & 0x03) != 0) {
            // The list maps dense host positions to engine indices; the engine index itself
            // becomes the CLAP id.
            self->hostParamList.push_back(index);
        }
    }
}

uint32_t CLAP_ABI paramsCount(const clap_plugin_t* plugin)
{
    return guarded("params count", 0u, [&] {
        my_plug_t* self = fromPlugin(plugin);
        // Count and get_info both call prepHostParams, so whichever the host calls first builds
        // the list.
        prepHostParams(self);
        return uint32_t(self->hostParamList.size());
    });
}

bool CLAP_ABI paramsGetInfo(const clap_plugin_t* plugin, uint32_t position, clap_param_info_t* out)
{
    return guarded("params get_info", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        prepHostParams(self);
        if (!out || position >= self->hostParamList.size()) {
            return false;
        }
        std::memset(out, 0, sizeof *out);
        const int32_t index = self->hostParamList[position];
        // The id is the engine index, not the position; get_value and value_to_text turn it back
        // into a 16-bit index.
        out->id = clap_id(index);
        out->max_value = 1.0;
        ParameterInfo* info = nullptr;
        if (!self->wrapper->getParameterInfo(uint16_t(index), &info) || !info) {
            return false;
        }
        uint32_t flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_REQUIRES_PROCESS;
        // Option bit 0x10 makes the parameter modulatable, per note id as well.
        if (info->options & 0x10) {
            flags |= CLAP_PARAM_IS_MODULATABLE | CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID;
        }
        // Stepped and list parameters are reported as stepped.
        if (info->type == ParameterInfo::Stepped || info->type == ParameterInfo::List) {
            flags |= CLAP_PARAM_IS_STEPPED;
        }
        out->flags = flags;
        // The cookie points at the engine's own ParameterInfo.
        out->cookie = info;
        out->min_value = info->min;
        out->max_value = info->max;
        // The default goes through packOnOff on a local copy before it is reported.
        float def = info->defaultValue;
        info->packOnOff(def);
        out->default_value = def;
        // snprintf cuts the name to the smaller of the field size and 256 and always ends it with
        // a NUL.
        std::snprintf(out->name, std::min<size_t>(sizeof out->name, 256), "%s", info->name ? info->name : "");
        return true;
    });
}

bool CLAP_ABI paramsGetValue(const clap_plugin_t* plugin, clap_id id, double* value)
{
    return guarded("params get_value", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        // Ids above 0xFFFF cannot be engine indices, since the engine takes 16-bit indices.
        if (!self->wrapper || !value || id > 0xFFFF) {
            return false;
        }
        bool changed = false;
        *value = double(self->wrapper->getParameter(uint16_t(id), false, &changed));
        // Only ids inside readSinceHostValue's range are recorded: last value read and host time
        // first, then the flag with release order, so a reader that sees the flag with acquire
        // also sees the value and time.
        if (id < self->readSinceHostValue.size()) {
            self->lastRead[id].store(float(*value), std::memory_order_relaxed);
            self->readAt[id].store(hostTime(self), std::memory_order_relaxed);
            self->readSinceHostValue[id].store(true, std::memory_order_release);
        }
        askForWhatWaits(self);  // a read is the main thread coming back too
        return true;
    });
}

bool CLAP_ABI paramsValueToText(const clap_plugin_t* plugin, clap_id id, double value, char* text, uint32_t size)
{
    return guarded("params value_to_text", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        ParameterInfo* info = nullptr;
        if (!self->wrapper || !text || size == 0 || id > 0xFFFF ||
            !self->wrapper->getParameterInfo(uint16_t(id), &info) || !info) {
            return false;
        }
        // The value is narrowed to float before the engine formats it.
        info->toString(text, float(value), size);
        return true;
    });
}

// Text-to-value is not supported and answers false for any input.
bool CLAP_ABI paramsTextToValue(const clap_plugin_t*, clap_id, const char*, double*)
{
    return false;
}

void CLAP_ABI paramsFlushC(const clap_plugin_t* plugin, const clap_input_events_t* in,
                           const clap_output_events_t* out)
{
    // The flush work lives in paramsFlush; only the guard is here.
    guardedVoid("params flush", [&] { paramsFlush(plugin, in, out); });
}

const clap_plugin_params_t kParams = {paramsCount,       paramsGetInfo,     paramsGetValue,
                                      paramsValueToText, paramsTextToValue, paramsFlushC};

// --- gui ---

bool CLAP_ABI guiIsApiSupported(const clap_plugin_t*, const char* api, bool)
{
    // Only X11 is accepted; the floating flag is ignored.
    return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

// Answers embedded X11 even when one of the out pointers is null.
bool CLAP_ABI guiGetPreferredApi(const clap_plugin_t*, const char** api, bool* isFloating)
{
    if (api) {
        *api = CLAP_WINDOW_API_X11;
    }
    if (isFloating) {
        *isFloating = false;
    }
    return true;
}

// Nothing is created here; the editor opens only in guiSetParent.
bool CLAP_ABI guiCreate(const clap_plugin_t*, const char*, bool)
{
    return true;
}

void CLAP_ABI guiDestroy(const clap_plugin_t* plugin)
{
    guardedVoid("gui destroy", [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (self->wrapper) {
            self->wrapper->closeEditor();
        }
        // Cleared even without a wrapper, so a later set_parent starts from nothing.
        self->parentWindow = nullptr;
    });
}

// The scale is accepted and not used.
bool CLAP_ABI guiSetScale(const clap_plugin_t*, double)
{
    return true;
}

bool CLAP_ABI guiGetSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height)
{
    return guarded("gui get_size", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        int32_t w = 0;
        int32_t h = 0;
        if (!self->wrapper || !self->wrapper->getEditorSize(&w, &h)) {
            return false;
        }
        // Negative sizes become 0 before the unsigned cast, so -5 reports 0 instead of wrapping to
        // a huge width.
        if (width) {
            *width = uint32_t(std::max(w, 0));
        }
        if (height) {
            *height = uint32_t(std::max(h, 0));
        }
        return true;
    });
}

// Serves can_resize; guiYes serves show and hide.
bool CLAP_ABI guiNo(const clap_plugin_t*)
{
    return false;
}

bool CLAP_ABI guiGetResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t*)
{
    return false;
}

bool CLAP_ABI guiAdjustSize(const clap_plugin_t*, uint32_t*, uint32_t*)
{
    return false;
}

bool CLAP_ABI guiSetSize(const clap_plugin_t*, uint32_t, uint32_t)
{
    return false;
}

bool CLAP_ABI guiSetParent(const clap_plugin_t* plugin, const clap_window_t* window)
{
    return guarded("gui set_parent", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        // Stored before the checks, so a null window also clears the stored parent.
        self->parentWindow = window;
        if (!self->wrapper || !window) {
            return false;
        }
        // The X11 handle is copied into the plug-in and that copy's address is passed; owner
        // points at the plug-in.
        self->parentX11 = window->x11;
        void* owner = self;
        return self->wrapper->openEditor(&owner, &self->parentX11, false);
    });
}

// Transient windows are not supported.
bool CLAP_ABI guiSetTransient(const clap_plugin_t*, const clap_window_t*)
{
    return false;
}

void CLAP_ABI guiSuggestTitle(const clap_plugin_t*, const char*) {}

bool CLAP_ABI guiYes(const clap_plugin_t*)
{
    return true;
}

const clap_plugin_gui_t kGui = {guiIsApiSupported, guiGetPreferredApi, guiCreate,      guiDestroy,
                                guiSetScale,       guiGetSize,         guiNo,          guiGetResizeHints,
                                guiAdjustSize,     guiSetSize,         guiSetParent,   guiSetTransient,
                                guiSuggestTitle,   guiYes,             guiYes};

// --- state ---

bool CLAP_ABI stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    return guarded("state save", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (!stream || !self->wrapper) {
            return false;
        }
        void* data = nullptr;
        // getState hands back a pointer and a size; a size of zero or less, or a null pointer,
        // means there is nothing to save.
        const int32_t size = self->wrapper->getState(&data);
        if (size <= 0 || !data) {
            return false;
        }
        // States above kMaxStateSize are logged and refused rather than written.
        if (size_t(size) > kMaxStateSize) {
            logError("CLAP: state of ", size, " bytes is above the limit, not saved");
            return false;
        }
        // The result follows writeStream, which answers false when the host stream fails before
        // every byte is written.
        return writeStream(stream, data, size_t(size));
    });
}

bool CLAP_ABI stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    return guarded("state load", false, [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (!stream || !self->wrapper) {
            return false;
        }
        std::vector<uint8_t> data;
        // readStream answers false for a failing stream or an empty state, so setState never sees
        // either.
        if (!readStream(stream, data)) {
            return false;
        }
        // setState returning 0 is success; any other value refuses the load.
        return self->wrapper->setState(data.data(), int32_t(data.size())) == 0;
    });
}

const clap_plugin_state_t kState = {stateSave, stateLoad};

// --- voice info ---

bool CLAP_ABI voiceInfoGet(const clap_plugin_t* plugin, clap_voice_info_t* info)
{
    if (!info) {
        return false;
    }
    // Count comes from the plug-in's voiceCount field; capacity is the fixed 16.
    info->voice_count = uint32_t(fromPlugin(plugin)->voiceCount);
    info->voice_capacity = kVoiceCapacity;
    info->flags = CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES;
    return true;
}

const clap_plugin_voice_info_t kVoiceInfo = {voiceInfoGet};

// --- posix fd and timers ---

void CLAP_ABI onFd(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t)
{
    guardedVoid("on_fd", [&] {
        my_plug_t* self = fromPlugin(plugin);
        if (self->wrapper) {
            // The descriptor is forwarded whatever flags the host passes.
            self->wrapper->onFileDescriptor(fd);
        }
    });
}

const clap_plugin_posix_fd_support_t kPosixFd = {onFd};

void CLAP_ABI onTimer(const clap_plugin_t* plugin, clap_id timerId)
{
    guardedVoid("on_timer", [&] {
        my_plug_t* self = fromPlugin(plugin);
        // The settle timer is handled first; any other id is looked up in timerMap and the
        // engine's own timer id is passed on.
        if (onSettleTimer(self, timerId)) {
            return;
        }
        // Ids not in timerMap are ignored.
        const auto it = self->timerMap.find(int32_t(timerId));
        if (it != self->timerMap.end() && self->wrapper) {
            self->wrapper->onTimer(it->second);
        }
    });
}

const clap_plugin_timer_support_t kTimer = {onTimer};

}  // namespace

// Direct accessors for code that needs a table without the lookup by id.
const clap_plugin_params_t* paramsExtension()
{
    return &kParams;
}

const clap_plugin_state_t* stateExtension()
{
    return &kState;
}

const clap_plugin_gui_t* guiExtension()
{
    return &kGui;
}

const void* getExtension(const clap_plugin_t*, const char* id)
{
    // A null id finds no table.
    if (!id) {
        return nullptr;
    }
    struct Entry {
        const char* name;
        const void* table;
    };
    static const Entry kTables[] = {
        {CLAP_EXT_LATENCY, &kLatency},
        {CLAP_EXT_AUDIO_PORTS, &kAudioPorts},
        {CLAP_EXT_NOTE_PORTS, &kNotePorts},
        {CLAP_EXT_PARAMS, &kParams},
        {CLAP_EXT_GUI, &kGui},
        {CLAP_EXT_STATE, &kState},
        {CLAP_EXT_VOICE_INFO, &kVoiceInfo},
        {CLAP_EXT_POSIX_FD_SUPPORT, &kPosixFd},
        {CLAP_EXT_TIMER_SUPPORT, &kTimer},
    };
    // Linear strcmp over the nine tables; an id not listed gives nullptr.
    for (const Entry& e : kTables) {
        if (std::strcmp(id, e.name) == 0) {
            return e.table;
        }
    }
    return nullptr;
}

}  // namespace nuvaclap
