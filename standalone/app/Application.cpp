/*
 * Runs a GTK desktop shell around an editor: the singleton Application owns a delegate, a list of
 * menus and the open main windows, and routes each menu action by group and name to delegate
 * methods. Each AppMainWindow wraps a Gtk window, registers window actions that call back into
 * Application::dispatchAction, and reports map, focus, configure and delete events to its
 * listener. On X11 a window watches for child windows created inside it, moves them below the menu
 * bar and sends them an XEMBED embedded notification. The window pins its size to the editor size
 * plus kMenuBarHeight with equal min and max geometry hints and pushes back any other size it is
 * given. AppWindowServices, installed by installWindowServices, hands out windows, GLib IO watches
 * and timeouts; Application additionally keeps one watched descriptor that it can poll with a 25
 * ms timer.
 */
#include "saapp/Application.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "VNL/Log.h"

namespace varnel {

// A function-local static, built on the first call and destroyed at exit, when its destructor
// deletes the delegate.
Application& Application::instance()
{
    static Application application;
    return application;
}

Application::~Application()
{
    delete m_delegate;
}

void Application::setDelegate(DelegateAdapter* delegate)
{
    // Without this check, passing the current delegate again would delete it and then keep the
    // dangling pointer.
    if (delegate == m_delegate)
        return;
    delete m_delegate;
    m_delegate = delegate;
}

void Application::quit()
{
    // Bit 1 of m_flags marks a quit in progress, so a quit() reached again from quitHandler
    // returns at once instead of recursing; the bit is cleared afterwards so a later quit can run.
    if (m_flags & 1)
        return;
    // The delegate can veto; with no delegate the quit always proceeds.
    if (m_delegate != nullptr && !m_delegate->canQuit())
        return;
    m_flags |= 1;
    logInfo("quit: the main loop ends");
    if (quitHandler)
        quitHandler();
    m_flags &= ~1;
}

// Looks up group and name in a fixed table. With queryOnly the entry's query result is returned
// and nothing runs; otherwise the action runs and the result is true. An unknown pair, or no
// delegate, gives false. Example: ("File", "Open", true) returns isOpenEnabled(); ("Application",
// "Quit", false) has no action, so quit() runs and asks canQuit() once more.
bool Application::dispatchAction(const std::string& group, const std::string& name, bool queryOnly)
{
    DelegateAdapter* d = m_delegate;
    if (d == nullptr)
        return false;
    struct Action {
        const char* group;
        const char* name;
        bool (DelegateAdapter::*query)();
        void (DelegateAdapter::*action)();
    };
    // Member-function pointers, called on the delegate through ->*.
    static const Action actions[] = {
        {"Application", "About", &DelegateAdapter::isAboutEnabled, &DelegateAdapter::onAbout},
        {"Application", "Preferences", &DelegateAdapter::isPreferencesEnabled, &DelegateAdapter::onPreferences},
        {"Application", "Quit", &DelegateAdapter::canQuit, nullptr},
        {"File", "Open", &DelegateAdapter::isOpenEnabled, &DelegateAdapter::onOpen},
        {"File", "Saveas", &DelegateAdapter::isSaveAsEnabled, &DelegateAdapter::onSaveAs},
        {"File", "Saveasdefault", &DelegateAdapter::isSaveAsDefaultEnabled, &DelegateAdapter::onSaveAsDefault},
    };
    for (const Action& a : actions) {
        if (group != a.group || name != a.name)
            continue;
        if (queryOnly)
            return (d->*a.query)();
        if (a.action != nullptr)
            (d->*a.action)();
        else
            quit();
        return true;
    }
    return false;
}

void Application::addMenuItem(const std::string& group, const std::string& name, int16_t key)
{
    // The counter advances before the duplicate check, so a rejected duplicate still consumes an
    // id.
    const int16_t id = ++m_itemCounter;
    // Menus are matched by name against the group and keep the order in which their groups first
    // appear.
    auto menu = std::find_if(m_menus.begin(), m_menus.end(), [&](const Menu& m) { return m.name == group; });
    if (menu != m_menus.end()) {
        for (const MenuItem& item : menu->items)
            if (item.group == group && item.name == name)
                return;
        menu->items.push_back({group, name, key, id});
    } else {
        m_menus.push_back({group, {{group, name, key, id}}});
    }
    // Fires only when an item was actually added; a duplicate returns before this.
    if (menusChangedHandler)
        menusChangedHandler();
}

void Application::addDefaultMenuItems()
{
    // The call order fixes the menu order: Application first, then File.
    addMenuItem("Application", "About", 0);
    addMenuItem("Application", "Preferences", 0);
    addMenuItem("Application", "Quit", 'q');
    addMenuItem("File", "Open", 0);
    addMenuItem("File", "Saveas", 0);
    addMenuItem("File", "Saveasdefault", 0);
}

std::string Application::detailedActionName(const MenuItem& item)
{
    // Example: group "File", name "Save as" gives "win.File.Save_as". The names registered in the
    // AppMainWindow constructor contain no spaces, so for them the result is "win." plus the name
    // given to add_action.
    std::string text = "win." + item.group + "." + item.name;
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

// Only these three names get a different label; any other name is shown as it is.
std::string Application::menuLabel(const std::string& name)
{
    if (name == "Open")
        return "Open...";
    if (name == "Saveas")
        return "Save as...";
    if (name == "Saveasdefault")
        return "Save as default";
    return name;
}

Glib::RefPtr<Gio::Menu> Application::buildMenuModel() const
{
    Glib::RefPtr<Gio::Menu> bar = Gio::Menu::create();
    for (const Menu& menu : m_menus) {
        Glib::RefPtr<Gio::Menu> sub = Gio::Menu::create();
        for (const MenuItem& item : menu.items) {
            // An item named "~" adds no entry to the submenu.
            if (item.name == "~")
                continue;
            Glib::RefPtr<Gio::MenuItem> entry = Gio::MenuItem::create(menuLabel(item.name), detailedActionName(item));
            if (item.key != 0) {
                // Example: key 'q' gives the accelerator "<Primary>q"; the key is cast to char, so
                // only its low byte is used.
                const std::string accel = std::string("<Primary>") + char(item.key);
                entry->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(accel));
            }
            sub->append_item(entry);
        }
        // The submenu title is the raw group name; menuLabel is not applied to it.
        bar->append_submenu(menu.name, sub);
    }
    return bar;
}

void Application::rebuildMenubar()
{
    // The whole model is rebuilt from m_menus on each call; with no gtkApplication it is built and
    // dropped.
    Glib::RefPtr<Gio::Menu> bar = buildMenuModel();
    if (gtkApplication)
        gtkApplication->set_menubar(bar);
}

AppMainWindow* Application::createWindow(int x, int y, int width, int height, const std::string& title)
{
    // The listener is fixed at creation, so a later setDelegate does not change it for existing
    // windows.
    WindowListenerAdapter* listener = m_delegate != nullptr ? m_delegate->windowListener() : nullptr;
    auto* window = new AppMainWindow(x, y, width, height, listener);
    m_windows.push_back(window);
    window->setTitle(title);
    return window;
}

// Unknown pointers are ignored. The GTK application lets go of the Gtk::Window before the
// AppMainWindow that holds it is deleted.
void Application::removeWindow(MainWindow* window)
{
    auto it = std::find(m_windows.begin(), m_windows.end(), window);
    if (it == m_windows.end())
        return;
    AppMainWindow* own = *it;
    m_windows.erase(it);
    if (gtkApplication)
        gtkApplication->remove_window(own->window());
    delete own;
}

// Only one descriptor is kept: a second call replaces the first. No timer is started here.
void Application::recordWatchedFD(FDListener* listener, int fd)
{
    m_watchedFD = fd;
    m_fdListener = listener;
}

void Application::clearWatchedFD()
{
    // If no poll timer is running, the recorded descriptor and listener are left as they are.
    if (m_watchedFD == -1 || m_pollTimer == -1)
        return;
    m_fdListener = nullptr;
    if (WindowServices* services = getWindowServices())
        services->stopTimer(this, m_pollTimer);
    m_pollTimer = -1;
    m_watchedFD = -1;
}

void Application::startPollTimerIfWatching()
{
    // Starts at most one 25 ms timer, and only when window services are installed.
    if (m_watchedFD == -1 || m_fdListener == nullptr || m_pollTimer != -1)
        return;
    if (WindowServices* services = getWindowServices())
        m_pollTimer = services->startTimer(this, 25);
}

void Application::onTimer(int32_t timerId)
{
    // Each tick calls onFDReady whether or not the descriptor has data; the listener must cope
    // with nothing to read.
    if (timerId == m_pollTimer && m_watchedFD != -1 && m_fdListener != nullptr)
        m_fdListener->onFDReady(m_watchedFD);
}

int Application::run()
{
    // -1 when no GTK application is set.
    return gtkApplication ? gtkApplication->run() : -1;
}

void Application::quitApplication()
{
    if (gtkApplication)
        gtkApplication->quit();
}

bool Application::bringWindowToFront(MainWindow* window)
{
    auto it = std::find(m_windows.begin(), m_windows.end(), window);
    if (it == m_windows.end())
        return false;
    // Moves the found window to the front and keeps the others in order: [A, B, C] with C gives
    // [C, A, B]. Only this list changes, not the stacking on screen.
    std::rotate(m_windows.begin(), it, it + 1);
    return true;
}

// Goes through onDelete, which hides the window and notifies its listener; the window stays in
// m_windows until removeWindow is called.
bool Application::closeWindow(MainWindow* window)
{
    auto it = std::find(m_windows.begin(), m_windows.end(), window);
    if (it == m_windows.end())
        return false;
    (*it)->close();
    return true;
}

void Application::presentWindows()
{
    // Windows are presented in m_windows order, then visible modal windows after them, so the
    // modal ones end up on top.
    for (AppMainWindow* window : m_windows)
        window->present();
    // A modal dialog stays above the window it blocks.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_modal(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            gtk_window_present(window);
    }
    // gtk_window_list_toplevels returns a list the caller frees; the windows in it are not
    // referenced by the list.
    g_list_free(toplevels);
}

