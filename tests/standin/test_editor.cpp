// The engine's editor under a virtual X server: a child of the host's window, descriptor
// watch, repaint timer and resize request through the host callback, gone when closed.
#include "EngineHost.h"
#include "VirtualDisplay.h"

// After the test framework, whose names the X macros would otherwise replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace standin_test;

namespace {

// The host's side of X: its own connection and a top-level window to embed into.
class HostWindow {
public:
    // XOpenDisplay(nullptr) connects to the display named by the DISPLAY environment variable. If
    // it fails, display stays null and window stays 0, and the tests assert on display before they
    // use either.
    HostWindow()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 400, 0, 0, 0);
        XMapWindow(display, window);
        // XSync makes the server create and map the window before any other connection is given
        // its id.
        XSync(display, False);
    }
    // Destroying the top-level window also destroys any window still embedded in it; both steps
    // run only when the connection opened.
    ~HostWindow()
    {
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    // This syncs first, so that earlier requests on this connection are processed before the tree
    // is read. A failed query gives an empty list.
    std::vector<Window> children(Window of) const
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned n = 0;
        XSync(display, False);
        std::vector<Window> out;
        if (XQueryTree(display, of, &root, &parent, &list, &n) != 0) {
            out.assign(list, list + n);
            XFree(list);
        }
        return out;
    }
    // The window's pixels, row by row.
    std::vector<unsigned long> pixels(Window w) const
    {
        XSync(display, False);
        XWindowAttributes a{};
        XGetWindowAttributes(display, w, &a);
        // The whole window is read in ZPixmap format with all planes. When XGetImage fails, the
        // result is empty, and callers treat that as a failure.
        XImage* image = XGetImage(display, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        std::vector<unsigned long> out;
        if (image == nullptr)
            return out;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                out.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return out;
    }

    Display* display = nullptr;
    Window window = 0;
};

// This returns the first recorded host call with the given opcode, or null. Later calls with the
// same opcode are never seen, so tests clear the record when they need fresh ones.
const HostCall* find(const RecordingHost& host, uint32_t op)
{
    for (const HostCall& c : host.calls)
        if (c.op == op)
            return &c;
    return nullptr;
}

TEST(Editor, OpensInsideTheHostWindowRepaintsOnItsTimerAndCloses)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        // A non-empty text is the reason no display is available, and the test is skipped with it.
        const std::string why = nuva_test::ensureDisplay();
        if (!why.empty())
            GTEST_SKIP() << why;
        HostWindow host;
        ASSERT_NE(host.display, nullptr);
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.registerHost(), 0);
        e.start(48000, 256);

        std::string description = baseDir + "/Product.xml";
        void* editor = nullptr;
        // The editor is created from the product description and tied to this instance's engine
        // handle; its handle comes back through editor.
        ASSERT_EQ(lib.call(nullptr, ENGINE_CREATE_GUI, description.data(), &editor, e.engine), 0);
        ASSERT_NE(editor, nullptr);
        int32_t height = 0, width = 0;
        // The size comes back height first, then width.
        ASSERT_EQ(lib.call(editor, ENGINE_GUI_GET_SIZE, &height, &width), 0);
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        EXPECT_NE(e.call(ENGINE_OPEN_EDITOR, editor), 0);  // no parent yet

        unsigned long parent = host.window;
        // The parent is the host's X window id, passed by pointer.
        ASSERT_EQ(lib.call(editor, ENGINE_GUI_SET_PARENT, &parent, nullptr, nullptr, 0, 0, 8), 0);
        ASSERT_EQ(e.call(ENGINE_OPEN_EDITOR, editor), 0);
        // Opening must add exactly one child window to the host's window. Its size and map state
        // are then checked against what the editor reported.
        const std::vector<Window> children = host.children(host.window);
        ASSERT_EQ(children.size(), 1u);
        XWindowAttributes attributes{};
        XGetWindowAttributes(host.display, children[0], &attributes);
        EXPECT_EQ(attributes.width, width);
        EXPECT_EQ(attributes.height, height);
        EXPECT_EQ(attributes.map_state, IsViewable);

        // Opening must register a descriptor watch and a timer through the host callback, and it
        // must ask exactly once for a resize to the editor's size.
        const HostCall* fd = find(e.host, HOST_REGISTER_FD);
        const HostCall* timer = find(e.host, HOST_REGISTER_TIMER);
        ASSERT_NE(fd, nullptr);
        ASSERT_NE(timer, nullptr);
        EXPECT_GE(fd->i1, 0);
        EXPECT_GT(timer->i2, 0);
        EXPECT_EQ(e.host.count(HOST_RESIZE_EDITOR), 1u);
        const HostCall* resize = find(e.host, HOST_RESIZE_EDITOR);
        EXPECT_EQ(resize->i1, width);
        EXPECT_EQ(resize->i2, height);
        // For the watch, i1 is the descriptor. For the timer, i1 is the id that later ticks and
        // the unregistration must carry.
        const int32_t fdValue = fd->i1, timerId = timer->i1;

        // One descriptor-ready and one timer tick let the editor handle its pending events and
        // paint once before the pixels are read.
        EXPECT_EQ(lib.call(editor, ENGINE_GUI_FD_READY, nullptr, nullptr, nullptr, fdValue), 0);
        EXPECT_EQ(lib.call(editor, ENGINE_GUI_TIMER, nullptr, nullptr, nullptr, timerId), 0);
        const std::vector<unsigned long> before = host.pixels(children[0]);
        ASSERT_FALSE(before.empty());
        // If every pixel equals the first one, the editor drew nothing.
        EXPECT_NE(std::count(before.begin(), before.end(), before[0]), std::ptrdiff_t(before.size()))
            << "the editor shows nothing";
        std::vector<float> l, r;
        e.play(0.05, l, r, {noteOn(64, 0.7f)});
        EXPECT_EQ(host.pixels(children[0]), before);  // nothing repaints until the timer
        EXPECT_EQ(lib.call(editor, ENGINE_GUI_TIMER, nullptr, nullptr, nullptr, timerId), 0);
        // After the timer tick, the note played above must show as changed pixels.
        EXPECT_NE(host.pixels(children[0]), before);

        // A second parent takes the open editor along.
        HostWindow other;
        unsigned long second = other.window;
        ASSERT_EQ(lib.call(editor, ENGINE_GUI_SET_PARENT, &second, nullptr, nullptr, 0, 0, 8), 0);
        // Syncing the host's connection ensures the move made on the editor's connection is seen
        // when the tree is read.
        XSync(host.display, False);
        EXPECT_EQ(host.children(host.window).size(), 0u);
        EXPECT_EQ(other.children(other.window).size(), 1u);

        // The record is cleared so that the lookups below can only find calls made by the close.
        e.host.calls.clear();
        ASSERT_EQ(e.call(ENGINE_CLOSE_EDITOR, editor), 0);
        EXPECT_EQ(other.children(other.window).size(), 0u);
        ASSERT_NE(find(e.host, HOST_UNREGISTER_TIMER), nullptr);
        EXPECT_EQ(find(e.host, HOST_UNREGISTER_TIMER)->i1, timerId);
        ASSERT_NE(find(e.host, HOST_UNREGISTER_FD), nullptr);
        EXPECT_EQ(find(e.host, HOST_UNREGISTER_FD)->i1, fdValue);
        // The editor handle is destroyed separately, after it has been closed.
        EXPECT_EQ(lib.call(editor, ENGINE_DESTROY_GUI), 0);
    });
}

