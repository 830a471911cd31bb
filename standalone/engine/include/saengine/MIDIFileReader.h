// The Standard MIDI File reader: portsmf's Midifile_reader, whose callbacks fill a
// MIDIFile model. A reader belongs to no model.
//
//   readMIDIFile(&model, file);              // one stream into a model the caller keeps
//
//   Vmds_midifile_reader reader;             // a reader that moves from file to file
//   reader.reattach(std::make_unique<MIDIFile>(path), file);
//
// Every stream is read whole (at most MIDIFile::kMaxFileBytes) and walked by a structure
// check before the parser sees a byte, whichever entry started the parse: the parser
// trusts the lengths inside a track. A stream that fails the check, that the parser
// reports as malformed, or that exceeds the model's limits is refused as a whole: its
// model is left without events, tempos or time signatures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mfmidi.h"
#include "saengine/MIDIFile.h"

namespace varnel {

class Vmds_midifile_reader : public Midifile_reader {
public:
    // Attached to a model the caller keeps and to a file open for reading, read from
    // its current position. Either may be null until reattach.
    explicit Vmds_midifile_reader(MIDIFile* target = nullptr, FILE* file = nullptr);
    // Deletes a model it was given by reattach.
    virtual ~Vmds_midifile_reader();

    Vmds_midifile_reader(const Vmds_midifile_reader&) = delete;
    Vmds_midifile_reader& operator=(const Vmds_midifile_reader&) = delete;

    // Checks and parses the attached file into the attached model; true when the stream
    // was read whole and within the model's limits. False without a model or a file.
    bool parse();
    // Deletes the model the reader holds when it was given by an earlier reattach (a
    // model from the constructor stays its caller's), takes this model and attaches the
    // file, then parses as parse() does. The file stays the caller's to close.
    bool reattach(std::unique_ptr<MIDIFile> model, FILE* file);
    // Time of the track being read, in quarter notes; after a parse, the end of the last
    // track read. 0 before a usable header.
    double currentTime() const;
    MIDIFile* model() const { return m_target; }

protected:
    void* Mf_malloc(size_t size) override;
    void Mf_free(void* obj, size_t) override;
    void Mf_starttrack() override {}
    void Mf_endtrack() override { ++m_trackIndex; }
    int Mf_getc() override;
    void Mf_chanprefix(int) override {}
    void Mf_portprefix(int) override {}
    void Mf_eot() override;
    void Mf_error(char* text) override;
    void Mf_header(int format, int ntrks, int division) override;
    void Mf_on(int channel, int key, int velocity) override;
    void Mf_off(int channel, int key, int velocity) override;
    void Mf_pressure(int channel, int key, int value) override;
    void Mf_controller(int channel, int number, int value) override;
    void Mf_pitchbend(int channel, int first, int second) override;
    void Mf_program(int channel, int program) override;
    void Mf_chanpressure(int channel, int value) override;
    void Mf_sysex(int, unsigned char*) override;
    void Mf_arbitrary(int, unsigned char*) override;
    void Mf_metamisc(int, int, unsigned char*) override;
    void Mf_seqnum(int) override;
    void Mf_smpte(int, int, int, int, int) override;
    void Mf_timesig(int numerator, int power, int, int) override;
    void Mf_tempo(int microseconds) override;
    void Mf_keysig(int, int) override {}
    void Mf_sqspecific(int, unsigned char*) override;
    void Mf_text(int, int, unsigned char*) override {}

private:
    // The whole stream of the attached file into m_bytes; false with why when it cannot be.
    bool readAll(std::string& why);
    void fail(const std::string& text);
    void report(const std::string& text);
    bool now(double& t);
    void insert(Vmds_midiEvent* event, double t);
    void addNote(int channel, int key, int velocity, bool on);
    void addSimple(int channel, int status, int data1, int data2);

    MIDIFile* m_target;
    FILE* m_file;
    std::unique_ptr<MIDIFile> m_owned;  // the model given by reattach, if any
    int32_t m_division = 0;             // ticks per quarter note, 0 until the header
    int32_t m_trackIndex = 0;
    bool m_failed = false;
    std::vector<uint8_t> m_bytes;  // the checked stream the parser reads
    size_t m_readAt = 0;
};

// Reads one stream into a model the caller keeps, with a reader of its own; true as
// Vmds_midifile_reader::parse.
bool readMIDIFile(MIDIFile* target, FILE* file);

}  // namespace varnel
