// The editor through the wrapper, under a virtual X server: created on demand, parented
// into the host's window, a second open re-parents the same editor, and no window is left
// after closing or after the wrapper goes.
#include <gtest/gtest.h>

#include <memory>

#include "EngineHost.h"
#include "ProductSandbox.h"
#include "VirtualDisplay.h"
#include "wrapper/LUMOWrapper.h"

// After the test framework, whose names the X macros would otherwise replace.
#include "X11HostWindow.h"

using standin_test::RecordingHost;

using nuva_test::HostWindow;

TEST(WrapperEditor, OpensInsideTheHostWindowOnceAndLeavesNoWindow)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        const std::string why = nuva_test::ensureDisplay();
        if (!why.empty())
            GTEST_SKIP() << why;
        HostWindow host;
        ASSERT_NE(host.display, nullptr);
        RecordingHost calls;
        const ostinel::ProductDescriptor descriptor = ostinel::makeNuvaDescriptor();
        auto w = std::make_unique<varnel::LUMOWrapper>(ostinel::callerIdentifier(ostinel::CLAP));
        w->setHostCallback(&RecordingHost::callback, &calls, ostinel::kHostFlagsController);
        ASSERT_TRUE(w->init_internal(44100, 1024, &descriptor, false));

        // Asking for the size first creates the editor.
        int32_t width = 0, height = 0;
        ASSERT_TRUE(w->getEditorSize(&width, &height));
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        void* editor = w->editorHandle();
        ASSERT_NE(editor, nullptr);

        unsigned long parent = host.window;
        int owner = 0;
        void* ownerPointer = &owner;
        ASSERT_TRUE(w->openEditor(&ownerPointer, &parent, false));
        EXPECT_EQ(w->editorHandle(), editor);
        EXPECT_EQ(w->editorOwnerObject(), &owner);
        EXPECT_EQ(host.children(host.window).size(), 1u);
        EXPECT_GE(calls.count(ostinel::HOST_REGISTER_FD), 1u);
        EXPECT_GE(calls.count(ostinel::HOST_REGISTER_TIMER), 1u);
        for (const standin_test::HostCall& c : calls.calls) {
            if (c.op == ostinel::HOST_REGISTER_TIMER)
                w->onTimer(c.i1);
            if (c.op == ostinel::HOST_REGISTER_FD)
                w->onFileDescriptor(c.i1);
        }

        testing::internal::CaptureStderr();
        EXPECT_TRUE(w->openEditor(&ownerPointer, &parent, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "host wants to create second window?\n");
        EXPECT_EQ(w->editorHandle(), editor);
        EXPECT_EQ(host.children(host.window).size(), 1u);

        EXPECT_TRUE(w->closeEditor());
        EXPECT_EQ(w->editorHandle(), nullptr);
        EXPECT_EQ(w->editorOwnerObject(), nullptr);
        EXPECT_EQ(host.children(host.window).size(), 0u);
        EXPECT_FALSE(w->closeEditor());

        // An editor still open when the wrapper goes is closed with it.
        ASSERT_TRUE(w->openEditor(&ownerPointer, &parent, false));
        EXPECT_EQ(host.children(host.window).size(), 1u);
        w.reset();
        EXPECT_EQ(host.children(host.window).size(), 0u);
    });
}
