#include "Editor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <sstream>

#include "StandinEngine.h"

namespace standin {

namespace {

// X errors on the editor's own connection (a parent window that is gone, for one) must not
// end the host: they are collected while the editor talks to the server.
int g_xErrors = 0;
// Returning 0 lets Xlib carry on; the only effect of an error is the raised count.
int countError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

// The constructor syncs first so that errors from earlier requests are not counted against this
// batch, then resets the shared global counter and installs countError. The destructor puts back
// whichever handler was set before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        XSync(m_display, False);
        g_xErrors = 0;
        m_previous = XSetErrorHandler(&countError);
    }
    ~ErrorTrap() { XSetErrorHandler(m_previous); }
    // Waits for the server's answers; true when none was an error.
    bool clean()
    {
        // XSync waits for the server to answer every request sent so far, so their errors have
        // reached countError before the count is read.
        XSync(m_display, False);
        return g_xErrors == 0;
    }

private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

// A non-null pointer is returned only when its mark equals kMagic; any other pointer gives null,
// which callers reject.
Editor* Editor::fromHandle(void* handle)
{
    auto* editor = static_cast<Editor*>(handle);
    return editor != nullptr && editor->m_magic == kMagic ? editor : nullptr;
}

// The window is closed (and the host told) before the engine drops its pointer to this editor.
// Clearing m_magic makes fromHandle's check fail for this object.
Editor::~Editor()
{
    close();
    if (m_engine != nullptr)
        m_engine->forgetEditor(this);
    m_magic = 0;
}

// close runs while m_engine is still set, so it can still unregister the descriptor and timer with
// the host.
void Editor::detach()
{
    close();
    m_engine = nullptr;
}

// The id is read by memcpy as an unsigned long, and 0 is rejected. An open window is moved into
// the new parent at (0,0). On an X error the result is kErrFailed, but m_parent keeps the new id.
int32_t Editor::setParent(const void* windowId)
{
    if (windowId == nullptr)
        return kErrArgument;
    unsigned long parent = 0;
    std::memcpy(&parent, windowId, sizeof parent);
    if (parent == 0)
        return kErrArgument;
    m_parent = parent;
    if (m_display != nullptr) {
        ErrorTrap trap(m_display);
        XReparentWindow(m_display, m_window, m_parent, 0, 0);
        XMapWindow(m_display, m_window);
        if (!trap.clean())
            return kErrFailed;
    }
    return kOk;
}

int32_t Editor::open()
{
    if (m_engine == nullptr || m_parent == 0)
        return kErrArgument;
    // A second open while already open changes nothing.
    if (m_display != nullptr)
        return kOk;
    m_display = XOpenDisplay(nullptr);
    if (m_display == nullptr)
        return kErrFailed;
    {
        ErrorTrap trap(m_display);
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, m_parent, 0, 0, kWidth, kHeight, 0, BlackPixel(m_display, screen),
                                       WhitePixel(m_display, screen));
        XStoreName(m_display, m_window, m_title.c_str());
        XSelectInput(m_display, m_window, ExposureMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        // On any error the connection is closed and the fields are reset, so the editor stays
        // closed and open can be tried again.
        if (!trap.clean()) {
            XCloseDisplay(m_display);
            m_display = nullptr;
            m_window = 0;
            return kErrFailed;
        }
    }
    m_fd = ConnectionNumber(m_display);
    HostCallbacks& host = m_engine->host();
    host.call(ostinel::HOST_REGISTER_FD, nullptr, nullptr, m_fd, 0, 0, 0.0f);
    host.call(ostinel::HOST_REGISTER_TIMER, nullptr, nullptr, kTimerId, kTimerPeriodMs, 0, 0.0f);
    // The resize request goes out once per editor, on its first successful open, not again on
    // reopen.
    if (!m_resizeAsked) {
        m_resizeAsked = true;
        host.call(ostinel::HOST_RESIZE_EDITOR, nullptr, nullptr, kWidth, kHeight, 0, 0.0f);
    }
    // Clearing m_painted and forcing the paint makes a new window show the text even when it
    // matches what an earlier window drew.
    m_painted.clear();
    paint(true);
    return kOk;
}

// The timer and descriptor are unregistered before the connection closes, so the host stops
// reporting a descriptor that is about to go away.
void Editor::close()
{
    if (m_display == nullptr)
        return;
    if (m_engine != nullptr) {
        HostCallbacks& host = m_engine->host();
        host.call(ostinel::HOST_UNREGISTER_TIMER, nullptr, nullptr, kTimerId, 0, 0, 0.0f);
        host.call(ostinel::HOST_UNREGISTER_FD, nullptr, nullptr, m_fd, 0, 0, 0.0f);
    }
    {
        ErrorTrap trap(m_display);
        XDestroyWindow(m_display, m_window);
        trap.clean();
    }
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_window = 0;
    m_fd = -1;
}

int32_t Editor::size(int32_t* height, int32_t* width) const
{
    if (height == nullptr || width == nullptr)
        return kErrArgument;
    *height = kHeight;
    *width = kWidth;
    return kOk;
}

int32_t Editor::fdReady(int32_t fd)
{
    if (m_display == nullptr || fd != m_fd)
        return kErrArgument;
    handleEvents();
    return kOk;
}

// The engine's main-thread service runs even while the window is closed; events and painting wait
// for an open window.
int32_t Editor::timer(int32_t id)
{
    if (id != kTimerId)
        return kErrArgument;
    if (m_engine != nullptr)
        m_engine->serviceMainThread();
    if (m_display != nullptr) {
        handleEvents();
        paint(false);
    }
    return kOk;
}

void Editor::handleEvents()
{
    ErrorTrap trap(m_display);
    bool exposed = false;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // An Expose with count 0 is the last of its series, so a single full repaint covers the
        // whole series; other events are read only to empty the queue.
        if (event.type == Expose && event.xexpose.count == 0)
            exposed = true;
    }
    if (exposed)
        paint(true);
    trap.clean();
}

std::string Editor::lines() const
{
    std::ostringstream text;
    text << m_title << '\n';
    if (m_engine != nullptr) {
        text << "A: " << m_engine->layerPatchName(0) << '\n';
        text << "B: " << m_engine->layerPatchName(1) << '\n';
        const int32_t note = m_engine->lastNote();
        text << "Last note: ";
        // Example: note 61 gives 61 % 12 = 1 ("C#") and 61 / 12 - 1 = 4, so the line reads "C#4
        // (61)".
        if (note >= 0 && note < 128)
            text << kNoteNames[note % 12] << (note / 12 - 1) << " (" << note << ")";
        else
            text << "-";
    }
    return text.str();
}

void Editor::paint(bool force)
{
    const std::string text = lines();
    if (!force && text == m_painted)
        return;
    ErrorTrap trap(m_display);
    XClearWindow(m_display, m_window);
    GC gc = DefaultGC(m_display, DefaultScreen(m_display));
    // The lines are drawn 28 pixels apart from baseline 24, so four lines fall at 24, 52, 80 and
    // 108, inside the 160-pixel height.
    int y = 24;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        XDrawString(m_display, m_window, gc, 16, y, line.c_str(), static_cast<int>(line.size()));
        y += 28;
    }
    XFlush(m_display);
    // m_painted changes only after a draw without errors, so a failed draw is tried again on the
    // next timer tick.
    if (trap.clean())
        m_painted = text;
}

}  // namespace standin
