// Chip host processing: block slicing, event routing, chip-rate rendering, rates, the
// wrapper settings and the engine's master settings.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "VNL/Log.h"
#include "VNL/MidiHelpers.h"
#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipController.h"
#include "framework/SynthBase.h"
#include "plugin/ChipWrap.h"

namespace zuro {

using namespace varnel::EnginePluginSDK;

namespace {

// True when the low byte of kind is 176 or bits 8 to 23 equal 1; either makes routeEvent treat the
// event as a parameter change rather than as a MIDI message.
bool isParameterKind(int32_t kind)
{
    return (kind & 0xFF) == 176 || ((static_cast<uint32_t>(kind) >> 8) & 0xFFFF) == 1;
}

// An event is raw MIDI only when its marker does not exclude it and at least one of the two low
// midiFlags bits is set; routeEvent tests this before the parameter kind, so raw MIDI wins.
bool isRawMidi(const PluginEvent& event)
{
    return !isNotRawMidiMarker(event.marker) && (event.midiFlags & 0x03) != 0;
}

// An id whose parameter event the routing applies (the others are ignored).
bool takesValue(int32_t id)
{
    // Covers pitch bend, the wrapper settings and the synth and automation-slot ranges; only for
    // these ids does routeEvent drop a previously kept value.
    return id == kPitchBendId || (id >= kWrapperSettingBase && id < kRenderRateId) ||
           (id >= kSynthParameterBase && id < kAutomSlotBase + 16 * kAutomSlotCount);
}

// floor(value + 0.5) as an integer when it lies in [lo, hi]; false otherwise (NaN too).
bool roundedInRange(double value, int64_t lo, int64_t hi, int64_t& out)
{
    // Halves round up: 2.5 gives 3 and -2.5 gives -2; the comparison is negated so that any NaN
    // result fails it.
    const double r = std::floor(value + 0.5);
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi)))
        return false;
    out = static_cast<int64_t>(r);
    return true;
}

}  // namespace

// Rounds an offset down to a multiple of rounding: 2 and 4 by masking the low bits, any other
// value above 1 by integer division, while 0 and 1 leave it unchanged. For example, 7 with
// rounding 4 gives 4, and 7 with rounding 3 gives 6.
uint64_t roundedOffset(uint32_t offset, uint32_t rounding)
{
    uint64_t o = offset;
    if (rounding == 2 || rounding == 4)
        o &= ~static_cast<uint64_t>(rounding - 1);
    else if (rounding > 1)
        o = o / rounding * rounding;
    return o;
}

// Records one block's walk as a flat plan: render slices for the frame runs between events, and
// event slices that carry each event with its offset rewritten to where walkBlock placed it. When
// walkBlock returns false the plan is emptied, so a caller never sees a partial one.
void sliceBlockAtEvents(const std::vector<PluginEvent>& events, std::vector<Slice>& slices, uint64_t frames,
                        uint32_t rounding, uint64_t maxFrames)
{
    slices.clear();
    const bool whole = walkBlock(
        events.data(), events.size(), frames, rounding, maxFrames,
        [&](uint64_t n) {
            Slice slice;
            slice.kind = Slice::kRender;
            slice.frames = n;
            slices.push_back(slice);
        },
        [&](const PluginEvent& event, uint64_t offset) {
            Slice slice;
            slice.kind = Slice::kEvent;
            slice.event = event;
            slice.event.sampleOffset = static_cast<uint32_t>(offset);
            slices.push_back(slice);
        });
    if (!whole)
        slices.clear();
}

// processPair is used only for two distinct, non-null stereo buffers; any other layout runs each
// non-null channel through its own blocker in turn.
void ChipWrap::runDcBlockers(float** outputs, int32_t frames)
{
    if (m_outputs == 2 && outputs[0] != nullptr && outputs[1] != nullptr && outputs[0] != outputs[1]) {
        DX7DCBlocker::processPair(m_dcBlocker[0], outputs[0], m_dcBlocker[1], outputs[1], frames);
        return;
    }
    for (int c = 0; c < m_outputs; ++c) {
        if (outputs[c] != nullptr)
            m_dcBlocker[c].process(outputs[c], frames);
    }
}

