// The plug-in's editor through the CLAP GUI extension under a virtual X server: embedded
// with set_parent into the host's X11 window, its descriptor and timer served by the test
// host, gone when destroyed.
#include <gtest/gtest.h>

#include <algorithm>

#include "ClapInstance.h"
#include "ProductSandbox.h"

#include "VirtualDisplay.h"

// After the test framework, whose names the X macros would otherwise replace.
#include "X11HostWindow.h"

using namespace cliptest;
using nuva_test::HostWindow;

TEST(ClapEditor, EmbedsInTheHostWindowWithHostServedDescriptorAndTimer)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        const std::string why = nuva_test::ensureDisplay();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        HostWindow host;
        ASSERT_NE(host.display, nullptr);
        Instance i;
        ASSERT_TRUE(i.start(48000.0));
        const clap_plugin_gui_t* gui = i.gui;
        ASSERT_NE(gui, nullptr);
        EXPECT_TRUE(gui->is_api_supported(i.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE(gui->is_api_supported(i.plugin, CLAP_WINDOW_API_WAYLAND, false));
        const char* api = nullptr;
        bool floating = true;
        ASSERT_TRUE(gui->get_preferred_api(i.plugin, &api, &floating));
        EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
        EXPECT_FALSE(floating);
        ASSERT_TRUE(gui->create(i.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE(gui->set_scale(i.plugin, 2.0));
        EXPECT_FALSE(gui->can_resize(i.plugin));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(i.plugin, &width, &height));
        EXPECT_GT(width, 0u);
        EXPECT_GT(height, 0u);

        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = host.window;
        ASSERT_TRUE(gui->set_parent(i.plugin, &window));
        EXPECT_TRUE(gui->show(i.plugin));
        const std::vector<Window> children = host.children(host.window);
        ASSERT_EQ(children.size(), 1u);
        XWindowAttributes attributes{};
        XGetWindowAttributes(host.display, children[0], &attributes);
        EXPECT_EQ(uint32_t(attributes.width), width);
        EXPECT_EQ(uint32_t(attributes.height), height);

        // The editor's X descriptor and repaint timer went to the host's extensions, on
        // the main thread; its resize request to the GUI extension.
        ASSERT_EQ(i.host.registeredFds.size(), 1u);
        EXPECT_EQ(i.host.registeredFds[0].second, uint32_t(CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE |
                                                           CLAP_POSIX_FD_ERROR));
        ASSERT_EQ(i.host.timers.size(), 1u);
        EXPECT_GT(i.host.timers[0].second, 0u);
        ASSERT_FALSE(i.host.resizeRequests.empty());
        EXPECT_EQ(i.host.resizeRequests[0], std::make_pair(width, height));
        EXPECT_EQ(i.host.offThread(), "");

        // The host serves them: the descriptor, then the timer repaints what was played.
        const int fd = i.host.registeredFds[0].first;
        const clap_id timerId = i.host.timers[0].first;
        i.fd->on_fd(i.plugin, fd, CLAP_POSIX_FD_READ);
        i.timer->on_timer(i.plugin, timerId);
        const std::vector<unsigned long> before = host.pixels(children[0]);
        ASSERT_FALSE(before.empty());
        EventList on;
        on.add(note(CLAP_EVENT_NOTE_ON, 64, 1, 0.7));
        i.render(2400, &on);
        i.timer->on_timer(i.plugin, timerId + 100);  // not ours: nothing
        EXPECT_EQ(host.pixels(children[0]), before);
        i.timer->on_timer(i.plugin, timerId);
        EXPECT_NE(host.pixels(children[0]), before);

        EXPECT_TRUE(gui->hide(i.plugin));
        gui->destroy(i.plugin);
        EXPECT_TRUE(host.children(host.window).empty());
        EXPECT_EQ(i.host.unregisteredTimers, std::vector<clap_id>{timerId});
        EXPECT_EQ(i.host.unregisteredFds, std::vector<int>{fd});
        EXPECT_EQ(i.host.offThread(), "");
        i.stop();
    });
}
