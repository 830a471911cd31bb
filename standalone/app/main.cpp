// koravenix-NUVA-standalone: the instrument as a program of its own, with its editor in a
// GTK window and its audio and MIDI devices chosen in the preferences.
#include <glib-unix.h>
#include <libgen.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "VNL/Log.h"
#include "VNL/MessageBox.h"
#include "VNL/System.h"
#include "saapp/Application.h"
#include "saapp/RunningCopy.h"
#include "saapp/SamplerApplication.h"
#include "sadevices/AudioBackend.h"
#include "saengine/EngineManager.h"

// After gtkmm: it includes Xlib, whose macros gtkmm cannot follow.
#include <gdk/gdkx.h>

namespace {

const bool delegateInstalled = [] {
    varnel::Application::instance().setDelegate(new varnel::MyApplication());
    return true;
}();

// The command line waits here until this process knows it is the running copy: the first
// engine command creates the engine manager, which opens the shared log, and a second copy
// that only hands over to the running one must leave that log alone.
varnel::AppArguments* pendingArguments = nullptr;

// Whether another copy runs is known at once from the lock; the process holds it until it
// ends.
varnel::RunningCopyLock runningCopyLock;

// Where this copy's start is: deciding (taking the lock, or handing over to the copy that
// holds it), or starting up as the running copy. A quit signal, or a running copy that does
// not answer, ends the hand-over; a quit signal before the start-up also ends this copy.
enum class StartPhase { Deciding, StartingUp, QuitAsked, NoAnswer };
std::atomic<StartPhase> startPhase{StartPhase::Deciding};
GCancellable* handOverStop = nullptr;

// A copy that sees another one asks it to come forward and waits for the answer. A running
// copy held in its start-up (a frozen audio server), or one the session bus does not let
// in, cannot answer; a running copy that works answers at once.
constexpr guint kRunningCopyAnswerMs = 5000;

void onApplicationStartup(bool* started)
{
    // A quit asked for before the start-up ends the copy before it starts.
    StartPhase phase = StartPhase::Deciding;
    if (!startPhase.compare_exchange_strong(phase, StartPhase::StartingUp))
        return;
    engineOpcode(varnel::VE_ENGINE_APP_ARGUMENTS_SET, pendingArguments, nullptr, 0, 0, 0, 0.0f);
    // Once the log is open, which keeps the limits: a copy that only hands over to the
    // running one has no use for them.
    setMaxFileHandles();

    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length < 0)
        std::exit(-1);
    exe[length] = 0;
    dirname(exe);

    varnel::Application& app = varnel::Application::instance();
    app.rebuildMenubar();
    app.quitHandler = [] {
        if (varnel::Application::instance().gtkApplication)
            varnel::Application::instance().gtkApplication->quit();
    };
    app.menusChangedHandler = [] { varnel::Application::instance().rebuildMenubar(); };
    app.addDefaultMenuItems();
    varnel::installWindowServices();
    if (app.delegate() != nullptr)
        app.delegate()->onStartup();
    *started = true;
    app.startPollTimerIfWatching();
}

// SIGINT, SIGHUP and SIGTERM (Ctrl+C, a closed terminal, the end of a session) quit as the
// menu's Quit does, so the preferences are written and the log is closed. A modal dialog
// runs a loop of its own, which is closed first. The handlers stay for the rest of the
// process: a second signal during the shutdown (a session sends SIGTERM and SIGHUP
// together) cannot cut it short.
gboolean onQuitSignal(gpointer number)
{
    logInfo("quitting on signal ", GPOINTER_TO_INT(number));
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        g_object_ref(item->data);
    for (GList* item = windows; item != nullptr; item = item->next)
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free_full(windows, g_object_unref);
    varnel::Application::instance().dispatchAction("Application", "Quit", false);
    return G_SOURCE_CONTINUE;
}

void watchQuitSignals()
{
    for (const int number : {SIGINT, SIGHUP, SIGTERM})
        g_unix_signal_add(number, onQuitSignal, GINT_TO_POINTER(number));
}

// The start-up runs on the GTK thread before its loop does, and it waits there on the audio
// library (its initialisation, the device listing, the first start): a frozen server holds
// it for as long as it stays frozen, and the quit signals above wait for the loop. A
// thread of its own hears them meanwhile. A start-up that gets past such a wait within the
// grace leaves the signal to the loop (or to a box's), which quits as usual; while one
// still holds it after that, the log is closed and the process ends. Nothing needs saving
// then: the preferences have only been read so far, and what start-up stores is written
// at once.
std::atomic<bool> startUpOver{false};
constexpr guint kStartUpGraceMs = 1000;
constexpr guint kStartUpLookMs = 100;
// Only the watching thread iterates it.
GMainContext* startUpContext = nullptr;

