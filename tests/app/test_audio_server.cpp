// The real program when its JACK server stops while it plays: it tells the user once, with
// a box that stays, keeps answering (Preferences opens, and marks the dead device instead of
// trying it again) and quits with its preferences written. A server that only froze and
// resumes gets the program playing again by itself, and it says so once; Preferences
// opened meanwhile neither starts it early nor claims a failure. Quitting closes a notice
// still up instead of waiting for it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PlayingProgram.h"

using namespace app_test;

namespace {

const char* const kStopped = "The audio device stopped: system ended its stream";
const char* const kNotStarted = "The audio device could not start";
const char* const kStalled = "The audio device stopped: system stopped asking for audio ";
const char* const kPlaysAgain = "The audio device system answers again: audio plays again.";
const char* const kFirstUse = "This is the first time you are running";
const char* const kServerGoneStart =
    "The audio device system cannot start (its JACK server went away); start the program again once a JACK server "
    "runs.";

// Whether one of the box's lines holds text.
bool boxSays(const std::vector<std::string>& box, const std::string& text)
{
    return std::find_if(box.begin(), box.end(),
                        [&](const std::string& line) { return line.find(text) != std::string::npos; }) != box.end();
}

// Whether the program's log lists an output device outside JACK that Preferences offers.
bool otherThanJackListed(const std::string& log)
{
    for (size_t at = log.find("API  = "); at != std::string::npos; at = log.find("API  = ", at + 1)) {
        const std::string api = log.substr(at + 7, log.find('\n', at) - at - 7);
        const size_t outputs = log.find("Max Outputs = ", at);
        if (api.find("JACK") == std::string::npos && outputs != std::string::npos &&
            std::atoi(log.c_str() + outputs + 14) >= 2)
            return true;
    }
    return false;
}

// How often a log holds a text.
size_t countIn(const std::string& log, const std::string& text)
{
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// Seconds until the program has ended; it must end with status 0.
double secondsToEnd(AppRunner& run)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.wait(), 0) << run.errors();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A notice closes by itself after five seconds; a program that waited for it (up to six
// seconds) at its end would take longer than this, which leaves plenty for a loaded machine.
constexpr double kQuitWithoutWaitingSeconds = 4.0;

class AudioServerTest : public PlayingProgramTest {
protected:
    static std::string openPreferences(const std::string& window) { return AppRunner::openPreferences(window); }

    // Closes the open Preferences as the user does; false when it stayed.
    static bool closePreferences(const std::string& dialog)
    {
        shell(AppRunner::focus(dialog) + "xdotool key --delay 200 Escape");
        return waitFor([&] { return shell("xdotool search --name '^Audio/MIDI Preferences$' 2>/dev/null").empty(); },
                       "the preferences dialog to close");
    }

    // Opens Preferences and closes it again; false when the dialog did not appear.
    static bool openAndClosePreferences(const std::string& window)
    {
        const std::string dialog = openPreferences(window);
        return !dialog.empty() && closePreferences(dialog);
    }

    // Freezes the server (SIGSTOP) until the program has reported its stall; false (and the
    // server running again) when it did not.
    bool freezeUntilReported()
    {
        if (kill(jack.pid(), SIGSTOP) != 0)
            return false;
        const bool reported = waitFor([&] { return !dialogs.callSaying(kStalled).empty(); }, "the stall reported");
        if (!reported)
            kill(jack.pid(), SIGCONT);
        return reported;
    }

    // The main window while its title says what audio waits for, "" when it does not.
    static std::string waitingWindow()
    {
        return shell("xdotool search --name " + quote(std::string("^") + kWindowTitle + " \\(audio waits for ") +
                     " 2>/dev/null");
    }

    // Whether the Preferences dialog is gone.
    static bool preferencesGone()
    {
        return shell("xdotool search --name '^Audio/MIDI Preferences$' 2>/dev/null").empty();
    }

    void expectQuitWithPreferences(const std::string& window, int bufferSize = 512)
    {
        ASSERT_TRUE(runner.quitWithAccelerator(window));
        std::ifstream in(runner.preferencesPath());
        const nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(prefs.is_object()) << readWholeFile(runner.preferencesPath());
        EXPECT_EQ(prefs.value("audiodevice", ""), "system") << prefs.dump();
        EXPECT_EQ(prefs.value("buffersize", 0), bufferSize) << prefs.dump();
        EXPECT_NE(runner.log().find("Standalone.log closed on"), std::string::npos);
    }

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
    // Preferences lists the JACK devices as unavailable now: the box sends the user there
    // only when it has another device to offer.
    if (otherThanJackListed(runner.log())) {
        EXPECT_TRUE(boxSays(box, "(its JACK server went away); choose another device in Preferences, or start the "
                                 "program again once a JACK server runs."))
            << ::testing::PrintToString(box);
    } else {
        EXPECT_TRUE(boxSays(box, "(its JACK server went away); start the program again once a JACK server runs."))
            << ::testing::PrintToString(box);
        EXPECT_FALSE(boxSays(box, "Preferences")) << ::testing::PrintToString(box);
    }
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
    // One thing to do, which is nothing: Preferences is not where the user has to go.
    EXPECT_TRUE(boxSays(box, "; audio starts again by itself when it answers again.")) << ::testing::PrintToString(box);
    EXPECT_FALSE(boxSays(box, "Preferences")) << ::testing::PrintToString(box);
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

// The user does what the stop's box said while the server is frozen: Preferences opened
// and closed with the same device starts nothing (a start would meet the frozen server) and
// says nothing. Opened again, the server resumes: audio plays again by itself, and closing
// Preferences leaves it playing without a failure box. Quitting then closes the notice
// that says audio plays again, which is still up, instead of waiting for it.
TEST_F(AudioServerTest, AServerThatResumesWhilePreferencesAreOpenLeavesAudioPlayingUntold)
{
    dialogs.setFlag("hold");
    const std::string window = startPlaying();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(freezeUntilReported()) << runner.log();

    {
        SCOPED_TRACE("Preferences closed while the server is still frozen");
        ASSERT_TRUE(openAndClosePreferences(window)) << runner.log();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(dialogs.callsSaying(kNotStarted), 0u);
        EXPECT_EQ(countIn(runner.log(), "VE_ENGINE_AUDIO_START"), 1u) << "a start on the frozen server was tried";
    }
    const std::string dialog = openPreferences(window);
    ASSERT_FALSE(dialog.empty()) << runner.log();
    ASSERT_EQ(kill(jack.pid(), SIGCONT), 0);
    ASSERT_TRUE(waitFor([&] { return !dialogs.callSaying(kPlaysAgain).empty(); }, "audio playing again"))
        << runner.log();
    std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
    shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-resumed-in-preferences.png"));
    ASSERT_TRUE(closePreferences(dialog));
    // The false box came at once when the dialog closed; a real start failure took longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(dialogs.callsSaying(kNotStarted), 0u);
    EXPECT_EQ(dialogs.callsSaying(kStalled), 1u);
    EXPECT_EQ(dialogs.callsSaying(kPlaysAgain), 1u);
    const std::string log = runner.log();
    EXPECT_EQ(countIn(log, "system, has started Playing"), 2u) << log;
    EXPECT_EQ(countIn(log, "system has Stopped!"), 1u) << "audio stopped after it played again\n" << log;
    EXPECT_EQ(countIn(log, "VE_ENGINE_AUDIO_START"), 1u) << "a start was tried while audio played\n" << log;

    int notice = 0;
    for (const FakeCall& call : dialogs.calls())
        if (FakeDialogPrograms::holds(call, kPlaysAgain))
            notice = call.pid;
    ASSERT_FALSE(processGone(notice)) << "the notice is up\n" << dialogs.describeCalls() << runner.log();
    ASSERT_TRUE(runner.typeQuit(window));
    EXPECT_LT(secondsToEnd(runner), kQuitWithoutWaitingSeconds) << "the quit waited for the notice";
    EXPECT_TRUE(processGone(notice));
    EXPECT_FALSE(dialogs.finished(notice)) << "closed by the program, not by the user";
}

// A choice made in Preferences after the server resumed there (and audio started again by
// itself) is taken: audio stops for it and starts again with it when Preferences closes.
TEST_F(AudioServerTest, AChoiceMadeInPreferencesAfterTheServerResumedIsTaken)
{
    dialogs.setFlag("hold");
    const std::string window = startPlaying();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(freezeUntilReported()) << runner.log();
    const std::string dialog = openPreferences(window);
    ASSERT_FALSE(dialog.empty()) << runner.log();
    ASSERT_EQ(kill(jack.pid(), SIGCONT), 0);
    ASSERT_TRUE(waitFor([&] { return !dialogs.callSaying(kPlaysAgain).empty(); }, "audio playing again"))
        << runner.log();
    // Buffer Size is the fourth button (52 pixels apart); the first listed size, 128,
    // replaces 512.
    shell(AppRunner::focus(dialog) + "xdotool mousemove --window " + dialog + " 70 200 click 1; sleep 0.5");
    const size_t settings = countIn(runner.log(), "VE_ENGINE_AUDIODEVICE_SETTINGS\n");
    shell("xdotool key --delay 200 Down Return");
    ASSERT_TRUE(waitFor([&] { return countIn(runner.log(), "VE_ENGINE_AUDIODEVICE_SETTINGS\n") > settings; },
                        "the new block size sent to the engine"));
    ASSERT_TRUE(closePreferences(dialog));
    EXPECT_TRUE(waitFor([&] { return countIn(runner.log(), "system, has started Playing") == 3; },
                        "audio started with the new block size"))
        << runner.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(dialogs.callsSaying(kNotStarted), 0u);
    dialogs.setFlag("release");
    expectQuitWithPreferences(window, 128);
}

// OK in Preferences while the server is frozen, in either order (Preferences opened before
// the freeze, or after it, before the program noticed): the dialog goes at once, the window
// says what audio waits for, and it stays live. Quit, by the menu or by a signal, ends the
// program within 3 s with the preferences written and the log closed while the start still
// waits for the server; or the server resumes and audio plays again, without a failure
// box, and Preferences still starts it.
TEST_F(AudioServerTest, OKWithTheServerFrozenLeavesTheWindowLiveAndAudioPlaysOnceItResumes)
{
    enum class End { Resume, Quit, Signal };
    struct Case {
        const char* what;
        bool freezeFirst;
        End end;
    };
    const Case cases[] = {
        {"Preferences, freeze, OK, SIGTERM", false, End::Signal},
        {"freeze, Preferences, OK, Quit", true, End::Quit},
        {"freeze, Preferences, OK, resume", true, End::Resume},
        {"Preferences, freeze, OK, resume", false, End::Resume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start();
        const std::string window = run.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << run.output() << run.errors();
        ASSERT_TRUE(waitFor([&] { return countIn(run.log(), "system, has started Playing") == 1; }, "audio playing"));
        if (c.freezeFirst) {
            ASSERT_EQ(kill(jack.pid(), SIGSTOP), 0);
        }
        const std::string dialog = openPreferences(window);
        if (!c.freezeFirst) {
            ASSERT_EQ(kill(jack.pid(), SIGSTOP), 0);
        }
        ASSERT_FALSE(dialog.empty()) << run.log();
        shell(AppRunner::focus(dialog) + "xdotool key --delay 200 Escape");
        const bool closed = waitFor([&] { return preferencesGone(); }, "Preferences to close while the server is frozen");
        const bool told = closed && waitFor([&] { return !waitingWindow().empty(); }, "the window to say audio waits");
        if (!closed || !told)
            kill(jack.pid(), SIGCONT);
        ASSERT_TRUE(closed && told) << run.log();
        std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
        shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/standalone-audio-waits.png"));
        if (c.end != End::Resume) {
            const auto start = std::chrono::steady_clock::now();
            if (c.end == End::Signal)
                run.signal(SIGTERM);
            else
                ASSERT_TRUE(run.typeQuit(window));
            EXPECT_EQ(run.wait(), 0) << run.errors();
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
            kill(jack.pid(), SIGCONT);
            std::ifstream in(run.preferencesPath());
            const nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
            EXPECT_TRUE(prefs.is_object() && prefs.value("audiodevice", "") == "system")
                << readWholeFile(run.preferencesPath());
            EXPECT_NE(run.log().find("Standalone.log closed on"), std::string::npos) << run.log();
            continue;
        }
        ASSERT_EQ(kill(jack.pid(), SIGCONT), 0);
        EXPECT_TRUE(waitFor([&] { return countIn(run.log(), "system, has started Playing") == 2; },
                            "audio playing once the server resumed"))
            << run.log();
        EXPECT_TRUE(waitFor([&] { return waitingWindow().empty(); }, "the window's plain title"));
        // Preferences again: audio stops for it and starts once it closes.
        ASSERT_TRUE(openAndClosePreferences(window)) << run.log();
        EXPECT_TRUE(waitFor([&] { return countIn(run.log(), "system, has started Playing") == 3; },
                            "audio playing after Preferences"))
            << run.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(dialogs.callsSaying(kNotStarted), 0u);
        EXPECT_EQ(countIn(run.log(), "Pa_OpenStream: "), 0u) << run.log();
        EXPECT_TRUE(run.quitWithAccelerator(window));
    }
}

// The server killed while Preferences is open: OK brings a box that names the cause and the
// one thing that helps, not the sample rate and buffer size.
TEST_F(AudioServerTest, AServerKilledWhilePreferencesAreOpenIsNamedWhenOKIsPressed)
{
    const std::string window = startPlaying();
    ASSERT_FALSE(window.empty());
    const std::string dialog = openPreferences(window);
    ASSERT_FALSE(dialog.empty()) << runner.log();
    jack.stop();
    // The program has heard of it: its own client of the server was told.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(closePreferences(dialog));
    ASSERT_TRUE(waitFor([&] { return dialogs.callsSaying("The audio device") > 0; }, "the box about audio"))
        << runner.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(dialogs.callsSaying(kServerGoneStart), 1u) << ::testing::PrintToString(dialogs.callSaying("The audio"));
    EXPECT_EQ(dialogs.callsSaying("frames per buffer"), 0u);
    EXPECT_EQ(dialogs.callsSaying("The audio device"), 1u);
    expectQuitWithPreferences(window);
}

// The server freezes while audio plays, the stream's close then comes due (Preferences is
// opened, or the stall's box comes after 5 s) and the server dies while audio waits for
// it (killed, or told to quit and let run again): the program stays, a box says the
// server went away, and Quit writes the preferences.
TEST_F(AudioServerTest, AServerThatDiesWhileAStreamCloseWaitsForItLeavesTheProgramWhole)
{
    struct Case {
        const char* what;
        bool preferences;  // else the stall's box
        bool killed;       // else SIGTERM, then SIGCONT
    };
    const Case cases[] = {
        {"Preferences, SIGKILL", true, true},
        {"Preferences, SIGTERM then SIGCONT", true, false},
        {"the stall's box, SIGKILL", false, true},
        {"the stall's box, SIGTERM then SIGCONT", false, false},
    };
    const char* const gone = "(its JACK server went away)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JackServer server;
        ASSERT_TRUE(server.start(48000, 256)) << server.reason();
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start();
        const std::string window = run.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << run.output() << run.errors();
        ASSERT_TRUE(waitFor([&] { return countIn(run.log(), "system, has started Playing") == 1; }, "audio playing"))
            << run.log();
        const size_t stalls = dialogs.callsSaying(kStalled);
        const size_t goneBoxes = dialogs.callsSaying(gone);
        ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
        std::string dialog;
        const bool stopped =
            c.preferences ? !(dialog = openPreferences(window)).empty()
                          : waitFor([&] { return dialogs.callsSaying(kStalled) > stalls; }, "the stall's box");
        const bool due = stopped && waitFor([&] { return !waitingWindow().empty(); }, "audio to wait for the close");
        if (!due)
            kill(server.pid(), SIGCONT);
        ASSERT_TRUE(due) << run.log();
        EXPECT_EQ(countIn(run.log(), "system has Stopped!"), 1u) << run.log();
        if (c.killed) {
            server.killAsACrash();
        } else {
            ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
            ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
            server.stop();
        }
        if (c.preferences) {
            ASSERT_TRUE(closePreferences(dialog)) << run.log();
        }
        ASSERT_TRUE(waitFor([&] { return run.wait(0) != -1 || dialogs.callsSaying(gone) > goneBoxes; },
                            "a box saying the server went away"))
            << run.log();
        ASSERT_EQ(run.wait(0), -1) << "the program ended\n" << run.errors() << run.log();
        const std::vector<std::string> box = dialogs.callSaying(gone);
        EXPECT_TRUE(boxSays(box, " system ")) << ::testing::PrintToString(box);
        AppRunner::keys(window, "ctrl+q");
        ASSERT_EQ(run.wait(), 0) << run.errors();
        std::ifstream in(run.preferencesPath());
        const nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
        EXPECT_TRUE(prefs.is_object() && prefs.value("audiodevice", "") == "system")
            << readWholeFile(run.preferencesPath());
        EXPECT_NE(run.log().find("Standalone.log closed on"), std::string::npos) << run.log();
    }
}

// The server freezes for a second while audio plays and is then killed: the stop's box
// names it as gone, and nothing is left waiting for its dead stream, which is never called
// again: the window's title stays plain, and the quit finds no call into the audio library
// under way.
TEST_F(AudioServerTest, AServerKilledAfterAShortFreezeLeavesNothingWaitingForIt)
{
    const std::string window = startPlaying();
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(kill(jack.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    jack.killAsACrash();
    ASSERT_TRUE(waitFor([&] { return !dialogs.callSaying(kStopped).empty(); }, "the stop's box")) << runner.log();
    EXPECT_TRUE(boxSays(dialogs.callSaying(kStopped), "system ended its stream (its JACK server went away)"))
        << ::testing::PrintToString(dialogs.callSaying(kStopped));
    EXPECT_TRUE(waitFor([&] { return runner.log().find("system's stream is left as it is") != std::string::npos; },
                        "the dead stream left alone"))
        << runner.log();
    // A close waiting for the dead server would be told by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(waitingWindow(), "") << runner.log();
    expectQuitWithPreferences(window);
    const std::string log = runner.log();
    EXPECT_EQ(log.find("audio waits for"), std::string::npos) << log;
    EXPECT_EQ(log.find("a call into it has not returned"), std::string::npos) << log;
}

// The first-use notice still up when the user quits, by the menu's Quit or by a signal, is
// closed at once: the program does not wait for it to time out.
TEST_F(AudioServerTest, QuittingClosesTheFirstUseNoticeAtOnce)
{
    dialogs.setFlag("hold");
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "Quit");
        const size_t noticesBefore = dialogs.callsSaying(kFirstUse);
        TempFolder caseHome;
        AppRunner run(caseHome);
        run.start();
        const std::string window = run.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << run.output() << run.errors();
        ASSERT_TRUE(waitFor([&] { return dialogs.callsSaying(kFirstUse) > noticesBefore; }, "the first-use notice"));
        FakeCall notice;
        for (const FakeCall& call : dialogs.calls())
            if (FakeDialogPrograms::holds(call, kFirstUse))
                notice = call;
        ASSERT_TRUE(FakeDialogPrograms::holds(notice, "--timeout=5")) << "a notice that closes itself";
        if (bySignal)
            run.signal(SIGTERM);
        else
            ASSERT_TRUE(run.typeQuit(window));
        EXPECT_LT(secondsToEnd(run), kQuitWithoutWaitingSeconds) << "the quit waited for the notice";
        EXPECT_TRUE(processGone(notice.pid));
        EXPECT_FALSE(dialogs.finished(notice.pid)) << "closed by the program, not by the user";
        EXPECT_NE(run.log().find("VE_ENGINE_SHUTDOWN"), std::string::npos);
        // Shown once is enough: the next start is not a first use.
        std::ifstream in(run.preferencesPath());
        const nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
        EXPECT_EQ(prefs.is_object() ? prefs.value("firstUse", -1) : -1, 0) << readWholeFile(run.preferencesPath());
    }
}

// A frozen server holds the start-up inside the audio library, before the program's loop
// runs: frozen before the program starts, it holds the library's initialisation; frozen
// once that is done, the first start. A quit signal still ends the program within 3 s, with
// its log closed; the server resumes after each case.
TEST_F(AudioServerTest, AQuitSignalEndsAStartUpHeldByAFrozenServer)
{
    struct Case {
        int signal;
        const char* freezeAt;  // nullptr: before the program starts
        const char* signalAt;
    };
    const Case cases[] = {
        {SIGTERM, nullptr, "Initialising Devices..."},
        {SIGINT, nullptr, "Initialising Devices..."},
        {SIGHUP, nullptr, "Initialising Devices..."},
        {SIGTERM, "Passed Pa_Initialize()", "system, has received Play command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.freezeAt ? ", frozen after " + std::string(c.freezeAt)
                                                                    : ", frozen before the start"));
        TempFolder caseHome;
        AppRunner run(caseHome);
        auto logSays = [&](const char* text) { return run.log().find(text) != std::string::npos; };
        if (!c.freezeAt) {
            ASSERT_EQ(kill(jack.pid(), SIGSTOP), 0);
        }
        run.start();
        const bool frozen = !c.freezeAt || (waitFor([&] { return logSays(c.freezeAt); }, c.freezeAt) &&
                                            kill(jack.pid(), SIGSTOP) == 0);
        const bool reached = frozen && waitFor([&] { return logSays(c.signalAt); }, c.signalAt);
        if (!reached)
            kill(jack.pid(), SIGCONT);
        ASSERT_TRUE(reached) << run.log() << run.errors();
        const auto start = std::chrono::steady_clock::now();
        run.signal(c.signal);
        const int status = run.wait(10);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(kill(jack.pid(), SIGCONT), 0);
        EXPECT_EQ(status, 0) << run.errors();
        EXPECT_LT(seconds, 3.0) << run.log();
        const std::string log = run.log();
        if (!c.freezeAt) {
            EXPECT_EQ(log.find("has started Playing"), std::string::npos) << "the start was not held: " << log;
        }
        EXPECT_NE(log.find("quitting on signal " + std::to_string(c.signal)), std::string::npos) << log;
        EXPECT_NE(log.find("Standalone.log closed on"), std::string::npos) << log;
    }
}

// A second copy started while the first is held in its start-up by a server frozen before
// it started cannot reach the first one over the session bus. A quit signal ends it at
// once; without one it says within a few seconds that the running copy does not answer,
// and ends. The first copy comes up once the server resumes.
TEST_F(AudioServerTest, ASecondCopyThatCannotReachTheHeldFirstOneEndsAndSaysWhy)
{
    ASSERT_EQ(kill(jack.pid(), SIGSTOP), 0);
    runner.start();
    const bool held =
        waitFor([&] { return runner.log().find("Initialising Devices...") != std::string::npos; }, "the start held");
    if (!held)
        kill(jack.pid(), SIGCONT);
    ASSERT_TRUE(held) << runner.log() << runner.errors();
    const std::string noAnswer = "koravenix NUVA is already running, but that copy does not answer.";
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "SIGTERM to the second copy" : "the second copy left alone");
        AppRunner second(home, signalled ? "-signalled" : "-alone");
        second.start();
        auto secondsSince = [](std::chrono::steady_clock::time_point start) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        if (signalled) {
            // Long enough for it to wait for the first copy's answer.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const auto start = std::chrono::steady_clock::now();
            second.signal(SIGTERM);
            EXPECT_EQ(second.wait(10), 0) << second.errors();
            EXPECT_LT(secondsSince(start), 2.0);
            EXPECT_EQ(dialogs.callsSaying(noAnswer), 0u) << dialogs.describeCalls();
        } else {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(second.wait(15), 1) << second.errors();
            EXPECT_LT(secondsSince(start), 10.0);
            const std::vector<std::string> box = dialogs.callSaying(noAnswer);
            EXPECT_TRUE(boxSays(box, "It may still be starting")) << dialogs.describeCalls();
            EXPECT_NE(std::find(box.begin(), box.end(), "--error"), box.end()) << dialogs.describeCalls();
            EXPECT_EQ(second.errors().find("Timeout was reached"), std::string::npos) << second.errors();
        }
    }
    EXPECT_EQ(runner.wait(0), -1) << "the first copy ended";
    ASSERT_EQ(kill(jack.pid(), SIGCONT), 0);
    const std::string window = runner.waitForMainWindow();
    ASSERT_FALSE(window.empty()) << runner.log() << runner.errors();
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.wait(), 0) << runner.errors();
}

}  // namespace

