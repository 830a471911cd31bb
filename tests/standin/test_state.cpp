// Saving and restoring the whole instrument, state files and bank files, and the host
// notifications that go with changes the instrument makes itself.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "BankFile.h"
#include "EngineHost.h"
#include "StandinEngine.h"
#include "StateChunk.h"
#include "TempFolder.h"

using namespace standin_test;

namespace {

std::vector<uint8_t> chunkOf(EngineInstance& e)
{
    void* data = nullptr;
    int32_t size = -1;
    EXPECT_EQ(e.call(ENGINE_GET_CHUNK, &data, &size), 0);
    if (data == nullptr || size <= 0)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

standin::StateImage imageOf(EngineInstance& e)
{
    const std::vector<uint8_t> chunk = chunkOf(e);
    standin::StateImage image;
    std::string why;
    EXPECT_TRUE(standin::decodeState(chunk.data(), chunk.size(), image, why)) << why;
    return image;
}

int32_t loadFile(EngineInstance& e, const std::string& path)
{
    return e.call(ENGINE_LOAD_STATE_FILE, const_cast<char*>(path.c_str()));
}

// The test bank into bank 0, through a bank file.
void loadTestBank(EngineInstance& e)
{
    const TempFolder files;
    const std::string path = files / "test.syx";
    writeFile(path, bankDump());
    ASSERT_EQ(loadFile(e, path), 0);
}

// A created instance with the test bank and a recording host, started at 48 kHz.
void startWithTestBank(EngineInstance& e)
{
    ASSERT_EQ(e.createResult, 0);
    ASSERT_NO_FATAL_FAILURE(loadTestBank(e));
    ASSERT_EQ(e.registerHost(), 0);
    e.start(48000, 256);
}

// Bank 0's names as its text block lists them.
size_t namesInBank(const standin::StateImage& image, int bank)
{
    size_t n = 0;
    for (int v = 1; v <= 32; ++v) {
        char name[16];
        std::snprintf(name, sizeof name, "TEST %02d", v);
        n += image.texts[size_t(bank)] && image.texts[size_t(bank)]->find(name) != std::string::npos;
    }
    return n;
}

class BankFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(BankFiles, LoadThroughLoadStateFileAndNameTheir32Patches)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.registerHost(), 0);
        const std::string extension = GetParam();
        const TempFolder files;
        const std::string path = files / ("bank." + extension);
        writeFile(path, extension == "mid" ? bankMidiFile() : bankDump());
        ASSERT_EQ(loadFile(e, path), 0);
        const standin::StateImage image = imageOf(e);
        EXPECT_EQ(namesInBank(image, 0), 32u);
        EXPECT_EQ(namesInBank(image, 1), 0u);
        ASSERT_TRUE(image.banks[0]);
        EXPECT_EQ(std::memcmp(image.banks[0]->data() + offsetof(PatchRecord, name), "TEST 01   ", PatchRecord::kNameLength), 0);
        EXPECT_EQ(e.host.count(HOST_PARAMETERS_CHANGED), 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, BankFiles, ::testing::Values("syx", "SYX", "mid"));

TEST(State, BadFilesLoadNothing)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.registerHost(), 0);
        const std::vector<uint8_t> before = chunkOf(e);
        const TempFolder files;
        const std::string garbage = files / "garbage.syx";
        writeFile(garbage, std::vector<uint8_t>(300, 0x55));
        EXPECT_NE(loadFile(e, garbage), 0);
        ASSERT_EQ(e.host.count(HOST_LOG_MESSAGE), 1u);  // the instrument's reason, as an error
        for (const HostCall& c : e.host.calls) {
            if (c.op == HOST_LOG_MESSAGE) {
                EXPECT_EQ(c.i1, 2);  // severity: error
            }
        }
        EXPECT_NE(loadFile(e, files / "missing.syx"), 0);
        EXPECT_NE(loadFile(e, files.path()), 0);  // a folder
        EXPECT_NE(e.call(ENGINE_LOAD_STATE_FILE, nullptr), 0);
        const std::string state = files / "garbage.state";
        writeFile(state, std::vector<uint8_t>(64, 0x12));
        EXPECT_NE(loadFile(e, state), 0);
        standin::StateImage a, b;
        std::string why;
        const std::vector<uint8_t> after = chunkOf(e);
        ASSERT_TRUE(standin::decodeState(before.data(), before.size(), a, why));
        ASSERT_TRUE(standin::decodeState(after.data(), after.size(), b, why));
        EXPECT_EQ(a.banks, b.banks);
        EXPECT_EQ(a.parameters, b.parameters);
    });
}

