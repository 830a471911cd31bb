// Application, main-window and preferences operations the program's own menus and start-up
// do not reach: the direct forms of the action table and quit, window read-outs and
// commands, the XEmbed message sender, device-list lookups and the preferences dialog's
// choices as plain functions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "saapp/Application.h"
#include "saapp/SamplerApplication.h"
#include "X11HostWindow.h"

using namespace varnel;

namespace {

// Serves both as the application's delegate and as its own window listener (windowListener returns
// this), so a window created through the application reports its close here. Each hook it
// overrides records its name in calls, in order, for the tests to compare with an expected list.
// canQuit answers allowQuit, so a test can flip it to refuse a quit.
struct ListeningDelegate : DelegateAdapter, WindowListenerAdapter {
    ListeningDelegate() : DelegateAdapter("test", "1.0.0", "com.example.test") {}
    bool canQuit() override { return allowQuit; }
    void onOpen() override { calls.push_back("open"); }
    bool isSaveAsEnabled() override { return false; }
    void onSaveAs() override { calls.push_back("saveas"); }
    WindowListenerAdapter* windowListener() override { return this; }
    void onWindowClosed(MainWindow* window) override
    {
        calls.push_back("closed");
        // The window-list test counts on this removal when it expects windows() to shrink by one
        // for each close.
        Application::instance().removeWindow(window);
    }
    bool allowQuit = true;
    std::vector<std::string> calls;
};

// Counts the closes that reach it, so a test can tell which of a window's listeners a close was
// passed to.
struct CountingListener : WindowListenerAdapter {
    void onWindowClosed(MainWindow*) override { ++closed; }
    int closed = 0;
};

// GTK with its gtkmm wrappers, once per process; false without an X display.
Glib::RefPtr<Gtk::Application> toolkit()
{
    // A function-local static is initialised once, so every test shares one Gtk::Application. When
    // DISPLAY is unset the empty pointer is kept and returned for the rest of the process, even if
    // DISPLAY is set later.
    static Glib::RefPtr<Gtk::Application> application = [] {
        Glib::RefPtr<Gtk::Application> created;
        if (std::getenv("DISPLAY") == nullptr)
            return created;
        // Forces GDK onto X11, because the XEmbed test reaches the window through Xlib on the same
        // DISPLAY.
        setenv("GDK_BACKEND", "x11", 1);
        // Static, so the argc and argv storage handed to create stays valid as long as the static
        // application does.
        static int argc = 1;
        static char name[] = "test_app";
        static char* args[] = {name, nullptr};
        char** argv = args;
        created = Gtk::Application::create(argc, argv, "com.example.apptest");
        return created;
    }();
    return application;
}

// Counts ":" + message + "\n", so a message counts only when it follows a colon and ends a line.
// For example, "x:VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET\n" ends in "_SET\n" but holds no
// ":VE_ENGINE_AUDIODEVICE_SET\n", so the two opcodes are counted apart.
int countLines(const std::string& log, const std::string& message)
{
    int n = 0;
    for (size_t at = log.find(":" + message + "\n"); at != std::string::npos;
         at = log.find(":" + message + "\n", at + 1))
        ++n;
    return n;
}

TEST(AppOperations, DirectActionFormsQuitAndDelegateViews)
{
    auto* delegate = new ListeningDelegate;
    Application& app = Application::instance();
    // Application::instance() is one object for the whole process, so what this test sets on it is
    // seen by later tests. quitHandler and gtkApplication are put back at the end; the delegate
    // stays until the next test sets its own.
    app.setDelegate(delegate);
    EXPECT_EQ(app.delegate(), delegate);
    EXPECT_EQ(app.delegateWindowListener(), static_cast<WindowListenerAdapter*>(delegate));

    // Rows read as expectations. Save As queries false because isSaveAsEnabled is false, yet
    // runAction still runs it and returns true, while the combined form stops at the query. Close
    // answers false in every form without reaching the delegate.
    struct Case {
        const char* group;
        const char* name;
        int form;  // 0 query, 1 action, 2 query then action
        bool result;
        std::vector<std::string> calls;
    } cases[] = {
        {"File", "Saveas", 0, false, {}},
        {"File", "Saveas", 1, true, {"saveas"}},
        {"File", "Saveas", 2, false, {}},
        {"File", "Open", 2, true, {"open"}},
        {"File", "Open", 0, true, {}},
        {"File", "Close", 1, false, {}},
        {"File", "Close", 2, false, {}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so each row's calls list holds only what that one call produced.
        delegate->calls.clear();
        const bool result = c.form == 0   ? app.queryAction(c.group, c.name)
                            : c.form == 1 ? app.runAction(c.group, c.name)
                                          : app.queryAndRunAction(c.group, c.name);
        EXPECT_EQ(result, c.result) << c.group << "/" << c.name << " form " << c.form;
        EXPECT_EQ(delegate->calls, c.calls) << c.group << "/" << c.name << " form " << c.form;
    }

    // runQuitAction calls quitHandler only while queryQuit holds: the count goes to 1, and stays 1
    // once allowQuit is false.
    int quits = 0;
    app.quitHandler = [&] { ++quits; };
    EXPECT_TRUE(app.queryQuit());
    app.runQuitAction();
    EXPECT_EQ(quits, 1);
    delegate->allowQuit = false;
    EXPECT_FALSE(app.queryQuit());
    app.runQuitAction();
    EXPECT_EQ(quits, 1);
    app.quitHandler = nullptr;

    // Without a GTK application there is nothing to run or quit.
    Glib::RefPtr<Gtk::Application> saved = app.gtkApplication;
    // With the pointer empty, run must answer -1 and quitApplication must return without doing
    // anything. The saved pointer is restored so later tests find the application again.
    app.gtkApplication.reset();
    EXPECT_FALSE(app.getGtkApplication());
    EXPECT_EQ(app.run(), -1);
    app.quitApplication();
    app.gtkApplication = saved;
}

TEST(AppOperations, GtkApplicationReferenceIsANewOne)
{
    Glib::RefPtr<Gtk::Application> gtk = toolkit();
    if (!gtk)
        GTEST_SKIP() << "no X display";
    Application& app = Application::instance();
    Glib::RefPtr<Gtk::Application> saved = app.gtkApplication;
    app.gtkApplication = gtk;
    // Reads the GObject's reference count directly: getGtkApplication must add one reference while
    // the result is held and drop it when the result goes out of scope.
    const guint before = G_OBJECT(gtk->gobj())->ref_count;
    {
        Glib::RefPtr<Gtk::Application> reference = app.getGtkApplication();
        EXPECT_EQ(reference->gobj(), gtk->gobj());
        EXPECT_EQ(G_OBJECT(gtk->gobj())->ref_count, before + 1);
    }
    EXPECT_EQ(G_OBJECT(gtk->gobj())->ref_count, before);
    app.gtkApplication = saved;
}

TEST(AppWindows, ReadOutsMoveHideCloseAndListeners)
{
    if (!toolkit())
        GTEST_SKIP() << "no X display";
    CountingListener listener, further;
    auto window = std::make_unique<AppMainWindow>(10, 20, 300, 200, &listener);

    // Not shown: the stored values, which a move sets.
    int32_t a = -1, b = -1;
    // Before the window is shown, getSize answers 0,0 rather than the 300x200 it was built with.
    window->getSize(a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(0, 0));
    window->move(30, 40);
    window->getPosition(a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(30, 40));

    // Shown: the toolkit's size, the editor's plus the menu bar.
    window->showAndPresent();
    EXPECT_TRUE(window->isShown());
    window->getSize(a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(300, 200 + AppMainWindow::kMenuBarHeight));
    window->present();

    window->hide();
    EXPECT_FALSE(window->isShown());
    EXPECT_FALSE(window->window().get_visible());
    window->move(5, 6);
    window->getPosition(a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(5, 6));

    // Adding the same listener twice keeps a single entry, after the constructor's listener;
    // removeListener then takes it out again.
    window->addListener(&further);
    window->addListener(&further);
    EXPECT_EQ(window->listeners(), (std::vector<WindowListenerAdapter*>{&listener, &further}));
    window->removeListener(&further);
    EXPECT_EQ(window->listeners(), (std::vector<WindowListenerAdapter*>{&listener}));

    window->showAndPresent();
    // Only the constructor's listener hears the close, since further was removed. The window
    // object stays usable, only hidden.
    window->close();
    EXPECT_EQ(listener.closed, 1);
    EXPECT_EQ(further.closed, 0);
    EXPECT_FALSE(window->window().get_visible());
}

TEST(AppWindows, ApplicationWindowListFrontCloseAndMenus)
{
    if (!toolkit())
        GTEST_SKIP() << "no X display";
    Application& app = Application::instance();
    auto* delegate = new ListeningDelegate;
    app.setDelegate(delegate);
    // Windows made by createWindow join the application's list. outside is built directly and
    // never registered, so each application call on it answers false or empty and leaves the count
    // as it was.
    AppMainWindow* first = app.createWindow(0, 0, 200, 100, "first");
    AppMainWindow* second = app.createWindow(0, 0, 200, 100, "second");
    AppMainWindow outside(0, 0, 200, 100, nullptr);
    ASSERT_GE(app.windows().size(), 2u);
    const size_t count = app.windows().size();

    EXPECT_TRUE(app.bringWindowToFront(second));
    EXPECT_EQ(app.windows().front(), second);
    EXPECT_TRUE(app.bringWindowToFront(first));
    EXPECT_EQ(app.windows()[0], first);
    EXPECT_EQ(app.windows()[1], second);
    EXPECT_FALSE(app.bringWindowToFront(&outside));
    EXPECT_EQ(app.windows().size(), count);

    // A registered window gets the application's menus, compared here by name and item count.
    const std::vector<Menu> menus = app.menusOfWindow(second);
    ASSERT_EQ(menus.size(), app.menus().size());
    for (size_t i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(menus[i].name, app.menus()[i].name);
        EXPECT_EQ(menus[i].items.size(), app.menus()[i].items.size());
    }
    EXPECT_TRUE(app.menusOfWindow(&outside).empty());

    // Closing goes through the delegate, which removes and deletes the window.
    EXPECT_TRUE(app.closeWindow(first));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"closed"}));
    EXPECT_EQ(app.windows().size(), count - 1);
    EXPECT_FALSE(app.closeWindow(&outside));
    EXPECT_TRUE(app.closeWindow(second));
    EXPECT_EQ(app.windows().size(), count - 2);
}

