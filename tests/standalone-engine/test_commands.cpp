/*
 * Exercises the standalone engine through its command entry: the result and log line of every
 * opcode, version and argument round trips, the audio settings, offline start and stop, offline
 * recording to a WAVE file, refusal of malformed MIDI files, and which commands work before
 * initialisation and after shutdown. The Commands fixture initialises the engine and consumes the
 * start-up log, so each newLog call returns only what the following command wrote. commandLines
 * keeps only lines logged on the test's own thread, because the engine's threads may log at any
 * time. Every test ends with the fixture's shutdown.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>

#include "EngineFixture.h"
#include "SmfBuilder.h"
#include "WavReader.h"

using namespace varnel;

namespace {

// Starts each test with an initialised engine; the base fixture's TearDown shuts it down again.
class Commands : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        // Reading the log here marks the initialisation lines as seen, so the first checked
        // command does not get them.
        newLog();
    }
};

// The lines a command writes, on the thread that gives it. The engine's own threads (the
// recording thread, the MIDI device thread) write theirs at any time, such as their first
// line, late on a slow machine. A line begins "<level>:<cpu>:<thread>:".
std::string commandLines(const std::string& log)
{
    // The test thread's identity is compared as the decimal text of pthread_self, the form the
    // log's thread field is expected to take.
    const std::string self = std::to_string(static_cast<uint64_t>(pthread_self()));
    std::string lines, line;
    std::istringstream in(log);
    while (std::getline(in, line)) {
        // The search starts at index 2, past a one-character level and its colon: in
        // "I:3:140:text" the CPU field ends at index 3 and the thread field at index 7.
        const size_t cpuEnd = line.find(':', 2);
        const size_t threadEnd = cpuEnd == std::string::npos ? cpuEnd : line.find(':', cpuEnd + 1);
        // A line without both fields is kept rather than dropped, so a stray unparsable line still
        // fails a check that expects nothing.
        if (threadEnd == std::string::npos || line.compare(cpuEnd + 1, threadEnd - cpuEnd - 1, self) == 0)
            lines += line + "\n";
    }
    return lines;
}

// One row of the opcode table: the arguments to pass, the expected result and the name expected in
// the info line, or null when the command must write no line on this thread.
struct Expectation {
    int32_t opcode;
    const char* name;  // null: writes no line
    int32_t result;
    void* p1 = nullptr;
    void* p2 = nullptr;
    int32_t i1 = 0, i2 = 0, i3 = 0;
};

}  // namespace

TEST_F(Commands, EveryOpcodeAnswersWithItsResultAndLogLine)
{
    char version[16];
    // value and second start at 7 rather than 0, so reading 0 afterwards proves a command wrote
    // them.
    int32_t value = 7, second = 7;
    // flag starts at 9 for the same reason: only a write by AUDIO_ISPLAYING can turn it into 0.
    uint8_t flag = 9;
    double position = -1;
    void* data = nullptr;
    AppArguments arguments;
    UsedMIDIDeviceList used;
    TempDir files;
    const std::string missing = files / "missing.mid";
    // Without any audio or MIDI device and without an instrument.
    const Expectation table[] = {
        {VE_ENGINE_VERSION, "VE_ENGINE_VERSION", VE_RESULT_OK, version},
        {VE_ENGINE_VERSION, "VE_ENGINE_VERSION", VE_RESULT_REFUSED},
        {VE_ENGINE_INITIALIZE, "VE_ENGINE_INITIALIZE", VE_RESULT_REFUSED},  // already initialised
        {VE_ENGINE_IDLE, nullptr, VE_RESULT_NOT_SUPPORTED},
        {VE_ENGINE_AUDIODEVICE_LIST, "VE_ENGINE_AUDIODEVICE_LIST", VE_RESULT_REFUSED},
        {VE_ENGINE_AUDIODEVICE_LIST, "VE_ENGINE_AUDIODEVICE_LIST", VE_RESULT_OK, nullptr, &value},
        {VE_ENGINE_AUDIODEVICE_SET, "VE_ENGINE_AUDIODEVICE_SET", VE_RESULT_OK, nullptr, nullptr, -1},
        {VE_ENGINE_AUDIODEVICE_SET, "VE_ENGINE_AUDIODEVICE_SET", VE_RESULT_REFUSED, nullptr, nullptr, 0},
        {VE_ENGINE_AUDIODEVICE_GET, "VE_ENGINE_AUDIODEVICE_GET", VE_RESULT_REFUSED},
        {VE_ENGINE_AUDIODEVICE_SHOWPANEL, "VE_ENGINE_AUDIODEVICE_SHOWPANEL", VE_RESULT_NOT_SUPPORTED},
        {VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, "VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST", VE_RESULT_REFUSED, nullptr, &value},
        {VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, "VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST", VE_RESULT_REFUSED, nullptr, &value},
        {VE_ENGINE_AUDIODEVICE_SETTINGS, "VE_ENGINE_AUDIODEVICE_SETTINGS", VE_RESULT_REFUSED, nullptr, nullptr, 48000, 0},
        {VE_ENGINE_AUDIODEVICE_SETTINGS_GET, "VE_ENGINE_AUDIODEVICE_SETTINGS_GET", VE_RESULT_REFUSED, &value},
        {VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET", VE_RESULT_NOT_SUPPORTED},
        {VE_ENGINE_AUDIODEVICE_LATENCY_GET, "VE_ENGINE_AUDIODEVICE_LATENCY_GET", VE_RESULT_REFUSED, &value},
        {VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET", VE_RESULT_REFUSED, &value},
        {VE_ENGINE_AUDIO_START, "VE_ENGINE_AUDIO_START", VE_RESULT_AUDIO_START_STOP_REFUSED},  // no device, not offline
        {VE_ENGINE_AUDIO_STOP, "VE_ENGINE_AUDIO_STOP", VE_RESULT_AUDIO_START_STOP_REFUSED},
        {VE_ENGINE_AUDIO_ISPLAYING, "VE_ENGINE_AUDIO_ISPLAYING", VE_RESULT_REFUSED},
        {VE_ENGINE_AUDIO_ISPLAYING, "VE_ENGINE_AUDIO_ISPLAYING", VE_RESULT_OK, &flag},
        {VE_ENGINE_MIDI_PLAY, "VE_ENGINE_MIDI_PLAY", VE_RESULT_OK},
        {VE_ENGINE_MIDI_STOP, "VE_ENGINE_MIDI_STOP", VE_RESULT_OK},
        {VE_ENGINE_MIDI_SEEK, "VE_ENGINE_MIDI_SEEK", VE_RESULT_OK},
        {VE_ENGINE_MIDI_POSITION_GET, nullptr, VE_RESULT_OK, &position},
        {VE_ENGINE_MIDI_POSITION_GET, nullptr, VE_RESULT_REFUSED},
        {VE_ENGINE_MIDI_LOAD, "VE_ENGINE_MIDI_LOAD", VE_RESULT_REFUSED},
        {VE_ENGINE_MIDI_LOAD, "VE_ENGINE_MIDI_LOAD", VE_RESULT_REFUSED, const_cast<char*>(missing.c_str())},
        {VE_ENGINE_INSTRUMENT_REMOVE, "VE_ENGINE_INSTRUMENT_REMOVE", VE_RESULT_REFUSED},
        {VE_ENGINE_INSTRUMENT_GUI_SHOW, "VE_ENGINE_INSTRUMENT_GUI_SHOW", VE_RESULT_REFUSED},
        {VE_ENGINE_INSTRUMENT_GUI_CLOSE, "VE_ENGINE_INSTRUMENT_GUI_CLOSE", VE_RESULT_REFUSED},
        {VE_ENGINE_INSTRUMENT_CHUNK_SAVE, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE", VE_RESULT_REFUSED, &data, &value},
        {VE_ENGINE_INSTRUMENT_CHUNK_SAVE, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE", VE_RESULT_REFUSED, &data},
        {VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END", VE_RESULT_REFUSED},
        {VE_ENGINE_INSTRUMENT_CHUNK_LOAD, "VE_ENGINE_INSTRUMENT_CHUNK_LOAD", VE_RESULT_REFUSED, version, nullptr, 0, 0, 0},
        {VE_ENGINE_MIDIDEVICE_LIST, "VE_ENGINE_MIDIDEVICE_LIST", VE_RESULT_REFUSED},
        {VE_ENGINE_MIDIDEVICE_LIST, "VE_ENGINE_MIDIDEVICE_LIST", VE_RESULT_OK, nullptr, &second, 0, VE_MIDI_ANY_KIND},
        {VE_ENGINE_MIDIDEVICE_GET, "VE_ENGINE_MIDIDEVICE_GET", VE_RESULT_REFUSED},
        {VE_ENGINE_MIDIDEVICE_ENABLE, "VE_ENGINE_MIDIDEVICE_ENABLE", VE_RESULT_OK, nullptr, nullptr, 4, -1},
        {VE_ENGINE_MIDIDEVICE_ENABLE, "VE_ENGINE_MIDIDEVICE_ENABLE", VE_RESULT_REFUSED, nullptr, nullptr, 4, 1},
        {VE_ENGINE_MIDIDEVICE_GETUSED, "VE_ENGINE_MIDIDEVICE_GETUSED", VE_RESULT_REFUSED},
        {VE_ENGINE_MIDIDEVICE_GETUSED, "VE_ENGINE_MIDIDEVICE_GETUSED", VE_RESULT_OK, &used, nullptr, VE_MIDI_ANY_KIND},
        {VE_ENGINE_RECORDING_FILE_SET, "VE_ENGINE_RECORDING_FILE_SET", VE_RESULT_REFUSED},
        {VE_ENGINE_RECORDING_START, "VE_ENGINE_RECORDING_START", VE_RESULT_REFUSED},
        {VE_ENGINE_RECORDING_STOP, "VE_ENGINE_RECORDING_STOP", VE_RESULT_REFUSED},
        {VE_ENGINE_RECORDING_ISRECORDING, nullptr, VE_RESULT_REFUSED},
        {VE_ENGINE_RECORDING_ISRECORDING, nullptr, VE_RESULT_OK, &value},
        {VE_ENGINE_APP_ARGUMENTS_GET, "VE_ENGINE_APP_ARGUMENTS_GET", VE_RESULT_OK, &arguments},
        {VE_ENGINE_APP_ARGUMENTS_SET, "VE_ENGINE_APP_ARGUMENTS_SET", VE_RESULT_REFUSED},
        {VE_ENGINE_OFFLINE_SET, "VE_ENGINE_OFFLINE_SET", VE_RESULT_OK, nullptr, nullptr, 0},
    };
    // The rows run in order against one engine, so each sees the state left by the earlier ones;
    // pairs that differ only in their pointers show that a missing output pointer turns an OK into
    // REFUSED, as with the two VERSION rows.
    for (const Expectation& e : table) {
        EXPECT_EQ(command(e.opcode, e.p1, e.p2, e.i1, e.i2, e.i3), e.result) << e.opcode;
        const std::string log = newLog();
        // A named row needs an info line ending in ":" plus that name; an unnamed row must log
        // nothing on this thread.
        if (e.name)
            EXPECT_TRUE(hasInfoLine(log, e.name)) << e.opcode << "\n" << log;
        else
            EXPECT_EQ(commandLines(log), "") << e.opcode << "\n" << log;
    }
    EXPECT_STREQ(version, "v2.116");
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(position, 0.0);
    // second was filled by MIDIDEVICE_LIST, which finds no device.
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(arguments.empty());
    EXPECT_TRUE(used.empty());
    // value was written last by RECORDING_ISRECORDING, after the earlier rows had also written to
    // it.
    EXPECT_EQ(value, 0);  // not recording

    // The numbers just outside each block of commands, the gap inside the instrument block,
    // and numbers far from any command.
    const int32_t unknown[] = {-1, 0, VE_ENGINE_VERSION - 1, VE_ENGINE_OFFLINE_SET + 1,
                               VE_ENGINE_AUDIODEVICE_LIST - 1, VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET + 1,
                               VE_ENGINE_INSTRUMENT_GUI_CLOSE + 1, VE_ENGINE_MIDIDEVICE_GETUSED + 1,
                               VE_ENGINE_RECORDING_ISRECORDING + 1, VE_ENGINE_APP_ARGUMENTS_SET - 1,
                               VE_ENGINE_APP_ARGUMENTS_GET + 1, 1000};
    for (int32_t opcode : unknown) {
        // Unknown opcodes get non-null pointers and nonzero numbers, so their refusal comes from
        // the opcode alone and not from missing arguments.
        EXPECT_EQ(command(opcode, version, version, 1, 1, 1, 1.0f), VE_RESULT_NOT_SUPPORTED) << opcode;
        EXPECT_EQ(commandLines(newLog()), "") << opcode;
    }
}

TEST_F(Commands, VersionArgumentsAndSettings)
{
    char version[8];
    // The buffer is filled with x so that any byte the command writes beyond the string and its
    // terminator would show.
    std::memset(version, 'x', sizeof(version));
    ASSERT_EQ(command(VE_ENGINE_VERSION, version), VE_RESULT_OK);
    // Exactly the seven bytes of "v2.116" and its terminating zero are written; the eighth byte
    // keeps its x.
    EXPECT_EQ(std::string(version, 7), std::string("v2.116\0", 7));
    EXPECT_EQ(version[7], 'x');

    AppArguments in{"program", "first", ""}, out{"stale"};
    ASSERT_EQ(command(VE_ENGINE_APP_ARGUMENTS_SET, &in), VE_RESULT_OK);
    // Changing in after SET must not reach the engine, which shows the arguments were taken as a
    // copy.
    in.push_back("changed later");
    ASSERT_EQ(command(VE_ENGINE_APP_ARGUMENTS_GET, &out), VE_RESULT_OK);
    // GET replaces the whole list, so the stale entry is gone and the empty third argument
    // survives.
    EXPECT_EQ(out, (AppArguments{"program", "first", ""}));

    int32_t rate = 0, block = 0;
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block), VE_RESULT_OK);
    // After initialisation the settings are 44,100 Hz and a block of 512 frames.
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(block, 512);
    // A rate the format does not know becomes 44100; an unusable block size is refused.
    const struct {
        int32_t rate, block, expectedRate, expectedBlock;
    } settings[] = {{48000, 256, 48000, 256}, {32000, 128, 44100, 128}};
    for (const auto& s : settings) {
        ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, s.rate, s.block), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block), VE_RESULT_OK);
        EXPECT_EQ(rate, s.expectedRate) << s.rate;
        EXPECT_EQ(block, s.expectedBlock) << s.rate;
    }
    // A negative block size and one of 1,048,576 frames are both refused outright rather than
    // corrected.
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, -5), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, 1 << 20), VE_RESULT_REFUSED);
}

TEST_F(Commands, OfflinePlayStopAndWhatPlayingRefuses)
{
    // In offline mode the engine can start audio without any device.
    ASSERT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    uint8_t playing = 0;
    ASSERT_EQ(command(VE_ENGINE_AUDIO_ISPLAYING, &playing), VE_RESULT_OK);
    EXPECT_EQ(playing, 1);
    // While playing, a second start, leaving offline mode, new audio settings and a device change
    // are all refused.
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_AUDIO_START_STOP_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 256), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1), VE_RESULT_REFUSED);
    ASSERT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIO_ISPLAYING, &playing), VE_RESULT_OK);
    EXPECT_EQ(playing, 0);
    // Stopping an engine that is already stopped is refused.
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_AUDIO_START_STOP_REFUSED);
    const std::string log = logText();
    EXPECT_TRUE(hasInfoLine(log, "playReq 3"));
    EXPECT_TRUE(hasInfoLine(log, "###### PSR LOCK RELEASED ###### sc:1"));
    EXPECT_TRUE(hasInfoLine(log, "DeviceManager::privStop(), exiting, stateChanged:1"));
    // Back to device-driven mode: without a device nothing can start.
    ASSERT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0), VE_RESULT_OK);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_AUDIO_START_STOP_REFUSED);
}

TEST_F(Commands, OfflineRecordingOfTheSilentGraph)
{
    const std::string path = dir / "out.wav";
    ASSERT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), VE_RESULT_OK);
    // The same path is refused with 24 in the fifth argument and accepted with 32.
    EXPECT_EQ(command(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(path.c_str()), nullptr, 0, 24), VE_RESULT_REFUSED);
    ASSERT_EQ(command(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(path.c_str()), nullptr, 0, 32), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_RECORDING_START), VE_RESULT_OK);
    int32_t recording = 0;
    ASSERT_EQ(command(VE_ENGINE_RECORDING_ISRECORDING, &recording), VE_RESULT_OK);
    EXPECT_EQ(recording, 1);
    ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    // The pause gives the offline thread time to render several blocks into the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stopped while the offline thread renders: the file is closed between two blocks.
    ASSERT_EQ(command(VE_ENGINE_RECORDING_STOP), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    const WavContents wav = readWav(path);
    ASSERT_TRUE(wav.valid);
    // Format tag 3 is the WAVE code for IEEE floating-point samples.
    EXPECT_EQ(wav.formatTag, 3);
    EXPECT_GT(wav.frames(), 512u);
    // Recording stops between whole blocks, so the frame count is a multiple of the 512-frame
    // block size.
    EXPECT_EQ(wav.frames() % 512, 0u);
    // Eight bytes per frame, which with 4-byte float samples means two channels; the data size in
    // the header must match the samples actually written.
    EXPECT_EQ(wav.dataSize, wav.frames() * 8);
}

TEST_F(Commands, MalformedMIDIFilesAreRefusedAndNothingPlays)
{
    SmfTrack track;
    // One note on at tick 0, then the end of the track 96 ticks later.
    track.noteOn(0, 0, 60, 100).endOfTrack(96);
    const std::string good = dir / "good.mid", bad = dir / "bad.mid";
    writeBytes(good, buildSmf(0, 96, {track}));
    // Same track, but with a division of 0 in the header, which the loader must refuse.
    writeBytes(bad, buildSmf(0, 0, {track}));
    ASSERT_EQ(command(VE_ENGINE_MIDI_LOAD, const_cast<char*>(good.c_str())), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_MIDI_PLAY), VE_RESULT_OK);
    // Loading the bad file is refused while the good one is playing, and seeking and reading the
    // position still work afterwards.
    EXPECT_EQ(command(VE_ENGINE_MIDI_LOAD, const_cast<char*>(bad.c_str())), VE_RESULT_REFUSED);
    // The seek target travels in the float argument.
    ASSERT_EQ(command(VE_ENGINE_MIDI_SEEK, nullptr, nullptr, 0, 0, 0, 0.5f), VE_RESULT_OK);
    double position = -1;
    ASSERT_EQ(command(VE_ENGINE_MIDI_POSITION_GET, &position), VE_RESULT_OK);
    EXPECT_EQ(position, 0.0);
    // The refusal is logged with the division that caused it.
    EXPECT_NE(logText().find("division 0 refused"), std::string::npos);
}

TEST_F(EngineFixture, CommandsOutsideTheEngineLifetimeAreRefused)
{
    char version[8];
    // Before initialisation, commands that need the engine are refused, while VERSION and
    // APP_ARGUMENTS_GET already answer OK.
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_MIDI_PLAY), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_VERSION, version), VE_RESULT_OK);
    AppArguments arguments;
    EXPECT_EQ(command(VE_ENGINE_APP_ARGUMENTS_GET, &arguments), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
    EXPECT_EQ(command(VE_ENGINE_MIDI_PLAY), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
    // After shutdown, the same command is refused again, and the fixture's own shutdown follows in
    // TearDown.
    EXPECT_EQ(command(VE_ENGINE_MIDI_PLAY), VE_RESULT_REFUSED);
    // The shut-down closed the log; the next command opened a fresh one.
    EXPECT_TRUE(hasInfoLine(logText(), "VE_ENGINE_MIDI_PLAY"));
    EXPECT_NE(logText().find("not initialised"), std::string::npos);
}

TEST_F(EngineFixture, ShutdownWhileRenderingOfflineStopsTheThreadFirst)
{
    ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), VE_RESULT_OK);
    const std::string path = dir / "s.wav";
    ASSERT_EQ(command(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(path.c_str()), nullptr, 0, 32), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_RECORDING_START), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    // Shutdown comes while offline rendering and recording are both running, with no stop command
    // before it.
    ASSERT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
    const WavContents wav = readWav(path);
    ASSERT_TRUE(wav.valid);  // the recording was finished, not cut off
    // The header's data size must equal the samples present, so the file was completed before the
    // thread ended.
    EXPECT_EQ(wav.dataSize, wav.frames() * 8);
}
