// The Application menu's modal dialogs: About and Audio/MIDI Preferences. The preferences
// dialog sends every choice to the engine at once; the choices reach the preferences file
// at quit.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "saapp/SamplerApplication.h"

namespace varnel {

namespace {

int32_t engine(int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, int32_t i2 = 0,
               int32_t i3 = 0)
{
    return engineOpcode(opcode, p1, p2, i1, i2, i3, 0.0f);
}

// A device whose server went away stays listed, but cannot be chosen.
constexpr const char* kUnavailableSuffix = " (unavailable until the program starts again)";
// What an empty menu shows instead of an empty pop-up.
constexpr const char* kNoMIDIDevice = "No MIDI device was found";
constexpr const char* kNoAudioDevice = "No audio device was found";
constexpr const char* kNoRateWithoutDevice = "No sample rate: no audio device was found";
constexpr const char* kNoRate = "No sample rate: the audio device accepts none";
constexpr const char* kNoSizeWithoutDevice = "No buffer size: no audio device was found";
constexpr const char* kNoSize = "No buffer size: the audio device offers none";

const char* hostApiPrefix(int32_t type)
{
    switch (type) {
    case 20: return "ALSA ";
    case 21: return "PulseAudio ";
    case 22: return "JACK ";
    default: return "something ";
    }
}

bool audioPlaying()
{
    uint8_t playing = 0;
    engine(VE_ENGINE_AUDIO_ISPLAYING, &playing);
    return playing != 0;
}

// Audio stops before an audio choice is sent, which the engine refuses while audio plays:
// the dialog stopped it when it opened, but a stalled device that answers again meanwhile
// starts it by itself. Closing the dialog starts it again.
void stopAudioForChoice()
{
    if (audioPlaying())
        engine(VE_ENGINE_AUDIO_STOP);
}

// A chosen rate (or block size); the other setting stays as the engine has it.
void applySetting(int32_t value, bool isRate)
{
    stopAudioForChoice();
    int32_t rate = 0, block = 0;
    engine(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block);
    engine(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, isRate ? value : rate, isRate ? block : value);
}

class PreferencesDialog;
// The dialog while it runs; it is modal, so there is one at most.
PreferencesDialog* s_openDialog = nullptr;

class PreferencesDialog {
public:
    PreferencesDialog()
    {
        m_restartAudio = audioPlaying();
        if (m_restartAudio)
            engine(VE_ENGINE_AUDIO_STOP);
        else
            m_restartAudio = true;
    }

    ~PreferencesDialog()
    {
        if (!m_restartAudio)
            return;
        int32_t device = -1;
        engine(VE_ENGINE_AUDIODEVICE_GET, &device);
        // The menu said so already: its server went away and it cannot start.
        if (m_unavailable.count(device) != 0)
            return;
        // Its stalled device answered while the dialog was open, and nothing was changed
        // since: audio plays.
        if (audioPlaying())
            return;
        // Its stalled device has not answered yet: audio starts by itself when it does, as
        // the stop's box said; a start now would meet the stalled server.
        uint8_t waiting = 0;
        engine(VE_ENGINE_AUDIO_WAITING, &waiting);
        if (waiting != 0)
            return;
        // A chosen device that does not start would leave the user without sound and word.
        // The start itself runs on the audio library's thread: a failure there is told by the
        // program's audio check; a start refused here is told now, with its cause when the
        // settings are not what is wrong.
        std::string cause;
        if (engine(VE_ENGINE_AUDIO_START, &cause) != VE_RESULT_OK && device >= 0)
            showAlertBox(nullptr, standaloneBoxTitle(),
                         cause.empty() ? "The audio device could not start. " + samplerapp::audioStartFailure() +
                                             " Choose another device or setting in Preferences."
                                       : "The audio device " + cause + ".");
    }

    PreferencesDialog(const PreferencesDialog&) = delete;
    PreferencesDialog& operator=(const PreferencesDialog&) = delete;

    void run()
    {
        Gtk::Dialog dialog("Audio/MIDI Preferences", true);
        Gtk::Box* area = dialog.get_content_area();
        area->set_margin_start(10);
        area->set_margin_end(10);
        area->set_margin_top(10);
        area->set_margin_bottom(10);
        buildMIDIMenu();
        buildAudioMenu();
        buildRateMenu();
        buildSizeMenu();
        Gtk::MenuButton midi, audio, rate, size;
        const std::pair<Gtk::MenuButton*, std::pair<const char*, Gtk::Menu*>> buttons[] = {
            {&midi, {"MIDI Devices", &m_midiMenu}},
            {&audio, {"Audio Device", &m_audioMenu}},
            {&rate, {"Sample Rate", &m_rateMenu}},
            {&size, {"Buffer Size", &m_sizeMenu}},
        };
        for (const auto& [button, spec] : buttons) {
            button->set_label(spec.first);
            button->set_popup(*spec.second);
            area->pack_start(*button, Gtk::PACK_EXPAND_PADDING, 10);
            button->show();
        }
        dialog.add_button("OK", 32);
        s_openDialog = this;
        dialog.run();
        s_openDialog = nullptr;
    }

