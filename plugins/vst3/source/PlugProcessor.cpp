#include "PlugProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "HolderRegistry.h"
#include "Ids.h"
#include "NoThrow.h"
#include "StateLayout.h"
#include "ostinel/EngineEvents.h"
#include "VNL/FloatMode.h"
#include "VNL/Log.h"
#include "VNL/MidiHelpers.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace nuva::vst3 {

namespace {

constexpr int32_t kLevelInfo = 1;
constexpr int32_t kLevelError = 2;
// Largest block the scratch output is made for; larger blocks on a bus the engine cannot
// render into are silent.
constexpr int32_t kMaxScratchFrames = 1 << 16;

void writeLE32(uint8_t* p, int32_t v)
{
    const uint32_t u = uint32_t(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

// Reads exactly n bytes; false on a short read or a stream error.
bool readExactly(IBStream* stream, void* out, int32 n)
{
    int32 got = 0;
    if (stream->read(out, n, &got) != kResultOk)
        return false;
    return got == n;
}

void pitchBendBytes(double value, uint8_t& lsb, uint8_t& msb)
{
    const unsigned v = unsigned(double2midi14(2.0 * value - 1.0));
    lsb = uint8_t(v & 0x7F);
    msb = uint8_t((v >> 7) & 0x7F);
}

void silenceOutputs(ProcessData& data)
{
    if (data.numSamples <= 0 || data.numOutputs <= 0 || !data.outputs)
        return;
    AudioBusBuffers& bus = data.outputs[0];
    if (!bus.channelBuffers32)
        return;
    for (int32 c = 0; c < bus.numChannels; ++c)
        if (bus.channelBuffers32[c])
            std::memset(bus.channelBuffers32[c], 0, sizeof(float) * size_t(data.numSamples));
    if (bus.numChannels > 0 && bus.numChannels < 64)
        bus.silenceFlags = (uint64(1) << bus.numChannels) - 1;
}

}  // namespace

PlugProcessor::PlugProcessor()
{
    setControllerClass(kPlugControllerUID);
}

PlugProcessor::~PlugProcessor()
{
    // The controller may still hold this holder's address; from here on it is refused.
    HolderRegistry::remove(this);
    flushDeferredLog();
}

FUnknown* PlugProcessor::createInstance(void*)
{
    return static_cast<IAudioProcessor*>(new PlugProcessor);
}

int32_t PlugProcessor::hostOpcodeCallback(int32_t, void*, void*, int32_t, int32_t, int32_t, void*, float)
{
    return 0;
}

void PlugProcessor::logLine(const char* text, int32_t level)
{
    if (wrapper)
        wrapper->logMessage(text, level);
}

void PlugProcessor::flushDeferredLog()
{
    writeQueuedLogLines();
    if (m_tooManyEvents.exchange(0) != 0)
        logLine("Too many events!", kLevelError);
}

tresult PLUGIN_API PlugProcessor::initialize(FUnknown* context)
{
    try {
        if (AudioEffect::initialize(context) != kResultOk)
            return kResultFalse;

        const ostinel::ProductDescriptor& product = gProcessorProduct;
        auto* fresh = new varnel::LUMOWrapper(ostinel::callerIdentifier(ostinel::VST3), uint64_t(product.parameterSlots));
        delete wrapper;
        wrapper = fresh;

        auto* record = new ostinel::TransportInfo();
        record->update(256, 0, nullptr, 1, 44100.0);
        delete transport;
        transport = record;

        wrapper->setHostCallback(&PlugProcessor::hostOpcodeCallback, this, ostinel::kHostFlagsVst3Processor);
        if (!wrapper->init_internal(44100, 1024, &product, false)) {
            varnel::LUMOWrapper* failed = wrapper;
            wrapper = nullptr;
            delete failed;
            return kResultFalse;
        }
        wrapper->unregisterHostCallback(&PlugProcessor::hostOpcodeCallback, this);
        HolderRegistry::add(this);

        if (product.audioInput != 0)
            addAudioInput(STR16("Stereo Input"), SpeakerArr::kStereo);
        addAudioOutput(STR16("Stereo Output"), SpeakerArr::kStereo);
        addEventInput(STR16("MIDI Input"), 16);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PLUGIN_API PlugProcessor::connect(IConnectionPoint* other)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        const tresult result = AudioEffect::connect(other);
        sendEngineHandle();
        return result;
    });
}

tresult PLUGIN_API PlugProcessor::notify(IMessage* message)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (!message)
            return kInvalidArgument;
        // The base reads a text message's attributes without asking whether there are any.
        if (!message->getAttributes())
            return kResultFalse;
        return AudioEffect::notify(message);
    });
}

