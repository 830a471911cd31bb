// The standalone program's application layer: the delegate every menu action ends in, the
// process-wide Application with its menu registry and main windows, and the window,
// descriptor and timer services the instrument module calls while it shows the engine's
// editor. Everything here runs on the GTK main thread.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "saengine/WindowServices.h"

namespace varnel {

class AppMainWindow;

class WindowListenerAdapter {
public:
    virtual void onWindowResized(MainWindow*, int32_t, int32_t) {}
    virtual void onWindowMoved(MainWindow*, int32_t, int32_t) {}
    virtual void onWindowMapped(MainWindow*) {}
    virtual void onWindowClosed(MainWindow*) {}
    virtual void onWindowFocusIn(MainWindow*) {}
    virtual void onWindowFocusOut(MainWindow*) {}

protected:
    ~WindowListenerAdapter() = default;
};

// Deleted through its own type by Application::setDelegate, hence the virtual destructor.
class DelegateAdapter {
public:
    DelegateAdapter(std::string name, std::string version, std::string applicationId)
        : name(std::move(name)), version(std::move(version)), applicationId(std::move(applicationId))
    {
    }
    virtual ~DelegateAdapter() = default;
    virtual void onStartup() {}
    virtual void onShutdown() {}
    virtual bool canQuit() { return true; }
    virtual void onAbout() {}
    virtual bool isAboutEnabled() { return true; }
    virtual void onPreferences() {}
    virtual bool isPreferencesEnabled() { return true; }
    virtual bool isOpenEnabled() { return true; }
    virtual void onOpen() {}
    virtual bool isSaveAsEnabled() { return true; }
    virtual void onSaveAs() {}
    virtual bool isSaveAsDefaultEnabled() { return true; }
    virtual void onSaveAsDefault() {}
    virtual void setFileDialogManager(PFileDialogManager*) {}
    // The listener the main windows report to; null when the delegate has none.
    virtual WindowListenerAdapter* windowListener() { return nullptr; }

    std::string name;
    std::string version;
    std::string applicationId;
};

struct MenuItem {
    std::string group;
    std::string name;
    int16_t key = 0;
    int16_t id = 0;
};

struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

class Application : public TimerListener {
public:
    static Application& instance();

    // Takes ownership; deletes the previous delegate.
    void setDelegate(DelegateAdapter* delegate);
    DelegateAdapter* delegate() const { return m_delegate; }

    // The entry of every menu action; false for an unknown group and name.
    bool dispatchAction(const std::string& group, const std::string& name, bool queryOnly);

    void addMenuItem(const std::string& group, const std::string& name, int16_t key);
    // About, Preferences, Quit (Ctrl+Q); Open..., Save as..., Save as default.
    void addDefaultMenuItems();
    // The GTK menu model of the registry (also installed by rebuildMenubar).
    Glib::RefPtr<Gio::Menu> buildMenuModel() const;
    void rebuildMenubar();
    const std::vector<Menu>& menus() const { return m_menus; }
    static std::string detailedActionName(const MenuItem& item);
    static std::string menuLabel(const std::string& name);

    AppMainWindow* createWindow(int x, int y, int width, int height, const std::string& title);
    void removeWindow(MainWindow* window);
    const std::vector<AppMainWindow*>& windows() const { return m_windows; }

    // Records the descriptor the start-up poll timer reads.
    void recordWatchedFD(FDListener* listener, int fd);
    void clearWatchedFD();
    // Starts the 25 ms descriptor poll timer once, when a descriptor is recorded.
    void startPollTimerIfWatching();
    void onTimer(int32_t timerId) override;