    // Marks the listed audio devices that became unavailable since the menu was built.
    void refreshAudioDevices()
    {
        std::vector<AudioDeviceListEntry> devices;
        if (!samplerapp::listEngineEntries(VE_ENGINE_AUDIODEVICE_LIST, devices))
            return;
        for (const AudioDeviceListEntry& entry : devices) {
            const auto item = m_audioItemOf.find(entry.id);
            if (entry.unavailable == 0 || item == m_audioItemOf.end() || m_unavailable.count(entry.id) != 0)
                continue;
            m_unavailable.insert(entry.id);
            item->second->set_label(item->second->get_label() + kUnavailableSuffix);
            item->second->set_sensitive(false);
        }
    }

private:
    // An empty menu shows one greyed item that tells why it is empty.
    static void showEmpty(Gtk::Menu& menu, std::unique_ptr<Gtk::MenuItem>& placeholder, const char* why)
    {
        placeholder = std::make_unique<Gtk::MenuItem>(why);
        placeholder->set_sensitive(false);
        menu.append(*placeholder);
        menu.show_all();
    }

    void buildMIDIMenu()
    {
        int32_t count = 0;
        UsedMIDIDeviceList used;
        std::vector<MIDIDeviceListEntry> devices;
        bool listed = engine(VE_ENGINE_MIDIDEVICE_LIST, nullptr, &count) == 0 && count > 0;
        if (listed) {
            engine(VE_ENGINE_MIDIDEVICE_GETUSED, &used);
            listed = samplerapp::listEngineEntries(VE_ENGINE_MIDIDEVICE_LIST, devices) && !devices.empty();
        }
        if (!listed) {
            showEmpty(m_midiMenu, m_midiEmpty, kNoMIDIDevice);
            return;
        }
        for (MIDIDeviceListEntry& entry : devices) {
            entry.name[sizeof entry.name - 1] = 0;
            auto item = std::make_unique<Gtk::CheckMenuItem>(entry.name);
            bool active = false;
            for (const auto& device : used)
                active = active || device.first == entry.id;
            item->set_active(active);
            const int32_t id = entry.id;
            Gtk::CheckMenuItem* raw = item.get();
            item->signal_toggled().connect([raw, id] { preferencesMIDIDeviceToggled(id, raw->get_active()); });
            m_midiMenu.append(*item);
            m_midiItems.push_back(std::move(item));
        }
        m_midiMenu.show_all();
    }

    void buildAudioMenu()
    {
        std::vector<AudioDeviceListEntry> devices;
        int32_t current = -1;
        int32_t count = 0;
        bool listed = engine(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count) == 0 && count > 0;
        if (listed) {
            engine(VE_ENGINE_AUDIODEVICE_GET, &current);
            listed = samplerapp::listEngineEntries(VE_ENGINE_AUDIODEVICE_LIST, devices) && !devices.empty();
        }
        if (!listed) {
            showEmpty(m_audioMenu, m_audioEmpty, kNoAudioDevice);
            return;
        }
        Gtk::RadioMenuItem::Group group;
        for (AudioDeviceListEntry& entry : devices) {
            entry.name[sizeof entry.name - 1] = 0;
            std::string label = hostApiPrefix(entry.hostApiCode) + std::string(entry.name);
            if (entry.unavailable != 0) {
                label += kUnavailableSuffix;
                m_unavailable.insert(entry.id);
            }
            auto item = std::make_unique<Gtk::RadioMenuItem>(group, label);
            item->set_active(entry.id == current);
            item->set_sensitive(entry.unavailable == 0);
            const int32_t id = entry.id;
            Gtk::RadioMenuItem* raw = item.get();
            item->signal_toggled().connect([this, raw, id] {
                if (!raw->get_active())
                    return;
                preferencesAudioDeviceChosen(id, true);
                buildRateMenu();
                buildSizeMenu();
            });
            m_audioMenu.append(*item);
            m_audioItemOf[id] = item.get();
            m_audioItems.push_back(std::move(item));
        }
        m_audioMenu.show_all();
    }

