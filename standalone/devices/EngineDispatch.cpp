// The standalone engine's command entry and its dispatcher: every VE_ENGINE_* command is
// routed to the instance, the graph, the device manager, the device factories or the
// recording streamer.
#include <algorithm>
#include <cstring>
#include <exception>

#include "VNL/Log.h"
#include "ostinel/RecordText.h"
#include "sadevices/AudioBackend.h"
#include "sadevices/DeviceFactories.h"
#include "sadevices/DeviceManager.h"
#include "saengine/Context.h"
#include "saengine/EngineManager.h"
#include "saengine/GraphManager.h"
#include "saengine/SMPLModule.h"
#include "saengine/audiofile/Streamer.h"

namespace varnel {

namespace {

// One row of the command table: the opcode, the text used in log lines, and whether each call of
// that command writes an info line.
struct OpcodeName {
    int32_t opcode;
    const char* name;
    // False for IDLE, AUDIO_CHECK, AUDIO_STATUS, MIDI_POSITION_GET and RECORDING_ISRECORDING, so
    // these reach the dispatcher without an info line; every other row logs its name on each call.
    bool logs;
};

// The table also acts as the list of accepted commands: dispatch looks an opcode up here before
// its switch, and an opcode missing from this table returns VE_RESULT_NOT_SUPPORTED even if the
// switch has a case for it.
constexpr OpcodeName kOpcodes[] = {
    {VE_ENGINE_VERSION, "VE_ENGINE_VERSION", true},
    {VE_ENGINE_INITIALIZE, "VE_ENGINE_INITIALIZE", true},
    {VE_ENGINE_SHUTDOWN, "VE_ENGINE_SHUTDOWN", true},
    {VE_ENGINE_IDLE, "VE_ENGINE_IDLE", false},
    {VE_ENGINE_OFFLINE_SET, "VE_ENGINE_OFFLINE_SET", true},
    {VE_ENGINE_AUDIODEVICE_LIST, "VE_ENGINE_AUDIODEVICE_LIST", true},
    {VE_ENGINE_AUDIODEVICE_SET, "VE_ENGINE_AUDIODEVICE_SET", true},
    {VE_ENGINE_AUDIODEVICE_GET, "VE_ENGINE_AUDIODEVICE_GET", true},
    {VE_ENGINE_AUDIODEVICE_SHOWPANEL, "VE_ENGINE_AUDIODEVICE_SHOWPANEL", true},
    {VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, "VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST", true},
    {VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, "VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST", true},
    {VE_ENGINE_AUDIODEVICE_SETTINGS, "VE_ENGINE_AUDIODEVICE_SETTINGS", true},
    {VE_ENGINE_AUDIODEVICE_SETTINGS_GET, "VE_ENGINE_AUDIODEVICE_SETTINGS_GET", true},
    {VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET", true},
    {VE_ENGINE_AUDIODEVICE_LATENCY_GET, "VE_ENGINE_AUDIODEVICE_LATENCY_GET", true},
    {VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET", true},
    {VE_ENGINE_AUDIO_START, "VE_ENGINE_AUDIO_START", true},
    {VE_ENGINE_AUDIO_STOP, "VE_ENGINE_AUDIO_STOP", true},
    {VE_ENGINE_AUDIO_ISPLAYING, "VE_ENGINE_AUDIO_ISPLAYING", true},
    {VE_ENGINE_AUDIO_CHECK, "VE_ENGINE_AUDIO_CHECK", false},
    {VE_ENGINE_AUDIO_WAITING, "VE_ENGINE_AUDIO_WAITING", true},
    {VE_ENGINE_AUDIO_STATUS, "VE_ENGINE_AUDIO_STATUS", false},
    {VE_ENGINE_AUDIO_BACKGROUND, "VE_ENGINE_AUDIO_BACKGROUND", true},
    {VE_ENGINE_MIDI_PLAY, "VE_ENGINE_MIDI_PLAY", true},
    {VE_ENGINE_MIDI_STOP, "VE_ENGINE_MIDI_STOP", true},
    {VE_ENGINE_MIDI_SEEK, "VE_ENGINE_MIDI_SEEK", true},
    {VE_ENGINE_MIDI_POSITION_GET, "VE_ENGINE_MIDI_POSITION_GET", false},
    {VE_ENGINE_MIDI_LOAD, "VE_ENGINE_MIDI_LOAD", true},
    {VE_ENGINE_INSTRUMENT_ADD, "VE_ENGINE_INSTRUMENT_ADD", true},
    {VE_ENGINE_INSTRUMENT_REMOVE, "VE_ENGINE_INSTRUMENT_REMOVE", true},
    {VE_ENGINE_INSTRUMENT_GUI_SHOW, "VE_ENGINE_INSTRUMENT_GUI_SHOW", true},
    {VE_ENGINE_INSTRUMENT_GUI_CLOSE, "VE_ENGINE_INSTRUMENT_GUI_CLOSE", true},
    {VE_ENGINE_INSTRUMENT_CHUNK_SAVE, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE", true},
    {VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END", true},
    {VE_ENGINE_INSTRUMENT_CHUNK_LOAD, "VE_ENGINE_INSTRUMENT_CHUNK_LOAD", true},
    {VE_ENGINE_MIDIDEVICE_LIST, "VE_ENGINE_MIDIDEVICE_LIST", true},
    {VE_ENGINE_MIDIDEVICE_GET, "VE_ENGINE_MIDIDEVICE_GET", true},
    {VE_ENGINE_MIDIDEVICE_ENABLE, "VE_ENGINE_MIDIDEVICE_ENABLE", true},
    {VE_ENGINE_MIDIDEVICE_GETUSED, "VE_ENGINE_MIDIDEVICE_GETUSED", true},
    {VE_ENGINE_RECORDING_FILE_SET, "VE_ENGINE_RECORDING_FILE_SET", true},
    {VE_ENGINE_RECORDING_START, "VE_ENGINE_RECORDING_START", true},
    {VE_ENGINE_RECORDING_STOP, "VE_ENGINE_RECORDING_STOP", true},
    {VE_ENGINE_RECORDING_ISRECORDING, "VE_ENGINE_RECORDING_ISRECORDING", false},
    {VE_ENGINE_APP_ARGUMENTS_SET, "VE_ENGINE_APP_ARGUMENTS_SET", true},
    {VE_ENGINE_APP_ARGUMENTS_GET, "VE_ENGINE_APP_ARGUMENTS_GET", true},
};

// Linear scan of kOpcodes; the first row with a matching opcode wins, and nullptr means the
// command is unknown.
const OpcodeName* findOpcode(int32_t opcode)
{
    for (const OpcodeName& entry : kOpcodes)
        if (entry.opcode == opcode)
            return &entry;
    return nullptr;
}

// Commands that work without an initialised engine.
bool worksUninitialised(int32_t opcode)
{
    // These four touch neither the instance nor the singletons that VE_ENGINE_INITIALIZE builds,
    // so they are let through the initialisation gate in dispatch.
    return opcode == VE_ENGINE_VERSION || opcode == VE_ENGINE_INITIALIZE || opcode == VE_ENGINE_APP_ARGUMENTS_SET ||
           opcode == VE_ENGINE_APP_ARGUMENTS_GET;
}

// How long a call into the audio library runs before the program says what it waits for.
constexpr uint64_t kWaitWorthTellingMs = 700;

// Largest block size the settings command accepts.
constexpr int32_t kMaxBlockSize = 8192;

// Serves the two-call list protocol: with p1 null and p2 set, it writes the total number of ids to
// p2; with p1 set, it fills at most capacity entries through fill and writes the number filled to
// p2. Entry is the caller's record type, so p1 must point to at least capacity of them.
template <typename Entry, typename Fill>
int32_t listRequest(void* p1, void* p2, int32_t capacity, const std::vector<int32_t>& ids, Fill fill)
{
    auto* count = static_cast<int32_t*>(p2);
    if (p1) {
        // A negative capacity counts as zero; with 5 ids and capacity 3, entries 0 to 2 are filled
        // and the count becomes 3.
        const size_t n = std::min(ids.size(), size_t(std::max(capacity, 0)));
        auto* entries = static_cast<Entry*>(p1);
        for (size_t i = 0; i < n; ++i)
            fill(entries[i], ids[i]);
        // The entries are already written at this point; a null count still gives
        // VE_RESULT_REFUSED.
        if (!count)
            return VE_RESULT_REFUSED;
        *count = int32_t(n);
        return VE_RESULT_OK;
    }
    if (count) {
        *count = int32_t(ids.size());
        return VE_RESULT_OK;
    }
    return VE_RESULT_REFUSED;
}

// The device records keep the enumeration's host-API codes; the list reports its own.
int32_t hostApiListCode(int32_t apiCode)
{
    // Maps a device record's host-API code to the code the list reports; record code 4 becomes
    // list code 3, and any code not listed becomes 0. The ASIO flag in the audio device list is
    // later derived from list code 2.
    switch (apiCode) {
    case 1: return 1;   // DirectSound
    case 2: return 2;   // ASIO
    case 3: return 10;  // CoreAudio
    case 4: return 3;   // WASAPI
    case 5: return 20;  // ALSA
    case 6: return 21;  // PulseAudio
    case 7: return 22;  // JACK
    default: return 0;  // MME and anything else
    }
}

}  // namespace

// Every command passes the same steps in order: table lookup, optional info line, the
// initialisation gate, then the switch. The void and int parameters mean something different for
// each opcode, and each case reads only the ones it needs.
int32_t EngineManager::dispatch(int32_t opcode, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f)
{
    const OpcodeName* known = findOpcode(opcode);
    if (!known)
        return VE_RESULT_NOT_SUPPORTED;
    if (known->logs)
        logInfo(known->name);
    if (!initialized && !worksUninitialised(opcode)) {
        logError(known->name, " refused: the engine is not initialised");
        return VE_RESULT_REFUSED;
    }

    // These fetch each singleton at the moment of use instead of holding a pointer, so every case
    // sees the singleton as it is at that point.
    auto devices = [] { return DeviceManager::getInstance(); };
    auto graph = [] { return GraphManager::getInstance(); };
    auto dspInfo = [this] { return instance->getDSPInfo(); };
    // Cases that change the device, the audio format or the offline mode check this first and
    // refuse while audio plays.
    auto playing = [&] { return devices()->isPlaying(instance, true); };

    switch (opcode) {
    case VE_ENGINE_VERSION:
        if (!p1)
            return VE_RESULT_REFUSED;
        // The terminating NUL is copied too, so the caller's buffer must hold the whole version
        // text plus one byte.
        std::memcpy(p1, kEngineVersionText, std::strlen(kEngineVersionText) + 1);
        return VE_RESULT_OK;

    // A second initialise is refused rather than building a second instance. Order matters: the
    // instance comes first because every later step is handed it, and the graph is built from the
    // instance's DSP info. initialized is set only once every step has run.
    case VE_ENGINE_INITIALIZE: {
        if (initialized) {
            logError("VE_ENGINE_INITIALIZE refused: the engine is already initialised");
            return VE_RESULT_REFUSED;
        }
        instance = new Instance();
        instance->init();
        devices()->initDevices();
        devices()->addContext(instance);
        Factory::getInstance();
        graph()->build(instance, instance->getDSPInfo());
        Streamer::getInstance();
        initialized = true;
        logInfo("VE_ENGINE_INITIALIZE OK");
        return VE_RESULT_OK;
    }

    case VE_ENGINE_SHUTDOWN: {
        // Stops audio by dispatching to itself and ignores the result, since AUDIO_STOP refuses
        // when nothing plays. SHUTDOWN is not in worksUninitialised, so it only gets here on an
        // initialised engine.
        dispatch(VE_ENGINE_AUDIO_STOP, nullptr, nullptr, 0, 0, 0, 0.0f);
        // No thread may render into the graph once it is gone.
        if (DeviceManager::exists())
            devices()->setOffline(instance, false);
        // Teardown runs in a fixed order: MIDI devices, then the graph, then the device manager
        // (after removing the instance from it), then the factories, then the streamer. Each step
        // is guarded by exists().
        shutdownMIDIDevices();
        if (GraphManager::exists())
            GraphManager::deleteInstance();
        if (DeviceManager::exists()) {
            devices()->removeContext(instance);
            DeviceManager::deleteInstance();
        }
        if (Factory::exists())
            Factory::deleteInstance();
        if (Streamer::exists()) {
            std::atomic<int32_t> done{0};
            Streamer::getInstance()->die(&done);
            Streamer::resetInstance();
        }
        // The instance is deleted only after every singleton that was handed it is gone.
        delete instance;
        instance = nullptr;
        initialized = false;
        return VE_RESULT_OK;
    }

    // GUI idle work is ticked before non-GUI idle work on every call.
    case VE_ENGINE_IDLE:
        instance->tickGUIIdle();
        instance->tickNonGUIIdle();
        return VE_RESULT_NOT_SUPPORTED;

    // Only i1 == 1 turns offline mode on; any other value turns it off. The instance changes
    // first, so the graph and the device manager both pick up the new DSP info.
    case VE_ENGINE_OFFLINE_SET:
        if (playing())
            return VE_RESULT_REFUSED;
        instance->setOffline(i1 == 1);
        graph()->setDSPInfo(instance->getDSPInfo());
        devices()->setOffline(instance, i1 == 1);
        return VE_RESULT_OK;

    case VE_ENGINE_APP_ARGUMENTS_SET:
        if (!p1)
            return VE_RESULT_REFUSED;
        // The whole AppArguments value is copied in. SET and GET need no instance, so they work
        // before initialisation.
        appArguments = *static_cast<AppArguments*>(p1);
        return VE_RESULT_OK;

    case VE_ENGINE_APP_ARGUMENTS_GET:
        if (!p1)
            return VE_RESULT_REFUSED;
        *static_cast<AppArguments*>(p1) = appArguments;
        return VE_RESULT_OK;

    case VE_ENGINE_INSTRUMENT_ADD: {
        // The module is initialised and started before the graph sees it. If the graph does not
        // accept it, it is deleted here; on success the dispatcher keeps no pointer to it.
        auto* module = new SMPLModule();
        module->init(instance, instance->getDSPInfo());
        module->start();
        if (!graph()->addInstrument(0, module))
            delete module;
        return VE_RESULT_NOT_SUPPORTED;
    }
    case VE_ENGINE_INSTRUMENT_REMOVE:
        return graph()->removeInstrument(i1) ? VE_RESULT_OK : VE_RESULT_REFUSED;
    case VE_ENGINE_INSTRUMENT_GUI_SHOW:
        return graph()->showInstrumentUI(i1, p1) ? VE_RESULT_OK : VE_RESULT_REFUSED;
    case VE_ENGINE_INSTRUMENT_GUI_CLOSE:
        return graph()->closeInstrumentUI(i1) ? VE_RESULT_OK : VE_RESULT_REFUSED;
    case VE_ENGINE_INSTRUMENT_CHUNK_SAVE: {
        if (!p1 || !p2)
            return VE_RESULT_REFUSED;
        // p1 is treated as a void** so the graph hands back a pointer to its chunk data; the size
        // reaches p2 only when the save succeeds.
        int32_t size = 0;
        if (!graph()->saveInstrumentChunk(i1, static_cast<void**>(p1), &size))
            return VE_RESULT_REFUSED;
        *static_cast<int32_t*>(p2) = size;
        return VE_RESULT_OK;
    }
    case VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END:
        return graph()->saveInstrumentChunkEnd(i1) ? VE_RESULT_OK : VE_RESULT_REFUSED;
    case VE_ENGINE_INSTRUMENT_CHUNK_LOAD:
        // i3 is the chunk's byte length; a zero or negative length is refused before the graph
        // sees the data.
        if (!p1 || i3 <= 0)
            return VE_RESULT_REFUSED;
        return graph()->loadInstrumentChunk(i1, p1, i3) ? VE_RESULT_OK : VE_RESULT_REFUSED;

    // i1 is the capacity of the caller's array. The ids come from the audio device factory and the
    // details from the device manager's records; when an id has no record, only entry.id is set
    // and the other fields stay as the caller left them.
    case VE_ENGINE_AUDIODEVICE_LIST: {
        std::vector<int32_t> ids;
        Factory::getInstance()->getAudioDeviceFactory()->listDeviceIds(ids);
        DeviceManager* manager = devices();
        return listRequest<AudioDeviceListEntry>(p1, p2, i1, ids, [manager](AudioDeviceListEntry& entry, int32_t id) {
            entry.id = id;
            AudioDeviceRecord* record = manager->getAudioDeviceRecord(id);
            if (!record)
                return;
            entry.hostApiCode = hostApiListCode(record->apiCode);
            ostinel::copyToField(entry.name, sizeof(entry.name), record->displayName);
            // Derived from the list code, so only record API code 2 sets the ASIO flag.
            entry.isAsio = entry.hostApiCode == 2 ? 1 : 0;
            entry.unavailable = manager->isAudioDeviceDead(id) ? 1 : 0;
            // The record's rate is cut to an integer, so 44100.0 reports as 44100.
            entry.defaultSampleRate = int32_t(record->defaultSampleRate);
            entry.outputChannels = record->outputChannels;
        });
    }
    // The current device is detached before anything else, so a failed creation leaves the graph
    // with no device at all. i1 == -1 asks for exactly that and stops here.
    case VE_ENGINE_AUDIODEVICE_SET: {
        if (playing())
            return VE_RESULT_REFUSED;
        graph()->setAudioDevice(nullptr);
        if (i1 == -1)
            return VE_RESULT_OK;
        AudioDeviceInterface* device = nullptr;
        try {
            // Only InstantiationException is caught here; any other exception from creation leaves
            // dispatch.
            device = Factory::getInstance()->getAudioDeviceFactory()->createById(instance, i1);
        } catch (const InstantiationException& error) {
            logError(error.what());
            return VE_RESULT_REFUSED;
        }
        if (!device)
            return VE_RESULT_REFUSED;
        // The new device is initialised with the current DSP info and acquired before the graph is
        // given it.
        device->init(instance, dspInfo());
        device->acquire();
        graph()->setAudioDevice(device);
        return VE_RESULT_OK;
    }
    case VE_ENGINE_AUDIODEVICE_GET: {
        if (!p1)
            return VE_RESULT_REFUSED;
        // The caller sees -1 when the graph has no audio device.
        auto* id = static_cast<int32_t*>(p1);
        *id = -1;
        if (AudioDeviceInterface* device = graph()->getAudioDevice())
            *id = device->getId();
        return VE_RESULT_OK;
    }
    case VE_ENGINE_AUDIODEVICE_SHOWPANEL:
        return VE_RESULT_NOT_SUPPORTED;
    // Follows the same two-call protocol as listRequest, written inline. Because at least one of
    // p1 and p2 is set, p2 is known to be non-null whenever p1 is null.
    case VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST:
    case VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST: {
        if (!p1 && !p2)
            return VE_RESULT_REFUSED;
        AudioDeviceInterface* device = graph()->getAudioDevice();
        if (!device)
            return VE_RESULT_REFUSED;
        std::vector<int32_t> values;
        const bool rates = opcode == VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST;
        const bool ok = rates ? device->listAvailableSampleRates(values) : device->listBufferSizes(values);
        if (!ok) {
            // The suffix tells which call failed: "failed1" for the count query (p1 null),
            // "failed2" for the fill.
            logError(known->name, p1 ? " failed2" : " failed1");
            return VE_RESULT_REFUSED;
        }
        auto* count = static_cast<int32_t*>(p2);
        if (!p1) {
            *count = int32_t(values.size());
            return VE_RESULT_OK;
        }
        // i1 is the capacity of p1; with 6 rates and i1 4, the first 4 are copied and the count
        // becomes 4.
        const size_t n = std::min(values.size(), size_t(std::max(i1, 0)));
        std::copy_n(values.begin(), n, static_cast<int32_t*>(p1));
        if (!count)
            return VE_RESULT_REFUSED;
        *count = int32_t(n);
        return VE_RESULT_OK;
    }
    // i1 is the sample rate and i2 the block size. With a device attached, a rate it lacks is
    // replaced by the first rate it lists; for example 48000 against {44100, 96000} becomes 44100.
    // With no device, the requested rate is used as given.
    case VE_ENGINE_AUDIODEVICE_SETTINGS: {
        if (playing())
            return VE_RESULT_REFUSED;
        // A block size the graph cannot allocate is refused before anything changes.
        if (i2 <= 0 || i2 > kMaxBlockSize || i1 <= 0) {
            logError("VE_ENGINE_AUDIODEVICE_SETTINGS, unusable settings ", i1, "Hz, ", i2, " frames");
            return VE_RESULT_REFUSED;
        }
        int32_t rate = i1;
        if (AudioDeviceInterface* device = graph()->getAudioDevice()) {
            std::vector<int32_t> rates;
            if (!device->listAvailableSampleRates(rates) || rates.empty()) {
                logError("VE_ENGINE_AUDIODEVICE_SETTINGS, SEVERE DEVICE ERROR");
                return VE_RESULT_REFUSED;
            }
            if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
                logError("VE_ENGINE_AUDIODEVICE_SETTINGS, current device does NOT support ", i1, "Hz, reverting to ",
                         rates.front());
                rate = rates.front();
            }
        }
        // Read before the reset so it can be put back afterwards.
        const bool offline = instance->getDSPInfo()->offline;
        instance->resetStaticDSP(uint32_t(rate), uint32_t(i2));
        // The offline mode belongs to the engine, not to the audio format.
        instance->setOffline(offline);
        // Only the graph gets the new DSP info here; the attached device is not re-initialised by
        // this command.
        graph()->setDSPInfo(instance->getDSPInfo());
        return VE_RESULT_OK;
    }
    case VE_ENGINE_AUDIODEVICE_SETTINGS_GET:
        if (!p1 || !p2)
            return VE_RESULT_REFUSED;
        *static_cast<int32_t*>(p1) = int32_t(dspInfo()->sampleRateInt);
        *static_cast<int32_t*>(p2) = int32_t(dspInfo()->blockSize);
        return VE_RESULT_OK;
    // Gives NOT_SUPPORTED when there is no device or audio is playing, and REFUSED only when the
    // device rejects pair i1.
    case VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET: {
        AudioDeviceInterface* device = graph()->getAudioDevice();
        if (!device || playing())
            return VE_RESULT_NOT_SUPPORTED;
        return device->setOutputStereoPair(i1) ? VE_RESULT_OK : VE_RESULT_REFUSED;
    }
    // Latency is reported only while audio plays. The device's double milliseconds value is
    // narrowed to the float that p1 points to.
    case VE_ENGINE_AUDIODEVICE_LATENCY_GET: {
        AudioDeviceInterface* device = graph()->getAudioDevice();
        double milliseconds = 0.0;
        if (!p1 || !device || !playing() || !device->getLatency(milliseconds))
            return VE_RESULT_REFUSED;
        *static_cast<float*>(p1) = float(milliseconds);
        return VE_RESULT_OK;
    }
    case VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET: {
        AudioDeviceInterface* device = graph()->getAudioDevice();
        if (!p1 || !device)
            return VE_RESULT_REFUSED;
        *static_cast<int32_t*>(p1) = device->getOutputStereoPair();
        return VE_RESULT_OK;
    }

    // A start needs either a device or offline mode; offline starts need no device. p1, if set, is
    // a std::string that receives the reason a dead device was refused.
    case VE_ENGINE_AUDIO_START: {
        AudioDeviceInterface* device = graph()->getAudioDevice();
        const bool startable = device || dspInfo()->offline;
        if (!startable || playing())
            return VE_RESULT_AUDIO_START_STOP_REFUSED;
        // A stream on a dead server's client would not start, and might not return.
        if (device && !dspInfo()->offline && devices()->isAudioDeviceDead(device->getId())) {
            logError("VE_ENGINE_AUDIO_START refused: the audio device's JACK server went away");
            if (p1)
                *static_cast<std::string*>(p1) = devices()->deadDeviceCause(device->getId());
            return VE_RESULT_AUDIO_START_STOP_REFUSED;
        }
        // Modules are started before the stream is asked to play, so the stream never renders into
        // stopped modules.
        graph()->startModules();
        return devices()->playStopRequest(instance, true) ? VE_RESULT_OK : VE_RESULT_AUDIO_START_STOP_REFUSED;
    }
    // Mirrors AUDIO_START in reverse: the stream is stopped before the modules, and the modules
    // are stopped even when the stop request fails.
    case VE_ENGINE_AUDIO_STOP: {
        const bool startable = graph()->getAudioDevice() || dspInfo()->offline;
        if (!startable || !playing())
            return VE_RESULT_AUDIO_START_STOP_REFUSED;
        const bool stopped = devices()->playStopRequest(instance, false);
        graph()->stopModules();
        return stopped ? VE_RESULT_OK : VE_RESULT_AUDIO_START_STOP_REFUSED;
    }
    // Called repeatedly while audio runs. Any news other than CauseChanged stops the modules. The
    // cause goes to p1 as a std::string, and the kind of news chooses the result code. With no
    // news, a stalled device that answers again gets its modules restarted and a new play request.
    case VE_ENGINE_AUDIO_CHECK: {
        // While audio plays nothing else may write to the log for a long time: the lines
        // the audio thread queued get out here.
        writeQueuedLogLines();
        std::string cause;
        const DeviceManager::AudioNews news = devices()->checkAudio(instance, cause);
        if (news != DeviceManager::AudioNews::None) {
            if (news != DeviceManager::AudioNews::CauseChanged)
                graph()->stopModules();
            if (p1)
                *static_cast<std::string*>(p1) = cause;
            switch (news) {
            case DeviceManager::AudioNews::StartFailed: return VE_RESULT_AUDIO_START_STOP_REFUSED;
            case DeviceManager::AudioNews::CauseChanged: return VE_RESULT_AUDIO_CAUSE_CHANGED;
            default: return VE_RESULT_REFUSED;
            }
        }
        std::string resumed;
        if (devices()->stalledAudioAnswers(instance, resumed)) {
            graph()->startModules();
            if (!devices()->playStopRequest(instance, true))
                logError("the audio device ", resumed, " did not start again after its stall");
            else
                devices()->noteResuming(instance, resumed);
        }
        // Told once the start plays, which may take a while on the audio library's thread.
        resumed = devices()->resumedAudioPlays(instance);
        if (p2)
            *static_cast<std::string*>(p2) = resumed;
        return VE_RESULT_OK;
    }
    // p1 is a std::string that is always cleared first, then filled only when the audio library
    // has been busy for at least kWaitWorthTellingMs; a call busy for 300 ms leaves it empty.
    case VE_ENGINE_AUDIO_STATUS: {
        if (!p1)
            return VE_RESULT_REFUSED;
        auto* status = static_cast<std::string*>(p1);
        status->clear();
        uint64_t waited = 0;
        const std::string what = AudioHost::busyWith(waited);
        // A call that returns soon is not worth a word.
        if (!what.empty() && waited >= kWaitWorthTellingMs)
            *status = what;
        return VE_RESULT_OK;
    }
    case VE_ENGINE_AUDIO_BACKGROUND:
        // i1 == 0 makes the device manager wait for audio; any other value turns that waiting off.
        devices()->setWaitsForAudio(i1 == 0);
        return VE_RESULT_OK;
    case VE_ENGINE_AUDIO_WAITING:
        if (!p1)
            return VE_RESULT_REFUSED;
        *static_cast<uint8_t*>(p1) = devices()->awaitsStalledAudio(instance) ? 1 : 0;
        return VE_RESULT_OK;
    case VE_ENGINE_AUDIO_ISPLAYING:
        if (!p1)
            return VE_RESULT_REFUSED;
        *static_cast<uint8_t*>(p1) = playing() ? 1 : 0;
        return VE_RESULT_OK;

    case VE_ENGINE_MIDI_PLAY:
        graph()->playMIDIFile();
        return VE_RESULT_OK;
    case VE_ENGINE_MIDI_STOP:
        graph()->stopMIDIFile();
        return VE_RESULT_OK;
    case VE_ENGINE_MIDI_SEEK:
        // The seek target comes in through the float parameter, while the position is read back as
        // a double through p1.
        graph()->seekMIDIFile(f);
        return VE_RESULT_OK;
    case VE_ENGINE_MIDI_POSITION_GET:
        if (!p1)
            return VE_RESULT_REFUSED;
        *static_cast<double*>(p1) = graph()->getMIDIFilePosition();
        return VE_RESULT_OK;
    case VE_ENGINE_MIDI_LOAD:
        if (!p1)
            return VE_RESULT_REFUSED;
        return graph()->loadMIDIFile(static_cast<const char*>(p1)) ? VE_RESULT_OK : VE_RESULT_REFUSED;

    case VE_ENGINE_MIDIDEVICE_LIST: {
        std::vector<int32_t> ids;
        // i1 is the array capacity; i2 is passed straight to the factory's listing. Entries whose
        // id has no record get only their id.
        MIDIDeviceFactory::getInstance()->listDeviceIds(ids, i2);
        DeviceManager* manager = devices();
        return listRequest<MIDIDeviceListEntry>(p1, p2, i1, ids, [manager](MIDIDeviceListEntry& entry, int32_t id) {
            entry.id = id;
            if (MIDIDeviceRecord* record = manager->getMIDIDeviceRecord(id))
                ostinel::copyToField(entry.name, sizeof(entry.name), record->displayName);
        });
    }
    case VE_ENGINE_MIDIDEVICE_GET: {
        if (!p1)
            return VE_RESULT_REFUSED;
        auto* id = static_cast<int32_t*>(p1);
        *id = -1;
        // i1 is the key the graph looks the device up by; -1 means nothing is there.
        if (MIDIDeviceInterface* module = graph()->findMIDIDevice(i1))
            *id = module->getId();
        return VE_RESULT_OK;
    }
    // i2 == -1 removes the device at i1. Otherwise a device is created from id i1; if its init
    // fails it is deleted and VE_RESULT_MIDI_DEVICE_NOT_LOADABLE tells the caller to pick another
    // one. i3 is passed on to addMIDIDevice.
    case VE_ENGINE_MIDIDEVICE_ENABLE: {
        if (i2 == -1) {
            graph()->removeMIDIDevice(i1);
            return VE_RESULT_OK;
        }
        MIDIDeviceInterface* module = MIDIDeviceFactory::getInstance()->createById(instance, i1);
        if (!module)
            return VE_RESULT_REFUSED;
        if (!module->init(instance, dspInfo())) {
            logError("MIDIDevice can't be loaded!, choose another");
            delete module;
            return VE_RESULT_MIDI_DEVICE_NOT_LOADABLE;
        }
        module->acquire();
        graph()->addMIDIDevice(i1, module, i3);
        return VE_RESULT_OK;
    }
    case VE_ENGINE_MIDIDEVICE_GETUSED:
        if (!p1)
            return VE_RESULT_REFUSED;
        // p1 must point to a UsedMIDIDeviceList that the graph fills; i1 is passed through.
        graph()->getUsedMIDIDevices(*static_cast<UsedMIDIDeviceList*>(p1), i1);
        return VE_RESULT_OK;

    case VE_ENGINE_RECORDING_FILE_SET:
        if (!p1)
            return VE_RESULT_REFUSED;
        // The graph receives the integers in the order i1, i3, i2, not in their parameter order.
        return graph()->setRecordingFile(static_cast<const char*>(p1), i1, i3, i2) ? VE_RESULT_OK
                                                                                    : VE_RESULT_REFUSED;
    case VE_ENGINE_RECORDING_START:
        return graph()->startRecording() ? VE_RESULT_OK : VE_RESULT_REFUSED;
    case VE_ENGINE_RECORDING_STOP:
        return graph()->stopRecording() ? VE_RESULT_OK : VE_RESULT_REFUSED;
    case VE_ENGINE_RECORDING_ISRECORDING:
        if (!p1)
            return VE_RESULT_REFUSED;
        *static_cast<int32_t*>(p1) = graph()->isRecording() ? 1 : 0;
        return VE_RESULT_OK;
    default:
        return VE_RESULT_NOT_SUPPORTED;
    }
}

}  // namespace varnel

// C entry point for every command. A missing manager gives REFUSED. After a SHUTDOWN the manager
// itself is deleted, whatever the dispatch result was.
extern "C" int32_t engineOpcode(int32_t opcode, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, float f)
{
    using varnel::EngineManager;
    EngineManager* manager = EngineManager::getInstance();
    if (!manager)
        return varnel::VE_RESULT_REFUSED;
    const int32_t result = manager->dispatch(opcode, p1, p2, i1, i2, i3, f);
    if (opcode == varnel::VE_ENGINE_SHUTDOWN && EngineManager::exists())
        EngineManager::deleteInstance();
    return result;
}
