// The real chain: wrapper -> stand-in engine -> engine plug-in library, found through
// the two system-level configurations of a private /opt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "EngineHost.h"
#include "LogCapture.h"
#include "ProductSandbox.h"
#include "WhileHeld.h"
#include "ostinel/EngineEvents.h"
#include "wrapper/LUMOWrapper.h"
#include "wrapper/LUMOWrapperHolder.h"

using standin_test::cents;
using standin_test::frequency;
using standin_test::RecordingHost;
using standin_test::rms;

namespace {

// Loads the wrapper the way a front-end does, inside a private /opt that holds both system-level
// configurations, and checks the whole chain down to the engine plug-in library. Each test gets
// its wrapper from load(), which may register a recording host before init_internal so that
// loading already sees it. play() then drives processBlock one block at a time and appends every
// block's output. kDescriptor is shared by every test and passed by address to each load. The
// tests cover the loading log, reuse of an engine already in memory, pitch through both process
// paths, rate changes on another thread, the parameter cache's change flags, host callbacks, state
// chunks and the holder's unloading.
const ostinel::ProductDescriptor kDescriptor = ostinel::makeNuvaDescriptor();

class Chain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty answer means the private /opt is in place with complete configurations;
        // otherwise the test is skipped rather than run against the real /opt.
        const std::string why = m_sandbox.enter(nuva_test::ProductConfig::Complete);
        if (!why.empty()) {
            GTEST_SKIP() << "no private /opt: " << why;
        }
    }

    // A wrapper of the front-end kind, loaded as the front-end loads it.
    static std::unique_ptr<varnel::LUMOWrapper> load(ostinel::WrapperKind kind = ostinel::CLAP,
                                                     RecordingHost* host = nullptr)
    {
        auto w = std::make_unique<varnel::LUMOWrapper>(ostinel::callerIdentifier(kind));
        if (host != nullptr) {
            w->setHostCallback(&RecordingHost::callback, host, ostinel::kHostFlagsController);
        }
        // EXPECT rather than ASSERT because this helper returns a value; a failed load is recorded
        // and the wrapper is still returned, so callers check isLoaded themselves.
        EXPECT_TRUE(w->init_internal(44100, 1024, &kDescriptor, false));
        return w;
    }

    static int32_t slotNamed(varnel::LUMOWrapper& w, const std::string& name)
    {
        // Scans every slot in order and returns the first whose name matches exactly; slots
        // without info or without a name are passed over, and -1 means none matched.
        for (uint16_t s = 0; s < ostinel::kParameterSlots; ++s) {
            ParameterInfo* info = nullptr;
            if (w.getParameterInfo(s, &info) && info != nullptr && info->name != nullptr && name == info->name) {
                return s;
            }
        }
        return -1;
    }

    nuva_test::ProductSandbox m_sandbox;
};