// The message arrives at the client that created the target window, with time 0 and the
// fields in XEmbed order.
TEST(AppWindows, XEmbedMessageReachesTheTargetWindow)
{
    if (!toolkit())
        GTEST_SKIP() << "no X display";
    nuva_test::HostWindow host;
    ASSERT_NE(host.display, nullptr);
    const Atom xembed = XInternAtom(host.display, "_XEMBED", False);
    // Flushes the host's window and atom to the server before the window sends to it.
    XSync(host.display, False);
    AppMainWindow window(0, 0, 200, 100, nullptr);
    ASSERT_TRUE(window.sendXEmbedMessage(host.window, 11, 22, 33, 44));

    XEvent event{};
    bool received = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Drains every pending event and stops at the first _XEMBED client message, polling every 10
    // ms until a 5 s deadline.
    while (!received && std::chrono::steady_clock::now() < deadline) {
        while (XPending(host.display) > 0) {
            XNextEvent(host.display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == xembed) {
                received = true;
                break;
            }
        }
        if (!received)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(received);
    EXPECT_EQ(event.xclient.window, host.window);
    EXPECT_EQ(event.xclient.format, 32);
    // Traced from the call with 11, 22, 33, 44: l[0] is the time 0, l[1] is 22, l[2] is 33, l[3]
    // is 11 and l[4] is 44.
    const long expected[] = {0, 22, 33, 11, 44};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(event.xclient.data.l[i], expected[i]) << i;
}

TEST(AppPreferences, LookupsInTheKeptDeviceLists)
{
    samplerapp::SamplerApplication sampler;
    sampler.audioDevices.assign(2, AudioDeviceListEntry{});
    // The lookups use the id (3, 5), the value audioDeviceApiById returns (22, 20) and the name. A
    // miss answers -1 or "": id 4 lies between 3 and 5 and matches neither entry.
    sampler.audioDevices[0] = {3, 22, "Foo", 0, 0, {}, 48000, 2};
    sampler.audioDevices[1] = {5, 20, "Bar", 0, 0, {}, 44100, 2};
    sampler.midiDevices.assign(2, MIDIDeviceListEntry{});
    sampler.midiDevices[0] = {7, "Keys"};
    sampler.midiDevices[1] = {9, "Pads"};

    EXPECT_EQ(sampler.audioDeviceIdByName("Bar"), 5);
    EXPECT_EQ(sampler.audioDeviceIdByName("Baz"), -1);
    EXPECT_EQ(sampler.audioDeviceApiById(3), 22);
    EXPECT_EQ(sampler.audioDeviceApiById(4), -1);
    EXPECT_EQ(sampler.midiDeviceIdByName("Pads"), 9);
    EXPECT_EQ(sampler.midiDeviceIdByName("Foo"), -1);
    EXPECT_EQ(sampler.midiDeviceNameById(7), "Keys");
    EXPECT_EQ(sampler.midiDeviceNameById(3), "");
}

// The dialog's choices as plain functions, against the standalone engine with no audio
// device chosen: rate and size take effect only from an active item; each device command
// is issued (the engine logs its name) whatever it answers.
TEST(AppPreferences, DialogChoicesAsPlainFunctions)
{
    TempFolder home;
    // HOME points at a fresh folder, so the engine's log is written under it, where the end of the
    // test reads it.
    ScopedEnv homeVariable("HOME", home.path().c_str());
    ASSERT_EQ(engineOpcode(VE_ENGINE_INITIALIZE, nullptr, nullptr, 0, 0, 0, 0.0f), 0);
    // Reads the engine's current sample rate and block size through its settings query.
    auto settings = [] {
        int32_t rate = 0, block = 0;
        engineOpcode(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block, 0, 0, 0, 0.0f);
        return std::make_pair(rate, block);
    };
    const auto initial = settings();
    // With the second argument false nothing changes. With it true each choice applies on its own:
    // the rate becomes 96000 while the block size keeps its initial value until the next call.
    preferencesSampleRateChosen(96000, false);
    preferencesBufferSizeChosen(256, false);
    EXPECT_EQ(settings(), initial);
    preferencesSampleRateChosen(96000, true);
    EXPECT_EQ(settings(), std::make_pair(96000, initial.second));
    preferencesBufferSizeChosen(256, true);
    EXPECT_EQ(settings(), std::make_pair(96000, 256));

    // 12345 is not among the engine's devices, so only the logged opcode names are checked. Both
    // toggles issue MIDIDEVICE_ENABLE, but only the active audio choice issues AUDIODEVICE_SET, as
    // the counts below expect.
    preferencesMIDIDeviceToggled(12345, true);
    preferencesMIDIDeviceToggled(12345, false);
    preferencesAudioDeviceChosen(12345, false);
    preferencesAudioDeviceChosen(12345, true);
    preferencesSetOutputPairZero();
    EXPECT_EQ(preferencesCurrentOutputPair(), 0);
    // Shutdown comes before the log is read, so every opcode above has been issued when the counts
    // are taken.
    engineOpcode(VE_ENGINE_SHUTDOWN, nullptr, nullptr, 0, 0, 0, 0.0f);

    const std::string log = readWholeFile(home / ".config/Varnel/koravenix NUVA/koravenix NUVA Standalone.log");
    EXPECT_EQ(countLines(log, "VE_ENGINE_MIDIDEVICE_ENABLE"), 2) << log;
    EXPECT_EQ(countLines(log, "VE_ENGINE_AUDIODEVICE_SET"), 1) << log;
    EXPECT_EQ(countLines(log, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET"), 1) << log;
    // With no audio device the current id is not 0, so the pair is not asked for.
    EXPECT_EQ(countLines(log, "VE_ENGINE_AUDIODEVICE_GET"), 1) << log;
    EXPECT_EQ(countLines(log, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET"), 0) << log;
}

}  // namespace