// A state saved from an edited instance and loaded into a fresh one gives the same banks
// and parameter values, and sounds the same.
TEST(State, RoundTripsIntoAFreshInstance)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        std::vector<uint8_t> chunk;
        standin::StateImage saved;
        std::vector<float> reference, unused;
        {
            EngineInstance a(lib, baseDir);
            ASSERT_EQ(a.createResult, 0);
            ASSERT_NO_FATAL_FAILURE(loadTestBank(a));
            a.start(48000, 256);
            std::vector<EngineMidiEvent> program = {midiEvent(0xC0, 7, 0)};
            ASSERT_EQ(a.blockV1(256, program), 0);
            ASSERT_EQ(a.set(a.slotNamed("A:OP1 EnvLevel2"), 70.0f), 0);
            ASSERT_EQ(a.set(a.slotNamed("Fine Tune"), 12.5f), 0);
            ASSERT_EQ(a.set(a.slotNamed("B:OP1 EnvLevel2"), 50.0f), 0);
            std::vector<float> l, r;
            a.play(0.05, l, r);
            chunk = chunkOf(a);
            saved = imageOf(a);
            a.play(0.5, reference, unused, {noteOn(60, 0.9f)});
        }
        ASSERT_FALSE(chunk.empty());
        EngineInstance b(lib, baseDir);
        ASSERT_EQ(b.createResult, 0);
        ASSERT_EQ(b.registerHost(), 0);
        ASSERT_EQ(b.call(ENGINE_SET_CHUNK, chunk.data(), nullptr, int32_t(chunk.size())), 0);
        EXPECT_EQ(b.host.count(HOST_PARAMETERS_CHANGED), 1u);
        const standin::StateImage restored = imageOf(b);
        EXPECT_EQ(restored.banks, saved.banks);
        EXPECT_EQ(restored.parameters, saved.parameters);
        EXPECT_EQ(restored.routing, saved.routing);
        EXPECT_EQ(b.get(b.slotNamed("A: Bank Patch")), 7.0f);
        EXPECT_EQ(b.get(b.slotNamed("Fine Tune")), 12.5f);
        EXPECT_EQ(namesInBank(restored, 0), 32u);

        b.start(48000, 256);
        std::vector<float> l, r;
        b.play(0.05, l, r);
        std::vector<float> played;
        b.play(0.5, played, unused, {noteOn(60, 0.9f)});
        ASSERT_EQ(played.size(), reference.size());
        const double f1 = frequency(reference, 4800, reference.size(), 48000);
        const double f2 = frequency(played, 4800, played.size(), 48000);
        EXPECT_LT(std::fabs(cents(f2, f1)), 1.0) << f1 << " " << f2;
        EXPECT_NEAR(rms(played, 4800, played.size()), rms(reference, 4800, reference.size()), 0.01);
    });
}

