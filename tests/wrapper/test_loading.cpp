// Loading the engine from the two configurations, and each way loading can fail: the
// boxes the user sees, the log lines, and the state the wrapper is left in.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "LogCapture.h"
#include "VNL/Folders.h"
#include "WrapperEnvironment.h"
#include "WrapperSandbox.h"
#include "wrapper/LUMOWrapper.h"
#include "wrapper/LUMOWrapperHolder.h"

namespace {

// Built once at namespace scope: every initialisation passes its address, and the explicit-path
// test takes its two kind words from it.
const ostinel::ProductDescriptor kDescriptor = ostinel::makeNuvaDescriptor();
constexpr const char* kPluginPath = NUVA_PLUGIN_PATH;  // a real library without the engine entry

// Whether the process has the library loaded (the probe leaves the reference count alone).
bool pluginInMemory()
{
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already mapped, and it then
    // adds a reference; the dlclose below gives that reference back, so probing never keeps the
    // library alive or unloads it.
    void* handle = dlopen(kPluginPath, RTLD_NOLOAD | RTLD_NOW);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

struct Outcome {
    bool result = true;
    std::string boxes;
    LogCapture* log = nullptr;
};

// The sandbox is installed once for the whole suite, and its reason for failing is kept, so every
// test skips with the same message instead of trying again.
class WrapperLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_why = WrapperSandbox::install(); }

    void SetUp() override
    {
        if (!s_why.empty()) {
            GTEST_SKIP() << s_why;
        }
        // Each test starts with no product or engine configuration and writes only the keys it
        // needs, so no settings carry over from an earlier test.
        WrapperSandbox::clearConfigurations();
    }

    // init_internal of a fresh CLAP wrapper; boxes from standard output.
    bool initialise(std::string& boxes, LogCapture& log, std::unique_ptr<varnel::LUMOWrapper>* keep = nullptr)
    {
        (void)log;
        // A new wrapper per call, so a failure left behind by an earlier case cannot change this
        // one. Standard output is captured around init_internal only, because the user-facing
        // boxes appear there.
        auto wrapper = std::make_unique<varnel::LUMOWrapper>(ostinel::callerIdentifier(ostinel::CLAP));
        testing::internal::CaptureStdout();
        const bool result = wrapper->init_internal(44100, 1024, &kDescriptor, false);
        boxes = testing::internal::GetCapturedStdout();
        // Without keep, the wrapper is destroyed on return, so anything it logs while being
        // destroyed is already in the capture when the caller reads it; with keep, the caller can
        // still inspect it after the failure.
        if (keep != nullptr) {
            *keep = std::move(wrapper);
        }
        return result;
    }

    static inline std::string s_why;
};

}  // namespace

TEST_F(WrapperLoading, NoInstallFolderShowsTheReinstallBoxAndLoadsNothing)
{
    // The library cannot be unloaded once a test loaded it; only a change counts.
    const bool loadedBefore = pluginInMemory();
    // Four product files the wrapper must reject: empty, an object without base_dir, a base_dir
    // that is not a string, and malformed JSON. The nullptr entry stands for a valid file whose
    // base_dir is 2001 characters long.
    const char* const contentsList[] = {"", "{}", "{\"base_dir\": 7}", "{not json", nullptr};
    for (const char* contents : contentsList) {
        WrapperSandbox::clearConfigurations();
        if (contents != nullptr) {
            WrapperSandbox::writeSystemFile(kProductConfiguration, contents);
        } else {
            // Longer than the accepted cap: not trusted as a folder.
            WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", "/" + std::string(2000, 'a'));
        }
        // The engine path is valid in every case, so the failure can only come from the product
        // file; the in-memory check below shows the engine library was never opened.
        WrapperSandbox::setSystemString(kEngineConfiguration, "path", kPluginPath);
        LogCapture log;
        std::string boxes;
        EXPECT_FALSE(initialise(boxes, log)) << (contents ? contents : "long");
        EXPECT_EQ(boxes, consoleBox(kProductTitle, "Can't find install directory, please reinstall"));
        EXPECT_TRUE(log.lines().empty()) << log.text();
        // Compared against the state before the loop, because an earlier test may already have
        // mapped the library and it cannot be unloaded.
        EXPECT_EQ(pluginInMemory(), loadedBefore);
    }
}

