// Creating, configuring and destroying engine instances, and the records the front-ends
// read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "EngineHost.h"
#include "StandinEngine.h"
#include "TempFolder.h"

using namespace standin_test;

namespace {

TEST(Lifecycle, QueryDetailsFitsBothCallersBuffers)
{
    withEngine([](EngineLibrary& lib, const std::string&) {
        // Both buffers are filled with 'x' first, so an unterminated answer would make strlen run
        // past the buffer or fail the comparison.
        char plugin[128];
        std::memset(plugin, 'x', sizeof plugin);
        // The last argument selects the caller: 1 for the plug-in with its 128-byte buffer, 0 for
        // the standalone with 32 bytes. Both must receive the same terminated text.
        ASSERT_EQ(lib.call(nullptr, ENGINE_QUERY_DETAILS, plugin, nullptr, nullptr, 1), 0);
        EXPECT_GT(std::strlen(plugin), 0u);
        char standalone[32];
        std::memset(standalone, 'x', sizeof standalone);
        ASSERT_EQ(lib.call(nullptr, ENGINE_QUERY_DETAILS, standalone, nullptr, nullptr, 0), 0);
        EXPECT_LT(std::strlen(standalone), sizeof standalone);
        EXPECT_STREQ(plugin, standalone);
    });
}

// The plug-ins' opcode sequence after loading (engine info, host callback record,
// current product, audio settings), with both create-record sizes.
class Creates : public ::testing::TestWithParam<WrapperKind> {};

TEST_P(Creates, AndAnswersTheLoadingSequence)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir, GetParam());
        ASSERT_EQ(e.createResult, 0);
        ASSERT_NE(e.engine, nullptr);

        EngineInfo engineInfo;
        // The loading sequence must run in this order: engine info, host callback registration,
        // the current product, then audio settings.
        ASSERT_EQ(e.call(ENGINE_DISPATCH, &engineInfo, nullptr, DISPATCH_GET_ENGINE_INFO), 0);
        EXPECT_GT(engineInfo.value, 0);
        EXPECT_GT(std::strlen(engineInfo.text1), 0u);
        ASSERT_EQ(e.registerHost(), 0);
        EngineProductInfo product;
        ASSERT_EQ(e.call(ENGINE_DISPATCH, &product, nullptr, DISPATCH_GET_CURRENT_PRODUCT), 0);
        EXPECT_STREQ(product.firstName, "koravenix NUVA");
        EXPECT_STREQ(product.secondName, "Varnel Audio Systems");
        EXPECT_EQ(product.slotCount, kParameterSlots);
        EXPECT_EQ(std::string(product.url).rfind("https://", 0), 0u);
        // The settings take the sample rate first, then the maximum block length.
        EXPECT_EQ(e.call(ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, 44100, 1024), 0);

        // Records that do not start with version 1, and unknown sub-ids, are refused.
        EngineProductInfo wrongVersion;
        wrongVersion.version = 2;
        EXPECT_NE(e.call(ENGINE_DISPATCH, &wrongVersion, nullptr, DISPATCH_GET_CURRENT_PRODUCT), 0);
        EXPECT_NE(e.call(ENGINE_DISPATCH, &product, nullptr, DISPATCH_LIST_A), 0);
        // A null record is refused even with a known sub-id.
        EXPECT_NE(e.call(ENGINE_DISPATCH, nullptr, nullptr, DISPATCH_GET_ENGINE_INFO), 0);
    });
}

// Each wrapper kind runs the sequence, and each test is named after the kind's integer value.
INSTANTIATE_TEST_SUITE_P(Kinds, Creates, ::testing::Values(CLAP, VST3, SA),
                         [](const auto& info) { return std::to_string(int(info.param)); });

TEST(Lifecycle, RefusesBadCreateRecordsAndHandles)
{
    withEngine([](EngineLibrary& lib, const std::string&) {
        void* engine = nullptr;
        // A null create record is refused.
        EXPECT_NE(lib.call(nullptr, ENGINE_CREATE, nullptr, &engine), 0);
        EngineCreateInfo info;
        info.callerIdentifier = callerIdentifier(CLAP);
        EXPECT_NE(lib.call(nullptr, ENGINE_CREATE, &info, &engine), 0);  // no base folder
        // The base folder must be an absolute path that exists. Paths that are relative, missing
        // or 5001 characters long are each refused.
        info.baseDir = "relative/folder";
        EXPECT_NE(lib.call(nullptr, ENGINE_CREATE, &info, &engine), 0);
        info.baseDir = "/nonexistent-product-folder";
        EXPECT_NE(lib.call(nullptr, ENGINE_CREATE, &info, &engine), 0);
        const std::string longPath = "/" + std::string(5000, 'a');
        info.baseDir = longPath.c_str();
        EXPECT_NE(lib.call(nullptr, ENGINE_CREATE, &info, &engine), 0);
        // Across every refused create, the output handle stays null.
        EXPECT_EQ(engine, nullptr);

        // A null handle is refused, and so is zeroed memory that only poses as an engine.
        EXPECT_NE(lib.call(nullptr, ENGINE_START), 0);
        uint64_t notAnEngine[8] = {};
        EXPECT_NE(lib.call(notAnEngine, ENGINE_STOP), 0);
        EXPECT_NE(lib.call(nullptr, 9999), 0);  // no such opcode
    });
}