// Audio entry point. The outputs are zeroed first, so a block that renders nothing still leaves
// silence, and a null outputs array turns the block into a zero-frame one. The lock is only tried.
// While another thread holds it, this block renders and routes nothing, but the DC blockers still
// run on the silent buffers.
void ChipWrap::process(float** outputs, int32_t frames, PluginEventList* in, PluginEventList* out,
                       PluginTransport* transport)
{
    if (outputs == nullptr)
        frames = 0;
    if (frames > 0) {
        for (int c = 0; c < m_outputs; ++c) {
            if (outputs[c] != nullptr)
                std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
        }
    }
    // Before prepare there is nothing to render into and no one to route to.
    if (!m_prepared) {
        if (out != nullptr)
            out->count = 0;
        return;
    }
    {
        // kTry never blocks the audio thread; when the try fails, this block's incoming events are
        // not routed at all.
        LockHold hold(m_lock, LockHold::kTry);
        if (hold.held())
            processLocked(outputs, frames, in, out, transport);
    }
    // The DC blockers run at the host rate, outside the lock, on whatever the block produced.
    if (frames > 0)
        runDcBlockers(outputs, frames);
}

// Passes the transport to the controller. It then walks the incoming events, alternating between
// rendering the frame runs that lie between events and routing each event at its rounded offset.
// Last, it delivers the deferred MIDI and copies the queued outgoing events into out.
void ChipWrap::processLocked(float** outputs, int32_t frames, PluginEventList* in, PluginEventList* out,
                             PluginTransport* transport)
{
    // Tempo, song position and bar start are forwarded on every block that has a transport, before
    // any event of the block is routed.
    if (transport != nullptr && m_controller != nullptr) {
        m_controller->mediaCommand(kMediaTempo, transport->tempo);
        m_controller->mediaCommand(kMediaSongPosition, transport->songPosition);
        m_controller->mediaCommand(kMediaBarStart, transport->barStart);
    }
    // The engine's list is read in place (it is not written before the block ends), so a
    // block of any length needs no copy.
    const PluginEvent* events = in != nullptr ? in->events() : nullptr;
    const uint64_t count = in != nullptr ? in->count : 0;
    // Cleared both before and after the walk, so deferred MIDI never carries over from one block
    // to the next.
    m_deferredMidi.clear();
    // Room is sized by the number of incoming events; m_echoRoom goes back to 0 once the walk
    // ends.
    holdRoomForEchoes(count);
    // Running frame index into the outputs; each render run writes from outputs[c] + position.
    uint64_t position = 0;
    walkBlock(
        events, count, frames > 0 ? static_cast<uint64_t>(frames) : 0, kEventRounding, kSliceFrames,
        [&](uint64_t n) {
            // A run renders only when every channel pointer is non-null; otherwise those frames
            // keep the zeros written by process, and position still advances so later runs stay
            // aligned.
            if (m_repackager != nullptr && outputs != nullptr) {
                float* at[kMaxOutputs] = {};
                bool all = true;
                for (int c = 0; c < m_outputs; ++c) {
                    at[c] = outputs[c] != nullptr ? outputs[c] + position : nullptr;
                    all = all && at[c] != nullptr;
                }
                if (all)
                    m_repackager->render(at, static_cast<uint32_t>(n));
            }
            position += n;
        },
        [&](const PluginEvent& event, uint64_t offset) {
            // Each event is echoed to the outgoing list with its offset moved to the rounded
            // position, and then routed.
            PluginEvent placed = event;
            placed.sampleOffset = static_cast<uint32_t>(offset);
            pushOutgoing(placed, false);
            routeEvent(placed, frames, transport);
        });
    m_echoRoom = 0;  // a block that routes nothing echoes nothing
    // MIDI held back during a zero-frame block is sent here in arrival order, after every
    // parameter event of the block has been applied.
    if (m_synth != nullptr) {
        for (const PluginEvent& e : m_deferredMidi)
            m_synth->midiMessage(e.midi[0], e.midi[1], e.midi[2]);
    }
    m_deferredMidi.clear();

    // Without a list to write the kept values stay for a block that has one.
    if (out != nullptr)
        handOverKept();
    if (!m_outgoing.empty()) {
        if (out != nullptr) {
            // At most kMaxEvents are copied and the rest are cleared with m_outgoing; when there
            // is no out list, the queued events are discarded as well.
            const uint64_t n = std::min<uint64_t>(m_outgoing.size(), kMaxEvents);
            std::memcpy(out->events(), m_outgoing.data(), n * sizeof(PluginEvent));
            out->count = n;
        }
        m_outgoing.clear();
    }
}