tresult PlugProcessor::receiveText(const char*)
{
    return noThrow(tresult(kResultOk), [&]() -> tresult {
        sendEngineHandle();
        return kResultOk;
    });
}

void PlugProcessor::sendEngineHandle()
{
    IMessage* message = allocateMessage();
    if (!message)
        return;
    message->setMessageID("OstinelHandle");
    if (IAttributeList* attributes = message->getAttributes()) {
        auto* holder = static_cast<varnel::LUMOWrapperHolder*>(this);
        attributes->setInt("No", static_cast<int64>(reinterpret_cast<intptr_t>(holder)));
    }
    sendMessage(message);
    message->release();
}

tresult PLUGIN_API PlugProcessor::setupProcessing(ProcessSetup& setup)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (!wrapper)
            return kResultFalse;
        flushDeferredLog();
        m_sampleRate = setup.sampleRate > 0 ? uint64_t(setup.sampleRate) : 0;
        m_atHost.setSampleRate(setup.sampleRate);
        m_maxBlockSize = setup.maxSamplesPerBlock;
        logLine("setupProcessing", kLevelInfo);
        const int32_t scratchFrames = std::clamp<int32_t>(setup.maxSamplesPerBlock, 0, kMaxScratchFrames);
        if (scratchFrames != m_scratchFrames) {
            m_scratch.assign(2 * size_t(scratchFrames), 0.0f);
            m_scratchChannels[0] = m_scratch.data();
            m_scratchChannels[1] = m_scratch.data() + scratchFrames;
            m_scratchFrames = scratchFrames;
        }
        // A UI-thread call may wait for the instrument: the configuration applies the rate
        // then, where the start alone would be refused while the audio thread holds it.
        if (!wrapper->setAudioConfig(int64_t(m_sampleRate), m_maxBlockSize, audioInputs.empty() ? 0 : 2, 2))
            return kResultFalse;
        ostinel::LatencyInfo latency;
        latency.tag = ostinel::kLatencyTag;
        if (!wrapper->startProcessing(int32_t(m_sampleRate), setup.maxSamplesPerBlock, setup.processMode != kRealtime,
                                      &latency))
            return kResultFalse;
        return AudioEffect::setupProcessing(setup);
    });
}

tresult PLUGIN_API PlugProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                     SpeakerArrangement* outputs, int32 numOuts)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (!wrapper || numOuts != 1 || !outputs)
            return kResultFalse;
        const int32 declaredIns = int32(audioInputs.size());
        const SpeakerArrangement arrangement = outputs[0];
        if (declaredIns == 0) {
            // An instrument without an input bus: the host may only pass the outputs.
            if (numIns != 0)
                return kResultFalse;
        } else if (numIns != 1 || !inputs || inputs[0] != outputs[0]) {
            return kResultFalse;
        }
        // The engine renders two channels only: a mono bus would hand it one buffer.
        if (arrangement != SpeakerArr::kStereo) {
            logLine(arrangement == SpeakerArr::kMono ? "setBusArrangements kMono" : "setBusArrangements other",
                    kLevelInfo);
            return kResultFalse;
        }
        logLine("setBusArrangements kStereo", kLevelInfo);
        // A configuration the engine refuses is not taken: the bus keeps the arrangement the
        // engine was last configured for.
        if (!wrapper->setAudioConfig(int64_t(m_sampleRate), m_maxBlockSize, declaredIns == 0 ? 0 : 2, 2)) {
            logLine("setBusArrangements refused by the engine", kLevelError);
            return kResultFalse;
        }
        return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
    });
}

uint32 PLUGIN_API PlugProcessor::getProcessContextRequirements()
{
    // Exactly the fields copyProcessContext reads besides the always-valid ones.
    return kNeedSystemTime | kNeedProjectTimeMusic | kNeedBarPositionMusic | kNeedCycleMusic |
           kNeedSamplesToNextClock | kNeedTempo | kNeedTimeSignature | kNeedTransportState;
}

