// The editor view in a host's X11 window, with descriptor watches and timers served through
// the host's run loop.
#include <gtest/gtest.h>

#include <poll.h>

#include "EngineSandbox.h"
#include "Vst3Host.h"
// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include "XServer.h"

using namespace vst3_test;

namespace {

// The host's frame around the view, with its run loop.
class TestFrame : public FObject, public IPlugFrame, public Linux::IRunLoop
{
public:
    // Records every size the view asks for; a null rectangle is ignored but still answered with
    // kResultOk.
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override
    {
        if (r)
            resized.push_back(*r);
        return kResultOk;
    }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* h, Linux::FileDescriptor fd) override
    {
        // Registering the same handler again replaces its descriptor rather than adding a second
        // watch.
        handlers[h] = fd;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* h) override
    {
        handlers.erase(h);
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* h, Linux::TimerInterval ms) override
    {
        timers[h] = ms;
        // Counts every registration, re-registrations included, and is never decreased, so the
        // test can see a timer that was later withdrawn.
        ++timersEverRegistered;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* h) override
    {
        timers.erase(h);
        return kResultOk;
    }

    // One turn of the run loop: ready descriptors and every timer once.
    void turn()
    {
        // Iterates over a copy because a handler may unregister itself or others from onFDIsSet,
        // which would invalidate iterators into the live map; poll with a zero timeout only tests
        // readiness and never blocks.
        for (auto [h, fd] : std::map<Linux::IEventHandler*, int>(handlers)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0)
                h->onFDIsSet(fd);
        }
        // Again a copy; the count check skips any timer that an earlier timer's callback
        // unregistered during this same turn.
        for (auto [h, ms] : std::map<Linux::ITimerHandler*, Linux::TimerInterval>(timers))
            if (timers.count(h))
                h->onTimer();
    }

    std::map<Linux::IEventHandler*, int> handlers;
    std::map<Linux::ITimerHandler*, Linux::TimerInterval> timers;
    int timersEverRegistered = 0;
    std::vector<ViewRect> resized;

    OBJ_METHODS(TestFrame, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IPlugFrame)
        DEF_INTERFACE(Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

class Vst3Editor : public EngineSandboxTest
{
};

TEST_F(Vst3Editor, EngineEditorLivesInTheHostWindowOnTheHostsRunLoop)
{
    XServer x;
    if (!x.display)
        GTEST_SKIP() << "Xvfb could not be started";
    auto host = owned(new TestHostApplication);
    Module module;
    ASSERT_NE(module.factory, nullptr) << module.error;
    Instance inst(module, host);
    ASSERT_GT(inst.controller->getParameterCount(), ostinel::kParameterSlots);

    // Only the "editor" view name produces a view; any other name must yield null.
    EXPECT_EQ(inst.controller->createView("other"), nullptr);
    IPlugView* view = inst.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultOk);

    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    // The view is released before FAIL because FAIL returns from the test body and would otherwise
    // leak it.
    if (size.getWidth() <= 0 || size.getHeight() <= 0) {
        view->release();
        FAIL() << "the engine's editor has no size: " << size.getWidth() << " x " << size.getHeight();
    }
    // A 13 x 17 proposal must be accepted but rewritten to the editor's own size.
    ViewRect proposed(0, 0, 13, 17);
    EXPECT_EQ(view->checkSizeConstraint(&proposed), kResultOk);
    EXPECT_EQ(proposed.getWidth(), size.getWidth());
    EXPECT_EQ(proposed.getHeight(), size.getHeight());

    const Window parent = XCreateSimpleWindow(x.display, DefaultRootWindow(x.display), 0, 0,
                                              unsigned(size.getWidth()), unsigned(size.getHeight()), 0, 0, 0);
    XMapWindow(x.display, parent);
    // XSync makes sure the parent window exists on the server before the view embeds into it.
    XSync(x.display, False);

    auto frame = owned(new TestFrame);
    ASSERT_EQ(view->setFrame(frame), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
    // Twenty turns 10 ms apart, about 200 ms, give the editor time to create its child window and
    // have its descriptors and timers served.
    for (int i = 0; i < 20; ++i) {
        frame->turn();
        usleep(10000);
    }
    XSync(x.display, False);
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree allocates the children array, which must be released with XFree; only the count
    // is checked.
    XQueryTree(x.display, parent, &root, &up, &children, &count);
    if (children)
        XFree(children);
    EXPECT_GE(count, 1u) << "the engine's editor is not a child of the host window";
    // Either a timer registered at any point or a descriptor still watched is enough to show the
    // editor used the host's run loop.
    EXPECT_GE(frame->timersEverRegistered + int(frame->handlers.size()), 1)
        << "the engine's editor asked for no timer or descriptor";

    EXPECT_EQ(view->removed(), kResultOk);
    // The frame is cleared before the last release so the view no longer refers to it.
    view->setFrame(nullptr);
    view->release();
    // Whatever the engine left registered is withdrawn with the view.
    EXPECT_TRUE(frame->timers.empty());
    EXPECT_TRUE(frame->handlers.empty());
    XDestroyWindow(x.display, parent);
}

}  // namespace
