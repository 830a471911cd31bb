// Only one copy of the real program runs in a home, whatever the session bus does: a copy
// started beside a running one hands over to it when the bus lets it, else says that the
// running copy does not answer and ends, in both cases without opening the log, the audio
// device or the preferences. A copy that is alone runs, also when the bus does not answer
// or another program holds its name there.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>

#include "PlayingProgram.h"
#include "SessionBus.h"
#include "saapp/SamplerApplication.h"

using namespace app_test;

namespace {

const char* const kNoAnswer = "koravenix NUVA is already running, but that copy does not answer.";

size_t countIn(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class RunningCopyTest : public PlayingProgramTest {
protected:
    void SetUp() override
    {
        PlayingProgramTest::SetUp();
        if (!IsSkipped() && !bus.start(home))
            GTEST_SKIP() << "no session bus of the test's own: " << bus.reason();
    }

    // A copy that started nothing of its own: no open-file limits, no log of its own.
    static void expectNothingStarted(const AppRunner& copy)
    {
        EXPECT_EQ(copy.output().find("SetFileLimits"), std::string::npos) << copy.output();
        EXPECT_EQ(copy.errors().find("setMaxFileHandles"), std::string::npos) << copy.errors();
    }

    // The log one copy opened once and that nobody wrote over.
    static void expectOneLog(const AppRunner& copy, const std::string& before)
    {
        const std::string log = copy.log();
        EXPECT_EQ(log.compare(0, before.size(), before), 0) << log;
        EXPECT_EQ(countIn(log, "Standalone.log opened on"), 1u) << log;
        EXPECT_EQ(log.find('\0'), std::string::npos);
    }

    bool boxSaysNoAnswer(size_t calls) const
    {
        const std::vector<std::string> box = dialogs.callSaying(kNoAnswer);
        return dialogs.callsSaying(kNoAnswer) == calls &&
               std::find(box.begin(), box.end(), "--error") != box.end();
    }

    static void screenshot(const char* name)
    {
        std::filesystem::create_directories(NUVA_ARTIFACT_DIR);
        shell("import -window root " + quote(std::string(NUVA_ARTIFACT_DIR) + "/" + name) + " 2>&1");
    }

    SessionBus bus;
    // The toolkit's accessibility bridge asks the session bus for its own bus as the window
    // comes up, and waits for the answer; a desktop session names that bus on the display,
    // which this X server does not.
    ScopedEnv noAccessibilityBridge{"NO_AT_BRIDGE", "1"};
};

// The bus is stopped from before the first copy starts until after its window is up: the
// first copy comes up and plays all the same. A second copy started meanwhile cannot reach
// it and says so; once the bus answers again, a copy hands over to it.
TEST_F(RunningCopyTest, ACopyStartedWhileTheBusWasStoppedIsTheOnlyOne)
{
    ASSERT_TRUE(bus.stop());
    const std::string window = startPlaying();
    if (HasFailure())
        bus.resume();
    ASSERT_FALSE(HasFailure());
    screenshot("standalone-bus-stopped.png");
    const std::string logBefore = runner.log();

    AppRunner held(home, "-held");
    held.start();
    EXPECT_EQ(held.wait(20), 1) << held.errors();
    EXPECT_TRUE(boxSaysNoAnswer(1)) << dialogs.describeCalls();
    expectNothingStarted(held);
    ASSERT_TRUE(bus.resume());

    EXPECT_TRUE(waitFor([&] { return runner.log().find("running copy offered on the session bus") != std::string::npos; },
                        "the first copy on the bus"))
        << runner.log();
    AppRunner second(home, "-second");
    second.start();
    EXPECT_EQ(second.wait(), 0) << second.errors();
    EXPECT_NE(runner.log().find("another copy handed over to this one"), std::string::npos) << runner.log();
    expectNothingStarted(second);
    EXPECT_EQ(dialogs.callsSaying(kNoAnswer), 1u) << dialogs.describeCalls();
    expectOneLog(runner, logBefore);
    EXPECT_TRUE(runner.quitWithAccelerator(window));
}

// Two copies started at the same moment: one comes up, the other hands over to it or, while
// the bus is stopped, says that it does not answer, and ends.
TEST_F(RunningCopyTest, TwoCopiesStartedTogetherBringUpOne)
{
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "the bus stopped" : "the bus answering");
        TempFolder caseHome;
        AppRunner first(caseHome, "-first"), second(caseHome, "-second");
        const size_t boxesBefore = dialogs.callsSaying(kNoAnswer);
        if (stopped) {
            ASSERT_TRUE(bus.stop());
        }
        first.start();
        second.start();
        const bool oneEnded = waitFor([&] { return first.wait(0) != -1 || second.wait(0) != -1; }, "one copy to end");
        if (stopped)
            bus.resume();
        ASSERT_TRUE(oneEnded) << first.errors() << second.errors();
        AppRunner& ended = first.wait(0) != -1 ? first : second;
        AppRunner& running = &ended == &first ? second : first;
        const std::string window = running.waitForMainWindow();
        ASSERT_FALSE(window.empty()) << running.errors() << running.log();
        const int status = ended.wait(0);
        if (stopped || status != 0) {
            EXPECT_EQ(status, 1) << ended.errors();
            EXPECT_TRUE(boxSaysNoAnswer(boxesBefore + 1)) << dialogs.describeCalls();
        } else {
            EXPECT_EQ(dialogs.callsSaying(kNoAnswer), boxesBefore) << dialogs.describeCalls();
        }
        expectNothingStarted(ended);
        expectOneLog(running, "");
        EXPECT_TRUE(running.quitWithAccelerator(window));
    }
}

// Another program holds the program's name on the bus: the copy, alone, still runs and
// says nothing of another copy.
TEST_F(RunningCopyTest, ACopyAloneRunsWhenItsBusNameIsTaken)
{
    const std::string id = varnel::MyApplication().applicationId;
    GError* error = nullptr;
    GDBusConnection* holder = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(holder, nullptr) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(holder, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", id.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    ASSERT_EQ(answer, 1u) << "the name was not taken";

    runner.start();
    const std::string window = runner.waitForMainWindow();
    EXPECT_FALSE(window.empty()) << runner.errors() << runner.log();
    EXPECT_EQ(runner.errors().find("already running"), std::string::npos) << runner.errors();
    EXPECT_EQ(dialogs.callsSaying("already running"), 0u) << dialogs.describeCalls();
    if (!window.empty()) {
        EXPECT_TRUE(runner.quitWithAccelerator(window));
    }
    g_object_unref(holder);
}

}  // namespace
