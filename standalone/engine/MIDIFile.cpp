#include "saengine/MIDIFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <new>

#include "VNL/Log.h"
#include "mfmidi.h"

namespace varnel {

void Vmds_midiEvent::print() { std::cout << "MIDIEVENT BASE!!! ERROR"; }

void Vmds_note::fill(uint8_t& s, uint8_t& d1, uint8_t& d2) const
{
    s = uint8_t((on ? 0x90 : 0x80) + channel);
    d1 = uint8_t(key);
    d2 = velocity >= 1.0 ? 127 : uint8_t(int32_t(velocity * 127.0 + 0.5));
}

void Vmds_simple::fill(uint8_t& s, uint8_t& d1, uint8_t& d2) const
{
    s = uint8_t(status + channel);
    d1 = uint8_t(data1);
    d2 = uint8_t(data2);
}

namespace {

// Thrown from the reader's allocation callback; ends the parse.
struct ReaderAbort {};

constexpr size_t kMaxReaderAllocation = size_t(16) << 20;

}  // namespace

// Walks the chunk and event structure before portsmf sees the bytes. The reader trusts
// the lengths inside a track: a meta event shorter than its type needs is read past its
// message buffer, a length beyond the track runs into the next chunk and an endless
// variable-length number overflows its counter. Such files are refused here.
class StructureCheck {
public:
    StructureCheck(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool run(std::string& why)
    {
        uint32_t length = 0;
        if (!chunk("MThd", length) || length < 6 || length > m_size - m_at)
            return fail(why, "no valid MThd header chunk");
        const size_t tracks = size_t(m_data[m_at + 2]) << 8 | m_data[m_at + 3];
        m_at += length;
        for (size_t t = 0; t < tracks; ++t) {
            if (!chunk("MTrk", length))
                return fail(why, "expecting MTrk chunk " + std::to_string(t));
            if (length > m_size - m_at)
                return fail(why, "track " + std::to_string(t) + " longer than the file");
            if (!track(m_at, m_at + length, why))
                return false;
            m_at += length;
        }
        return true;
    }

private:
    bool fail(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }

    bool chunk(const char* id, uint32_t& length)
    {
        if (m_size - m_at < 8 || std::memcmp(m_data + m_at, id, 4) != 0)
            return false;
        length = uint32_t(m_data[m_at + 4]) << 24 | uint32_t(m_data[m_at + 5]) << 16 |
                 uint32_t(m_data[m_at + 6]) << 8 | m_data[m_at + 7];
        m_at += 8;
        return true;
    }

    // At most four bytes, as the file format defines.
    static bool varLen(const uint8_t* data, size_t& at, size_t end, uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= end)
                return false;
            const uint8_t c = data[at++];
            value = (value << 7) | (c & 0x7F);
            if (!(c & 0x80))
                return true;
        }
        return false;
    }

    static size_t metaMinimum(uint8_t type)
    {
        switch (type) {
        case 0x00: return 2;
        case 0x20: case 0x21: return 1;
        case 0x51: return 3;
        case 0x54: return 5;
        case 0x58: return 4;
        case 0x59: return 2;
        default: return 0;
        }
    }

