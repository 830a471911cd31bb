// The audio path: the front-ends' event records become the instrument's events at their
// frames, blocks larger than the configured maximum are split, and what the instrument
// reports back updates the parameter slots. Nothing here allocates or waits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "StandinEngine.h"

namespace standin {

using namespace varnel::EnginePluginSDK;

namespace {

constexpr int16_t kOwnTag = 0x5E;  // marks the events the engine sends, so echoes are known
constexpr int16_t kOwnModulationTag = 0x5F;  // the same for a modulation: not a parameter's value
constexpr float kInfinity = INFINITY;

// Example: 0.5 becomes 63.5, which rounds to nearest-even as 64; values outside 0..1 are clamped
// first.
uint8_t midi7(float v)
{
    const float scaled = std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 127.0f);
    return static_cast<uint8_t>(scaled);
}

// Example: kind 176 matches on its low byte; EVENT_PARAMETER_VALUE (0x100) matches because bits
// 8–23 hold 1.
bool isParameterKind(int32_t kind)
{
    return (kind & 0xFF) == 176 || ((static_cast<uint32_t>(kind) >> 8) & 0xFFFF) == 1;
}

int16_t channelOf(int16_t channel)
{
    return channel >= 0 && channel < 16 ? channel : 0;
}

}  // namespace

// Plain events go to this block's list, and carried ones to m_carried for takeCarried to replay in
// a later block. A full list drops the event and counts it instead of overwriting. Slot -1 marks a
// carried event that is not a parameter.
void Engine::addEvent(const PluginEvent& e, bool carry)
{
    if (!carry && m_eventCount < m_events.size())
        m_events[m_eventCount++] = e;
    else if (carry && m_carriedCount < m_carried.size())
        m_carried[m_carriedCount++] = CarriedEvent{e, -1, CarriedEvent::Event, 0.0f};
    else
        m_droppedEvents.fetch_add(1, std::memory_order_relaxed);
}

// A modulation is an offset added to the slot's current value, and the sum is clamped to the
// slot's range. Example: range 0..1, current 0.7, modulation 0.5 gives 1.2, which is sent as 1.0.
// A carried modulation keeps the raw offset, so takeCarried adds it to the value current at replay
// time.
void Engine::addParameter(size_t slot, float value, bool modulation, uint32_t offset, bool carry)
{
    const ParameterInfo& info = m_infos[slot];
    PluginEvent p;
    p.kind = 176;
    p.id = m_slotToId[slot];
    p.value = std::clamp(modulation ? value + m_values[slot].load(std::memory_order_relaxed) : value, info.min,
                         info.max);
    p.marker = kInfinity;
    p.tag = modulation ? kOwnModulationTag : kOwnTag;
    p.sampleOffset = offset;
    if (!carry)
        addEvent(p);
    else if (m_carriedCount < m_carried.size())
        m_carried[m_carriedCount++] =
            CarriedEvent{p, int32_t(slot), modulation ? CarriedEvent::Modulation : CarriedEvent::Value, value};
    else
        m_droppedEvents.fetch_add(1, std::memory_order_relaxed);
}

// Each carried event is replayed at frame 0, because the block it belonged to was never rendered.
// Modulations are added again to the slot's present value.
void Engine::takeCarried()
{
    for (size_t i = 0; i < m_carriedCount; ++i) {
        const CarriedEvent& c = m_carried[i];
        PluginEvent e = c.event;
        e.sampleOffset = 0;
        if (c.kind != CarriedEvent::Event) {
            const size_t slot = size_t(c.slot);
            const ParameterInfo& info = m_infos[slot];
            std::atomic<float>& current = m_values[slot];
            if (c.kind == CarriedEvent::Modulation) {
                e.value = std::clamp(c.value + current.load(std::memory_order_relaxed), info.min, info.max);
            } else {
                e.value = std::clamp(c.value, info.min, info.max);
                // A value set since (its change waits in m_pending) follows in this block
                // and stays; otherwise the replayed value is the slot's, whatever a state
                // load stored meanwhile, and the host hears of a difference.
                const bool newer = (m_pending[slot / 64].load(std::memory_order_acquire) >> (slot % 64)) & 1;
                if (!newer && current.exchange(e.value, std::memory_order_relaxed) != e.value)
                    m_host.post(Notification{ostinel::HOST_PARAMETER_VALUE, int32_t(slot), e.value});
            }
        }
        addEvent(e);
    }
    // The list is emptied so that no event is replayed twice.
    m_carriedCount = 0;
}

