/*
 * Stereo processing modules for the standalone engine: a gain stage that ramps linearly across
 * each block, a recorder that clamps and interleaves its input into a streamed WAV file, a
 * fixed-frame delay on power-of-two rings, and a peak meter keeper. Each process() takes two input
 * and two output channel arrays. A nonzero flag makes the gain and the delay add into the outputs
 * instead of overwriting them. The recorder needs openFile() and then startRecording() before
 * process() writes anything; stopRecording() or the destructor hands the file to the Streamer to
 * close. AudioStatKeeper is filled by update() once per block and read out by takeStats().
 */
#include "saengine/StereoModules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VNL/Alloc.h"
#include "VNL/Log.h"
#include "VNL/MessageBox.h"
#include "VNL/TextEncoding.h"
#include "saengine/Context.h"
#include "saengine/EngineManager.h"
#include "saengine/audiofile/AudioFile.h"
#include "saengine/audiofile/Streamer.h"

namespace varnel {

// Ramps the gain linearly from m_current toward m_target within the block, so a change never jumps
// mid-signal. Example: current 0, target 1, four frames and no DSP info give a step of 0.25 and
// gains 0, 0.25, 0.5 and 0.75, and m_current ends at 1.0 for the next block.
void StereoGainModule::process(float** inputs, float** outputs, int32_t frames, int32_t flag)
{
    // Without DSP info the step is based on this block's length; the max guards against zero
    // frames.
    const double inverse = m_dspInfo ? m_dspInfo->inverseBlockSize : 1.0 / std::max(frames, 1);
    const float step = float(double(m_target - m_current) * inverse);
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    float gain = m_current;
    // A nonzero flag mixes into what the outputs already hold; zero overwrites them.
    if (flag) {
        for (int32_t i = 0; i < frames; ++i) {
            outL[i] += inL[i] * gain;
            outR[i] += inR[i] * gain;
            gain += step;
        }
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            outL[i] = inL[i] * gain;
            outR[i] = inR[i] * gain;
            gain += step;
        }
    }
    // Storing the ramped value carries the ramp's end into the next block.
    m_current = gain;
}

StereoFileOutputModule::~StereoFileOutputModule()
{
    // A file still open is finished and closed here, so nothing recorded is lost.
    if (m_file) {
        // Recording is switched off before the close, so process() stops touching the file being
        // handed over.
        m_recording.store(false, std::memory_order_release);
        Streamer::getInstance()->closeFile(m_file, true);
        m_file = nullptr;
    }
    defaultFree(m_interleave);
}

void StereoFileOutputModule::initialize()
{
    defaultFree(m_interleave);
    // Two floats per frame, left and right interleaved, for one block.
    m_interleave = alloc_1d<float>(size_t(2) * m_dspInfo->blockSize);
}

void StereoFileOutputModule::setDSPInfo(DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    // The buffer is rebuilt only when initialize() has already made one, so its size follows a
    // change of block size.
    if (m_interleave) {
        defaultFree(m_interleave);
        m_interleave = alloc_1d<float>(size_t(2) * dspInfo->blockSize);
    }
    // About one second of blocks: at 48000 Hz with 512-frame blocks this is 93 silent blocks
    // before an offline recording stops.
    m_silentBlockLimit = int32_t(dspInfo->sampleRateInt / dspInfo->blockSize);
}

bool StereoFileOutputModule::openFile(const std::string& path, int32_t format, int32_t unused, int32_t bits)
{
    // Only one file at a time: opening again while a file is open or recording is refused.
    if (isRecording() || m_file)
        return false;
    Streamer* streamer = Streamer::getInstance();
    try {
        m_file = createStreamedAudioFileWrite(streamer, path, format, unused, int32_t(m_dspInfo->sampleRateInt),
                                              bits, 2);
    } catch (const AudioFileException& error) {
        m_file = nullptr;
        showAlertBox(nullptr, standaloneBoxTitle(), "File Recording: " + VNGSConvToUTF8(error.what(), ENC_UTF8));
        return false;
    }
    m_stopOnSilence.store(false, std::memory_order_release);
    return true;
}

bool StereoFileOutputModule::startRecording()
{
    // Needs a file from openFile(); the counters restart so that size and time are reported from
    // zero.
    if (isRecording() || !m_file)
        return false;
    m_framesWritten = 0;
    m_lastSeconds = 0;
    m_lastSize = 0;
    m_stopOnSilence.store(false, std::memory_order_release);
    m_silentBlocks = 0;
    // The recording flag is stored last, after all counters are reset.
    m_recording.store(true, std::memory_order_release);
    return true;
}