// Truncated, garbage, empty and foreign chunks are refused and leave everything as it was.
TEST(State, MalformedChunksChangeNothing)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.set(e.slotNamed("A:OP1 EnvLevel2"), 33.0f), 0);
        const std::vector<uint8_t> good = chunkOf(e);
        ASSERT_EQ(e.set(e.slotNamed("A:OP1 EnvLevel2"), 44.0f), 0);
        const std::vector<uint8_t> before = chunkOf(e);

        standin::StateImage foreign;
        std::string why;
        ASSERT_TRUE(standin::decodeState(good.data(), good.size(), foreign, why));
        foreign.product = "com.varnel.Emulator.OTHER";
        const std::vector<uint8_t> foreignChunk = standin::encodeState(foreign);
        std::vector<uint8_t> newer = good;
        newer[4] = uint8_t(standin::kStateVersion + 1);  // the format version's low byte
        std::vector<uint8_t> badValue = good;
        const float nan = NAN;
        std::memcpy(badValue.data() + good.size() - 4, &nan, 4);  // ends inside a section
        std::vector<uint8_t> garbage(good.size(), 0xA5);

        struct Case {
            const char* what;
            const void* data;
            int32_t size;
        };
        const std::vector<Case> cases = {
            {"truncated", good.data(), int32_t(good.size()) - 1},
            {"header only", good.data(), 16},
            {"empty", good.data(), 0},
            {"null", nullptr, 100},
            {"garbage", garbage.data(), int32_t(garbage.size())},
            {"foreign", foreignChunk.data(), int32_t(foreignChunk.size())},
            {"newer version", newer.data(), int32_t(newer.size())},
            {"oversized", good.data(), int32_t(standin::kMaxChunkSize + 1)},
        };
        for (const Case& c : cases) {
            EXPECT_NE(e.call(ENGINE_SET_CHUNK, const_cast<void*>(c.data), nullptr, c.size), 0) << c.what;
            EXPECT_EQ(chunkOf(e), before) << c.what;
        }
        EXPECT_EQ(e.call(ENGINE_SET_CHUNK, const_cast<uint8_t*>(good.data()), nullptr, int32_t(good.size())), 0);
        EXPECT_EQ(e.get(e.slotNamed("A:OP1 EnvLevel2")), 33.0f);
        EXPECT_NE(e.call(ENGINE_GET_CHUNK, nullptr, nullptr), 0);
    });
}

// A state file of the engine's own format loads through LOAD_STATE_FILE.
TEST(State, OwnStateFilesLoad)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance a(lib, baseDir);
        ASSERT_EQ(a.createResult, 0);
        ASSERT_EQ(a.set(a.slotNamed("A:OP1 EnvLevel2"), 21.0f), 0);
        const TempFolder files;
        const std::string path = files / "saved.ostinel";
        writeFile(path, chunkOf(a));
        EngineInstance b(lib, baseDir);
        ASSERT_EQ(b.createResult, 0);
        ASSERT_EQ(loadFile(b, path), 0);
        EXPECT_EQ(b.get(b.slotNamed("A:OP1 EnvLevel2")), 21.0f);
    });
}

EngineEvent programChange(int program)
{
    EngineEvent p;
    p.kind = EVENT_RAW_MIDI;
    p.midi[0] = 0xC0;
    p.midi[1] = uint8_t(program);
    p.midi[3] = 1;
    return p;
}

// A program change is made by the instrument itself: the host hears of the bank-patch
// values before the audio call that made them returns, once, with the engine's records;
// later calls of any kind deliver nothing more.
TEST(Notifications, InstrumentChangesReachTheHostBeforeTheBlockReturns)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.registerHost(), 0);
        e.start(48000, 256);
        const int32_t bankA = e.slotNamed("A: Bank Patch");
        const int32_t bankB = e.slotNamed("B: Bank Patch");
        e.host.calls.clear();
        ASSERT_EQ(e.blockV2(256, {programChange(9)}), 0);
        EXPECT_EQ(e.get(bankA), 9.0f);
        size_t a = 0, b = 0;
        for (const HostCall& c : e.host.calls) {
            if (c.op != HOST_PARAMETER_VALUE)
                continue;
            EXPECT_EQ(c.i1, 0);
            ASSERT_NE(c.p1, nullptr);
            EXPECT_EQ(c.p1, e.info(c.i2));
            if (c.i2 == bankA && c.f == 9.0f)
                ++a;
            if (c.i2 == bankB && c.f == 9.0f)
                ++b;
        }
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(b, 1u);
        // Delivered once: neither read-outs, nor main-thread operations, nor the next block
        // hand anything over again.
        const size_t delivered = e.host.calls.size();
        LatencyInfo latency;
        ASSERT_EQ(e.call(ENGINE_GET_LATENCY, &latency), 0);
        EngineInfo engineInfo;
        ASSERT_EQ(e.call(ENGINE_DISPATCH, &engineInfo, nullptr, DISPATCH_GET_ENGINE_INFO), 0);
        ASSERT_EQ(e.blockV2(256, {}), 0);
        EXPECT_EQ(e.host.calls.size(), delivered);
    });
}

