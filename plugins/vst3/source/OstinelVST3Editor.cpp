/*
 * Serves the engine's editor inside the host's X11 window. The view hands the engine the host's
 * parent window in attached and closes the engine's editor in removed or on destruction; every
 * call into the engine goes through liveWrapper, so a view that outlives its processor stops
 * forwarding. The engine asks, through the controller, for descriptor watches and timers; these
 * are registered with the run loop the host's frame offers, and their callbacks come back here to
 * reach the engine. Each timer tick also lets the controller deliver its waiting reports.
 */
#include "OstinelVST3Editor.h"

#include <cstring>

#include "NoThrow.h"
#include "PlugController.h"

using namespace Steinberg;

namespace nuva::vst3 {

namespace {

constexpr int32_t kLevelInfo = 1;
constexpr int32_t kLevelError = 2;

// A timer served by the host's run loop, for when Timer::create has none to offer.
class LinuxPlatformTimer2 : public Timer, public Linux::ITimerHandler
{
public:
    ~LinuxPlatformTimer2() override { stop(); }

    // Unregistering and dropping the callback makes a late onTimer do nothing; a second stop is a
    // no-op.
    void stop() override
    {
        if (m_active) {
            if (m_runLoop)
                m_runLoop->unregisterTimer(this);
            m_active = false;
            m_callback = nullptr;
        }
    }

    void PLUGIN_API onTimer() override
    {
        if (m_active && m_callback)
            m_callback->onTimer(this);
    }

    void setRunLoop(Linux::IRunLoop* loop) { m_runLoop = loop; }
    // Called only after the run loop accepted the registration, so a tick before then finds the
    // timer inactive.
    void activate(ITimerCallback* callback)
    {
        m_callback = callback;
        m_active = true;
    }

    OBJ_METHODS(LinuxPlatformTimer2, Timer)
    DEFINE_INTERFACES
        DEF_INTERFACE(Linux::ITimerHandler)
    END_DEFINE_INTERFACES(Timer)
    REFCOUNT_METHODS(Timer)

private:
    bool m_active = false;
    ITimerCallback* m_callback = nullptr;
    Linux::IRunLoop* m_runLoop = nullptr;
};

}  // namespace

OstinelVST3Editor::OstinelVST3Editor(PlugController* controller, varnel::LUMOWrapper* wrapper)
    : EditorView(controller), m_wrapper(wrapper), m_controller(controller)
{
}

OstinelVST3Editor::~OstinelVST3Editor()
{
    // The host may release the view without removed(): close the engine's editor and
    // withdraw every watch and timer so the run loop never calls into a freed view.
    if (m_open) {
        if (varnel::LUMOWrapper* w = liveWrapper())
            w->closeEditor();
        m_open = false;
    }
    // unregisterFD needs m_frame still set to reach the run loop the watch was registered with.
    unregisterFD();
    // Each map entry holds one reference: stop first so no tick arrives, then release it.
    for (auto& [id, timer] : m_timers) {
        timer->stop();
        timer->release();
    }
    m_timers.clear();
    // The controller forgets this view only if it is still the one the controller points at.
    if (m_controller)
        m_controller->editorGone(this);
}

tresult PLUGIN_API OstinelVST3Editor::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid)) {
        addRef();
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Linux::IEventHandler::iid)) {
        addRef();
        *obj = static_cast<Linux::IEventHandler*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    return EditorView::queryInterface(iid, obj);
}

void OstinelVST3Editor::logLine(const char* text, int32_t level) const
{
    if (varnel::LUMOWrapper* w = liveWrapper())
        w->logMessage(text, level);
}

// Returns the wrapper only while the controller still reports the same wrapper this view was
// created with; a null controller or a different wrapper yields null.
varnel::LUMOWrapper* OstinelVST3Editor::liveWrapper() const
{
    // The processor (and with it the engine) may have gone away while the view lives.
    if (!m_controller || m_controller->wrapper() != m_wrapper)
        return nullptr;
    return m_wrapper;
}

Linux::IRunLoop* OstinelVST3Editor::runLoop() const
{
    if (!m_frame)
        return nullptr;
    Linux::IRunLoop* loop = nullptr;
    // A successful queryInterface adds a reference, so each caller of runLoop releases the loop it
    // gets.
    if (m_frame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk)
        return nullptr;
    return loop;
}

tresult PLUGIN_API OstinelVST3Editor::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API OstinelVST3Editor::attached(void* parent, FIDString type)
{
    logLine("Editor attached", kLevelInfo);
    if (isPlatformTypeSupported(type) != kResultOk)
        return kResultFalse;
    varnel::LUMOWrapper* w = liveWrapper();
    if (!w)
        return kResultFalse;
    // The parent is kept in a member because openEditor receives its address, along with the
    // address of a local that holds this view.
    m_parentWindow = parent;
    void* owner = this;
    try {
        // An engine that throws leaves the view closed, and attached reports failure.
        m_open = w->openEditor(&owner, &m_parentWindow, false);
    } catch (...) {
        m_open = false;
    }
    return m_open ? kResultOk : kResultFalse;
}