// A product folder whose description is missing, broken or names a library elsewhere
// creates nothing.
TEST(Lifecycle, RefusesBrokenProductFolders)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        const TempFolder product;
        const std::string& folder = product.path();
        // The folder links to the working library, so each refusal below comes from the
        // description alone.
        symlink((baseDir + "/VarnelNUVAEmu.so").c_str(), (folder + "/VarnelNUVAEmu.so").c_str());
        // The descriptions in turn are empty, truncated, format 2, pointing outside the folder,
        // naming another identifier, and with a non-numeric id.
        const std::vector<std::string> descriptions = {
            "",
            "<product format=\"1\"><plugin library=\"VarnelNUVAEmu.so\"",
            "<product format=\"2\" id=\"1\"><plugin library=\"VarnelNUVAEmu.so\" "
            "identifier=\"com.varnel.Emulator.NUVA\"/></product>",
            "<product format=\"1\" id=\"1\"><plugin library=\"../product/VarnelNUVAEmu.so\" "
            "identifier=\"com.varnel.Emulator.NUVA\"/></product>",
            "<product format=\"1\" id=\"1\"><plugin library=\"VarnelNUVAEmu.so\" "
            "identifier=\"com.varnel.Emulator.DUMMY\"/></product>",
            "<product format=\"1\" id=\"x\"><plugin library=\"VarnelNUVAEmu.so\" "
            "identifier=\"com.varnel.Emulator.NUVA\"/></product>",
        };
        for (const std::string& text : descriptions) {
            // The file is truncated and rewritten for each description, so nothing carries over
            // between cases.
            std::ofstream(folder + "/Product.xml", std::ios::trunc) << text;
            EngineInstance e(lib, folder);
            EXPECT_NE(e.createResult, 0) << text;
            EXPECT_EQ(e.engine, nullptr) << text;
        }
        // A valid description in the same folder succeeds, which shows that the refusals above
        // came from the text.
        std::ofstream(folder + "/Product.xml", std::ios::trunc)
            << "<product format=\"1\" id=\"7\" slots=\"1024\"><plugin library=\"VarnelNUVAEmu.so\" "
               "identifier=\"com.varnel.Emulator.NUVA\"/></product>";
        {
            EngineInstance e(lib, folder);
            EXPECT_EQ(e.createResult, 0);
        }
    });
}