namespace {

// A user's servers beside the suite: one named as a server of a test process that has
// ended, frozen, and the user's default server (when the machine runs none). Ending the
// servers of ended tests, and a test's own server that a program played on, leave them
// running as they were, with their places in JACK's registry.
TEST_F(AudioServerTest, TheUsersServersAreLeftAloneWhateverTheirNames)
{
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    struct UserServer {
        std::string name;
        bool frozen;
        pid_t pid = -1;
    };
    std::vector<UserServer> servers{{"nuvatest_" + std::to_string(ended) + "_0", true}};
    if (jack_server_detail::registryPlace("default") == 0)
        servers.push_back({"default", false});
    auto endAll = [&] {
        for (UserServer& server : servers) {
            if (server.pid > 0) {
                kill(server.pid, SIGCONT);
                kill(server.pid, SIGTERM);
                waitpid(server.pid, nullptr, 0);
                server.pid = -1;
            }
        }
    };
    for (UserServer& server : servers) {
        server.pid = jack_server_detail::Spawner::spawn(
            {"jackd", "--no-realtime", "-n", server.name, "-d", "dummy", "-r", "48000", "-p", "256"});
        const bool registered = server.pid > 0 && waitFor([&] {
            return jack_server_detail::registryPlace(server.name) == server.pid;
        }, "the user's server in the registry");
        if (!registered)
            endAll();
        ASSERT_TRUE(registered) << server.name;
        if (server.frozen) {
            ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
        }
    }

    JackServer::endServersOfEndedTests();
    {
        JackServer own;
        ASSERT_TRUE(own.start(48000, 256)) << own.reason();
        TempFolder caseHome;
        AppRunner run(caseHome);
        const std::string window = startPlaying(run);
        if (!window.empty()) {
            EXPECT_TRUE(run.quitWithAccelerator(window));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const UserServer& server : servers) {
        SCOPED_TRACE(server.name);
        const std::string stat = readWholeFile("/proc/" + std::to_string(server.pid) + "/stat");
        const size_t state = stat.rfind(')');
        ASSERT_NE(state, std::string::npos) << "the user's server ended";
        EXPECT_EQ(stat[state + 2], server.frozen ? 'T' : 'S') << stat;
        EXPECT_EQ(jack_server_detail::registryPlace(server.name), server.pid);
    }
    endAll();
}

// A test's own server leaves nothing in JACK's registry or in /dev/shm once it is stopped
// or killed as a crash, also when the program that played on it was killed and never
// closed its clients.
TEST_F(AudioServerTest, ATestsServerLeavesNothingBehind)
{
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "the server killed as a crash" : "the server stopped");
        std::string name;
        {
            JackServer server;
            ASSERT_TRUE(server.start(48000, 256)) << server.reason();
            name = server.name();
            TempFolder caseHome;
            AppRunner run(caseHome);
            startPlaying(run);
            if (crash)
                server.killAsACrash();
            run.signal(SIGKILL);
            run.wait();
        }
        EXPECT_EQ(jack_server_detail::registryPlace(name), 0);
        EXPECT_EQ(jack_server_detail::shmFilesOf(name), std::vector<std::string>{});
        for (const jack_server_detail::Record& record : jack_server_detail::records())
            EXPECT_NE(record.name, name) << record.path;
    }
}

}  // namespace
