// Chip host: construction, preparation, the parameter table, the SDK operations and the
// controller's reports.
#include "plugin/ChipWrap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VNL/Log.h"
#include "VNL/PlatformTools.h"
#include "controller/ChipController.h"
#include "framework/SynthBase.h"
#include "plugin/BlockAccess.h"
#include "plugin/InstrumentFactory.h"
#include "fileutil/VirtualFile.h"

namespace zuro {

using namespace varnel::EnginePluginSDK;

// When the model has chips, the controller creates them into m_chips. If that creation throws, the
// destructor never runs for the half-built object, so the chips already added are deleted here
// before the exception is rethrown.
ChipWrap::ChipWrap(PluginHostCallback* host, const std::string& model)
    : InstrumentPlugin(host), m_entries(kEntriesRecordSize, 0), m_model(model)
{
    m_record.flags = 0x04;
    m_record.numInputs = 0;
    m_record.numOutputs = 1;
    m_record.numEventInputs = 1;
    m_record.numEventOutputs = 1;
    // blockPut copies with memcpy, so the version lands at its offset whatever the alignment of
    // the entries buffer.
    blockPut<int32_t>(m_entries.data(), kEntriesVersionOffset, kSdkVersion);

    // Reserving kMaxEvents up front matches the cap that pushOutgoing enforces, so appending never
    // reallocates the outgoing list.
    m_outgoing.reserve(kMaxEvents);
    m_deferredMidi.reserve(kMaxEvents);
    m_snapshot = std::make_unique<ValueSnapshot>();
    m_snapshot->count = 0;
    m_table.resize(kHostParameterCount);

    if (m_model != "DUMMY" && modelHasChips(m_model)) {
        m_record.flags |= 0x18;
        try {
            m_controller = createInstrument(m_model, m_chips, this);
        } catch (...) {
            for (ChipEmu* chip : m_chips)
                delete chip;
            throw;
        }
    }
    // The first chip's info supplies the output scales and the I/O counts. m_outputs is clamped to
    // 0..kMaxOutputs, so every per-output array indexed below m_outputs stays in bounds.
    if (!m_chips.empty()) {
        m_chipInfo = m_chips.front()->getInfo();
        for (int c = 0; c < kMaxOutputs; ++c)
            m_gains[c] = m_chipInfo->outputScale[c];
        m_record.numInputs = static_cast<int32_t>(m_chipInfo->inputCount);
        m_record.numOutputs = static_cast<int32_t>(m_chipInfo->outputCount);
        m_outputs = static_cast<int32_t>(std::clamp<int64_t>(m_chipInfo->outputCount, 0, kMaxOutputs));
    }
    // m_master stays null when there is no controller or the controller does not implement
    // MasterSettingsListener.
    m_master = dynamic_cast<VSQ::MasterSettingsListener*>(m_controller);

    // Seeds rand with the current millisecond time reduced modulo 2^32, so the seed fits in
    // unsigned.
    std::srand(static_cast<unsigned>(static_cast<uint64_t>(std::fmod(getTimeMs(), 4294967296.0))));
}

// The repackager is destroyed before the provider because it holds the provider's raw pointer. The
// controller is deleted before the chips it was built around. m_synth and m_synthParams are casts
// of the controller, so they are only cleared, not deleted.
ChipWrap::~ChipWrap()
{
    m_repackager.reset();
    m_provider.reset();
    delete m_controller;
    m_controller = nullptr;
    m_synth = nullptr;
    m_synthParams = nullptr;
    m_master = nullptr;
    m_currentFile.reset();
    for (ChipEmu* chip : m_chips)
        delete chip;
}

// The second size argument is not used. The return value is true only when a controller exists,
// but m_prepared becomes true in either case once every step has run.
bool ChipWrap::prepare(uint64_t a, uint64_t b, int32_t hostVersion)
{
    (void)b;
    // Unusable until the whole preparation has succeeded: a failure part-way (allocation)
    // leaves an instance that renders silence and routes nothing.
    m_prepared = false;
    m_hostVersion = hostVersion;
    for (ChipEmu* chip : m_chips)
        chip->resetChip(kRenderCapacity, a, static_cast<uint64_t>(hostVersion));
    for (int c = 0; c < m_outputs; ++c) {
        // The low-pass filter starts at half the host rate (24000 Hz at 48000) and the high-pass
        // filter at 5 Hz, the same default that setLowPassCutoff applies to a negative cutoff.
        m_lowPass[c].cutoff = hostRate() / 2.0;
        m_lowPass[c].updateCoefficients();
        m_highPass[c].cutoff = 5.0;
        m_highPass[c].updateCoefficients();
    }
    // A fresh provider has no resampler until the forced rate update below sets it up.
    m_provider = std::make_unique<SpeexProvider>();
    // The repackager is built for exactly m_outputs channels, and it renders through this object
    // using the new provider.
    m_repackager = std::make_unique<Repackager<float>>(static_cast<uint32_t>(m_outputs), kRenderCapacity);
    m_repackager->setProvider(m_provider.get());
    m_repackager->setRenderer(this);
    for (int c = 0; c < m_outputs; ++c)
        m_renderScratch[c].assign(kRenderCapacity, 0);

    // The rate index is reset and the update is forced, which is what gives the fresh provider its
    // resampler.
    m_rateIndex = 0;
    updateRates(true);

    bool result = false;
    if (m_controller != nullptr) {
        m_controller->initInstrument();
        result = true;
    }
    // When the controller is not a SynthBase, these casts are null and fillParameterTable fills
    // only the wrapper settings.
    m_synth = dynamic_cast<VSQ::SynthBase*>(m_controller);
    m_synthParams = m_synth;
    fillParameterTable();
    m_prepared = true;
    return result;
}

void ChipWrap::fillParameterTable()
{
    ValueSnapshot& snap = *m_snapshot;
    snap.count = kHostParameterCount;
    // All kMaxEvents entries are cleared first. Only the first kHostParameterCount entries become
    // reports of kind 176 whose id equals their index.
    for (int32_t i = 0; i < static_cast<int32_t>(kMaxEvents); ++i) {
        snap.events[i] = PluginEvent{};
        if (i < kHostParameterCount) {
            snap.events[i].kind = 176;
            snap.events[i].id = i;
        }
    }
    // Maps a descriptor's own id to host slot base+id and stores a copy renumbered to that slot.
    // It gives -1 for a negative id or a slot at or past end. For example, base 100 and id 3 give
    // slot 103.
    auto place = [&](const ParameterInfo& descriptor, int32_t base, int32_t end) -> int32_t {
        if (descriptor.id < 0)
            return -1;
        const int32_t h = base + descriptor.id;
        if (h >= end)
            return -1;
        m_table[h] = descriptor;
        m_table[h].id = static_cast<int16_t>(h);
        return h;
    };
    if (m_synthParams != nullptr) {
        for (const ParameterInfo& descriptor : m_synthParams->parameters) {
            const int32_t h = place(descriptor, kSynthParameterBase, kSynthParameterEnd);
            if (h >= 0)
                snap.events[h].value = descriptor.defaultValue;
        }
    }
    snap.events[kWrapperSettingBase + kSettingRateIndex].value = 0.0f;
    snap.events[kWrapperSettingBase + kSettingHighPass].value = static_cast<float>(m_highPass[0].cutoff);
    snap.events[kWrapperSettingBase + kSettingLowPass].value = static_cast<float>(m_lowPass[0].cutoff);
    if (m_controller != nullptr) {
        // The controller's current values for these ids replace any defaults the loop above wrote
        // at the same slots.
        for (int id : {11, 2, 3, 4, 5, 6, 19})
            snap.events[kSynthParameterBase + id].value = static_cast<float>(m_controller->queryValue(id));
    }
    if (m_synth != nullptr) {
        std::vector<ParameterInfo> slots;
        m_synth->collectAutomSlotParameters(slots);
        for (const ParameterInfo& descriptor : slots)
            place(descriptor, kAutomSlotBase, kHostParameterCount);
        // Each of the 32 slots owns 16 entries, and slots at or beyond kAutomSlotCount read as 0.
        // For example, slot 5 sub 3 lands at kAutomSlotBase+83.
        for (uint64_t slot = 0; slot < 32; ++slot) {
            for (uint16_t sub = 0; sub < 16; ++sub) {
                const float v = slot < kAutomSlotCount ? m_synth->getAutomSlotParameter(slot, sub) : 0.0f;
                snap.events[kAutomSlotBase + 16 * slot + sub].value = v;
            }
        }
    }
}

void ChipWrap::startProcessing()
{
    if (m_controller != nullptr)
        m_controller->startProcessing();
}

void ChipWrap::stopProcessing()
{
    if (m_controller != nullptr)
        m_controller->stopProcessing();
}

void ChipWrap::setAudioConfig(const PluginAudioConfig* config)
{
    if (config == nullptr)
        return;
    // A rate or block size the rest of the chain cannot use is refused whole.
    if (!(config->sampleRate > 0.0) || !std::isfinite(config->sampleRate) || config->sampleRate > 2147483647.0 ||
        config->blockSize <= 0) {
        logWarning("ChipWrap: audio configuration refused, rate ", config->sampleRate, " block ",
                           config->blockSize);
        return;
    }
    InstrumentPlugin::setAudioConfig(config);
    updateRates(false);
}

const void* ChipWrap::getParameterTable(uint64_t* count)
{
    if (count != nullptr)
        *count = kHostParameterCount;
    return m_table.data();
}

void ChipWrap::supportsChannelCount(const ChannelQuery* query, int32_t* answer)
{
    // The answer is 1 only when a query asks for exactly the declared output count. A null query
    // gives 0.
    if (answer != nullptr)
        *answer = (query != nullptr && query->channels == m_record.numOutputs) ? 1 : 0;
}

void ChipWrap::getParameterValues(void* destination)
{
    // Copies the whole snapshot, so the destination must have room for sizeof(ValueSnapshot)
    // bytes.
    if (destination != nullptr)
        std::memcpy(destination, m_snapshot.get(), sizeof(ValueSnapshot));
}

void ChipWrap::midiEvent(const PluginMidiMessage* message)
{
    if (message == nullptr || m_controller == nullptr)
        return;
    const bool sysex = message->isSysex != 0;
    if (sysex && message->sysexData == nullptr)
        return;
    // Short messages with a system status of 0xF0 or above are dropped, as is every short message
    // while the controller's MIDI input is off. Sysex ignores that switch.
    if (!sysex && (message->status >= 0xF0 || !m_controller->midiInputEnabled()))
        return;
    LockHold hold(m_lock, LockHold::kWait);
    if (!hold.held())
        return;  // the failure is logged by the lock
    if (sysex)
        m_controller->receiveSysex(message->sysexData, message->sysexLength);
    else
        m_controller->receiveMidi(message->status, message->data1, message->data2);
}

void ChipWrap::forward1()
{
    if (m_controller != nullptr)
        m_controller->forward1();
}

void ChipWrap::forward2()
{
    if (m_controller != nullptr)
        m_controller->forward2();
}

void ChipWrap::setDirectory(const char* path)
{
    if (m_controller != nullptr)
        m_controller->setDirectory(path != nullptr ? std::string(path) : std::string());
}

bool ChipWrap::loadFile(int64_t index, const char* path)
{
    if (m_controller == nullptr || path == nullptr)
        return false;
    // A path with no terminator within the allowed room becomes empty and fails the load. The file
    // is closed as soon as the controller returns.
    const std::string bounded = boundedPath(path);
    if (bounded.empty())
        return false;
    varnel::VNGFile file(bounded);
    if (!file.isOpen())
        return false;
    const bool ok = m_controller->loadFile(index, &file) != 0;
    file.close();
    return ok;
}

int ChipWrap::saveFile(int64_t index, const char* path)
{
    if (m_controller == nullptr || path == nullptr)
        return 0;
    return m_controller->saveFile(index, path);
}

std::string boundedPath(const char* path, size_t room)
{
    if (path == nullptr || room == 0)
        return {};
    // Scans at most room characters. Reaching room without a terminator counts as too long. With
    // room 4, "abc" is kept and "abcd" gives an empty string.
    const size_t length = strnlen(path, room);
    if (length == room)
        return {};
    return std::string(path, length);
}

// ---- Controller reports ----

void ChipWrap::notify(uint32_t hostId, int32_t type, float value)
{
    // The host id is truncated to 16 bits. Type 0 queues a report, type 1 writes the value into
    // the shared block, and type 2 marks the slot and lists it as changed.
    const uint16_t h = static_cast<uint16_t>(hostId);
    switch (type) {
    case 0:
        queueEvent(0, 176, h, value);
        break;
    case 1: {
        if (m_parameterBlock == nullptr || h >= kParamSlots)
            break;
        // Each slot holds one 4-byte float, so h 3 sits at kParamValuesOffset+12.
        const size_t at = kParamValuesOffset + 4 * size_t{h};
        // The host is told only when the stored float actually differs.
        if (blockGet<float>(m_parameterBlock, at) != value) {
            blockPut<float>(m_parameterBlock, at, value);
            callHost(PLUGIN_HOST_BLOCK_CHANGED, 2, m_parameterBlock);
        }
        break;
    }
    case 2: {
        if (m_parameterBlock == nullptr || h >= kParamSlots)
            break;
        blockPut<float>(m_parameterBlock, kParamValuesOffset + 4 * size_t{h}, 8388608.0f);
        const int32_t count = blockGet<int32_t>(m_parameterBlock, kParamChangedCountOffset);
        // A count outside 0..kParamSlots read from the block is clamped, so the scan stays inside
        // the list.
        const int32_t listed = std::clamp<int32_t>(count, 0, static_cast<int32_t>(kParamSlots));
        for (int32_t i = 0; i < listed; ++i) {
            if (blockGet<uint16_t>(m_parameterBlock, kParamChangedListOffset + 2 * size_t(i)) == h)
                return;
        }
        // The marker value has already been written at this point; only the listing is skipped.
        if (listed >= static_cast<int32_t>(kParamSlots))
            return;  // the list is full
        blockPut<uint16_t>(m_parameterBlock, kParamChangedListOffset + 2 * size_t(listed), h);
        blockPut<int32_t>(m_parameterBlock, kParamChangedCountOffset, listed + 1);
        break;
    }
    default:
        break;
    }
}

void ChipWrap::parameterChanged(uint16_t id, int32_t kind, float value)
{
    notify(kSynthParameterBase + uint32_t{id}, kind, value);
}

void ChipWrap::automSlotParameterChanged(int32_t slot, uint16_t id, int32_t kind, float value)
{
    if (slot < 0 || slot >= kAutomSlotCount || id >= 16)
        return;
    // For example, slot 2 id 5 maps to kAutomSlotBase+37.
    notify(kAutomSlotBase + 16 * static_cast<uint32_t>(slot) + id, kind, value);
}

void ChipWrap::parameterChanged1024(int32_t group, int32_t index, int32_t type, float value)
{
    // group and index are not range-checked here. For example, group 1 index 2 gives 1042.
    notify(static_cast<uint32_t>(1024 + 16 * group + index), type, value);
}

void ChipWrap::parameterChanged512(int32_t group, int32_t index, int32_t type, float value)
{
    notify(static_cast<uint32_t>(512 + 16 * group + index), type, value);
}

void ChipWrap::wrapperParameterChanged(int32_t n, float value)
{
    queueEvent(0, 176, static_cast<uint16_t>(kWrapperSettingBase + n), value);
}

void ChipWrap::queueEvent(int16_t tag, int32_t kind, int32_t id, float value)
{
    PluginEvent event;
    event.kind = kind;
    event.id = id;
    event.value = value;
    event.tag = tag;
    // Only kind 176 events count as reports, which can be kept for later when the list is short of
    // room.
    pushOutgoing(event, kind == 176);
}

void ChipWrap::pushOutgoing(const PluginEvent& event, bool report)
{
    if (!report) {
        // A non-report uses up one unit of the room held for echoes, never going below zero. It is
        // then appended, or counted as dropped once the list holds kMaxEvents.
        m_echoRoom -= std::min<uint64_t>(m_echoRoom, 1);
        if (m_outgoing.size() < kMaxEvents)
            m_outgoing.push_back(event);
        else
            ++m_droppedEvents;
        return;
    }
    // A report is appended only if it leaves the held echo room free. Once appended it is the
    // newest value of its id, so any kept value for that id is discarded.
    if (m_outgoing.size() + m_echoRoom < kMaxEvents) {
        m_outgoing.push_back(event);
        forgetKept(event.id);
    } else if (!keep(event)) {
        ++m_droppedEvents;
    }
}

bool ChipWrap::keep(const PluginEvent& report)
{
    if (report.id < 0 || report.id >= kHostParameterCount)
        return false;
    const size_t id = size_t(report.id);
    m_keptValue[id] = report.value;
    // One bit per host id across 64-bit words. For example, id 70 sets bit 6 of word 1.
    m_kept[id / 64] |= uint64_t{1} << (id % 64);
    return true;
}

void ChipWrap::holdRoomForEchoes(uint64_t echoes)
{
    // The requested room is capped at kMaxEvents, so the cut computed below is never negative.
    m_echoRoom = std::min<uint64_t>(echoes, kMaxEvents);
    if (m_outgoing.size() + m_echoRoom <= kMaxEvents)
        return;
    // Only reports wait here between blocks, and the last ones give way. A value kept
    // already came after every report of its id still in the list (one that found room
    // forgot it), so it stays; of the rest, walking back from the newest, the first of each
    // id is its newest.
    const size_t cut = size_t(kMaxEvents - m_echoRoom);
    // For example, with cut 10, id 7 at index 12 is kept. An older id 7 at index 10 is then
    // skipped because its id is already kept, and it is not counted as dropped.
    for (size_t i = m_outgoing.size(); i-- > cut;) {
        const int32_t id = m_outgoing[i].id;
        if (id >= 0 && id < kHostParameterCount && isKept(id))
            continue;
        if (!keep(m_outgoing[i]))
            ++m_droppedEvents;
    }
    m_outgoing.resize(cut);
}

bool ChipWrap::isKept(int32_t id) const
{
    // No range check is done here; each caller checks the id first.
    return (m_kept[size_t(id) / 64] >> (size_t(id) % 64)) & 1;
}

void ChipWrap::forgetKept(int32_t id)
{
    if (id >= 0 && id < kHostParameterCount)
        m_kept[size_t(id) / 64] &= ~(uint64_t{1} << (size_t(id) % 64));
}

// Appends kept values in ascending id order until the list is full. Ids left unhanded keep their
// bits for the next call.
void ChipWrap::handOverKept()
{
    // Anything newer of an id reached the list earlier or made its kept value old, so a
    // value still kept is the instrument's word and goes after whatever the list holds.
    for (size_t word = 0; word < m_kept.size() && m_outgoing.size() < kMaxEvents; ++word) {
        while (m_kept[word] != 0 && m_outgoing.size() < kMaxEvents) {
            // countr_zero finds the lowest set bit, and the line after it clears that bit. For
            // example, word 0b1010 yields id 1 and then id 3.
            const size_t id = word * 64 + size_t(std::countr_zero(m_kept[word]));
            m_kept[word] &= m_kept[word] - 1;
            PluginEvent report;
            report.kind = 176;
            report.id = int32_t(id);
            report.value = m_keptValue[id];
            m_outgoing.push_back(report);
        }
    }
}

void ChipWrap::idPairChanged(int64_t first, int64_t second)
{
    // The host receives both ids offset by 768, as a two-element int64 array.
    int64_t pair[2] = {first + 768, second + 768};
    callHost(PLUGIN_HOST_ID_PAIR_CHANGED, 0, pair);
}

void ChipWrap::writeTextBlock(uint64_t index, const char* text)
{
    // Looked up without inserting: a report for an unregistered block allocates nothing.
    const auto found = m_textBlocks.find(index);
    if (found == m_textBlocks.end() || found->second == nullptr)
        return;
    uint8_t* block = found->second;
    if (text != nullptr) {
        char* area = reinterpret_cast<char*>(block + kBlockTextOffset);
        std::strncpy(area, text, kBlockTextArea);
        // strncpy leaves no terminator when the text fills the area, so the last byte is forced to
        // zero. At most kBlockTextArea-1 characters survive.
        area[kBlockTextArea - 1] = '\0';
    }
    // A null text still notifies the host, with the block's contents unchanged.
    callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, block);
}

