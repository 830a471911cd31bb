/*
 * Implements the engine boundary. The Plugin constructor fills the record with the SDK version,
 * the two trampolines and a pointer back to the instance; the engine then calls pluginDispatcher
 * and pluginProcess with that record, and both recover the instance from its object field and
 * forward to virtual methods. Every exception is caught at these two trampolines and turned into a
 * failure answer. EffectPlugin supplies neutral defaults for most opcodes, and InstrumentPlugin
 * asks the host for note tuning through the callback.
 */
#include "plugin/PluginSDK.h"

#include <cstring>
#include <exception>

#include "VNL/FloatMode.h"
#include "VNL/Log.h"

namespace varnel::EnginePluginSDK {

bool isNotRawMidiMarker(float marker)
{
    // The float's bits are copied rather than compared as a float, so only the exact +infinity
    // pattern matches; NaNs and -infinity give false.
    uint32_t bits = 0;
    std::memcpy(&bits, &marker, sizeof bits);
    return bits == 0x7F800000u;
}

Plugin::Plugin(PluginHostCallback* host) : m_host(host)
{
    // Value-initialisation first gives every field its default, so reserved bytes and unused
    // counts are zero before the chosen fields are set.
    m_record = PluginRecord{};
    m_record.version = kSdkVersion;
    m_record.dispatcher = pluginDispatcher;
    m_record.process = pluginProcess;
    // This stores the Plugin subobject's address; instanceOf casts back through Plugin* for
    // exactly that reason.
    m_record.object = this;
}

void Plugin::callHost(int32_t opcode, int64_t value, void* data)
{
    // The host's return value is dropped; callers that need an answer pass a buffer in data.
    if (m_host != nullptr && m_host->call != nullptr)
        m_host->call(m_host, opcode, value, data);
}

int32_t Plugin::queryHostVersion()
{
    if (m_host == nullptr || m_host->call == nullptr)
        return kSdkVersion;
    // Stays 0 if the host writes nothing into the buffer.
    int32_t answer = 0;
    callHost(PLUGIN_HOST_GET_VERSION, 0, &answer);
    return answer;
}

EffectPlugin::EffectPlugin(PluginHostCallback* host) : Plugin(host)
{
    // Resets the config to its defaults of 44100 Hz and 256-frame blocks until the engine sends
    // its own.
    m_record.config = PluginAudioConfig{};
    m_record.flags = 0;
    m_record.numInputs = m_record.numOutputs = 0;
    m_record.numEventInputs = m_record.numEventOutputs = 0;
    // All counts start at zero; a derived instrument must set its outputs and events itself.
    m_record.infoSecond = m_record.infoFirst = 0;
}

void EffectPlugin::setAudioConfig(const PluginAudioConfig* config)
{
    // Copies all 45 packed bytes, the engine's flags included; a null config keeps the current
    // one.
    if (config != nullptr)
        std::memcpy(&m_record.config, config, sizeof m_record.config);
}

const void* EffectPlugin::getParameterTable(uint64_t* count)
{
    // By default there is no table: the count is 0 and the result null, so the dispatcher answers
    // 0.
    if (count != nullptr)
        *count = 0;
    return nullptr;
}

void EffectPlugin::supportsChannelCount(const ChannelQuery*, int32_t* answer)
{
    // By default every channel count is answered 0, whatever the query holds.
    if (answer != nullptr)
        *answer = 0;
}

void EffectPlugin::getInfoPair(InfoPair* pair, int32_t* answer)
{
    // Always answers 1 and copies the record's pair; a null pair still gets the answer.
    if (answer != nullptr)
        *answer = 1;
    if (pair != nullptr) {
        pair->first = m_record.infoFirst;
        pair->second = m_record.infoSecond;
    }
}

// The default handler of shared blocks answers 0 and reads nothing from the request.
int32_t EffectPlugin::handleSharedBlock(SharedBlockRequest*) { return 0; }
void EffectPlugin::midiEvent(const PluginMidiMessage*) {}
void EffectPlugin::setDirectory(const char*) {}
bool EffectPlugin::loadFile(int64_t, const char*) { return false; }
int EffectPlugin::saveFile(int64_t, const char*) { return 0; }

// Opcode 14 serves two questions with different answer sizes; the answer buffer is a
// zeroed 8 bytes either way so a host writing a double never writes past it.
double InstrumentPlugin::getNoteTuning(uint32_t key)
{
    double answer = 0.0;
    // Only the low byte of the key is sent, so key 0x13C asks about 0x3C; the result stays 0.0 if
    // the host writes nothing.
    callHost(PLUGIN_HOST_NOTE_TUNING, key & 0xFF, &answer);
    return answer;
}

double InstrumentPlugin::getNoteFrequency(uint32_t key)
{
    double answer = 0.0;
    callHost(PLUGIN_HOST_NOTE_FREQUENCY, key & 0xFF, &answer);
    return answer;
}

bool InstrumentPlugin::hasNoteTuning(uint32_t key)
{
    // Only the first byte is read; a host that writes nothing leaves it 0, which gives false.
    uint8_t answer[8] = {};
    callHost(PLUGIN_HOST_NOTE_FREQUENCY, key & 0xFF, answer);
    return answer[0] != 0;
}

namespace {

InstrumentPlugin* instanceOf(PluginRecord* record)
{
    if (record == nullptr || record->object == nullptr)
        return nullptr;
    // The cast goes through Plugin* because that is the type whose address the constructor stored;
    // a direct cast from void* would ignore any base-class offset.
    return static_cast<InstrumentPlugin*>(static_cast<Plugin*>(record->object));
}

void answer(int32_t* value, int32_t v)
{
    if (value != nullptr)
        *value = v;
}

}  // namespace

namespace {

// Every instance behind a record is an instrument (the library makes no other kind), so
// the object field is taken as one. Pointers the engine passes are checked before use.
void dispatch(InstrumentPlugin* plugin, PluginRecord* record, int32_t opcode, void* data, int32_t* value)
{
    switch (opcode) {
    case PLUGIN_PREPARE:
        // Opcode 0 passes the data and value pointers themselves as the two integers, with host
        // version 0; the result of prepare is dropped.
        plugin->prepare(reinterpret_cast<uintptr_t>(data), reinterpret_cast<uintptr_t>(value), 0);
        break;
    case PLUGIN_SET_AUDIO_CONFIG:
    case PLUGIN_UPDATE_AUDIO_CONFIG:
        if (data != nullptr)
            plugin->setAudioConfig(static_cast<const PluginAudioConfig*>(data));
        break;
    case PLUGIN_GET_NUM_INPUTS:
        // The counts come straight from the record fields, not from virtual methods, so a derived
        // class sets them in m_record.
        answer(value, record->numInputs);
        break;
    case PLUGIN_GET_NUM_OUTPUTS:
        answer(value, record->numOutputs);
        break;
    case PLUGIN_GET_NUM_EVENT_INPUTS:
        answer(value, record->numEventInputs);
        break;
    case PLUGIN_GET_NUM_EVENT_OUTPUTS:
        answer(value, record->numEventOutputs);
        break;
    case PLUGIN_GET_FLAGS:
        answer(value, record->flags);
        break;
    case PLUGIN_START_PROCESSING:
        plugin->startProcessing();
        break;
    case PLUGIN_STOP_PROCESSING:
    case PLUGIN_STOP_PROCESSING_ARGS:
        plugin->stopProcessing();
        break;
    case PLUGIN_GET_PARAMETER_VALUES:
        if (data != nullptr)
            plugin->getParameterValues(data);
        break;
    case PLUGIN_GET_PARAMETER_TABLE: {
        // Set to 0 first, so a missing table or a null data or value still answers 0; the count is
        // then narrowed to int32.
        answer(value, 0);
        uint64_t count = 0;
        const void* table = plugin->getParameterTable(&count);
        if (table != nullptr && data != nullptr && value != nullptr) {
            *static_cast<const void**>(data) = table;
            *value = static_cast<int32_t>(count);
        }
        break;
    }
    case PLUGIN_SUPPORTS_CHANNELS:
        if (data != nullptr)
            plugin->supportsChannelCount(static_cast<const ChannelQuery*>(data), value);
        break;
    case PLUGIN_GET_INFO_PAIR:
        // Neither pointer is checked; the default getInfoPair handles null for both.
        plugin->getInfoPair(static_cast<InfoPair*>(data), value);
        break;
    case PLUGIN_PREPARE_EX:
        if (data != nullptr) {
            auto* request = static_cast<PrepareRequest*>(data);
            // The bool from prepare becomes 1 or 0 in the request's result field.
            request->result = plugin->prepare(request->a, request->b, request->hostVersion) ? 1 : 0;
        }
        break;
    case PLUGIN_SHARED_BLOCK: {
        // The request pointer goes on unchecked, so a handler must accept null.
        const int32_t result = plugin->handleSharedBlock(static_cast<SharedBlockRequest*>(data));
        answer(value, result);
        break;
    }
    case PLUGIN_MASTER_SETTING:
        if (data != nullptr)
            plugin->masterSetting(static_cast<const MasterSettingMessage*>(data));
        break;
    case PLUGIN_MIDI_EVENT:
        if (data != nullptr)
            plugin->midiEvent(static_cast<const PluginMidiMessage*>(data));
        break;
    case PLUGIN_SET_DIRECTORY:
        plugin->setDirectory(static_cast<const char*>(data));
        break;
    case PLUGIN_SAVE_FILE:
        // The value pointer holds the file index; a null one skips the call, and the handler's
        // result is dropped.
        if (value != nullptr)
            plugin->saveFile(*value, static_cast<const char*>(data));
        break;
    case PLUGIN_LOAD_FILE:
        if (value != nullptr)
            plugin->loadFile(*value, static_cast<const char*>(data));
        break;
    case PLUGIN_FORWARD1:
        plugin->forward1();
        break;
    case PLUGIN_FORWARD2:
        plugin->forward2();
        break;
    // Opcodes not listed are ignored, and their answer is left as the engine passed it.
    default:
        break;
    }
}

// The failure answer of an opcode whose handler threw.
void answerFailure(int32_t opcode, void* data, int32_t* value)
{
    // Only these four opcodes have a failure answer: prepare-ex gets result 0, shared block gets
    // -1, and the table and channel queries get 0; all other answers stay untouched.
    if (opcode == PLUGIN_PREPARE_EX && data != nullptr)
        static_cast<PrepareRequest*>(data)->result = 0;
    else if (opcode == PLUGIN_SHARED_BLOCK)
        answer(value, -1);
    else if (opcode == PLUGIN_GET_PARAMETER_TABLE || opcode == PLUGIN_SUPPORTS_CHANNELS)
        answer(value, 0);
}

// Logging a failure must not become a second one.
void logFailure(const char* where, int32_t opcode, const char* what) noexcept
{
    // Any exception thrown while building or writing the log line is swallowed, so the function
    // stays noexcept.
    try {
        logError("plug-in ", where, " ", opcode, " failed", what != nullptr ? ": " : "", what != nullptr ? what : "");
    } catch (...) {
    }
}

}  // namespace

// Any thread the engine likes, one call at a time per instance, never during process
// (shared blocks, MIDI input and master settings take the instance lock themselves).
// Nothing thrown inside crosses into the engine: it is logged and the failure answered.
void pluginDispatcher(PluginRecord* record, int32_t opcode, void* data, int32_t* value)
{
    // A null record or a record without an object returns at once, with no answer written.
    InstrumentPlugin* plugin = instanceOf(record);
    if (plugin == nullptr)
        return;
    try {
        dispatch(plugin, record, opcode, data, value);
    } catch (const std::exception& e) {
        logFailure("opcode", opcode, e.what());
        answerFailure(opcode, data, value);
    } catch (...) {
        logFailure("opcode", opcode, nullptr);
        answerFailure(opcode, data, value);
    }
}

// The engine's audio thread only. A handler that throws leaves a silent block and no
// outgoing events; nothing crosses into the engine.
void pluginProcess(PluginRecord* record, float** outputs, int32_t frames, PluginEventList* in,
                   PluginEventList* out, PluginTransport* transport)
{
    InstrumentPlugin* plugin = instanceOf(record);
    if (plugin == nullptr)
        return;
    // Declared before the try, so it lives through both the call and the cleanup in the catch.
    const DenormalsOff denormalsOff;
    try {
        plugin->process(outputs, frames, in, out, transport);
    } catch (...) {
        // Clears as many channels as the record's numOutputs says, skipping null channel pointers;
        // a block of zero or fewer frames needs no clearing.
        if (outputs != nullptr && frames > 0) {
            for (int32_t c = 0; c < record->numOutputs; ++c) {
                if (outputs[c] != nullptr)
                    std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
            }
        }
        // Drops any events the handler queued before it threw.
        if (out != nullptr)
            out->count = 0;
        // The frame count goes into the opcode slot of the log line.
        logFailure("process", frames, nullptr);
    }
}

}  // namespace varnel::EnginePluginSDK