    // Rate (or block size) menu from the current device's list; a choice keeps the other
    // setting as the engine has it.
    void buildSettingMenu(Gtk::Menu& menu, std::vector<std::unique_ptr<Gtk::RadioMenuItem>>& items,
                          std::unique_ptr<Gtk::MenuItem>& placeholder, int32_t opcode, bool isRate)
    {
        for (auto& item : items)
            menu.remove(*item);
        items.clear();
        if (placeholder) {
            menu.remove(*placeholder);
            placeholder.reset();
        }
        std::vector<int32_t> values;
        int32_t count = 0;
        int32_t rate = 0, block = 0;
        bool listed = engine(opcode, nullptr, &count) == 0 && count > 0;
        if (listed) {
            engine(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block);
            listed = samplerapp::listEngineEntries(opcode, values) && !values.empty();
        }
        if (!listed) {
            int32_t device = -1;
            engine(VE_ENGINE_AUDIODEVICE_GET, &device);
            const bool noDevice = device < 0;
            showEmpty(menu, placeholder,
                      isRate ? (noDevice ? kNoRateWithoutDevice : kNoRate) : (noDevice ? kNoSizeWithoutDevice : kNoSize));
            return;
        }
        Gtk::RadioMenuItem::Group group;
        for (const int32_t value : values) {
            const std::string label = std::to_string(value) + (isRate ? " Hz" : "");
            auto item = std::make_unique<Gtk::RadioMenuItem>(group, label);
            item->set_active(value == (isRate ? rate : block));
            Gtk::RadioMenuItem* raw = item.get();
            item->signal_toggled().connect([raw, value, isRate] {
                if (isRate)
                    preferencesSampleRateChosen(value, raw->get_active());
                else
                    preferencesBufferSizeChosen(value, raw->get_active());
            });
            menu.append(*item);
            items.push_back(std::move(item));
        }
        menu.show_all();
    }

    void buildRateMenu()
    {
        buildSettingMenu(m_rateMenu, m_rateItems, m_rateEmpty, VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, true);
    }
    void buildSizeMenu()
    {
        buildSettingMenu(m_sizeMenu, m_sizeItems, m_sizeEmpty, VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, false);
    }

    std::vector<std::unique_ptr<Gtk::CheckMenuItem>> m_midiItems;
    std::vector<std::unique_ptr<Gtk::RadioMenuItem>> m_audioItems;
    std::vector<std::unique_ptr<Gtk::RadioMenuItem>> m_rateItems;
    std::vector<std::unique_ptr<Gtk::RadioMenuItem>> m_sizeItems;
    // The greyed item of a menu that is empty, one per menu.
    std::unique_ptr<Gtk::MenuItem> m_midiEmpty, m_audioEmpty, m_rateEmpty, m_sizeEmpty;
    // Listed audio devices that cannot start until the program starts again.
    std::set<int32_t> m_unavailable;
    std::map<int32_t, Gtk::RadioMenuItem*> m_audioItemOf;
    bool m_restartAudio = false;
    Gtk::Menu m_midiMenu, m_audioMenu, m_rateMenu, m_sizeMenu;
};

}  // namespace

void preferencesMIDIDeviceToggled(int32_t id, bool active)
{
    engine(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, active ? 1 : -1, 1);
}

void preferencesAudioDeviceChosen(int32_t id, bool active)
{
    if (!active)
        return;
    stopAudioForChoice();
    engine(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, id);
}

void preferencesSampleRateChosen(int32_t rate, bool active)
{
    if (active)
        applySetting(rate, true);
}

void preferencesBufferSizeChosen(int32_t size, bool active)
{
    if (active)
        applySetting(size, false);
}

int32_t preferencesCurrentOutputPair()
{
    int32_t id = -1, pair = 0;
    engine(VE_ENGINE_AUDIODEVICE_GET, &id);
    if (id == 0)
        engine(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair);
    return pair;
}

void preferencesSetOutputPairZero()
{
    engine(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0);
}

void refreshPreferencesAudioDevices()
{
    if (s_openDialog != nullptr)
        s_openDialog->refreshAudioDevices();
}

void runPreferencesDialog()
{
    PreferencesDialog dialog;
    dialog.run();
}

void runAboutBox()
{
    Gtk::AboutDialog about;
    about.set_version(std::to_string(kStandaloneBuildNumber));
    about.set_program_name(standaloneDescriptor().product);
    about.set_comments(kAboutComments);
    about.set_copyright(std::string("Copyright ") + standaloneDescriptor().vendor);
    about.run();
}

}  // namespace varnel