tresult PLUGIN_API OstinelVST3Editor::removed()
{
    return noThrow(tresult(kResultOk), [&]() -> tresult {
        logLine("Editor removed", kLevelInfo);
        if (varnel::LUMOWrapper* w = liveWrapper())
            w->closeEditor();
        m_open = false;
        return kResultOk;
    });
}

tresult PLUGIN_API OstinelVST3Editor::getSize(ViewRect* size)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (!size)
            return kInvalidArgument;
        int32_t width = 0;
        int32_t height = 0;
        // Without a live wrapper, or when the engine reports no size, the view claims 0 by 0.
        if (varnel::LUMOWrapper* w = liveWrapper())
            if (!w->getEditorSize(&width, &height))
                width = height = 0;
        *size = ViewRect(0, 0, width, height);
        return kResultOk;
    });
}

tresult PLUGIN_API OstinelVST3Editor::checkSizeConstraint(ViewRect* rect)
{
    if (!rect)
        return kInvalidArgument;
    // The host's proposed rect is overwritten with the engine's current size, so any constraint
    // check ends at that size.
    getSize(rect);
    return kResultOk;
}

tresult PLUGIN_API OstinelVST3Editor::setFrame(IPlugFrame* frame)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        // The descriptor watch belongs to the old frame's run loop (timers keep their own).
        if (frame != m_frame)
            unregisterFD();
        m_frame = frame;
        return kResultOk;
    });
}

void PLUGIN_API OstinelVST3Editor::onFDIsSet(Linux::FileDescriptor fd)
{
    noThrow([&] {
        if (varnel::LUMOWrapper* w = liveWrapper())
            w->onFileDescriptor(fd);
    });
}

void OstinelVST3Editor::onTimer(Timer* timer)
{
    noThrow([&] {
        // The host's run loop is a UI-thread tick: what the engine reported elsewhere goes out.
        if (m_controller)
            m_controller->deliverReports();
        // Reports go out on every tick, even from a timer not in the map. The timer's id is found
        // by a linear search, and an unknown timer never reaches the engine.
        for (const auto& [id, t] : m_timers) {
            if (t == timer) {
                if (varnel::LUMOWrapper* w = liveWrapper())
                    w->onTimer(id);
                return;
            }
        }
    });
}

void OstinelVST3Editor::resizeTo(int32_t width, int32_t height)
{
    // Only the right and bottom edges change; left and top stay zero, as nothing else writes them.
    m_rect.right = width;
    m_rect.bottom = height;
    if (m_frame)
        m_frame->resizeView(this, &m_rect);
}

void OstinelVST3Editor::registerFD(int32_t fd)
{
    Linux::IRunLoop* loop = runLoop();
    if (!loop)
        return;
    // Only one descriptor is watched at a time: registering a new one drops the old registration
    // first.
    if (m_handlerRegistered)
        loop->unregisterEventHandler(this);
    m_handlerRegistered = loop->registerEventHandler(this, fd) == kResultOk;
    loop->release();
}

void OstinelVST3Editor::unregisterFD()
{
    if (!m_handlerRegistered)
        return;
    if (Linux::IRunLoop* loop = runLoop()) {
        loop->unregisterEventHandler(this);
        loop->release();
    }
    m_handlerRegistered = false;
}

void OstinelVST3Editor::registerTimer(int32_t id, int32_t periodMs)
{
    if (m_timers.count(id) != 0) {
        // Keep the running timer; a second one for the same id would never be stopped.
        return;
    }
    // A negative period is passed to Timer::create as 0.
    if (Timer* timer = Timer::create(this, uint32(periodMs < 0 ? 0 : periodMs))) {
        m_timers[id] = timer;
        return;
    }
    logLine("No host context to create timers attempting workaround", kLevelInfo);
    if (!m_frame) {
        logLine("Nor frame to create timers this won't work!!", kLevelError);
        return;
    }
    Linux::IRunLoop* loop = runLoop();
    if (!loop) {
        logLine("Frame is not a runloop this won't work!!", kLevelError);
        return;
    }
    // The fallback needs the frame's run loop and a positive period; on any failure the new
    // timer's only reference is released.
    auto* timer = new LinuxPlatformTimer2;
    if (periodMs <= 0) {
        timer->release();
        logLine("Timer init failed this won't work!!", kLevelError);
    } else {
        timer->setRunLoop(loop);
        if (loop->registerTimer(timer, Linux::TimerInterval(periodMs)) == kResultOk) {
            timer->activate(this);
            m_timers[id] = timer;
        } else {
            timer->setRunLoop(nullptr);
            timer->release();
            logLine("Timer init failed this won't work!!", kLevelError);
        }
    }
    // Every path that got the loop releases it here; the fallback timer keeps only the raw
    // pointer.
    loop->release();
}

void OstinelVST3Editor::unregisterTimer(int32_t id)
{
    auto it = m_timers.find(id);
    // An id that was never registered, or was already removed, is ignored.
    if (it == m_timers.end())
        return;
    it->second->stop();
    it->second->release();
    m_timers.erase(it);
}

}  // namespace nuva::vst3
