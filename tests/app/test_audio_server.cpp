// The real program when its JACK server stops while it plays: it tells the user once, with
// a box that stays, keeps answering (Preferences opens, and marks the dead device instead of
// trying it again) and quits with its preferences written. A server that only froze and
// resumes gets the program playing again by itself, and it says so once.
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
const char* const kStalled = "The audio device stopped: system stopped asking for audio ";
const char* const kPlaysAgain = "The audio device system answers again: audio plays again.";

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

// The stop is reported once, in a box that stays; Preferences opens and closes without a
// second failure box, also once a server runs again under the same name: the device stays
// unavailable until the program starts again, as the first box said.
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(dialogs.callsSaying(kNotStarted), 0u);
    EXPECT_EQ(dialogs.callsSaying(kStopped), 1u);
    EXPECT_EQ(runner.log().find("Pa_OpenStream"), std::string::npos) << "a start on the dead server was tried";
    expectQuitWithPreferences(window);
}

// A server frozen (SIGSTOP) long enough for the program to give up on its stream: the stop
// is reported once, saying audio starts again by itself; once the server runs again (SIGCONT)
// the program plays again without any help, says so once and takes the stop's box down,
// which the user had left up.
TEST_F(AudioServerTest, AFrozenServerThatResumesGetsAudioPlayingAgain)
{
    const std::string window = startPlaying();
    ASSERT_FALSE(window.empty());
    dialogs.setFlag("hold");
    ASSERT_EQ(kill(jack.pid(), SIGSTOP), 0);
    const bool reported = waitFor([&] { return !dialogs.callSaying(kStalled).empty(); }, "the stall reported");
    ASSERT_EQ(kill(jack.pid(), SIGCONT), 0);
    ASSERT_TRUE(reported) << runner.log();
    const std::vector<std::string> box = dialogs.callSaying(kStalled);
    EXPECT_NE(std::find_if(box.begin(), box.end(),
                           [](const std::string& a) { return a.find("starts again by itself") != std::string::npos; }),
              box.end());
    ASSERT_TRUE(waitFor([&] { return !dialogs.callSaying(kPlaysAgain).empty(); }, "audio playing again"))
        << runner.log();
    int stallBox = 0;
    for (const FakeCall& call : dialogs.calls())
        if (FakeDialogPrograms::holds(call, kStalled))
            stallBox = call.pid;
    EXPECT_TRUE(waitFor([&] { return processGone(stallBox); }, "the stop's box to close"));
    EXPECT_FALSE(dialogs.finished(stallBox)) << "closed by the program, not by the user";
    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-audio-resumed.png"));
    const std::string log = runner.log();
    size_t starts = 0;
    for (size_t at = log.find("system, has started Playing"); at != std::string::npos;
         at = log.find("system, has started Playing", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u) << log;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(dialogs.callsSaying(kStalled), 1u);
    EXPECT_EQ(dialogs.callsSaying(kPlaysAgain), 1u);
    dialogs.setFlag("release");
    expectQuitWithPreferences(window);
}

}  // namespace