// Data bytes are masked to 7 bits. Only a note-on with a non-zero velocity updates m_lastNote;
// velocity 0 is a note-off in MIDI 1.0.
void Engine::addMidi(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset, bool carry)
{
    // Channel messages only: SysEx and system messages do not fit three bytes here.
    if (status < 0x80 || status >= 0xF0)
        return;
    PluginEvent e;
    e.midi[0] = status;
    e.midi[1] = data1 & 0x7F;
    e.midi[2] = data2 & 0x7F;
    e.midiFlags = 1;
    e.tag = kOwnTag;
    e.sampleOffset = static_cast<uint32_t>(offset);
    if ((status & 0xF0) == 0x90 && e.midi[2] > 0)
        m_lastNote.store(e.midi[1], std::memory_order_relaxed);
    addEvent(e, carry);
}

// m_pending holds one bit per slot, 64 slots to a word. exchange(0) takes and clears a word in one
// step, so a bit set during collection is either taken here or left for the next collection.
// Values are read now, so several sets of one slot between blocks reach the instrument as a single
// event with the latest value.
void Engine::collectPendingParameters(bool carry)
{
    struct Pending {
        uint64_t order;
        uint16_t slot;
    };
    // On the stack: the audio thread and the main thread may both collect at once.
    std::array<Pending, ostinel::kParameterSlots> pending;
    size_t count = 0;
    for (size_t word = 0; word < m_pending.size(); ++word) {
        uint64_t bits = m_pending[word].exchange(0, std::memory_order_acquire);
        while (bits != 0) {
            // The lowest set bit comes first, and bits &= bits - 1 clears it. Example: word 1
            // holding 0b1010 yields slots 65 and then 67.
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            const size_t slot = word * 64 + size_t(bit);
            pending[count++] = Pending{m_setOrder[slot].load(std::memory_order_relaxed), uint16_t(slot)};
        }
    }
    // Sorting by m_setOrder sends the parameters in the order they were set. Example: if slot 70
    // was set before slot 3, slot 70 goes first even though the bit scan finds slot 3 first.
    std::sort(pending.begin(), pending.begin() + ptrdiff_t(count),
              [](const Pending& a, const Pending& b) { return a.order < b.order; });
    for (size_t i = 0; i < count; ++i) {
        const size_t slot = pending[i].slot;
        addParameter(slot, m_values[slot].load(std::memory_order_relaxed), false, 0, carry);
    }
}