void ChipWrap::writeTextBlockTree(const char* text, int32_t key)
{
    if (key >= 0)
        writeTextBlock(static_cast<uint64_t>(key), text);
}

void ChipWrap::clearParameterBlock()
{
    if (m_parameterBlock == nullptr)
        return;
    std::memset(m_parameterBlock + kParamChangedListOffset, 0, 2 * kParamSlots);
    std::memset(m_parameterBlock + kParamValuesOffset, 0, 4 * kParamSlots);
    // The flags word is overwritten with 8, not ORed, so any other flag bits are lost.
    blockPut<int32_t>(m_parameterBlock, kBlockFlagsOffset, 8);
    blockPut<int32_t>(m_parameterBlock, kParamChangedCountOffset, 0);
}

// Routing text from the controller; both blocks must be registered, else nothing happens.
void ChipWrap::setTextBlock(const char* text)
{
    if (m_synth == nullptr || m_routingBlock == nullptr || m_parameterBlock == nullptr)
        return;
    uint8_t* routing = m_routingBlock;
    // The order matters. The text area is cleared and the flag raised, the parameter block is
    // emptied, then the new text is copied in and the flags and length are set before the synth
    // and the host see either block.
    std::memset(routing + kBlockTextOffset, 0, kBlockTextArea);
    blockSetFlags(routing, 0x08);
    clearParameterBlock();
    blockPut<int32_t>(routing, kBlockSubKindOffset, 2068);
    char* area = reinterpret_cast<char*>(routing + kBlockTextOffset);
    size_t length = 0;
    if (text != nullptr) {
        length = strnlen(text, kBlockTextArea - 1);
        std::memcpy(area, text, length);
        area[length] = '\0';
    }
    blockSetFlags(routing, 0x08 | 0x30);
    // The recorded length is the text length plus the header offset. For example, "abc" gives 3 +
    // kBlockTextOffset.
    blockPut<int32_t>(routing, kBlockLengthOffset, static_cast<int32_t>(length + kBlockTextOffset));
    m_synth->setModulationText(area, 2068);
    callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, routing);
    callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, m_parameterBlock);
}