// Three paths in order. Raw MIDI goes to the synth, either at once or deferred. Parameter events
// are dispatched by id range. Any other event whose kind has a nonzero low byte becomes a
// three-byte message built from that byte, the low 7 bits of id and a 7-bit value.
void ChipWrap::routeEvent(const PluginEvent& event, int32_t frames, const PluginTransport* transport)
{
    if (isRawMidi(event)) {
        // Raw MIDI is dropped when there is no synth, or when the block has zero frames and no
        // transport.
        if ((frames == 0 && transport == nullptr) || m_synth == nullptr)
            return;
        // In zero-frame blocks from hosts whose m_hostVersion exceeds 2113, the message waits for
        // the end of the block; once kMaxEvents are waiting, further ones are only counted in
        // m_droppedEvents.
        if (frames == 0 && m_hostVersion > 2113) {
            if (m_deferredMidi.size() < kMaxEvents)
                m_deferredMidi.push_back(event);
            else
                ++m_droppedEvents;
            return;
        }
        m_synth->midiMessage(event.midi[0], event.midi[1], event.midi[2]);
        return;
    }
    if (isParameterKind(event.kind)) {
        const int32_t id = event.id;
        // The engine's own value, wherever in the block: what the instrument reported of the
        // parameter before is old.
        if (takesValue(id))
            forgetKept(id);
        if (id == kPitchBendId) {
            if (m_synth != nullptr) {
                uint8_t lsb = 0;
                uint8_t msb = 0;
                // The value becomes a 14-bit bend, split into 7-bit halves and sent with status
                // 0xE0, LSB first.
                splitMidi14(static_cast<unsigned>(float2midi14(event.value)), lsb, msb);
                m_synth->midiMessage(0xE0, lsb, msb);
            }
        } else if (id >= kWrapperSettingBase && id < kSynthParameterBase) {
            // The setting index passed on is relative to kWrapperSettingBase.
            setWrapperParameter(id - kWrapperSettingBase, static_cast<double>(event.value));
        } else if (id >= kSynthParameterBase && id < kSynthParameterEnd) {
            if (m_synthParams != nullptr)
                m_synthParams->setParameter(static_cast<uint32_t>(id - kSynthParameterBase), event.value);
        } else if (id >= kAutomSlotBase && id < kHostParameterCount) {
            // Automation slots take 16 ids each; ids that fall past kAutomSlotCount slots are
            // ignored.
            const int32_t slot = (id - kAutomSlotBase) / 16;
            if (m_synth != nullptr && slot < kAutomSlotCount)
                m_synth->setAutomSlotParameter(static_cast<uint64_t>(slot), static_cast<uint16_t>(id % 16),
                                               event.value);
        }
        return;
    }
    if ((event.kind & 0xFF) != 0 && m_synth != nullptr)
        m_synth->midiMessage(static_cast<uint8_t>(event.kind & 0xFF), static_cast<uint8_t>(event.id & 0x7F),
                             static_cast<uint8_t>(float2midi7(event.value)));
}

// Renders at most kRenderCapacity frames of integer chip output into scratch buffers and converts
// them to float with each channel's gain. Any frames beyond that capacity are zero-filled. The
// low-pass and the output-stage filter then run over the rendered frames only.
void ChipWrap::render(float** channels, uint32_t frames)
{
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(frames, kRenderCapacity));
    int32_t* buffers[kMaxOutputs] = {};
    for (int c = 0; c < m_outputs; ++c) {
        buffers[c] = m_renderScratch[c].data();
        // The scratch is cleared first, so frames the emulators leave untouched read as zero.
        std::memset(buffers[c], 0, sizeof(int32_t) * static_cast<size_t>(n));
    }
    if (m_controller != nullptr)
        m_controller->renderEmulators(buffers, static_cast<uint64_t>(m_outputs), n);
    for (int c = 0; c < m_outputs; ++c) {
        float* dst = channels[c];
        const float g = m_gains[c];
        for (int32_t i = 0; i < n; ++i)
            dst[i] = static_cast<float>(buffers[c][i]) * g;
        for (uint32_t i = static_cast<uint32_t>(n); i < frames; ++i)
            dst[i] = 0.0f;
    }
    // Filtering covers n frames; the zero tail beyond kRenderCapacity stays unfiltered.
    if (m_outputs == 2)
        LPFilter::processPair(m_lowPass[0], channels[0], m_lowPass[1], channels[1], n);
    else
        for (int c = 0; c < m_outputs; ++c)
            m_lowPass[c].process(channels[c], n);
    for (int c = 0; c < m_outputs; ++c)
        m_outputFilter[c].process(channels[c], n);
}

