// The real program under Xvfb: its window, the engine's editor inside it, the menus'
// keyboard path, quitting, state files, preferences and the failures at start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "../../engine-standin/Editor.h"
#include "../VNL/FakeDialogPrograms.h"
#include "JackServer.h"
#include "AppRunner.h"
#include "ProductSandbox.h"
#include "VNL/Config.h"
#include "saapp/SamplerApplication.h"
#include "saengine/SMPLModule.h"

using namespace app_test;

namespace {

// The offset of one parameter's value in a state chunk's "PARM" section, 0 when the chunk
// has none for that id; id 0xFFFF takes the first record and gives its id back.
size_t parameterOffset(const std::string& chunk, uint16_t& id)
{
    auto word = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, chunk.data() + at, 4);
        return v;
    };
    for (size_t at = 16; at + 8 <= chunk.size();) {
        const uint32_t tag = word(at), length = word(at + 4);
        if (tag == 0x4D524150u /* "PARM" */) {
            const uint32_t n = word(at + 8);
            for (uint32_t k = 0; k < n && at + 12 + 8 * (k + 1) <= chunk.size(); ++k) {
                const size_t record = at + 12 + 8 * k;
                uint16_t recordId = 0;
                std::memcpy(&recordId, chunk.data() + record, 2);
                if (id == 0xFFFF)
                    id = recordId;
                if (recordId == id)
                    return record + 4;
            }
        }
        at += 8 + length;
    }
    return 0;
}

float floatAt(const std::string& chunk, size_t at)
{
    float v = 0.0f;
    std::memcpy(&v, chunk.data() + at, 4);
    return v;
}

class ProgramTest : public ::testing::Test {
protected:
    // The product's configurations in a private /opt and fake dialog programs (zenity
    // answering with the contents of its "output" control file).
    bool prepare(nuva_test::ProductConfig variant, FakeDialogPrograms::Program zenity)
    {
        if (getenv("DISPLAY") == nullptr) {
            skipReason = "no X display (run under xvfb-run)";
            return false;
        }
        skipReason = sandbox.enter(variant);
        if (skipReason.empty())
            skipReason = dialogs.install(zenity, FakeDialogPrograms::Hidden);
        return skipReason.empty();
    }

    nlohmann::json preferences() const
    {
        std::ifstream in(runner.preferencesPath());
        return nlohmann::json::parse(in, nullptr, false);
    }

    // Starts the program, waits for its window and quits it with the accelerator.
    void startAndQuit()
    {
        runner.start();
        const std::string window = runner.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
        EXPECT_TRUE(runner.quitWithAccelerator(window));
    }

    // Whether a dialog program was called with a line of text holding this.
    bool dialogSaid(const std::string& text) const { return !dialogs.callSaying(text).empty(); }

    // Whether the box saying this text stays until the user closes it (no time-out).
    bool boxSayingStays(const std::string& text) const
    {
        const std::vector<std::string> box = dialogs.callSaying(text);
        return !box.empty() && std::find(box.begin(), box.end(), "--timeout=5") == box.end() &&
               std::find(box.begin(), box.end(), "--error") != box.end();
    }

    // No audio device unless a test starts its own JackServer, whatever the machine runs.
    NoJackServer noJack;
    std::string skipReason;
    nuva_test::ProductSandbox sandbox;
    FakeDialogPrograms dialogs;
    TempFolder home;
    AppRunner runner{home};
};

#define PREPARE(variant, zenity)            \
    if (!prepare(variant, zenity))          \
        GTEST_SKIP() << skipReason;

