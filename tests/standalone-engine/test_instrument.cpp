// The instrument module with the real stand-in engine and the instrument library, found
// through the two system-level configurations in a private /opt.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <thread>

#include "DirectEngine.h"
#include "EngineFixture.h"
#include "ProductSandbox.h"
#include "SmfBuilder.h"
#include "WavReader.h"
#include "ostinel/OstinelABI.h"

using namespace varnel;
using nuva_test::ProductConfig;

namespace {

// Every test here shares EngineFixture's command entry, log and temporary folder; the death-test
// alias only gives the death cases a suite name ending in DeathTest, which gtest runs before the
// other suites.
class Instrument : public EngineFixture {};
using InstrumentDeathTest = Instrument;

// Both results are ignored on purpose: the death test wraps exactly these two commands in
// EXPECT_EXIT, so the failing load happens inside the child process.
void addInstrument()
{
    command(VE_ENGINE_INITIALIZE);
    command(VE_ENGINE_INSTRUMENT_ADD);
}

}  // namespace

// With the complete configurations the add command still answers VE_RESULT_NOT_SUPPORTED, so the
// log lines are what prove the engine library was opened and its version read.
TEST_F(Instrument, LoadsTheEngineNamedByTheConfigurations)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_ADD), VE_RESULT_NOT_SUPPORTED);
        const std::string log = logText();
        EXPECT_TRUE(hasInfoLine(log, "SMPLModule::init()"));
        EXPECT_TRUE(hasInfoLine(log, "Trying to dlopen: *" + nuva_test::enginePath() + "*"));
        EXPECT_TRUE(hasInfoLine(log, "fetched Version:Ostinel stand-in 1.0"));
        // The slot is taken now: a second module is refused and discarded.
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_ADD), VE_RESULT_NOT_SUPPORTED);
        EXPECT_NE(logText().find("GraphManager::addInstrument, already an instrument in slot: 0"), std::string::npos);
        // Removing slot 0 succeeds once; the second removal finds the slot empty and is refused.
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0), VE_RESULT_OK);
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0), VE_RESULT_REFUSED);
    });
}

// Each case spoils one piece of the configuration. The child must exit with code 1, and the log it
// wrote before dying must hold the case's message and an error line.
TEST_F(InstrumentDeathTest, EachMissingPieceEndsTheProgramWithItsMessage)
{
    // A base folder of 2101 characters counting the leading slash, which must be refused like a
    // missing one.
    const std::string longFolder(2100, 'a');
    struct Case {
        const char* name;
        ProductConfig variant;
        std::string key, value;  // an extra system-level string, when key is set
        // Text searched for anywhere in the log; the case that points at a library without the
        // entry expects only the symbol's name.
        const char* logText;
    } cases[] = {
        {"no base_dir", ProductConfig::MissingBaseDir, "", "", "Can't get base_dir from registry"},
        {"no path", ProductConfig::MissingEnginePath, "", "", "Can't get engine path from registry"},
        {"missing library", ProductConfig::BadEnginePath, "", "", " dlerror():it does not exist"},
        {"relative path", ProductConfig::Complete, "path", "OstinelEngine.so", " dlerror():not an absolute path"},
        {"folder as library", ProductConfig::Complete, "path", "/opt", " dlerror():it is a folder"},
        {"no entry symbol", ProductConfig::Complete, "path", nuva_test::productFolder() + "/VarnelNUVAEmu.so",
         "ostinelOpcode"},
        {"base folder too long", ProductConfig::Complete, "base_dir", "/" + longFolder,
         "Can't get base_dir from registry"},
    };
    for (const Case& c : cases) {
        nuva_test::withProductConfig(c.variant, [&] {
            if (!c.key.empty()) {
                // A path key overrides the engine configuration, any other key the product
                // configuration the variant just wrote.
                const char* name = c.key == "path" ? nuva_test::kEngineConfigName : nuva_test::kProductConfigName;
                ASSERT_TRUE(nuva_test::ProductSandbox::writeSystemConfig(name, c.key, c.value));
            }
            // The empty pattern accepts any stderr output; the messages are checked in the log
            // file instead.
            EXPECT_EXIT(addInstrument(), ::testing::ExitedWithCode(1), "") << c.name;
            const std::string log = logText();
            EXPECT_NE(log.find(c.logText), std::string::npos) << c.name << "\n" << log;
            EXPECT_NE(log.find("E:"), std::string::npos) << c.name;
            // Deleting the log keeps the next case's search to its own lines.
            std::remove(logPath().c_str());
        });
    }
}