    bool track(size_t at, size_t end, std::string& why)
    {
        static const uint8_t dataBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
        uint8_t status = 0;
        while (at < end) {
            uint32_t delta;
            if (!varLen(m_data, at, end, delta))
                return fail(why, "bad delta time");
            if (at >= end)
                return fail(why, "track ends inside an event");
            uint8_t c = m_data[at];
            if (c & 0x80) {
                status = c;
                ++at;
            } else if (!dataBytes[status >> 4]) {
                return fail(why, "unexpected running status");
            }
            if (dataBytes[status >> 4]) {
                if (end - at < dataBytes[status >> 4])
                    return fail(why, "track ends inside a channel message");
                for (int i = 0; i < dataBytes[status >> 4]; ++i)
                    if (m_data[at + size_t(i)] & 0x80)
                        return fail(why, "status byte inside a channel message");
                at += dataBytes[status >> 4];
                continue;
            }
            size_t minimum = 0;
            if (status == 0xFF) {
                if (at >= end)
                    return fail(why, "track ends inside a meta event");
                minimum = metaMinimum(m_data[at++]);
            } else if (status != 0xF0 && status != 0xF7) {
                return fail(why, "unexpected byte " + std::to_string(status));
            }
            uint32_t length;
            if (!varLen(m_data, at, end, length))
                return fail(why, "bad message length");
            if (length > end - at || length < minimum)
                return fail(why, "message length does not fit its track or type");
            at += length;
        }
        return true;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Turns the portsmf reader's callbacks into the model. Any error the reader reports, and
// any value outside the loader's limits, marks the load as failed and ends the stream.
class Vmds_midifile_reader : public Midifile_reader {
public:
    Vmds_midifile_reader(MIDIFile* target, FILE* file) : m_target(target), m_file(file) {}

    bool failed() const { return m_failed; }
    void fail(const std::string& text)
    {
        logError("MIDIfile reader error: ", text);
        m_failed = true;
    }

protected:
    void* Mf_malloc(size_t size) override
    {
        if (size == 0 || size > kMaxReaderAllocation)
            throw ReaderAbort{};
        void* memory = std::malloc(size);
        if (!memory)
            throw ReaderAbort{};
        return memory;
    }
    void Mf_free(void* obj, size_t) override { std::free(obj); }
    void Mf_starttrack() override {}
    void Mf_endtrack() override { ++m_trackIndex; }
    int Mf_getc() override { return m_failed ? EOF : std::getc(m_file); }
    void Mf_chanprefix(int) override {}
    void Mf_portprefix(int) override {}
    void Mf_eot() override
    {
        double t;
        if (now(t))
            m_target->tracks[m_trackIndex].endTime = t;
    }
    void Mf_error(char* text) override { fail(text ? text : "unknown error"); }
    void Mf_header(int format, int ntrks, int division) override
    {
        if (format == 0) {
            m_target->trackCount = 1;
        } else {
            if (format > 1)
                report("file format " + std::to_string(format) + " not implemented");
            m_target->trackCount = uint64_t(ntrks < 0 ? 0 : ntrks);
        }
        if (division & 0x8000) {
            fail("SMPTE time division refused: only ticks per quarter note are supported");
        } else if (division <= 0) {
            fail("division " + std::to_string(division) + " refused: ticks per quarter note must be positive");
        } else {
            m_division = division;
        }
    }
    void Mf_on(int channel, int key, int velocity) override
    {
        if (velocity == 0) {
            Mf_off(channel, key, 0);
            return;
        }
        addNote(channel, key, velocity, true);
    }
    void Mf_off(int channel, int key, int velocity) override { addNote(channel, key, velocity, false); }
    void Mf_pressure(int channel, int key, int value) override { addSimple(channel, 0xA0, key, value); }
    void Mf_controller(int channel, int number, int value) override { addSimple(channel, 0xB0, number, value); }
    void Mf_pitchbend(int channel, int first, int second) override { addSimple(channel, 0xE0, first, second); }
    void Mf_program(int channel, int program) override { addSimple(channel, 0xC0, program, 0); }
    void Mf_chanpressure(int channel, int value) override { addSimple(channel, 0xD0, value, 0); }
    void Mf_sysex(int, unsigned char*) override { report("sysex message ignored - not implemented"); }
    void Mf_arbitrary(int, unsigned char*) override { report("arbitrary data ignored"); }
    void Mf_metamisc(int, int, unsigned char*) override { report("metamisc data ignored"); }
    void Mf_seqnum(int) override { report("seqnum data ignored"); }
    void Mf_smpte(int, int, int, int, int) override { report("SMPTE data ignored"); }
    void Mf_timesig(int numerator, int power, int, int) override
    {
        double t;
        if (!now(t))
            return;
        // A zero numerator or a denominator beyond 64th notes describes no usable bar.
        if (numerator <= 0 || power < 0 || power > 6) {
            logWarning("MIDI file: time signature ", numerator, "/2^", power, " ignored");
            return;
        }
        m_target->timeSignatures.emplace(t, TimeSignature{numerator, 1 << power});
    }
    void Mf_tempo(int microseconds) override
    {
        double t;
        if (microseconds > 0 && now(t))
            m_target->tempoMap[t] = 60000000.0 / microseconds;
    }
    void Mf_keysig(int, int) override {}
    void Mf_sqspecific(int, unsigned char*) override { report("sq specific data ignored"); }
    void Mf_text(int, int, unsigned char*) override {}

private:
    // Ignored data is logged like a reader error but does not fail the load.
    void report(const std::string& text) { logError("MIDIfile reader error: ", text); }

    // The current time in quarter notes; false (and the load fails) before a usable
    // header or beyond the length limit.
    bool now(double& t)
    {
        if (m_failed)
            return false;
        if (m_division <= 0) {
            fail("event before a valid header");
            return false;
        }
        if (Mf_currtime < 0) {
            fail("event time out of range");
            return false;
        }
        t = double(Mf_currtime) / m_division;
        if (t > MIDIFile::kMaxLengthQuarters) {
            fail("event time beyond the supported file length");
            return false;
        }
        return true;
    }

    void insert(Vmds_midiEvent* event, double t)
    {
        if (++m_target->m_eventCount > MIDIFile::kMaxEvents) {
            delete event;
            fail("too many events");
            return;
        }
        m_target->tracks[m_trackIndex].events.emplace(t, event);
    }

    void addNote(int channel, int key, int velocity, bool on)
    {
        double t;
        if (now(t))
            insert(new Vmds_note(channel & 0x0F, key & 0x7F, double(float(velocity) * (1.0f / 127.0f)), t, on), t);
    }

    void addSimple(int channel, int status, int data1, int data2)
    {
        double t;
        if (now(t))
            insert(new Vmds_simple(channel & 0x0F, status, data1 & 0xFF, data2 & 0xFF), t);
    }

    MIDIFile* m_target;
    FILE* m_file;
    int32_t m_division = 0;
    int32_t m_trackIndex = 0;
    bool m_failed = false;
};

MIDIFile::MIDIFile(const std::string& filePath) : path(filePath) {}

MIDIFile::~MIDIFile() { clearEvents(); }

void MIDIFile::clearEvents()
{
    for (auto& track : tracks)
        for (auto& entry : track.second.events)
            delete entry.second;
    tracks.clear();
    mergedTrack.events.clear();
}

bool MIDIFile::readStream(FILE* file)
{
    Vmds_midifile_reader reader(this, file);
    bool ok = true;
    try {
        reader.midifile();
    } catch (const ReaderAbort&) {
        reader.fail("allocation refused");
        ok = false;
    } catch (const std::bad_alloc&) {
        reader.fail("out of memory");
        ok = false;
    }
    reader.finalize();
    if (!ok || reader.failed()) {
        // Nothing of a malformed file is kept.
        clearEvents();
        tempoMap.clear();
        timeSignatures.clear();
        return false;
    }
    return true;
}

bool MIDIFile::load()
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
        if (fd >= 0)
            ::close(fd);
        logError("could not open midi file:", path);
        return false;
    }
    std::vector<uint8_t> bytes(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    ::close(fd);
    if (done != bytes.size()) {
        logError("could not open midi file:", path);
        return false;
    }
    return loadFromMemory(bytes.data(), bytes.size());
}

bool MIDIFile::loadFromMemory(const uint8_t* data, size_t size)
{
    std::string why;
    if (size == 0 || int64_t(size) > kMaxFileBytes) {
        logError("MIDIfile reader error: ", size ? "file too large" : "empty file");
        return false;
    }
    if (!StructureCheck(data, size).run(why)) {
        logError("MIDIfile reader error: ", why);
        return false;
    }
    FILE* file = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return false;
    const bool ok = readStream(file);
    std::fclose(file);
    return ok;
}

bool MIDIFile::finalize()
{
    for (uint64_t i = 0; i < trackCount; ++i) {
        Vmds_track& track = tracks[int32_t(i)];
        if (track.endTime > length)
            length = track.endTime;
    }
    mergeTracks();
    return buildBars();
}

void MIDIFile::mergeTracks()
{
    for (auto& track : tracks)
        for (auto& entry : track.second.events)
            mergedTrack.events.emplace(entry.first, entry.second);
}

bool MIDIFile::buildBars()
{
    bars.clear();
    if (timeSignatures.empty()) {
        logWarning("no time signatures in file?, creating a 4/4 at ppq = 0");
        timeSignatures.emplace(0.0, TimeSignature{4, 4});
    }
    auto it = timeSignatures.begin();
    int32_t numerator = it->second.numerator;
    int32_t denominator = it->second.denominator;
    double d = numerator * 4.0 / denominator;
    double sum = 0.0;
    int32_t count = 0;
    if (length == 0.0) {
        logWarning("0 length MIDI File, faking it to one bar");
        length = 4.0;
    }
    auto append = [&](int64_t n) {
        if (n <= 0)
            return true;
        if (bars.size() + uint64_t(n) > kMaxBars) {
            logError("MIDI file: too many bars");
            return false;
        }
        for (int64_t i = 0; i < n; ++i) {
            bars.push_back(Bar{sum, sum + d, numerator, denominator, count});
            sum += d;
            ++count;
        }
        return true;
    };
    for (++it; it != timeSignatures.end(); ++it) {
        const double n = std::trunc((it->first - sum) / d);
        if (!append(int64_t(n)))
            return false;
        numerator = it->second.numerator;
        denominator = it->second.denominator;
        d = numerator * 4.0 / denominator;
    }
    if (length > sum) {
        const double g = (length - sum) / d;
        const double h = std::trunc(g);
        if (!append(int64_t(h) + (std::fabs(float(g - h)) > 0.0001f ? 1 : 0)))
            return false;
    }
    barCount = uint64_t(count);
    return true;
}

bool MIDIFile::findBar(uint64_t& cursor, Bar& out, bool reset, double position) const
{
    if (reset)
        cursor = 0;
    for (; cursor < bars.size(); ++cursor) {
        const Bar& bar = bars[cursor];
        if (bar.start <= position && position < bar.end) {
            out = bar;
            return true;
        }
    }
    return false;
}

void MIDIFile::printstuff()
{
    std::cout << "--MIDIFile::printstuff()--\n";
    for (auto& track : tracks) {
        std::cout << "port:" << track.first << "\n";
        for (auto& entry : track.second.events) {
            std::cout << entry.first << " ";
            entry.second->print();
            std::cout << "\n";
        }
    }
}

}  // namespace varnel
