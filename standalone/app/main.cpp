// koravenix-NUVA-standalone: the instrument as a program of its own, with its editor in a
// GTK window and its audio and MIDI devices chosen in the preferences.
#include <libgen.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "VNL/System.h"
#include "saapp/Application.h"
#include "saapp/SamplerApplication.h"

namespace {

const bool delegateInstalled = [] {
    varnel::Application::instance().setDelegate(new varnel::MyApplication());
    return true;
}();

// The command line waits here until this process knows it is the running copy: the first
// engine command creates the engine manager, which opens the shared log, and a second copy
// that only hands over to the running one must leave that log alone.
varnel::AppArguments* pendingArguments = nullptr;

void onApplicationStartup(bool* started)
{
    engineOpcode(varnel::VE_ENGINE_APP_ARGUMENTS_SET, pendingArguments, nullptr, 0, 0, 0, 0.0f);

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
    // Activation has nothing to add to what start-up shows.
    app.gtkApplication->signal_activate().connect([] {});
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    (void)delegateInstalled;
    varnel::AppArguments arguments(argv, argv + argc);
    pendingArguments = &arguments;
    setMaxFileHandles();
    setenv("GDK_BACKEND", "x11", 1);
    bool started = false;
    if (!createApplication(&started, argc, argv))
        return -1;
    const int result = varnel::Application::instance().gtkApplication->run();
    varnel::Application::instance().delegate()->onShutdown();
    return result;
}