namespace {

// Whether the engine in the product folder keeps state chunks at all.
bool engineKeepsChunks()
{
    // The engine is asked directly, outside the instrument module; a missing engine or a nonzero
    // answer both count as keeping no chunks.
    DirectEngine direct;
    void* data = nullptr;
    int32_t size = 0;
    return direct.engine && direct.call(ostinel::ENGINE_GET_CHUNK, &data, &size) == 0;
}

}  // namespace

// A state saved through the module must load back and save again byte for byte, and text that is
// no state is refused.
TEST_F(Instrument, ChunksRoundTripThroughTheEngine)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        if (!engineKeepsChunks())
            GTEST_SKIP() << "the engine in the product folder keeps no state chunks";
        addInstrument();
        void* data = nullptr;
        int32_t size = 0;
        ASSERT_EQ(command(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &data, &size, 0), VE_RESULT_OK);
        ASSERT_NE(data, nullptr);
        ASSERT_GT(size, 0);
        // The bytes are copied so the final comparison does not depend on the pointer from the
        // first save.
        const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        // The instrument module answers the end of a save with false.
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, nullptr, nullptr, 0), VE_RESULT_REFUSED);
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, const_cast<uint8_t*>(saved.data()), nullptr, 0, 0,
                          int32_t(saved.size())),
                  VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &data, &size, 0), VE_RESULT_OK);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), saved);
        const char garbage[] = "not a state";
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, const_cast<char*>(garbage), nullptr, 0, 0, 11), VE_RESULT_REFUSED);
        // The garbage is refused whether the fourth argument is 0 or 3.
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, const_cast<char*>(garbage), nullptr, 3, 0, 11), VE_RESULT_REFUSED);
    });
}

// The GUI-show command answers VE_RESULT_REFUSED in every case here, so only the log tells whether
// the first argument's state file was read.
TEST_F(Instrument, StartupStateComesFromTheFirstArgument)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        addInstrument();
        // Only regular files are read: a FIFO named like a state file must not block.
        const std::string fifo = dir / "waiting.ostinel";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string folder = dir / "folder.ostinel";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        for (const std::string& path : {fifo, folder}) {
            AppArguments arguments{"program", path};
            ASSERT_EQ(command(VE_ENGINE_APP_ARGUMENTS_SET, &arguments), VE_RESULT_OK);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0), VE_RESULT_REFUSED);
            // The five-second bound catches a read that would wait on the FIFO's absent writer.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            const std::string log = newLog();
            EXPECT_TRUE(hasInfoLine(log, "VE_ENGINE_APP_ARGUMENTS_GET")) << log;
            EXPECT_NE(log.find("state file not loaded"), std::string::npos) << log;
        }
        // A missing first argument falls back to the default states.
        AppArguments arguments{"program", dir / "missing.ostinel"};
        ASSERT_EQ(command(VE_ENGINE_APP_ARGUMENTS_SET, &arguments), VE_RESULT_OK);
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0), VE_RESULT_REFUSED);
        EXPECT_TRUE(hasInfoLine(newLog(), "no user default.ostinel found, check in app dataPath"));
        // A saved state given as the first argument is read and handed to the engine.
        void* data = nullptr;
        int32_t size = 0;
        // This part runs only when the engine can save a chunk; without one there is no real state
        // to write.
        if (command(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &data, &size, 0) == 0) {
            const std::string state = dir / "mine.ostinel";
            writeWholeFile(state, std::string(static_cast<char*>(data), size_t(size)));
            AppArguments mine{"program", state};
            ASSERT_EQ(command(VE_ENGINE_APP_ARGUMENTS_SET, &mine), VE_RESULT_OK);
            EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0), VE_RESULT_REFUSED);
            const std::string log = newLog();
            // Once a real state loads, neither fallback message may appear.
            EXPECT_EQ(log.find("state file not loaded"), std::string::npos) << log;
            EXPECT_EQ(log.find("no user default.ostinel"), std::string::npos) << log;
        }
    });
}
