// The real program playing through a JACK dummy server of the test's own, with the product's
// configurations in a private /opt and fake dialog programs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../VNL/FakeDialogPrograms.h"
#include "AppRunner.h"
#include "JackServer.h"
#include "ProductSandbox.h"

class PlayingProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string why = sandbox.enter(nuva_test::ProductConfig::Complete);
        if (why.empty())
            why = dialogs.install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!jack.start(48000, 256))
            GTEST_SKIP() << "no JACK dummy server: " << jack.reason();
    }

    // Starts a copy of the program and waits until it plays through the server.
    static std::string startPlaying(app_test::AppRunner& run)
    {
        run.start();
        const std::string window = run.waitForMainWindow();
        EXPECT_FALSE(window.empty()) << run.output() << run.errors();
        EXPECT_TRUE(waitFor([&] { return run.log().find("system, has started Playing") != std::string::npos; },
                            "audio playing"))
            << run.log();
        return window;
    }
    std::string startPlaying() { return startPlaying(runner); }

    NoJackServer noJack;
    nuva_test::ProductSandbox sandbox;
    FakeDialogPrograms dialogs;
    TempFolder home;
    app_test::AppRunner runner{home};
    JackServer jack;
};