bool StereoFileOutputModule::stopRecording()
{
    if (!isRecording() || !m_file)
        return false;
    m_recording.store(false, std::memory_order_release);
    // Offline rendering closes the file at once on this thread; otherwise the close is queued to
    // the Streamer thread.
    Streamer::getInstance()->closeFile(m_file, m_dspInfo && m_dspInfo->offline);
    m_stopOnSilence.store(false, std::memory_order_release);
    // The Streamer deletes the file once it is closed, so the pointer is dropped here.
    m_file = nullptr;
    m_silentBlocks = 0;
    return true;
}

void StereoFileOutputModule::setStopOnSilence(bool stop)
{
    m_stopOnSilence.store(stop, std::memory_order_release);
    // Changing the mode restarts the silent-block count.
    m_silentBlocks = 0;
}

void StereoFileOutputModule::getRecordedSize(uint64_t& size, uint64_t& seconds)
{
    // Seconds are whole: 96000 frames at 48000 Hz gives 2.
    seconds = uint64_t(double(m_framesWritten) * (1.0 / m_dspInfo->sampleRate));
    // The file size is queried only when the whole-second count changes; in between, the cached
    // value is returned.
    if (seconds == m_lastSeconds) {
        size = m_lastSize;
        return;
    }
    m_lastSeconds = seconds;
    // With no file open, the last known size is kept.
    m_lastSize = m_file ? m_file->getFileSize() : m_lastSize;
    size = m_lastSize;
}

namespace {

// Root mean square of one channel; process() calls it only with more than zero frames, since zero
// would divide by zero.
double channelRms(const float* samples, int32_t frames)
{
    double sum = 0.0;
    for (int32_t i = 0; i < frames; ++i)
        sum += double(samples[i] * samples[i]);
    return std::sqrt(sum / frames);
}

}  // namespace

void StereoFileOutputModule::process(float** inputs, float**, int32_t frames, int32_t)
{
    if (!isRecording() || !m_file || frames <= 0 || !m_interleave)
        return;
    if (m_file->hasFailed()) {
        // The disk stopped taking samples (write error or size limit): the file is
        // finished with what it holds and the recording ends.
        logError("Recording ended early: ", m_file->getPath());
        stopRecording();
        return;
    }
    const bool offline = m_dspInfo->offline;
    // Silence detection runs only in offline rendering with stop-on-silence set; both channels
    // must stay at or under the threshold.
    if (offline && getStopOnSilence()) {
        const bool quiet = channelRms(inputs[0], frames) <= m_silenceThreshold &&
                           channelRms(inputs[1], frames) <= m_silenceThreshold;
        m_silentBlocks = quiet ? m_silentBlocks + 1 : 0;
        // The recording ends on the block that reaches the limit, and that block is not written.
        if (m_silentBlocks == m_silentBlockLimit) {
            stopRecording();
            return;
        }
    }
    m_framesWritten += uint64_t(frames);
    const float* left = inputs[0];
    const float* right = inputs[1];
    // Samples are clamped to [-1, 1] and interleaved left, then right, into the block buffer.
    for (int32_t i = 0; i < frames; ++i) {
        m_interleave[2 * i] = std::clamp(left[i], -1.0f, 1.0f);
        m_interleave[2 * i + 1] = std::clamp(right[i], -1.0f, 1.0f);
    }
    // Count is in samples, two per frame; offline writes go to disk at once, while real-time ones
    // are gathered for the Streamer.
    m_file->write(m_interleave, uint64_t(frames) * 2, offline);
}

StereoDelayModule::~StereoDelayModule()
{
    std::free(m_ring[0]);
    std::free(m_ring[1]);
}

// Sizes both rings to the smallest power of two above frames, so indices wrap with a mask: 5
// frames gives length 8 and mask 7. A ring already longer than 1 << 20 frames is kept as it is. If
// either allocation fails, the length becomes 0 and process() passes audio through.
void StereoDelayModule::allocate(uint32_t frames)
{
    if (m_length > (1u << 20))
        return;
    uint32_t length = 1;
    // The cap at 1 << 31 keeps the shift from overflowing.
    while (length <= frames && length < (1u << 31))
        length <<= 1;
    for (float*& ring : m_ring) {
        std::free(ring);
        ring = static_cast<float*>(std::calloc(length, sizeof(float)));
    }
    m_length = (m_ring[0] && m_ring[1]) ? length : 0;
    m_mask = m_length ? m_length - 1 : 0;
    // Writing starts at the top index and moves downward.
    m_writeIndex = m_mask;
}

