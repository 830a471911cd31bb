// The host's side of X for editor tests: its own connection to the (virtual) X server
// and a mapped top-level window to embed an editor into. Include it after the test
// framework, whose names the X macros would otherwise replace.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace nuva_test {

// The host's side of X: its own connection and a top-level window to embed into.
class HostWindow {
public:
    HostWindow()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 400, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow()
    {
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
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

}  // namespace nuva_test