// Renders seconds of audio through processBlock, with the events in the first block.
void play(varnel::LUMOWrapper& w, int32_t rate, int32_t block, double seconds,
          const std::vector<ostinel::EngineMidiEvent>& events, std::vector<float>& left, std::vector<float>& right,
          ostinel::TransportInfo* transport = nullptr)
{
    // One event block is reused for every rendered block; its count is reset each time so the
    // events land in the first block only.
    auto midi = std::make_unique<ostinel::EngineMidiEventBlock>();
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    float* outs[2] = {l.data(), r.data()};
    // Truncates to whole blocks, so the tail is dropped: 1.0 s at 44100 Hz in blocks of 512 gives
    // 86 blocks, or 44032 frames.
    const int blocks = int(seconds * rate / block);
    for (int b = 0; b < blocks; ++b) {
        midi->count = 0;
        if (b == 0 && !events.empty()) {
            // Sorts a copy, so callers may pass note-ons and note-offs in any order, as
            // holdWithALongBlock does.
            std::vector<ostinel::EngineMidiEvent> sorted = events;
            ostinel::sortMidiEvents(sorted.data(), sorted.size());
            ostinel::appendMidiEvents(*midi, sorted.data(), sorted.size());
        }
        if (transport != nullptr) {
            // The transport is brought up to date before each block and moved on by one block
            // afterwards, so the engine sees a position that advances steadily.
            transport->update(int16_t(block), 0, nullptr, 1, double(rate));
        }
        w.processBlock(nullptr, outs, midi.get(), block, transport);
        if (transport != nullptr) {
            transport->songPositionSamples += block;
            transport->ppqPosition += transport->blockLength;
        }
        // Appends to whatever the caller's vectors already hold; callers clear them when they want
        // only the new audio.
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
}

ostinel::EngineMidiEvent midiEvent(uint8_t status, uint8_t d1, uint8_t d2, int32_t offset)
{
    ostinel::EngineMidiEvent e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.sampleOffset = offset;
    return e;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // rfind starting at position 0 can only match at the very start, so this is a prefix test.
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

TEST_F(Chain, LoadsFromTheTwoConfigurations)
{
    // Started before loading so that every line the load writes is captured.
    LogCapture log;
    const std::unique_ptr<varnel::LUMOWrapper> w = load(ostinel::VST3);
    ASSERT_TRUE(w->isLoaded());
    EXPECT_EQ(w->baseFolder(), nuva_test::productFolder());
    EXPECT_EQ(w->secondFolder(), "/NOCLUE");
    EXPECT_STREQ(w->engineDetails(), "Ostinel stand-in 1.0");

    const ostinel::EngineCreateInfo& c = w->creationRecord();
    EXPECT_EQ(c.kindA, kDescriptor.kindA);
    EXPECT_EQ(c.kindB, kDescriptor.kindB);
    EXPECT_EQ(c.callerIdentifier, ostinel::callerIdentifier(ostinel::VST3));
    EXPECT_STREQ(c.baseDir, nuva_test::productFolder().c_str());
    EXPECT_EQ(c.secondConstant, ostinel::kSecondCallerConstant);
    EXPECT_STREQ(c.secondPath, "/NOCLUE");
    EXPECT_EQ(w->productRecord().slotCount, ostinel::kParameterSlots);

    const std::string engine = nuva_test::enginePath();
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 5u) << log.text();
    EXPECT_EQ(lines[0], "I:Trying to dlopen: *" + engine + "*");
    // Which line comes second depends on whether an earlier test in this process already left the
    // engine library loaded, so both are accepted.
    EXPECT_TRUE(lines[1] == "I:" + engine + " Was not yet in memory" ||
                lines[1] == "W:" + engine + " WAS STILL IN MEMORY?")
        << lines[1];
    EXPECT_TRUE(log.has("I:queried details: Ostinel stand-in 1.0"));
    EXPECT_TRUE(log.has("I:1,Ostinel stand-in 1.0,Six-operator FM synthesizer, two layers, sixteen voices each"))
        << log.text();
    EXPECT_TRUE(log.has("I:ProductId:1(Varnel Audio Systems - koravenix NUVA) slots:1024, url:"
                        "https://varnel.example/koravenix-nuva"))
        << log.text();
    // Loading must not log at error level anywhere.
    for (const std::string& line : lines) {
        EXPECT_FALSE(startsWith(line, "E:")) << line;
    }
}

TEST_F(Chain, InstallFolderWrittenWithBackslashes)
{
    std::string folder = nuva_test::productFolder();
    // The same install folder written with Windows separators must still resolve to the
    // forward-slash path.
    std::replace(folder.begin(), folder.end(), '/', '\\');
    ASSERT_TRUE(nuva_test::ProductSandbox::writeSystemConfig(nuva_test::kProductConfigName, nuva_test::kBaseDirKey, folder));
    const std::unique_ptr<varnel::LUMOWrapper> w = load();
    EXPECT_TRUE(w->isLoaded());
    EXPECT_EQ(w->baseFolder(), nuva_test::productFolder());
}

TEST_F(Chain, SecondInstanceReusesTheLoadedEngine)
{
    const std::unique_ptr<varnel::LUMOWrapper> first = load(ostinel::VST3);
    // The first wrapper loads before capture starts, so only the second load's lines are checked
    // for the still-in-memory warning.
    LogCapture log;
    const std::unique_ptr<varnel::LUMOWrapper> second = load(ostinel::CLAP);
    ASSERT_TRUE(first->isLoaded());
    ASSERT_TRUE(second->isLoaded());
    // Both wrappers share the library but each holds its own engine instance.
    EXPECT_NE(first->engineHandle(), second->engineHandle());
    EXPECT_TRUE(log.has("W:" + nuva_test::enginePath() + " WAS STILL IN MEMORY?")) << log.text();

    // Loading again through one wrapper replaces its instance.
    std::string error;
    const std::string folder = nuva_test::productFolder();
    // Reloads at 48000 Hz in blocks of 256 on an already loaded wrapper.
    EXPECT_TRUE(second->loadEngine(48000, 256, kDescriptor.kindA, kDescriptor.kindB, error, nuva_test::enginePath().c_str(), folder.c_str(), "/NOCLUE"))
        << error;
    EXPECT_TRUE(second->isLoaded());
    for (const std::string& line : log.lines()) {
        EXPECT_FALSE(startsWith(line, "E:")) << line;  // the replaced instance went without an error
    }
}

struct RateCase {
    int32_t rate;
    int32_t block;
};

class ChainA4 : public Chain, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ChainA4, ThroughProcessBlockWithinThreeCentsAndSilentAfterRelease)
{
    const std::unique_ptr<varnel::LUMOWrapper> w = load(ostinel::VST3);
    // Rate and block come from the instantiation below: 44100/512 and 48000/256.
    const auto [rate, block] = GetParam();
    ostinel::LatencyInfo latency;
    ASSERT_TRUE(w->setAudioConfig(rate, block, 0, 2));
    ASSERT_TRUE(w->startProcessing(rate, block, false, &latency));
    EXPECT_GE(latency.latency, 0);