TEST_F(ProgramTest, ShowsTheEditorInItsWindowAndQuitsWithTheAccelerator)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    // Boxes stay until closed, as real ones do: the audio failure's box (no audio device
    // here) is still up as the start ends, whatever the machine's load.
    dialogs.setFlag("hold");
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();

    // The window is the engine's editor with the menu bar above it.
    const int editorWidth = standin::Editor::kWidth, editorHeight = standin::Editor::kHeight;
    const int menuBar = varnel::AppMainWindow::kMenuBarHeight;
    Geometry main;
    waitFor([&] {
        main = geometryOf(window);
        return main.width == editorWidth && main.height == editorHeight + menuBar;
    }, "the editor size");
    EXPECT_EQ(main.width, editorWidth);
    EXPECT_EQ(main.height, editorHeight + menuBar);
    bool embedded = false;
    waitFor([&] {
        for (const std::string& child : childrenOf(window)) {
            const Geometry g = geometryOf(child);
            embedded = embedded || (g.x == 0 && g.y == menuBar && g.width == editorWidth && g.height == editorHeight);
        }
        return embedded;
    }, "the editor embedded below the menu bar");
    EXPECT_TRUE(embedded) << shell("xwininfo -tree -id " + window);

    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    const std::string shot = std::string(NUVA_ARTIFACT_DIR) + "/standalone-main-window.png";
    shell("import -window " + window + " " + quote(shot) + " 2>&1");
    EXPECT_TRUE(std::filesystem::exists(shot)) << "screenshot " << shot;

    EXPECT_TRUE(runner.quitWithAccelerator(window));

    const std::string log = runner.log();
    for (const char* line : {"VE_ENGINE_INITIALIZE OK", "VE_ENGINE_INSTRUMENT_GUI_SHOW", "VE_ENGINE_AUDIO_STOP",
                             "VE_ENGINE_SHUTDOWN"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    const nlohmann::json prefs = preferences();
    ASSERT_TRUE(prefs.is_object()) << readWholeFile(runner.preferencesPath());
    EXPECT_TRUE(prefs.contains("samplerate"));
    EXPECT_TRUE(prefs.contains("buffersize"));
    EXPECT_TRUE(prefs.contains("nbmididevice"));
    EXPECT_FALSE(prefs.contains("listingaudiodevices"));
    EXPECT_FALSE(prefs.contains("listingmididevices"));
    // The audio failure went through the dialog program and stayed; the first-use notice
    // waits for a start with nothing else to report, so it is still to come.
    EXPECT_TRUE(boxSayingStays("No audio output device was found."));
    EXPECT_FALSE(dialogSaid("This is the first time you are running"));
    EXPECT_NE(log.find("the first-use notice is left for the next start"), std::string::npos) << log;
    EXPECT_NE(prefs.value("firstUse", -1), 0);
    // The dialog's command line and the open-file limits are the log's, not the console's.
    EXPECT_NE(log.find(":dialog: /usr/bin/zenity --error"), std::string::npos) << log;
    EXPECT_NE(log.find(":SetFileLimits before "), std::string::npos) << log;
    EXPECT_EQ(runner.output().find("/usr/bin/zenity"), std::string::npos) << runner.output();
    EXPECT_EQ(runner.output().find("SetFileLimits"), std::string::npos) << runner.output();
    EXPECT_EQ(runner.errors().find("setMaxFileHandles"), std::string::npos) << runner.errors();
    // Nor what the sound libraries say while the devices are probed, here without a JACK
    // server (and, on a machine without a sound card, without ALSA devices).
    for (const char* library : {"ALSA lib", "Cannot connect to server", "jack server is not running"}) {
        EXPECT_EQ(runner.errors().find(library), std::string::npos) << runner.errors();
        EXPECT_EQ(runner.output().find(library), std::string::npos) << runner.output();
    }
}

// The first lines of the fatal start-up boxes: the engine component missing (or not
// configured), there but not loadable, and an engine that could not be created.
const char* const kEngineMissing = "Cannot find Ostinel engine component, please re-install";
const char* const kEngineNotLoaded = "The Ostinel engine component could not be loaded, please re-install";
const char* const kEngineNotCreated = "The Ostinel engine could not be created, please re-install";

struct MissingCase {
    nuva_test::ProductConfig variant;
    const char* logLine;
    std::string cause;
    std::string baseDir;  // replaces the configured product folder when set
    const char* headline = kEngineMissing;
};

// Every fatal configuration failure shows its first line, followed by its cause; without a
// dialog program it is on standard error. The program ends with its log closed.
TEST_F(ProgramTest, MissingConfigurationOrEngineEndsWithItsMessage)
{
    const std::string productConfig = varnel::getJSONPath(nuva_test::kProductConfigName, varnel::CONFIG_LEVEL_SYSTEM);
    const std::string engineConfig = varnel::getJSONPath(nuva_test::kEngineConfigName, varnel::CONFIG_LEVEL_SYSTEM);
    const MissingCase cases[] = {
        {nuva_test::ProductConfig::MissingBaseDir, "Can't get base_dir from registry",
         "No usable product folder is set: \"base_dir\" in " + productConfig + ".", ""},
        {nuva_test::ProductConfig::MissingEnginePath, "Can't get engine path from registry",
         "No usable engine location is set: \"path\" in " + engineConfig + ".", ""},
        {nuva_test::ProductConfig::BadEnginePath, "Can't load engine from : ",
         "The engine " + nuva_test::productFolder() + "/NoSuchEngine.so could not be loaded: it does not exist.", ""},
        {nuva_test::ProductConfig::Complete, "no engine ticket!", "The product folder /opt/NoSuchProduct is missing.",
         "/opt/NoSuchProduct", kEngineNotCreated},
    };
    PREPARE(nuva_test::ProductConfig::None, FakeDialogPrograms::Hidden);
    for (const MissingCase& c : cases) {
        nuva_test::ProductSandbox inner;
        ASSERT_EQ(inner.enter(c.variant), "");
        if (!c.baseDir.empty()) {
            ASSERT_TRUE(nuva_test::ProductSandbox::writeSystemConfig(nuva_test::kProductConfigName,
                                                                     nuva_test::kBaseDirKey, c.baseDir));
        }
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start();
        // A fatal start-up error ends the program with a failure status.
        EXPECT_EQ(run.wait(), 1) << c.logLine;
        const std::string log = run.log();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_TRUE(!log.empty() && log.back() == '@') << c.logLine << ": the log was left unfinished";
        EXPECT_NE(run.output().find("Varnel products require 'zenity' or 'kdialog' to interract with the user"),
                  std::string::npos) << run.output();
        EXPECT_NE(run.errors().find("Varnel Error:koravenix NUVA:" + std::string(c.headline) + "\n\n" + c.cause + "\n"),
                  std::string::npos) << c.logLine << "\n" << run.errors();
    }
}

// An engine component, or the engine plug-in library it loads, that is there but cannot be
// loaded (random bytes, a folder) is not called missing: the box and the log name the file
// and the loader's reason, and nothing reaches the console.
TEST_F(ProgramTest, AnEngineFileThatCannotBeLoadedIsNamedWithWhy)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    TempFolder product;
    std::filesystem::copy_file(nuva_test::productFolder() + "/Product.xml", product / "Product.xml");
    const std::string library = product / "VarnelNUVAEmu.so";
    const std::string engine = product / "OstinelEngine.so";
    const std::string garbage(4096, '\x3e');
    const std::string created = "The engine could not be created from the product folder " + product.path() +
                                ": the engine plug-in library " + library;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string enginePath;
        const char* headline;
        std::string cause;
    };
    const Case cases[] = {
        {"plug-in library of random bytes", [&] { writeWholeFile(library, garbage); }, nuva_test::enginePath(),
         kEngineNotCreated, created + " could not be loaded: invalid ELF header."},
        {"plug-in library a folder", [&] { std::filesystem::remove(library); std::filesystem::create_directory(library); },
         nuva_test::enginePath(), kEngineNotCreated, created + " is a folder."},
        {"engine component of random bytes", [&] { writeWholeFile(engine, garbage); }, engine, kEngineNotLoaded,
         "The engine " + engine + " could not be loaded: invalid ELF header."},
        {"engine component a folder", [&] { std::filesystem::remove(engine); std::filesystem::create_directory(engine); },
         engine, kEngineNotLoaded, "The engine " + engine + " could not be loaded: it is a folder."},
    };
    ASSERT_TRUE(nuva_test::ProductSandbox::writeSystemConfig(nuva_test::kProductConfigName, nuva_test::kBaseDirKey,
                                                             product.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        ASSERT_TRUE(nuva_test::ProductSandbox::writeSystemConfig(nuva_test::kEngineConfigName,
                                                                 nuva_test::kEnginePathKey, c.enginePath));
        const size_t boxesBefore = dialogs.calls().size();
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start();
        EXPECT_EQ(run.wait(), 1);
        // The fatal box is this run's box with the headline. Without an audio device the
        // audio start's box comes up at the same time, and either may be recorded first.
        // The fake writes the text's lines one by one.
        const std::vector<FakeCall> calls = dialogs.calls();
        const std::string headline = "--text=" + std::string(c.headline);
        const auto fatal = std::find_if(calls.begin() + std::ptrdiff_t(std::min(boxesBefore, calls.size())),
                                        calls.end(), [&](const FakeCall& call) {
                                            return std::find(call.args.begin(), call.args.end(), headline) !=
                                                   call.args.end();
                                        });
        ASSERT_NE(fatal, calls.end()) << [&] {
            std::string shown;
            for (const FakeCall& call : calls)
                shown += ::testing::PrintToString(call.args) + "\n";
            return shown;
        }();
        const std::vector<std::string>& box = fatal->args;
        const std::vector<std::string> lines = {headline, "", c.cause};
        EXPECT_NE(std::search(box.begin(), box.end(), lines.begin(), lines.end()), box.end())
            << ::testing::PrintToString(box);
        EXPECT_TRUE(FakeDialogPrograms::holds(*fatal, "--error"));
        const std::string log = run.log();
        EXPECT_NE(log.find(":cannot start: " + c.cause), std::string::npos) << log;
        // The console has none of it (the sanitizer build may add its own report there).
        for (const std::string& console : {run.output(), run.errors()})
            for (const std::string& text : {std::string("ELF"), std::string("stand-in"), library, engine})
                EXPECT_EQ(console.find(text), std::string::npos) << console;
    }
}

