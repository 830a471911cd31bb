// The Audio/MIDI preferences in-process, against a scripted MIDI device list and a
// scripted PortAudio: which MIDI inputs the start chooses (by the product's name, else
// the first one, else the stored ones), what the quit stores, and the warning after a run
// that never finished listing its devices.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gtkmm.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <map>

#include "../VNL/FakeDialogPrograms.h"
#include "../devices/FakeMIDI.h"
#include "../devices/FakePortAudio.h"
#include "ProductSandbox.h"
#include "saapp/SamplerApplication.h"

using namespace varnel;
using nlohmann::json;

namespace {

// The display the test program was started with; the fixture hides it from the engine.
const std::string kDisplay = getenv("DISPLAY") ? getenv("DISPLAY") : "";

class Preferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = sandbox.enter(nuva_test::ProductConfig::Complete);
        if (why.empty())
            why = dialogs.install(FakeDialogPrograms::Fake, FakeDialogPrograms::Hidden);
        if (!why.empty())
            GTEST_SKIP() << why;
        audio.add(FakePortAudio::Device{"Speakers"});
    }
    // A test that stopped early leaves no engine running on the scripted devices.
    void TearDown() override { engineOpcode(VE_ENGINE_SHUTDOWN, nullptr, nullptr, 0, 0, 0, 0.0f); }

    std::string preferencesPath() const { return home / ".config/Varnel/koravenix NUVASA/.config"; }
    std::string logText() const
    {
        return readWholeFile(home / ".config/Varnel/koravenix NUVA/koravenix NUVA Standalone.log");
    }
    void seed(const json& stored)
    {
        std::filesystem::create_directories(std::filesystem::path(preferencesPath()).parent_path());
        std::ofstream(preferencesPath()) << stored.dump();
    }
    json stored() const
    {
        std::ifstream in(preferencesPath());
        return json::parse(in, nullptr, false);
    }
    // Runs the preferences dialog as the program does; once it is up, act() gets it, then
    // it is closed with OK. False when it never came up.
    bool runDialog(const std::function<void(Gtk::Dialog&)>& act)
    {
        ScopedEnv display{"DISPLAY", kDisplay.c_str()};
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        Gtk::Main::init_gtkmm_internals();
        bool shown = false;
        int tries = 0;
        Glib::signal_timeout().connect(
            [&] {
                Gtk::Dialog* dialog = nullptr;
                for (Gtk::Window* window : Gtk::Window::list_toplevels())
                    if (auto* d = dynamic_cast<Gtk::Dialog*>(window); d && d->get_title() == "Audio/MIDI Preferences")
                        dialog = d;
                if (dialog == nullptr)
                    return ++tries < 100;
                shown = true;
                act(*dialog);
                dialog->response(32);
                return false;
            },
            50);
        runPreferencesDialog();
        // The dialog's window goes from the display only once its destruction reaches the X
        // server; a window left behind would stand in for the program tests' own dialog.
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        gdk_display_flush(gdk_display_get_default());
        return shown;
    }
    // The pop-up menu of the dialog's menu button with this label.
    static Gtk::Menu* menuOf(Gtk::Dialog& dialog, const std::string& label)
    {
        for (Gtk::Widget* child : dialog.get_content_area()->get_children())
            if (auto* button = dynamic_cast<Gtk::MenuButton*>(child); button && button->get_label() == label)
                return button->get_popup();
        ADD_FAILURE() << "no menu button " << label;
        static Gtk::Menu none;
        return &none;
    }
    struct ShownItem {
        std::string label;
        bool sensitive;
        bool active;
        bool operator==(const ShownItem& other) const
        {
            return label == other.label && sensitive == other.sensitive && active == other.active;
        }
    };
    // The items of each of the dialog's four menus, by the label of its button.
    static std::map<std::string, std::vector<ShownItem>> shownMenus(Gtk::Dialog& dialog)
    {
        std::map<std::string, std::vector<ShownItem>> menus;
        for (const char* button : {"MIDI Devices", "Audio Device", "Sample Rate", "Buffer Size"}) {
            for (Gtk::Widget* widget : menuOf(dialog, button)->get_children()) {
                auto* item = dynamic_cast<Gtk::MenuItem*>(widget);
                if (item == nullptr)
                    continue;
                auto* check = dynamic_cast<Gtk::CheckMenuItem*>(item);
                menus[button].push_back({item->get_label(), item->get_sensitive(), check && check->get_active()});
            }
        }
        return menus;
    }

    // The MIDI inputs in use, id to tag.
    static std::map<int32_t, int32_t> used()
    {
        UsedMIDIDeviceList pairs;
        engineOpcode(VE_ENGINE_MIDIDEVICE_GETUSED, &pairs, nullptr, VE_MIDI_ANY_KIND, 0, 0, 0.0f);
        return {pairs.begin(), pairs.end()};
    }

    nuva_test::ProductSandbox sandbox;
    FakeDialogPrograms dialogs;
    TempFolder home;
    ScopedEnv homeVariable{"HOME", home.path().c_str()};
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    ScopedEnv noJack{"JACK_DEFAULT_SERVER", "nuvatest_nobody"};
    FakeMIDI midi;
    FakePortAudio audio;
};