std::vector<Menu> Application::menusOfWindow(MainWindow* window) const
{
    // Every known window gets the same full menu list; an unknown window gets an empty one.
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        return {};
    return m_menus;
}

// ---- Main window ----

AppMainWindow::AppMainWindow(int x, int y, int width, int height, WindowListenerAdapter* listener)
    : m_listener(listener)
{
    // The Gtk window is set up, sized and realized here, so the event filter can attach to its
    // GdkWindow before the constructor returns.
    m_window.set_events(Gdk::ALL_EVENTS_MASK);
    m_window.set_decorated(true);
    m_window.set_deletable(true);
    m_window.set_type_hint(Gdk::WINDOW_TYPE_HINT_NORMAL);
    m_window.set_skip_taskbar_hint(false);
    m_window.set_show_menubar(true);
    m_window.set_can_focus(true);
    m_window.set_title("title");
    m_window.signal_map().connect([this] {
        if (m_listener)
            m_listener->onWindowMapped(this);
    });
    // Connected before the default handlers so onConfigure sees each configure event.
    m_window.signal_configure_event().connect(sigc::mem_fun(*this, &AppMainWindow::onConfigure), false);
    // onDelete returns true, which stops the default handler from destroying the window.
    m_window.signal_delete_event().connect(sigc::mem_fun(*this, &AppMainWindow::onDelete), false);
    m_window.signal_focus_in_event().connect([this](GdkEventFocus*) {
        if (m_listener)
            m_listener->onWindowFocusIn(this);
        // Returning false lets the default focus handling run as well.
        return false;
    });
    m_window.signal_focus_out_event().connect([this](GdkEventFocus*) {
        if (m_listener)
            m_listener->onWindowFocusOut(this);
        return false;
    });
    // Lets the first configure event report the window size to the listener.
    m_resizePending = true;
    // Sizes are clamped to at least 1, and the held height includes the menu bar.
    holdToEditorSize(std::max(width, 1), std::max(height, 1));
    m_window.resize(m_heldWidth, m_heldHeight);
    m_window.move(x, y);
    Application& app = Application::instance();
    if (app.gtkApplication)
        app.gtkApplication->add_window(m_window);
    // Realizing now creates the GdkWindow; without it get_window() is empty and installEventFilter
    // adds no filter.
    gtk_widget_realize(GTK_WIDGET(m_window.gobj()));
    installEventFilter();
    // Each pair becomes an action named "Group.Name" on the window, which the menu reaches as
    // "win.Group.Name".
    static const char* const actions[][2] = {
        {"Application", "About"}, {"Application", "Preferences"}, {"Application", "Quit"},
        {"File", "Open"},         {"File", "Saveas"},             {"File", "Saveasdefault"},
    };
    for (const auto& action : actions) {
        const std::string group = action[0];
        const std::string name = action[1];
        m_window.add_action(group + "." + name,
                            [group, name] { Application::instance().dispatchAction(group, name, false); });
    }
    // The events in this file go to m_listener alone; m_listeners is kept only by addListener and
    // removeListener.
    m_listeners.push_back(listener);
}