// The box of a fatal start-up error is a failure's, and stays until the user closes it:
// the program waits for it, then ends with its log closed, so repeated failed starts leave
// no unfinished logs behind. A quit signal meanwhile closes the box and ends the program.
TEST_F(ProgramTest, AFatalStartErrorWaitsForItsBoxAndClosesTheLog)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    ASSERT_TRUE(nuva_test::ProductSandbox::writeSystemConfig(nuva_test::kProductConfigName, nuva_test::kBaseDirKey,
                                                             "/opt/NoSuchProduct"));
    const std::string message = kEngineNotCreated;
    auto movedLogs = [&] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(runner.appSupport()))
            n += entry.path().filename().string().rfind("koravenix NUVA Standalone.log_", 0) == 0 ? 1 : 0;
        return n;
    };
    dialogs.setFlag("hold");
    for (const bool closedByUser : {true, false}) {
        SCOPED_TRACE(closedByUser ? "closed by the user" : "ended by SIGTERM");
        const size_t boxesBefore = dialogs.callsSaying(message);
        AppRunner run(home);
        run.start();
        ASSERT_TRUE(waitFor([&] { return dialogs.callsSaying(message) > boxesBefore; }, "the fatal box"));
        EXPECT_TRUE(boxSayingStays(message));
        // Longer than an information box lives: the program is still there, waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(closedByUser ? 6500 : 500));
        EXPECT_EQ(run.wait(0), -1) << "the program ended before its box was closed\n"
                                  << dialogs.describeCalls() << run.log();
        if (closedByUser) {
            dialogs.setFlag("release");
        } else {
            run.signal(SIGTERM);
        }
        EXPECT_EQ(run.wait(), 1);
        std::remove(dialogs.ctl("release").c_str());
        const std::string log = run.log();
        EXPECT_TRUE(!log.empty() && log.back() == '@') << "the log was left unfinished";
        EXPECT_NE(log.find("VE_ENGINE_SHUTDOWN"), std::string::npos);
    }
    EXPECT_EQ(movedLogs(), 0u);
    const std::vector<FakeCall> calls = dialogs.calls();
    for (const FakeCall& call : calls)
        EXPECT_TRUE(waitFor([&] { return processGone(call.pid); }, "the box to be gone with the program"));
}

// The audio start failure says what the start found under its known text: with no audio
// device at all, that none was found.
TEST_F(ProgramTest, AnAudioStartFailureSaysWhy)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Hidden);
    ASSERT_NO_FATAL_FAILURE(startAndQuit());
    const std::string log = runner.log();
    const std::string marker = "audio did not start: ";
    const size_t at = log.find(marker);
    if (at == std::string::npos)
        GTEST_SKIP() << "audio started on this machine without a JACK server";
    const std::string cause = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
    if (log.find("API  = ") == std::string::npos) {
        EXPECT_EQ(cause, "No audio output device was found.");
    }
    EXPECT_NE(runner.errors().find("Varnel Error:koravenix NUVA:Please check sample rate\n\n" + cause + "\n"),
              std::string::npos) << runner.errors();
}

// Dialog programs end on their own (a timeout, the user's answer): the program reaps each
// as it ends, the first box's included, so none lingers as a zombie for the session.
TEST_F(ProgramTest, EndedDialogProgramsLeaveNoZombies)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    // The notice waits for the next start when the audio failure's box is still up as the
    // start ends, which a loaded machine makes likely; either way the start's boxes are in.
    ASSERT_TRUE(waitFor([&] {
        return dialogSaid("This is the first time you are running") ||
               runner.log().find("the first-use notice is left for the next start") != std::string::npos;
    }, "the first-use notice"));
    for (const FakeCall& call : dialogs.calls())
        EXPECT_TRUE(waitFor([&] { return processGone(call.pid); }, "the ended box's program to be reaped"))
            << call.args[1];
    EXPECT_TRUE(runner.quitWithAccelerator(window));
}


// The File menu through the keyboard: F10 opens the menu bar on "Application".
const char* const kSaveAs = "F10 Right Down Down Return";
const char* const kOpen = "F10 Right Down Return";
const char* const kSaveAsDefault = "F10 Right Down Down Down Return";

TEST_F(ProgramTest, StateFilesSaveOpenAndSaveAsDefaultThroughTheFileDialogs)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    const std::string states = home / "states";
    std::filesystem::create_directories(states);
    const std::string saved = states + "/a.ostinel";
    const std::string broken = states + "/broken.ostinel";
    {
        std::ofstream(broken) << "not a state";
    }
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();

    dialogs.setFlag("output", saved + "\n");
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(waitFor([&] { return !readWholeFile(saved).empty(); }, "the saved state"));
    const std::string state = readWholeFile(saved);
    EXPECT_FALSE(state.empty());
    waitFor([&] { return preferences().value("lastPath", "") == states + "/"; }, "lastPath");

    AppRunner::keys(window, kSaveAsDefault);
    const std::string defaultState = runner.appSupport() + "/default.ostinel";
    ASSERT_TRUE(waitFor([&] { return readWholeFile(defaultState) == state; }, "the default state"));

    dialogs.setFlag("output", broken + "\n");
    AppRunner::keys(window, kOpen);
    EXPECT_TRUE(waitFor([&] { return runner.log().find("load chunk failed for file : " + broken) != std::string::npos; },
                        "the refused state"));
    // A state with one parameter changed is opened, and saved again with that value.
    uint16_t parameter = 0xFFFF;
    const size_t at = parameterOffset(state, parameter);
    ASSERT_NE(at, 0u) << state.size();
    const float changed = floatAt(state, at) < 0.5f ? 0.75f : 0.25f;
    std::string edited = state;
    std::memcpy(edited.data() + at, &changed, 4);
    const std::string editedPath = states + "/edited.ostinel";
    std::ofstream(editedPath, std::ios::binary) << edited;
    dialogs.setFlag("output", editedPath + "\n");
    AppRunner::keys(window, kOpen);
    EXPECT_TRUE(waitFor([&] {
        const std::string log = runner.log();
        return log.rfind("VE_ENGINE_INSTRUMENT_CHUNK_LOAD") > log.rfind("load chunk failed for file : ");
    }, "the state loaded"));
    const std::string resaved = states + "/resaved.ostinel";
    dialogs.setFlag("output", resaved + "\n");
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(waitFor([&] { return !readWholeFile(resaved).empty(); }, "the state saved again"));
    const std::string restored = readWholeFile(resaved);
    const size_t restoredAt = parameterOffset(restored, parameter);
    ASSERT_NE(restoredAt, 0u);
    EXPECT_NEAR(floatAt(restored, restoredAt), changed, 0.01f);
    // A cancelled dialog changes nothing.
    dialogs.setFlag("output", "");
    const size_t callsBefore = dialogs.calls().size();
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(dialogs.waitForCalls(callsBefore + 1));
    // The instrument module polls its dialog once a second; quit once it has been taken in.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(runner.quitWithAccelerator(window));
    EXPECT_EQ(readWholeFile(saved), state);
    EXPECT_EQ(preferences().value("lastPath", ""), states + "/");

    // A state file named on the command line is the program's: GTK does not refuse it, and
    // the instrument module loads it at start.
    AppRunner second(home);
    second.start({saved});
    const std::string again = second.waitForMainWindow();
    ASSERT_FALSE(again.empty()) << second.errors();
    EXPECT_EQ(second.errors().find("can not open files"), std::string::npos) << second.errors();
    EXPECT_TRUE(second.quitWithAccelerator(again));
    EXPECT_NE(second.log().find("VE_ENGINE_APP_ARGUMENTS_GET"), std::string::npos);
    EXPECT_EQ(second.log().find("state file not loaded"), std::string::npos) << second.log();
}