// Derives the chip rate from the selected supported rate shifted by the fine tune, and the render
// rate from the chip rate divided by the clock divider. It then pushes them to the chips,
// controller, resampler, repackager and filters. For example, 1,000,000 Hz at +1200 cents doubles
// to 2,000,000 Hz, which a divider of 4 turns into a 500,000 Hz render rate. Unless force is set,
// nothing happens when neither the chip rate nor the host rate has changed.
void ChipWrap::updateRates(bool force)
{
    if (m_chipInfo == nullptr || m_chipInfo->supportedRates.empty())
        return;
    // The index is clamped into the list, so a negative or too-large m_rateIndex selects the first
    // or last rate.
    const size_t index = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(m_rateIndex, 0)),
                                          m_chipInfo->supportedRates.size() - 1);
    const double chipRate = m_chipInfo->supportedRates[index] * std::exp2(m_fineTune / 1200.0);
    const double host = hostRate();
    if (!force && chipRate == m_lastChipRate && host == m_lastHostRate)
        return;
    m_lastChipRate = chipRate;
    m_lastHostRate = host;
    // A divider of zero or less counts as 1.
    const double divider = m_chipInfo->clockDivider > 0 ? static_cast<double>(m_chipInfo->clockDivider) : 1.0;
    m_renderRate = chipRate / divider;
    // The new render rate is also queued as an outgoing event under kRenderRateId.
    queueEvent(0, 176, kRenderRateId, static_cast<float>(m_renderRate));

    for (ChipEmu* chip : m_chips)
        chip->rateChanged(static_cast<uint64_t>(m_rateIndex));
    if (m_controller != nullptr)
        m_controller->setSampleRates(m_rateIndex, m_renderRate, chipRate);

    if (m_provider != nullptr) {
        // The resampler goes from the render rate rounded to an integer to the host rate truncated
        // to one; a failed set-up only writes a log entry.
        const bool ok = m_provider->setup(static_cast<uint64_t>(m_outputs),
                                          static_cast<uint32_t>(std::floor(m_renderRate + 0.5)),
                                          static_cast<uint32_t>(host), m_resamplerQuality, true);
        if (!ok)
            logError("ChipWrap: resampler set-up failed for ", m_renderRate, " Hz to ", host,
                             " Hz; the output stays silent");
    }
    // After every reconfiguration the repackager's counts are reset and the provider is handed to
    // it again.
    if (m_repackager != nullptr) {
        m_repackager->resetCounts();
        m_repackager->setProvider(m_provider.get());
    }
    // The low-pass and the output stage take the render rate, and the DC blocker and high-pass
    // take the host rate; the output stage also switches its layout by whether index 0 is
    // selected.
    for (int c = 0; c < m_outputs; ++c) {
        m_lowPass[c].sampleRate = m_renderRate;
        m_lowPass[c].updateCoefficients();
        m_outputFilter[c].sampleRate = m_renderRate;
        m_outputFilter[c].nativeRate = m_rateIndex == 0;
        m_outputFilter[c].updateCoefficients();
        m_dcBlocker[c].sampleRate = host;
        m_dcBlocker[c].updateCoefficients();
        m_highPass[c].sampleRate = host;
        m_highPass[c].updateCoefficients();
    }
    // Summed output is enabled only at rate index 0, and is set on at most the first two chips.
    const float summed = m_rateIndex == 0 ? 1.0f : 0.0f;
    for (size_t i = 0; i < m_chips.size() && i < 2; ++i)
        m_chips[i]->setChipParam(ChipParam::kSummedOutput, summed);
}

