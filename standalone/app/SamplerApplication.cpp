#include "saapp/SamplerApplication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "VNL/Config.h"
#include "VNL/FileDialog.h"
#include "VNL/Folders.h"
#include "VNL/Log.h"
#include "VNL/PlatformTools.h"
#include "saengine/SMPLModule.h"

namespace varnel::samplerapp {

namespace {

int32_t engine(int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, int32_t i2 = 0,
               int32_t i3 = 0)
{
    return engineOpcode(opcode, p1, p2, i1, i2, i3, 0.0f);
}

// The engine lends its state chunk between CHUNK_SAVE and CHUNK_SAVE_END.
class ChunkLoan {
public:
    ChunkLoan() { ok = engine(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &data, &size) == 0 && data != nullptr && size > 0; }
    ~ChunkLoan()
    {
        if (ok)
            engine(VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END);
    }
    ChunkLoan(const ChunkLoan&) = delete;
    ChunkLoan& operator=(const ChunkLoan&) = delete;
    void* data = nullptr;
    int32_t size = 0;
    bool ok = false;
};

void showMessage(const std::string& text)
{
    showInfoBox(nullptr, productName(), text);
}

// A listed name, also when it fills its field without a terminator.
template <typename Entry>
std::string entryName(const Entry& entry)
{
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

}  // namespace

std::string midiDeviceKey(int n)
{
    return (n < 10 ? "mididevice0" : "mididevice") + std::to_string(n);
}

std::string productName()
{
    return standaloneDescriptor().product;
}

std::string preferencesName()
{
    return "Varnel/" + productName() + "SA";
}

std::string defaultStatePath()
{
    const std::string folder = getAppSupportPath(standaloneDescriptor().vendor, productName());
    if (folder.empty())
        return {};
    return folder + "/default.ostinel";
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size)
{
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeFully(fd, data, size) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

SamplerApplication::SamplerApplication() : prefsName(preferencesName()) {}

SamplerApplication::~SamplerApplication() = default;

int SamplerApplication::readInt(const char* key, int fallback, int low, int high)
{
    int value = fallback;
    getConfigInt(prefsName, key, value, CONFIG_LEVEL_USER);
    if (value < low || value > high) {
        const int held = std::clamp(value, low, high);
        logWarning("preference ", key, " out of range: ", value, ", using ", held);
        value = held;
    }
    return value;
}

bool SamplerApplication::listAudioDevices()
{
    bool failed = false;
    listEngineEntries(VE_ENGINE_AUDIODEVICE_LIST, audioDevices, &failed);
    if (failed)
        logError("cannot list audio devices!");
    for (AudioDeviceListEntry& entry : audioDevices)
        entry.name[sizeof entry.name - 1] = 0;
    return !audioDevices.empty();
}

// False only when the listing itself failed; no devices is a success.
bool SamplerApplication::listMIDIDevices()
{
    bool failed = false;
    listEngineEntries(VE_ENGINE_MIDIDEVICE_LIST, midiDevices, &failed);
    for (MIDIDeviceListEntry& entry : midiDevices)
        entry.name[sizeof entry.name - 1] = 0;
    return !failed;
}

bool SamplerApplication::loadPreferences()
{
    engine(VE_ENGINE_INITIALIZE);

    // A malformed file is outside data gone wrong: say so, keep it aside and start from
    // the defaults, so the file written at quit is whole again.
    const std::string prefsPath = getJSONPath(prefsName, CONFIG_LEVEL_USER);
    try {
        readJSON(prefsName, CONFIG_LEVEL_USER);
    } catch (const std::exception& e) {
        const std::string aside = prefsPath + ".malformed";
        logError("preferences file is malformed, using defaults: ", prefsPath, " (", e.what(), ")");
        ::rename(prefsPath.c_str(), aside.c_str());
        // Also on standard error: a later box shown at start replaces this one.
        const std::string text = "The preferences file " + prefsPath +
                                 " could not be read; default settings are used.\nThe file was kept as " + aside + ".";
        std::fprintf(stderr, "%s\n", text.c_str());
        showMessage(text);
    }

    std::string guard;
    if (getConfigString(prefsName, "listingaudiodevices", guard, CONFIG_LEVEL_USER)) {
        logWarning("Last audio devices listing failed or is not finished yet!");
        showMessage(std::string("Last audio devices listing failed or is not finished yet.\n") +
                    "Please update your drivers or try removing some audio devices.");
    } else {
        setConfigString(prefsName, "listingaudiodevices", "listing", CONFIG_LEVEL_USER);
    }
    if (listAudioDevices()) {
        int32_t id = audioDevices.front().id;
        int api = -1;
        std::string name;
        getConfigInt(prefsName, "audiodeviceapi", api, CONFIG_LEVEL_USER);
        getConfigString(prefsName, "audiodevice", name, CONFIG_LEVEL_USER);
        if (!name.empty()) {
            auto found = std::find_if(audioDevices.begin(), audioDevices.end(), [&](const AudioDeviceListEntry& e) {
                return e.hostApiCode == api && name == e.name;
            });
            if (found != audioDevices.end())
                id = found->id;
            else
                logError("Device :", name, " is gone from this system, using default");
        }
        if (engine(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, id) == 0) {
            const int rate = readInt("samplerate", 48000, kMinSampleRate, kMaxSampleRate);
            const int block = readInt("buffersize", 512, kMinBufferSize, kMaxBufferSize);
            if (engine(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, block) != 0) {
                logError("cannot set this device to those settings");
            } else {
                const int pair = readInt("audiodevicestereopair", 0, 0, kMaxStereoPair);
                engine(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, pair);
            }
        }
    }
    removeConfigKey(prefsName, "listingaudiodevices", CONFIG_LEVEL_USER);

    if (getConfigString(prefsName, "listingmididevices", guard, CONFIG_LEVEL_USER)) {
        logWarning("Last MIDI devices listing failed or is not finished yet!");
        showMessage(std::string("Last MIDI devices listing failed or is not finished yet.\n") +
                    "Please update your drivers or try removing some MIDI devices.");
    } else {
        setConfigString(prefsName, "listingmididevices", "listing", CONFIG_LEVEL_USER);
    }
    applyMIDIPreferences();
    removeConfigKey(prefsName, "listingmididevices", CONFIG_LEVEL_USER);

    startEngineOnce();

    int firstUse = 1;
    getConfigInt(prefsName, "firstUse", firstUse, CONFIG_LEVEL_USER);
    if (firstUse == 1) {
        showMessage("This is the first time you are running this application. Please go to Preferences to set "
                    "your Audio and MIDI devices.");
        setConfigInt(prefsName, "firstUse", 0, CONFIG_LEVEL_USER);
    }
    return true;
}

void SamplerApplication::applyMIDIPreferences()
{
    if (!listMIDIDevices()) {
        logError("cannot list MIDI devices!");
        return;
    }
    if (midiDevices.empty())
        return;
    int n = 0;
    if (!getConfigInt(prefsName, "nbmididevice", n, CONFIG_LEVEL_USER)) {
        const std::string product = productName();
        bool any = false;
        for (const MIDIDeviceListEntry& entry : midiDevices) {
            std::string name = entry.name;
            std::replace(name.begin(), name.end(), '-', ' ');
            std::replace(name.begin(), name.end(), '_', ' ');
            if (name.find(product) == std::string::npos)
                continue;
            any = true;
            if (engine(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, entry.id, 1, 1) != 0)
                logError("cannot set midi device:", entry.id);
            logInfo("found a driver whose name matches the Ostinel product: ", entry.name);
        }
        if (!any) {
            const int32_t id = midiDevices.front().id;
            const int32_t result = engine(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, 1, 0);
            logInfo("did not find a driver whose name matches the Ostinel product: ", product,
                    " reverting to first available");
            if (result != 0)
                logError("cannot set MIDI device: ", id);
        }
        return;
    }
    n = std::min(n, kMaxMIDIDevices);
    int32_t substitute = midiDevices.front().id;
    for (int k = 0; k < n; ++k) {
        // An absent key counts as an empty name.
        std::string name;
        getConfigString(prefsName, midiDeviceKey(k), name, CONFIG_LEVEL_USER);
        int32_t id = substitute;
        int32_t tag = 1;
        if (!name.empty()) {
            auto found = std::find_if(midiDevices.begin(), midiDevices.end(),
                                      [&](const MIDIDeviceListEntry& e) { return name == e.name; });
            if (found != midiDevices.end()) {
                id = found->id;
                substitute = id;
            } else {
                logError("Device :", name, " is gone from this system, using default");
                tag = 0;
            }
        }
        if (engine(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, 1, tag) != 0)
            logError("cannot set midi device:", id, "  it is probably already in use.");
    }
}

bool SamplerApplication::savePreferences()
{
    int32_t id = -1, rate = 48000, block = 512, pair = 0;
    engine(VE_ENGINE_AUDIODEVICE_GET, &id);
    engine(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block);
    engine(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair);
    std::string name;
    int api = -1;
    auto found = std::find_if(audioDevices.begin(), audioDevices.end(),
                              [&](const AudioDeviceListEntry& e) { return e.id == id; });
    if (found != audioDevices.end()) {
        name = found->name;
        api = found->hostApiCode;
    } else {
        logError("Cannot find audio device name:", id);
    }
    bool written = true;
    written &= setConfigString(prefsName, "audiodevice", name, CONFIG_LEVEL_USER);
    written &= setConfigInt(prefsName, "audiodeviceapi", api, CONFIG_LEVEL_USER);
    written &= setConfigInt(prefsName, "audiodevicestereopair", pair, CONFIG_LEVEL_USER);

    if (!listMIDIDevices())
        logError("error trying to get the MIDI Devices list before saving Preferences");
    UsedMIDIDeviceList used;
    engine(VE_ENGINE_MIDIDEVICE_GETUSED, &used);
    written &= setConfigInt(prefsName, "nbmididevice", int(used.size()), CONFIG_LEVEL_USER);
    for (size_t k = 0; k < used.size(); ++k) {
        auto entry = std::find_if(midiDevices.begin(), midiDevices.end(),
                                  [&](const MIDIDeviceListEntry& e) { return e.id == used[k].first; });
        if (entry == midiDevices.end()) {
            // Nothing is stored for a device that is gone: its key keeps the name it had.
            logError("Cannot find midi device name:", used[k].first);
            continue;
        }
        if (used[k].second != 0)
            written &= setConfigString(prefsName, midiDeviceKey(int(k)), entry->name, CONFIG_LEVEL_USER);
    }
    written &= setConfigInt(prefsName, "samplerate", rate, CONFIG_LEVEL_USER);
    written &= setConfigInt(prefsName, "buffersize", block, CONFIG_LEVEL_USER);
    if (!written) {
        const std::string path = getJSONPath(prefsName, CONFIG_LEVEL_USER);
        logError("cannot write preferences: ", path);
        std::fprintf(stderr, "cannot write preferences: %s\n", path.c_str());
    }
    engine(VE_ENGINE_AUDIO_STOP);
    engine(VE_ENGINE_SHUTDOWN);
    return true;
}

int32_t SamplerApplication::audioDeviceIdByName(const std::string& name) const
{
    for (const AudioDeviceListEntry& entry : audioDevices)
        if (entryName(entry) == name)
            return entry.id;
    return -1;
}

int32_t SamplerApplication::midiDeviceIdByName(const std::string& name) const
{
    for (const MIDIDeviceListEntry& entry : midiDevices)
        if (entryName(entry) == name)
            return entry.id;
    return -1;
}

int32_t SamplerApplication::audioDeviceApiById(int32_t id) const
{
    for (const AudioDeviceListEntry& entry : audioDevices)
        if (entry.id == id)
            return entry.hostApiCode;
    return -1;
}

std::string SamplerApplication::midiDeviceNameById(int32_t id) const
{
    for (const MIDIDeviceListEntry& entry : midiDevices)
        if (entry.id == id)
            return entryName(entry);
    return {};
}

bool SamplerApplication::startEngineOnce()
{
    if (m_engineStarted) {
        logInfo("already init");
        return true;
    }
    if (engine(VE_ENGINE_AUDIO_START) != 0)
        showInfoBox(nullptr, "init: Audio Engine Start Error", "Please check sample rate");
    engine(VE_ENGINE_INSTRUMENT_ADD);
    engine(VE_ENGINE_INSTRUMENT_GUI_SHOW);
    m_engineStarted = true;
    return true;
}

// ---- State files ----

void SamplerApplication::startFileDialog(const char* title, bool open)
{
    std::string lastPath;
    getConfigString(prefsName, "lastPath", lastPath, CONFIG_LEVEL_USER);
    if (open)
        m_onChosen = [this](std::vector<std::string>& paths) { onOpenFileChosen(paths); };
    else
        m_onChosen = [this](std::vector<std::string>& paths) { onSaveFileChosen(paths); };
    m_pendingRequest = std::make_unique<DialogHost>(DialogHost{m_fileDialogManager, m_onChosen});
    ::startFileDialog(title, "ostinel", lastPath, open, nullptr, m_pendingRequest.get(), 0, nullptr);
}

void SamplerApplication::saveStateAs()
{
    startFileDialog("Save ostinel file", false);
}

void SamplerApplication::openState()
{
    startFileDialog("Load ostinel file", true);
}

bool SamplerApplication::saveChunkTo(const std::string& path)
{
    ChunkLoan chunk;
    if (!chunk.ok)
        return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        logError("failed to create file : ", path);
        return false;
    }
    if (!writeFileAtomically(path, chunk.data, size_t(chunk.size))) {
        logError("failed to save chunk to : ", path);
        return false;
    }
    return true;
}

void SamplerApplication::onSaveFileChosen(std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    const std::string path = paths.front();
    setConfigString(prefsName, "lastPath", getParentFolder(path) + "/", CONFIG_LEVEL_USER);
    saveChunkTo(path);
}

void SamplerApplication::onOpenFileChosen(std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    setConfigString(prefsName, "lastPath", getParentFolder(paths.front()) + "/", CONFIG_LEVEL_USER);
    innerLoadChunk(paths.front());
}

bool SamplerApplication::innerLoadChunk(const std::string& path)
{
    if (!m_engineStarted) {
        logInfo("innerLoadChunk init Engine");
        startEngineOnce();
    }
    // Non-blocking, so a FIFO named as a state file cannot hang the program.
    const int probe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        logError("load chunk cannot open file : ", path);
        return false;
    }
    ::close(probe);
    std::vector<uint8_t> bytes;
    if (!SMPLModule::readStateFile(path, bytes) || bytes.empty()) {
        logError("load chunk cannot read file : ", path);
        return false;
    }
    if (engine(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, bytes.data(), nullptr, 0, 0, int32_t(bytes.size())) != 0) {
        logError("load chunk failed for file : ", path);
        return false;
    }
    return true;
}

bool SamplerApplication::saveDefaultState()
{
    const std::string path = defaultStatePath();
    if (path.empty()) {
        logError("cannot save the default state: no application support folder");
        showMessage("The default state could not be saved: the application support folder cannot be created.");
        return false;
    }
    if (!saveChunkTo(path)) {
        showMessage("The default state could not be saved to " + path + ".");
        return false;
    }
    return true;
}

bool SamplerApplication::loadDefaultState()
{
    const std::string path = defaultStatePath();
    if (path.empty() || !fileExists(path))
        return false;
    std::vector<uint8_t> bytes;
    if (!SMPLModule::readStateFile(path, bytes))
        return false;
    if (!bytes.empty())
        engine(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, bytes.data(), nullptr, 0, 0, int32_t(bytes.size()));
    return true;
}

}  // namespace varnel::samplerapp

namespace varnel {

MyApplication::MyApplication()
    : DelegateAdapter("simple_standalone", "1.0.0", "com.varnel.koravenix-nuva-standalone")
{
}

void MyApplication::onStartup()
{
    sampler = new samplerapp::SamplerApplication();
    sampler->loadPreferences();
}

void MyApplication::onShutdown()
{
    if (sampler == nullptr)
        return;
    sampler->savePreferences();
    delete sampler;
    sampler = nullptr;
}

void MyApplication::onAbout()
{
    runAboutBox();
}

void MyApplication::onPreferences()
{
    runPreferencesDialog();
}

void MyApplication::onOpen()
{
    if (sampler != nullptr)
        sampler->openState();
}

void MyApplication::onSaveAs()
{
    if (sampler != nullptr)
        sampler->saveStateAs();
}

void MyApplication::onSaveAsDefault()
{
    if (sampler != nullptr)
        sampler->saveDefaultState();
}

void MyApplication::setFileDialogManager(PFileDialogManager* manager)
{
    if (sampler != nullptr)
        sampler->setFileDialogManager(manager);
}

void MyApplication::onWindowClosed(MainWindow* window)
{
    Application::instance().removeWindow(window);
}

}  // namespace varnel