gboolean endHeldStartUp(gpointer number)
{
    if (startUpOver.load())
        return G_SOURCE_REMOVE;
    if (!varnel::AudioHost::giveUpHeldWait())
        return G_SOURCE_CONTINUE;
    if (varnel::EngineManager::exists()) {
        uint64_t waited = 0;
        const std::string job = varnel::AudioHost::busyWith(waited);
        logInfo("quitting on signal ", GPOINTER_TO_INT(number), ": the start-up still waits for ",
                job.empty() ? std::string("the audio library") : job);
        // Lines another thread writes from here on are dropped.
        delete varnel::EngineManager::getInstance()->logger;
    }
    std::fflush(nullptr);
    _exit(0);
}

gboolean startUpGraceOver(gpointer number)
{
    if (endHeldStartUp(number) == G_SOURCE_CONTINUE) {
        GSource* look = g_timeout_source_new(kStartUpLookMs);
        g_source_set_callback(look, endHeldStartUp, number, nullptr);
        g_source_attach(look, startUpContext);
        g_source_unref(look);
    }
    return G_SOURCE_REMOVE;
}

gboolean onQuitSignalDuringStartUp(gpointer number)
{
    // Nothing is open while the copy decides: it ends as soon as a hand-over gives up.
    StartPhase deciding = StartPhase::Deciding;
    if (startPhase.compare_exchange_strong(deciding, StartPhase::QuitAsked)) {
        g_cancellable_cancel(handOverStop);
        return G_SOURCE_CONTINUE;
    }
    static bool heard = false;  // only the watching thread looks at it
    if (!startUpOver.load() && !std::exchange(heard, true)) {
        GSource* grace = g_timeout_source_new(kStartUpGraceMs);
        g_source_set_callback(grace, startUpGraceOver, number, nullptr);
        g_source_attach(grace, startUpContext);
        g_source_unref(grace);
    }
    return G_SOURCE_CONTINUE;
}

gboolean runningCopyDoesNotAnswer(gpointer)
{
    StartPhase deciding = StartPhase::Deciding;
    if (startPhase.compare_exchange_strong(deciding, StartPhase::NoAnswer))
        g_cancellable_cancel(handOverStop);
    return G_SOURCE_REMOVE;
}

// The signals are heard from here on, before the thread has run at all.
void watchQuitSignalsDuringStartUp()
{
    handOverStop = g_cancellable_new();
    startUpContext = g_main_context_new();
    for (const int number : {SIGINT, SIGHUP, SIGTERM}) {
        GSource* source = g_unix_signal_source_new(number);
        g_source_set_callback(source, onQuitSignalDuringStartUp, GINT_TO_POINTER(number), nullptr);
        g_source_attach(source, startUpContext);
        g_source_unref(source);
    }
    std::thread([] {
        while (!startUpOver.load())
            g_main_context_iteration(startUpContext, TRUE);
    }).detach();
}

// The wait for the running copy's answer counts from here; the source ends it.
GSource* limitTheWaitForTheRunningCopy()
{
    GSource* answer = g_timeout_source_new(kRunningCopyAnswerMs);
    g_source_set_callback(answer, runningCopyDoesNotAnswer, nullptr, nullptr);
    g_source_attach(answer, startUpContext);
    return answer;
}

// A copy that failed to reach the running one ends with a box that stays until the user
// closes it (on the console without a dialog program), as a start that cannot go on does.
void tellRunningCopyDoesNotAnswer()
{
    const std::string product = varnel::standaloneDescriptor().product;
    showAlertBoxAndWait(varnel::standaloneBoxTitle(),
                        product + " is already running, but that copy does not answer.\n\nIt may still be starting, "
                        "held by an audio device that does not answer, or the session bus may not be passing "
                        "messages on. Start " + product + " again once its window is up, or end that copy first.");
}

void printUsage(std::FILE* out, const char* program)
{
    std::fprintf(out,
                 "Usage: %s [OPTION]... [FILE]\n"
                 "Plays the %s instrument with its editor in a window of its own.\n"
                 "FILE, a state file (.ostinel) or a file the instrument opens, is loaded at start;\n"
                 "without it the default state is.\n"
                 "\n"
                 "  -h, --help     show this help and exit\n"
                 "      --version  show the version and exit\n",
                 program, varnel::standaloneDescriptor().product);
}