TEST_F(WrapperLoading, EngineConfigurationWithoutPathShowsTwoBoxes)
{
    // A usable product folder, so the failure comes only from the engine file, which has a key but
    // no path.
    WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", "/opt/product");
    WrapperSandbox::setSystemString(kEngineConfiguration, "other", "x");
    LogCapture log;
    std::string boxes;
    EXPECT_FALSE(initialise(boxes, log));
    // Two boxes in this order: first one saying the engine install could not be found, then the
    // product box with the path error. The log gets one line.
    EXPECT_EQ(boxes, consoleBox("Ostinel Engine", "Can't find Ostinel Engine install directory, please reinstall product") +
                         consoleBox(kProductTitle, "Varnel Engine configuration engine path is empty!"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"E:init_internal*Varnel Engine configuration engine path is empty!*"});
}

TEST_F(WrapperLoading, UnusableEnginePathsAreNotOpened)
{
    // 1101 characters, long enough that the test expects the too-long error rather than a
    // not-found one.
    const std::string longPath = "/" + std::string(1100, 'x');
    struct Case {
        std::string path;
        std::string error;          // the box text and the init_internal line
        bool errorLine;             // the error is also logged on its own
    };
    // Only the empty path is reported through init_internal alone. For every other path the error
    // is also logged as a line of its own, before the init_internal line.
    const Case cases[] = {
        {"", "Varnel Engine configuration engine path is empty!", false},
        {"relative/OstinelEngine.so", "The engine was not found: relative/OstinelEngine.so", true},
        {"/opt/none/OstinelEngine.so", "The engine was not found: /opt/none/OstinelEngine.so", true},
        {"/opt", "The engine was not found: /opt", true},
        {longPath, "Varnel Engine configuration engine path is too long!", true},
    };
    for (const Case& c : cases) {
        WrapperSandbox::clearConfigurations();
        WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", "/opt/product");
        WrapperSandbox::setSystemString(kEngineConfiguration, "path", c.path);
        LogCapture log;
        std::string boxes;
        EXPECT_FALSE(initialise(boxes, log)) << c.path;
        EXPECT_EQ(boxes, consoleBox(kProductTitle, c.error)) << c.path;
        std::vector<std::string> expected;
        if (c.errorLine) expected.push_back("E:" + c.error);
        expected.push_back("E:init_internal*" + c.error + "*");
        EXPECT_EQ(log.lines(), expected) << c.path;
    }
}

TEST_F(WrapperLoading, FileThatIsNoLibraryFailsInDlopen)
{
    TempFolder scratch;
    // A text file with a .so name, so it passes the path checks and fails only inside dlopen.
    const std::string path = scratch / "notalibrary.so";
    writeWholeFile(path, "plain text, not an ELF file\n");
    WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", "/opt/product");
    WrapperSandbox::setSystemString(kEngineConfiguration, "path", path);
    LogCapture log;
    std::string boxes;
    std::unique_ptr<varnel::LUMOWrapper> wrapper;
    EXPECT_FALSE(initialise(boxes, log, &wrapper));
    const std::string error = "dlopen(" + path + ") failed!dlerror :";
    const std::string box = consoleBox(kProductTitle, error);
    // rfind with position 0 tests for a prefix. Dropping the last character of the expected box
    // leaves room for dlerror's text, which follows the message and differs between systems.
    EXPECT_EQ(boxes.rfind(box.substr(0, box.size() - 1), 0), 0u) << boxes;  // then dlerror's text
    const std::vector<std::string> lines = log.lines();
    // Exactly three lines: the attempt, the note that the file was not mapped yet, and the
    // init_internal failure, which begins with the dlopen message.
    ASSERT_EQ(lines.size(), 3u) << log.text();
    EXPECT_EQ(lines[0], "I:Trying to dlopen: *" + path + "*");
    EXPECT_EQ(lines[1], "I:" + path + " Was not yet in memory");
    EXPECT_EQ(lines[2].rfind("E:init_internal*" + error, 0), 0u) << lines[2];
    // A dlopen failure leaves the wrapper with no engine.
    EXPECT_FALSE(wrapper->isLoaded());
}