AppMainWindow::~AppMainWindow()
{
    // Removed with the same function and data pointer it was added with, so the filter can no
    // longer call into this object.
    if (m_filtered != nullptr)
        gdk_window_remove_filter(m_filtered, &AppMainWindow::eventFilter, this);
}

void AppMainWindow::installEventFilter()
{
    Glib::RefPtr<Gdk::Window> gdkWindow = m_window.get_window();
    if (!gdkWindow)
        return;
    m_filtered = gdkWindow->gobj();
    gdk_window_add_filter(m_filtered, &AppMainWindow::eventFilter, this);
}

// Returns 0 before realization or on a non-X11 backend.
unsigned long AppMainWindow::getXWindowId()
{
    Glib::RefPtr<Gdk::Window> gdkWindow = m_window.get_window();
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow->gobj()))
        return 0;
    return gdk_x11_window_get_xid(gdkWindow->gobj());
}

void AppMainWindow::showAndPresent()
{
    // Clears the stored geometry; with m_shown set, getSize and getPosition read the live window
    // instead.
    m_x = m_y = m_width = m_height = 0;
    m_shown = true;
    m_window.show_all();
    m_window.present();
}

static Display* xDisplayOf(Gtk::Window& window)
{
    Glib::RefPtr<Gdk::Window> gdkWindow = window.get_window();
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow->gobj()))
        return nullptr;
    return gdk_x11_display_get_xdisplay(gdk_window_get_display(gdkWindow->gobj()));
}