    // Beside what the program uses: the GTK application as a new reference (null before it
    // exists), the quit action and its query, the action table as query, action, or query
    // then action (true when the action ran), and the delegate's window listener.
    Glib::RefPtr<Gtk::Application> getGtkApplication() const { return gtkApplication; }
    void runQuitAction() { quit(); }
    bool queryQuit() { return dispatchAction("Application", "Quit", true); }
    bool queryAction(const std::string& group, const std::string& name) { return dispatchAction(group, name, true); }
    bool runAction(const std::string& group, const std::string& name) { return dispatchAction(group, name, false); }
    bool queryAndRunAction(const std::string& group, const std::string& name)
    {
        return queryAction(group, name) && runAction(group, name);
    }
    WindowListenerAdapter* delegateWindowListener() const
    {
        return m_delegate != nullptr ? m_delegate->windowListener() : nullptr;
    }
    // Runs the GTK application (-1 when there is none) and asks it to quit.
    int run();
    void quitApplication();
    // Moves the window to the front of the window list; false when it is not in it.
    bool bringWindowToFront(MainWindow* window);
    // Closes the window as its close button does (which may delete it); false when it is
    // not one of the application's windows.
    bool closeWindow(MainWindow* window);
    // Brings the main windows forward, and any modal dialog of the program over them.
    void presentWindows();
    // The menus a window shows: the whole registry for each of the application's windows,
    // none for any other.
    std::vector<Menu> menusOfWindow(MainWindow* window) const;

    std::function<void()> quitHandler;
    std::function<void()> menusChangedHandler;

    Glib::RefPtr<Gtk::Application> gtkApplication;

private:
    Application() = default;
    ~Application() override;
    void quit();

    std::vector<AppMainWindow*> m_windows;
    DelegateAdapter* m_delegate = nullptr;
    std::vector<Menu> m_menus;
    int m_flags = 0;
    int16_t m_itemCounter = 0;
    int32_t m_watchedFD = -1;
    int32_t m_pollTimer = -1;
    FDListener* m_fdListener = nullptr;
};

// The toolkit window around the engine's editor: a 25-pixel menu bar above the editor's
// X11 window, adopted by XEmbed.
class AppMainWindow : public MainWindow {
public:
    static constexpr int kMenuBarHeight = 25;

    AppMainWindow(int x, int y, int width, int height, WindowListenerAdapter* listener);
    ~AppMainWindow() override;
    AppMainWindow(const AppMainWindow&) = delete;
    AppMainWindow& operator=(const AppMainWindow&) = delete;

    void resizeToEditor(int width, int height) override;
    unsigned long getXWindowId() override;
    void showAndPresent() override;
    void placeEmbeddedChild() override;

    void setTitle(const std::string& title) { m_window.set_title(title); }
    // Logical pixels: the toolkit's size and position divided by its scale factor while
    // shown, the stored ones otherwise.
    void getSize(int32_t& width, int32_t& height);
    void getPosition(int32_t& x, int32_t& y);
    // Moves to the position times the scale factor; kept as the stored position while the
    // window is not shown.
    void move(int32_t x, int32_t y);
    void hide();
    // As the close button: hides the window and reports it closed (which may delete it).
    void close();
    void present() { m_window.present(); }
    bool isShown() const { return m_shown; }
    void addListener(WindowListenerAdapter* listener);
    void removeListener(WindowListenerAdapter* listener);
    const std::vector<WindowListenerAdapter*>& listeners() const { return m_listeners; }
    // An XEmbed client message to window: time 0, message, detail, data1, data2. False
    // when the window has no X connection or the server does not know "_XEMBED".
    bool sendXEmbedMessage(unsigned long window, long data1, long message, long detail, long data2);
    Gtk::ApplicationWindow& window() { return m_window; }
    // The X window adopted from a CreateNotify, 0 before.
    unsigned long embeddedChild() const { return m_embedded; }
    void adoptChild(unsigned long child);

private:
    // The window is held to the editor's size plus the menu bar: the size hints ask the
    // window manager for it, and a size given anyway is put back once.
    void holdToEditorSize(int width, int height);
    void keepHeldSize(int width, int height);
    bool onConfigure(GdkEventConfigure* event);
    bool onDelete(GdkEventAny* event);
    void installEventFilter();
    static GdkFilterReturn eventFilter(GdkXEvent* xevent, GdkEvent* event, gpointer data);

    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    // The window size held to (0 before the first) and the last size put back, which is
    // left as it is when it comes again: a window manager insisting on it.
    int m_heldWidth = 0, m_heldHeight = 0;
    int m_putBackWidth = 0, m_putBackHeight = 0;
    bool m_shown = false;
    bool m_resizePending = false;
    WindowListenerAdapter* m_listener = nullptr;
    Gtk::ApplicationWindow m_window;
    std::vector<WindowListenerAdapter*> m_listeners;
    unsigned long m_embedded = 0;
    GdkWindow* m_filtered = nullptr;
};

// Registers the application's window services with the standalone engine.
void installWindowServices();

}  // namespace varnel