TEST_F(WrapperLoading, LibraryWithoutTheEntryFailsInDlsymAndStaysLoadedUntilDestruction)
{
    WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", "/opt/product");
    WrapperSandbox::setSystemString(kEngineConfiguration, "path", kPluginPath);
    const std::string path = kPluginPath;
    {
        // Declared before the wrapper, so it is still capturing when the wrapper is reset and logs
        // its dlclose.
        LogCapture log;
        std::string boxes;
        std::unique_ptr<varnel::LUMOWrapper> wrapper;
        EXPECT_FALSE(initialise(boxes, log, &wrapper));
        EXPECT_EQ(boxes, consoleBox(kProductTitle, "dlsym failed for ostinelOpcode"));
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"I:Trying to dlopen: *" + path + "*",
                                                         "I:" + path + " Was not yet in memory",
                                                         "E:init_internal*dlsym failed for ostinelOpcode*"}));
        // Nothing is undone on failure: the library stays until the wrapper goes.
        EXPECT_TRUE(pluginInMemory());
        // Every operation is a no-op without an instance.
        EXPECT_FALSE(wrapper->isLoaded());
        // Both fail without an instance. setState reports failure as a nonzero value, unlike
        // startProcessing, which returns false.
        EXPECT_FALSE(wrapper->startProcessing(48000, 256, false, nullptr));
        EXPECT_NE(wrapper->setState("x", 1), 0);
        wrapper.reset();
        // The reset is what gives the library back: destroyEngine logs its dlclose only now, not
        // when initialisation failed.
        EXPECT_TRUE(log.has("I:LUMOWrapper::destroyEngine() calling dlclose(m_hEngineSO)"));
    }
}

TEST_F(WrapperLoading, LibraryAlreadyInMemoryIsReused)
{
    // The test's own reference makes the library already mapped, so the wrapper logs a warning
    // instead of the not-yet-in-memory line.
    void* mine = dlopen(kPluginPath, RTLD_NOW);
    ASSERT_NE(mine, nullptr);
    WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", "/opt/product");
    WrapperSandbox::setSystemString(kEngineConfiguration, "path", kPluginPath);
    LogCapture log;
    std::string boxes;
    // No keep pointer: the wrapper is destroyed inside initialise, so the destroyEngine line is
    // the fourth captured line.
    EXPECT_FALSE(initialise(boxes, log));
    const std::string path = kPluginPath;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"I:Trying to dlopen: *" + path + "*",
                                                     "W:" + path + " WAS STILL IN MEMORY?",
                                                     "E:init_internal*dlsym failed for ostinelOpcode*",
                                                     "I:LUMOWrapper::destroyEngine() calling dlclose(m_hEngineSO)"}));
    // The wrapper's reference is gone with it; ours keeps the library.
    void* again = dlopen(kPluginPath, RTLD_NOLOAD | RTLD_NOW);
    // Same handle as the test's own dlopen: the library stayed mapped after the wrapper's dlclose.
    // This probe added a reference, so two dlclose calls follow.
    EXPECT_EQ(again, mine);
    dlclose(again);
    dlclose(mine);
}

// An engine that loads but cannot be created from the product folder says why, in the box
// and the log: the file it could not load and the loader's reason. Nothing else reaches
// the console.
TEST_F(WrapperLoading, EngineCreationFailureSaysWhichFileAndWhy)
{
    // A product folder built from the real product description and a fake engine plug-in library,
    // so the engine library loads but cannot create the engine.
    TempFolder product;
    std::ifstream description(nuva_test::productFolder() + "/Product.xml");
    std::ofstream(product / "Product.xml") << description.rdbuf();
    const std::string library = product / "VarnelNUVAEmu.so";
    // 4096 filler bytes with no ELF header; the expected reason below is the loader's "invalid ELF
    // header".
    std::ofstream(library, std::ios::binary) << std::string(4096, '\x5c');
    WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", product.path());
    WrapperSandbox::setSystemString(kEngineConfiguration, "path", nuva_test::enginePath());
    LogCapture log;
    std::string boxes;
    // Standard error is captured to show that nothing goes there; the error appears only in the
    // box on standard output and in the log.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(initialise(boxes, log));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string error = "The engine could not be created from " + product.path() +
                              ": the engine plug-in library " + library + " could not be loaded: invalid ELF header";
    EXPECT_EQ(boxes, consoleBox(kProductTitle, error));
    EXPECT_TRUE(log.has("E:init_internal*" + error + "*")) << log.text();
}

