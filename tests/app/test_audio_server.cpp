// The real program when its JACK server stops while it plays: it tells the user once, with
// a box that stays, keeps answering (Preferences opens, a start that fails is reported) and
// quits with its preferences written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../VNL/FakeDialogPrograms.h"
#include "AppRunner.h"
#include "JackServer.h"
#include "ProductSandbox.h"

using namespace app_test;

namespace {

const char* const kStopped = "The audio device stopped: system ended its stream";
const char* const kNotStarted = "The audio device could not start";

class AudioServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string why = sandbox.enter(nuva_test::ProductConfig::Complete);
        if (why.empty())
            why = dialogs.install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!jack.start(48000, 256))
            GTEST_SKIP() << "no JACK dummy server: " << jack.reason();
    }


    // Starts the program and waits until it plays through the server.
    std::string startPlaying()
    {
        runner.start();
        const std::string window = runner.waitForMainWindow();
        EXPECT_FALSE(window.empty()) << runner.output() << runner.errors();
        EXPECT_TRUE(waitFor([&] { return runner.log().find("system, has started Playing") != std::string::npos; },
                            "audio playing"));
        return window;
    }

    // Opens Preferences and closes it again; false when the dialog did not appear.
    bool openAndClosePreferences(const std::string& window)
    {
        AppRunner::keys(window, "F10 Down Down Return");
        std::string dialog;
        if (!waitFor([&] {
                dialog = shell("xdotool search --name '^Audio/MIDI Preferences$' 2>/dev/null");
                return !dialog.empty();
            }, "the preferences dialog"))
            return false;
        const std::string id = std::to_string(std::strtoul(dialog.c_str(), nullptr, 10));
        shell(AppRunner::focus(id) + "xdotool key --delay 200 Escape");
        return waitFor([&] { return shell("xdotool search --name '^Audio/MIDI Preferences$' 2>/dev/null").empty(); },
                       "the preferences dialog to close");
    }

    void expectQuitWithPreferences(const std::string& window)
    {
        AppRunner::keys(window, "ctrl+q");
        ASSERT_EQ(runner.wait(), 0) << runner.errors();
        std::ifstream in(runner.preferencesPath());
        const nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(prefs.is_object()) << readWholeFile(runner.preferencesPath());
        EXPECT_EQ(prefs.value("audiodevice", ""), "system") << prefs.dump();
        EXPECT_EQ(prefs.value("buffersize", 0), 512) << prefs.dump();
        EXPECT_NE(runner.log().find("Standalone.log closed on"), std::string::npos);
    }

    NoJackServer noJack;
    nuva_test::ProductSandbox sandbox;
    FakeDialogPrograms dialogs;
    TempFolder home;
    AppRunner runner{home};
    JackServer jack;
};

// Quit soon after the server went away, before or after the program noticed.
TEST_F(AudioServerTest, QuitAfterTheServerStoppedEndsWithThePreferencesWritten)
{
    const std::string window = startPlaying();
    ASSERT_FALSE(window.empty());
    jack.stop();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    expectQuitWithPreferences(window);
}

// The stop is reported once, in a box that stays; Preferences opens and closes; a start
// on a server started again under the same name cannot reach it and says so.
TEST_F(AudioServerTest, AStoppedServerIsReportedOnceAndPreferencesStillOpen)
{
    const std::string window = startPlaying();
    ASSERT_FALSE(window.empty());
    const std::string name = jack.name();
    jack.stop();
    ASSERT_TRUE(waitFor([&] { return !dialogs.callSaying(kStopped).empty(); }, "the message about the stopped device"))
        << runner.log();
    const std::vector<std::string> box = dialogs.callSaying(kStopped);
    EXPECT_NE(std::find_if(box.begin(), box.end(), [](const std::string& a) { return a.find("Preferences") != std::string::npos; }),
              box.end());
    EXPECT_EQ(std::find(box.begin(), box.end(), "--timeout=5"), box.end()) << "the box must stay";
    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-audio-stopped.png"));

    ASSERT_TRUE(openAndClosePreferences(window)) << runner.log();
    JackServer again;
    ASSERT_TRUE(again.start(48000, 256, name)) << again.reason();
    ASSERT_TRUE(openAndClosePreferences(window)) << runner.log();
    EXPECT_TRUE(waitFor([&] { return !dialogs.callSaying(kNotStarted).empty(); }, "the failed start reported"));
    EXPECT_EQ(dialogs.callsSaying(kStopped), 1u);
    expectQuitWithPreferences(window);
}

}  // namespace
