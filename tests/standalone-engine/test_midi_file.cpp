/*
 * Checks the MIDI file model and its reader with Standard MIDI Files built in memory: each test
 * writes the bytes, loads and finalizes a MIDIFile, then inspects its merged track, tempo map,
 * bars and log. LoadedFile keeps the temporary folder and the model together so the file lives as
 * long as its checks, and merged flattens the merged track into a time and three bytes per event.
 * The reader tests feed an fmemopen stream instead of a path, use a probe subclass that records
 * the reader's time at each note on, and a model subclass that counts deletions to show which
 * models the reader owns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "SmfBuilder.h"
#include "TestSupport.h"
#include "saengine/MIDIFile.h"
#include "saengine/MIDIFileReader.h"

using namespace varnel;

namespace {

struct LoadedFile {
    // dir is declared before file, so it already exists when file's initializer reads its path;
    // swapping the two fields would use an unconstructed folder.
    explicit LoadedFile(const std::vector<uint8_t>& bytes) : file(dir / "song.mid")
    {
        writeBytes(dir / "song.mid", bytes);
        // finalize runs only after a successful load, and ok is true only if both succeed.
        ok = file.load() && file.finalize();
    }
    TempDir dir;
    MIDIFile file;
    bool ok = false;
};

// Each entry becomes its time in quarter notes plus status and two data bytes; the later checks
// expect fill to give 0 for a data byte a message lacks.
std::vector<std::tuple<double, uint8_t, uint8_t, uint8_t>> merged(const MIDIFile& file)
{
    std::vector<std::tuple<double, uint8_t, uint8_t, uint8_t>> out;
    for (auto& entry : file.mergedTrack.events) {
        uint8_t s, d1, d2;
        entry.second->fill(s, d1, d2);
        out.emplace_back(entry.first, s, d1, d2);
    }
    return out;
}

// An open stream over bytes, as a reader is handed one.
struct OpenStream {
    // fmemopen reads the member copy, so the caller's vector may go away, but bytes must not
    // change or reallocate while file is open.
    explicit OpenStream(const std::vector<uint8_t>& data) : bytes(data)
    {
        file = fmemopen(bytes.data(), bytes.size(), "rb");
    }
    ~OpenStream() { std::fclose(file); }
    std::vector<uint8_t> bytes;
    FILE* file;
};

// A model that counts its deletions.
struct CountedFile : MIDIFile {
    // deleted refers to the test's counter, which must outlive every CountedFile.
    explicit CountedFile(int& deleted) : MIDIFile("counted.mid"), deleted(deleted) {}
    ~CountedFile() override { ++deleted; }
    int& deleted;
};

// The reader's time at each note on, as the parser reaches it.
class TimeProbe : public Vmds_midifile_reader {
public:
    using Vmds_midifile_reader::Vmds_midifile_reader;
    std::vector<double> times;

protected:
    // The time is taken before the base reader handles the note, and the call is passed on so the
    // model still receives the event.
    void Mf_on(int channel, int key, int velocity) override
    {
        times.push_back(currentTime());
        Vmds_midifile_reader::Mf_on(channel, key, velocity);
    }
};

}  // namespace

// At 96 ticks per quarter: notes at 0 and 96 ticks give 0 and 1.0, the note off 48 ticks later
// gives 1.5, and end-of-track 48 more gives length 2.0. A tempo of 500000 microseconds per quarter
// is 120 BPM.
TEST(MIDIFileModel, FormatZeroTempoVelocitiesAndLength)
{
    SmfTrack track;
    track.tempo(0, 500000).noteOn(0, 2, 60, 64).noteOn(96, 2, 60, 0).noteOn(0, 2, 62, 127).noteOff(48, 2, 62, 10)
        .endOfTrack(48);
    LoadedFile loaded(buildSmf(0, 96, {track}));
    ASSERT_TRUE(loaded.ok);
    const MIDIFile& file = loaded.file;
    EXPECT_EQ(file.trackCount, 1u);
    EXPECT_DOUBLE_EQ(file.length, 2.0);
    ASSERT_EQ(file.tempoMap.size(), 1u);
    EXPECT_DOUBLE_EQ(file.tempoMap.at(0.0), 120.0);
    const auto events = merged(file);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], std::make_tuple(0.0, uint8_t(0x92), uint8_t(60), uint8_t(64)));
    // A note-on with velocity 0 is a note-off with velocity 0.
    EXPECT_EQ(events[1], std::make_tuple(1.0, uint8_t(0x82), uint8_t(60), uint8_t(0)));
    EXPECT_EQ(events[2], std::make_tuple(1.0, uint8_t(0x92), uint8_t(62), uint8_t(127)));
    EXPECT_EQ(events[3], std::make_tuple(1.5, uint8_t(0x82), uint8_t(62), uint8_t(10)));
}

// Pressure, controller, program change, channel pressure and pitch bend keep their status and
// data; the one-data-byte messages report 0 as the second.
TEST(MIDIFileModel, ChannelMessagesKeepTheirBytes)
{
    SmfTrack track;
    track.event(0, {0xA1, 60, 33}).event(0, {0xB1, 7, 100}).event(0, {0xC1, 5}).event(0, {0xD1, 44})
        .event(0, {0xE1, 0x12, 0x34}).endOfTrack(10);
    LoadedFile loaded(buildSmf(0, 96, {track}));
    ASSERT_TRUE(loaded.ok);
    const auto events = merged(loaded.file);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], std::make_tuple(0.0, uint8_t(0xA1), uint8_t(60), uint8_t(33)));
    EXPECT_EQ(events[1], std::make_tuple(0.0, uint8_t(0xB1), uint8_t(7), uint8_t(100)));
    EXPECT_EQ(events[2], std::make_tuple(0.0, uint8_t(0xC1), uint8_t(5), uint8_t(0)));
    EXPECT_EQ(events[3], std::make_tuple(0.0, uint8_t(0xD1), uint8_t(44), uint8_t(0)));
    EXPECT_EQ(events[4], std::make_tuple(0.0, uint8_t(0xE1), uint8_t(0x12), uint8_t(0x34)));
}

// 600000 microseconds per quarter is 100 BPM; at 48 ticks per quarter track 2's notes fall at
// 24/48 = 0.5 and 1.0 and it ends at 144/48 = 3.0, while track 1's fall at 1.0 and 2.0.
TEST(MIDIFileModel, TracksMergeInTimeOrderLowerTrackFirstAtEqualTimes)
{
    SmfTrack tempoTrack, track1, track2;
    tempoTrack.tempo(0, 600000).endOfTrack(0);
    track1.noteOn(48, 0, 50, 100).noteOff(48, 0, 50).endOfTrack(0);
    track2.noteOn(24, 1, 70, 100).noteOn(24, 1, 71, 100).endOfTrack(96);
    LoadedFile loaded(buildSmf(1, 48, {tempoTrack, track1, track2}));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.file.trackCount, 3u);
    EXPECT_DOUBLE_EQ(loaded.file.length, 3.0);
    EXPECT_DOUBLE_EQ(loaded.file.tempoMap.at(0.0), 100.0);
    const auto events = merged(loaded.file);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<0>(events[0]), 0.5);
    EXPECT_EQ(std::get<2>(events[0]), 70);
    EXPECT_EQ(std::get<0>(events[1]), 1.0);
    EXPECT_EQ(std::get<2>(events[1]), 50);  // track 1 before track 2 at the same time
    EXPECT_EQ(std::get<2>(events[2]), 71);
    EXPECT_EQ(std::get<0>(events[3]), 2.0);
}

// 4/4 from 0 and 3/4 from quarter 6 (576 ticks), with the file ending at 12. The expected bars
// show the 3/4 already shaping the bar that starts at 4, and the last bar running to 13, past the
// length.
TEST(MIDIFileModel, BarsFollowTimeSignatures)
{
    SmfTrack track;
    track.timeSignature(0, 4, 2).timeSignature(6 * 96, 3, 2).endOfTrack(6 * 96);
    LoadedFile loaded(buildSmf(0, 96, {track}));
    ASSERT_TRUE(loaded.ok);
    const MIDIFile& file = loaded.file;
    EXPECT_DOUBLE_EQ(file.length, 12.0);
    ASSERT_EQ(file.barCount, 4u);
    const double expected[][2] = {{0, 4}, {4, 7}, {7, 10}, {10, 13}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(file.bars[i].start, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(file.bars[i].end, expected[i][1]) << i;
        EXPECT_EQ(file.bars[i].index, int32_t(i));
    }
    EXPECT_EQ(file.bars[0].numerator, 4);
    EXPECT_EQ(file.bars[1].numerator, 3);

    // findBar searches forward from the cursor and leaves it on the bar found: time 8 gives bar 2
    // and cursor 2.
    uint64_t cursor = 0;
    Bar bar;
    ASSERT_TRUE(file.findBar(cursor, bar, false, 8.0));
    EXPECT_EQ(bar.index, 2);
    EXPECT_EQ(cursor, 2u);
    EXPECT_FALSE(file.findBar(cursor, bar, false, 1.0));  // the cursor never moves back
    // Passing true restarts the search from the first bar.
    ASSERT_TRUE(file.findBar(cursor, bar, true, 1.0));
    EXPECT_EQ(bar.index, 0);
    // Time 13 is the last bar's end and lies in no bar, even when searching from the start.
    EXPECT_FALSE(file.findBar(cursor, bar, true, 13.0));
}

// The only note and the end both sit at tick 0, so the length is 0; the model adds a 4/4 and
// stretches the file to one four-quarter bar, warning about each.
TEST(MIDIFileModel, WithoutSignaturesOrLengthBarsAreFourQuarters)
{
    CapturedLog log;
    SmfTrack track;
    track.noteOn(0, 0, 60, 90);  // no end-of-track: length 0
    track.endOfTrack(0);
    LoadedFile loaded(buildSmf(0, 96, {track}));
    ASSERT_TRUE(loaded.ok);
    EXPECT_TRUE(log.contains("W:") && log.contains("no time signatures in file?, creating a 4/4 at ppq = 0"));
    EXPECT_TRUE(log.contains("0 length MIDI File, faking it to one bar"));
    EXPECT_DOUBLE_EQ(loaded.file.length, 4.0);
    ASSERT_EQ(loaded.file.bars.size(), 1u);
    EXPECT_DOUBLE_EQ(loaded.file.bars[0].end, 4.0);
}

// Numerator 0 and denominator exponent 7 are dropped, leaving 6/8 (exponent 3); 6/8 bars are three
// quarters long, so six quarters make two bars.
TEST(MIDIFileModel, UnusableTimeSignaturesAreIgnored)
{
    SmfTrack track;
    track.timeSignature(0, 0, 2).timeSignature(0, 3, 7).timeSignature(0, 6, 3).endOfTrack(96 * 6);
    LoadedFile loaded(buildSmf(0, 96, {track}));
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.file.timeSignatures.size(), 1u);
    EXPECT_EQ(loaded.file.timeSignatures.begin()->second.numerator, 6);
    EXPECT_EQ(loaded.file.timeSignatures.begin()->second.denominator, 8);
    EXPECT_EQ(loaded.file.barCount, 2u);
}

// A sysex message and a sequencer-specific meta event are logged and skipped; the load still
// succeeds and only the note on reaches the merged track.
TEST(MIDIFileModel, IgnoredDataIsReportedButLoads)
{
    CapturedLog log;
    SmfTrack track;
    track.event(0, {0xF0, 0x03, 0x43, 0x10, 0xF7}).event(0, {0xFF, 0x7F, 0x02, 0x01, 0x02}).noteOn(0, 0, 60, 100)
        .endOfTrack(96);
    LoadedFile loaded(buildSmf(0, 96, {track}));
    EXPECT_TRUE(loaded.ok);
    EXPECT_TRUE(log.contains("MIDIfile reader error: sysex message ignored - not implemented"));
    EXPECT_TRUE(log.contains("MIDIfile reader error: sq specific data ignored"));
    EXPECT_EQ(loaded.file.mergedTrack.events.size(), 1u);
}

TEST(MIDIFileModel, MalformedFilesAreRefusedWholly)
{
    SmfTrack good;
    good.noteOn(0, 0, 60, 100).noteOff(96, 0, 60).endOfTrack(0);
    std::vector<uint8_t> full = buildSmf(0, 96, {good});
    // Cutting five bytes leaves the track's declared length longer than what follows.
    std::vector<uint8_t> truncated(full.begin(), full.end() - 5);
    std::vector<uint8_t> wrongChunk = full;
    // Byte 14 follows the 14-byte header chunk, so it is the first letter of the track id.
    wrongChunk[14] = 'X';  // "XTrk"
    SmfTrack huge;
    // 8F FF FF 7F is the largest four-byte delta, 0x0FFFFFFF ticks, and at one tick per quarter
    // that many quarters.
    huge.noteOn(0, 0, 60, 100).raw({0x8F, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}).endOfTrack(0);
    SmfTrack hugeRepeated;
    hugeRepeated.noteOn(0, 0, 60, 100);
    // Eighty maximal deltas at 960 ticks per quarter add up to about 22 million quarters, which
    // checks the accumulated time.
    for (int i = 0; i < 80; ++i)
        hugeRepeated.raw({0x8F, 0xFF, 0xFF, 0x7F, 0x90, 60, 0});
    hugeRepeated.endOfTrack(0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* logText;
    } cases[] = {
        {"truncated", truncated, "track 0 longer than the file"},
        {"wrong chunk", wrongChunk, "MIDIfile reader error"},
        {"division 0", buildSmf(0, 0, {good}), "division 0 refused"},
        {"SMPTE division", buildSmf(0, 0xE728, {good}), "SMPTE time division refused"},
        {"huge delta", buildSmf(0, 1, {huge}), "beyond the supported file length"},
        {"many huge deltas", buildSmf(0, 960, {hugeRepeated}), "beyond the supported file length"},
        {"short time signature", buildSmf(0, 96, {SmfTrack().event(0, {0xFF, 0x58, 0x00}).endOfTrack(0)}),
         "message length does not fit its track or type"},
        {"short tempo", buildSmf(0, 96, {SmfTrack().event(0, {0xFF, 0x51, 0x02, 1, 2}).endOfTrack(0)}),
         "message length does not fit its track or type"},
        {"meta longer than its track", buildSmf(0, 96, {SmfTrack().event(0, {0xFF, 0x01, 0x40, 'a'})}),
         "message length does not fit its track or type"},
        {"five-byte delta", buildSmf(0, 96, {SmfTrack().raw({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})}),
         "bad delta time"},
        {"running status after a meta event",
         buildSmf(0, 96, {SmfTrack().endOfTrack(0).raw({0x00, 60, 1}).endOfTrack(0)}), "unexpected running status"},
        {"missing track", buildSmf(1, 96, {good}, 2), "expecting MTrk chunk 1"},
        {"not a MIDI file", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 4, 1, 2, 3, 4}, "MIDIfile reader error"},
    };
    // Every refusal must leave no tracks and no merged events, and log its own reason.
    for (const Case& c : cases) {
        CapturedLog log;
        LoadedFile loaded(c.bytes);
        EXPECT_FALSE(loaded.ok) << c.name;
        EXPECT_TRUE(loaded.file.mergedTrack.events.empty()) << c.name;
        EXPECT_TRUE(loaded.file.tracks.empty()) << c.name;
        EXPECT_TRUE(log.contains(c.logText)) << c.name << ": " << log.text();
    }
}

TEST(MIDIFileModel, OnlyRegularFilesAreRead)
{
    TempDir dir;
    CapturedLog log;
    MIDIFile missing(dir / "missing.mid");
    EXPECT_FALSE(missing.load());
    EXPECT_TRUE(log.contains("E:") && log.contains("could not open midi file:" + (dir / "missing.mid")));
    ASSERT_EQ(mkfifo((dir / "fifo.mid").c_str(), 0600), 0);
    MIDIFile fifo(dir / "fifo.mid");
    EXPECT_FALSE(fifo.load());  // would block a reader forever
    // dir.path() names the folder itself.
    MIDIFile folder(dir.path());
    EXPECT_FALSE(folder.load());
}

// At 96 ticks per quarter the first track's notes fall at 0, 48/96 = 0.5 and 0.5 + 144/96 = 2.0;
// the second track's note falls at 24/96 = 0.25 and it ends at 0.25 + 72/96 = 1.0.
TEST(MIDIFileReader, CurrentTimeIsTheTrackTimeInQuarterNotes)
{
    SmfTrack first, second;
    first.noteOn(0, 0, 60, 100).noteOn(48, 0, 61, 100).noteOn(144, 0, 62, 100).endOfTrack(0);
    second.noteOn(24, 1, 70, 100).endOfTrack(72);
    OpenStream stream(buildSmf(1, 96, {first, second}));
    MIDIFile model("m.mid");
    TimeProbe probe(&model, stream.file);
    EXPECT_EQ(probe.currentTime(), 0.0);  // no header yet
    ASSERT_TRUE(probe.parse());
    // Each track starts again at 0; after the parse the time is the last track's end.
    EXPECT_EQ(probe.times, (std::vector<double>{0.0, 0.5, 2.0, 0.25}));
    EXPECT_DOUBLE_EQ(probe.currentTime(), 1.0);
    EXPECT_EQ(model.mergedTrack.events.size(), 0u);  // merged only by finalize
    EXPECT_EQ(model.tracks.at(1).events.size(), 1u);
}

TEST(MIDIFileReader, ReattachDeletesItsModelAndParsesTheNextFileChecked)
{
    SmfTrack one, two;
    one.noteOn(0, 0, 60, 100).endOfTrack(96);
    two.noteOn(48, 1, 70, 100).noteOn(48, 1, 71, 100).endOfTrack(96);
    OpenStream first(buildSmf(0, 96, {one})), second(buildSmf(0, 48, {two})), third(buildSmf(0, 96, {one}));
    // The parser would read past its message buffer on this meta event; only the
    // structure check keeps it away.
    OpenStream shortMeta(buildSmf(0, 96, {SmfTrack().event(0, {0xFF, 0x58, 0x00}).endOfTrack(0)}));
    OpenStream truncated(std::vector<uint8_t>(first.bytes.begin(), first.bytes.end() - 3));

    int deleted = 0;
    CountedFile borrowed(deleted);
    // The reader starts on a model the test owns.
    Vmds_midifile_reader reader(&borrowed, first.file);
    ASSERT_TRUE(reader.parse());
    EXPECT_EQ(borrowed.tracks.at(0).events.size(), 1u);

    // The model from the constructor stays its caller's.
    ASSERT_TRUE(reader.reattach(std::make_unique<CountedFile>(deleted), second.file));
    EXPECT_EQ(deleted, 0);
    MIDIFile* model = reader.model();
    ASSERT_NE(model, &borrowed);
    // The second file has 48 ticks per quarter: notes at 48 and 96 ticks give 1.0 and 2.0, and the
    // end 96 ticks later gives 4.0.
    ASSERT_TRUE(model->finalize());
    const auto events = merged(*model);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<0>(events[0]), 1.0);
    EXPECT_EQ(std::get<0>(events[1]), 2.0);
    EXPECT_DOUBLE_EQ(model->length, 4.0);
    EXPECT_DOUBLE_EQ(reader.currentTime(), 4.0);

    const std::pair<OpenStream*, const char*> refused[] = {
        {&shortMeta, "MIDIfile reader error: message length does not fit its track or type"},
        {&truncated, "MIDIfile reader error: track 0 longer than the file"},
    };
    for (const auto& [bad, why] : refused) {
        CapturedLog log;
        // A refused reattach still takes the new model, deleting the owned one before it, and
        // leaves the new model without tracks or time signatures.
        EXPECT_FALSE(reader.reattach(std::make_unique<CountedFile>(deleted), bad->file));
        EXPECT_TRUE(log.contains(why)) << log.text();
        EXPECT_TRUE(reader.model()->tracks.empty() && reader.model()->timeSignatures.empty());
    }
    EXPECT_EQ(deleted, 2);  // the models it took were deleted as the next came

    // A refused stream leaves the reader ready for the next.
    ASSERT_TRUE(reader.reattach(std::make_unique<CountedFile>(deleted), third.file));
    // The count reaches 3 because the last refused model is deleted when this one arrives.
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(reader.model()->tracks.at(0).events.size(), 1u);
    // One quarter: the file ends at 96 ticks with 96 ticks per quarter.
    EXPECT_DOUBLE_EQ(reader.currentTime(), 1.0);
    // A null model is refused, but the owned model before it is still deleted, bringing the count
    // to 4.
    EXPECT_FALSE(reader.reattach(nullptr, third.file));
    EXPECT_EQ(deleted, 4);
}