// What the host shows of a slot after the calls it heard: shownBefore unless told since.
float shownToTheHost(const EngineInstance& e, int32_t slot, float shownBefore)
{
    float shown = shownBefore;
    for (const HostCall& call : e.host.calls)
        if (call.op == HOST_PARAMETER_VALUE && call.i2 == slot)
            shown = call.f;
    return shown;
}

// The instrument plays voice n of the test bank on layer A alone: voice n is n semitones up.
void expectVoice(EngineInstance& e, int voice)
{
    std::vector<float> left, right;
    e.play(0.3, left, right, {noteOn(60, 0.9f)});
    ASSERT_EQ(e.blockV2(256, {noteOff(60)}), 0);
    const double f = frequency(left, 4800, left.size(), 48000);
    EXPECT_NEAR(cents(f, 261.6255653 * std::exp2(voice / 12.0)), 0.0, 5.0) << f;
}

// Sixty program changes, the last to 27: more reports than one block's list holds.
std::vector<EngineEvent> burstEndingAt27()
{
    std::vector<EngineEvent> burst;
    for (int i = 0; i < 60; ++i)
        burst.push_back(programChange(i % 32));
    return burst;
}

// Layer A's bank patch in a state saved now.
float savedBankPatch(EngineInstance& e)
{
    const uint16_t bankPatchId = uint16_t(standin::kSynthBase + 128);
    const standin::StateImage saved = imageOf(e);
    const auto stored = std::find_if(saved.parameters.begin(), saved.parameters.end(),
                                     [&](const auto& p) { return p.first == bankPatchId; });
    EXPECT_NE(stored, saved.parameters.end());
    return stored != saved.parameters.end() ? stored->second : -1.0f;
}

// An instance started with the test bank, where layer A alone sounds so that the pitch
// tells its voice (voice n is n semitones up); body gets it and layer A's bank patch slot.
void withLayerAAlone(const std::function<void(EngineInstance&, int32_t bankPatch)>& body)
{
    withEngine([&](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_NO_FATAL_FAILURE(startWithTestBank(e));
        const int32_t bankPatch = e.slotNamed("A: Bank Patch");
        ASSERT_GE(bankPatch, 0);
        ASSERT_EQ(e.set(e.slotNamed("B: Layer On"), 0.0f), 0);
        body(e, bankPatch);
    });
}

