/*
 * Implements the controller's rendering loop and transport bookkeeping. renderEmulators cuts each
 * host block into stretches whose length nextChunkLength takes from advance, and renders every
 * enabled emulator over each stretch before moving the channel pointers on. countChannelActivity
 * and flagActivity set a flag that nextChunkLength turns into a kMediaActivity command at the
 * start of its next call. mediaCommand stores transport values. The file, status, MIDI, SysEx and
 * command slots do nothing here and are left for an instrument to override.
 */
#include "controller/ChipController.h"

#include "chip/ChipEmu.h"
#include "controller/ChipHWHook.h"
#include "framework/NumericCast.h"

#include <algorithm>
#include <cstring>

namespace {

// The render loop hands the emulators its own copy of the channel pointers, so the
// caller's array is left as it was.
constexpr uint64_t kMaxChannels = 16;

} // namespace

ChipController::ChipController(std::vector<ChipEmu*>* emulatorList, ChipControllerListener* hostListener)
    : m_emulators(emulatorList), m_listener(hostListener)
{
}

// Passing null shuts down and deletes the owned hook.
ChipController::~ChipController() { setHardwareHook(nullptr); }

void ChipController::setHardwareHook(ChipHWHook* hook)
{
    // Setting the hook it already holds keeps it; only a different hook causes the old one to be
    // shut down and deleted first.
    if (hardwareHook && hardwareHook != hook) {
        int32_t result = 0;
        hardwareHook->shutdown(&result);
        // Its thread never runs, so it would never delete itself.
        delete hardwareHook;
    }
    hardwareHook = hook;
}

int ChipController::setSampleRates(int64_t index, double frameRate, double chipClockRate)
{
    setRate(frameRate);
    m_clockRate = chipClockRate;
    m_rateIndex = index;
    return 1;
}

int ChipController::loadFile(int64_t, varnel::VirtualFile*) { return 0; }

// Writes an empty string when out is given, and returns 0.
int ChipController::getStatusText(int64_t, uint64_t, char* out)
{
    if (out)
        *out = '\0';
    return 0;
}

int ChipController::saveFile(int64_t, const char*) { return 0; }

void ChipController::sharedBlockChanged(CanvasRecord*) {}
void ChipController::receiveSysex(const uint8_t*, size_t) {}
void ChipController::receiveMidi(uint8_t, uint8_t, uint8_t) {}
void ChipController::runCommands(int64_t, void*, bool) {}
void ChipController::selectPatch(int64_t, void*, int64_t) {}

void ChipController::mediaCommand(int command, double value)
{
    // No media player exists here: only the transport values and flags change.
    switch (command) {
    case kMediaTempo:
        // A tempo of zero or below is ignored and the last tempo kept.
        if (value > 0)
            m_tempo = static_cast<float>(value);
        break;
    case kMediaSongPosition:
        m_songPosition = static_cast<float>(value);
        break;
    case kMediaPlaybackSpeed:
        m_playbackSpeed = value;
        break;
    case kMediaChannelMask:
        m_channelMask = VSQ::saturateCast<int32_t>(value);
        break;
    case kMediaTicksPerBeat:
        if (value > 0)
            m_ticksPerBeat = VSQ::saturateCast<int32_t>(value);
        break;
    case kMediaBarStart:
        m_barPosition = static_cast<float>(value);
        break;
    case kMediaAutoAdvance:
        // A value of 0 turns auto-advance on and any other value turns it off; queryValue(19)
        // reports the same inverted value.
        m_autoAdvance = value == 0;
        break;
    default:
        break;
    }
}

double ChipController::queryValue(int type)
{
    switch (type) {
    case 0:
        return m_tempo;
    case 5:
        return 1.0;
    case 19:
        return m_autoAdvance ? 0.0 : 1.0;
    default:
        return 0.0;
    }
}

void ChipController::countChannelActivity(uint64_t channel)
{
    // Counts only while auto-advance is on; the channel wraps to 0-255, so channels 256 and 0
    // share a counter.
    if (!m_autoAdvance)
        return;
    // The second report of a channel (its loop point) ends the media item.
    if (m_activityCounters[channel & 0xFF]++ == 1)
        m_activityChanged = true;
}

void ChipController::flagActivity()
{
    if (m_autoAdvance)
        m_activityChanged = true;
}

// Clears every loop counter, so each channel's next second report flags again.
void ChipController::resetMedia() { std::memset(m_activityCounters, 0, sizeof m_activityCounters); }

uint64_t ChipController::nextChunkLength(uint64_t maxFrames)
{
    // Activity flagged since the last call is reported before any frames, as kMediaActivity with
    // value 1.
    if (m_activityChanged) {
        m_activityChanged = false;
        mediaCommand(kMediaActivity, 1.0);
    }
    // Asking for zero frames returns 0 without calling advance.
    if (maxFrames == 0)
        return 0;
    // Loops until advance gives a nonzero stretch. At exactly kMaxZeroStretches zero-length
    // stretches, with a timer due now, that timer is put off by maxFrames once.
    for (int zeros = 0;; ++zeros) {
        if (zeros == kMaxZeroStretches && dueNow && !queue.empty()) {
            // A timer that keeps asking to run again at once would stall rendering:
            // it waits out this stretch instead.
            rescheduleTimer(queue.front().timer, maxFrames);
            dueNow = false;
        }
        uint64_t n = advance(maxFrames);
        // Capped so that a stretch never runs past the frames asked for.
        if (n != 0)
            return std::min(n, maxFrames);
    }
}

void ChipController::renderEmulators(int32_t** buffers, uint64_t bufferCount, int32_t frames)
{
    int32_t* channels[kMaxChannels] = {};
    // At most 16 channels are used; buffers beyond that are neither rendered nor advanced.
    bufferCount = std::min(bufferCount, kMaxChannels);
    if (buffers)
        std::copy(buffers, buffers + bufferCount, channels);

    while (frames > 0) {
        uint64_t n = nextChunkLength(static_cast<uint64_t>(frames));
        if (m_emulators) {
            for (size_t i = 0; i < m_emulators->size(); ++i) {
                ChipEmu* emu = (*m_emulators)[i];
                // The enable flags repeat every 16 emulators, matching the index % 16 of
                // enableEmulator.
                if (emu && m_emulatorEnabled[i % 16])
                    emu->renderBlock(channels, n);
            }
        }
        // Null channels stay null; the others move on by n, so the next stretch writes after this
        // one.
        for (uint64_t c = 0; c < bufferCount; ++c)
            if (channels[c])
                channels[c] += n;
        frames -= static_cast<int32_t>(n);
    }
}