void Engine::addEngineEvent(const ostinel::EngineEvent& e, int32_t frames, bool carry)
{
    // Example: with 256 frames an offset of 300 becomes 255; an empty block puts every event at 0.
    const int32_t offset = std::clamp(e.sampleOffset, 0, std::max(frames - 1, 0));
    if (e.midi2Marker == ostinel::kMidi2Marker) {
        // A MIDI 2.0 message: its first word sits where the kind would be.
        uint32_t words[2];
        std::memcpy(words, &e, sizeof words);
        // In a MIDI 2.0 message the top nibble of the first word is the message type, bits 16–23
        // hold the status byte and bits 8–14 hold the note or controller index.
        const uint32_t type = words[0] >> 28;
        const uint8_t status = static_cast<uint8_t>(words[0] >> 16);
        const uint8_t index = static_cast<uint8_t>((words[0] >> 8) & 0x7F);
        if (type == 2) {  // MIDI 1.0 channel voice message
            addMidi(status, index, static_cast<uint8_t>(words[0] & 0x7F), offset, carry);
        } else if (type == 4) {  // MIDI 2.0 channel voice message
            switch (status & 0xF0) {
            case 0x80:
            case 0x90: {
                // The 16-bit velocity sits at the top of the second word, and >> 25 keeps its top
                // 7 bits.
                uint8_t velocity = static_cast<uint8_t>(words[1] >> 25);
                if ((status & 0xF0) == 0x90 && velocity == 0)
                    velocity = 1;  // velocity 0 is a real note-on in MIDI 2.0
                addMidi(status, index, velocity, offset, carry);
                break;
            }
            case 0xA0:
            case 0xB0: addMidi(status, index, static_cast<uint8_t>(words[1] >> 25), offset, carry); break;
            // The program number is read from bits 24–30 of the second word.
            case 0xC0: addMidi(status, static_cast<uint8_t>((words[1] >> 24) & 0x7F), 0, offset, carry); break;
            case 0xD0: addMidi(status, static_cast<uint8_t>(words[1] >> 25), 0, offset, carry); break;
            case 0xE0: {
                // The top 14 of the 32 bend bits are kept. Example: centre 0x80000000 gives 8192,
                // so the LSB is 0 and the MSB is 64.
                const uint32_t bend = words[1] >> 18;
                addMidi(status, static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7), offset, carry);
                break;
            }
            default: break;
            }
        }
        return;
    }
    const uint8_t channel = static_cast<uint8_t>(channelOf(e.channel));
    switch (e.kind) {
    // A raw MIDI 1.0 event counts only when byte 15 is 1, as the record layout requires.
    case ostinel::EVENT_RAW_MIDI:
        if (e.midi[3] == 1)
            addMidi(e.midi[0], e.midi[1], e.midi[2], offset, carry);
        break;
    case ostinel::EVENT_NOTE_ON:
        // The velocity is raised to at least 1, so a quiet note-on is not read as a note-off.
        if (e.id >= 0 && e.id < 128)
            addMidi(0x90 | channel, static_cast<uint8_t>(e.id), std::max<uint8_t>(1, midi7(e.value)), offset, carry);
        break;
    case ostinel::EVENT_NOTE_OFF:
        if (e.id >= 0 && e.id < 128)
            addMidi(0x80 | channel, static_cast<uint8_t>(e.id), midi7(e.value), offset, carry);
        break;
    case ostinel::EVENT_NOTE_EXPRESSION: {
        // Per-note expressions reach the instrument as the channel's controls (one note
        // per channel, as MPE does): tuning as pitch bend over two semitones, pressure as
        // polyphonic pressure on the last note played, brightness as CC 74, expression
        // as CC 11, vibrato as CC 1.
        switch (e.id) {
        case 2: {
            const float bend = std::clamp(e.value / 200.0f, -1.0f, 1.0f);
            // Example: a value of 100 gives a bend of 0.5 and 8192 + 4096 = 12288, so the LSB is 0
            // and the MSB is 96; a full +1 gives 16384, clamped to 16383.
            const int v = std::clamp(static_cast<int>(std::lround(8192.0f + bend * 8192.0f)), 0, 16383);
            addMidi(0xE0 | channel, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7), offset, carry);
            break;
        }
        case 6: {
            const int32_t note = m_lastNote.load(std::memory_order_relaxed);
            if (note >= 0)
                addMidi(0xA0 | channel, static_cast<uint8_t>(note), midi7(e.value), offset, carry);
            break;
        }
        case 5: addMidi(0xB0 | channel, 74, midi7(e.value), offset, carry); break;
        case 4: addMidi(0xB0 | channel, 11, midi7(e.value), offset, carry); break;
        case 3: addMidi(0xB0 | channel, 1, midi7(e.value), offset, carry); break;
        default: break;
        }
        break;
    }
    case ostinel::EVENT_PARAMETER_VALUE:
    case ostinel::EVENT_PARAMETER_MODULATION: {
        // Event ids here are slot numbers. An event is ignored when its id is out of range, its
        // slot has no instrument id, or its value is not finite.
        if (e.id < 0 || e.id >= ostinel::kParameterSlots || m_slotToId[size_t(e.id)] < 0 || !std::isfinite(e.value))
            break;
        const size_t slot = size_t(e.id);
        const bool modulation = e.kind == ostinel::EVENT_PARAMETER_MODULATION;
        // A value event updates the stored slot before sending, so later modulations and
        // readOutgoing see it; a modulation leaves the stored value alone.
        if (!modulation)
            m_values[slot].store(std::clamp(e.value, m_infos[slot].min, m_infos[slot].max), std::memory_order_relaxed);
        addParameter(slot, e.value, modulation, static_cast<uint32_t>(offset), carry);
        break;
    }
    default: break;
    }
}