tresult PLUGIN_API PlugProcessor::setProcessing(TBool state)
{
    // What the lists of the blocks before carried is no longer waited for while stopped.
    m_atHost.processing(state != 0);
    return noThrow(tresult(kResultOk), [&]() -> tresult {
        // Hosts call this on the audio thread too: the line is queued, written out at the
        // next main-thread call.
        if (wrapper)
            varnel::LUMOWrapper::queueLogMessage("setProcessing", kLevelInfo);
        return kResultOk;
    });
}

tresult PLUGIN_API PlugProcessor::setActive(TBool state)
{
    if (!state)
        m_atHost.processing(false);
    return AudioEffect::setActive(state);
}

uint32 PLUGIN_API PlugProcessor::getLatencySamples()
{
    return noThrow(uint32(0), [&]() -> uint32 {
        if (!wrapper)
            return 0;
        ostinel::LatencyInfo latency;
        latency.tag = ostinel::kLatencyTag;
        wrapper->getLatency(&latency);
        return latency.latency > 0 ? uint32(latency.latency) : 0;
    });
}

tresult PLUGIN_API PlugProcessor::getState(IBStream* stream)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (!stream || !wrapper)
            return kResultFalse;
        flushDeferredLog();
        void* chunk = nullptr;
        int64_t size = wrapper->getState(&chunk);
        if (size < 0 || !chunk || size > INT32_MAX)
            size = 0;
        uint8_t header[8];
        writeLE32(header, bypass ? 1 : 0);
        writeLE32(header + 4, int32_t(size));
        int32 written = 0;
        if (stream->write(header, 4, &written) != kResultOk || written != 4)
            return kResultFalse;
        if (stream->write(header + 4, 4, &written) != kResultOk || written != 4)
            return kResultFalse;
        written = 0;
        stream->write(chunk, int32(size), &written);
        return written == int32(size) ? kResultOk : kResultFalse;
    });
}

namespace {

class StreamSource : public StateSource
{
public:
    explicit StreamSource(IBStream* s) : stream(s) {}
    int32_t read(void* out, int32_t n) override
    {
        int32 got = 0;
        return stream->read(out, n, &got) == kResultOk ? got : -1;
    }
    bool rewind() override { return stream->seek(0, IBStream::kIBSeekSet, nullptr) == kResultOk; }

private:
    IBStream* stream;
};

}  // namespace

tresult PLUGIN_API PlugProcessor::setState(IBStream* stream)
{
    if (!stream)
        return kResultFalse;
    try {
        int64 length = -1;
        if (stream->seek(0, IBStream::kIBSeekEnd, &length) != kResultOk)
            length = -1;
        stream->seek(0, IBStream::kIBSeekSet, nullptr);
        StreamSource source(stream);
        const StateHeader header = readStateHeader(source, length);
        if (header.result != StateHeader::Ok)
            return kResultFalse;
        const tresult result = loadChunk(stream, header.chunkSize);
        // The flag follows the chunk: a state that does not load changes nothing.
        if (result == kResultOk && header.hasBypass)
            bypass = header.bypass;
        return result;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PlugProcessor::loadChunk(IBStream* stream, int64_t size)
{
    if (!wrapper)
        return kResultFalse;
    logLine("Processor load chunk", kLevelInfo);
    if (size <= 0 || size > kMaxStateChunk)
        return kResultFalse;
    std::vector<uint8_t> data;
    try {
        data.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return kResultFalse;
    }
    if (!readExactly(stream, data.data(), int32(size)))
        return kResultFalse;
    return wrapper->setState(data.data(), int32_t(size)) == 0 ? kResultOk : kResultFalse;
}

void PlugProcessor::copyProcessContext(const ProcessContext& c)
{
    ostinel::TransportInfo& t = *transport;
    const uint32 s = c.state;
    t.songPositionSamples = double(c.projectTimeSamples);
    t.sampleRate = c.sampleRate;
    t.systemTime = (s & ProcessContext::kSystemTimeValid) ? double(c.systemTime) : 0.0;
    t.ppqPosition = (s & ProcessContext::kProjectTimeMusicValid) ? c.projectTimeMusic : 0.0;
    t.tempo = (s & ProcessContext::kTempoValid) ? c.tempo : 120.0;
    t.barStart = (s & ProcessContext::kBarPositionValid) ? c.barPositionMusic : 0.0;
    const bool cycle = (s & ProcessContext::kCycleValid) != 0;
    t.loopStart = cycle ? c.cycleStartMusic : 0.0;
    t.loopEnd = cycle ? c.cycleEndMusic : 0.0;
    const bool signature = (s & ProcessContext::kTimeSigValid) != 0;
    t.numerator = signature ? c.timeSigNumerator : 4;
    t.denominator = signature ? c.timeSigDenominator : 4;
    t.samplesToNextClock = (s & ProcessContext::kClockValid) ? c.samplesToNextClock : 0xFFFFFF;
    t.playing = (s & ProcessContext::kPlaying) ? 1 : 0;
    t.recording = (s & ProcessContext::kRecording) ? 1 : 0;
    t.loopActive = (s & ProcessContext::kCycleActive) ? 1 : 0;
    t.difference = 0;
}

void PlugProcessor::gather(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset)
{
    if (m_midiEventCount >= kGatherCapacity) {
        m_tooManyEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ostinel::EngineMidiEvent& e = m_midiEvents[m_midiEventCount++];
    e = ostinel::EngineMidiEvent{};
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.sampleOffset = offset;
}

// Stable bottom-up merge sort by sample offset over the fixed scratch array: the audio
// thread must not allocate, which a library stable sort does for its buffer.
void PlugProcessor::sortGathered()
{
    const size_t n = m_midiEventCount;
    ostinel::EngineMidiEvent* from = m_midiEvents.data();
    ostinel::EngineMidiEvent* to = m_sortScratch.data();
    bool sorted = true;
    for (size_t i = 1; i < n && sorted; ++i)
        sorted = from[i - 1].sampleOffset <= from[i].sampleOffset;
    if (sorted)
        return;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi)
                to[o++] = (from[b].sampleOffset < from[a].sampleOffset) ? from[b++] : from[a++];
            while (a < mid)
                to[o++] = from[a++];
            while (b < hi)
                to[o++] = from[b++];
        }
        std::swap(from, to);
    }
    if (from != m_midiEvents.data())
        std::copy(from, from + n, m_midiEvents.data());
}