TEST(Editor, BadParentsAndHandlesAreRefused)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        const std::string why = nuva_test::ensureDisplay();
        if (!why.empty())
            GTEST_SKIP() << why;
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        std::string description = baseDir + "/Product.xml";
        std::string missing = baseDir + "/Missing.xml";
        void* editor = nullptr;
        // A description file that does not exist is refused, and so is a null engine handle.
        EXPECT_NE(lib.call(nullptr, ENGINE_CREATE_GUI, missing.data(), &editor, e.engine), 0);
        EXPECT_NE(lib.call(nullptr, ENGINE_CREATE_GUI, description.data(), &editor, nullptr), 0);
        ASSERT_EQ(lib.call(nullptr, ENGINE_CREATE_GUI, description.data(), &editor, e.engine), 0);
        unsigned long gone = 0x3FFFFFFF;  // no such window
        // Setting a parent that does not exist is accepted; only the later open is refused.
        ASSERT_EQ(lib.call(editor, ENGINE_GUI_SET_PARENT, &gone), 0);
        EXPECT_NE(e.call(ENGINE_OPEN_EDITOR, editor), 0);
        // An engine handle passed where an editor handle is expected is refused.
        EXPECT_NE(lib.call(e.engine, ENGINE_GUI_GET_SIZE, &gone, &gone), 0);  // not an editor
        // A timer id the host never received from this editor is refused.
        EXPECT_NE(lib.call(editor, ENGINE_GUI_TIMER, nullptr, nullptr, nullptr, 99), 0);
        // An editor still open when its instance goes is closed with it.
        HostWindow host;
        unsigned long parent = host.window;
        ASSERT_EQ(lib.call(editor, ENGINE_GUI_SET_PARENT, &parent), 0);
        ASSERT_EQ(e.call(ENGINE_OPEN_EDITOR, editor), 0);
        ASSERT_EQ(host.children(host.window).size(), 1u);
        lib.call(e.engine, ENGINE_DESTROY);
        // The engine was destroyed directly, so the handle held by the wrapper is cleared.
        e.engine = nullptr;
        EXPECT_EQ(host.children(host.window).size(), 0u);
        // An editor whose instance is gone must still be destroyed on its own, and that must
        // succeed.
        EXPECT_EQ(lib.call(editor, ENGINE_DESTROY_GUI), 0);
    });
}

}  // namespace
