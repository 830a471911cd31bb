/*
 * Plays a loaded MIDI file as timed engine MIDI events, one audio block at a time, and tracks
 * which notes it has left sounding so that stopping, seeking or reaching the end can silence them.
 * MIDIFilePlayer turns each block's span of quarter notes into events with sample offsets and
 * collects them in m_events until appendEvents drains them. It also feeds those events to a
 * MIDINoteMonitor. load, seek and unload change the file while holding m_lock; renderBlock only
 * tries that lock and skips the block when it is taken. Play state, position and length are
 * atomics that are read without the lock.
 */
#include "saengine/MIDIFilePlayer.h"

#include <cmath>
#include <cstring>
#include <map>

#include "VNL/Log.h"
#include "saengine/Context.h"
#include "saengine/MIDIFile.h"

namespace varnel {

namespace {

// Filled once by initialize and used by every player: for each of the 16 channels, controllers 64,
// 123 and 120 set to 0, 48 events in all.
MidiEventList g_controllerResets;

// The float tag goes into bytes 4 to 7 of the event's zero field, where eventTag reads it back;
// events rendered by this player always carry tag 0.
ostinel::EngineMidiEvent makeEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset, float tag = 0.0f)
{
    ostinel::EngineMidiEvent event;
    event.status = status;
    event.data1 = data1;
    event.data2 = data2;
    event.sampleOffset = offset;
    std::memcpy(event.zero + 4, &tag, sizeof(tag));
    return event;
}

float eventTag(const ostinel::EngineMidiEvent& event)
{
    float tag;
    std::memcpy(&tag, event.zero + 4, sizeof(tag));
    return tag;
}

}  // namespace

// With perChannel there is one held-note collection per MIDI channel, picked by the status's low
// nibble; otherwise there is a single collection, and releaseAll then sends every release on
// channel 0.
MIDINoteMonitor::MIDINoteMonitor(bool perChannel) : m_channels(perChannel ? 16 : 1), m_held(size_t(m_channels)) {}

void MIDINoteMonitor::feed(const MidiEventList& events)
{
    for (const ostinel::EngineMidiEvent& event : events) {
        const uint8_t s = event.status;
        // A note-on with velocity 0 counts as a note-off, as in the MIDI standard; every other
        // status, controllers included, is skipped.
        const bool on = s >= 0x90 && s <= 0x9F && (event.data2 & 0x7F) != 0;
        const bool off = (s >= 0x80 && s <= 0x8F) || (s >= 0x90 && s <= 0x9F && (event.data2 & 0x7F) == 0);
        if (!on && !off)
            continue;
        auto& held = m_held[m_channels == 16 ? size_t(s & 0x0F) : 0];
        // Notes are keyed by note number and tag together, so the same note under a different tag
        // is held separately.
        const std::pair<int8_t, float> entry{int8_t(event.data1 & 0x7F), eventTag(event)};
        if (on)
            held.insert(entry);
        else
            held.erase(entry);
    }
}

// Emits a note-on with velocity 0 for each held note at the given offset and then forgets it, so a
// second call adds nothing.
void MIDINoteMonitor::releaseAll(MidiEventList& target, int32_t offset)
{
    for (int32_t i = 0; i < m_channels; ++i) {
        for (const auto& entry : m_held[size_t(i)])
            target.push_back(makeEvent(uint8_t(0x90 + i), uint8_t(entry.first), 0, offset, entry.second));
        m_held[size_t(i)].clear();
    }
}

size_t MIDINoteMonitor::heldCount() const
{
    size_t count = 0;
    for (const auto& held : m_held)
        count += held.size();
    return count;
}

MIDIFilePlayer::MIDIFilePlayer() : Module(0, 0), m_monitor(new MIDINoteMonitor(true)) { m_events.reserve(32); }

MIDIFilePlayer::~MIDIFilePlayer()
{
    delete m_file;
    delete m_monitor;
}

const MidiEventList& MIDIFilePlayer::controllerResets() { return g_controllerResets; }

// Only the first call fills the list; later calls find it filled and return.
void MIDIFilePlayer::initialize()
{
    if (!g_controllerResets.empty())
        return;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        g_controllerResets.push_back(makeEvent(uint8_t(0xB0 + channel), 64, 0, 0));
        g_controllerResets.push_back(makeEvent(uint8_t(0xB0 + channel), 123, 0, 0));
        g_controllerResets.push_back(makeEvent(uint8_t(0xB0 + channel), 120, 0, 0));
    }
}

bool MIDIFilePlayer::load(const std::string& path)
{
    // Stopping first keeps renderBlock from starting a block on the file about to be dropped;
    // lock() may fail, and only a taken lock is released.
    m_playing.store(false, std::memory_order_release);
    const bool locked = m_lock.lock();
    dropFile();
    bool ok = false;
    try {
        MIDIFile* file = new MIDIFile(path);
        // Any pending reset from a seek belonged to the dropped file.
        m_resetPending = false;
        ok = file->load() && file->finalize();
        if (ok) {
            m_file = file;
            m_position.store(0.0, std::memory_order_release);
            m_length.store(file->length, std::memory_order_release);
            m_loaded.store(true, std::memory_order_release);
            // The starting tempo in BPM is the first tempo map entry when there is one, else 120.
            m_tempo = 120.0f;
            if (!file->tempoMap.empty())
                m_tempo = float(file->tempoMap.begin()->second);
        } else {
            delete file;
        }
    } catch (...) {
        // Any exception leaves no file loaded and makes load return false.
        m_playing.store(false, std::memory_order_release);
        dropFile();
        ok = false;
    }
    if (locked)
        m_lock.unlock();
    return ok;
}