void Engine::setTransport(const ostinel::TransportInfo* transport)
{
    // A null transport keeps the previous values. Non-finite fields fall back to defaults, and a
    // tempo that is not positive (or is NaN, which fails the comparison) becomes 120.
    if (transport == nullptr)
        return;
    auto finite = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
    m_transport.songPosition = finite(transport->ppqPosition, 0.0);
    m_transport.tempo = transport->tempo > 0.0 ? finite(transport->tempo, 120.0) : 120.0;
    m_transport.barStart = finite(transport->barStart, 0.0);
}

// m_outList holds a 64-bit count followed by PluginEvent records; the count is capped at
// kMaxEngineEvents. Each event is copied out by memcpy. Events are skipped when they are the
// engine's own modulations, are not parameter kinds, have ids outside the instrument's range, have
// unmapped slots or have non-finite values.
void Engine::readOutgoing(bool post, ReportedSlots& reported)
{
    uint64_t count = 0;
    std::memcpy(&count, m_outList.get(), sizeof count);
    count = std::min<uint64_t>(count, ostinel::kMaxEngineEvents);
    const auto* events = reinterpret_cast<const PluginEvent*>(m_outList.get() + 8);
    for (uint64_t i = 0; i < count; ++i) {
        PluginEvent e;
        std::memcpy(&e, &events[i], sizeof e);
        if (e.tag == kOwnModulationTag || !isParameterKind(e.kind) || e.id < 0 || e.id >= kInstrumentIds)
            continue;
        const int32_t slot = m_idToSlot[size_t(e.id)];
        if (slot < 0 || !std::isfinite(e.value))
            continue;
        const size_t word = size_t(slot) / 64;
        const uint64_t bit = uint64_t{1} << (slot % 64);
        if (e.tag == kOwnTag) {
            // The echo of the engine's own value: the slot holds it already, unless the
            // instrument reported the parameter earlier in the block, before it took the
            // value. A value set since (waiting in m_pending) stays.
            if (!(reported[word] & bit) || (m_pending[word].load(std::memory_order_acquire) & bit))
                continue;
        } else {
            reported[word] |= bit;
        }
        const float previous = m_values[size_t(slot)].exchange(e.value, std::memory_order_relaxed);
        // The host is told only when posting is allowed and the value actually changed.
        if (post && previous != e.value)
            m_host.post(Notification{ostinel::HOST_PARAMETER_VALUE, slot, e.value});
    }
}

void Engine::render(float** outputs, int32_t frames, bool post)
{
    // Stable by offset: the instrument needs its events in time order.
    for (size_t i = 1; i < m_eventCount; ++i) {
        // This is an insertion sort that moves only strictly later offsets, so events at the same
        // frame keep their arrival order; it needs no allocation.
        const PluginEvent e = m_events[i];
        size_t j = i;
        while (j > 0 && m_events[j - 1].sampleOffset > e.sampleOffset) {
            m_events[j] = m_events[j - 1];
            --j;
        }
        m_events[j] = e;
    }
    auto* in = reinterpret_cast<PluginEventList*>(m_inList.get());
    auto* out = reinterpret_cast<PluginEventList*>(m_outList.get());
    auto* inEvents = reinterpret_cast<PluginEvent*>(m_inList.get() + 8);
    size_t next = 0;
    int32_t done = 0;
    ReportedSlots reported{};
    do {
        // The block is cut into chunks of at most maxFrames(). Example: 1000 frames with a maximum
        // of 256 give chunks of 256, 256, 256 and 232. An event at 300 goes into the second chunk
        // at offset 44, and the last chunk takes every remaining event.
        const int32_t n = std::min(frames - done, maxFrames());
        const uint32_t end = static_cast<uint32_t>(done + n);
        uint64_t count = 0;
        while (next < m_eventCount && (m_events[next].sampleOffset < end || done + n >= frames)) {
            PluginEvent e = m_events[next++];
            e.sampleOffset -= static_cast<uint32_t>(done);
            inEvents[count++] = e;
        }
        std::memcpy(in, &count, sizeof count);
        const uint64_t zero = 0;
        // The out count is zeroed so readOutgoing reads only what this chunk reported.
        std::memcpy(out, &zero, sizeof zero);
        float* channels[2] = {nullptr, nullptr};
        if (outputs != nullptr && n > 0) {
            channels[0] = outputs[0] + done;
            channels[1] = outputs[1] + done;
        }
        // The loop runs at least once, so even a zero-frame render passes its events to the
        // instrument.
        m_record->process(m_record, channels, n, in, out, &m_transport);
        readOutgoing(post, reported);
        done += n;
    } while (done < frames);
    m_eventCount = 0;
}

