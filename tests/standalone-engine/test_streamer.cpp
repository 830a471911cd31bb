/*
 * Tests the streamed WAV writer: files come from createStreamedAudioFileWrite, take interleaved
 * samples through write, and are closed through the Streamer singleton, whose thread writes the
 * queued requests. drainStreamer ends that thread and resets the singleton, so the files a test
 * hands over are complete only after it, and each test then sees a new instance. Files are read
 * back with readWav and compared sample for sample. Refused formats and targets, the IORequest
 * pool cap and a write the disk refuses are covered too, the last in a child process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "TestSupport.h"
#include "WavReader.h"
#include "saengine/audiofile/AudioFile.h"
#include "VNL/wave_writer.h"
#include "saengine/audiofile/Streamer.h"

using namespace varnel;

namespace {

// Ends the streamer thread after everything handed to it is written.
void drainStreamer()
{
    // die is handed the flag, which must read 1 once die and resetInstance have returned, showing
    // the thread finished.
    std::atomic<int32_t> done{0};
    Streamer::getInstance()->die(&done);
    Streamer::resetInstance();
    EXPECT_EQ(done.load(), 1);
}

// Samples rise by 1e-4 and wrap every 1000, so blocks differ and a lost or swapped block shows:
// start 0.25 gives 0.25, 0.2501 up to 0.3499, then 0.25 again.
std::vector<float> ramp(size_t count, float start)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = start + float(i % 1000) * 1e-4f;
    return samples;
}

// A file is refused while it is opened, before any streamer takes part; none is started,
// because its thread's first log line could land in a log the test captures and frees.
std::string expectRefused(const std::string& path, int32_t format, int32_t bits)
{
    try {
        // No streamer is passed; when creation succeeds the file is deleted at once and the empty
        // return means it was accepted.
        delete createStreamedAudioFileWrite(nullptr, path, format, 0, 44100, bits, 2);
    } catch (const AudioFileException& error) {
        // Callers compare this message text exactly.
        return error.what();
    }
    return "";
}

}  // namespace

TEST(Streamer, SeveralFilesAreWrittenCompletelyAndInOrder)
{
    TempDir dir;
    const int rate = 8000;
    // 512 stereo frames, interleaved, per write.
    const size_t perWrite = 2 * 512;
    // Three seconds each: more than one two-second request per file, then a partial one.
    const size_t writes = size_t(3 * rate * 2) / perWrite + 1;
    std::vector<StreamedAudioFileWrite*> files;
    std::vector<std::vector<float>> expected(3);
    for (int f = 0; f < 3; ++f)
        files.push_back(createStreamedAudioFileWrite(Streamer::getInstance(), dir / ("f" + std::to_string(f) + ".wav"),
                                                     0, 0, rate, 32, 2));
    // Writes alternate between the three files, so their requests are mixed in the streamer's
    // queue.
    for (size_t w = 0; w < writes; ++w) {
        for (int f = 0; f < 3; ++f) {
            // Starts differ by 0.25 per file and by 0.01 per write (cycling every 7), so a block
            // in the wrong file or place changes the samples.
            const std::vector<float> block = ramp(perWrite, float(f) * 0.25f + float(w % 7) * 0.01f);
            files[size_t(f)]->write(block.data(), block.size(), false);
            expected[size_t(f)].insert(expected[size_t(f)].end(), block.begin(), block.end());
        }
    }
    // With false the close is left to the streamer thread; drainStreamer below waits for it.
    for (StreamedAudioFileWrite* file : files)
        Streamer::getInstance()->closeFile(file, false);
    drainStreamer();
    for (int f = 0; f < 3; ++f) {
        const WavContents wav = readWav(dir / ("f" + std::to_string(f) + ".wav"));
        ASSERT_TRUE(wav.valid) << f;
        // Tag 3 is WAV's IEEE float format, so each sample takes 4 bytes in the data size.
        EXPECT_EQ(wav.formatTag, 3);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.bitsPerSample, 32);
        EXPECT_EQ(wav.sampleRate, uint32_t(rate));
        EXPECT_EQ(wav.dataSize, expected[size_t(f)].size() * 4);
        EXPECT_EQ(wav.samples, expected[size_t(f)]) << f;
    }
    // The pool cap also holds after a run that used many requests.
    EXPECT_LE(IORequest::pooledWriteRequests(), 21u);
}

TEST(Streamer, ClosingWhileTheThreadStillWritesLosesNothing)
{
    TempDir dir;
    const int rate = 44100;
    auto* file = createStreamedAudioFileWrite(Streamer::getInstance(), dir / "a.wav", 0, 0, rate, 32, 2);
    std::vector<float> expected;
    // 1.5 s in 512-frame blocks: only the partly filled request remains at the close.
    for (int block = 0; block < rate * 3 / 2 / 512; ++block) {
        const std::vector<float> samples = ramp(1024, float(block) * 1e-3f);
        file->write(samples.data(), samples.size(), false);
        expected.insert(expected.end(), samples.begin(), samples.end());
    }
    Streamer::getInstance()->closeFile(file, false);
    // A second file closed immediately while the first one's requests are queued.
    auto* second = createStreamedAudioFileWrite(Streamer::getInstance(), dir / "b.wav", 0, 0, rate, 32, 2);
    std::vector<float> secondExpected;
    for (int block = 0; block < 400; ++block) {
        const std::vector<float> samples = ramp(1024, -0.5f);
        second->write(samples.data(), samples.size(), false);
        secondExpected.insert(secondExpected.end(), samples.begin(), samples.end());
    }
    Streamer::getInstance()->closeFile(second, true);  // written and closed on this thread
    // The synchronous close means b.wav is complete before the streamer is drained.
    const WavContents secondWav = readWav(dir / "b.wav");
    ASSERT_TRUE(secondWav.valid);
    EXPECT_EQ(secondWav.samples, secondExpected);
    drainStreamer();
    // a.wav was closed asynchronously and is read only after the drain.
    const WavContents wav = readWav(dir / "a.wav");
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.samples, expected);
}

TEST(Streamer, RefusesFormatsAndTargetsItCannotWrite)
{
    TempDir dir;
    // 24-bit and format 1 are refused with one message; 32-bit format 0 is the combination the
    // other tests create.
    EXPECT_EQ(expectRefused(dir / "x.wav", 0, 24), "Only supporting 32bit FLOAT WAVES thanks!");
    EXPECT_EQ(expectRefused(dir / "x.wav", 1, 32), "Only supporting 32bit FLOAT WAVES thanks!");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    writeWholeFile(dir / "target.wav", "keep");
    ASSERT_EQ(symlink((dir / "target.wav").c_str(), (dir / "link.wav").c_str()), 0);
    // None of these can be opened as a new regular file: a directory, a FIFO, a symlink, a path in
    // a missing folder. Each must throw with the path in the message and log an error line.
    for (const char* name : {"folder", "fifo", "link.wav", "missing/x.wav"}) {
        CapturedLog log;
        const std::string path = dir / name;
        EXPECT_EQ(expectRefused(path, 0, 32), "Can not open file for writing : " + path) << name;
        EXPECT_TRUE(log.contains("E:") && log.contains("Can not open file for writing : " + path)) << name;
    }
    EXPECT_EQ(readWholeFile(dir / "target.wav"), "keep");  // not followed, not truncated
}

// A file whose writer the test sets up in any format.
class FormatProbe : public AudioFile {
public:
    FormatProbe(const std::string& path, uint16_t bits, bool isFloat) : AudioFile(path)
    {
        // With bits 0 no writer is set up, the last case in the table below.
        if (bits != 0) {
            m_writer = new WaveFileWriter(path.c_str());
            m_writer->setFormat(44100, 2, bits, isFloat);
        }
    }
    // Empty overrides: the probe exists only to ask isFloatingPoint.
    void applyIORequest(IORequest*) override {}
    void onClose() override {}
    void flushPending() override {}
};

TEST(AudioFile, IsFloatingPointFollowsTheFileFormat)
{
    TempDir dir;
    auto* recorded = createStreamedAudioFileWrite(nullptr, dir / "r.wav", 0, 0, 8000, 32, 2);
    // Files from createStreamedAudioFileWrite are 32-bit float, so true.
    EXPECT_TRUE(recorded->isFloatingPoint());
    delete recorded;
    const struct {
        uint16_t bits;
        bool isFloat;
        bool expected;
    } cases[] = {{32, true, true}, {32, false, false}, {16, false, false}, {24, false, false}, {0, false, false}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatProbe(dir / "p.wav", c.bits, c.isFloat).isFloatingPoint(), c.expected) << c.bits << c.isFloat;
}

TEST(Streamer, PoolsKeepAtMostTwentyOneRequests)
{
    TempDir dir;
    auto* file = createStreamedAudioFileWrite(Streamer::getInstance(), dir / "p.wav", 0, 0, 8000, 32, 2);
    std::vector<IORequest*> requests;
    // Thirty requests held at once, more than the pool keeps.
    for (int i = 0; i < 30; ++i)
        requests.push_back(IORequest::getWriteRequest(file, 64));
    int kept = 0;
    for (IORequest* request : requests) {
        // true means the pool took the request back; otherwise the caller still owns it and
        // deletes it.
        if (IORequest::release(request))
            ++kept;
        else
            delete request;
    }
    EXPECT_LE(IORequest::pooledWriteRequests(), 21u);
    // At least one request must have gone back into the pool.
    EXPECT_GE(kept, 1);
    Streamer::getInstance()->closeFile(file, true);
    drainStreamer();
}

namespace {

// Runs in a child: the file-size limit makes the disk refuse the samples.
int writePastTheSizeLimit(const std::string& path)
{
    // Ignored, SIGXFSZ no longer kills the child when the limit is passed; the write fails with an
    // error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    // 16384 bytes; ten writes of 1024 floats are 40960 bytes, well past it.
    limit.rlim_cur = limit.rlim_max = 16384;
    setrlimit(RLIMIT_FSIZE, &limit);
    CapturedLog log;
    auto* file = createStreamedAudioFileWrite(Streamer::getInstance(), path, 0, 0, 8000, 32, 2);
    const std::vector<float> block(1024, 0.25f);
    for (int i = 0; i < 10; ++i)
        file->write(block.data(), block.size(), true);
    const bool failed = file->hasFailed();
    const bool reported = log.contains("Recording stopped, the disk did not take the samples");
    Streamer::getInstance()->closeFile(file, true);
    // Exit code 0 only when the file reports failure and the log holds the message.
    return failed && reported ? 0 : 1;
}

}  // namespace

TEST(StreamerDeathTest, AFailedWriteIsReportedAndStopsTheFile)
{
    TempDir dir;
    const std::string path = dir / "small.wav";
    // EXPECT_EXIT runs this in a child, so the size limit stays there; _Exit leaves without
    // destructors or atexit handlers and makes the helper's result the exit code.
    EXPECT_EXIT(std::_Exit(writePastTheSizeLimit(path)), ::testing::ExitedWithCode(0), "");
}
