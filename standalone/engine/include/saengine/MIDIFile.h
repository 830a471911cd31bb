// A Standard MIDI File in memory for the MIDI file player: the note and channel-message
// events of every track, one merged timeline, the tempo map, the time signatures and a
// grid of bars. Times are in quarter notes. The byte stream is read by
// Vmds_midifile_reader (MIDIFileReader.h); a file that the reader reports as malformed,
// or that exceeds the loader's limits, is refused as a whole.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnel {

class Vmds_midiEvent {
public:
    virtual ~Vmds_midiEvent() = default;
    virtual void print();
    virtual void fill(uint8_t& status, uint8_t& data1, uint8_t& data2) const = 0;
};

class Vmds_note : public Vmds_midiEvent {
public:
    Vmds_note(int32_t channel, int32_t key, double velocity, double time, bool on)
        : channel(channel), key(key), pitch(key), velocity(velocity), time(time), on(on)
    {
    }
    void print() override {}
    void fill(uint8_t& status, uint8_t& data1, uint8_t& data2) const override;

    int32_t channel;
    int32_t key;
    double pitch;
    double velocity;  // 0 to 1
    double time;
    bool on;
};

class Vmds_simple : public Vmds_midiEvent {
public:
    Vmds_simple(int32_t channel, int32_t status, int32_t data1, int32_t data2)
        : channel(channel), status(status), data1(data1), data2(data2)
    {
    }
    void print() override {}
    void fill(uint8_t& status, uint8_t& data1, uint8_t& data2) const override;

    int32_t channel;
    int32_t status;  // 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0
    int32_t data1;
    int32_t data2;
};

class Vmds_track {
public:
    virtual ~Vmds_track() = default;

    double endTime = 0.0;
    // Equal times keep insertion order.
    std::multimap<double, Vmds_midiEvent*> events;
};

struct TimeSignature {
    int32_t numerator = 4;
    int32_t denominator = 4;
};

struct Bar {
    double start = 0.0;
    double end = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    int32_t index = 0;
};

class MIDIFile {
public:
    // Limits on what a file may describe, so that a malformed or hostile file cannot
    // exhaust memory or time.
    static constexpr double kMaxLengthQuarters = 65536.0;
    static constexpr uint64_t kMaxEvents = uint64_t(1) << 21;
    static constexpr uint64_t kMaxBars = uint64_t(1) << 20;
    static constexpr int64_t kMaxFileBytes = int64_t(64) << 20;

    explicit MIDIFile(const std::string& path);
    virtual ~MIDIFile();

    MIDIFile(const MIDIFile&) = delete;
    MIDIFile& operator=(const MIDIFile&) = delete;

    // True when the file was read completely and is within the limits (readMIDIFile).
    // Reads a regular file only.
    bool load();
    // Reads from memory instead of a path (same checks).
    bool loadFromMemory(const uint8_t* data, size_t size);
    // Once after a successful load; false when the bar grid would exceed its limit.
    bool finalize();
    bool findBar(uint64_t& cursor, Bar& out, bool reset, double position) const;
    void printstuff();

    uint64_t trackCount = 0;
    uint64_t barCount = 0;
    double length = 0.0;
    std::string path;
    std::map<double, double> tempoMap;  // time -> beats per minute
    std::map<double, TimeSignature> timeSignatures;
    std::vector<Bar> bars;
    Vmds_track mergedTrack;
    std::map<int32_t, Vmds_track> tracks;

private:
    friend class Vmds_midifile_reader;
    void mergeTracks();
    bool buildBars();
    void clearEvents();
    // Forgets everything a refused stream left: events, tempos and time signatures.
    void discard();

    uint64_t m_eventCount = 0;
};

}  // namespace varnel