// Outside data in the preferences: a file that is not a preferences object (a syntax error,
// an empty file, another kind of value), something else in its place (a folder, a FIFO) or
// a file too large to be one is reported in a box that stays, kept aside under a name of
// its own and replaced by a whole one at quit; values out of range are held to their
// ranges.
TEST_F(ProgramTest, MalformedPreferencesAreReportedAndDefaultsUsed)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(runner.preferencesPath()).parent_path());
    const std::string earlier = "an earlier malformed file";
    writeWholeFile(runner.preferencesPath() + ".malformed", earlier);
    struct Malformed {
        std::string what;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> keptAs;  // whether the aside is what was made
        std::string reason;                              // what the box says is wrong
    };
    std::vector<Malformed> cases;
    const std::pair<const char*, const char*> contents[] = {
        {"{\"samplerate\": 48000, \"buffersize\"", "a syntax error"},
        {"", "the file is empty"},
        {" \n", "the file is empty"},
        {"[1,2]", "not a preferences object"},
        {"42", "not a preferences object"},
        {"\"text\"", "not a preferences object"},
        {"null", "not a preferences object"},
        {"true", "not a preferences object"},
        {"{\"samplerate\": \"fast\"}", "\"samplerate\" is not a number"},
        {"{\"audiodevice\": 3, \"samplerate\": 48000}", "\"audiodevice\" is not a text"},
        {"{\"mididevice0\": [1]}", "\"mididevice0\" is not a text"},
    };
    for (const auto& [text, reason] : contents) {
        const std::string made = text;
        cases.push_back({made, [made](const std::string& path) { writeWholeFile(path, made); },
                         [made](const std::string& aside) { return readWholeFile(aside) == made; }, reason});
    }
    // Well-formed, but larger than a preferences file can be: not read.
    const std::string huge = "{\"firstUse\":0}" + std::string(size_t(5) << 20, ' ');
    cases.push_back({"a 5 MiB file", [&](const std::string& path) { writeWholeFile(path, huge); },
                     [&](const std::string& aside) {
                         std::error_code none;
                         return fs::file_size(aside, none) == huge.size();
                     },
                     "it is larger than 4 MiB"});
    cases.push_back({"a folder", [](const std::string& path) { fs::create_directories(path + "/inside"); },
                     [](const std::string& aside) {
                         std::error_code none;
                         return fs::is_directory(aside + "/inside", none);
                     },
                     "it is a folder"});
    cases.push_back({"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
                     [](const std::string& aside) {
                         std::error_code none;
                         return fs::is_fifo(aside, none);
                     },
                     "it is not a regular file"});
    int aside = 0;
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runner.preferencesPath());
        c.make(runner.preferencesPath());
        const size_t callsBefore = dialogs.calls().size();
        AppRunner run(home);
        run.start();
        const std::string window = run.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << run.output() << run.errors();
        EXPECT_TRUE(run.quitWithAccelerator(window));
        EXPECT_NE(run.log().find("preferences file is malformed, using defaults"), std::string::npos);
        // Each malformed file is kept under a name of its own.
        EXPECT_TRUE(c.keptAs(runner.preferencesPath() + ".malformed." + std::to_string(++aside)));
        const nlohmann::json prefs = preferences();
        EXPECT_TRUE(prefs.is_object()) << readWholeFile(runner.preferencesPath());
        // The warning is what the user sees: a malformed file is not a first use.
        // It says what is wrong with the file, and where it was kept.
        const std::string told = "The preferences file " + runner.preferencesPath() + " could not be read (" +
                                 c.reason + "); default settings are used.\nIt was kept as " +
                                 runner.preferencesPath() + ".malformed." + std::to_string(aside) + ".";
        bool warned = false, firstUse = false;
        const std::vector<FakeCall> calls = dialogs.calls();
        for (size_t k = callsBefore; k < calls.size(); ++k) {
            // The call record holds the text's lines as lines of their own.
            std::string record;
            for (const std::string& arg : calls[k].args)
                record += arg + "\n";
            warned = warned || record.find("\n--text=" + told + "\n") != std::string::npos;
            firstUse = firstUse || record.find("This is the first time you are running") != std::string::npos;
        }
        EXPECT_TRUE(warned) << told;
        EXPECT_TRUE(boxSayingStays(c.reason + "); default settings are used."));
        EXPECT_FALSE(firstUse);
        EXPECT_EQ(prefs.value("firstUse", -1), 0);
    }
    EXPECT_EQ(readWholeFile(runner.preferencesPath() + ".malformed"), earlier);
}

// Without an application-support folder the default state cannot be saved: said so, and
// nothing is written elsewhere.
TEST_F(ProgramTest, SaveAsDefaultWithoutApplicationSupportFolderReportsTheFailure)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    {
        std::ofstream(home / ".config") << "a file where the folder should be";
    }
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    AppRunner::keys(window, kSaveAsDefault);
    EXPECT_TRUE(waitFor([&] { return dialogSaid("The default state could not be saved"); }, "the failure message"));
    EXPECT_TRUE(runner.quitWithAccelerator(window));
    EXPECT_FALSE(std::filesystem::exists("/default.ostinel"));
}

// A tmpfs mounted over a folder for one test (the tests run in a private mount namespace).
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::string& folder, const char* options) : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    }
    ~ScopedTmpfs()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() { return mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    // Writes a file until the file system has no room left.
    void fill() const
    {
        std::ofstream filler(m_folder + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// A state that cannot be saved (a read-only file system, a full one, a folder that is
// gone, a folder in the way) is reported with its path and why, and a file already there stays as it was.
// The folder of the last state saved stays the one the next dialog starts in.
TEST_F(ProgramTest, StatesThatCannotBeSavedAreReportedAndLeaveTheOldFile)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    ScopedTmpfs readOnly(home / "readonly", "size=64k");
    ScopedTmpfs full(home / "full", "size=64k");
    if (!readOnly.mounted() || !full.mounted())
        GTEST_SKIP() << "tmpfs mounts need the private mount namespace: " << std::strerror(errno);
    const std::string old = "an earlier state";
    writeWholeFile(home / "readonly/a.ostinel", old);
    ASSERT_TRUE(readOnly.makeReadOnly()) << std::strerror(errno);
    writeWholeFile(home / "full/a.ostinel", old);
    writeWholeFile(home / "full/default.ostinel", old);
    full.fill();
    std::filesystem::create_directories(home / "folder.ostinel");
    std::filesystem::create_directories(runner.appSupport());
    const std::string byDefault = runner.appSupport() + "/default.ostinel";
    std::filesystem::create_symlink(home / "full/default.ostinel", byDefault);

    struct Case {
        std::string path;      // as chosen, or the default state's
        std::string existing;  // the file that must stay as it was ("" when there is none)
        const char* keys;
        const char* why;
    };
    const Case cases[] = {
        {home / "readonly/a.ostinel", home / "readonly/a.ostinel", kSaveAs, "Read-only file system"},
        {home / "full/a.ostinel", home / "full/a.ostinel", kSaveAs, "No space left on device"},
        {home / "gone/a.ostinel", "", kSaveAs, "No such file or directory"},
        {home / "folder.ostinel", "", kSaveAs, "it is a folder"},
        {byDefault, home / "full/default.ostinel", kSaveAsDefault, "No space left on device"},
    };
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    const std::string states = home / "states";
    std::filesystem::create_directories(states);
    dialogs.setFlag("output", states + "/saved.ostinel\n");
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(waitFor([&] { return preferences().value("lastPath", "") == states + "/"; }, "the saved state's folder"));
    for (const Case& c : cases) {
        dialogs.setFlag("output", c.path + "\n");
        AppRunner::keys(window, c.keys);
        EXPECT_TRUE(waitFor([&] {
            return dialogSaid("The state could not be saved to " + c.path + ": " + c.why + ".");
        }, c.why)) << c.path << "\n" << runner.log();
        EXPECT_TRUE(boxSayingStays("The state could not be saved to " + c.path)) << "a failure to act on stays";
        if (!c.existing.empty()) {
            EXPECT_EQ(readWholeFile(c.existing), old) << c.existing;
        }
        EXPECT_EQ(preferences().value("lastPath", ""), states + "/") << c.path;
    }
    // Every dialog after the first save started there, the next one too.
    dialogs.setFlag("output", "");
    AppRunner::keys(window, kSaveAs);
    const size_t saveDialogs =
        size_t(std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.keys == kSaveAs; })) + 1;
    EXPECT_TRUE(waitFor([&] { return dialogs.callsSaying("--filename=" + states + "/") == saveDialogs; },
                        "the dialogs to start in the saved state's folder"));
    EXPECT_TRUE(runner.quitWithAccelerator(window));
    EXPECT_FALSE(std::filesystem::exists(home / "gone"));
    EXPECT_TRUE(std::filesystem::is_symlink(byDefault));
}

