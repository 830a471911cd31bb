// The instrument module's editor side against recorded window services (the GUI
// application that fills them is not part of this library).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../VNL/FakeDialogPrograms.h"
#include "EngineFixture.h"
#include "ProductSandbox.h"
#include "VNL/FileDialog.h"
#include "saengine/SMPLModule.h"
#include "saengine/WindowServices.h"

using namespace varnel;
using nuva_test::ProductConfig;

namespace {

class RecordedWindow : public MainWindow {
public:
    explicit RecordedWindow(std::vector<std::string>& calls) : calls(calls) {}
    void resizeToEditor(int width, int height) override
    {
        calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    unsigned long getXWindowId() override { return 0x1234; }
    void showAndPresent() override { calls.push_back("show"); }
    void placeEmbeddedChild() override { calls.push_back("place"); }
    std::vector<std::string>& calls;
};

class RecordedServices : public WindowServices {
public:
    MainWindow* createMainWindow(int x, int y, int width, int height, const std::string& title) override
    {
        calls.push_back("window " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                        std::to_string(height) + " " + title);
        window = std::make_unique<RecordedWindow>(calls);
        return window.get();
    }
    void watchFD(FDListener*, int fd) override { calls.push_back("watch " + std::to_string(fd)); }
    void unwatchFD(FDListener*, int fd) override { calls.push_back("unwatch " + std::to_string(fd)); }
    int32_t startTimer(TimerListener*, int periodMs) override
    {
        calls.push_back("start " + std::to_string(nextId) + " " + std::to_string(periodMs));
        return nextId++;
    }
    void stopTimer(TimerListener*, int32_t id) override { calls.push_back("stop " + std::to_string(id)); }
    void registerFileDialogManager(PFileDialogManager* manager) override
    {
        calls.push_back(manager ? "dialogs" : "no dialogs");
        dialogManager = manager;
    }

    std::vector<std::string> calls;
    std::unique_ptr<RecordedWindow> window;
    int32_t nextId = 100;
    PFileDialogManager* dialogManager = nullptr;
};

class Editor : public EngineFixture {
protected:
    void TearDown() override
    {
        EngineFixture::TearDown();
        setWindowServices(nullptr);
    }
    // The engine started with one instrument whose editor was shown through services.
    void showInstrument(RecordedServices& services)
    {
        setWindowServices(&services);
        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        command(VE_ENGINE_INSTRUMENT_ADD);
        command(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0);
    }
};

}  // namespace

TEST_F(Editor, ShowOpensTheMainWindowAndServesTheEnginesRequests)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        RecordedServices services;
        setWindowServices(&services);
        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        command(VE_ENGINE_INSTRUMENT_ADD);
        // The instrument module reports false even when its editor opened.
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0), VE_RESULT_REFUSED);
        // The window opens at (50, 50) with the editor's size (700 x 350 when the engine
        // reports none) and the product's title.
        ASSERT_EQ(services.calls.size(), 6u);
        const std::string& window = services.calls[0];
        EXPECT_EQ(window.rfind("window 50,50 ", 0), 0u) << window;
        EXPECT_NE(window.find(" Varnel Audio Systems koravenix NUVA"), std::string::npos) << window;
        EXPECT_EQ(window.find(" 0x"), std::string::npos) << window;
        EXPECT_EQ(std::vector<std::string>(services.calls.begin() + 1, services.calls.end()),
                  (std::vector<std::string>{"show", "place", "show", "start 100 1000", "dialogs"}));

        services.calls.clear();
        SMPLModule::hostCallback(ostinel::HOST_REGISTER_TIMER, nullptr, nullptr, 7, 30, 0, nullptr, 0.0f);
        SMPLModule::hostCallback(ostinel::HOST_REGISTER_TIMER, nullptr, nullptr, 7, 40, 0, nullptr, 0.0f);
        SMPLModule::hostCallback(ostinel::HOST_UNREGISTER_TIMER, nullptr, nullptr, 7, 0, 0, nullptr, 0.0f);
        SMPLModule::hostCallback(ostinel::HOST_UNREGISTER_TIMER, nullptr, nullptr, 9, 0, 0, nullptr, 0.0f);
        SMPLModule::hostCallback(ostinel::HOST_REGISTER_FD, nullptr, nullptr, 5, 0, 0, nullptr, 0.0f);
        SMPLModule::hostCallback(ostinel::HOST_UNREGISTER_FD, nullptr, nullptr, 5, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(SMPLModule::hostCallback(ostinel::HOST_LOG_MESSAGE, nullptr, nullptr, 0, 0, 0, nullptr, 0.0f), 0);
        // Registered twice: only the smaller host id is stopped.
        EXPECT_EQ(services.calls, (std::vector<std::string>{"start 101 30", "start 102 40", "stop 101", "watch 5",
                                                             "unwatch 5"}));

        // Removing the instrument leaves nothing of it with the window services.
        services.calls.clear();
        ASSERT_EQ(command(VE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0), VE_RESULT_OK);
        EXPECT_EQ(services.calls, (std::vector<std::string>{"stop 100", "stop 102", "no dialogs"}));
    });
}

