// The application's window services the instrument module calls while it shows the
// engine's editor: the main window, descriptor watches, timers and the file-dialog host.
// The GUI application registers its implementation with setWindowServices; while none is
// registered the instrument module opens no editor and its requests do nothing.
#pragma once

#include <cstdint>
#include <string>

class PFileDialogManager;

namespace varnel {

class FDListener {
public:
    virtual ~FDListener() = default;
    virtual void onFDReady(int fd) = 0;
};

class TimerListener {
public:
    virtual ~TimerListener() = default;
    virtual void onTimer(int32_t timerId) = 0;
};

class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void resizeToEditor(int width, int height) = 0;
    // The X11 window id the engine's editor is embedded in.
    virtual unsigned long getXWindowId() = 0;
    virtual void showAndPresent() = 0;
    virtual void placeEmbeddedChild() = 0;
};

class WindowServices {
public:
    virtual ~WindowServices() = default;
    virtual MainWindow* createMainWindow(int x, int y, int width, int height, const std::string& title) = 0;
    virtual void watchFD(FDListener* listener, int fd) = 0;
    virtual void unwatchFD(FDListener* listener, int fd) = 0;
    // Repeating timer; returns its id.
    virtual int32_t startTimer(TimerListener* listener, int periodMs) = 0;
    virtual void stopTimer(TimerListener* listener, int32_t timerId) = 0;
    virtual void registerFileDialogManager(PFileDialogManager* manager) = 0;
};

// Not owned; null unregisters. GUI thread only.
void setWindowServices(WindowServices* services);
WindowServices* getWindowServices();

}  // namespace varnel