void Engine::flushEvents(bool post)
{
    // A zero-frame render with no outputs delivers queued events without producing audio.
    render(nullptr, 0, post);
}

void Engine::silence(float** outputs, int32_t frames)
{
    if (outputs == nullptr || frames <= 0)
        return;
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != nullptr)
            std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
}

void Engine::addMidiBlock(const ostinel::EngineMidiEventBlock* block, uint64_t count, int32_t frames, bool carry)
{
    for (uint64_t i = 0; i < count; ++i) {
        const ostinel::EngineMidiEvent& e = block->events[i];
        addMidi(e.status, e.data1, e.data2, std::clamp(e.sampleOffset, 0, std::max(frames - 1, 0)), carry);
    }
}

void Engine::addEngineBuffer(const ostinel::EngineEventBuffer* buffer, uint64_t count, int32_t frames, bool carry)
{
    for (uint64_t i = 0; i < count; ++i)
        addEngineEvent(buffer->events[i], frames, carry);
}

template <typename AddEvents>
int32_t Engine::runBlock(AddEvents&& addEvents, const ostinel::TransportInfo* transport, float** outputs,
                         int32_t frames)
{
    // The order matters: carried events first, because they are older, then values set since, then
    // this block's events. The unacquired path keeps the same order inside m_carried.
    if (!tryAcquire()) {
        // A state save or load holds the instrument: the block's parameter values and
        // events wait for the next block.
        collectPendingParameters(true);
        addEvents(true);
        silence(outputs, frames);
        deliverReports(true);
        return kOk;
    }
    setTransport(transport);
    m_eventCount = 0;
    takeCarried();
    collectPendingParameters(false);
    addEvents(false);
    render(outputs, frames, true);
    release();
    deliverReports(true);
    return kOk;
}

int32_t Engine::processMidi(const ostinel::EngineMidiEventBlock* events, float** outputs, int32_t frames)
{
    // Zero frames are accepted without outputs. A count outside 0..kMaxMidiEvents silences the
    // outputs and fails.
    if (frames < 0 || (frames > 0 && (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)))
        return kErrArgument;
    int64_t count = 0;
    if (events != nullptr) {
        std::memcpy(&count, &events->count, sizeof count);
        if (count < 0 || count > ostinel::kMaxMidiEvents) {
            silence(outputs, frames);
            return kErrArgument;
        }
    }
    return runBlock(
        [&](bool carry) { addMidiBlock(events, uint64_t(count), frames, carry); }, nullptr, outputs, frames);
}

int32_t Engine::processBlock(const ostinel::EngineProcessInfo* info, int32_t version)
{
    if (info == nullptr || info->version != version)
        return kErrArgument;
    const int32_t frames = info->frames;
    float** outputs = info->outputs;
    if (frames < 0 || (frames > 0 && (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)))
        return kErrArgument;
    uint64_t count = 0;
    if (info->events != nullptr) {
        if (version == 1) {
            int64_t n = 0;
            std::memcpy(&n, info->events, sizeof n);
            // UINT64_MAX marks an invalid count for both versions: version 1 carries an int64
            // count and version 2 a uint32 count.
            count = n < 0 || n > ostinel::kMaxMidiEvents ? UINT64_MAX : uint64_t(n);
        } else {
            uint32_t n = 0;
            std::memcpy(&n, info->events, sizeof n);
            count = n > uint32_t(ostinel::kMaxEngineEvents) ? UINT64_MAX : n;
        }
    }
    if (count == UINT64_MAX) {
        silence(outputs, frames);
        return kErrArgument;
    }
    auto addBlockEvents = [&](bool carry) {
        if (version == 1)
            addMidiBlock(static_cast<const ostinel::EngineMidiEventBlock*>(info->events), count, frames, carry);
        else
            addEngineBuffer(static_cast<const ostinel::EngineEventBuffer*>(info->events), count, frames, carry);
    };
    return runBlock(addBlockEvents, info->transport, outputs, frames);
}

}  // namespace standin
