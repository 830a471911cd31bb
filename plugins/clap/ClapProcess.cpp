// One host block: queued parameter events and ended notes out to the host, the host
// transport into the engine's record, the block's CLAP events into engine events, then
// the engine renders.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "ClapPlugin.h"

namespace nuvaclap {
namespace {

// Beat positions arrive as fixed-point integers scaled by this factor, so dividing by it yields
// beats: a position of 2 beats arrives as 2 × the factor.
constexpr double kFixedPointFactor = double(CLAP_BEATTIME_FACTOR);

// The record an event of the core space carries for its type.
size_t recordSize(uint16_t type)
{
    // isReadableEvent uses this to require that an event's size covers the whole record before it
    // is cast. A type not listed here needs only a header, so it passes, and translateInputEvent
    // then ignores it.
    switch (type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
    case CLAP_EVENT_NOTE_END:
        return sizeof(clap_event_note_t);
    case CLAP_EVENT_NOTE_EXPRESSION:
        return sizeof(clap_event_note_expression_t);
    case CLAP_EVENT_PARAM_VALUE:
        return sizeof(clap_event_param_value_t);
    case CLAP_EVENT_PARAM_MOD:
        return sizeof(clap_event_param_mod_t);
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
    case CLAP_EVENT_PARAM_GESTURE_END:
        return sizeof(clap_event_param_gesture_t);
    case CLAP_EVENT_TRANSPORT:
        return sizeof(clap_event_transport_t);
    case CLAP_EVENT_MIDI:
        return sizeof(clap_event_midi_t);
    case CLAP_EVENT_MIDI_SYSEX:
        return sizeof(clap_event_midi_sysex_t);
    case CLAP_EVENT_MIDI2:
        return sizeof(clap_event_midi2_t);
    default:
        return sizeof(clap_event_header_t);
    }
}

// Events past kMaxEngineEvents are dropped without notice, so the engine never sees them. The
// count never goes past the array's bound.
void appendEvent(my_plug_t* self, const ostinel::EngineEvent& event)
{
    ostinel::EngineEventBuffer& buffer = *self->eventBuffer;
    if (buffer.count < uint32_t(ostinel::kMaxEngineEvents)) {
        buffer.events[buffer.count++] = event;
    }
}

// The event is zero-initialised, so the fields not set here, such as the MIDI bytes and the MIDI 2
// marker, stay 0. The event's time is cast to a signed offset.
ostinel::EngineEvent makeEvent(int32_t kind, int32_t id, float value, int16_t channel, int16_t port, int32_t noteId,
                               uint32_t time)
{
    ostinel::EngineEvent e{};
    e.kind = kind;
    e.id = id;
    e.value = value;
    e.channel = channel;
    e.port = port;
    e.noteId = noteId;
    e.sampleOffset = int32_t(time);
    return e;
}

}  // namespace

// The plug-in's own mark is checked first because the host's thread check may be absent, and a
// host may run audio work on any thread. Without a mark and without a host check, the answer is
// false.
bool isAudioThread(const my_plug_t* self)
{
    if (ThreadMark::isSet(*self, ThreadMark::AudioThread)) {
        return true;
    }
    return self->hostThreadCheck && self->hostThreadCheck->is_audio_thread &&
           self->hostThreadCheck->is_audio_thread(self->host);
}

// exchange() puts this thread's id in the slot and keeps the id it replaced, so an inner mark
// restores the outer one. When `when` is false, m_mark is null and the slot is left untouched.
ThreadMark::ThreadMark(my_plug_t& self, Kind kind, bool when)
    : m_mark(when ? &self.threadMarks[kind] : nullptr),
      m_outer(m_mark ? m_mark->exchange(std::this_thread::get_id()) : std::thread::id())
{
}
// This restores whatever was in the slot before, so nested marks must end in the reverse order of
// their creation.
ThreadMark::~ThreadMark()
{
    if (m_mark) {
        m_mark->store(m_outer);
    }
}
// A default-constructed id equals no running thread's id, so an empty slot reads as not set on
// every thread.
bool ThreadMark::isSet(const my_plug_t& self, Kind kind)
{
    return self.threadMarks[kind].load() == std::this_thread::get_id();
}

// For example, a note-on whose size covers only the header is rejected. Events of any space other
// than the core space are rejected whatever their size.
bool isReadableEvent(const clap_event_header_t* event)
{
    return event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->size >= recordSize(event->type);
}

// The engine takes a 16-bit index, so an index outside 0..0xFFFF gives null instead of being
// truncated. Without that check, 65536 would turn into parameter 0.
ParameterInfo* describeParameter(my_plug_t* self, int32_t index)
{
    ParameterInfo* info = nullptr;
    if (!self->wrapper || index < 0 || index > 0xFFFF || !self->wrapper->getParameterInfo(uint16_t(index), &info)) {
        return nullptr;
    }
    return info;
}

// The steady clock only moves forward, so differences between two readings are never negative,
// unlike readings of the time of day.
uint64_t steadyMicroseconds()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

namespace {

// This only ever raises hostNow. A failed compare_exchange_weak reloads `known`, so the loop ends
// once either this value is stored or another thread has published a time at least as new.
void publishTime(my_plug_t* self, uint64_t now)
{
    uint64_t known = self->hostNow.load(std::memory_order_relaxed);
    while (known < now && !self->hostNow.compare_exchange_weak(known, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

// The time is computed from the total frame count rather than summed per block, so rounding does
// not build up. Example: audioStart 5,000,000 and 48,000 frames at 48,000 Hz give 6,000,000. A
// rate of 0 falls back to 44100, which avoids a division by zero.
uint64_t audioTime(const my_plug_t* self)
{
    const uint64_t rate = self->sampleRate != 0 ? self->sampleRate : 44100;
    return self->audioStart + self->framesSinceStart * 1'000'000 / rate;
}

// An odd run count means processing, so off the audio thread only the newest published time is
// given. On the main thread while stopped, each new stopped stretch re-anchors to the wall clock
// and starts from hostNow. Example: stop published 10,000,000, the wall clock read 777,000 at the
// first call and 800,000 now, which gives 10,023,000.
uint64_t hostTime(my_plug_t* self)
{
    const uint64_t runs = self->processingRuns.load(std::memory_order_acquire);
    if (runs % 2 != 0 || !self->isMainThread()) {
        return self->hostNow.load(std::memory_order_relaxed);
    }
    if (runs != self->wallRuns) {
        self->wallRuns = runs;
        self->wallOrigin = self->wallClock();
        self->wallStart = self->hostNow.load(std::memory_order_relaxed);
    }
    const uint64_t wall = self->wallClock();
    // A wall clock that reads earlier than its origin (a test clock) adds nothing instead of
    // wrapping around.
    const uint64_t now = self->wallStart + (wall > self->wallOrigin ? wall - self->wallOrigin : 0);
    publishTime(self, now);
    return now;
}

// Processing resumes from the newest time any thread made known, so the host's time never steps
// back across a start. The release increment comes after the publish, so a thread that sees the
// odd count also sees that time.
void processingStarted(my_plug_t* self)
{
    self->audioStart = self->hostNow.load(std::memory_order_relaxed);
    self->framesSinceStart = 0;
    publishTime(self, self->audioStart);
    self->processingRuns.fetch_add(1, std::memory_order_release);
}

// This publishes the audio time the last block reached, then makes the count even again. The next
// main-thread hostTime sees a count that differs from wallRuns and re-anchors on the wall clock
// from that time.
void processingStopped(my_plug_t* self)
{
    publishTime(self, audioTime(self));
    self->processingRuns.fetch_add(1, std::memory_order_release);
}

// Only the thread whose exchange found false holds the hand-over; any other gets held() false and
// does nothing. Acquire pairs with the destructor's release, so each holder sees the outbox as the
// previous one left it. Only a hand-over into a real list answers a settle request, so only that
// clears settleFlushAsked.
HandOver::HandOver(my_plug_t& self, const clap_output_events_t* out, uint64_t now)
    : m_self(self), m_held(!self.handingOver.exchange(true, std::memory_order_acquire))
{
    if (m_held) {
        m_self.outbox.open(out, now);
        if (out) {
            m_self.settleFlushAsked.store(false, std::memory_order_relaxed);
        }
    }
}

// The outbox is closed before the flag is released, so the next holder never finds it open onto
// the previous list.
HandOver::~HandOver()
{
    if (m_held) {
        m_self.outbox.close();
        m_self.handingOver.store(false, std::memory_order_release);
    }
}

// Values refused before go out first, ahead of the newly queued ones. With wait false (as in
// process), a busy lock returns false and leaves the queue for a later hand-over; the kept values
// have already been sent by then.
bool handOverReports(my_plug_t* self, bool wait)
{
    self->outbox.sendKept([&](int32_t index) { return describeParameter(self, index); });
    if (!(wait ? self->queueLock.lock() : self->queueLock.tryLock())) {
        return false;
    }
    // Only the swap happens under the lock: reading a descriptor calls the engine, which
    // may call back into the queue, and the host's list may call anything.
    self->drainQueue.swap(self->hostQueue);
    // drainQueue was cleared at the end of the last call, so after the swap hostQueue holds an
    // empty vector and drainQueue holds the entries.
    self->queueLock.unlock();
    for (const HostParamEvent& entry : self->drainQueue) {
        // An entry whose parameter the engine does not describe is not the host's.
        ParameterInfo* info = describeParameter(self, entry.index);
        if (!info) {
            continue;
        }
        if (entry.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) {
            self->outbox.gestureBegin(entry.index);
        } else if (entry.type == CLAP_EVENT_PARAM_GESTURE_END) {
            self->outbox.gestureEnd(entry.index);
        } else if (entry.type == CLAP_EVENT_PARAM_VALUE &&
                   !self->outbox.value(entry.index, entry.value, entry.order, info)) {
            // When the outbox cannot place the value, the host is asked to read every value again
            // instead.
            requestValuesRescan(self);
        }
    }
    self->drainQueue.clear();
    return true;
}

// Any number of reloads since the last hand-over collapses into one reloaded() call. Each host
// value consumes the read flag of its parameter with exchange(false), so a read is paired with at
// most one later host value. An id past the slots gets no read information.
void noteHostValues(my_plug_t* self, const clap_input_events_t* in)
{
    const uint64_t reloads = self->reloads.load(std::memory_order_acquire);
    if (reloads != self->reloadsHeard) {
        self->reloadsHeard = reloads;
        self->outbox.reloaded();
    }
    forEachInputEvent(in, [&](const clap_event_header_t* event) {
        if (event->type == CLAP_EVENT_PARAM_VALUE) {
            const auto* p = reinterpret_cast<const clap_event_param_value_t*>(event);
            float read = 0.0f;
            uint64_t readAt = 0;
            const bool wasRead = p->param_id < self->readSinceHostValue.size() &&
                                 self->readSinceHostValue[p->param_id].exchange(false, std::memory_order_acquire);
            if (wasRead) {
                read = self->lastRead[p->param_id].load(std::memory_order_relaxed);
                readAt = self->readAt[p->param_id].load(std::memory_order_relaxed);
            }
            self->outbox.hostValue(int32_t(p->param_id), float(p->value), wasRead ? &read : nullptr, readAt,
                                   ReportOutbox::resolutionOf(describeParameter(self, int32_t(p->param_id))));
        }
    });
}

// The engine's current value, its report stamp and its descriptor are passed in as callbacks, so
// the outbox decides what goes out again without calling the engine itself.
void settleDoubts(my_plug_t* self, bool waitForQuiet)
{
    // Values a flush left for the next block are not the engine's yet.
    if (!self->wrapper || self->flushedEventsPending) {
        return;
    }
    self->outbox.settleDoubts(
        waitForQuiet, [&](int32_t index) { return self->stampReport(index); },
        [&](int32_t index) { return self->wrapper->getParameter(uint16_t(index), false, nullptr); },
        [&](int32_t index) { return describeParameter(self, index); });
}

// This applies only parameter values straight to the engine; any other kept event is wiped with
// the buffer. Clearing the flag and the count keeps the next block from replaying them.
void handOverKeptValues(my_plug_t* self)
{
    if (!self->flushedEventsPending) {
        return;
    }
    ostinel::EngineEventBuffer& buffer = *self->eventBuffer;
    for (uint32_t i = 0; i < buffer.count; ++i) {
        // Values only: outside a block a flush hands the engine nothing else either.
        const ostinel::EngineEvent& e = buffer.events[i];
        // The bounds match describeParameter's, since setParameter takes a 16-bit index.
        if (e.kind == ostinel::EVENT_PARAMETER_VALUE && self->wrapper && e.id >= 0 && e.id <= 0xFFFF) {
            self->wrapper->setParameter(uint16_t(e.id), false, e.value);
        }
    }
    std::fill(buffer.events, buffer.events + buffer.count, ostinel::EngineEvent{});
    buffer.count = 0;
    self->flushedEventsPending = false;
}

// Only fields whose flag is set are overwritten; the others keep the values from earlier transport
// updates. The playing, recording and loop flags are rewritten every time. The loop bounds are
// kept while the loop is inactive.
void copyTransport(my_plug_t* self, const clap_event_transport_t& source)
{
    ostinel::TransportInfo* t = self->transport;
    if (!t) {
        return;
    }
    const uint32_t flags = source.flags;
    if (flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) {
        t->ppqPosition = double(source.song_pos_beats) / kFixedPointFactor;
    }
    if (flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) {
        // Seconds arrive in fixed point: 1.5 s at 48,000 Hz becomes 72,000 samples.
        t->songPositionSamples = double(source.song_pos_seconds) / double(CLAP_SECTIME_FACTOR) * double(self->sampleRate);
    }
    if (flags & CLAP_TRANSPORT_HAS_TEMPO) {
        t->tempo = source.tempo;
    }
    if (flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) {
        t->numerator = source.tsig_num;
        t->denominator = source.tsig_denom;
    }
    t->playing = (flags & CLAP_TRANSPORT_IS_PLAYING) ? 1 : 0;
    t->recording = (flags & CLAP_TRANSPORT_IS_RECORDING) ? 1 : 0;
    t->loopActive = (flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) ? 1 : 0;
    if (flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) {
        t->loopStart = double(source.loop_start_beats) / kFixedPointFactor;
        t->loopEnd = double(source.loop_end_beats) / kFixedPointFactor;
    }
}

void translateInputEvent(my_plug_t* self, const clap_event_header_t* event, uint32_t frames)
{
    switch (event->type) {
    case CLAP_EVENT_NOTE_ON: {
        const auto* n = reinterpret_cast<const clap_event_note_t*>(event);
        // A note id of -1 means the host gave none, so the key stands in as the engine's note id.
        // A later note-off with id -1 then maps to the same id.
        appendEvent(self, makeEvent(ostinel::EVENT_NOTE_ON, n->key, float(n->velocity), n->channel, n->port_index,
                                    n->note_id == -1 ? n->key : n->note_id, event->time));
        // The NoteBook lets key-only expressions find the notes sounding on a key.
        self->notes.noteOn(n->key, n->note_id);
        break;
    }
    case CLAP_EVENT_NOTE_OFF: {
        const auto* n = reinterpret_cast<const clap_event_note_t*>(event);
        self->notes.noteOff(n->key, n->note_id);
        appendEvent(self, makeEvent(ostinel::EVENT_NOTE_OFF, n->key, float(n->velocity), n->channel, n->port_index,
                                    n->note_id == -1 ? n->key : n->note_id, event->time));
        break;
    }
    case CLAP_EVENT_NOTE_EXPRESSION: {
        const auto* x = reinterpret_cast<const clap_event_note_expression_t*>(event);
        double value = x->value;
        if (x->expression_id == CLAP_NOTE_EXPRESSION_TUNING) {
            value *= 100.0;  // semitones to hundredths of a semitone
        }
        // An expression without a note id goes to each note the NoteBook has on that key, as one
        // engine event per note id. It produces none when the key has no note.
        if (x->note_id == -1) {
            self->notes.forEachOnKey(x->key, [&](int32_t noteId) {
                appendEvent(self, makeEvent(ostinel::EVENT_NOTE_EXPRESSION, x->expression_id, float(value),
                                            x->channel, x->port_index, noteId, event->time));
            });
        } else {
            appendEvent(self, makeEvent(ostinel::EVENT_NOTE_EXPRESSION, x->expression_id, float(value), x->channel,
                                        x->port_index, x->note_id, event->time));
        }
        break;
    }
    case CLAP_EVENT_PARAM_VALUE: {
        const auto* p = reinterpret_cast<const clap_event_param_value_t*>(event);
        appendEvent(self, makeEvent(ostinel::EVENT_PARAMETER_VALUE, int32_t(p->param_id), float(p->value), p->channel,
                                    p->port_index, p->note_id, event->time));
        // The host's own value is newer than anything reported for it before.
        self->stampHostValue(int32_t(p->param_id));
        break;
    }
    case CLAP_EVENT_PARAM_MOD: {
        const auto* p = reinterpret_cast<const clap_event_param_mod_t*>(event);
        appendEvent(self, makeEvent(ostinel::EVENT_PARAMETER_MODULATION, int32_t(p->param_id), float(p->amount),
                                    p->channel, p->port_index, p->note_id, event->time));
        break;
    }
    case CLAP_EVENT_TRANSPORT:
        copyTransport(self, *reinterpret_cast<const clap_event_transport_t*>(event));
        // The transport record advances by the whole block, as it does for the transport that
        // comes with the process data.
        if (self->transport) {
            self->transport->update(int16_t(frames), 0, nullptr, 1, double(self->sampleRate));
        }
        break;
    case CLAP_EVENT_MIDI: {
        const auto* m = reinterpret_cast<const clap_event_midi_t*>(event);
        // This makes reports from this block count as following from the input rather than from
        // the editor.
        self->midiInBlock = true;
        ostinel::EngineEvent e{};
        e.midi[0] = m->data[0];
        e.midi[1] = m->data[1];
        e.midi[2] = m->data[2];
        e.midi[3] = 1;
        e.sampleOffset = int32_t(event->time);
        appendEvent(self, e);
        break;
    }
    case CLAP_EVENT_MIDI2: {
        const auto* m = reinterpret_cast<const clap_event_midi2_t*>(event);
        self->midiInBlock = true;
        ostinel::EngineEvent e{};
        auto* raw = reinterpret_cast<uint8_t*>(&e);
        // The four 32-bit MIDI 2 words fill the event's first 16 bytes, over whatever fields start
        // there.
        std::memcpy(raw, m->data, sizeof m->data);
        const int32_t port = m->port_index;  // +16 holds the port as one int32
        std::memcpy(raw + 16, &port, sizeof port);
        e.midi2Marker = ostinel::kMidi2Marker;
        e.sampleOffset = int32_t(event->time);
        appendEvent(self, e);
        break;
    }
    default:
        break;  // choke, note end, gestures, SysEx and unknown types
    }
}

clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* data)
{
    my_plug_t* self = fromPlugin(plugin);
    // The time is taken before this block's frames are added, so it is the block's start time.
    const uint64_t now = audioTime(self);
    publishTime(self, now);
    // The hand-over lasts the whole block; its destructor closes the outbox when process returns.
    const HandOver handOver(*self, data->out_events, now);

    if (data->out_events) {
        // Note-end events go out only when the host gave an output list. Each is on port 0 and
        // channel 0, and carries the note's id and key.
        self->notes.takeEnded([&](int32_t noteId, int16_t key) {
            clap_event_note_t ev{};
            ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_END, 0};
            ev.note_id = noteId;
            ev.port_index = 0;
            ev.channel = 0;
            ev.key = key;
            ev.velocity = 0.0;
            return data->out_events->try_push(data->out_events, &ev.header);
        });
    }

    // The process data's transport is applied before the list's events, so a transport event in
    // the list overwrites it.
    if (data->transport) {
        copyTransport(self, *data->transport);
        if (self->transport) {
            self->transport->update(int16_t(data->frames_count), 0, nullptr, 1, double(self->sampleRate));
        }
    }

    // The host must give a stereo output; without one there is nothing to render into, but
    // the block's events still reach the engine (a lost note-off would leave a note hanging).
    const bool renderable = data->audio_outputs_count >= 1 && data->audio_outputs &&
                            data->audio_outputs[0].channel_count >= 2 && data->audio_outputs[0].data32 &&
                            data->audio_outputs[0].data32[0] && data->audio_outputs[0].data32[1];

    // Parameter events a flush left for this block go first, at offset 0.
    ostinel::EngineEventBuffer& buffer = *self->eventBuffer;
    // A flush had no block, so its events start the buffer at offset 0. The block's own events are
    // appended after them, and midiInBlock keeps whatever the flush set.
    if (self->flushedEventsPending) {
        for (uint32_t i = 0; i < buffer.count; ++i) {
            buffer.events[i].sampleOffset = 0;
        }
        self->flushedEventsPending = false;
    } else {
        buffer.count = 0;
        self->midiInBlock = false;
    }
    buffer.one = 1;

    forEachInputEvent(data->in_events,
                      [&](const clap_event_header_t* event) { translateInputEvent(self, event, data->frames_count); });
    // Only the hand-over's holder may write the outbox, so the host's values are noted only when
    // held.
    if (handOver.held()) {
        noteHostValues(self, data->in_events);
    }

    // After the host's own values are known: what was reported before them is old. A queue
    // whose lock is busy waits for a later block: its values are older than what this
    // block reports, and the outbox drops them then.
    if (handOver.held()) {
        handOverReports(self, false);
    }

    ostinel::EngineProcessInfo info{};
    info.version = 2;
    info.events = &buffer;
    info.zero = 0;
    info.inputs = nullptr;
    info.outputs = renderable ? data->audio_outputs[0].data32 : nullptr;
    info.transport = self->transport;
    // With no usable output, zero frames lets the engine take the events without writing any
    // audio.
    info.frames = renderable ? int32_t(data->frames_count) : 0;
    if (self->wrapper) {
        // What the engine reports from inside the call goes out with this block: the
        // newest value of each parameter, each in a gesture of its own.
        self->blockHoldsOutbox = handOver.held();
        self->openBlockReports();
        self->wrapper->processBlockV2(&info);
        self->closeBlockReports();
        self->blockHoldsOutbox = false;
        if (handOver.held()) {
            self->outbox.sendKept([&](int32_t index) { return describeParameter(self, index); });
            // waitForQuiet is true here because blocks keep coming, so a doubt can wait for a
            // block that brings no host value for its parameter.
            settleDoubts(self, true);
        }
    }
    // Cleared after the block (not only before the next one), so a later flush adds to an
    // empty buffer; only the events used are wiped.
    std::fill(buffer.events, buffer.events + buffer.count, ostinel::EngineEvent{});
    buffer.count = 0;
    self->midiInBlock = false;
    // This advances the audio time for the next block. Example: 512 frames at 48,000 Hz adds
    // 10,666 µs, computed from the running total.
    self->framesSinceStart += data->frames_count;
    // Even when no audio could be written, the block's events were still handed to the engine
    // before the error is reported.
    return renderable ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
}

// The block is zeroed first, so unused entries read as zero. Entry i starts at byte 20 + 32·i
// (entry 2 at byte 84), and memcpy reads the unaligned count and offsets. Invalid entries are
// skipped and take no slot, and reading stops at kMaxMidiEvents.
void convertMidiList(const uint8_t* list, ostinel::EngineMidiEventBlock& block)
{
    block.count = 0;
    std::fill(std::begin(block.events), std::end(block.events), ostinel::EngineMidiEvent{});
    uint32_t count = 0;
    std::memcpy(&count, list, sizeof count);
    for (uint32_t i = 0; i < count && block.count < ostinel::kMaxMidiEvents; ++i) {
        const uint8_t* entry = list + 20 + size_t(i) * 32;
        if ((entry[3] & 1) == 0) {
            continue;
        }
        ostinel::EngineMidiEvent& e = block.events[block.count++];
        e.status = entry[0];
        e.data1 = entry[1];
        e.data2 = entry[2];
        std::memcpy(&e.sampleOffset, entry + 16, sizeof e.sampleOffset);
    }
}

}  // namespace nuvaclap