// The command line's options are answered here, before anything starts; what is left (the
// program path and any file) goes to the engine. -1 to go on, else the exit status.
int handleOptions(int argc, char** argv, varnel::AppArguments& arguments)
{
    const std::string path = argc > 0 ? argv[0] : "koravenix-NUVA-standalone";
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const char* program = name.c_str();
    arguments.assign(argv, argv + std::min(argc, 1));
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
            arguments.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help" || argument == "-h") {
            printUsage(stdout, program);
            return 0;
        } else if (argument == "--version") {
            std::printf("%s standalone, build %d\n", varnel::standaloneDescriptor().product,
                        varnel::kStandaloneBuildNumber);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", program, argument.c_str());
            printUsage(stderr, program);
            return 2;
        }
    }
    return -1;
}

// GTK sees the program name only: a file named on the command line is the engine's to
// load, and GTK would otherwise refuse it as a file this application cannot open.
bool createApplication(bool* started, int argc, char** argv)
{
    (void)argc;
    static int gtkArgc = 1;
    static char* gtkArgv[] = {argv[0], nullptr};
    char** gtkArgvPtr = gtkArgv;
    varnel::Application& app = varnel::Application::instance();
    app.gtkApplication = Gtk::Application::create(gtkArgc, gtkArgvPtr, app.delegate()->applicationId);
    Glib::set_application_name(app.delegate()->name);
    app.gtkApplication->signal_startup().connect([started] { onApplicationStartup(started); });
    // The activation is this copy's own start, which has shown everything already; later
    // copies reach this one through offerRunningCopy.
    app.gtkApplication->signal_activate().connect([] {});
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    (void)delegateInstalled;
    varnel::AppArguments arguments;
    if (const int status = handleOptions(argc, argv, arguments); status >= 0)
        return status;
    pendingArguments = &arguments;
    setenv("GDK_BACKEND", "x11", 1);
    watchQuitSignals();
    watchQuitSignalsDuringStartUp();
    bool started = false;
    if (!createApplication(&started, argc, argv))
        return -1;
    varnel::Application& app = varnel::Application::instance();
    // This copy runs only once it holds the lock; without a lock file nothing can tell, and
    // it runs.
    const varnel::RunningCopyLock::State lockState = runningCopyLock.take();
    if (lockState == varnel::RunningCopyLock::State::HeldByAnother) {
        GSource* answerLimit = limitTheWaitForTheRunningCopy();
        const varnel::HandOver handOver =
            varnel::handOverToRunningCopy(app.delegate()->applicationId, runningCopyLock, handOverStop);
        g_source_destroy(answerLimit);
        g_source_unref(answerLimit);
        if (handOver == varnel::HandOver::LockFreed) {
            // The running copy ended while this one waited for it: this one starts instead.
            StartPhase noAnswer = StartPhase::NoAnswer;
            startPhase.compare_exchange_strong(noAnswer, StartPhase::Deciding);
        } else {
            startUpOver.store(true);
            if (startPhase.load() == StartPhase::QuitAsked)
                return 0;
            if (handOver == varnel::HandOver::Cancelled) {
                tellRunningCopyDoesNotAnswer();
                return 1;
            }
            // A file cannot be handed over to that copy, so the user is told it was not opened.
            if (arguments.size() > 1) {
                std::fprintf(stderr, "%s is already running: %s was not opened.\n",
                             varnel::standaloneDescriptor().product, arguments[1].c_str());
                return 1;
            }
            return 0;
        }
    } else if (lockState == varnel::RunningCopyLock::State::Unavailable) {
        std::fprintf(stderr, "%s cannot tell whether another copy runs (%s): it starts.\n",
                     varnel::standaloneDescriptor().product, runningCopyLock.reason().c_str());
    }
    // The toolkit's application stays off the session bus, which may not answer for a
    // while: its registration is given up before it begins, and the start-up runs in it.
    GCancellable* offTheBus = g_cancellable_new();
    g_cancellable_cancel(offTheBus);
    GError* error = nullptr;
    const bool registered = g_application_register(G_APPLICATION(app.gtkApplication->gobj()), offTheBus, &error);
    g_object_unref(offTheBus);
    startUpOver.store(true);
    if (!registered) {
        std::fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
        return 1;
    }
    if (startPhase.load() == StartPhase::QuitAsked)
        return 0;
    varnel::offerRunningCopy(app.delegate()->applicationId, [](const std::string& startupId) {
        if (!startupId.empty())
            gdk_x11_display_set_startup_notification_id(gdk_display_get_default(), startupId.c_str());
        varnel::Application::instance().presentWindows();
    });
    const int result = app.gtkApplication->run();
    app.delegate()->onShutdown();
    // A call into the audio library that waits for a frozen server is not waited for: the
    // preferences are saved and the log is closed, and the process ends without running
    // the library's exit handlers under that call.
    if (!varnel::AudioHost::idle()) {
        std::fflush(nullptr);
        _exit(result);
    }
    return result;
}