void AppMainWindow::placeEmbeddedChild()
{
    const unsigned long self = getXWindowId();
    Display* display = xDisplayOf(m_window);
    if (self == 0 || display == nullptr)
        return;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree returns 0 on failure, and then nothing is moved.
    if (XQueryTree(display, self, &root, &parent, &children, &count) == 0)
        return;
    // The editor is the child the toolkit does not own; the second child when every
    // child is the toolkit's own.
    ::Window editor = 0;
    GdkDisplay* gdkDisplay = gdk_window_get_display(m_window.get_window()->gobj());
    // The loop overwrites editor, so the last child GDK has no record of wins.
    for (unsigned int i = 0; i < count; ++i)
        if (gdk_x11_window_lookup_for_display(gdkDisplay, children[i]) == nullptr)
            editor = children[i];
    if (editor == 0 && count >= 2)
        editor = children[1];
    // The child list from XQueryTree must be freed with XFree.
    if (children != nullptr)
        XFree(children);
    if (editor != 0) {
        // Moving the editor down by kMenuBarHeight keeps the menu bar visible above it.
        XMoveWindow(display, editor, 0, kMenuBarHeight);
        XFlush(display);
    }
}

void AppMainWindow::adoptChild(unsigned long child)
{
    Display* display = xDisplayOf(m_window);
    const unsigned long self = getXWindowId();
    // A null child or the window itself is ignored.
    if (display == nullptr || child == 0 || child == self)
        return;
    m_embedded = child;
    // X errors raised while mapping, moving and messaging the child are trapped and dropped rather
    // than reported.
    gdk_x11_display_error_trap_push(gdk_window_get_display(m_window.get_window()->gobj()));
    XMapWindow(display, child);
    // An editor created after placeEmbeddedChild would otherwise cover the menu bar.
    XMoveWindow(display, child, 0, kMenuBarHeight);
    // XEMBED_EMBEDDED_NOTIFY with this window as embedder, protocol version 1.
    sendXEmbedMessage(child, long(self), 0, 0, 1);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(m_window.get_window()->gobj()));
}

// The parameter order puts data1 before message; the fields below place them in data.l[3] and
// data.l[1].
bool AppMainWindow::sendXEmbedMessage(unsigned long window, long data1, long message, long detail, long data2)
{
    Display* display = xDisplayOf(m_window);
    if (display == nullptr)
        return false;
    // With only_if_exists True, no atom is created; if no client has interned _XEMBED, no message
    // is sent and the result is false.
    const Atom xembed = XInternAtom(display, "_XEMBED", True);
    if (xembed == None) {
        XSync(display, False);
        return false;
    }
    GdkDisplay* gdkDisplay = gdk_window_get_display(m_window.get_window()->gobj());
    gdk_x11_display_error_trap_push(gdkDisplay);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = xembed;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 0;  // CurrentTime
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSync waits for the server, so errors from the send arrive before the trap is popped.
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    return true;
}

