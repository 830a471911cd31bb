// Saving and restoring the whole instrument, state files and bank files, and the host
// notifications that go with changes the instrument makes itself.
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
            const TempFolder files;
            const std::string path = files / "roundtrip.syx";
            writeFile(path, bankDump());
            ASSERT_EQ(loadFile(a, path), 0);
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

// A program change is made by the instrument itself: the host hears of the bank-patch
// values on its next main-thread operation on the creating thread, never from inside the
// audio call, a read-out a plug-in may make on its audio thread, or another thread.
TEST(Notifications, InstrumentChangesReachTheHostOnTheMainThread)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.registerHost(), 0);
        e.start(48000, 256);
        const int32_t bankA = e.slotNamed("A: Bank Patch");
        const int32_t bankB = e.slotNamed("B: Bank Patch");
        e.host.calls.clear();
        ASSERT_EQ(e.blockV2(256, {[] {
                                EngineEvent p;
                                p.kind = EVENT_RAW_MIDI;
                                p.midi[0] = 0xC0;
                                p.midi[1] = 9;
                                p.midi[3] = 1;
                                return p;
                            }()}),
                  0);
        EXPECT_EQ(e.host.calls.size(), 0u);
        EXPECT_EQ(e.get(bankA), 9.0f);
        LatencyInfo latency;
        ASSERT_EQ(e.call(ENGINE_GET_LATENCY, &latency), 0);
        const ParameterInfo* described = nullptr;
        ASSERT_EQ(e.call(ENGINE_GET_PARAMETER_INFO, &described, nullptr, bankA), 0);
        const char* name = nullptr;
        ASSERT_EQ(e.call(ENGINE_GET_PARAMETER_NAME, &name, nullptr, bankA), 0);
        EngineInfo engineInfo;
        std::thread other([&] { EXPECT_EQ(e.call(ENGINE_DISPATCH, &engineInfo, nullptr, DISPATCH_GET_ENGINE_INFO), 0); });
        other.join();
        EXPECT_EQ(e.host.calls.size(), 0u);
        ASSERT_EQ(e.call(ENGINE_DISPATCH, &engineInfo, nullptr, DISPATCH_GET_ENGINE_INFO), 0);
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
        // Delivered once.
        const size_t delivered = e.host.calls.size();
        ASSERT_EQ(e.call(ENGINE_DISPATCH, &engineInfo, nullptr, DISPATCH_GET_ENGINE_INFO), 0);
        EXPECT_EQ(e.host.calls.size(), delivered);
    });
}

}  // namespace