    // The host's transport travels with every block.
    ostinel::TransportInfo transport;
    transport.playing = 1;
    std::vector<float> left, right;
    // A4 (key 69) at velocity 100, placed 7 frames into the first block.
    play(*w, rate, block, 1.0, {midiEvent(0x90, 69, 100, 7)}, left, right, &transport);
    const size_t r = size_t(rate);
    // Measures from a quarter second to one second, skipping the note's onset: at 44100 Hz that is
    // frames 11025 to 44100.
    ASSERT_GT(rms(left, r / 4, r), 0.01);
    const double f = frequency(left, r / 4, left.size(), rate);
    EXPECT_LT(std::fabs(cents(f, 440.0)), 3.0) << "played " << f << " Hz";
    // Both channels must carry identical samples.
    EXPECT_EQ(left, right);

    std::vector<float> after, unused;
    play(*w, rate, block, 1.5, {midiEvent(0x80, 69, 0, 0)}, after, unused, &transport);
    // Only the last half second after the note-off is measured: at 44100 Hz, 1.5 s gives 129
    // blocks or 66048 frames, and frames 44100 onward must be near silent.
    EXPECT_LT(rms(after, r, after.size()), 1e-4);

    // The same note as a 32-byte engine event through the version 2 record.
    auto buffer = std::make_unique<ostinel::EngineEventBuffer>();
    ostinel::EngineEvent on;
    on.kind = ostinel::EVENT_NOTE_ON;
    on.id = 69;
    on.value = 0.8f;
    on.noteId = 69;
    on.sampleOffset = 3;
    std::vector<float> l(static_cast<size_t>(block)), rr(static_cast<size_t>(block)), v2;
    float* outs[2] = {l.data(), rr.data()};
    ostinel::EngineProcessInfo info;
    info.version = 2;
    info.events = buffer.get();
    info.outputs = outs;
    info.transport = &transport;
    info.frames = block;
    // rate / block blocks make just under one second, and the event goes into the first block
    // only.
    for (int b = 0; b < rate / block; ++b) {
        buffer->count = 0;
        if (b == 0) {
            ASSERT_TRUE(ostinel::appendEngineEvent(*buffer, on));
        }
        w->processBlockV2(&info);
        v2.insert(v2.end(), l.begin(), l.end());
    }
    const double f2 = frequency(v2, r / 4, v2.size(), rate);
    EXPECT_LT(std::fabs(cents(f2, 440.0)), 3.0) << "played " << f2 << " Hz";
    EXPECT_TRUE(w->stopProcessing());
}