GdkFilterReturn AppMainWindow::eventFilter(GdkXEvent* xevent, GdkEvent*, gpointer data)
{
    auto* event = static_cast<XEvent*>(xevent);
    // Only CreateNotify is acted on; every event still continues to GDK.
    if (event->type == CreateNotify)
        static_cast<AppMainWindow*>(data)->adoptChild(event->xcreatewindow.window);
    return GDK_FILTER_CONTINUE;
}

// The scale is fixed at 1, so ceil changes nothing. Example: 800x600 gives a window of 800 by 600
// plus kMenuBarHeight, and m_width and m_height become 800 and 600. Non-positive sizes return
// after only setting m_resizePending.
void AppMainWindow::resizeToEditor(int width, int height)
{
    m_resizePending = true;
    logInfo("GTK Reported scale factor:", m_window.get_scale_factor(), " disregarding...");
    const double scale = 1.0;
    const int w = int(std::ceil(width * scale));
    const int h = int(std::ceil(height * scale));
    if (w <= 0 || h <= 0)
        return;
    holdToEditorSize(w, h);
    m_window.resize(w, h + kMenuBarHeight);
    m_width = width;
    m_height = height;
}

// Equal min and max hints ask the window manager for a fixed size. Clearing the put-back size lets
// the next differing configure push the size back again.
void AppMainWindow::holdToEditorSize(int width, int height)
{
    m_heldWidth = width;
    m_heldHeight = height + kMenuBarHeight;
    m_putBackWidth = m_putBackHeight = 0;
    Gdk::Geometry hints{};
    hints.min_width = hints.max_width = m_heldWidth;
    hints.min_height = hints.max_height = m_heldHeight;
    m_window.set_geometry_hints(m_window, hints, Gdk::HINT_MIN_SIZE | Gdk::HINT_MAX_SIZE);
}

// The editor keeps its size: a larger window shows an empty area beside it, a smaller one
// cuts it off. Without a window manager (or with one that ignores the hints) the size given
// is put back; a window manager that gives the same size again keeps it, so the two never
// take turns for good.
void AppMainWindow::keepHeldSize(int width, int height)
{
    // A held width of 0 or less means no held size. Getting the held size clears the put-back
    // memory.
    if (m_heldWidth <= 0 || (width == m_heldWidth && height == m_heldHeight)) {
        m_putBackWidth = m_putBackHeight = 0;
        return;
    }
    // Example: held 800x640 and a configure of 900x700 resizes once; a second 900x700 is then
    // kept.
    if (width == m_putBackWidth && height == m_putBackHeight)
        return;
    m_putBackWidth = width;
    m_putBackHeight = height;
    // Straight to the X window: the toolkit would find its own request unchanged and keep
    // the size it was given.
    if (Glib::RefPtr<Gdk::Window> gdkWindow = m_window.get_window())
        gdkWindow->resize(m_heldWidth, m_heldHeight);
}

void AppMainWindow::getSize(int32_t& width, int32_t& height)
{
    // Before showing, the stored fields are returned unscaled.
    if (!m_shown) {
        width = m_width;
        height = m_height;
        return;
    }
    const int scale = std::max(m_window.get_scale_factor(), 1);
    int w = 0, h = 0;
    m_window.get_size(w, h);
    // Integer division by a scale of at least 1: 1600x1200 at scale 2 gives 800x600.
    width = w / scale;
    height = h / scale;
}

void AppMainWindow::getPosition(int32_t& x, int32_t& y)
{
    if (!m_shown) {
        x = m_x;
        y = m_y;
        return;
    }
    const int scale = std::max(m_window.get_scale_factor(), 1);
    int px = 0, py = 0;
    m_window.get_position(px, py);
    x = px / scale;
    y = py / scale;
}

void AppMainWindow::move(int32_t x, int32_t y)
{
    // Coordinates are multiplied by the scale for GTK; while hidden, the unscaled values are also
    // stored for getPosition.
    const int scale = std::max(m_window.get_scale_factor(), 1);
    if (!m_shown) {
        m_x = x;
        m_y = y;
    }
    m_window.move(x * scale, y * scale);
}

void AppMainWindow::hide()
{
    // From now on getSize and getPosition return the stored fields.
    m_shown = false;
    m_window.hide();
}

