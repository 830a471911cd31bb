// Plays a loaded Standard MIDI File into the graph: once per block it turns the file's
// events that fall into the block into MIDI event records with sample offsets, follows the
// tempo map, keeps track of held notes and, on stop, seek or the end of the file, sends
// note-offs for them after a burst of controller resets on all 16 channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VNL/Threads.h"
#include "saengine/Module.h"

namespace varnel {

class MIDIFile;

class MIDINoteMonitor {
public:
    explicit MIDINoteMonitor(bool perChannel);
    virtual ~MIDINoteMonitor() = default;

    void feed(const MidiEventList& events);
    // Appends a velocity-0 note-on for every held note, then forgets them.
    void releaseAll(MidiEventList& target, int32_t offset);
    size_t heldCount() const;

private:
    int32_t m_channels;
    std::vector<std::set<std::pair<int8_t, float>>> m_held;
};

class MIDIFilePlayer : public Module {
public:
    MIDIFilePlayer();
    ~MIDIFilePlayer() override;

    // Fills the shared controller-reset list.
    void initialize() override;

    bool load(const std::string& path);
    bool play();
    // Stops playback; the next step sends the reset burst and the note-offs.
    void stop() override;
    void seek(double fraction);
    // Position / file length, 0 without a file. Reads no file, so it may run while
    // another thread loads one.
    double getPosition() const;
    bool isPlaying() const { return m_playing.load(std::memory_order_acquire); }
    bool hasFile() const { return m_loaded.load(std::memory_order_acquire); }
    void unload();

    // Render thread.
    void step();
    void appendEvents(MidiEventList& target);

    static const MidiEventList& controllerResets();

private:
    void renderBlock();
    // With the lock held.
    void dropFile();

    std::atomic<bool> m_playing{false};
    bool m_wasPlaying = false;
    float m_tempo = 120.0f;
    std::atomic<double> m_position{0.0};
    Mutex m_lock{"BMFP"};
    MIDIFile* m_file = nullptr;
    // Whether a file is loaded and its length (0 without one): changed only under the
    // lock together with the file, read without it.
    std::atomic<bool> m_loaded{false};
    std::atomic<double> m_length{0.0};
    uint64_t m_barCursor = 0;
    MidiEventList m_events;
    bool m_resetPending = false;
    MIDINoteMonitor* m_monitor;
};

}  // namespace varnel