// Preferences that cannot be written (their folder read-only, or ~/.config read-only so the
// folder cannot be made) are told once a run, with the path and why, in a box that stays;
// the first-use notice, which could not be stored as shown, does not take its place.
TEST_F(ProgramTest, UnwritablePreferencesAreToldOnceWithPathAndReason)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    struct Case {
        const char* what;
        bool configReadOnly;  // else the preferences folder, holding a file
    };
    for (const Case& c : {Case{"the preferences folder is read-only", false}, Case{"~/.config is read-only", true}}) {
        SCOPED_TRACE(c.what);
        TempFolder caseHome;
        AppRunner run(caseHome);
        const std::string folder = c.configReadOnly ? caseHome / ".config"
                                                    : std::filesystem::path(run.preferencesPath()).parent_path().string();
        ScopedTmpfs readOnly(folder, "size=64k");
        if (!readOnly.mounted())
            GTEST_SKIP() << "tmpfs mounts need the private mount namespace: " << std::strerror(errno);
        const std::string stored = R"({"buffersize":256,"firstUse":0})";
        if (!c.configReadOnly)
            writeWholeFile(run.preferencesPath(), stored);
        ASSERT_TRUE(readOnly.makeReadOnly()) << std::strerror(errno);
        const std::string told = "The preferences cannot be saved to " + run.preferencesPath() + ": Read-only file system.";
        const size_t before = dialogs.callsSaying(told);
        const size_t firstUseBefore = dialogs.callsSaying("This is the first time you are running");
        run.start();
        const std::string window = run.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << run.output() << run.errors();
        EXPECT_TRUE(waitFor([&] { return dialogs.callsSaying(told) > before; }, "the box")) << run.log();
        EXPECT_TRUE(boxSayingStays(told));
        EXPECT_TRUE(run.quitWithAccelerator(window));
        EXPECT_EQ(dialogs.callsSaying(told), before + 1) << "told once a run";
        EXPECT_EQ(dialogs.callsSaying("This is the first time you are running"), firstUseBefore);
        if (!c.configReadOnly) {
            EXPECT_EQ(readWholeFile(run.preferencesPath()), stored);
        }
    }
}

// Preferences whose folder takes no new file while the file itself may be written are
// written over: what the user chose is kept, and nothing is told.
TEST_F(ProgramTest, PreferencesInAFolderThatTakesNoNewFileAreWrittenOver)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    namespace fs = std::filesystem;
    const std::string folder = fs::path(runner.preferencesPath()).parent_path().string();
    fs::create_directories(folder);
    writeWholeFile(runner.preferencesPath(), R"({"buffersize":256,"firstUse":0})");
    fs::permissions(folder, fs::perms(0555));
    const std::string saved = home / "saved";
    fs::create_directories(saved);
    runner.withoutPermissionOverride();
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    dialogs.setFlag("output", saved + "/a.ostinel\n");
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(waitFor([&] { return fs::exists(saved + "/a.ostinel"); }, "the saved state")) << runner.log();
    EXPECT_TRUE(runner.quitWithAccelerator(window));
    fs::permissions(folder, fs::perms(0755));
    const std::string prefs = readWholeFile(runner.preferencesPath());
    EXPECT_NE(prefs.find("\"lastPath\":\"" + saved + "/\""), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("\"buffersize\":256"), std::string::npos) << prefs;
    EXPECT_FALSE(dialogSaid("The preferences cannot be saved")) << runner.log();
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 1u) << "nothing left beside the preferences";
}

// Preferences that stop being writable while the program runs are told at quit, and the
// program ends only once the box has been closed.
TEST_F(ProgramTest, PreferencesThatCannotBeWrittenAtQuitAreToldBeforeTheEnd)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    ScopedTmpfs folder(std::filesystem::path(runner.preferencesPath()).parent_path().string(), "size=64k");
    if (!folder.mounted())
        GTEST_SKIP() << "tmpfs mounts need the private mount namespace: " << std::strerror(errno);
    writeWholeFile(runner.preferencesPath(), R"({"firstUse":0})");
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    ASSERT_TRUE(folder.makeReadOnly()) << std::strerror(errno);
    dialogs.setFlag("hold");
    const std::string told = "The preferences cannot be saved to " + runner.preferencesPath() + ": Read-only file system.";
    ASSERT_TRUE(runner.typeQuit(window));
    ASSERT_TRUE(waitFor([&] { return dialogSaid(told); }, "the box at quit")) << runner.log();
    EXPECT_TRUE(boxSayingStays(told));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(runner.wait(0), -1) << "the program ended before the box was closed";
    dialogs.setFlag("release");
    EXPECT_EQ(runner.wait(), 0);
    EXPECT_NE(runner.log().find("the preferences were not saved: " + runner.preferencesPath()), std::string::npos);
    EXPECT_EQ(readWholeFile(runner.preferencesPath()), R"({"firstUse":0})");
}

