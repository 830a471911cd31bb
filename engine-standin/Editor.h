// The engine's editor: a plain Xlib child window inside the host's window showing the
// product name, the current patch names of both layers and the last note played. It has
// its own X connection, whose descriptor the host watches (REGISTER_FD), and a repaint
// timer the host runs (REGISTER_TIMER); both arrive back as GUI_FD_READY and GUI_TIMER.
// Everything here runs on the host's main thread.
#pragma once

#include <cstdint>
#include <string>

struct _XDisplay;

namespace standin {

class Engine;

class Editor {
public:
    static constexpr uint32_t kMagic = 0x4F534544;  // "OSED"
    static constexpr int32_t kWidth = 480;
    static constexpr int32_t kHeight = 160;
    static constexpr int32_t kTimerId = 1;
    static constexpr int32_t kTimerPeriodMs = 100;

    Editor(Engine* engine, std::string title) : m_engine(engine), m_title(std::move(title)) {}
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    static Editor* fromHandle(void* handle);

    int32_t setParent(const void* windowId);
    int32_t open();
    void close();
    int32_t size(int32_t* height, int32_t* width) const;
    int32_t fdReady(int32_t fd);
    int32_t timer(int32_t id);
    // The engine is going away: close and forget it.
    void detach();

    bool isOpen() const { return m_display != nullptr; }
    Engine* engine() const { return m_engine; }

private:
    void handleEvents();
    void paint(bool force);
    std::string lines() const;

    uint32_t m_magic = kMagic;
    Engine* m_engine;
    std::string m_title;
    unsigned long m_parent = 0;
    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    int32_t m_fd = -1;
    bool m_resizeAsked = false;
    std::string m_painted;  // what the window shows now
};

}  // namespace standin