struct MIDICase {
    const char* what;
    std::vector<std::string> inputs;    // PortMidi ids in this order; names sort the same way
    json storedBefore;                  // besides "firstUse": 0
    std::map<int32_t, int32_t> usedAtStart;
    json storedAfter;                   // the MIDI keys after quit
    std::vector<std::string> absentAfter;
    const char* logLine = nullptr;      // an information line of the start
};

}  // namespace

TEST_F(Preferences, MIDIInputsChosenAtStartAndStoredAtQuit)
{
    const std::vector<std::string> four{"Alpha", "Beta", "koravenix-NUVA Keys", "koravenix_NUVA Pads"};
    const MIDICase cases[] = {
        {"first run: every input named after the product, blanks written as - or _",
         four, json::object(), {{2, 1}, {3, 1}},
         {{"nbmididevice", 2}, {"mididevice00", "koravenix-NUVA Keys(in)"}, {"mididevice01", "koravenix_NUVA Pads(in)"}},
         {}, "found a driver whose name matches the Ostinel product: koravenix_NUVA Pads(in)"},
        {"first run without such an input: the first one, whose name is not stored",
         {"Alpha", "Beta"}, json::object(), {{0, 0}}, {{"nbmididevice", 1}}, {"mididevice00"},
         "did not find a driver whose name matches the Ostinel product: koravenix NUVA reverting to first available"},
        {"stored inputs are found again by name",
         four, {{"nbmididevice", 2}, {"mididevice00", "Beta(in)"}, {"mididevice01", "koravenix_NUVA Pads(in)"}},
         {{1, 1}, {3, 1}},
         {{"nbmididevice", 2}, {"mididevice00", "Beta(in)"}, {"mididevice01", "koravenix_NUVA Pads(in)"}}, {}},
        {"a stored input that is gone: the first input stands in and the name is kept",
         four, {{"nbmididevice", 2}, {"mididevice00", "Gone(in)"}, {"mididevice01", "Beta(in)"}},
         {{0, 0}, {1, 1}},
         {{"nbmididevice", 2}, {"mididevice00", "Gone(in)"}, {"mididevice01", "Beta(in)"}}, {}},
        {"the second stored input is gone: another input stands in for it and its name is kept",
         four, {{"nbmididevice", 2}, {"mididevice00", "Beta(in)"}, {"mididevice01", "Gone(in)"}},
         {{0, 0}, {1, 1}},
         {{"nbmididevice", 2}, {"mididevice00", "Beta(in)"}, {"mididevice01", "Gone(in)"}}, {}},
        {"no input stored: none is chosen", four, {{"nbmididevice", 0}}, {}, {{"nbmididevice", 0}}, {}},
    };
    for (const MIDICase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMIDI devices;
        for (const std::string& name : c.inputs)
            devices.add(name, true);
        json before = c.storedBefore;
        before["firstUse"] = 0;
        seed(before);
        {
            samplerapp::SamplerApplication app;
            app.loadPreferences();
            EXPECT_EQ(used(), c.usedAtStart);
            if (c.logLine != nullptr) {
                EXPECT_NE(logText().find(std::string(":") + c.logLine + "\n"), std::string::npos) << logText();
            }
            app.savePreferences();
        }
        const json after = stored();
        ASSERT_TRUE(after.is_object());
        for (const auto& [key, value] : c.storedAfter.items())
            EXPECT_EQ(after.value(key, json()), value) << key << " in " << after.dump();
        for (const std::string& key : c.absentAfter)
            EXPECT_FALSE(after.contains(key)) << key << " in " << after.dump();
        EXPECT_FALSE(after.contains("listingmididevices"));
    }
}