namespace {

// Marks a block under way for the controller, whichever way process returns, and the
// frames it played.
template <typename Record>
class BlockUnderWay
{
public:
    BlockUnderWay(Record& r, int32_t frames) : record(r), played(frames > 0 ? uint32_t(frames) : 0)
    {
        record.blockStarts();
    }
    ~BlockUnderWay() { record.blockEnds(played); }
    BlockUnderWay(const BlockUnderWay&) = delete;
    BlockUnderWay& operator=(const BlockUnderWay&) = delete;

private:
    Record& record;
    uint32_t played;
};

}  // namespace

tresult PLUGIN_API PlugProcessor::process(ProcessData& data)
{
    const varnel::DenormalsOff denormalsOff;
    const BlockUnderWay<ValuesAtHost<kStampedParameters>> underWay(m_atHost, data.numSamples);
    if (!wrapper || !transport) {
        // Without an engine: silence, and the events are dropped.
        silenceOutputs(data);
        return kResultOk;
    }
    const int32 frames = data.numSamples;

    if (data.processContext) {
        copyProcessContext(*data.processContext);
        if (frames > 0)
            transport->update(int16_t(frames), 0, nullptr, 1, data.processContext->sampleRate);
    }
    samplePosition += frames;

    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue)
                continue;
            int32 offset = 0;
            ParamValue value = 0;
            const int32 points = queue->getPointCount();
            if (points <= 0 || queue->getPoint(points - 1, offset, value) != kResultOk)
                continue;
            const ParamID id = queue->getParameterId();
            if (id >= ParamID(kFirstControlChangeId) && id < ParamID(kFirstChannelAftertouchId)) {
                const uint32 k = id - kFirstControlChangeId;
                gather(uint8_t(0xB0 + k / 128), uint8_t(k % 128), uint8_t(double2midi7(value) & 0x7F), offset);
            } else if (id >= ParamID(kFirstChannelAftertouchId) && id < ParamID(kFirstPitchBendId)) {
                gather(uint8_t(0xD0 + (id - kFirstChannelAftertouchId)), uint8_t(double2midi7(value) & 0x7F), 0,
                       offset);
            } else if (id >= ParamID(kFirstPitchBendId) && id < ParamID(kFirstProgramChangeId)) {
                uint8_t lsb = 0, msb = 0;
                pitchBendBytes(value, lsb, msb);
                gather(uint8_t(0xE0 + (id - kFirstPitchBendId)), lsb, msb, offset);
            } else if (id >= ParamID(kFirstProgramChangeId) && id <= ParamID(kLastProxyId)) {
                gather(uint8_t(0xC0 + (id - kFirstProgramChangeId)), uint8_t(double2midi7(value) & 0x7F), 0, offset);
            } else if (id == ParamID(kFirstChannelPressureId)) {
                gather(0xD0, uint8_t(double2midi7(value) & 0x7F), 0, offset);
            } else if (id == ParamID(kFirstChannelPitchBendId)) {
                uint8_t lsb = 0, msb = 0;
                pitchBendBytes(value, lsb, msb);
                gather(0xE0, lsb, msb, offset);
            } else if (id == ParamID(kBypassId)) {
                bypass = value > 0.5;
            } else if (int64_t(id) != int64_t(editedParameter)) {
                if (id <= 0xFFFF) {
                    // The host sending back an edit the controller performed: where the
                    // engine holds a newer value since, that value stays (the controller
                    // has the host show it again).
                    const int32_t index = int32_t(id);
                    const uint64_t edit = m_atHost.takeEcho(index, float(value));
                    m_atHost.took(index, float(value), edit != 0);
                    const bool echoOfNewest = edit != 0 && isNewestReport(index, edit);
                    if (edit == 0 || echoOfNewest) {
                        // The engine holds the newest value it reported already: setting it
                        // again could undo a value the engine sets meanwhile on another thread.
                        if (!echoOfNewest)
                            wrapper->setParameter(uint16_t(id), true, float(value));
                        // The host's own value is newer than anything reported for it before.
                        const uint64_t stamp = echoOfNewest ? edit : stampHostValue(index);
                        m_handed[size_t(index)] = {float(value), stamp};
                        m_refused.forget(index);
                        m_atHost.kept(index, 0);
                        // The host went on to show a value a list carried after it set this
                        // one: this block's list gives it its own again.
                        if (m_atHost.takeShowOnArrival(index))
                            keep(index, float(value), stamp);
                    } else {
                        // The host shows the edit: this block's list gives it the newer value.
                        const Handed& newer = m_handed[size_t(index)];
                        if (isNewestReport(index, newer.stamp)) {
                            keep(index, newer.value, newer.stamp);
                            if (!data.outputParameterChanges)
                                valuesUnheard();
                        }
                    }
                }
            }
        }
    }

    bool notesAppended = false;
    if (IEventList* events = data.inputEvents) {
        const int32 count = events->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk)
                continue;
            switch (e.type) {
            case Event::kNoteOnEvent:
                gather(uint8_t(0x90 + (e.noteOn.channel & 15)), uint8_t(e.noteOn.pitch & 0xFF),
                       uint8_t(float2midi7(e.noteOn.velocity) & 0x7F), e.sampleOffset);
                notesAppended = true;
                break;
            case Event::kNoteOffEvent:
                gather(uint8_t(0x80 + (e.noteOff.channel & 15)), uint8_t(e.noteOff.pitch & 0xFF),
                       uint8_t(float2midi7(e.noteOff.velocity) & 0x7F), e.sampleOffset);
                notesAppended = true;
                break;
            case Event::kPolyPressureEvent:
                gather(uint8_t(0xA0 + (e.polyPressure.channel & 15)), uint8_t(e.polyPressure.pitch & 0xFF),
                       uint8_t(float2midi7(e.polyPressure.pressure) & 0x7F), e.sampleOffset);
                notesAppended = true;
                break;
            default: break;
            }
        }
    }

    sortGathered();
    if (m_midiEventCount > size_t(ostinel::kMaxMidiEvents))
        m_tooManyEvents.fetch_add(1, std::memory_order_relaxed);
    ostinel::appendMidiEvents(m_eventBlock, m_midiEvents.data(), m_midiEventCount);
    m_midiEventCount = 0;

    float** inputs = nullptr;
    if (data.numInputs > 0 && data.inputs)
        inputs = data.inputs[0].channelBuffers32;

    const bool renders = !bypass && frames > 0;
    bool scratch = false;
    float** outputs = renders ? renderTarget(data, scratch) : nullptr;
    if (!outputs) {
        // The engine renders no frames (bypass, an empty block, or nothing it may write
        // into): the host must not hear what its buffers held, and the events still reach
        // the engine, at the block's start.
        silenceOutputs(data);
        for (int64_t i = 0; i < m_eventBlock.count; ++i)
            m_eventBlock.events[i].sampleOffset = 0;
        if (!renders && notesAppended)
            return kResultOk;
    }
    // Values the engine reports from inside the call go out with this block's output list
    // only; a block without one keeps them for the next list and has the host told to
    // read every value again.
    openBlockReports();
    wrapper->processBlock(inputs, outputs, &m_eventBlock, outputs ? frames : 0, outputs ? transport : nullptr);
    closeBlockReports();
    if (data.outputParameterChanges)
        handOverBlockReports(*data.outputParameterChanges);
    else
        keepBlockReports();
    if (scratch)
        copyScratchOut(data);
    std::fill(std::begin(m_eventBlock.events), std::end(m_eventBlock.events), ostinel::EngineMidiEvent{});
    m_eventBlock.count = 0;
    return kResultOk;
}