// Why a creation failed is kept for the caller to ask, naming the file and the loader's own
// reason; the console gets nothing. A creation that succeeds leaves no reason behind.
TEST(Lifecycle, ACreationFailureIsKeptForTheCallerNotPrinted)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        // The buffer is filled with 'x', and strnlen bounds the read, so a missing terminator
        // cannot read past the 1024 bytes.
        auto reason = [&lib] {
            char text[1024];
            std::memset(text, 'x', sizeof text);
            EXPECT_EQ(lib.call(nullptr, ENGINE_QUERY_CREATE_ERROR, text, nullptr, nullptr, int32_t(sizeof text)), 0);
            return std::string(text, strnlen(text, sizeof text));
        };
        const TempFolder product;
        const std::string library = product / "VarnelNUVAEmu.so";
        std::ifstream description(baseDir + "/Product.xml");
        // The working description is copied, so only the library file differs between cases.
        std::ofstream(product / "Product.xml") << description.rdbuf();
        struct Case {
            const char* what;
            std::function<void()> arrange;
            std::string reason;
        };
        const Case cases[] = {
            {"random bytes", [&] { std::ofstream(library, std::ios::binary) << std::string(4096, '\xa7'); },
             "the engine plug-in library " + library + " could not be loaded: "},
            {"a folder", [&] { std::remove(library.c_str()); mkdir(library.c_str(), 0755); },
             "the engine plug-in library " + library + " is a folder"},
            {"nothing", [&] { rmdir(library.c_str()); }, "the engine plug-in library " + library + " does not exist"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.arrange();
            // Both streams are captured around the creates, so any text the failures print would
            // make the checks below fail.
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            // The reason is checked after a failed create by both the standalone and the CLAP
            // wrapper.
            for (const WrapperKind kind : {SA, CLAP}) {
                EngineInstance e(lib, product.path(), kind);
                EXPECT_NE(e.createResult, 0);
                // rfind at position 0 returning 0 means the reason begins with the expected text.
                EXPECT_EQ(reason().rfind(c.reason, 0), 0u) << reason();
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
        // The loader's words for the bytes it refused, without the path it starts with.
        cases[0].arrange();
        EngineInstance refused(lib, product.path(), SA);
        // After the path comes the dynamic loader's own message for a file that is not an ELF
        // object.
        EXPECT_EQ(reason(), cases[0].reason + "invalid ELF header");
        // A text that does not fit is cut to the caller's room; no room is refused.
        char small[8];
        // An 8-byte buffer receives the first 7 characters and a terminator.
        EXPECT_EQ(lib.call(nullptr, ENGINE_QUERY_CREATE_ERROR, small, nullptr, nullptr, int32_t(sizeof small)), 0);
        EXPECT_EQ(std::string(small), reason().substr(0, 7));
        // A zero size is refused, and so is a null buffer with room.
        EXPECT_NE(lib.call(nullptr, ENGINE_QUERY_CREATE_ERROR, small, nullptr, nullptr, 0), 0);
        EXPECT_NE(lib.call(nullptr, ENGINE_QUERY_CREATE_ERROR, nullptr, nullptr, nullptr, 8), 0);

        // A successful create clears the stored reason.
        EngineInstance created(lib, baseDir, SA);
        ASSERT_EQ(created.createResult, 0);
        EXPECT_EQ(reason(), "");
    });
}

TEST(Lifecycle, AudioSettingsStartStopAndLatency)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        EngineAudioConfig config;
        config.outputChannels = 2;
        config.sampleRate = 48000;
        config.maxFrames = 512;
        // Stereo output at 48000 Hz with 512 frames is accepted, while six channels are refused.
        EXPECT_EQ(e.call(ENGINE_SET_AUDIO_CONFIG, &config), 0);
        config.outputChannels = 6;
        EXPECT_NE(e.call(ENGINE_SET_AUDIO_CONFIG, &config), 0);
        // A zero sample rate and a zero maximum block are each refused.
        EXPECT_NE(e.call(ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, 0, 256), 0);
        EXPECT_NE(e.call(ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, 48000, 0), 0);
        // A host's larger maximum block is taken and rendered in slices.
        EXPECT_EQ(e.call(ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, 48000, 4 * standin::kMaxBlock), 0);

        LatencyInfo latency;
        // -7 is a value start never produces, so reading 0 afterwards proves start wrote the
        // latency.
        latency.latency = -7;
        EXPECT_EQ(e.call(ENGINE_START, &latency, nullptr, 0), 0);
        EXPECT_EQ(latency.latency, 0);
        // Start also accepts a null latency record when the last argument is 1.
        EXPECT_EQ(e.call(ENGINE_START, nullptr, nullptr, 1), 0);
        LatencyInfo wrongTag;
        // A latency record whose tag is not kLatencyTag is refused.
        wrongTag.tag = kLatencyTag + 1;
        EXPECT_NE(e.call(ENGINE_GET_LATENCY, &wrongTag), 0);
        latency.latency = -7;
        EXPECT_EQ(e.call(ENGINE_GET_LATENCY, &latency), 0);
        EXPECT_EQ(latency.latency, 0);
        EXPECT_EQ(e.call(ENGINE_STOP), 0);
    });
}

TEST(Lifecycle, HostCallbacksAreAddedAndWithdrawn)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        RecordingHost other;
        // The recording host's static callback is cast to the untyped pointer the opcode takes.
        auto callback = reinterpret_cast<void*>(&RecordingHost::callback);
        // A second host is added beside the instance's own, and both registrations succeed.
        EXPECT_EQ(e.call(ENGINE_SET_HOST_CALLBACK, callback, &other, kHostFlagsWrapperDefault), 0);
        EXPECT_EQ(e.registerHost(), 0);
        EXPECT_EQ(e.call(ENGINE_REMOVE_HOST_CALLBACK, callback, &other), 0);
        // Removing the same callback and user pair again is refused, because it is no longer
        // registered.
        EXPECT_NE(e.call(ENGINE_REMOVE_HOST_CALLBACK, callback, &other), 0);
        // A null callback cannot be registered.
        EXPECT_NE(e.call(ENGINE_SET_HOST_CALLBACK, nullptr, &other, kHostFlagsWrapperDefault), 0);
    });
}

}  // namespace
