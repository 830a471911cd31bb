/*
 * Reads a Standard MIDI File into a MIDIFile model through the portsmf reader. parse loads the
 * whole file into memory under a size cap and checks its chunk and event structure with
 * StructureCheck. Only then does it let the portsmf reader consume the bytes through Mf_getc. The
 * reader's callbacks convert tick times to quarter notes using the header's division and insert
 * notes, channel messages, tempo changes and time signatures into the target, counting events
 * against a cap. Any failure sets m_failed, which stops further input and inserts and makes parse
 * discard what was built.
 */
#include "saengine/MIDIFileReader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VNL/Log.h"

namespace varnel {

namespace {

// Thrown from the reader's allocation callback; ends the parse.
struct ReaderAbort {};

// 16 MiB; a larger request, or one of zero bytes, aborts the parse instead of allocating.
constexpr size_t kMaxReaderAllocation = size_t(16) << 20;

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
        // The header body must be at least six bytes and fit in the file; any extra header bytes
        // are skipped.
        if (!chunk("MThd", length) || length < 6 || length > m_size - m_at)
            return fail(why, "no valid MThd header chunk");
        // Bytes 2 and 3 of the header body give the track count, big-endian.
        const size_t tracks = size_t(m_data[m_at + 2]) << 8 | m_data[m_at + 3];
        m_at += length;
        // Only the counted tracks are checked; any bytes after the last one are not examined.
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
        // Written as a subtraction so it cannot overflow: m_at never passes m_size, so m_size -
        // m_at is the number of bytes left.
        if (m_size - m_at < 8 || std::memcmp(m_data + m_at, id, 4) != 0)
            return false;
        // Big-endian length; for example, bytes 00 00 01 00 give 256.
        length = uint32_t(m_data[m_at + 4]) << 24 | uint32_t(m_data[m_at + 5]) << 16 |
                 uint32_t(m_data[m_at + 6]) << 8 | m_data[m_at + 7];
        m_at += 8;
        return true;
    }

    // At most four bytes, as the file format defines.
    static bool varLen(const uint8_t* data, size_t& at, size_t end, uint32_t& value)
    {
        // Each byte adds seven bits, and the high bit marks that another byte follows; bytes 0x81
        // 0x00 give 128. A fifth byte, or running past end, fails, so the value stays within 28
        // bits.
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
        // Smallest body for the meta types the reader decodes, by the Standard MIDI File layout:
        // sequence number 2, channel prefix and port 1, tempo 3, SMPTE offset 5, time signature 4,
        // key signature 2. Other types may be any length.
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
        // Indexed by the status's high nibble: a nonzero entry is the exact number of data bytes a
        // channel message takes, and zero sends the event on to the meta and system-exclusive
        // checks.
        static const uint8_t dataBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
        uint8_t status = 0;
        while (at < end) {
            uint32_t delta;
            if (!varLen(m_data, at, end, delta))
                return fail(why, "bad delta time");
            if (at >= end)
                return fail(why, "track ends inside an event");
            uint8_t c = m_data[at];
            // A data byte in status position reuses the last status (running status); this is
            // allowed only after a channel message, and because status starts at 0 a track cannot
            // open with one.
            if (c & 0x80) {
                status = c;
                ++at;
            } else if (!dataBytes[status >> 4]) {
                return fail(why, "unexpected running status");
            }
            if (dataBytes[status >> 4]) {
                if (end - at < dataBytes[status >> 4])
                    return fail(why, "track ends inside a channel message");
                // A byte with its high bit set is a status, not data, so a message containing one
                // is refused.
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
                // The meta type byte is read before the length that follows it.
                minimum = metaMinimum(m_data[at++]);
            } else if (status != 0xF0 && status != 0xF7) {
                return fail(why, "unexpected byte " + std::to_string(status));
            }
            uint32_t length;
            if (!varLen(m_data, at, end, length))
                return fail(why, "bad message length");
            // The length must keep the body inside this track and must meet the minimum for its
            // meta type.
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

}  // namespace

Vmds_midifile_reader::Vmds_midifile_reader(MIDIFile* target, FILE* file) : m_target(target), m_file(file) {}

Vmds_midifile_reader::~Vmds_midifile_reader() { Midifile_reader::finalize(); }

bool Vmds_midifile_reader::reattach(std::unique_ptr<MIDIFile> model, FILE* file)
{
    // The reader now owns the model, which lives as long as the reader, and parses into it from
    // the new file.
    m_owned = std::move(model);
    m_target = m_owned.get();
    m_file = file;
    return parse();
}

bool Vmds_midifile_reader::parse()
{
    if (!m_target || !m_file)
        return false;
    // Per-parse state is reset, so a reader can be reused through reattach.
    m_division = 0;
    m_trackIndex = 0;
    m_failed = false;
    m_readAt = 0;
    Mf_currtime = 0;
    midifile_error = 0;
    std::string why;
    // The portsmf reader never sees bytes that failed either the read or the structure check.
    if (!readAll(why) || !StructureCheck(m_bytes.data(), m_bytes.size()).run(why)) {
        fail(why);
    } else {
        try {
            midifile();
        } catch (const ReaderAbort&) {
            fail("allocation refused");
        } catch (const std::bad_alloc&) {
            fail("out of memory");
        }
    }
    // finalize runs on success and on failure alike; assigning a fresh vector releases the file's
    // memory, which clear would keep.
    Midifile_reader::finalize();
    m_bytes = std::vector<uint8_t>();
    if (m_failed) {
        // Nothing of a malformed file is kept.
        m_target->discard();
        return false;
    }
    return true;
}

bool Vmds_midifile_reader::readAll(std::string& why)
{
    m_bytes.clear();
    uint8_t chunk[16384];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, m_file);
        // Checked before appending, so at most the cap is held, and a file of exactly the cap
        // still loads.
        if (m_bytes.size() + got > size_t(MIDIFile::kMaxFileBytes)) {
            why = "file too large";
            return false;
        }
        m_bytes.insert(m_bytes.end(), chunk, chunk + got);
        // A short read means end of file or an error, and ferror below tells which; a file whose
        // size is a multiple of the chunk ends on a read of 0.
        if (got < sizeof chunk)
            break;
    }
    if (std::ferror(m_file)) {
        why = "read error";
        return false;
    }
    if (m_bytes.empty()) {
        why = "empty file";
        return false;
    }
    return true;
}