// A run that never got past listing its devices left its guard in the file: the next
// start warns, lists anyway and removes the guard.
TEST_F(Preferences, AListingGuardLeftByACrashedRunIsReported)
{
    struct GuardCase {
        const char* key;
        const char* logLine;
        std::vector<std::string> boxLines;
    };
    const GuardCase cases[] = {
        {"listingaudiodevices", "Last audio devices listing failed or is not finished yet!",
         {"--text=Last audio devices listing failed or is not finished yet.",
          "Please update your drivers or try removing some audio devices."}},
        {"listingmididevices", "Last MIDI devices listing failed or is not finished yet!",
         {"--text=Last MIDI devices listing failed or is not finished yet.",
          "Please update your drivers or try removing some MIDI devices."}},
    };
    midi.add("Keys", true);
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.key);
        const size_t callsBefore = dialogs.calls().size();
        seed({{"firstUse", 0}, {c.key, "listing"}});
        {
            samplerapp::SamplerApplication app;
            app.loadPreferences();
            EXPECT_EQ(used().size(), 1u);
            const std::string log = logText();
            const size_t at = log.find(std::string(":") + c.logLine + "\n");
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.compare(log.rfind('\n', at) + 1, 2, "W:"), 0);
            app.savePreferences();
        }
        // The box runs on its own: wait for the dialog program to have been called with it.
        EXPECT_TRUE(waitFor([&] {
            const std::vector<FakeCall> calls = dialogs.calls();
            for (size_t k = callsBefore; k < calls.size(); ++k)
                if (std::search(calls[k].args.begin(), calls[k].args.end(), c.boxLines.begin(), c.boxLines.end()) !=
                    calls[k].args.end())
                    return true;
            return false;
        }, "the warning box"));
        const json after = stored();
        EXPECT_FALSE(after.contains("listingaudiodevices"));
        EXPECT_FALSE(after.contains("listingmididevices"));
        EXPECT_EQ(after.value("audiodevice", ""), "Speakers");
    }
}

