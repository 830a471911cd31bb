// The application's parts that need no display: menu registry and menu model, the action
// table, preference keys and the atomic write state files are saved with.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "../VNL/FakeDialogPrograms.h"
#include "saapp/Application.h"
#include "VNL/PlatformTools.h"
#include "saapp/SamplerApplication.h"

using namespace varnel;

namespace {

// Records each delegate action call in order; canQuit returns allowQuit so a test can refuse a
// quit, and Save as is always reported disabled.
struct RecordingDelegate : DelegateAdapter {
    RecordingDelegate() : DelegateAdapter("test", "1.0.0", "com.example.test") {}
    bool canQuit() override { return allowQuit; }
    void onOpen() override { calls.push_back("open"); }
    void onAbout() override { calls.push_back("about"); }
    bool isSaveAsEnabled() override { return false; }
    bool allowQuit = true;
    std::vector<std::string> calls;
};

TEST(AppActions, TableRoutesQueriesAndActionsAndRefusesUnknownPairs)
{
    auto* delegate = new RecordingDelegate;
    Application& app = Application::instance();
    app.setDelegate(delegate);
    int quits = 0;
    app.quitHandler = [&] {
        ++quits;
        // A quit asked for while one runs is ignored.
        app.dispatchAction("Application", "Quit", false);
    };

    EXPECT_TRUE(app.dispatchAction("File", "Open", false));
    EXPECT_TRUE(app.dispatchAction("Application", "About", false));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"open", "about"}));
    // Passing true only queries whether an action is enabled: Saveas is refused because
    // isSaveAsEnabled returns false, Open is accepted, and an unknown pair is refused. None of
    // these calls the delegate, so calls still holds two entries.
    EXPECT_FALSE(app.dispatchAction("File", "Saveas", true));
    EXPECT_TRUE(app.dispatchAction("File", "Open", true));
    EXPECT_FALSE(app.dispatchAction("File", "Close", false));
    EXPECT_EQ(delegate->calls.size(), 2u);

    // The handler dispatches Quit again from inside itself, yet quits ends at 1, so the nested
    // request did not reach the handler.
    EXPECT_TRUE(app.dispatchAction("Application", "Quit", false));
    EXPECT_EQ(quits, 1);
    // With canQuit false the known pair is still accepted (true), but quitHandler is not run and
    // quits stays 1.
    delegate->allowQuit = false;
    EXPECT_TRUE(app.dispatchAction("Application", "Quit", false));
    EXPECT_EQ(quits, 1);
    app.quitHandler = nullptr;
}

TEST(AppMenus, RegistryAndModelFollowTheDefaultItems)
{
    Application& app = Application::instance();
    int rebuilds = 0;
    app.menusChangedHandler = [&] { ++rebuilds; };
    app.addDefaultMenuItems();
    // One rebuild per item added: three Application items and three File items make six.
    EXPECT_EQ(rebuilds, 6);
    app.addMenuItem("File", "Open", 0);  // already there: no rebuild, but an id is used
    EXPECT_EQ(rebuilds, 6);
    app.addMenuItem("File", "Save all", 0);
    EXPECT_EQ(rebuilds, 7);
    app.menusChangedHandler = nullptr;

    const std::vector<Menu>& menus = app.menus();
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0].name, "Application");
    ASSERT_EQ(menus[1].items.size(), 4u);
    // The duplicate Open took an id without adding an item, so Save all, the fourth item, gets the
    // third item's id plus 2, not plus 1.
    EXPECT_EQ(menus[1].items[3].id, menus[1].items[2].id + 2);
    // The detailed name joins "win.", the menu and the item, with the space in "Save all" turned
    // into an underscore.
    EXPECT_EQ(Application::detailedActionName(menus[1].items[3]), "win.File.Save_all");

    // GLib must be initialised before the Gio menu model is built.
    Glib::init();
    Glib::RefPtr<Gio::Menu> model = app.buildMenuModel();
    ASSERT_EQ(model->get_n_items(), 2);
    auto labelOf = [](const Glib::RefPtr<Gio::MenuModel>& m, int i) {
        Glib::VariantBase v = m->get_item_attribute(i, Gio::MENU_ATTRIBUTE_LABEL, Glib::VARIANT_TYPE_STRING);
        return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(v).get();
    };
    EXPECT_EQ(labelOf(model, 1), "File");
    Glib::RefPtr<Gio::MenuModel> file = model->get_item_link(1, Gio::MENU_LINK_SUBMENU);
    ASSERT_TRUE(file);
    EXPECT_EQ(labelOf(file, 0), "Open...");
    EXPECT_EQ(labelOf(file, 1), "Save as...");
    EXPECT_EQ(labelOf(file, 2), "Save as default");
    Glib::RefPtr<Gio::MenuModel> application = model->get_item_link(0, Gio::MENU_LINK_SUBMENU);
    for (int i = 0; i < 3; ++i) {
        // Of the first three Application items, only the third (index 2) has an accel attribute;
        // the call gives back null for the others.
        GVariant* accel = g_menu_model_get_item_attribute_value(application->gobj(), i, "accel", G_VARIANT_TYPE_STRING);
        if (i == 2) {
            ASSERT_NE(accel, nullptr);
            EXPECT_STREQ(g_variant_get_string(accel, nullptr), "<Primary>q");
        } else {
            EXPECT_EQ(accel, nullptr) << i;
        }
        // A non-null attribute value is returned as a new reference, so it is released here.
        if (accel != nullptr)
            g_variant_unref(accel);
    }
}

TEST(AppPreferences, NamesAndKeys)
{
    // Device keys pad the index to two digits: 9 gives "mididevice09", while 10 needs no padding.
    EXPECT_EQ(samplerapp::preferencesName(), "Varnel/koravenix NUVASA");
    EXPECT_EQ(samplerapp::midiDeviceKey(0), "mididevice00");
    EXPECT_EQ(samplerapp::midiDeviceKey(9), "mididevice09");
    EXPECT_EQ(samplerapp::midiDeviceKey(10), "mididevice10");
}

// A full file system makes the write fail: the previous file stays whole, no temporary
// file is left behind and errno says why.
TEST(AppStateFiles, FailedWriteLeavesThePreviousFileIntact)
{
    std::string why;
    // Mounting below needs this step; when it fails, the test skips with the reason it reports.
    if (!enterPrivateMounts(why))
        GTEST_SKIP() << why;
    TempFolder folder;
    // A 64 KiB tmpfs holds the 1000-byte file but not the 1 MiB (1 << 20) write, which then fails
    // with ENOSPC.
    ASSERT_EQ(mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    const std::string path = folder / "state.ostinel";
    const std::string before(1000, 'a');
    ASSERT_TRUE(binFileExternalize(path, before.data(), before.size()));
    const std::string huge(1 << 20, 'b');
    // errno is cleared first so that a stale value cannot satisfy the check below.
    errno = 0;
    EXPECT_FALSE(binFileExternalize(path, huge.data(), huge.size()));
    // errno tells why, for the message to the user.
    EXPECT_EQ(errno, ENOSPC) << strerror(errno);
    EXPECT_EQ(readWholeFile(path), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    // Exactly one entry means only state.ostinel remains and any temporary file was removed.
    EXPECT_EQ(entries, 1u);
    // A folder in the way is not replaced.
    EXPECT_FALSE(binFileExternalize(folder.path(), before.data(), before.size()));
    // Detaching the mount here, before folder goes out of scope, leaves the folder itself to be
    // removed by TempFolder.
    umount2(folder.path().c_str(), MNT_DETACH);
}

}  // namespace
