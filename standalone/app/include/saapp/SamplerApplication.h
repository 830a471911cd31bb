// The standalone program's state: the device lists read from the engine, the preferences
// it keeps between runs, the engine's start-up, and the state files the menu saves and
// opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VNL/MessageBox.h"
#include "saapp/Application.h"
#include "saengine/EngineManager.h"

namespace varnel::samplerapp {

// Valid ranges the stored settings are held to when they are read.
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 384000;
inline constexpr int kMinBufferSize = 16;
inline constexpr int kMaxBufferSize = 8192;
inline constexpr int kMaxStereoPair = 63;
inline constexpr int kMaxMIDIDevices = 256;
// How often the main loop asks whether the audio stream still plays.
inline constexpr unsigned kAudioCheckMs = 500;

// A device or value list in the engine's two steps: the count, then that many entries.
// False (and out empty) when the count fails or is 0; listFailed tells a failed listing.
template <typename Entry>
bool listEngineEntries(int32_t opcode, std::vector<Entry>& out, bool* listFailed = nullptr)
{
    out.clear();
    int32_t count = 0;
    if (engineOpcode(opcode, nullptr, &count, 0, 0, 0, 0.0f) != 0 || count <= 0)
        return false;
    out.assign(size_t(count), Entry{});
    int32_t listed = count;
    if (engineOpcode(opcode, out.data(), &listed, count, 0, 0, 0.0f) != 0) {
        out.clear();
        if (listFailed != nullptr)
            *listFailed = true;
        return false;
    }
    out.resize(size_t(listed < 0 ? 0 : (listed > count ? count : listed)));
    return true;
}

// The configuration key of the n-th stored MIDI device.
std::string midiDeviceKey(int n);
// The product's display name and the preferences' configuration name.
std::string productName();
std::string preferencesName();
// home/.config/Varnel/<product>/default.ostinel; "" without an application-support folder.
std::string defaultStatePath();
// Why audio did not start, in a sentence for the user: the device and the settings it did
// not start with, or that there is no device.
std::string audioStartFailure();

class SamplerApplication {
public:
    SamplerApplication();
    virtual ~SamplerApplication();

    bool loadPreferences();
    bool savePreferences();
    bool startEngineOnce();
    // Asks the engine whether its audio stream died; when it did, the user is told (the
    // box stays until closed). A stalled stream that plays again takes its box down and
    // says so. Runs on a main-loop timer once the engine has started.
    void checkAudio();
    // Says in the main windows' titles what audio waits for while a call into the audio
    // library does not return.
    void showAudioStatus();
    void showAudioBox(const std::string& head, const std::string& cause);
    bool engineStarted() const { return m_engineStarted; }

    void saveStateAs();
    void openState();
    bool saveDefaultState();
    void onSaveFileChosen(std::vector<std::string>& paths);
    void onOpenFileChosen(std::vector<std::string>& paths);
    bool innerLoadChunk(const std::string& path);
    bool loadDefaultState();
    // Writes the engine's state chunk to path; false (logged, and shown to the user with
    // the reason) when it could not be saved.
    bool saveChunkTo(const std::string& path);

    void setFileDialogManager(PFileDialogManager* manager) { m_fileDialogManager = manager; }
    PFileDialogManager* fileDialogManager() const { return m_fileDialogManager; }

    // Lookups in the kept device lists: -1 for an id or type not found, "" for a name.
    int32_t audioDeviceIdByName(const std::string& name) const;
    int32_t midiDeviceIdByName(const std::string& name) const;
    int32_t audioDeviceApiById(int32_t id) const;
    std::string midiDeviceNameById(int32_t id) const;

    std::vector<AudioDeviceListEntry> audioDevices;
    std::vector<MIDIDeviceListEntry> midiDevices;
    std::string prefsName;

private:
    void startFileDialog(const char* title, bool open);
    bool listAudioDevices();
    bool listMIDIDevices();
    void applyMIDIPreferences();
    void saveMIDIDevices();
    int readInt(const char* key, int fallback, int low, int high);
    // Changes to the preferences file; a change that does not reach it is noted with why.
    void storeInt(const char* key, int value);
    void storeString(const std::string& key, const std::string& value);
    void removeStored(const char* key);
    void noteWrite(bool written);
    // Tells the user, once per run, that the preferences cannot be written, with the path
    // and why; wait keeps the program until the box is closed (at quit).
    void tellUnwritable(bool wait);

    // The audio device and settings in use; where the engine has none, id -1 and the
    // default settings.
    struct AudioSetup {
        int32_t id = -1, rate = 48000, block = 512, pair = 0;
        bool operator==(const AudioSetup&) const = default;
    };
    static AudioSetup currentAudioSetup();

    bool m_engineStarted = false;
    sigc::connection m_audioWatch;
    uint64_t m_audioStoppedBox = 0;  // the box saying audio stopped, for when it plays again
    std::string m_audioBoxHead;      // how that box begins, for when its cause changes
    std::string m_audioStatus;       // what the window titles say audio waits for
    std::vector<std::string> m_plainTitles;  // the titles without it
    // The MIDI devices enabled at start, by the place they are stored at (-1 where none
    // could be enabled).
    std::vector<int32_t> m_midiSlots;
    bool m_audioFallback = false;
    std::string m_unwritable;  // why the first failed write failed; "" while none has
    bool m_toldUnwritable = false;
    AudioSetup m_startAudio;
    PFileDialogManager* m_fileDialogManager = nullptr;
    std::unique_ptr<DialogHost> m_pendingRequest;
    PFileDialogManager::Callback m_onChosen;
};

}  // namespace varnel::samplerapp

namespace varnel {

class MyApplication : public DelegateAdapter, public WindowListenerAdapter {
public:
    MyApplication();
    void onStartup() override;
    void onShutdown() override;
    void onAbout() override;
    void onPreferences() override;
    void onOpen() override;
    void onSaveAs() override;
    void onSaveAsDefault() override;
    void setFileDialogManager(PFileDialogManager* manager) override;
    WindowListenerAdapter* windowListener() override { return this; }
    void onWindowClosed(MainWindow* window) override;

    samplerapp::SamplerApplication* sampler = nullptr;
};

// Modal dialogs of the Application menu.
void runAboutBox();
void runPreferencesDialog();
// An open Preferences marks the audio devices that can no longer start (their server went
// away since it opened).
void refreshPreferencesAudioDevices();
// The preferences dialog's choices, each taking the item's device id or value and whether
// the item is now active: a MIDI device is enabled or disabled, the other choices act only
// when their item became active.
void preferencesMIDIDeviceToggled(int32_t id, bool active);
void preferencesAudioDeviceChosen(int32_t id, bool active);
void preferencesSampleRateChosen(int32_t rate, bool active);
void preferencesBufferSizeChosen(int32_t size, bool active);
// The current output pair when the current audio device has id 0, else 0.
int32_t preferencesCurrentOutputPair();
void preferencesSetOutputPairZero();
inline constexpr int kStandaloneBuildNumber = 2124;
inline constexpr const char* kAboutComments =
    "This version number is for the standalone application,\nnot the product!\nSee settings tab for specific details.";

}  // namespace varnel