TEST_F(WrapperLoading, ExplicitEnginePathSkipsTheConfiguration)
{
    // Calls loadEngine directly with an engine path and folder of its own, so no configuration
    // file is read and no box is shown; the error comes back only through the string argument.
    varnel::LUMOWrapper wrapper(ostinel::callerIdentifier(ostinel::VST3));
    std::string error;
    LogCapture log;
    testing::internal::CaptureStdout();
    // The explicit engine path does not exist, so the error names that path.
    EXPECT_FALSE(wrapper.loadEngine(44100, 1024, kDescriptor.kindA, kDescriptor.kindB, error, "/opt/missing.so", "/opt/p", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no configuration read, no box
    EXPECT_EQ(error, "The engine was not found: /opt/missing.so");
}

// ---- Once-per-process log file: each case runs in a fresh process of this program --------

namespace {

// The environment variable that tells a copy of this program which child case to run.
constexpr const char* kChildMode = kLogChildVariable;

// Runs LogFileChild.Run in a new process with the given mode and HOME; its exit status.
int runLogChild(const std::string& mode, const std::string& home)
{
    // The test binary runs itself again, so the log file, which is opened at most once per
    // process, starts unopened in each case.
    const std::string self = getExecutablePath();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildMode, mode.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        // Only standard output is discarded, where the boxes go; standard error stays visible.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(self.c_str(), "test_wrapper", "--gtest_filter=LogFileChild.Run", nullptr);
        // Reached only if execl fails; 127 lets the parent tell this apart from a test failure,
        // which exits with 1.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 0 only when the child exited normally and its tests passed; a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(LogFileChild, Run)
{
    // In an ordinary run the variable is not set, so this test only skips.
    const char* mode = getenv(kChildMode);
    if (mode == nullptr) {
        GTEST_SKIP() << "runs only as a child of the log-file tests";
    }
    // The new process installs its own sandbox and configuration. The engine path names a library
    // without the entry, so init_internal always fails at dlsym, after the log would be opened.
    const std::string why = WrapperSandbox::install();
    ASSERT_EQ(why, "");
    WrapperSandbox::setSystemString(kProductConfiguration, "base_dir", "/opt/product");
    WrapperSandbox::setSystemString(kEngineConfiguration, "path", kPluginPath);
    const std::string m = mode;
    if (m == "no-install-folder") {
        // Both configurations removed: failing before the install folder is known must not open
        // the log.
        WrapperSandbox::clearConfigurations();
        varnel::LUMOWrapper w(ostinel::callerIdentifier(ostinel::VST3));
        EXPECT_FALSE(w.init_internal(44100, 1024, &kDescriptor, false));
        EXPECT_FALSE(isLogOpen());
    } else if (m == "two-wrappers") {
        varnel::LUMOWrapper first(ostinel::callerIdentifier(ostinel::VST3));
        // The first wrapper opens the log. The second, of another kind, writes to the same file,
        // which the parent checks by its VST3 name and the two dlsym lines.
        EXPECT_FALSE(first.init_internal(44100, 1024, &kDescriptor, false));
        EXPECT_TRUE(isLogOpen());
        varnel::LUMOWrapper second(ostinel::callerIdentifier(ostinel::CLAP));
        EXPECT_FALSE(second.init_internal(44100, 1024, &kDescriptor, false));
        second.logMessage("second wrapper here", 1);
    } else if (m == "no-folder") {
        // Run with HOME pointing to a file, so the application folder cannot be created and the
        // log stays closed.
        varnel::LUMOWrapper w(ostinel::callerIdentifier(ostinel::CLAP));
        EXPECT_FALSE(w.init_internal(44100, 1024, &kDescriptor, false));
        EXPECT_FALSE(isLogOpen());
    } else {
        FAIL() << "unknown mode " << m;
    }
}

TEST(WrapperLogFile, NameCarriesKindProgramAndMulti)
{
    ostinel::ProductDescriptor d = ostinel::makeNuvaDescriptor();
    // The name is the product text, the kind, the program name and an optional _Multi, joined by
    // underscores.
    EXPECT_EQ(varnel::LUMOWrapper::logFileName(d, ostinel::callerIdentifier(ostinel::VST3)),
              "koravenix NUVA_VST3_test_wrapper.log");
    EXPECT_EQ(varnel::LUMOWrapper::logFileName(d, ostinel::callerIdentifier(ostinel::CLAP)),
              "koravenix NUVA_CLAP_test_wrapper.log");
    EXPECT_EQ(varnel::LUMOWrapper::logFileName(d, ostinel::callerIdentifier(ostinel::SA)),
              "koravenix NUVA_SA_test_wrapper.log");
    // A kind past the last known one gets no suffix.
    EXPECT_EQ(varnel::LUMOWrapper::logFileName(d, ostinel::kCallerMark | (ostinel::PTEST + 1)),
              "koravenix NUVA_test_wrapper.log");
    // Setting only the first flag adds no _Multi; the name gets it once the second flag is also
    // set.
    d.multiFlags[0] = 1;
    EXPECT_EQ(varnel::LUMOWrapper::logFileName(d, ostinel::callerIdentifier(ostinel::PTEST)),
              "koravenix NUVA_PTEST_test_wrapper.log");
    d.multiFlags[1] = 1;
    EXPECT_EQ(varnel::LUMOWrapper::logFileName(d, ostinel::callerIdentifier(ostinel::AAX)),
              "koravenix NUVA_AAX_test_wrapper_Multi.log");
}

TEST(WrapperLogFile, OpenedOnceAndOnlyInsideTheApplicationFolder)
{
    {
        TempFolder home;
        EXPECT_EQ(runLogChild("no-install-folder", home.path()), 0);
        // Checked after the child has exited: a failure before the install folder is known must
        // not even create the log folder.
        EXPECT_FALSE(std::filesystem::exists(home / ".config/Varnel")) << "no log folder before the install folder";
    }
    {
        TempFolder home;
        EXPECT_EQ(runLogChild("two-wrappers", home.path()), 0);
        const std::string folder = home / ".config/Varnel/koravenix NUVA";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // A single file named after the first wrapper's kind (VST3), although the second wrapper
        // is CLAP.
        EXPECT_EQ(names, std::vector<std::string>{"koravenix NUVA_VST3_test_wrapper.log"});
        const std::string text = readWholeFile(folder + "/koravenix NUVA_VST3_test_wrapper.log");
        EXPECT_NE(text.find("second wrapper here"), std::string::npos);
        size_t count = 0;
        for (size_t at = text.find("init_internal*dlsym failed"); at != std::string::npos;
             at = text.find("init_internal*dlsym failed", at + 1)) {
            ++count;
        }
        // One dlsym failure line from each wrapper: both wrote into this one file.
        EXPECT_EQ(count, 2u);
    }
    {
        // HOME is a file: the application folder cannot be created, and no log appears at
        // the file-system root.
        TempFolder scratch;
        writeWholeFile(scratch / "home", "");
        EXPECT_EQ(runLogChild("no-folder", scratch / "home"), 0);
        // Checked at the root itself, where an empty application folder would place the file.
        EXPECT_FALSE(std::filesystem::exists("/koravenix NUVA_CLAP_test_wrapper.log"));
    }
}

// ---- Holder ------------------------------------------------------------------------------

namespace {

// Counts wrapper destructions, so the test can see when the holder deletes a wrapper.
int g_destroyed = 0;

class CountingWrapper : public varnel::LUMOWrapper {
public:
    CountingWrapper() : LUMOWrapper(ostinel::callerIdentifier(ostinel::CLAP)) {}
    ~CountingWrapper() override { ++g_destroyed; }
};

}  // namespace

TEST(WrapperHolder, OwnsAndReplacesItsWrapperAndTransport)
{
    g_destroyed = 0;
    {
        // A holder that never held anything destroys nothing; its defaults are no wrapper, no
        // transport, edited parameter -1 and bypass off.
        varnel::LUMOWrapperHolder never;
        EXPECT_EQ(never.wrapper, nullptr);
        EXPECT_EQ(never.transport, nullptr);
        EXPECT_EQ(never.editedParameter, -1);
        EXPECT_FALSE(never.bypass);
    }
    EXPECT_EQ(g_destroyed, 0);
    {
        // Initialisation failed after the wrapper was built: no transport record.
        varnel::LUMOWrapperHolder failed;
        failed.replaceWrapper(new CountingWrapper);
        // Replacing deletes the previous wrapper: after the second call one has been destroyed,
        // and the holder's destructor destroys the other, giving 2.
        failed.replaceWrapper(new CountingWrapper);  // a second initialisation
        EXPECT_EQ(g_destroyed, 1);
        failed.replaceTransport(new ostinel::TransportInfo);
        failed.replaceTransport(new ostinel::TransportInfo);
        // Replacing with nullptr is accepted, which is the state left after a failed
        // initialisation.
        failed.replaceTransport(nullptr);
    }
    EXPECT_EQ(g_destroyed, 2);
}

TEST(WrapperWithoutEngine, EveryOperationIsANoOp)
{
    varnel::LUMOWrapper w(ostinel::callerIdentifier(ostinel::VST3), 16);
    LogCapture log;
    bool changed = true;
    void* data = &changed;
    int32_t width = -1, height = -1;
    ostinel::LatencyInfo latency;
    // Without an engine the getter returns 0 and clears the changed flag it was passed.
    EXPECT_EQ(w.getParameter(3, true, &changed), 0.0f);
    EXPECT_FALSE(changed);
    w.setParameter(3, true, 0.5f);
    // An index equal to the slot count is accepted without a crash and without a log line.
    w.setParameter(ostinel::kParameterSlots, true, 0.5f);
    w.refreshParameterCache();
    EXPECT_EQ(w.getState(&data), 0);
    EXPECT_FALSE(w.setAudioConfig(48000, 256, 0, 2));
    EXPECT_FALSE(w.stopProcessing());
    EXPECT_FALSE(w.getLatency(&latency));
    w.processBlock(nullptr, nullptr, nullptr, 256, nullptr);
    w.processBlockV2(nullptr);
    EXPECT_FALSE(w.createGui());
    EXPECT_FALSE(w.openEditor(nullptr, nullptr, false));
    EXPECT_FALSE(w.closeEditor());
    // On failure the size outputs are left untouched: width keeps its -1.
    EXPECT_FALSE(w.getEditorSize(&width, &height));
    EXPECT_EQ(width, -1);
    w.onTimer(1);
    w.onFileDescriptor(3);
    EXPECT_FALSE(w.loadStateFile("/nonexistent"));
    EXPECT_EQ(w.unregisterHostCallback(nullptr, nullptr), 0);
    w.registerHostCallback(&varnel::VSE_HostOpcode, &w, ostinel::kHostFlagsController);
    // The flags are stored even though no engine exists to receive them.
    EXPECT_EQ(w.hostCallbackRecord().flags, ostinel::kHostFlagsController);
    EXPECT_EQ(w.copyState(), 0);
    EXPECT_TRUE(w.getListA().empty());
    EXPECT_EQ(w.queryById(3), nullptr);
    EXPECT_EQ(w.getEnginePointer(), nullptr);
    char name[8];
    w.getParameterName(7, name, sizeof name);
    // Without an engine the name is "p" plus the index as three digits: 7 gives "p007", eight
    // bytes with the terminator.
    EXPECT_STREQ(name, "p007");
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // Construction values of the creation and callback records.
    EXPECT_EQ(w.creationRecord().callerIdentifier, ostinel::callerIdentifier(ostinel::VST3));
    // Set at construction from the caller identifier; the base folder is still null because
    // nothing was loaded.
    EXPECT_EQ(w.creationRecord().secondConstant, ostinel::kSecondCallerConstant);
    EXPECT_EQ(w.creationRecord().baseDir, nullptr);
    EXPECT_EQ(w.productRecord().version, 1);
    EXPECT_EQ(w.engineRecord().version, 1);
}

TEST(WrapperWithoutEngine, LogMessageLevels)
{
    varnel::LUMOWrapper w(ostinel::callerIdentifier(ostinel::VST3));
    LogCapture log;
    w.logMessage("one", 1);
    w.logMessage("two", 2);
    w.logMessage("zero", 0);
    w.logMessage("three", 3);
    // Level 1 logs as information and 2 as an error; 0 and 3 write nothing.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"I:one", "E:two"}));
}