// Where the folder takes no new file but the file there may be written, a save writes over
// that file: the whole new state, in the same file (its mode kept), nothing left beside it.
// A disk too full for the new state is found before the old one is touched; a file that
// may not be written, or none at all, is refused as before.
TEST_F(ProgramTest, AFileWhoseFolderTakesNoNewFilesIsSavedOver)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    ScopedTmpfs full(home / "full", "size=64k");
    if (!full.mounted())
        GTEST_SKIP() << "tmpfs mounts need the private mount namespace: " << std::strerror(errno);
    namespace fs = std::filesystem;
    const std::string locked = home / "locked";
    fs::create_directories(locked);
    const std::string shortOld = "an earlier state";
    const std::string longOld(256 * 1024, 'x');
    writeWholeFile(locked + "/grows.ostinel", shortOld);
    writeWholeFile(locked + "/shrinks.ostinel", longOld);
    writeWholeFile(locked + "/readonly.ostinel", shortOld);
    fs::permissions(locked + "/grows.ostinel", fs::perms(0640));
    fs::permissions(locked + "/readonly.ostinel", fs::perms(0444));
    writeWholeFile(home / "full/a.ostinel", shortOld);
    full.fill();
    for (const std::string& folder : {locked, home / "full"})
        fs::permissions(folder, fs::perms(0555));

    struct Case {
        std::string path;
        std::string old;  // the content before the save
        const char* why;  // the failure shown, null when the save succeeds
    };
    const Case cases[] = {
        {locked + "/grows.ostinel", shortOld, nullptr},
        {locked + "/shrinks.ostinel", longOld, nullptr},
        {locked + "/readonly.ostinel", shortOld, "Permission denied"},
        {locked + "/new.ostinel", "", "Permission denied"},
        {home / "full/a.ostinel", shortOld, "No space left on device"},
    };
    runner.withoutPermissionOverride();
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    // The state as a save where nothing is in the way writes it.
    const std::string reference = home / "reference.ostinel";
    dialogs.setFlag("output", reference + "\n");
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(waitFor([&] { return !readWholeFile(reference).empty(); }, "the reference state"));
    const std::string state = readWholeFile(reference);

    for (const Case& c : cases) {
        struct stat before {};
        const bool existed = ::stat(c.path.c_str(), &before) == 0;
        dialogs.setFlag("output", c.path + "\n");
        AppRunner::keys(window, kSaveAs);
        if (c.why == nullptr) {
            EXPECT_TRUE(waitFor([&] { return readWholeFile(c.path) == state; }, "the state written over the file"))
                << c.path << "\n" << runner.log();
            struct stat after {};
            ASSERT_EQ(::stat(c.path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_TRUE(waitFor([&] {
                return dialogSaid("The state could not be saved to " + c.path + ": " + c.why + ".");
            }, c.why)) << c.path << "\n" << runner.log();
            EXPECT_EQ(readWholeFile(c.path), c.old) << c.path;
            EXPECT_EQ(::access(c.path.c_str(), F_OK) == 0, existed) << c.path;
        }
    }
    EXPECT_EQ(dialogs.callsSaying("The file may now be incomplete"), 0u);
    EXPECT_TRUE(runner.quitWithAccelerator(window));
    // Nothing was left beside the files.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(locked))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"grows.ostinel", "readonly.ostinel", "shrinks.ostinel"}));
    EXPECT_EQ(preferences().value("lastPath", ""), locked + "/");
}

TEST_F(ProgramTest, AboutBoxShowsTheStandaloneBuild)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty());
    AppRunner::keys(window, "F10 Down Return");
    std::string about;
    waitFor([&] { about = shell("xdotool search --name '^About koravenix NUVA$' 2>/dev/null"); return !about.empty(); },
            "the About box");
    EXPECT_FALSE(about.empty());
    shell("xdotool key --delay 100 Escape");
    EXPECT_TRUE(runner.quitWithAccelerator(window));
}


// The Audio/MIDI preferences on the JACK dummy server: the dialog stops audio, lists the
// device's block sizes, a new size goes to the engine at once, audio starts again when the
// dialog closes, and the size is in the preferences after quit.
TEST_F(ProgramTest, PreferencesDialogChangesABlockSizeThatPersists)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    JackServer jack;
    if (!jack.start(48000, 256))
        GTEST_SKIP() << "no JACK dummy server: " << jack.reason();
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    const std::string dialog = AppRunner::openPreferences(window);
    ASSERT_FALSE(dialog.empty()) << "the preferences dialog did not appear";
    EXPECT_NE(runner.log().find("VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST"), std::string::npos);
    // Buffer Size is the fourth button (the dialog's buttons are 52 pixels apart); the
    // first listed size replaces 512.
    const std::string id = std::to_string(std::strtoul(dialog.c_str(), nullptr, 10));
    shell(AppRunner::focus(id) + "xdotool mousemove --window " + id +
          " 70 200 click 1; sleep 0.5");
    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-preferences.png"));
    const size_t before = runner.log().rfind("VE_ENGINE_AUDIODEVICE_SETTINGS\n");
    shell("xdotool key --delay 200 Down Return");
    EXPECT_TRUE(waitFor([&] { return runner.log().rfind("VE_ENGINE_AUDIODEVICE_SETTINGS\n") != before; },
                        "the new block size sent to the engine"));
    shell(AppRunner::focus(id) + "xdotool key --delay 200 Escape");
    EXPECT_TRUE(waitFor([&] {
        const std::string log = runner.log();
        return log.rfind("VE_ENGINE_AUDIO_START") > log.rfind("VE_ENGINE_AUDIO_STOP");
    }, "audio started again"));
    EXPECT_TRUE(runner.quitWithAccelerator(window));
    const nlohmann::json prefs = preferences();
    ASSERT_TRUE(prefs.is_object());
    EXPECT_EQ(prefs.value("buffersize", 512), 128) << prefs.dump();
    EXPECT_EQ(prefs.value("samplerate", 0), 48000) << prefs.dump();
}


// Stored values outside their ranges are held to them before they reach the engine.
TEST_F(ProgramTest, OutOfRangePreferencesAreHeldToTheirRanges)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    JackServer jack;
    if (!jack.start(48000, 256))
        GTEST_SKIP() << "no JACK dummy server: " << jack.reason();
    std::filesystem::create_directories(std::filesystem::path(runner.preferencesPath()).parent_path());
    {
        std::ofstream(runner.preferencesPath())
            << R"({"firstUse":0,"samplerate":5,"buffersize":999999,"audiodevicestereopair":-3,"nbmididevice":100000})";
    }
    ASSERT_NO_FATAL_FAILURE(startAndQuit());
    const std::string log = runner.log();
    for (const char* line : {"preference samplerate out of range: 5, using 8000",
                             "preference buffersize out of range: 999999, using 8192",
                             "preference audiodevicestereopair out of range: -3, using 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    const nlohmann::json prefs = preferences();
    ASSERT_TRUE(prefs.is_object());
    EXPECT_GE(prefs.value("samplerate", 0), varnel::samplerapp::kMinSampleRate);
    EXPECT_LE(prefs.value("buffersize", 0), varnel::samplerapp::kMaxBufferSize);
    EXPECT_EQ(prefs.value("audiodevicestereopair", -1), 0);
}

// A state file that cannot be loaded, chosen in File > Open or named on the command line,
// is reported with its name and the reason, and the instrument keeps its state.
struct BadState {
    const char* name;
    const char* why;
};

const BadState kBadStates[] = {
    {"garbage.ostinel", varnel::SMPLModule::kNotAState},
    {"truncated.ostinel", varnel::SMPLModule::kNotAState},
    {"missing.ostinel", "No such file or directory"},
    {"folder.ostinel", "it is a folder"},
    {"empty.ostinel", "it is empty"},
    {"garbage.preset", varnel::SMPLModule::kNotAState},  // on the command line, the engine's to load
};

// Lays out the bad state files in folder; truncated is the first half of a good state.
void makeBadStates(const std::string& folder, const std::string& goodState)
{
    std::filesystem::create_directories(folder + "/folder.ostinel");
    writeWholeFile(folder + "/garbage.ostinel", "this is not a state of any instrument");
    writeWholeFile(folder + "/garbage.preset", "this is not a state of any instrument");
    writeWholeFile(folder + "/truncated.ostinel", goodState.substr(0, goodState.size() / 2));
    writeWholeFile(folder + "/empty.ostinel", "");
}

TEST_F(ProgramTest, StateFilesThatCannotBeLoadedAreReportedAndChangeNothing)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    const std::string states = home / "states";
    std::filesystem::create_directories(states);
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    const std::string before = states + "/before.ostinel";
    dialogs.setFlag("output", before + "\n");
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(waitFor([&] { return !readWholeFile(before).empty(); }, "the state before"));
    const std::string state = readWholeFile(before);
    makeBadStates(states, state);

    for (const BadState& bad : kBadStates) {
        const std::string path = states + "/" + bad.name;
        dialogs.setFlag("output", path + "\n");
        AppRunner::keys(window, kOpen);
        EXPECT_TRUE(waitFor([&] {
            return dialogSaid("The state file " + path + " could not be loaded: " + bad.why + ".");
        }, bad.name)) << runner.log();
        EXPECT_TRUE(boxSayingStays("The state file " + path)) << bad.name;
    }
    const std::string after = states + "/after.ostinel";
    dialogs.setFlag("output", after + "\n");
    AppRunner::keys(window, kSaveAs);
    ASSERT_TRUE(waitFor([&] { return !readWholeFile(after).empty(); }, "the state after"));
    EXPECT_EQ(readWholeFile(after), state);
    EXPECT_TRUE(runner.quitWithAccelerator(window));

    for (const BadState& bad : kBadStates) {
        const std::string path = states + "/" + bad.name;
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start({path});
        const std::string shown = run.waitForMainWindow();
        ASSERT_FALSE(shown.empty()) << bad.name << run.errors();
        EXPECT_TRUE(waitFor([&] {
            return dialogSaid("The state file " + path + " could not be loaded: " + bad.why + ".");
        }, bad.name)) << run.log();
        EXPECT_TRUE(run.quitWithAccelerator(shown)) << bad.name;
    }
}