double Vmds_midifile_reader::currentTime() const
{
    // Converts ticks to quarter notes: 960 ticks at division 480 give 2.0.
    return m_division > 0 ? double(Mf_currtime) / m_division : 0.0;
}

void Vmds_midifile_reader::fail(const std::string& text)
{
    logError("MIDIfile reader error: ", text);
    m_failed = true;
}

// Ignored data is logged like a reader error but does not fail the load.
void Vmds_midifile_reader::report(const std::string& text) { logError("MIDIfile reader error: ", text); }

void* Vmds_midifile_reader::Mf_malloc(size_t size)
{
    // The exception unwinds through midifile() to the catch in parse.
    if (size == 0 || size > kMaxReaderAllocation)
        throw ReaderAbort{};
    void* memory = std::malloc(size);
    if (!memory)
        throw ReaderAbort{};
    return memory;
}

void Vmds_midifile_reader::Mf_free(void* obj, size_t) { std::free(obj); }

int Vmds_midifile_reader::Mf_getc()
{
    // Once the parse has failed, every read returns EOF, ending the portsmf parse early.
    return m_failed || m_readAt >= m_bytes.size() ? EOF : m_bytes[m_readAt++];
}

void Vmds_midifile_reader::Mf_eot()
{
    double t;
    if (now(t))
        m_target->tracks[m_trackIndex].endTime = t;
}

void Vmds_midifile_reader::Mf_error(char* text) { fail(text ? text : "unknown error"); }

void Vmds_midifile_reader::Mf_header(int format, int ntrks, int division)
{
    // Format 0 has one track whatever ntrks says; format 2 and above is reported but read as
    // format 1 is, and a negative count becomes 0.
    if (format == 0) {
        m_target->trackCount = 1;
    } else {
        if (format > 1)
            report("file format " + std::to_string(format) + " not implemented");
        m_target->trackCount = uint64_t(ntrks < 0 ? 0 : ntrks);
    }
    // Bit 15 marks SMPTE timing. m_division then stays 0, so every later event fails in now().
    if (division & 0x8000) {
        fail("SMPTE time division refused: only ticks per quarter note are supported");
    } else if (division <= 0) {
        fail("division " + std::to_string(division) + " refused: ticks per quarter note must be positive");
    } else {
        m_division = division;
    }
}