namespace {

// One value at the block's start; false when the host's list refuses it.
bool offerValue(IParameterChanges& changes, int32_t index, float value)
{
    int32 queueIndex = 0;
    int32 pointIndex = 0;
    IParamValueQueue* queue = changes.addParameterData(ParamID(index), queueIndex);
    return queue && queue->addPoint(0, ParamValue(value), pointIndex) == kResultOk;
}

}  // namespace

bool PlugProcessor::offer(IParameterChanges& changes, int32_t index, float value, uint64_t stamp)
{
    if (!offerValue(changes, index, value))
        return false;
    m_atHost.listed(index, value);
    if (size_t(index) < m_handed.size())
        m_handed[size_t(index)] = {value, stamp};
    return true;
}

// A host's list may be full, or the block may come without one. What does not go out is
// kept and offered again with the next blocks, first in the block as the older values, and
// only while it is the newest of its parameter: a later report, a reload of every value or
// the host's own change (in the controller or in a block) makes it old. The output list
// is the only way these values take to the host, so nothing else can hand over a newer
// one in between.
void PlugProcessor::handOverBlockReports(IParameterChanges& changes)
{
    // True when the value needs keeping no longer.
    auto send = [&](int32_t index, float value, uint64_t stamp) {
        return !isNewestReport(index, stamp) || offer(changes, index, value, stamp);
    };
    m_refused.sendEach([&](int32_t index, float value, uint64_t stamp) {
        const bool gone = send(index, value, stamp);
        if (gone)
            m_atHost.kept(index, 0);
        return gone;
    });
    for (size_t i = 0; i < blockReportCount(); ++i) {
        const BlockReport& report = blockReports()[i];
        if (!send(report.index, report.value, report.stamp))
            keep(report.index, report.value, report.stamp);
    }
}