void AppMainWindow::close()
{
    onDelete(nullptr);
}

void AppMainWindow::addListener(WindowListenerAdapter* listener)
{
    // A listener is added at most once.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void AppMainWindow::removeListener(WindowListenerAdapter* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

bool AppMainWindow::onConfigure(GdkEventConfigure* event)
{
    // Runs for every configure event, before the resize check.
    keepHeldSize(event->width, event->height);
    // A size is reported once per pending resize; later size changes stay silent until
    // resizeToEditor sets the flag again.
    if (m_resizePending) {
        if (event->width != m_width || event->height != m_height) {
            m_width = event->width;
            m_height = event->height;
            if (m_listener)
                m_listener->onWindowResized(this, event->width, event->height);
        }
        m_resizePending = false;
    }
    // Position changes are reported on every configure event.
    if (event->x != m_x || event->y != m_y) {
        m_x = event->x;
        m_y = event->y;
        if (m_listener)
            m_listener->onWindowMoved(this, event->x, event->y);
    }
    return false;
}

bool AppMainWindow::onDelete(GdkEventAny*)
{
    // The window is hidden before the listener runs, because the listener may delete it and
    // nothing here may touch members afterwards.
    m_window.hide();
    if (m_listener)
        m_listener->onWindowClosed(this);  // may delete this window
    // True stops GTK's default handler from destroying the window.
    return true;
}

// ---- Window services ----

namespace {

// Keeps the connection so unwatchFD can disconnect the IO watch.
struct FDWatch {
    FDListener* listener;
    int fd;
    sigc::connection connection;
};

struct TimerRecord {
    TimerListener* listener;
    int32_t id;
    sigc::connection connection;
};

class AppWindowServices : public WindowServices {
public:
    MainWindow* createMainWindow(int x, int y, int width, int height, const std::string& title) override
    {
        return Application::instance().createWindow(x, y, width, height, title);
    }

    void watchFD(FDListener* listener, int fd) override
    {
        Application& app = Application::instance();
        // A descriptor of -1 clears only the Application record; m_watches is left as it is.
        if (fd == -1) {
            app.clearWatchedFD();
            return;
        }
        // Fires when the descriptor is readable, in error or hung up; returning true keeps the
        // watch until it is disconnected.
        sigc::connection connection = Glib::signal_io().connect(
            [listener, fd](Glib::IOCondition) {
                listener->onFDReady(fd);
                return true;
            },
            fd, Glib::IO_IN | Glib::IO_ERR | Glib::IO_HUP);
        // Repeated calls add separate watches, and the Application records only the latest.
        m_watches.push_back({listener, fd, connection});
        app.recordWatchedFD(listener, fd);
    }

    void unwatchFD(FDListener* listener, int fd) override
    {
        // The Application record is cleared whichever descriptor is passed; only the first
        // matching watch is removed.
        Application::instance().clearWatchedFD();
        for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
            if (it->listener == listener && it->fd == fd) {
                it->connection.disconnect();
                m_watches.erase(it);
                return;
            }
        }
    }

    int32_t startTimer(TimerListener* listener, int periodMs) override
    {
        // The id is shared because the callback is created before the id exists; it reads the
        // assigned value when it fires.
        auto id = std::make_shared<int32_t>(-1);
        sigc::connection connection = Glib::signal_timeout().connect(
            [listener, id] {
                listener->onTimer(*id);
                return true;
            },
            unsigned(std::max(periodMs, 1)));
        *id = ++m_nextTimerId;
        m_timers.push_back({listener, *id, connection});
        return *id;
    }

    void stopTimer(TimerListener* listener, int32_t timerId) override
    {
        // Only the first record matching both listener and id is removed.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->listener == listener && it->id == timerId) {
                it->connection.disconnect();
                m_timers.erase(it);
                return;
            }
        }
    }

    void registerFileDialogManager(PFileDialogManager* manager) override
    {
        // With no delegate, the manager is not passed on.
        if (DelegateAdapter* delegate = Application::instance().delegate())
            delegate->setFileDialogManager(manager);
    }

private:
    std::vector<FDWatch> m_watches;
    std::vector<TimerRecord> m_timers;
    int32_t m_nextTimerId = 0;
};

}  // namespace

void installWindowServices()
{
    // The static instance lives until exit, so the pointer given to setWindowServices stays valid.
    static AppWindowServices services;
    setWindowServices(&services);
}

}  // namespace varnel
