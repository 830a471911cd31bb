/*
 * Owns the audio graph and mixes it once per block. The graph holds instrument slots, each paired
 * with a dry gain and an event list, plus the MIDI devices, a MIDI file player, a master gain, a
 * recorder and two level meters. build must run first, because it allocates the buffers and the
 * fixed modules that render dereferences. Commands that change the graph take the graph lock,
 * while render only try-locks it and skips the block when the lock is busy. Modules passed in by
 * pointer are owned from then on and deleted on removal or destruction.
 */
#include "saengine/GraphManager.h"

#include <cstring>

#include "VNL/Alloc.h"
#include "VNL/Log.h"
#include "VNL/TextEncoding.h"
#include "saengine/Context.h"
#include "saengine/MIDIFilePlayer.h"
#include "saengine/StereoModules.h"

namespace varnel {

namespace {

// Holds the graph lock for a command that changes the graph; the render thread only
// try-locks it and skips the block meanwhile.
class GraphLockHolder {
public:
    // The holder remembers whether lock() succeeded, so the destructor unlocks only a mutex it
    // holds.
    explicit GraphLockHolder(Mutex& mutex) : m_mutex(mutex), m_locked(mutex.lock()) {}
    ~GraphLockHolder()
    {
        if (m_locked)
            m_mutex.unlock();
    }

private:
    Mutex& m_mutex;
    bool m_locked;
};

// Sample storage is freed through the first row pointer, then the row array is freed. The pointer
// is set to null, so a second call does nothing.
void free2d(float**& buffer)
{
    if (!buffer)
        return;
    defaultFree(buffer[0]);
    defaultFree(buffer);
    buffer = nullptr;
}

// Stable by sample offset without allocating: events arrive nearly sorted.
void sortByOffset(MidiEventList& events)
{
    // This is an insertion sort. The strict comparison keeps equal offsets in arrival order, so
    // device events gathered before file events at the same offset stay ahead of them. For
    // example, offsets 0, 5, 3 become 0, 3, 5.
    for (size_t i = 1; i < events.size(); ++i) {
        const ostinel::EngineMidiEvent event = events[i];
        size_t j = i;
        while (j > 0 && events[j - 1].sampleOffset > event.sampleOffset) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = event;
    }
}

// This capacity is reserved for each slot's event list when the slot is created, before the graph
// lock is taken.
constexpr size_t kReservedSlotEvents = 1024;

}  // namespace

GraphManager::GraphManager() = default;

GraphManager::~GraphManager()
{
    delete m_audioDevice;
    for (auto& entry : m_instruments)
        delete entry.second;
    for (auto& entry : m_dryGains)
        delete entry.second;
    m_slotEvents.clear();
    for (auto& entry : m_midiInputs)
        delete entry.second.module;
    for (auto& entry : m_otherMidiDevices)
        delete entry.second.module;
    freeBuffers();
    delete m_rightMeter;
    delete m_leftMeter;
    delete m_player;
    delete m_fileOutput;
    delete m_masterGain;
}

void GraphManager::allocateBuffers()
{
    // Both buffers hold two channels of one block, and render clamps its frame count to this size.
    m_bufferFrames = m_dspInfo->blockSize;
    m_instrumentBuffer = alloc_2d<float>(2, m_bufferFrames);
    m_mixBuffer = alloc_2d<float>(2, m_bufferFrames);
}

void GraphManager::freeBuffers()
{
    free2d(m_instrumentBuffer);
    free2d(m_mixBuffer);
    m_bufferFrames = 0;
}

// Every fixed module and both buffers are deleted and recreated, and the master gain restarts at
// 1.
void GraphManager::build(Context* context, DSPInfo* dspInfo)
{
    m_context = context;
    m_dspInfo = dspInfo;
    freeBuffers();
    allocateBuffers();
    delete m_masterGain;
    m_masterGain = new StereoGainModule();
    m_masterGain->init(context, dspInfo);
    m_masterGain->setGain(1.0f);
    delete m_fileOutput;
    m_fileOutput = new StereoFileOutputModule();
    m_fileOutput->init(context, dspInfo);
    m_fileOutput->setDSPInfo(dspInfo);
    delete m_player;
    m_player = new MIDIFilePlayer();
    m_player->init(context, dspInfo);
    delete m_leftMeter;
    m_leftMeter = new AudioStatKeeper();
    delete m_rightMeter;
    m_rightMeter = new AudioStatKeeper();
}

void GraphManager::setDSPInfo(DSPInfo* dspInfo)
{
    m_dspInfo = dspInfo;
    if (m_audioDevice)
        m_audioDevice->setDSPInfo(dspInfo);
    if (m_player)
        m_player->setDSPInfo(dspInfo);
    for (auto& entry : m_midiInputs)
        entry.second.module->setDSPInfo(dspInfo);
    for (auto& entry : m_otherMidiDevices)
        entry.second.module->setDSPInfo(dspInfo);
    for (auto& entry : m_instruments)
        entry.second->setDSPInfo(dspInfo);
    for (auto& entry : m_dryGains)
        entry.second->setDSPInfo(dspInfo);
    if (m_masterGain)
        m_masterGain->setDSPInfo(dspInfo);
    if (m_fileOutput)
        m_fileOutput->setDSPInfo(dspInfo);
    // Buffers are reallocated at the new block size only if build has already made them.
    if (m_instrumentBuffer || m_mixBuffer) {
        freeBuffers();
        allocateBuffers();
    }
}

void GraphManager::setAudioDevice(AudioDeviceInterface* device)
{
    // Ownership of the device passes here, and the previous device is deleted while the lock is
    // held.
    GraphLockHolder lock(m_graphLock);
    delete m_audioDevice;
    m_audioDevice = device;
}

void GraphManager::startModules()
{
    for (auto& entry : m_instruments)
        entry.second->start();
    for (auto& entry : m_midiInputs)
        entry.second.module->start();
    for (auto& entry : m_otherMidiDevices)
        entry.second.module->start();
}

void GraphManager::stopModules()
{
    for (auto& entry : m_instruments)
        entry.second->stop();
    for (auto& entry : m_midiInputs)
        entry.second.module->stop();
    for (auto& entry : m_otherMidiDevices)
        entry.second.module->stop();
}

void GraphManager::addMIDIDevice(int32_t id, MIDIDeviceInterface* module, int32_t tag)
{
    GraphLockHolder lock(m_graphLock);
    // Kind 0 devices go to the input table, whose events render gathers. Every other kind is kept
    // apart and is only started, stopped and listed. An existing id's entry is overwritten.
    auto& table = module->getKind() == 0 ? m_midiInputs : m_otherMidiDevices;
    table[id] = MIDIDeviceEntry{module, tag};
}

void GraphManager::removeMIDIDevice(int32_t id)
{
    GraphLockHolder lock(m_graphLock);
    // Inputs are searched first, and only the first match is deleted and erased.
    for (auto* table : {&m_midiInputs, &m_otherMidiDevices}) {
        auto it = table->find(id);
        if (it != table->end()) {
            delete it->second.module;
            table->erase(it);
            return;
        }
    }
}

MIDIDeviceInterface* GraphManager::findMIDIDevice(int32_t id) const
{
    for (auto* table : {&m_midiInputs, &m_otherMidiDevices}) {
        auto it = table->find(id);
        if (it != table->end())
            return it->second.module;
    }
    return nullptr;
}

void GraphManager::getUsedMIDIDevices(std::vector<std::pair<int32_t, int32_t>>& out, int32_t filter) const
{
    // Filter 0 lists inputs, 1 lists the other devices and 2 lists both; any other value adds
    // nothing. Each entry is appended to out, which is not cleared, as a (device id, tag) pair.
    if (filter == 0 || filter == 2)
        for (auto& entry : m_midiInputs)
            out.emplace_back(entry.second.module->getId(), entry.second.tag);
    if (filter == 1 || filter == 2)
        for (auto& entry : m_otherMidiDevices)
            out.emplace_back(entry.second.module->getId(), entry.second.tag);
}

bool GraphManager::addInstrument(int32_t slot, Module* module)
{
    // An occupied slot is refused before anything is allocated, and the caller then keeps
    // ownership of module.
    if (m_instruments.count(slot)) {
        logError("GraphManager::addInstrument, already an instrument in slot: ", slot);
        return false;
    }
    // The dry gain and the reserved event list are built before the lock is taken, so render is
    // held off only for the map insertions.
    StereoGainModule* dryGain = new StereoGainModule();
    dryGain->init(m_context, m_dspInfo);
    MidiEventList events;
    events.reserve(kReservedSlotEvents);
    GraphLockHolder lock(m_graphLock);
    m_instruments[slot] = module;
    m_dryGains[slot] = dryGain;
    m_slotEvents[slot] = std::move(events);
    return true;
}

bool GraphManager::removeInstrument(int32_t slot)
{
    if (!m_instruments.count(slot)) {
        logError("GraphManager::removeInstrument, no instrument in slot: ", slot);
        return false;
    }
    GraphLockHolder lock(m_graphLock);
    delete m_instruments[slot];
    m_instruments.erase(slot);
    delete m_dryGains[slot];
    m_dryGains.erase(slot);
    m_slotEvents.erase(slot);
    return true;
}

namespace {

template <typename Map>
auto* findSlot(Map& map, int32_t slot, const char* operation)
{
    auto it = map.find(slot);
    if (it == map.end()) {
        logError("GraphManager::", operation, ", no instrument in slot: ", slot);
        // The helper returns a null of the map's value type, so it serves both the instrument map
        // and the dry-gain map.
        return static_cast<typename Map::mapped_type>(nullptr);
    }
    return it->second;
}

}  // namespace

bool GraphManager::showInstrumentUI(int32_t slot, void* parent)
{
    Module* module = findSlot(m_instruments, slot, "showInstrumentUI");
    return module && module->showUI(parent);
}

bool GraphManager::closeInstrumentUI(int32_t slot)
{
    Module* module = findSlot(m_instruments, slot, "closeInstrumentUI");
    return module && module->closeUI(true);
}

bool GraphManager::isInstrumentUIShown(int32_t slot, bool& shown)
{
    Module* module = findSlot(m_instruments, slot, "isInstrumentUIShown");
    if (!module)
        return false;
    shown = module->isUIShown();
    return true;
}

bool GraphManager::saveInstrumentChunk(int32_t slot, void** data, int32_t* size)
{
    Module* module = findSlot(m_instruments, slot, "saveInstrumentChunk");
    return module && module->saveChunk(data, size);
}

bool GraphManager::saveInstrumentChunkEnd(int32_t slot)
{
    Module* module = findSlot(m_instruments, slot, "saveInstrumentChunkEnd");
    return module && module->saveChunkEnd();
}

bool GraphManager::loadInstrumentChunk(int32_t slot, const void* data, int32_t size)
{
    Module* module = findSlot(m_instruments, slot, "loadInstrumentChunk");
    return module && module->loadChunk(data, size);
}

bool GraphManager::setInstrumentDryGain(int32_t slot, float gain)
{
    StereoGainModule* module = findSlot(m_dryGains, slot, "setInstrumentDryGain");
    if (!module)
        return false;
    module->setGain(gain);
    return true;
}

bool GraphManager::getInstrumentDryGain(int32_t slot, float& gain)
{
    StereoGainModule* module = findSlot(m_dryGains, slot, "getInstrumentDryGain");
    if (!module)
        return false;
    gain = module->getGain();
    return true;
}

void GraphManager::setMasterGain(float gain)
{
    if (m_masterGain)
        m_masterGain->setGain(gain);
}

float GraphManager::getMasterGain() const { return m_masterGain ? m_masterGain->getGain() : 0.0f; }

bool GraphManager::getAudioStatForChannel(int32_t channel, bool& clipped, float& maximum, float& hold,
                                          float& lastPeak)
{
    // Channel 0 reads the left meter and 1 the right; any other number is logged and refused.
    if (channel != 0 && channel != 1) {
        logError("GraphManager::getAudioStatForChannel bad channel number : ", channel);
        return false;
    }
    AudioStatKeeper* meter = channel == 0 ? m_leftMeter : m_rightMeter;
    return meter && meter->takeStats(clipped, maximum, hold, lastPeak);
}

bool GraphManager::setRecordingFile(const std::string& path, int32_t format, int32_t unused, int32_t bits)
{
    return m_fileOutput && m_fileOutput->openFile(path, format, unused, bits);
}

// Starting and stopping hold the graph lock so the render thread is never inside the
// recorder while its file is handed over or closed.
bool GraphManager::startRecording()
{
    if (!m_fileOutput)
        return false;
    GraphLockHolder lock(m_graphLock);
    return m_fileOutput->startRecording();
}

bool GraphManager::stopRecording()
{
    if (!m_fileOutput)
        return false;
    GraphLockHolder lock(m_graphLock);
    return m_fileOutput->stopRecording();
}

bool GraphManager::isRecording() const { return m_fileOutput && m_fileOutput->isRecording(); }

void GraphManager::getRecordedSize(uint64_t& size, uint64_t& seconds)
{
    if (m_fileOutput)
        m_fileOutput->getRecordedSize(size, seconds);
}

bool GraphManager::playMIDIFile() { return m_player && m_player->play(); }

bool GraphManager::stopMIDIFile()
{
    if (m_player)
        m_player->stop();
    // The result only tells whether a player exists; it does not report stop's outcome.
    return m_player != nullptr;
}

bool GraphManager::isMIDIFilePlaying() const { return m_player && m_player->isPlaying(); }

bool GraphManager::seekMIDIFile(float fraction)
{
    if (m_player)
        m_player->seek(fraction);
    // The result is true even when there is no player to seek.
    return true;
}

double GraphManager::getMIDIFilePosition() const { return m_player ? m_player->getPosition() : 0.0; }

bool GraphManager::loadMIDIFile(const std::string& path)
{
    return m_player && m_player->load(VNGSConvToUTF8(path, ENC_UTF8));
}

void GraphManager::render(float** outputs, int32_t frames)
{
    // While a graph command holds the lock, the block is skipped and outputs are left untouched.
    if (!m_graphLock.tryLock())
        return;
    if (!m_dspInfo || !m_mixBuffer || !m_instrumentBuffer) {
        m_graphLock.unlock();
        return;
    }
    // A request for 1024 frames with 512-frame buffers renders 512 frames, and a negative count
    // renders none.
    if (frames > int32_t(m_bufferFrames))
        frames = int32_t(m_bufferFrames);
    if (frames < 0)
        frames = 0;
    const size_t bytes = size_t(frames) * sizeof(float);
    std::memset(m_mixBuffer[0], 0, bytes);
    std::memset(m_mixBuffer[1], 0, bytes);
    // Each slot gathers events into its own list from every kind 0 MIDI input and from the file
    // player. It then renders them into zeroed scratch, which the slot's dry gain passes into the
    // mix.
    for (auto& slot : m_instruments) {
        MidiEventList& events = m_slotEvents[slot.first];
        for (auto& device : m_midiInputs)
            device.second.module->fetchEvents(events);
        if (m_player) {
            m_player->step();
            m_player->appendEvents(events);
            // In offline mode only, once the player reports position 1.0, the recorder is set once
            // to stop on silence.
            if (m_dspInfo->offline && m_player->getPosition() == 1.0 && m_fileOutput &&
                !m_fileOutput->getStopOnSilence())
                m_fileOutput->setStopOnSilence(true);
        }
        sortByOffset(events);
        std::memset(m_instrumentBuffer[0], 0, bytes);
        std::memset(m_instrumentBuffer[1], 0, bytes);
        Module* module = slot.second;
        module->preProcess(m_preProcessRecord, 0.0);
        module->processEvents(events, nullptr, m_instrumentBuffer, frames, 0);
        // The list is emptied after processing, so the slot's next block starts with no leftover
        // events.
        events.clear();
        m_dryGains[slot.first]->process(m_instrumentBuffer, m_mixBuffer, frames, 1);
    }
    // The master gain writes the mix into outputs, and the recorder and meters then read those
    // outputs, so both see the level after the master gain.
    m_masterGain->process(m_mixBuffer, outputs, frames, 0);
    if (m_fileOutput)
        m_fileOutput->process(outputs, nullptr, frames, 0);
    m_leftMeter->update(outputs[0], frames, m_dspInfo->sampleRate, m_dspInfo->blockDuration);
    m_rightMeter->update(outputs[1], frames, m_dspInfo->sampleRate, m_dspInfo->blockDuration);
    m_graphLock.unlock();
}

}  // namespace varnel