// On a first start whose state file does not load, the failure box stays on screen: the
// first-use notice, which would replace it, waits for the next start.
TEST_F(ProgramTest, AFailedStartStateIsNotHiddenByTheFirstUseNotice)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    // With an audio device, the state file's failure is the only thing a start reports.
    JackServer jack;
    if (!jack.start(48000, 256))
        GTEST_SKIP() << "no JACK dummy server: " << jack.reason();
    const std::string garbage = home / "garbage.ostinel";
    writeWholeFile(garbage, "this is not a state of any instrument");
    const std::string firstUse = "This is the first time you are running this application";
    dialogs.setFlag("hold");
    runner.start({garbage});
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    EXPECT_TRUE(waitFor([&] { return dialogSaid("The state file " + garbage + " could not be loaded"); },
                        "the failure box"));
    EXPECT_TRUE(runner.quitWithAccelerator(window));
    EXPECT_FALSE(dialogSaid(firstUse));
    EXPECT_NE(preferences().value("firstUse", 1), 0);

    dialogs.setFlag("release");
    AppRunner again(home);
    again.start();
    const std::string shown = again.waitForMainWindow();
    ASSERT_FALSE(shown.empty()) << again.errors();
    EXPECT_TRUE(waitFor([&] { return dialogSaid(firstUse); }, "the first-use notice"));
    EXPECT_TRUE(again.quitWithAccelerator(shown));
}

// Save as and Save as default replace a file whole, but write through a symbolic link to
// its target and keep the file's mode.
TEST_F(ProgramTest, SavedStatesGoThroughLinksAndKeepTheFileMode)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    namespace fs = std::filesystem;
    const std::string states = home / "states";
    fs::create_directories(states);
    fs::create_directories(runner.appSupport());
    struct Linked {
        std::string link, target;
        fs::perms mode;
    };
    const Linked saved{states + "/link.ostinel", states + "/real.ostinel", fs::perms::owner_read | fs::perms::owner_write};
    const Linked byDefault{runner.appSupport() + "/default.ostinel", states + "/default-target.ostinel",
                           fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read};
    for (const Linked* l : {&saved, &byDefault}) {
        writeWholeFile(l->target, "old");
        fs::permissions(l->target, l->mode);
        fs::create_symlink(l->target, l->link);
    }
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    dialogs.setFlag("output", saved.link + "\n");
    AppRunner::keys(window, kSaveAs);
    AppRunner::keys(window, kSaveAsDefault);
    for (const Linked* l : {&saved, &byDefault}) {
        EXPECT_TRUE(waitFor([&] { return readWholeFile(l->target).size() > 3; }, "the state in the link's target"))
            << l->link;
        EXPECT_TRUE(fs::is_symlink(l->link)) << l->link;
        EXPECT_EQ(fs::status(l->target).permissions() & fs::perms::all, l->mode) << l->target;
    }
    EXPECT_TRUE(runner.quitWithAccelerator(window));
}

// A start without the stored audio device uses a fallback for that run only: the stored
// device, rate, block size and pair stay in the file for when the device is back.
TEST_F(ProgramTest, AnAbsentAudioDeviceKeepsItsStoredChoice)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    const nlohmann::json stored = {{"firstUse", 0},      {"audiodevice", "Studio Interface"},
                                   {"audiodeviceapi", 8}, {"samplerate", 96000},
                                   {"buffersize", 1024},  {"audiodevicestereopair", 1}};
    for (const bool withServer : {false, true}) {
        JackServer jack;
        if (withServer && !jack.start(48000, 256)) {
            std::cout << "no JACK dummy server: " << jack.reason() << "\n";
            continue;
        }
        std::filesystem::create_directories(std::filesystem::path(runner.preferencesPath()).parent_path());
        writeWholeFile(runner.preferencesPath(), stored.dump());
        AppRunner run(home);
        run.start();
        const std::string window = run.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << run.output() << run.errors();
        EXPECT_TRUE(run.quitWithAccelerator(window));
        const nlohmann::json prefs = preferences();
        ASSERT_TRUE(prefs.is_object()) << readWholeFile(runner.preferencesPath());
        for (const char* key : {"audiodevice", "audiodeviceapi", "samplerate", "buffersize", "audiodevicestereopair"})
            EXPECT_EQ(prefs.value(key, nlohmann::json()), stored[key]) << key << (withServer ? " with" : " without")
                                                                       << " a JACK server\n" << prefs.dump();
    }
}

// A second copy started while one runs hands over to it and touches nothing of it: the
// running copy's log stays whole and its next start is a clean one.
TEST_F(ProgramTest, ASecondCopyLeavesTheRunningCopysLogAlone)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    const std::string logBefore = runner.log();
    ASSERT_FALSE(logBefore.empty());

    AppRunner second(home, "-second");
    second.start();
    EXPECT_EQ(second.wait(), 0) << second.errors();
    // Nothing of a start it does not make: no open-file limits on its console.
    EXPECT_EQ(second.output().find("SetFileLimits"), std::string::npos) << second.output();
    EXPECT_EQ(second.errors().find("setMaxFileHandles"), std::string::npos) << second.errors();
    auto movedLogs = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(runner.appSupport()))
            if (entry.path().filename().string().rfind("koravenix NUVA Standalone.log_", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };
    const std::string logDuring = runner.log();
    EXPECT_EQ(logDuring.compare(0, logBefore.size(), logBefore), 0) << logDuring;
    EXPECT_EQ(logDuring.find('\0'), std::string::npos);
    EXPECT_TRUE(movedLogs().empty());

    // A file cannot be passed on to the running copy: the second copy says so and fails.
    const std::string file = home / "some.ostinel";
    AppRunner withFile(home, "-file");
    withFile.start({file});
    EXPECT_EQ(withFile.wait(), 1) << withFile.errors();
    EXPECT_NE(withFile.errors().find("already running"), std::string::npos) << withFile.errors();
    EXPECT_NE(withFile.errors().find(file + " was not opened"), std::string::npos) << withFile.errors();
    EXPECT_EQ(runner.log().find(file), std::string::npos);

    EXPECT_TRUE(runner.quitWithAccelerator(window));
    const std::string logAfter = runner.log();
    EXPECT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0);

    AppRunner third(home, "-third");
    third.start();
    const std::string again = third.waitForMainWindow();
    ASSERT_FALSE(again.empty()) << third.errors();
    EXPECT_TRUE(third.quitWithAccelerator(again));
    EXPECT_TRUE(movedLogs().empty()) << movedLogs().front();
}

