// Playing through the VST3 interfaces: notes at sample offsets, pitch at the host's rate,
// release, parameter changes from the host, bypass and the bus arrangement.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

#include "ModuleTest.h"
#include "OutputList.h"
#include "PluginLogLines.h"
#include "RealtimeProbe.h"

using namespace vst3_test;

namespace {

class Vst3Process : public InstanceTest
{
protected:
    // Holds A4 from offset 100 of the first block for seconds, then releases it.
    std::vector<float> playA4(double seconds, std::vector<float>* release = nullptr, ParameterChanges* first = nullptr)
    {
        std::vector<float> out;
        auto on = owned(new EventList);
        on->noteOn(69, 0.8f, 100);
        inst->run(256, on, first, &out);
        inst->render(int32(seconds * inst->sampleRate), out);
        if (release) {
            auto off = owned(new EventList);
            off->noteOff(69, 10);
            inst->run(256, off, nullptr, release);
            inst->render(int32(2.5 * inst->sampleRate), *release);
        }
        return out;
    }

    // Releases A4 and lets a second pass, so the next note starts from silence.
    void releaseA4AndWait()
    {
        auto off = owned(new EventList);
        off->noteOff(69, 0);
        inst->run(256, off);
        std::vector<float> rest;
        inst->render(int32(inst->sampleRate), rest);
    }

};

double cents(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

class Vst3Pitch : public Vst3Process, public ::testing::WithParamInterface<double>
{
};

TEST_P(Vst3Pitch, A4IsInTuneAndSilentAfterRelease)
{
    ASSERT_TRUE(inst->prepare(GetParam()));
    std::vector<float> release;
    const std::vector<float> held = playA4(1.0, &release);
    // Nothing before the note's offset.
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(held[i], 0.0f) << i;
    const std::vector<float> steady(held.begin() + int(0.3 * GetParam()), held.end());
    ASSERT_GT(rms(steady), 1e-3);
    const double f = pitchOf(steady, GetParam());
    EXPECT_NEAR(cents(f, 440.0), 0.0, 3.0) << f << " Hz";
    const std::vector<float> tail(release.end() - int(0.5 * GetParam()), release.end());
    EXPECT_LT(rms(tail), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(HostRates, Vst3Pitch, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });

TEST_F(Vst3Process, PitchBendFromTheHostIsHeard)
{
    ASSERT_TRUE(inst->prepare(48000.0));
    const std::vector<float> plain = playA4(0.8);
    const double f0 = pitchOf(std::vector<float>(plain.begin() + 12000, plain.end()), 48000.0);

    // Pitch-bend proxy of channel 1 at full up, from the first block on.
    auto bend = owned(new ParameterChanges);
    bend->set(kFirstPitchBendId, 1.0, 0);
    releaseA4AndWait();
    const std::vector<float> bent = playA4(0.8, nullptr, bend);
    const double f1 = pitchOf(std::vector<float>(bent.begin() + 12000, bent.end()), 48000.0, 300.0, 1000.0);
    EXPECT_GT(cents(f1, f0), 50.0) << f0 << " -> " << f1;
}

TEST_F(Vst3Process, BypassSilencesAndKeepsNotesForLater)
{
    ASSERT_TRUE(inst->prepare(48000.0));
    auto on = owned(new ParameterChanges);
    on->set(kBypassId, 1.0, 0);
    std::vector<float> out;
    inst->run(256, nullptr, on, &out);
    // A note while bypassed: nothing is heard.
    auto note = owned(new EventList);
    note->noteOn(69, 0.8f, 20);
    inst->run(256, note, nullptr, &out);
    inst->render(4800, out);
    EXPECT_EQ(rms(out), 0.0);

    // The processor's state carries the flag.
    MemoryStream state;
    ASSERT_EQ(inst->component->getState(&state), kResultOk);
    EXPECT_EQ(bytesOf(state)[0], 1);

    auto offBypass = owned(new ParameterChanges);
    offBypass->set(kBypassId, 0.0, 0);
    std::vector<float> after;
    inst->run(256, nullptr, offBypass, &after);
    inst->render(9600, after);
    // The note kept from the bypassed block sounds once bypass is off.
    EXPECT_GT(rms(after), 1e-3);
}

TEST_F(Vst3Process, EmptyBlocksAndFloodsOfEventsAreSafe)
{
    ASSERT_TRUE(inst->prepare(48000.0));
    auto note = owned(new EventList);
    note->noteOn(69, 0.8f, 0);
    EXPECT_EQ(inst->run(0, note), kResultOk);
    std::vector<float> out;
    inst->render(9600, out);
    // The note of the empty block reaches the engine with the next one.
    EXPECT_GT(rms(out), 1e-3);

    // More events than the engine's event block holds.
    const int floodSize = ostinel::kMaxMidiEvents + 76;
    auto flood = owned(new EventList);
    for (int i = 0; i < floodSize; ++i) {
        if (i % 2 == 0)
            flood->noteOn(int16(36 + (i / 2) % 48), 0.5f, (floodSize - i) % 256);
        else
            flood->noteOff(int16(36 + (i / 2) % 48), (floodSize - i) % 256);
    }
    auto changes = owned(new ParameterChanges);
    for (int cc = 0; cc < 128; ++cc)
        changes->set(ParamID(kFirstControlChangeId + cc), 0.5, cc);
    EXPECT_EQ(inst->run(256, flood, changes), kResultOk);
    EXPECT_EQ(inst->processor->setProcessing(false), kResultOk);
    for (float v : inst->left)
        ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Vst3Process, BusArrangementsTheInstrumentDeclared)
{
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement surround = SpeakerArr::k51;
    EXPECT_EQ(inst->processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    // The engine renders two channels: one is refused, and the bus stays stereo.
    EXPECT_EQ(inst->processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    SpeakerArrangement now = 0;
    ASSERT_EQ(inst->processor->getBusArrangement(kOutput, 0, now), kResultTrue);
    EXPECT_EQ(now, SpeakerArr::kStereo);
    EXPECT_EQ(inst->processor->setBusArrangements(nullptr, 0, &surround, 1), kResultFalse);
    // No input bus: an input arrangement is refused.
    EXPECT_EQ(inst->processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(inst->processor->setBusArrangements(nullptr, 0, nullptr, 0), kResultFalse);

    EXPECT_EQ(inst->component->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(inst->component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(inst->component->getBusCount(kEvent, kInput), 1);
    BusInfo midi{};
    ASSERT_EQ(inst->component->getBusInfo(kEvent, kInput, 0, midi), kResultTrue);
    EXPECT_EQ(midi.channelCount, 16);
    EXPECT_EQ(narrow(midi.name), "MIDI Input");
}

}  // namespace

namespace {

TEST_F(Vst3Process, EngineParameterFromTheHostIsHeard)
{
    ASSERT_TRUE(inst->prepare(48000.0));
    const int32 fineTune = slotTitled(inst->controller, "Fine Tune");
    ASSERT_GE(fineTune, 0);
    const std::vector<float> plain = playA4(0.8);
    const double f0 = pitchOf(std::vector<float>(plain.begin() + 12000, plain.end()), 48000.0);
    releaseA4AndWait();

    // Fine tune 50 cents up, in the same block as the note.
    auto tune = owned(new ParameterChanges);
    tune->set(ParamID(fineTune), inst->controller->plainParamToNormalized(ParamID(fineTune), 50.0), 0);
    const std::vector<float> tuned = playA4(0.8, nullptr, tune);
    const double f1 = pitchOf(std::vector<float>(tuned.begin() + 12000, tuned.end()), 48000.0);
    EXPECT_NEAR(cents(f1, f0), 50.0, 3.0) << f0 << " -> " << f1;
    // The controller reads the value the engine now holds.
    EXPECT_NEAR(inst->controller->normalizedParamToPlain(ParamID(fineTune),
                                                         inst->controller->getParamNormalized(ParamID(fineTune))),
                50.0, 0.5);
}

// A host that only plays (no editor, no UI-thread call): the values the engine changes
// itself after a program change go out with that block's output parameter changes, as
// getParamNormalized answers them afterwards, and the component handler hears nothing.
TEST_F(Vst3Process, ProgramChangeAnsweredByTheEngineReachesTheHostInItsBlock)
{
    ASSERT_TRUE(inst->prepare(48000.0));
    const int32 bankPatch = slotTitled(inst->controller, "A: : Bank Patch");
    ASSERT_GE(bankPatch, 0);
    inst->handler->calls.clear();
    for (const int program : {5, 0, 9}) {
        SCOPED_TRACE(program);
        auto change = owned(new ParameterChanges);
        change->set(kFirstProgramChangeId, program / 127.0, 10);
        auto reported = owned(new ParameterChanges);
        inst->run(256, nullptr, change, nullptr, nullptr, reported);
        std::map<ParamID, ParamValue> last;
        for (const auto& queue : reported->queues)
            for (const auto& point : queue->points)
                last[queue->id] = point.second;
        ASSERT_FALSE(last.empty());
        for (const auto& [id, value] : last)
            EXPECT_NEAR(value, inst->controller->getParamNormalized(id), 1e-6) << id;
        ASSERT_EQ(last.count(ParamID(bankPatch)), 1u);
        EXPECT_NEAR(inst->controller->normalizedParamToPlain(ParamID(bankPatch), last[ParamID(bankPatch)]),
                    double(program), 0.01);
        // Handed over once: the blocks that follow report nothing more.
        auto later = owned(new ParameterChanges);
        for (int block = 0; block < 4; ++block)
            inst->run(256, nullptr, nullptr, nullptr, nullptr, later);
        EXPECT_TRUE(later->queues.empty());
    }
    EXPECT_TRUE(inst->handler->calls.empty());
}

}  // namespace

namespace {

TEST_F(Vst3Process, ProcessCallsNeitherAllocateNorLock)
{
    ASSERT_TRUE(inst->prepare(48000.0, 512));
    const int32 fineTune = slotTitled(inst->controller, "Fine Tune");
    ASSERT_GE(fineTune, 0);
    inst->run(512);
    // Everything a block can carry: notes out of order, proxies, an engine parameter,
    // bypass on and off, and a flood beyond the engine's event block.
    auto notes = owned(new EventList);
    for (int i = 0; i < ostinel::kMaxMidiEvents + 476; ++i)
        notes->noteOn(int16(40 + i % 40), 0.7f, (i * 7919) % 512);
    auto changes = owned(new ParameterChanges);
    changes->set(ParamID(fineTune), 0.6, 3);
    changes->set(kFirstControlChangeId + 7, 0.5, 9);
    changes->set(kFirstPitchBendId, 0.7, 1);
    changes->set(kFirstProgramChangeId, 0.1, 2);
    auto bypassOn = owned(new ParameterChanges);
    bypassOn->set(kBypassId, 1.0, 0);
    auto bypassOff = owned(new ParameterChanges);
    bypassOff->set(kBypassId, 0.0, 0);
    // The host's own buffers are made before the probe opens.
    inst->left.reserve(512);
    inst->right.reserve(512);
    const nuva_test::RealtimeCounts counts = nuva_test::countsDuring([&] {
        inst->run(512, notes, changes);
        inst->run(512, nullptr, bypassOn);
        inst->run(512, notes);
        inst->run(0, notes);
        inst->run(512, nullptr, bypassOff);
        inst->run(512);
    });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.yields, 0u);
}

}  // namespace

namespace {

// A block whose output bus has channels buffers (0 to 2), or no bus at all with
// channels < 0. The channel array is exactly as long as the host says, on the heap, so a
// read or write past it is caught by the sanitizers.
tresult runOnBus(Instance& inst, int32 frames, int32 channels, EventList* events, std::vector<float>* first)
{
    std::vector<std::vector<float>> buffers(size_t(std::max(channels, 0)), std::vector<float>(size_t(frames), 7.0f));
    std::unique_ptr<float*[]> pointers(new float*[size_t(std::max(channels, 1))]);
    for (size_t c = 0; c < buffers.size(); ++c)
        pointers[c] = buffers[c].data();
    AudioBusBuffers bus{};
    bus.numChannels = std::max(channels, 0);
    bus.channelBuffers32 = channels > 0 ? pointers.get() : nullptr;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numOutputs = channels < 0 ? 0 : 1;
    data.outputs = channels < 0 ? nullptr : &bus;
    data.inputEvents = events;
    const tresult result = inst.processor->process(data);
    if (first && !buffers.empty())
        first->insert(first->end(), buffers[0].begin(), buffers[0].end());
    return result;
}

}  // namespace

TEST_F(Vst3Process, OutputBusesWithFewerThanTwoChannelsAreSafeAndKeepTheirNotes)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    // A host that plays into a mono bus anyway hears the note, both channels mixed.
    auto on = owned(new EventList);
    on->noteOn(69, 0.8f, 0);
    std::vector<float> mono;
    EXPECT_EQ(runOnBus(*inst, 256, 1, on, &mono), kResultOk);
    for (int i = 0; i < 40; ++i)
        runOnBus(*inst, 256, 1, nullptr, &mono);
    EXPECT_GT(rms(std::vector<float>(mono.begin() + 4800, mono.end())), 1e-3);

    // Without any output, and with a block larger than the processor was set up for, the
    // note-off still reaches the engine.
    auto off = owned(new EventList);
    off->noteOff(69, 0);
    EXPECT_EQ(runOnBus(*inst, 256, -1, off, nullptr), kResultOk);
    std::vector<float> big;
    EXPECT_EQ(runOnBus(*inst, 4096, 1, nullptr, &big), kResultOk);
    for (float v : big)
        ASSERT_EQ(v, 0.0f);
    std::vector<float> tail;
    inst->render(int32(2.5 * 48000), tail);
    EXPECT_LT(rms(std::vector<float>(tail.end() - 24000, tail.end())), 1e-5);
}

TEST_F(Vst3Process, NotesPlayedWhileAnotherThreadSavesAndLoadsStateAllEnd)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    MemoryStream first;
    ASSERT_EQ(inst->component->getState(&first), kResultOk);
    const std::vector<uint8_t> saved = bytesOf(first);
    ASSERT_GT(saved.size(), 8u);

    // The other thread saves all the time and, for the first part, also loads. A load
    // may end what sounds; the saves of the last part leave any hanging note audible.
    std::atomic<bool> playing{true};
    std::atomic<bool> loading{true};
    std::atomic<int> loads{0};
    std::thread host([&] {
        for (int i = 0; playing.load(); ++i) {
            MemoryStream s;
            inst->component->getState(&s);
            if (loading.load() && i % 4 == 3 && inst->component->setState(streamOf(saved)) == kResultOk)
                ++loads;
        }
    });
    // Short notes on changing keys, each block starting one and ending the previous one,
    // at the pace of a real audio thread, until the other thread has loaded the state a
    // number of times.
    const auto period = std::chrono::microseconds(256 * 1000000 / 48000);
    auto due = std::chrono::steady_clock::now();
    int block = 0;
    int lastLoadBlock = 4000;
    for (; block < lastLoadBlock + 200; ++block) {
        if (loading.load() && block >= 100 && loads.load() >= 10) {
            loading = false;
            lastLoadBlock = block;
        }
        auto events = owned(new EventList);
        events->noteOn(int16(48 + block % 24), 0.8f, 10);
        if (block > 0)
            events->noteOff(int16(48 + (block - 1) % 24), 5);
        inst->run(256, events);
        due += period;
        std::this_thread::sleep_until(due);
    }
    auto last = owned(new EventList);
    last->noteOff(int16(48 + (block - 1) % 24), 0);
    inst->run(256, last);
    playing = false;
    host.join();
    EXPECT_GE(loads.load(), 10);

    std::vector<float> tail;
    inst->render(int32(3.0 * 48000), tail);
    EXPECT_LT(rms(std::vector<float>(tail.end() - 24000, tail.end())), 1e-5);
}

TEST_F(Vst3Process, SetProcessingNeitherWaitsNorAllocatesWhileAnotherThreadSavesAndLoads)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    MemoryStream first;
    ASSERT_EQ(inst->component->getState(&first), kResultOk);
    const std::vector<uint8_t> saved = bytesOf(first);
    const size_t logStart = nuva_test::pluginLogText("_VST3_").size();

    constexpr int kRounds = 300;
    int loads = 0;
    const nuva_test::AudioThreadRun run = nuva_test::runOnAudioThread(
        [&](nuva_test::RealtimeCounts& counts) {
            for (int round = 0; round < kRounds; ++round) {
                for (TBool state : {false, true}) {
                    tresult result = kResultFalse;
                    counts += nuva_test::countsDuring([&] { result = inst->processor->setProcessing(state); });
                    EXPECT_EQ(result, kResultOk);
                }
                inst->run(256);
            }
        },
        [&] {
            MemoryStream s;
            inst->component->getState(&s);
            loads += inst->component->setState(streamOf(saved)) == kResultOk ? 1 : 0;
        });
    EXPECT_GT(loads, 0);
    EXPECT_EQ(run.counts.allocations, 0u);
    EXPECT_EQ(run.counts.locks, 0u);
    EXPECT_EQ(run.counts.yields, 0u);

    // The next main-thread call writes the lines out, stamped with the audio thread; a line
    // the queue had no room for is counted in a warning.
    MemoryStream s;
    inst->component->getState(&s);
    EXPECT_EQ(nuva_test::infoLinesOfThread(nuva_test::pluginLogText("_VST3_").substr(logStart), run.thread,
                                           "setProcessing"),
              size_t(2 * kRounds));
}

// The engine reports all along (a program change in every block, a third of the blocks
// into a full output list and a third into one that refuses points) while the UI thread
// loads states in a loop, holding the instrument, and asks what hosts ask: process
// neither allocates, locks a mutex nor yields.
TEST_F(Vst3Process, ProcessNeitherAllocatesNorLocksWhileReportsFlowAndTheStateLoads)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    MemoryStream first;
    ASSERT_EQ(inst->component->getState(&first), kResultOk);
    const std::vector<uint8_t> saved = bytesOf(first);

    // What the host hands in is made beforehand, as is its output list.
    constexpr int kBlocks = 800;
    std::vector<IPtr<ParameterChanges>> programs;
    std::vector<IPtr<EventList>> notes;
    for (int b = 0; b < kBlocks; ++b) {
        programs.push_back(owned(new ParameterChanges));
        programs.back()->set(kFirstProgramChangeId, double(b % 32) / 127.0, b % 200);
        notes.push_back(owned(new EventList));
        notes.back()->noteOn(int16(48 + b % 24), 0.7f, 30);
        notes.back()->noteOff(int16(48 + (b + 12) % 24), 90);
    }
    IPtr<OutputList> out = owned(new OutputList);
    inst->left.reserve(256);
    inst->right.reserve(256);

    int loads = 0;
    size_t reported = 0;
    const nuva_test::AudioThreadRun run = nuva_test::runOnAudioThread(
        [&](nuva_test::RealtimeCounts& counts) {
            for (int b = 0; b < kBlocks; ++b) {
                out->startBlock(b % 3 == 0 ? Refusal::NewParameters : b % 3 == 1 ? Refusal::Points : Refusal::Nothing);
                counts += nuva_test::countsDuring([&] { inst->run(256, notes[size_t(b)], programs[size_t(b)], nullptr, nullptr, out); });
                reported += out->values().size();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        },
        [&] {
            loads += inst->component->setState(streamOf(saved)) == kResultOk ? 1 : 0;
            inst->controller->getParameterCount();
        });
    EXPECT_GT(loads, 0);
    EXPECT_GT(reported, 0u);
    EXPECT_EQ(run.counts.allocations, 0u);
    EXPECT_EQ(run.counts.locks, 0u);
    EXPECT_EQ(run.counts.yields, 0u);
}

TEST_F(Vst3Process, LinesTheAudioThreadQueuedReachTheLogAtTheControllersNextUiCall)
{
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    const size_t logStart = nuva_test::pluginLogText("_VST3_").size();
    const nuva_test::AudioThreadRun run = nuva_test::runOnAudioThread(
        [&](nuva_test::RealtimeCounts&) {
            inst->processor->setProcessing(false);
            inst->processor->setProcessing(true);
            inst->run(256);
        },
        [] {});
    // A host that only plays still hands the block's values to the controller on its UI
    // thread; that call is enough to write the queued lines out.
    const ParamID id = 0;
    inst->controller->setParamNormalized(id, inst->controller->getParamNormalized(id));
    EXPECT_EQ(nuva_test::infoLinesOfThread(nuva_test::pluginLogText("_VST3_").substr(logStart), run.thread,
                                           "setProcessing"),
              2u);
}