bool MIDIFilePlayer::play()
{
    m_playing.store(true, std::memory_order_release);
    return true;
}

void MIDIFilePlayer::stop() { m_playing.store(false, std::memory_order_release); }

void MIDIFilePlayer::unload()
{
    m_playing.store(false, std::memory_order_release);
    const bool locked = m_lock.lock();
    dropFile();
    if (locked)
        m_lock.unlock();
}

void MIDIFilePlayer::dropFile()
{
    m_loaded.store(false, std::memory_order_release);
    m_length.store(0.0, std::memory_order_release);
    delete m_file;
    m_file = nullptr;
    m_barCursor = 0;
}

void MIDIFilePlayer::seek(double fraction)
{
    // The previous play state is restored once the new position is in place.
    const bool wasPlaying = m_playing.exchange(false, std::memory_order_acq_rel);
    const bool locked = m_lock.lock();
    if (m_file) {
        m_position.store(fraction * m_file->length, std::memory_order_release);
        Bar bar;
        // Moves the bar cursor to the target time with the flag set, unlike the per-block call in
        // renderBlock.
        m_file->findBar(m_barCursor, bar, true, fraction * m_file->length);
        // The next rendered block then starts with the controller resets and with releases for
        // notes held before the jump.
        m_resetPending = true;
    }
    if (wasPlaying)
        m_playing.store(true, std::memory_order_release);
    if (locked)
        m_lock.unlock();
}

double MIDIFilePlayer::getPosition() const
{
    const double length = m_length.load(std::memory_order_acquire);
    if (length <= 0.0)
        return 0.0;
    // Returns the fraction played, or 0 when nothing is loaded; for example, position 30 of a
    // 120-quarter file gives 0.25.
    return m_position.load(std::memory_order_acquire) / length;
}

void MIDIFilePlayer::step()
{
    const bool playing = m_playing.load(std::memory_order_acquire);
    if (playing) {
        renderBlock();
    } else if (m_wasPlaying) {
        m_events = g_controllerResets;
        m_monitor->releaseAll(m_events, 0);
        m_wasPlaying = false;
    }
}

void MIDIFilePlayer::renderBlock()
{
    // Never waits: while load, seek or unload holds the lock, this block renders nothing.
    if (!m_lock.tryLock())
        return;
    if (!m_file) {
        // Set so that the next stopped step still sends the resets and releases.
        m_wasPlaying = true;
        m_lock.unlock();
        return;
    }
    if (m_resetPending) {
        m_events = g_controllerResets;
        m_monitor->releaseAll(m_events, 0);
        m_resetPending = false;
    }
    const double blockDuration = m_dspInfo->blockDuration;
    const int32_t blockSize = int32_t(m_dspInfo->blockSize);
    double position = m_position.load(std::memory_order_acquire);
    // Block length in quarter notes at the tempo in force; at 120 BPM and a 0.01 s block this is 2
    // × 0.01 = 0.02 quarters.
    const double len0 = double(m_tempo / 60.0f) * blockDuration;
    // Keeps the last tempo change inside that span and then recomputes the span with it, so a
    // change within the block sets the block's length.
    for (auto it = m_file->tempoMap.lower_bound(position);
         it != m_file->tempoMap.end() && it->first < position + len0; ++it)
        m_tempo = float(it->second);
    const double len = double(m_tempo / 60.0f) * blockDuration;
    const double end = position + len;
    for (auto it = m_file->mergedTrack.events.lower_bound(position);
         it != m_file->mergedTrack.events.end() && it->first < end; ++it) {
        uint8_t status, data1, data2;
        it->second->fill(status, data1, data2);
        // Maps the event's place in the span onto the block's samples. With blockSize 256 and an
        // event halfway through, lrint(255 × 0.5) = 128; an event at position lands on sample 0.
        const int32_t offset = int32_t(std::lrint(double(blockSize - 1) * (it->first - position) / len));
        m_events.push_back(makeEvent(status, data1, data2, offset));
    }
    // Resets and releases queued above are fed too; they change nothing held.
    m_monitor->feed(m_events);
    Bar bar;
    // A false result from findBar is taken as the end of the file: position jumps to the length
    // and everything is silenced.
    if (m_file->findBar(m_barCursor, bar, false, position)) {
        m_position.store(end, std::memory_order_release);
        // Copies m_playing, so a stop that arrives during this block still makes step send the
        // resets.
        m_wasPlaying = m_playing.load(std::memory_order_acquire);
    } else {
        m_position.store(m_file->length, std::memory_order_release);
        m_events = g_controllerResets;
        m_monitor->releaseAll(m_events, 0);
        m_wasPlaying = false;
    }
    m_lock.unlock();
}

void MIDIFilePlayer::appendEvents(MidiEventList& target)
{
    // Must run every block: renderBlock appends to m_events, and a list that is never drained
    // keeps growing.
    target.insert(target.end(), m_events.begin(), m_events.end());
    m_events.clear();
}

}  // namespace varnel