// Instances are named after their rate, so the suite shows 44100 and 48000.
INSTANTIATE_TEST_SUITE_P(Rates, ChainA4, ::testing::Values(RateCase{44100, 512}, RateCase{48000, 256}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// A block long enough to hold the instrument while another thread asks for a new rate,
// with every voice sounding so that rendering it takes its full time.
void holdWithALongBlock(varnel::LUMOWrapper& w)
{
    // One block 30 s long: play() works out 30 * 44100 / kFrames, exactly one block.
    constexpr int32_t kFrames = 44100 * 30;
    std::vector<ostinel::EngineMidiEvent> chord;
    // Sixteen keys, 48 to 63, each held until the last frame of the block so that every voice
    // sounds for the whole render.
    for (uint8_t key = 48; key < 64; ++key) {
        chord.push_back(midiEvent(0x90, key, 100, 0));
        chord.push_back(midiEvent(0x80, key, 0, kFrames - 1));
    }
    std::vector<float> left, right;
    play(w, 44100, kFrames, 30.0, chord, left, right);
}

// The front-ends' rate changes, asked for from a thread other than the one that created
// the instance while the audio thread holds the instrument: each ends at the new rate or
// reports a failure, never success at the old rate. The VST3 set-up (configuration, then
// start) may wait and must apply the rate.
struct RateChange {
    const char* name;
    // True only where the change must succeed; the others may report failure instead.
    bool mayWait;
    bool (*change)(varnel::LUMOWrapper& w, int32_t rate, int32_t block);
};

TEST_F(Chain, ARateChangeWhileTheInstrumentIsHeldEndsAtTheNewRateOrFails)
{
    const RateChange changes[] = {
        {"startProcessing", false,
         [](varnel::LUMOWrapper& w, int32_t rate, int32_t block) {
             return w.startProcessing(rate, block, false, nullptr);
         }},
        {"setAudioConfig then startProcessing", true,
         [](varnel::LUMOWrapper& w, int32_t rate, int32_t block) {
             return w.setAudioConfig(rate, block, 0, 2) && w.startProcessing(rate, block, false, nullptr);
         }},
    };
    for (const RateChange& c : changes) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<varnel::LUMOWrapper> w = load(ostinel::VST3);
        // The instrument starts at 44100 Hz, so a successful change to 48000 Hz can be told apart.
        ASSERT_TRUE(w->startProcessing(44100, 512, false, nullptr));
        bool changed = false;
        // The first action holds the instrument on one thread while the second asks for the new
        // rate; a false result means the block finished before the request was made.
        ASSERT_TRUE(nuva_test::actWhileBusy([&] { holdWithALongBlock(*w); },
                                            [&] { changed = c.change(*w, 48000, 512); }))
            << "the block ended before the new rate was asked for";
        if (c.mayWait) {
            EXPECT_TRUE(changed);
        }
        // Played at the rate the wrapper answered for, A4 is in tune.
        const int32_t rate = changed ? 48000 : 44100;
        std::vector<float> left, right;
        // This second lets the chord ring out; left is then cleared so that only the new note is
        // measured.
        play(*w, rate, 512, 1.0, {}, left, right);  // the chord's release
        left.clear();
        play(*w, rate, 512, 1.0, {midiEvent(0x90, 69, 100, 0)}, left, right);
        const double f = frequency(left, size_t(rate) / 4, left.size(), rate);
        EXPECT_LT(std::fabs(cents(f, 440.0)), 3.0) << "played " << f << " Hz at " << rate << " Hz";
    }
}

TEST_F(Chain, ParametersSetNormalisedReadBackAndChangedOnce)
{
    const std::unique_ptr<varnel::LUMOWrapper> w = load(ostinel::VST3);
    const int32_t slot = slotNamed(*w, "A:OP1 EnvLevel2");
    ASSERT_GE(slot, 0);
    ParameterInfo* info = nullptr;
    ASSERT_TRUE(w->getParameterInfo(uint16_t(slot), &info));
    ASSERT_NE(info, nullptr);

    bool changed = true;
    // The first read primes the cache, and its change flag is ignored.
    w->getParameter(uint16_t(slot), true, &changed);  // the cache learns the starting value

    w->setParameter(uint16_t(slot), true, 0.25f);
    float plain = 0.25f;
    // unpack01 turns the normalised 0.25 into the parameter's plain value in place, which is what
    // a plain read must return.
    info->unpack01(plain);
    EXPECT_EQ(w->getParameter(uint16_t(slot), false, &changed), plain);
    EXPECT_FALSE(changed) << "the value the wrapper set is no change";
    // Read back normalised: the set value on the parameter's step grid.
    float normalised = plain;
    info->pack01(normalised);
    // The tolerance is half a step of the plain range; a range of 100, for instance, allows 0.005.
    EXPECT_NEAR(normalised, 0.25f, 0.5f / (info->max - info->min));
    EXPECT_EQ(w->getParameter(uint16_t(slot), true, &changed), normalised);

    // A change the wrapper did not make is reported once.
    float other = 0.75f;
    info->unpack01(other);
    // Set with a plain value through the selector path, so the cache did not make this change and
    // must report it.
    w->setParameterWithSelectors(uint16_t(slot), 0, 0, other);
    EXPECT_NEAR(w->getParameter(uint16_t(slot), true, &changed), 0.75f, 0.5f / (info->max - info->min));
    EXPECT_TRUE(changed);
    // The change is reported only once: a second read clears it.
    w->getParameter(uint16_t(slot), true, &changed);
    EXPECT_FALSE(changed);

    // Slots beyond the count are not touched.
    w->setParameter(ostinel::kParameterSlots, true, 1.0f);
    EXPECT_EQ(w->getParameter(ostinel::kParameterSlots, true, &changed), 0.0f);
    EXPECT_FALSE(changed);
}

TEST_F(Chain, FrontEndCallbackIsRegisteredAtLoadingAndCanBeRemoved)
{
    RecordingHost host;
    const std::unique_ptr<varnel::LUMOWrapper> w = load(ostinel::CLAP, &host);
    ASSERT_TRUE(w->isLoaded());
    // The flags given at loading are what the wrapper recorded.
    EXPECT_EQ(w->hostCallbackRecord().flags, ostinel::kHostFlagsController);

    // A state load is announced to the registered host.
    void* data = nullptr;
    const int32_t size = w->getState(&data);
    ASSERT_GT(size, 0);
    // The bytes are copied so that both later setState calls use the same chunk.
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    ASSERT_EQ(w->setState(chunk.data(), size), 0);
    w->getParameter(0, true, nullptr);  // a main-thread call delivers what is waiting
    EXPECT_GE(host.count(ostinel::HOST_PARAMETERS_CHANGED), 1u);

    // A later registration replaces nothing: both hosts hear the next load.
    RecordingHost other;
    w->registerHostCallback(&RecordingHost::callback, &other, ostinel::kHostFlagsController);
    // The record shows the most recent registration.
    EXPECT_EQ(w->hostCallbackRecord().user, &other);
    EXPECT_EQ(w->unregisterHostCallback(&RecordingHost::callback, &host), 0);
    // Removing the same host a second time fails, because it is already gone.
    EXPECT_NE(w->unregisterHostCallback(&RecordingHost::callback, &host), 0);  // no longer registered
    const size_t before = host.count(ostinel::HOST_PARAMETERS_CHANGED);
    ASSERT_EQ(w->setState(chunk.data(), size), 0);
    w->getParameter(0, true, nullptr);
    // The removed host hears nothing more, while the remaining one still does.
    EXPECT_EQ(host.count(ostinel::HOST_PARAMETERS_CHANGED), before);
    EXPECT_GE(other.count(ostinel::HOST_PARAMETERS_CHANGED), 1u);
}

TEST_F(Chain, StateMovesIntoAFreshInstanceAndBadChunksChangeNothing)
{
    const std::unique_ptr<varnel::LUMOWrapper> a = load(ostinel::VST3);
    const int32_t slot = slotNamed(*a, "A:OP1 EnvLevel2");
    ASSERT_GE(slot, 0);
    // The value is set on the source instance before its state is taken.
    a->setParameter(uint16_t(slot), true, 0.5f);
    void* data = nullptr;
    const int32_t size = a->getState(&data);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    const std::unique_ptr<varnel::LUMOWrapper> b = load(ostinel::CLAP);
    ASSERT_EQ(b->setState(chunk.data(), size), 0);
    bool changed = true;
    // The first read after a load reports what the load's cache refresh stored.
    const float expected = a->getParameter(uint16_t(slot), true, nullptr);
    EXPECT_NEAR(expected, 0.5f, 0.01f);
    EXPECT_EQ(b->getParameter(uint16_t(slot), true, &changed), expected);
    EXPECT_FALSE(changed);
    for (uint16_t s = 0; s < ostinel::kParameterSlots; ++s) {
        ASSERT_EQ(a->getParameter(s, false, nullptr), b->getParameter(s, false, nullptr)) << s;
    }
    void* again = nullptr;
    const int32_t againSize = b->getState(&again);
    // A chunk taken from the restored instance is byte for byte the chunk that was loaded.
    ASSERT_EQ(againSize, size);
    EXPECT_EQ(std::memcmp(again, chunk.data(), size_t(size)), 0);

    // Truncated, garbage and empty chunks: an error, and every value stays.
    std::vector<float> before;
    for (uint16_t s = 0; s < ostinel::kParameterSlots; ++s) before.push_back(b->getParameter(s, false, nullptr));
    std::vector<uint8_t> garbage(static_cast<size_t>(size));
    // A byte pattern that is not a valid chunk: 7, 138, 13 and so on, i * 131 + 7 taken modulo
    // 256.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
    // Half the chunk, then garbage of full length, then zero length; each must be refused.
    EXPECT_NE(b->setState(chunk.data(), size / 2), 0);
    EXPECT_NE(b->setState(garbage.data(), size), 0);
    EXPECT_NE(b->setState(chunk.data(), 0), 0);
    for (uint16_t s = 0; s < ostinel::kParameterSlots; ++s) {
        // After the refused loads every plain value is as before and no slot reports a change.
        ASSERT_EQ(b->getParameter(s, false, &changed), before[s]) << s;
        ASSERT_FALSE(changed) << s;
    }
}

TEST_F(Chain, HolderDestroysItsWrapperAndUnloads)
{
    LogCapture log;
    {
        varnel::LUMOWrapperHolder holder;
        // The holder takes ownership of the released wrapper.
        holder.replaceWrapper(load(ostinel::CLAP).release());
        auto* transport = new ostinel::TransportInfo;
        transport->update(256, 0, nullptr, 1, 44100.0);
        // The transport is handed to the holder as a raw pointer.
        holder.replaceTransport(transport);
        ASSERT_TRUE(holder.wrapper->isLoaded());
    }
    // When the holder goes out of scope, destroying the wrapper must close the engine library,
    // which shows up as this log line.
    EXPECT_TRUE(log.has("I:LUMOWrapper::destroyEngine() calling dlclose(m_hEngineSO)")) << log.text();
}