// The dialog's MIDI menu shows every input with the ones in use checked; unchecking and
// checking items disables and enables them at once, and the quit stores the new choice.
TEST_F(Preferences, DialogMIDIItemsFollowTheEngineAndAreStoredAtQuit)
{
    if (kDisplay.empty())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    for (const char* name : {"Alpha", "Beta", "koravenix-NUVA Keys", "koravenix_NUVA Pads"})
        midi.add(name, true);
    seed({{"firstUse", 0}});
    samplerapp::SamplerApplication app;
    app.loadPreferences();
    ASSERT_EQ(used(), (std::map<int32_t, int32_t>{{2, 1}, {3, 1}}));

    std::vector<std::string> labels;
    std::vector<bool> checked;
    std::map<int32_t, int32_t> usedAfterToggles;
    ASSERT_TRUE(runDialog([&](Gtk::Dialog& dialog) {
        std::vector<Gtk::CheckMenuItem*> items;
        for (Gtk::Widget* item : menuOf(dialog, "MIDI Devices")->get_children())
            if (auto* check = dynamic_cast<Gtk::CheckMenuItem*>(item))
                items.push_back(check);
        for (Gtk::CheckMenuItem* item : items) {
            labels.push_back(item->get_label());
            checked.push_back(item->get_active());
        }
        if (items.size() == 4) {
            items[2]->set_active(false);
            items[1]->set_active(true);
            usedAfterToggles = used();
        }
    }));

    EXPECT_EQ(labels, (std::vector<std::string>{"Alpha(in)", "Beta(in)", "koravenix-NUVA Keys(in)",
                                                "koravenix_NUVA Pads(in)"}));
    EXPECT_EQ(checked, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(usedAfterToggles, (std::map<int32_t, int32_t>{{1, 1}, {3, 1}}));
    // Audio runs again once the dialog is closed.
    uint8_t playing = 0;
    engineOpcode(VE_ENGINE_AUDIO_ISPLAYING, &playing, nullptr, 0, 0, 0, 0.0f);
    EXPECT_EQ(playing, 1);
    app.savePreferences();
    const json after = stored();
    EXPECT_EQ(after.value("nbmididevice", -1), 2) << after.dump();
    // The input kept from the start comes first, the one chosen in the dialog after it.
    EXPECT_EQ(after.value("mididevice00", ""), "koravenix_NUVA Pads(in)");
    EXPECT_EQ(after.value("mididevice01", ""), "Beta(in)");
}

// With no device at all, each menu shows one greyed item that says why it is empty, and
// closing the dialog says nothing more.
TEST_F(Preferences, DialogMenusSayWhyTheyAreEmptyWithoutDevices)
{
    if (kDisplay.empty())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    audio.clear();
    seed({{"firstUse", 0}});
    samplerapp::SamplerApplication app;
    app.loadPreferences();
    std::map<std::string, std::vector<ShownItem>> menus;
    ASSERT_TRUE(runDialog([&](Gtk::Dialog& dialog) { menus = shownMenus(dialog); }));
    using Items = std::vector<ShownItem>;
    EXPECT_EQ(menus["MIDI Devices"], (Items{{"No MIDI device was found", false, false}}));
    EXPECT_EQ(menus["Audio Device"], (Items{{"No audio device was found", false, false}}));
    EXPECT_EQ(menus["Sample Rate"], (Items{{"No sample rate: no audio device was found", false, false}}));
    EXPECT_EQ(menus["Buffer Size"], (Items{{"No buffer size: no audio device was found", false, false}}));
}

// A JACK device whose server went away stays listed, chosen but greyed and marked as
// unavailable until the program starts again; the other devices can still be chosen, and
// closing the dialog does not try it again nor report a second failure.
TEST_F(Preferences, DialogMarksADeviceWhoseServerWentAwayAsUnavailable)
{
    if (kDisplay.empty())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    audio.clear();
    audio.add(FakePortAudio::Device{"system", paJACK});
    audio.add(FakePortAudio::Device{"Speakers", paALSA});
    seed({{"firstUse", 0}, {"audiodevice", "system"}, {"audiodeviceapi", 22}});
    samplerapp::SamplerApplication app;
    app.loadPreferences();
    int32_t chosen = -1;
    engineOpcode(VE_ENGINE_AUDIODEVICE_GET, &chosen, nullptr, 0, 0, 0, 0.0f);
    ASSERT_EQ(chosen, 0);
    audio.jackServerGone = true;
    const size_t callsBefore = dialogs.calls().size();
    const int startsBefore = audio.startedStreams.load();

    std::map<std::string, std::vector<ShownItem>> menus;
    ASSERT_TRUE(runDialog([&](Gtk::Dialog& dialog) { menus = shownMenus(dialog); }));
    using Items = std::vector<ShownItem>;
    EXPECT_EQ(menus["Audio Device"], (Items{{"JACK system (unavailable until the program starts again)", false, true},
                                            {"ALSA Speakers", true, false}}));
    uint8_t playing = 1;
    engineOpcode(VE_ENGINE_AUDIO_ISPLAYING, &playing, nullptr, 0, 0, 0, 0.0f);
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(audio.startedStreams.load(), startsBefore) << "a start was tried";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<FakeCall> calls = dialogs.calls();
    for (size_t k = callsBefore; k < calls.size(); ++k)
        ADD_FAILURE() << "a box was shown: " << ::testing::PrintToString(calls[k].args);
}