void Vmds_midifile_reader::Mf_on(int channel, int key, int velocity)
{
    // A note-on with velocity 0 is stored as a note-off.
    if (velocity == 0) {
        Mf_off(channel, key, 0);
        return;
    }
    addNote(channel, key, velocity, true);
}

void Vmds_midifile_reader::Mf_off(int channel, int key, int velocity) { addNote(channel, key, velocity, false); }

void Vmds_midifile_reader::Mf_pressure(int channel, int key, int value) { addSimple(channel, 0xA0, key, value); }

void Vmds_midifile_reader::Mf_controller(int channel, int number, int value)
{
    addSimple(channel, 0xB0, number, value);
}

void Vmds_midifile_reader::Mf_pitchbend(int channel, int first, int second)
{
    addSimple(channel, 0xE0, first, second);
}

void Vmds_midifile_reader::Mf_program(int channel, int program) { addSimple(channel, 0xC0, program, 0); }

void Vmds_midifile_reader::Mf_chanpressure(int channel, int value) { addSimple(channel, 0xD0, value, 0); }

void Vmds_midifile_reader::Mf_sysex(int, unsigned char*) { report("sysex message ignored - not implemented"); }

void Vmds_midifile_reader::Mf_arbitrary(int, unsigned char*) { report("arbitrary data ignored"); }

void Vmds_midifile_reader::Mf_metamisc(int, int, unsigned char*) { report("metamisc data ignored"); }

void Vmds_midifile_reader::Mf_seqnum(int) { report("seqnum data ignored"); }

void Vmds_midifile_reader::Mf_smpte(int, int, int, int, int) { report("SMPTE data ignored"); }

void Vmds_midifile_reader::Mf_sqspecific(int, unsigned char*) { report("sq specific data ignored"); }

void Vmds_midifile_reader::Mf_timesig(int numerator, int power, int, int)
{
    // Time signatures are read only while the parse is still valid.
    double t;
    if (!now(t))
        return;
    // A zero numerator or a denominator beyond 64th notes describes no usable bar.
    if (numerator <= 0 || power < 0 || power > 6) {
        logWarning("MIDI file: time signature ", numerator, "/2^", power, " ignored");
        return;
    }
    // The denominator is 2 to the power: power 3 gives 8, and the accepted range 0 to 6 gives 1 to
    // 64.
    m_target->timeSignatures.emplace(t, TimeSignature{numerator, 1 << power});
}

void Vmds_midifile_reader::Mf_tempo(int microseconds)
{
    double t;
    // Converts microseconds per quarter note to BPM: 500000 gives 60000000 / 500000 = 120. A later
    // tempo at the same time replaces the earlier one.
    if (microseconds > 0 && now(t))
        m_target->tempoMap[t] = 60000000.0 / microseconds;
}

// The current time in quarter notes; false (and the load fails) before a usable header or
// beyond the length limit.
bool Vmds_midifile_reader::now(double& t)
{
    if (m_failed)
        return false;
    if (m_division <= 0) {
        fail("event before a valid header");
        return false;
    }
    // A negative tick count is refused.
    if (Mf_currtime < 0) {
        fail("event time out of range");
        return false;
    }
    t = currentTime();
    if (t > MIDIFile::kMaxLengthQuarters) {
        fail("event time beyond the supported file length");
        return false;
    }
    return true;
}

void Vmds_midifile_reader::insert(Vmds_midiEvent* event, double t)
{
    // The count covers all tracks of the target; the event that passes the cap is freed here and
    // never reaches a track.
    if (++m_target->m_eventCount > MIDIFile::kMaxEvents) {
        delete event;
        fail("too many events");
        return;
    }
    m_target->tracks[m_trackIndex].events.emplace(t, event);
}

void Vmds_midifile_reader::addNote(int channel, int key, int velocity, bool on)
{
    double t;
    if (now(t))
        insert(new Vmds_note(channel & 0x0F, key & 0x7F, double(float(velocity) * (1.0f / 127.0f)), t, on), t);
}

void Vmds_midifile_reader::addSimple(int channel, int status, int data1, int data2)
{
    double t;
    // Data bytes are masked to 8 bits.
    if (now(t))
        insert(new Vmds_simple(channel & 0x0F, status, data1 & 0xFF, data2 & 0xFF), t);
}

bool readMIDIFile(MIDIFile* target, FILE* file)
{
    // The reader lives only for this call; the target is either filled or, on failure, discarded.
    Vmds_midifile_reader reader(target, file);
    return reader.parse();
}

}  // namespace varnel