// A second instrument is refused and deleted at once: its destruction leaves the first
// one's timers, descriptor watches and file-dialog manager as they were, and the first
// one's removal still undoes them.
TEST_F(Editor, ARefusedSecondInstrumentLeavesTheFirstOnesRegistrations)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        RecordedServices services;
        ASSERT_NO_FATAL_FAILURE(showInstrument(services));
        PFileDialogManager* first = services.dialogManager;
        ASSERT_NE(first, nullptr);
        SMPLModule::hostCallback(ostinel::HOST_REGISTER_TIMER, nullptr, nullptr, 7, 30, 0, nullptr, 0.0f);
        SMPLModule::hostCallback(ostinel::HOST_REGISTER_FD, nullptr, nullptr, 5, 0, 0, nullptr, 0.0f);

        services.calls.clear();
        command(VE_ENGINE_INSTRUMENT_ADD);
        EXPECT_EQ(services.calls, std::vector<std::string>{});
        EXPECT_EQ(services.dialogManager, first);

        // The engine's requests still reach the first instrument's editor.
        SMPLModule::hostCallback(ostinel::HOST_UNREGISTER_TIMER, nullptr, nullptr, 7, 0, 0, nullptr, 0.0f);
        SMPLModule::hostCallback(ostinel::HOST_REGISTER_TIMER, nullptr, nullptr, 8, 50, 0, nullptr, 0.0f);
        EXPECT_EQ(services.calls, (std::vector<std::string>{"stop 101", "start 102 50"}));

        services.calls.clear();
        ASSERT_EQ(command(VE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0), VE_RESULT_OK);
        EXPECT_EQ(services.calls, (std::vector<std::string>{"stop 100", "stop 102", "unwatch 5", "no dialogs"}));
    });
}

TEST_F(Editor, WithoutWindowServicesShowOpensNothing)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        setWindowServices(nullptr);
        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        command(VE_ENGINE_INSTRUMENT_ADD);
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0), VE_RESULT_REFUSED);
        EXPECT_EQ(command(VE_ENGINE_INSTRUMENT_GUI_CLOSE, nullptr, nullptr, 0), VE_RESULT_REFUSED);
    });
}

// Quitting while a file dialog is still up closes the dialog and frees the record the
// module took over (the sanitizer build's leak check catches a record left behind); the
// chooser's callback is not called for a dialog nobody answered.
TEST_F(Editor, QuitWithAFileDialogOpenClosesIt)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        FakeDialogPrograms fakes;
        if (const std::string why = fakes.install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden); !why.empty())
            GTEST_SKIP() << why;
        fakes.setFlag("hold");
        RecordedServices services;
        ASSERT_NO_FATAL_FAILURE(showInstrument(services));
        ASSERT_NE(services.dialogManager, nullptr);

        int answered = 0;
        DialogHost host{services.dialogManager, [&](std::vector<std::string>&) { ++answered; }};
        bool unusedFlag = false;
        std::string unusedText;
        startFileDialog("Save ostinel file", "ostinel", "", false, &unusedFlag, &host, 0, &unusedText);
        ASSERT_TRUE(fakes.waitForCalls(1));
        EXPECT_FALSE(services.dialogManager->isIdle());

        command(VE_ENGINE_SHUTDOWN);
        EXPECT_TRUE(processGone(fakes.calls()[0].pid));
        EXPECT_EQ(answered, 0);
    });
}

// Resizing the editor's window on the module's behalf goes to the main window it opened.
TEST_F(Editor, ResizeEditorWindowResizesTheMainWindow)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        RecordedServices services;
        ASSERT_NO_FATAL_FAILURE(showInstrument(services));
        auto* module = dynamic_cast<SMPLModule*>(services.dialogManager);
        ASSERT_NE(module, nullptr);
        services.calls.clear();
        module->resizeEditorWindow(640, 480);
        EXPECT_EQ(services.calls, (std::vector<std::string>{"resize 640x480"}));
        ASSERT_EQ(command(VE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0), VE_RESULT_OK);
    });
}
