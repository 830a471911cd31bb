// The real program under Xvfb: its window, the engine's editor inside it, the menus'
// keyboard path, quitting, state files, preferences and the failures at start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../../engine-standin/Editor.h"
#include "../VNL/FakeDialogPrograms.h"
#include "../devices/JackServer.h"
#include "AppRunner.h"
#include "ProductSandbox.h"
#include "saapp/SamplerApplication.h"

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

    AppRunner::keys(window, "ctrl+q");
    EXPECT_EQ(runner.wait(), 0) << runner.errors();

    const std::string log = runner.log();
    for (const char* line : {"VE_ENGINE_INITIALIZE OK", "VE_ENGINE_INSTRUMENT_GUI_SHOW", "VE_ENGINE_AUDIO_STOP",
                             "VE_ENGINE_SHUTDOWN"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    const nlohmann::json prefs = preferences();
    ASSERT_TRUE(prefs.is_object()) << readWholeFile(runner.preferencesPath());
    EXPECT_EQ(prefs.value("firstUse", -1), 0);
    EXPECT_TRUE(prefs.contains("samplerate"));
    EXPECT_TRUE(prefs.contains("buffersize"));
    EXPECT_TRUE(prefs.contains("nbmididevice"));
    EXPECT_FALSE(prefs.contains("listingaudiodevices"));
    EXPECT_FALSE(prefs.contains("listingmididevices"));
    // The first-use message went through the dialog program once.
    bool firstUse = false;
    for (const FakeCall& call : dialogs.calls())
        for (const std::string& arg : call.args)
            firstUse = firstUse || arg.find("This is the first time you are running") != std::string::npos;
    EXPECT_TRUE(firstUse);
}

struct MissingCase {
    nuva_test::ProductConfig variant;
    const char* logLine;
    const char* consoleLine;  // what the user sees without a dialog program, or null
};

TEST_F(ProgramTest, MissingConfigurationOrEngineEndsWithItsMessage)
{
    const MissingCase cases[] = {
        {nuva_test::ProductConfig::MissingBaseDir, "Can't get base_dir from registry", nullptr},
        {nuva_test::ProductConfig::MissingEnginePath, "Can't get engine path from registry", nullptr},
        {nuva_test::ProductConfig::BadEnginePath, "Can't load engine from : ",
         "Cannot find Ostinel engine component, please re-install"},
    };
    PREPARE(nuva_test::ProductConfig::None, FakeDialogPrograms::Hidden);
    for (const MissingCase& c : cases) {
        nuva_test::ProductSandbox inner;
        ASSERT_EQ(inner.enter(c.variant), "");
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start();
        // A fatal start-up error ends the program with a failure status.
        EXPECT_EQ(run.wait(), 1) << c.logLine;
        EXPECT_NE(run.log().find(c.logLine), std::string::npos) << run.log();
        const std::string out = run.output();
        EXPECT_NE(out.find("Varnel products require 'zenity' or 'kdialog' to interract with the user"),
                  std::string::npos) << out;
        if (c.consoleLine != nullptr) {
            EXPECT_NE(out.find("Varnel Info:"), std::string::npos) << out;
            EXPECT_NE(out.find(c.consoleLine), std::string::npos) << out;
        }
    }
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
    AppRunner::keys(window, "ctrl+q");
    EXPECT_EQ(runner.wait(), 0) << runner.errors();
    EXPECT_EQ(readWholeFile(saved), state);
    EXPECT_EQ(preferences().value("lastPath", ""), states + "/");

    // A state file named on the command line is the program's: GTK does not refuse it, and
    // the instrument module loads it at start.
    AppRunner second(home);
    second.start({saved});
    const std::string again = second.waitForMainWindow();
    ASSERT_FALSE(again.empty()) << second.errors();
    EXPECT_EQ(second.errors().find("can not open files"), std::string::npos) << second.errors();
    AppRunner::keys(again, "ctrl+q");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_NE(second.log().find("VE_ENGINE_APP_ARGUMENTS_GET"), std::string::npos);
    EXPECT_EQ(second.log().find("state file not loaded"), std::string::npos) << second.log();
}

// Outside data in the preferences: a malformed file is reported, kept aside and replaced
// by a whole one at quit; values out of range are held to their ranges.
TEST_F(ProgramTest, MalformedPreferencesAreReportedAndDefaultsUsed)
{
    PREPARE(nuva_test::ProductConfig::Complete, FakeDialogPrograms::Fake);
    std::filesystem::create_directories(std::filesystem::path(runner.preferencesPath()).parent_path());
    {
        std::ofstream(runner.preferencesPath()) << "{\"samplerate\": 48000, \"buffersize\"";
    }
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    AppRunner::keys(window, "ctrl+q");
    EXPECT_EQ(runner.wait(), 0);
    EXPECT_NE(runner.log().find("preferences file is malformed, using defaults"), std::string::npos);
    EXPECT_EQ(readWholeFile(runner.preferencesPath() + ".malformed"), "{\"samplerate\": 48000, \"buffersize\"");
    EXPECT_TRUE(preferences().is_object()) << readWholeFile(runner.preferencesPath());
    EXPECT_NE(runner.errors().find("could not be read; default settings are used"), std::string::npos)
        << runner.errors();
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
    EXPECT_TRUE(waitFor([&] {
        for (const FakeCall& call : dialogs.calls())
            for (const std::string& arg : call.args)
                if (arg.find("The default state could not be saved") != std::string::npos)
                    return true;
        return false;
    }, "the failure message"));
    AppRunner::keys(window, "ctrl+q");
    EXPECT_EQ(runner.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists("/default.ostinel"));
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
    AppRunner::keys(window, "ctrl+q");
    EXPECT_EQ(runner.wait(), 0);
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
    AppRunner::keys(window, "F10 Down Down Return");
    std::string dialog;
    ASSERT_TRUE(waitFor([&] {
        dialog = shell("xdotool search --name '^Audio/MIDI Preferences$' 2>/dev/null");
        return !dialog.empty();
    }, "the preferences dialog"));
    EXPECT_NE(runner.log().find("VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST"), std::string::npos);
    // Buffer Size is the fourth button (the dialog's buttons are 52 pixels apart); the
    // first listed size replaces 512.
    const std::string id = std::to_string(std::strtoul(dialog.c_str(), nullptr, 10));
    shell("xdotool windowfocus --sync " + id + " 2>/dev/null; xdotool mousemove --window " + id +
          " 70 200 click 1; sleep 0.5");
    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-preferences.png"));
    const size_t before = runner.log().rfind("VE_ENGINE_AUDIODEVICE_SETTINGS\n");
    shell("xdotool key --delay 200 Down Return");
    EXPECT_TRUE(waitFor([&] { return runner.log().rfind("VE_ENGINE_AUDIODEVICE_SETTINGS\n") != before; },
                        "the new block size sent to the engine"));
    shell("xdotool windowfocus --sync " + id + " 2>/dev/null; xdotool key --delay 200 Escape");
    EXPECT_TRUE(waitFor([&] {
        const std::string log = runner.log();
        return log.rfind("VE_ENGINE_AUDIO_START") > log.rfind("VE_ENGINE_AUDIO_STOP");
    }, "audio started again"));
    AppRunner::keys(window, "ctrl+q");
    EXPECT_EQ(runner.wait(), 0);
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
    runner.start();
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.output() << runner.errors();
    AppRunner::keys(window, "ctrl+q");
    EXPECT_EQ(runner.wait(), 0);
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

}  // namespace