void ChipWrap::sendEightEntries(const uint8_t* table)
{
    if (table == nullptr)
        return;
    // The table must supply kEntriesTableSize bytes, which are copied behind the version word
    // written at construction.
    std::memcpy(m_entries.data() + kEntriesTableOffset, table, kEntriesTableSize);
    callHost(PLUGIN_HOST_SEND_ENTRIES, static_cast<int64_t>(kEntriesRecordSize), m_entries.data());
}

void ChipWrap::sharedBlockChanged(void* block, int32_t a, int32_t b)
{
    // a fills the low 32 bits and b the high 32 bits. For example, a 1 and b 2 give
    // 0x0000000200000001.
    const uint64_t value = (uint64_t{static_cast<uint32_t>(b)} << 32) | static_cast<uint32_t>(a);
    callHost(PLUGIN_HOST_BLOCK_CHANGED, static_cast<int64_t>(value), block);
}

void ChipWrap::notifyHost(HookRecord* record)
{
    callHost(PLUGIN_HOST_NOTIFY, 44, record);
}

void ChipWrap::canvasChanged()
{
    callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, m_canvasBlock);
}

void ChipWrap::setChannelGain(int32_t channel, int32_t n)
{
    if (channel < 0 || channel >= kMaxOutputs || n < 0)
        return;
    // The gain is 1/(n+1), so n 0 gives 1 and n 3 gives 0.25.
    m_gains[channel] = static_cast<float>(1.0 / (static_cast<double>(n) + 1.0));
}

void ChipWrap::setLowPassCutoff(int32_t channel, double hz)
{
    if (channel < 0 || channel >= kMaxOutputs)
        return;
    // A negative cutoff selects half the current host rate.
    m_lowPass[channel].cutoff = hz < 0.0 ? hostRate() / 2.0 : hz;
    m_lowPass[channel].updateCoefficients();
}

void ChipWrap::setHighPassCutoff(int32_t channel, double hz)
{
    if (channel < 0 || channel >= kMaxOutputs)
        return;
    m_highPass[channel].cutoff = hz;
    m_highPass[channel].updateCoefficients();
}

void ChipWrap::setChipParameter(uint32_t id, float value)
{
    // Sixteen parameters per chip. For example, id 35 addresses chip 2, parameter 3. An id past
    // the last chip is ignored.
    const uint32_t chip = id / 16;
    if (chip < m_chips.size())
        m_chips[chip]->setChipParam(id % 16, value);
}

}  // namespace zuro
