// The editor view: the engine draws its editor into the host's X11 window; the view
// reports the engine's size and serves the engine's descriptor watches and timers through
// the host's run loop.
#pragma once

#include <cstdint>
#include <map>

#include "EngineWrapper.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "timer.h"

namespace nuva::vst3 {

class PlugController;

// The view answers IPlugView, content-scale and Linux event-handler queries itself; timer ticks
// reach onTimer through ITimerCallback.
class OstinelVST3Editor : public Steinberg::Vst::EditorView,
                          public Steinberg::IPlugViewContentScaleSupport,
                          public Steinberg::Linux::IEventHandler,
                          public Steinberg::ITimerCallback
{
public:
    OstinelVST3Editor(PlugController* controller, varnel::LUMOWrapper* wrapper);
    ~OstinelVST3Editor() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    // A resize from the host is accepted without change; the view's size follows only the engine,
    // through getSize and resizeTo.
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    // Scale factors are accepted and ignored.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor) override { return Steinberg::kResultOk; }
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
    void onTimer(Steinberg::Timer* timer) override;

    // Requests of the engine, through the controller.
    void registerFD(int32_t fd);
    void unregisterFD();
    void registerTimer(int32_t id, int32_t periodMs);
    void unregisterTimer(int32_t id);
    void resizeTo(int32_t width, int32_t height);

    // How many timers the view holds a reference to.
    size_t timerCount() const { return m_timers.size(); }

    OBJ_METHODS(OstinelVST3Editor, Steinberg::Vst::EditorView)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(Steinberg::Vst::EditorView)

private:
    varnel::LUMOWrapper* liveWrapper() const;
    void logLine(const char* text, int32_t level) const;
    Steinberg::Linux::IRunLoop* runLoop() const;

    // Stored by setFrame without taking a reference; null until the host sets a frame.
    Steinberg::IPlugFrame* m_frame = nullptr;
    varnel::LUMOWrapper* m_wrapper = nullptr;
    PlugController* m_controller = nullptr;
    // Only resizeTo writes it, and only its right and bottom edges.
    Steinberg::ViewRect m_rect{0, 0, 0, 0};
    // Maps engine timer ids to timers; each entry holds one reference, released by unregisterTimer
    // or the destructor.
    std::map<int32_t, Steinberg::Timer*> m_timers;
    // Its address is handed to the engine's openEditor.
    void* m_parentWindow = nullptr;
    // True from a successful attached until removed or destruction closes the engine's editor.
    bool m_open = false;
    // Whether this view is registered as a descriptor handler with the current frame's run loop.
    bool m_handlerRegistered = false;
};

}  // namespace nuva::vst3
