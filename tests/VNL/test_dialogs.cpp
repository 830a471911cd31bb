/*
 * Tests the message boxes, file dialogs and xdg-open launch, which all run zenity or kdialog (or
 * xdg-open) as child processes. FakeDialogPrograms puts fake dialog programs at the tools' paths,
 * or hides them. It records each call's arguments, pid and environment, and its behaviour is
 * driven by flags such as hold, release, stubborn, exit and output. FakeManager acts as the host
 * that receives a pending record through setPending, and the tests poll that record to its end
 * with finishMessageBox or finishFileDialog. Boxes shown without a host run on their own and are
 * checked through the recorded pids, processGone and infoBoxShowing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "FakeDialogPrograms.h"
#include "HelperProcess.h"
#include "VNL/FileDialog.h"
#include "VNL/Log.h"
#include "VNL/MessageBox.h"

// The process environment, read to build what the dialog child is expected to see.
extern char** environ;

namespace {

using Args = std::vector<std::string>;

// A dialog host that holds one pending record and lets the test drive it to its end.
struct FakeManager : PFileDialogManager {
    // busy makes isIdle false even with nothing pending, so a test can make the host turn new
    // dialogs away.
    bool busy = false;
    void* pending = nullptr;
    Callback onDone;
    // Counts handovers, so a test can tell a refused dialog from one that was handed over.
    int handedOver = 0;

    bool isIdle() override { return !busy && pending == nullptr; }
    void setPending(void* record, Callback callback) override {
        pending = record;
        onDone = std::move(callback);
        ++handedOver;
    }
    void clearPending() override {
        pending = nullptr;
        onDone = nullptr;
    }

    // Polls the pending message box until it ends; its exit code.
    int finishMessageBox() {
        // Valid only while the pending record is a MessageBoxProcess.
        auto* box = static_cast<MessageBoxProcess*>(pending);
        int exitCode = -2;
        // poll returns true while the box is up and fills exitCode once it has ended. If it never
        // ends within waitFor's limit, -2 is returned.
        waitFor([&] { return !box->poll(exitCode); }, "the message box to end");
        clearPending();
        return exitCode;
    }
    // Polls the pending file dialog until it ends and hands the paths to onDone.
    std::vector<std::string> finishFileDialog() {
        auto* dialog = static_cast<FileDialogProcess*>(pending);
        // The placeholder shows whether poll replaced the vector. poll returns 0 once the dialog
        // has ended and 1 while it is open, as BusyManagerOpensNoFileDialog checks.
        std::vector<std::string> paths = {"not replaced"};
        waitFor([&] { return dialog->poll(paths) == 0; }, "the file dialog to end");
        // onDone is the callback handed over with the record. For dialogs started through host it
        // appends the paths to DialogTest::delivered.
        if (onDone) onDone(paths);
        clearPending();
        return paths;
    }
};

// Each test gets fresh fakes, an idle manager and a host bound to that manager.
class DialogTest : public ::testing::Test {
protected:
    void install(FakeDialogPrograms::Program zenity, FakeDialogPrograms::Program kdialog) {
        // install gives a reason when the fakes cannot be put in place, and the test is then
        // skipped instead of failed.
        const std::string why = fakes.install(zenity, kdialog);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    FakeDialogPrograms fakes;
    FakeManager manager;
    std::vector<std::vector<std::string>> delivered;
    // Every path list a file dialog delivers through this host is appended to delivered.
    DialogHost host{&manager, [this](std::vector<std::string>& paths) { delivered.push_back(paths); }};
};

// ---- Message boxes ----------------------------------------------------------------------

// The dialog program's command line goes to the log, not to the console.
TEST_F(DialogTest, InfoBoxWithoutHostStartsZenityAndLogsItsCommandLine) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    std::ostringstream log;
    // Swapping g_pluginStream sends the library's log into the string while standard output and
    // error are captured. That lets the test check the command line went only to the log.
    std::ostream* previous = g_pluginStream.exchange(&log);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    showInfoBox(nullptr, "T", "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    g_pluginStream.store(previous);
    // A box shown without a host gets a five-second timeout. Boxes handed to a host get none, as
    // ZenityArgumentsByKind shows.
    const Args expected = {"/usr/bin/zenity", "--info", "--modal", "--no-markup", "--text=x", "--title=T",
                           "--timeout=5"};
    EXPECT_NE(log.str().find(":dialog: /usr/bin/zenity --info --modal --no-markup --text=x --title=T --timeout=5\n"),
              std::string::npos)
        << log.str();
    ASSERT_TRUE(fakes.waitForCalls(1));
    EXPECT_EQ(fakes.calls()[0].args, expected);
}

// A failure's box is the error kind and stays until closed: a later box, of either kind,
// does not close it.
TEST_F(DialogTest, AlertBoxesStayWhenOtherBoxesFollow) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    // hold keeps every fake dialog open until the release flag is set.
    fakes.setFlag("hold");
    showAlertBox(nullptr, "T", "first failure");
    ASSERT_TRUE(fakes.waitForCalls(1));
    showAlertBox(nullptr, "T", "second failure");
    ASSERT_TRUE(fakes.waitForCalls(2));
    showInfoBox(nullptr, "T", "a notice");
    ASSERT_TRUE(fakes.waitForCalls(3));
    const std::vector<FakeCall> calls = fakes.calls();
    EXPECT_EQ(calls[0].args, (Args{"/usr/bin/zenity", "--error", "--modal", "--no-markup", "--text=first failure",
                                   "--title=T"}));
    // Both error boxes are still running after the information box started.
    EXPECT_FALSE(processGone(calls[0].pid));
    EXPECT_FALSE(processGone(calls[1].pid));
    EXPECT_TRUE(infoBoxShowing());
    // An information box makes way for the next box.
    showInfoBox(nullptr, "T", "another notice");
    ASSERT_TRUE(fakes.waitForCalls(4));
    // The earlier information box was ended for the new one, while the first error box is still
    // up.
    EXPECT_TRUE(processGone(calls[2].pid));
    EXPECT_FALSE(processGone(calls[0].pid));
    fakes.setFlag("release");
    EXPECT_TRUE(waitFor([] { return !infoBoxShowing(); }, "every box to close"));
}

// A failure that no longer holds takes its own box down, whether a later box followed it
// or not; the other boxes stay, and a box already gone or a host's box (0) is no matter.
TEST_F(DialogTest, AWithdrawnAlertBoxClosesAloneAndOthersStay) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    const uint64_t first = showAlertBox(nullptr, "T", "first failure");
    ASSERT_TRUE(fakes.waitForCalls(1));
    const uint64_t second = showAlertBox(nullptr, "T", "second failure");
    ASSERT_TRUE(fakes.waitForCalls(2));
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    // A box handed to a host gets id 0 and stays pending on the manager.
    EXPECT_EQ(showAlertBox(&host, "T", "hosted"), 0u);
    const std::vector<FakeCall> calls = fakes.calls();
    withdrawBox(first);  // kept behind the later one
    EXPECT_TRUE(waitFor([&] { return processGone(calls[0].pid); }, "the first box to close"));
    EXPECT_FALSE(processGone(calls[1].pid));
    // A second withdrawal of the same id and a withdrawal of 0 both leave the remaining box alone.
    withdrawBox(first);
    withdrawBox(0);
    EXPECT_FALSE(processGone(calls[1].pid));
    withdrawBox(second);  // the last one shown
    EXPECT_TRUE(waitFor([&] { return processGone(calls[1].pid); }, "the second box to close"));
    EXPECT_FALSE(infoBoxShowing());
    fakes.setFlag("release");
    // The hosted box from above is still pending. With release set it ends and is cleared.
    manager.finishMessageBox();
}

// A box the program ends after is waited for until the user closes it; a quit signal
// closes it and ends the wait.
TEST_F(DialogTest, AlertBoxAndWaitReturnsWhenTheBoxIsClosed) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    // Acts as the user: sets release 300 ms after the box appears, so the wait has to last at
    // least that long.
    std::thread user([&] {
        if (fakes.waitForCalls(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            fakes.setFlag("release");
        }
    });
    EXPECT_TRUE(showAlertBoxAndWait("T", "fatal"));
    user.join();
    ASSERT_EQ(fakes.calls().size(), 1u);
    // finished is true only for a fake that ended through release, not through a signal.
    EXPECT_TRUE(fakes.finished(fakes.calls()[0].pid)) << "the wait ended before the user closed the box";
    EXPECT_EQ(fakes.calls()[0].args,
              (Args{"/usr/bin/zenity", "--error", "--modal", "--no-markup", "--text=fatal", "--title=T"}));

    // The signal is sent until the wait has ended; it is ignored outside the wait.
    std::remove(fakes.ctl("release").c_str());
    // SIGTERM is set to ignored before the wait, so the test can then check that the wait puts
    // this handler back.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &previous);
    std::atomic<bool> waiting{true};
    std::thread session([&] {
        if (!fakes.waitForCalls(2)) return;
        // Keeps signalling until the main thread clears waiting, so at least one signal lands
        // while the wait is in progress.
        while (waiting) {
            kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The signal ended the wait, not the user, so the call returns false.
    EXPECT_FALSE(showAlertBoxAndWait("T", "fatal again"));
    waiting = false;
    session.join();
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "the handler before the wait is back";
    // Restores the handler the test found at the start.
    sigaction(SIGTERM, &previous, nullptr);
    ASSERT_EQ(fakes.calls().size(), 2u);
    // The second box was closed by the program when the signal arrived.
    EXPECT_TRUE(processGone(fakes.calls()[1].pid));
    EXPECT_FALSE(fakes.finished(fakes.calls()[1].pid)) << "closed by the program, not by the user";
}

TEST_F(DialogTest, ZenityArgumentsByKind) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    struct Case {
        std::function<void()> show;
        Args args;
    };
    const Case cases[] = {
        {[&] { askYesNo(&host, "Q", "sure?"); },
         {"/usr/bin/zenity", "--question", "--ok-label=Yes", "--cancel-label=No", "--modal", "--no-markup",
          "--text=sure?", "--title=Q"}},
        {[&] { askOkCancel(&host, std::string(), std::string("go on")); },
         {"/usr/bin/zenity", "--question", "--modal", "--no-markup", "--text=go on"}},
        // Handed to a host: no timeout.
        {[&] { showInfoBox(&host, std::string("I"), std::string("<b>raw</b>")); },
         {"/usr/bin/zenity", "--info", "--modal", "--no-markup", "--text=<b>raw</b>", "--title=I"}},
        {[&] {
             // Drives a MessageBoxProcess directly: the record is handed to the manager with no
             // callback first, then run starts the program.
             auto* box = new MessageBoxProcess;
             box->kind = MessageBoxError;
             box->text = "bad";
             manager.setPending(box, nullptr);
             box->run();
         },
         {"/usr/bin/zenity", "--error", "--modal", "--no-markup", "--text=bad"}},
    };
    // Every fake exits with status 1, and finishMessageBox returns that for each case.
    fakes.setFlag("exit", "1");
    size_t n = 0;
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.show();
        // The captured output is thrown away.
        testing::internal::GetCapturedStdout();
        ASSERT_NE(manager.pending, nullptr);
        EXPECT_EQ(manager.finishMessageBox(), 1);  // the program's exit status is the answer
        ASSERT_EQ(fakes.calls().size(), ++n);
        EXPECT_EQ(fakes.calls().back().args, c.args);
    }
}

TEST_F(DialogTest, KdialogWhenZenityIsMissing) {
    install(FakeDialogPrograms::Hidden, FakeDialogPrograms::Fake);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(askYesNo(&host, "T", "x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(manager.finishMessageBox(), 0);
    ASSERT_EQ(fakes.calls().size(), 1u);
    // kdialog takes the text as a separate argument after --yesno, and the title as a --title
    // pair.
    EXPECT_EQ(fakes.calls()[0].args, (Args{"/usr/bin/kdialog", "--yesno", "x", "--title", "T"}));

    // The fake prints one path with a trailing newline, which the dialog record strips.
    fakes.setFlag("output", "/home/u/bank.syx\n");
    launchFileDialog("Open", "syx", "/home/u", true, &host);
    EXPECT_EQ(manager.finishFileDialog(), (Args{"/home/u/bank.syx"}));
    // The start folder is the last argument, and the syx filter does not appear in kdialog's
    // arguments.
    EXPECT_EQ(fakes.calls()[1].args,
              (Args{"/usr/bin/kdialog", "--getopenfilename", "--separate-output", "--title", "Open", "/home/u"}));
}

TEST_F(DialogTest, ChildEnvironmentLacksOnlyLibraryPath) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    ScopedEnv libraryPath("LD_LIBRARY_PATH", "/opt/private/lib");
    // This value contains the text LD_LIBRARY_PATH= and must survive, because only the entry named
    // LD_LIBRARY_PATH is dropped.
    ScopedEnv marker("NUVA_DIALOG_MARKER", "LD_LIBRARY_PATH=kept as a value");
    std::vector<std::string> expected;
    for (char** e = environ; *e != nullptr; ++e) {
        // rfind at position 0 is a prefix test, so NUVA_DIALOG_MARKER=LD_LIBRARY_PATH=... stays in
        // the list.
        if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) expected.push_back(*e);
    }
    testing::internal::CaptureStdout();
    askOkCancel(&host, "T", "x");
    testing::internal::GetCapturedStdout();
    manager.finishMessageBox();
    // The fake's environment must match the parent's in content and order, minus that one entry.
    EXPECT_EQ(fakes.environment(), expected);
}

TEST_F(DialogTest, NewInfoBoxReplacesRunningOne) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    // Runs once with a fake that ends on SIGTERM and once with one that ignores it. The stubborn
    // flag is set only for the second pass.
    for (bool stubborn : {false, true}) {
        SCOPED_TRACE(stubborn ? "ignores SIGTERM" : "ends on SIGTERM");
        if (stubborn) fakes.setFlag("stubborn");
        const size_t before = fakes.calls().size();
        testing::internal::CaptureStdout();
        showInfoBox(nullptr, "first", "1");
        ASSERT_TRUE(fakes.waitForCalls(before + 1));
        const int first = fakes.calls().back().pid;
        showInfoBox(nullptr, "second", "2");  // returns even when the first ignores SIGTERM
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(processGone(first));  // ended and reaped before the second started
        // finished is false: the program ended the first box, release did not close it.
        EXPECT_FALSE(fakes.finished(first));
        ASSERT_TRUE(fakes.waitForCalls(before + 2));
        EXPECT_EQ(fakes.calls().back().args, (Args{"/usr/bin/zenity", "--info", "--modal", "--no-markup", "--text=2",
                                                   "--title=second", "--timeout=5"}));
    }
}

TEST_F(DialogTest, InfoBoxShowingFollowsTheBoxOnScreen) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    testing::internal::CaptureStdout();
    showInfoBox(nullptr, "T", "x");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fakes.waitForCalls(1));
    EXPECT_TRUE(infoBoxShowing());
    fakes.setFlag("release");
    // Polls for up to 10 seconds until infoBoxShowing notices the released box has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (infoBoxShowing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(infoBoxShowing());
}

// An ended dialog program is reaped at once, also when nothing polls its record: a box
// shown without a host, an Open dialog without a host, a hosted box nobody polls yet.
TEST_F(DialogTest, EndedDialogProgramsAreReapedWithoutAPoll) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    testing::internal::CaptureStdout();
    showInfoBox(nullptr, "T", "x");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fakes.waitForCalls(1));
    // Returns 1 when a dialog program started. Without one it returns -1, as
    // ConsoleFallbackWithoutDialogPrograms shows.
    EXPECT_EQ(launchUnhostedOpenDialog("/home"), 1);
    ASSERT_TRUE(fakes.waitForCalls(2));
    testing::internal::CaptureStdout();
    askYesNo(&host, "Q", "x");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fakes.waitForCalls(3));
    for (const FakeCall& call : fakes.calls()) {
        EXPECT_TRUE(waitFor([&] { return processGone(call.pid); }, "the ended dialog program to be reaped"))
            << call.args[1];
    }
    // The hosted box's answer is still there for its host.
    EXPECT_EQ(manager.finishMessageBox(), 0);
}

TEST_F(DialogTest, BoxEndedBySignalAnswersMinusOne) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    testing::internal::CaptureStdout();
    askYesNo(&host, "T", "x");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fakes.waitForCalls(1));
    int exitCode = 0;
    // poll returns true while the program is still running.
    EXPECT_TRUE(static_cast<MessageBoxProcess*>(manager.pending)->poll(exitCode));  // still up
    kill(fakes.calls()[0].pid, SIGKILL);
    // A program killed by a signal has no exit status, so the answer is -1.
    EXPECT_EQ(manager.finishMessageBox(), -1);
}

TEST_F(DialogTest, ConsoleFallbackWithoutDialogPrograms) {
    install(FakeDialogPrograms::Hidden, FakeDialogPrograms::Hidden);
    // The notice goes to standard output each time neither program is found: here once for the
    // info box and once for the error record.
    const std::string notice = "Varnel products require 'zenity' or 'kdialog' to interract with the user\n";

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    showInfoBox(nullptr, "Audio", "Ready");
    auto* error = new MessageBoxProcess;
    error->kind = MessageBoxError;
    error->title = "Engine";
    error->text = "missing";
    manager.setPending(error, nullptr);
    EXPECT_TRUE(error->run());
    // Information text goes to standard output and error text to standard error, each prefixed
    // with its kind and title.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), notice + "Varnel Info:Audio:Ready\n" + notice);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Varnel Error:Engine:missing\n");
    EXPECT_EQ(manager.finishMessageBox(), -1);  // no box ran: ends at the first poll

    // A failure the program ends after is on standard error, and nothing waits for it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(showAlertBoxAndWait("Engine", "gone"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), notice);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Varnel Error:Engine:gone\n");

    // A file dialog is still handed over and ends at once with no path.
    launchFileDialog("Open", "syx", "", true, &host);
    // Two handovers: the error record the test set pending above, and this file dialog.
    EXPECT_EQ(manager.handedOver, 2);
    EXPECT_EQ(manager.finishFileDialog(), Args{});
    // The empty list still reaches the host's callback.
    EXPECT_EQ(delivered, std::vector<Args>{Args{}});
    EXPECT_EQ(launchUnhostedOpenDialog("/home"), -1);
}

TEST_F(DialogTest, HostRulesForQuestionsAndBoxes) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    // A host with no manager can neither ask nor show anything.
    DialogHost noManager{nullptr, nullptr};
    testing::internal::CaptureStdout();
    // A question without a host, or whose host has no manager, answers false.
    EXPECT_FALSE(askYesNo(nullptr, "T", "x"));
    EXPECT_FALSE(askOkCancel(&noManager, "T", "x"));
    EXPECT_FALSE(askYesNo(nullptr, std::string("T"), std::string("x")));
    manager.busy = true;
    EXPECT_TRUE(askYesNo(&host, "T", "x"));  // busy: the caller goes on as if asked
    EXPECT_TRUE(askOkCancel(&host, "T", "x"));
    // Info boxes for a busy host or a host without a manager are dropped silently: nothing
    // printed, handed over or started.
    showInfoBox(&host, "T", "dropped");
    showInfoBox(&noManager, "T", "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(manager.handedOver, 0);
    EXPECT_TRUE(fakes.calls().empty());

    // A null text raises std::logic_error. With an idle host it is raised before anything is
    // handed over, since handedOver stays 0.
    EXPECT_THROW(showInfoBox(nullptr, "T", nullptr), std::logic_error);
    manager.busy = false;
    EXPECT_THROW(askYesNo(&host, "T", nullptr), std::logic_error);
    EXPECT_EQ(manager.handedOver, 0);
    EXPECT_THROW(xdgOpen(static_cast<const char*>(nullptr)), std::logic_error);
}

TEST(DesktopOpen, RunsXdgOpenFromPathWithoutLibraryPath) {
    TempFolder dir;
    // The fake xdg-open writes its pid, its environment with the NUL separators turned into
    // newlines, and its arguments. The arguments go to args.tmp and are moved into place, so the
    // waiting test never reads a half-written args file.
    writeWholeFile(dir / "xdg-open",
                   "#!/bin/sh\n"
                   "echo $$ > '" + dir / "pid" + "'\n"
                   "tr '\\0' '\\n' < /proc/$$/environ > '" + dir / "env" + "'\n"
                   "printf '%s\\n' \"$@\" > '" + dir / "args.tmp" + "'\n"
                   "mv '" + dir / "args.tmp" + "' '" + dir / "args" + "'\n");
    chmod((dir / "xdg-open").c_str(), 0755);
    // The fake's folder goes first on PATH, so it is found before any other xdg-open.
    const std::string path = dir.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    ScopedEnv searchPath("PATH", path.c_str());
    ScopedEnv libraryPath("LD_LIBRARY_PATH", "/opt/private/lib");
    xdgOpen(std::string("https://example.org/a b"));
    ASSERT_TRUE(waitFor([&] { return !readWholeFile(dir / "args").empty(); }, "xdg-open to run"));
    // The URL with a space arrives as one argument.
    EXPECT_EQ(readWholeFile(dir / "args"), "https://example.org/a b\n");
    const std::string env = readWholeFile(dir / "env");
    EXPECT_EQ(env.find("LD_LIBRARY_PATH="), std::string::npos);
    // PATH is passed on unchanged while LD_LIBRARY_PATH is dropped.
    EXPECT_NE(env.find("PATH=" + path + "\n"), std::string::npos);
    // Ended, it is reaped without a further call.
    const int pid = std::atoi(readWholeFile(dir / "pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }, "xdg-open to be reaped"));
}

// A box shown just before the program ends stays up until it closes by itself.
HelperRegistration fatalBox("fatalBox", [] { showInfoBox(nullptr, "Fatal", "engine missing"); });

TEST_F(DialogTest, BoxShownBeforeExitIsNotCutShort) {
    // Skipped when the helper process cannot be started here.
    if (const std::string why = helperStartProblem(); !why.empty()) GTEST_SKIP() << why;
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    // Release the box only once it is up; the helper's exit must wait for it.
    std::thread releaser([&] {
        if (fakes.waitForCalls(1)) fakes.setFlag("release");
    });
    // Runs the fatalBox registration in a separate process and returns its exit status and error
    // output.
    const HelperResult r = runHelper("fatalBox");
    releaser.join();
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    ASSERT_EQ(fakes.calls().size(), 1u);
    // The box ended through release, so the helper's exit waited for it instead of cutting it
    // short.
    EXPECT_TRUE(fakes.finished(fakes.calls()[0].pid));
}

// A program that quits closes its boxes at once, the information box it would otherwise
// leave to its own timeout included; closeShownBoxes returns once they are gone.
TEST_F(DialogTest, ClosingShownBoxesEndsEveryBoxAtOnce) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    testing::internal::CaptureStdout();
    showAlertBox(nullptr, "T", "a failure");
    ASSERT_TRUE(fakes.waitForCalls(1));
    showInfoBox(nullptr, "T", "a notice");
    ASSERT_TRUE(fakes.waitForCalls(2));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(infoBoxShowing());
    // Ends both the held error box and the information box that would otherwise wait for its
    // timeout.
    closeShownBoxes();
    for (const FakeCall& call : fakes.calls()) {
        EXPECT_TRUE(processGone(call.pid)) << call.args[1];
        EXPECT_FALSE(fakes.finished(call.pid)) << "closed by the program, not by the user";
    }
    EXPECT_FALSE(infoBoxShowing());
    closeShownBoxes();  // nothing left to close
}

// ---- File dialogs -----------------------------------------------------------------------

TEST_F(DialogTest, SaveDialogArgumentsAndChosenPaths) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    struct Case {
        const char* output;
        Args paths;
    };
    // The chosen name gains .wav unless it already ends in exactly .wav, and case counts, so .WAV
    // gets another one. An empty answer means cancelled, and a relative path is dropped.
    const Case cases[] = {
        {"/home/u/b\n", {"/home/u/b.wav"}},
        {"/home/u/b.wav\n", {"/home/u/b.wav"}},
        {"/home/u/b.WAV", {"/home/u/b.WAV.wav"}},
        {"/home/u/b.wav.bak\n", {"/home/u/b.wav.bak.wav"}},
        {"", {}},  // cancelled
        {"relative/name.wav\n", {}},
    };
    // Saving adds --save and --confirm-overwrite, and the wav filter gives a WAV filter followed
    // by an all-files filter.
    const Args expectedArgs = {"/usr/bin/zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save",
                               "--filename=/home/u/a", "--file-filter=WAV files | *.wav", "--file-filter=All files | *"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        fakes.setFlag("output", c.output);
        bool flag = false;
        std::string unused;
        // With a host the call returns an empty string at once. The answer comes later through the
        // pending record.
        EXPECT_EQ(startFileDialog("Save", "wav", "/home/u/a", false, &flag, &host, 0, &unused), "");
        ASSERT_NE(manager.pending, nullptr);
        EXPECT_FALSE(manager.isIdle());
        EXPECT_EQ(manager.finishFileDialog(), c.paths);
        EXPECT_EQ(delivered.back(), c.paths);
        EXPECT_EQ(fakes.calls().back().args, expectedArgs);
    }
}

TEST_F(DialogTest, OpenFolderAndMultipleDialogs) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("output", "/x/y z.SYX\n\n");
    // A null title and a null filter give the bare --file-selection command, and no extension is
    // appended to the upper-case .SYX.
    launchFileDialog(nullptr, nullptr, "", true, &host);
    EXPECT_EQ(manager.finishFileDialog(), (Args{"/x/y z.SYX\n"}));  // only one final newline goes
    EXPECT_EQ(fakes.calls().back().args, (Args{"/usr/bin/zenity", "--file-selection"}));

    fakes.setFlag("output", "/home\n");
    launchFolderDialog("Folder", &host, "/home/");
    // The trailing newline is stripped from the chosen folder.
    EXPECT_EQ(manager.finishFileDialog(), (Args{"/home"}));
    EXPECT_EQ(fakes.calls().back().args,
              (Args{"/usr/bin/zenity", "--file-selection", "--directory", "--title=Folder", "--filename=/home/"}));

    // Returns true here, where the host is idle. With a busy host in BusyManagerOpensNoFileDialog
    // the same call returns false.
    EXPECT_TRUE(launchOpenFilesDialog(nullptr, "Many", nullptr, "/a", nullptr, &host, true));
    manager.finishFileDialog();
    EXPECT_EQ(fakes.calls().back().args,
              (Args{"/usr/bin/zenity", "--file-selection", "--multiple", "--title=Many", "--filename=/a"}));
}

TEST_F(DialogTest, BusyManagerOpensNoFileDialog) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    fakes.setFlag("hold");
    launchFileDialog("First", "wav", "", false, &host);
    ASSERT_TRUE(fakes.waitForCalls(1));
    // The first dialog is held open, so the manager stays busy for every later request.
    void* first = manager.pending;
    launchFileDialog("Second", "wav", "", false, &host);
    EXPECT_FALSE(launchOpenFilesDialog(nullptr, "Third", nullptr, "", nullptr, &host, false));
    launchFolderDialog("Fourth", &host, "");
    // Without any host nothing opens either: false from one launcher and an empty string from the
    // other.
    EXPECT_FALSE(launchOpenFilesDialog(nullptr, "T", nullptr, "", nullptr, nullptr, false));
    EXPECT_EQ(launchFileDialog("T", "wav", "", false, nullptr), "");
    EXPECT_EQ(manager.pending, first);
    // Only the first dialog was handed over, and only one program ran.
    EXPECT_EQ(manager.handedOver, 1);

    std::vector<std::string> paths;
    EXPECT_EQ(static_cast<FileDialogProcess*>(first)->poll(paths), 1);  // still open
    fakes.setFlag("output", "/chosen\n");
    fakes.setFlag("release");
    // Once released, the first dialog's answer gets the wav extension appended.
    EXPECT_EQ(manager.finishFileDialog(), (Args{"/chosen.wav"}));
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(fakes.calls().size(), 1u);
}

TEST_F(DialogTest, LongOutputIsDrainedWhileTheDialogRuns) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    // Far more than a pipe holds: the child ends only if the pipe is read while it runs.
    const std::string longPath = "/" + std::string(300000, 'p');
    fakes.setFlag("output", longPath + "\n");
    launchFileDialog("Open", nullptr, "", true, &host);
    EXPECT_EQ(manager.finishFileDialog(), Args{longPath});
}

TEST_F(DialogTest, UnhostedOpenDialogStarts) {
    install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
    EXPECT_EQ(launchUnhostedOpenDialog("/home/u"), 1);
    ASSERT_TRUE(fakes.waitForCalls(1));
    // Without a host, a start folder alone gives --filename and no title.
    EXPECT_EQ(fakes.calls()[0].args, (Args{"/usr/bin/zenity", "--file-selection", "--filename=/home/u"}));
}

TEST(FileSelector, SelectsNothingAndFreesResultBuffers) {
    FileSelectRequest request;
    {
        PFileSelector selector(nullptr);
        // A heap buffer marked as owned by the selector, holding a stale path and count.
        request.returnPath = new char[16];
        strcpy(request.returnPath, "/old");
        request.returnPathSize = 16;
        request.ownsReturnPath = 1;
        request.returnPathCount = 3;
        // select picks nothing: the count becomes 0 and the path is emptied.
        EXPECT_EQ(selector.select(&request), 0);
        EXPECT_EQ(request.returnPathCount, 0);
        EXPECT_STREQ(request.returnPath, "");
        // A path list attached after select, so the test can check the selector frees it as well
        // when it goes out of scope.
        request.returnPaths = new char*[2]{new char[4], nullptr};
        request.returnPathCount = 2;
    }
    // Leaving the scope freed the owned path and the list and reset their fields.
    EXPECT_EQ(request.returnPath, nullptr);
    EXPECT_EQ(request.returnPathSize, 0);
    EXPECT_EQ(request.returnPaths, nullptr);

    char callerBuffer[8] = "keep";
    FileSelectRequest borrowed;
    borrowed.returnPath = callerBuffer;
    {
        PFileSelector selector(nullptr);
        selector.select(&borrowed);
    }
    // The buffer was not marked as owned, so it is left in place.
    EXPECT_EQ(borrowed.returnPath, callerBuffer);  // not the selector's to free
}

}  // namespace