void StereoDelayModule::initialize() { allocate(uint32_t(std::max(m_delay, 0))); }

void StereoDelayModule::setDelay(int32_t frames)
{
    m_delay = std::max(frames, 0);
    // Only a delay that no longer fits below the ring length forces a reallocation; a shorter
    // delay reuses the ring.
    if (m_length <= uint32_t(m_delay))
        allocate(uint32_t(m_delay));
}

void StereoDelayModule::reserve(uint32_t frames) { allocate(frames); }

void StereoDelayModule::stop()
{
    // Clears stored audio so that earlier samples don't come out later.
    for (float* ring : m_ring)
        if (ring)
            std::memset(ring, 0, m_length * sizeof(float));
}

void StereoDelayModule::process(float** inputs, float** outputs, int32_t frames, int32_t flag)
{
    for (int c = 0; c < 2; ++c) {
        // Passes audio through when there is no delay or the delay doesn't fit the ring.
        if (m_delay == 0 || !m_ring[c] || uint32_t(m_delay) >= m_length) {
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = flag ? outputs[c][i] + inputs[c][i] : inputs[c][i];
        }
    }
    if (m_delay == 0 || !m_ring[0] || !m_ring[1] || uint32_t(m_delay) >= m_length)
        return;
    for (int32_t i = 0; i < frames; ++i) {
        // The write index moves downward, so the sample written delay frames ago sits delay slots
        // above it. Example: length 8, write index 3 and delay 2 read slot 5, which was written
        // two frames earlier.
        const uint32_t readIndex = (m_writeIndex + uint32_t(m_delay)) & m_mask;
        for (int c = 0; c < 2; ++c) {
            m_ring[c][m_writeIndex] = inputs[c][i];
            const float value = m_ring[c][readIndex];
            outputs[c][i] = flag ? outputs[c][i] + value : value;
        }
        m_writeIndex = (m_writeIndex - 1) & m_mask;
    }
}

void AudioStatKeeper::update(const float* samples, int32_t frames, double sampleRate, double blockDuration)
{
    // Per-block decay that halves the meter every tenth of a second: 48000 Hz in 480-frame blocks
    // is 100 blocks per second, so 10 blocks per 0.1 s, and the decay is 0.5^(1/10), about 0.933.
    const float decay = float(std::pow(0.5, 1.0 / ((sampleRate / frames) * 0.1)));
    float peak = 0.0f;
    if (frames < 1) {
        lastPeakSample = 0.0f;
    } else {
        // Keeps the signed sample with the largest magnitude as lastPeakSample.
        lastPeakSample = samples[0];
        peak = std::fabs(samples[0]);
        for (int32_t i = 1; i < frames; ++i) {
            const float magnitude = std::fabs(samples[i]);
            if (magnitude > peak) {
                peak = magnitude;
                lastPeakSample = samples[i];
            }
        }
        // A small margin above 1.0 is allowed before the block counts as clipped.
        if (peak > 1.0001f)
            clipped = true;
    }
    // The meter jumps straight up to a new peak and otherwise falls by the decay.
    meterLevel = meterLevel < peak ? peak : meterLevel * decay;
    if (meterLevel > maximum)
        maximum = meterLevel;
    // A higher peak restarts the hold; after a second of block durations without one, the hold
    // drops to zero.
    if (holdLevel < peak) {
        holdLevel = peak;
        holdTime = 0.0;
    }
    holdTime += blockDuration;
    if (holdTime >= 1.0)
        holdLevel = 0.0f;
    fresh = true;
}

// Reports only when update() has run since the last call. Clipped and maximum are then cleared, so
// each call covers the span since the previous one, while the hold and the meter carry on.
bool AudioStatKeeper::takeStats(bool& clippedOut, float& maximumOut, float& holdOut, float& lastPeakOut)
{
    if (!fresh)
        return false;
    clippedOut = clipped;
    maximumOut = maximum;
    holdOut = holdLevel;
    lastPeakOut = lastPeakSample;
    clipped = false;
    maximum = 0.0f;
    fresh = false;
    return true;
}

// Returns every field to its default-constructed value.
void AudioStatKeeper::reset() { *this = AudioStatKeeper(); }

}  // namespace varnel