// A burst of program changes reports more than one block's list holds; what did not fit
// goes out later, but only while nothing newer was said of its parameter. Voice 2 chosen by
// the host after a burst that ended at 27, by any route, stays voice 2: for the engine, for
// the host, in a saved state and in the sound.
TEST(Notifications, TheHostsValueAfterABurstOutlivesWhatTheBurstKept)
{
    withLayerAAlone([](EngineInstance& e, int32_t bankPatch) {
        struct Case {
            const char* name;
            std::function<void()> choose;  // voice 2, by the host
        };
        const std::vector<Case> cases = {
            {"set between blocks", [&] { ASSERT_EQ(e.set(bankPatch, 2.0f), 0); }},
            {"a parameter event later in the next block",
             [&] { ASSERT_EQ(e.blockV2(256, {parameterEvent(bankPatch, 2.0f, 128)}), 0); }},
            {"set while stopped, before a start",
             [&] {
                 ASSERT_EQ(e.call(ENGINE_STOP), 0);
                 ASSERT_EQ(e.set(bankPatch, 2.0f), 0);
                 e.start(48000, 256);
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(e.blockV2(256, burstEndingAt27()), 0);  // the list is full before the last bank patch
            e.host.calls.clear();
            ASSERT_NO_FATAL_FAILURE(c.choose());
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(e.blockV2(256, {}), 0);

            EXPECT_EQ(e.get(bankPatch), 2.0f);
            // The host shows its own value unless told another since.
            EXPECT_EQ(shownToTheHost(e, bankPatch, 2.0f), 2.0f);
            EXPECT_EQ(savedBankPatch(e), 2.0f) << "in a saved state";
            expectVoice(e, 2);
        }
    });
}

// A state saved right after a burst, before another block, holds what the burst ended on,
// though some of its reports wait for a later block's list.
TEST(Notifications, AStateSavedRightAfterABurstHoldsWhereItEnded)
{
    withLayerAAlone([](EngineInstance& e, int32_t bankPatch) {
        ASSERT_EQ(e.blockV2(256, burstEndingAt27()), 0);
        EXPECT_EQ(savedBankPatch(e), 27.0f);
        EXPECT_EQ(e.get(bankPatch), 27.0f);
        EXPECT_EQ(shownToTheHost(e, bankPatch, 0.0f), 27.0f);
    });
}

// Values set between blocks reach the instrument in the order they were set: a bank patch
// set after a field of the voice brings the whole voice, that field included.
TEST(Notifications, ValuesSetBetweenBlocksApplyInTheOrderSet)
{
    withLayerAAlone([](EngineInstance& e, int32_t bankPatch) {
        const int32_t transpose = e.slotNamed("A:Pch Transpose");
        ASSERT_GT(transpose, bankPatch);  // the slot order alone would apply the patch first
        ASSERT_EQ(e.blockV2(256, {}), 0);
        const float transposeOf0 = e.get(transpose);

        ASSERT_EQ(e.set(transpose, transposeOf0 + 7.0f), 0);
        ASSERT_EQ(e.set(bankPatch, 2.0f), 0);
        ASSERT_EQ(e.blockV2(256, {}), 0);
        EXPECT_EQ(e.get(transpose), transposeOf0 + 2.0f);
        expectVoice(e, 2);
    });
}

// Program changes early in a block, the last to 9, and the host's own bank patch 2 later in
// it: the instrument ends on the host's voice, and so do the engine and the host, though the
// instrument reported the programs' patches in between. From 6 program changes on, their
// reports fill the engine plug-in's list before the host's value arrives.
TEST(Notifications, TheHostsValueLaterInTheBlockOutlivesReportsEarlierInIt)
{
    withLayerAAlone([](EngineInstance& e, int32_t bankPatch) {
        for (int changes : {1, 5, 6, 60}) {
            SCOPED_TRACE(std::to_string(changes) + " program changes");
            ASSERT_EQ(e.blockV2(256, {}), 0);
            e.host.calls.clear();

            std::vector<EngineEvent> events;
            for (int i = 0; i < changes; ++i) {
                events.push_back(programChange((9 - changes + 1 + i) & 31));
                events.back().sampleOffset = 10 + i;
            }
            events.push_back(parameterEvent(bankPatch, 2.0f, 200));
            ASSERT_EQ(e.blockV2(256, events), 0);
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(e.blockV2(256, {}), 0);

            EXPECT_EQ(e.get(bankPatch), 2.0f);
            EXPECT_EQ(shownToTheHost(e, bankPatch, 2.0f), 2.0f) << "the host was told a program's patch last";
            expectVoice(e, 2);
            // The next case starts from another voice.
            ASSERT_EQ(e.blockV2(256, {parameterEvent(bankPatch, 0.0f)}), 0);
        }
    });
}

// While another thread loads a state the audio thread cannot render: each such block keeps
// its parameter values and events. The first block after the load applies them after it,
// in the order a rendered block does (values, then events), and the host hears the
// values that result, so host and instrument agree.
TEST(State, EventsKeptWhileAStateLoadsApplyAfterItInTheRenderedOrder)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_NO_FATAL_FAILURE(startWithTestBank(e));
        const int32_t bankPatch = e.slotNamed("A: Bank Patch");
        const int32_t transpose = e.slotNamed("A:Pch Transpose");
        ASSERT_GE(bankPatch, 0);
        ASSERT_GE(transpose, 0);
        // The bank's voices differ in transposition: it tells which voice the instrument holds.
        ASSERT_EQ(e.blockV2(256, {programChange(3)}), 0);
        const float transposeOf3 = e.get(transpose);
        ASSERT_EQ(e.blockV2(256, {programChange(5)}), 0);
        const float transposeOf5 = e.get(transpose);
        ASSERT_NE(transposeOf3, transposeOf5);
        ASSERT_EQ(e.blockV2(256, {programChange(0)}), 0);
        const std::vector<uint8_t> state = chunkOf(e);

        // A host's view of the bank patch: read again when told that every value changed,
        // else the value last reported.
        struct HostView {
            EngineInstance* engine;
            int32_t slot;
            std::atomic<float> value{-1.0f};
            static int32_t callback(int32_t op, void*, void*, int32_t, int32_t i2, int32_t, void* user, float f)
            {
                auto* view = static_cast<HostView*>(user);
                if (op == HOST_PARAMETERS_CHANGED)
                    view->value = view->engine->get(view->slot);
                else if (op == HOST_PARAMETER_VALUE && i2 == view->slot)
                    view->value = f;
                return 0;
            }
        } view{&e, bankPatch};
        ASSERT_EQ(e.call(ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&HostView::callback), &view,
                         kHostFlagsController),
                  0);

        struct Case {
            const char* name;
            bool valueSetBeforeTheBlock;  // else a parameter event in the block
        };
        for (const Case& c : {Case{"value 3 set, then program change 5 in the block", true},
                              Case{"parameter event for voice 5 in the block", false}}) {
            SCOPED_TRACE(c.name);
            bool kept = false;
            for (int attempt = 0; attempt < 100 && !kept; ++attempt) {
                std::atomic<bool> loaded{false};
                std::thread loader([&] {
                    EXPECT_EQ(e.call(ENGINE_SET_CHUNK, const_cast<uint8_t*>(state.data()), nullptr,
                                     int32_t(state.size())),
                              0);
                    loaded = true;
                });
                // Blocks with the events until one is kept, then empty ones until the load
                // is done.
                while (!loaded) {
                    std::vector<EngineEvent> events;
                    if (!kept && c.valueSetBeforeTheBlock) {
                        EXPECT_EQ(e.set(bankPatch, 3.0f), 0);
                        events.push_back(programChange(5));
                    } else if (!kept) {
                        events.push_back(parameterEvent(bankPatch, 5.0f));
                    }
                    if (!kept)
                        events.push_back(noteOn(60, 0.9f));
                    std::vector<float> left;
                    EXPECT_EQ(e.blockV2(256, events, &left), 0);
                    // A block that renders plays the note; one that is kept is silent.
                    kept |= !events.empty() && std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; });
                }
                loader.join();
            }
            ASSERT_TRUE(kept) << "no block was kept while the state loaded";
            ASSERT_EQ(e.blockV2(256, {}), 0);
            EXPECT_EQ(e.get(bankPatch), 5.0f);
            EXPECT_EQ(e.get(transpose), transposeOf5);
            EXPECT_EQ(view.value.load(), 5.0f);
        }
        ASSERT_EQ(e.call(ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(&HostView::callback), &view), 0);
    });
}

}  // namespace