// Another program's window, for as long as the test needs it.
class OtherWindow {
public:
    // At (x, y) with the given size, named so that it is found again.
    OtherWindow(int x, int y, int width, int height)
    {
        const std::string geometry =
            std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
        m_pid = fork();
        if (m_pid == 0) {
            execlp("xmessage", "xmessage", "-name", kName, "-geometry", geometry.c_str(), "another program",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~OtherWindow()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;

    // Its X id ("0x..."), "" until it is shown.
    std::string id() const
    {
        return hexWindowId(shell(std::string("xdotool search --onlyvisible --classname '^") + kName + "$' 2>/dev/null"));
    }

private:
    static constexpr const char* kName = "nuvatestother";
    pid_t m_pid = -1;
};

// Whether window a is above window b among the screen's top-level windows.
bool above(const std::string& a, const std::string& b)
{
    const std::string root = shell("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
    // xwininfo lists a window's children from the top down.
    const std::vector<std::string> order = childrenOf(root.substr(0, root.find('\n')));
    const auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    return at(a) < at(b) && at(a) < std::ptrdiff_t(order.size());
}

// The window that has the keyboard focus ("0x...").
std::string focusedWindow()
{
    return hexWindowId(shell("xdotool getwindowfocus 2>/dev/null"));
}

// A second copy started without a file hands over to the running one, whose window comes
// forward with the focus, over the window that covered it.
TEST_F(ProgramTest, ASecondCopyBringsTheRunningWindowForward)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    OtherWindow other(0, 0, 800, 400);
    std::string cover;
    ASSERT_TRUE(waitFor([&] { return !(cover = other.id()).empty(); }, "the other window"));
    shell("xdotool windowraise " + cover + "; " + AppRunner::focus(cover));
    ASSERT_TRUE(waitFor([&] { return above(cover, window) && focusedWindow() == cover; }, "the window covered"));

    AppRunner second(home, "-second");
    second.start();
    EXPECT_EQ(second.wait(), 0) << second.errors();
    EXPECT_TRUE(waitFor([&] { return above(window, cover); }, "the window over the other one"));
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == window; }, "the focus")) << focusedWindow();
    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-second-copy.png") + " 2>&1");

    EXPECT_TRUE(runner.quitWithAccelerator(window));
}

// The window keeps the editor's size: its size hints ask a window manager for exactly that,
// and a size given anyway (here without a window manager) is put back, the editor whole
// below the menu bar.
TEST_F(ProgramTest, TheWindowKeepsTheEditorsSize)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    const int width = standin::Editor::kWidth;
    const int height = standin::Editor::kHeight + varnel::AppMainWindow::kMenuBarHeight;
    auto sized = [&] {
        const Geometry g = geometryOf(window);
        return g.width == width && g.height == height;
    };
    ASSERT_TRUE(waitFor(sized, "the editor's size"));
    const std::string hints = shell("xprop -id " + window + " WM_NORMAL_HINTS");
    const std::string size = std::to_string(width) + " by " + std::to_string(height);
    EXPECT_NE(hints.find("minimum size: " + size), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: " + size), std::string::npos) << hints;

    const std::pair<int, int> given[] = {{900, 700}, {128, 60}, {width, 60}, {1000, height}};
    for (const auto& [w, h] : given) {
        shell("xdotool windowsize " + window + " " + std::to_string(w) + " " + std::to_string(h));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(waitFor(sized, "the editor's size again")) << w << "x" << h;
    }
    bool whole = false;
    for (const std::string& child : childrenOf(window)) {
        const Geometry g = geometryOf(child);
        whole = whole || (g.x == 0 && g.y == varnel::AppMainWindow::kMenuBarHeight &&
                          g.width == standin::Editor::kWidth && g.height == standin::Editor::kHeight);
    }
    EXPECT_TRUE(whole) << shell("xwininfo -tree -id " + window);
    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    shell("import -window " + window + " " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-resized.png") +
          " 2>&1");

    EXPECT_TRUE(runner.quitWithAccelerator(window));
}

// SIGINT, SIGHUP and SIGTERM quit as the menu's Quit does: the preferences are written and
// the log is closed (so the next start finds no unfinished log), also while the modal
// Preferences dialog is open.
TEST_F(ProgramTest, QuitSignalsShutDownAsQuitDoes)
{
    struct Case {
        int signal;
        bool preferencesOpen;
    };
    const Case cases[] = {{SIGINT, false}, {SIGHUP, false}, {SIGTERM, false}, {SIGTERM, true}};
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    for (const Case& c : cases) {
        const std::string what = std::string(strsignal(c.signal)) + (c.preferencesOpen ? " with Preferences open" : "");
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start();
        const std::string window = run.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << run.output() << run.errors();
        if (c.preferencesOpen) {
            ASSERT_FALSE(AppRunner::openPreferences(window).empty()) << "the preferences dialog did not appear";
        }
        run.signal(c.signal);
        EXPECT_EQ(run.wait(), 0) << what << "\n" << run.errors();
        const std::string log = run.log();
        EXPECT_NE(log.find("VE_ENGINE_SHUTDOWN"), std::string::npos) << what << "\n" << log;
        EXPECT_TRUE(!log.empty() && log.back() == '@') << what << " left an unfinished log";
        const nlohmann::json prefs = nlohmann::json::parse(readWholeFile(run.preferencesPath()), nullptr, false);
        ASSERT_TRUE(prefs.is_object()) << what;
        for (const char* key : {"samplerate", "buffersize", "nbmididevice"})
            EXPECT_TRUE(prefs.contains(key)) << what << ": " << key << " not written\n" << prefs.dump();
    }
}

// The options answer as command-line programs do and start nothing: no window, no log,
// no preferences.
TEST_F(ProgramTest, OptionsAnswerWithoutStartingTheProgram)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output;  // on standard output, with nothing on standard error
        const char* error;   // the first line on standard error, the usage after it
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: koravenix-NUVA-standalone [OPTION]... [FILE]", nullptr},
        {{"-h", "a.ostinel"}, 0, "Usage: koravenix-NUVA-standalone [OPTION]... [FILE]", nullptr},
        {{"--version"}, 0, "koravenix NUVA standalone, build 2124\n", nullptr},
        {{"--bogus"}, 2, nullptr, "koravenix-NUVA-standalone: unknown option '--bogus'\n"},
        {{"a.ostinel", "-x"}, 2, nullptr, "koravenix-NUVA-standalone: unknown option '-x'\n"},
    };
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    for (const Case& c : cases) {
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start(c.arguments);
        const std::string what = c.arguments.front();
        EXPECT_EQ(run.wait(), c.status) << what;
        if (c.output != nullptr) {
            EXPECT_EQ(run.output().rfind(c.output, 0), 0u) << what << "\n" << run.output();
            EXPECT_EQ(run.errors(), "") << what;
        } else {
            EXPECT_EQ(run.errors().rfind(c.error, 0), 0u) << what << "\n" << run.errors();
            EXPECT_NE(run.errors().find("Usage: koravenix-NUVA-standalone"), std::string::npos) << run.errors();
            EXPECT_EQ(run.output(), "") << what;
        }
        EXPECT_FALSE(std::filesystem::exists(caseHome / ".config")) << what << ": the program started";
    }
    EXPECT_TRUE(dialogs.calls().empty());
}

}  // namespace