void ChipWrap::setWrapperParameter(int32_t setting, double value)
{
    switch (setting) {
    case kSettingRateIndex: {
        // Truncation toward zero; indexes outside the chip's list are ignored.
        if (m_chipInfo == nullptr || !(std::fabs(value) < 1e9))
            return;
        const int64_t index = static_cast<int64_t>(value);
        // Only indexes 0 to 2 are accepted, and only when the chip lists that many rates.
        if (index < 0 || index >= static_cast<int64_t>(m_chipInfo->supportedRates.size()) || index > 2)
            return;
        m_rateIndex = index;
        updateRates(false);
        break;
    }
    case kSettingHighPass:
        for (int c = 0; c < m_outputs; ++c)
            setHighPassCutoff(c, value);
        break;
    case kSettingLowPass:
        for (int c = 0; c < m_outputs; ++c)
            setLowPassCutoff(c, value);
        break;
    // The fine tune is clamped to plus or minus kMaxFineTuneCents; a NaN value is ignored and the
    // last value stays.
    case kSettingFineTune:
        if (std::isnan(value))
            return;
        m_fineTune = std::clamp(value, -kMaxFineTuneCents, kMaxFineTuneCents);
        updateRates(false);
        break;
    // The mode is the rounded value. Mode 0 also bypasses the DC blockers, while any other mode
    // enables them and selects the output-stage layout.
    case kSettingFilterMode: {
        int64_t mode = 0;
        if (!roundedInRange(value, -1000000, 1000000, mode))
            return;
        m_filterMode = mode;
        for (int c = 0; c < m_outputs; ++c) {
            m_outputFilter[c].mode = mode;
            m_outputFilter[c].updateCoefficients();
            m_dcBlocker[c].bypass = mode == 0;
        }
        break;
    }
    case kSettingResamplerQuality: {
        int64_t quality = 0;
        if (!roundedInRange(value, SpeexProvider::kMinQuality, SpeexProvider::kMaxQuality, quality))
            return;
        // Only a changed quality triggers a rebuild; force is needed because the rates themselves
        // have not moved.
        if (quality != m_resamplerQuality) {
            m_resamplerQuality = static_cast<int32_t>(quality);
            updateRates(true);
        }
        break;
    }
    default:
        break;
    }
}

// Forwards one master-setting message to the listener by id. Ids 2, 3 and 7 run under a waiting
// lock; the others are called directly.
void ChipWrap::masterSetting(const MasterSettingMessage* message)
{
    if (message == nullptr || m_master == nullptr)
        return;
    VSQ::MasterSettingsListener& target = *m_master;
    const int32_t id = message->id;
    // Settings 2, 3 and 7 change state the audio thread reads; a lock that cannot be taken
    // skips the call rather than racing it.
    auto locked = [&](auto&& call) {
        LockHold hold(m_lock, LockHold::kWait);
        if (hold.held())
            call();
    };
    switch (id) {
    case 1: {
        const float v = static_cast<float>(message->realValue);
        // A value of exactly -1 is replaced by 200 before it is forwarded.
        target.setMasterSetting1(v == -1.0f ? 200.0f : v);
        break;
    }
    case 2:
        locked([&] { target.setMasterSetting2(static_cast<float>(message->realValue)); });
        break;
    case 3:
        locked([&] { target.setMasterSetting3(message->intValue); });
        break;
    case 4:
        target.setMasterSetting4(static_cast<float>(message->realValue));
        break;
    case 6:
        target.setMasterSetting6(message->intValue != 0);
        break;
    case 7:
        locked([&] { target.setMasterSetting7(static_cast<uint32_t>(message->intValue & 0xFFFFFFFF)); });
        break;
    case 9:
        target.setMasterSetting9(message->intValue != 0);
        break;
    case 10:
        // Id 10 ignores its value and registers this wrapper as the note-tuning source.
        target.setNoteTuningSource(this);
        break;
    case 11:
        // The low byte of intValue is reinterpreted as signed, so 0xFF becomes -1.
        target.setMasterSetting11(static_cast<int8_t>(static_cast<uint8_t>(message->intValue & 0xFF)));
        break;
    default:
        // The two high ranges pass an option index relative to their start, together with the
        // lock. All other ids, among them 0, 5, 8 and negative ones, are ignored.
        if (id >= 0x10000 && id <= 0x1FFFF)
            target.setGlobalOption(static_cast<uint32_t>(id - 0x10000), &m_lock, message->realValue);
        else if (id >= 0x20000)
            target.setGlobalOption2(static_cast<uint32_t>(id - 0x20000), &m_lock, message->realValue);
        break;
    }
}

}  // namespace zuro