void PlugProcessor::keep(int32_t index, float value, uint64_t stamp)
{
    // An older value is not kept over a newer one.
    if (m_refused.keep(index, value, stamp) && stamp > m_atHost.kept(index))
        m_atHost.kept(index, stamp);
}

void PlugProcessor::keepBlockReports()
{
    for (size_t i = 0; i < blockReportCount(); ++i) {
        const BlockReport& report = blockReports()[i];
        keep(report.index, report.value, report.stamp);
    }
    // A host that never gives a list learns the values by reading them again.
    if (blockReportCount() != 0)
        valuesUnheard();
}

float** PlugProcessor::renderTarget(ProcessData& data, bool& scratch)
{
    scratch = false;
    if (data.numOutputs > 0 && data.outputs) {
        AudioBusBuffers& bus = data.outputs[0];
        if (bus.numChannels >= 2 && bus.channelBuffers32 && bus.channelBuffers32[0] && bus.channelBuffers32[1])
            return bus.channelBuffers32;
    }
    if (data.numSamples > m_scratchFrames)
        return nullptr;
    scratch = true;
    return m_scratchChannels;
}

void PlugProcessor::copyScratchOut(ProcessData& data)
{
    if (data.numOutputs <= 0 || !data.outputs)
        return;
    AudioBusBuffers& bus = data.outputs[0];
    if (bus.numChannels < 1 || !bus.channelBuffers32 || !bus.channelBuffers32[0])
        return;
    // A one-channel bus gets both channels mixed.
    float* out = bus.channelBuffers32[0];
    const float* left = m_scratchChannels[0];
    const float* right = m_scratchChannels[1];
    for (int32 i = 0; i < data.numSamples; ++i)
        out[i] = 0.5f * (left[i] + right[i]);
    bus.silenceFlags = 0;
}

}  // namespace nuva::vst3
