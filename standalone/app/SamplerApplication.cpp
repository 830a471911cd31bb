#include "saapp/SamplerApplication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <nlohmann/json.hpp>

#include "VNL/Config.h"
#include "VNL/FileDialog.h"
#include "VNL/FileSaving.h"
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
    showInfoBox(nullptr, standaloneBoxTitle(), text);
}

// A failure the user has to act on: its box stays until the user closes it. Its number,
// to take it down should the failure end by itself.
uint64_t showFailure(const std::string& text)
{
    return showAlertBox(nullptr, standaloneBoxTitle(), text);
}

// A listed name, also when it fills its field without a terminator.
template <typename Entry>
std::string entryName(const Entry& entry)
{
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

// The listed device with this id, or null.
template <typename Entry>
const Entry* entryWithId(const std::vector<Entry>& entries, int32_t id)
{
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    return found != entries.end() ? &*found : nullptr;
}

// The id of the listed device with this name, or -1.
template <typename Entry>
int32_t idWithName(const std::vector<Entry>& entries, const std::string& name)
{
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return entryName(e) == name; });
    return found != entries.end() ? found->id : -1;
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

// Moves a preferences file that cannot be read out of the way under a name no earlier
// one has: path.malformed, then path.malformed.1, .2, ...; "" when it could not be moved.
std::string setAside(const std::string& path)
{
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = path + ".malformed" + (n == 0 ? std::string() : "." + std::to_string(n));
        struct stat info {};
        if (::lstat(aside.c_str(), &info) == 0)
            continue;
        return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
    }
    return {};
}

std::string audioStartFailure()
{
    std::vector<AudioDeviceListEntry> devices;
    listEngineEntries(VE_ENGINE_AUDIODEVICE_LIST, devices);
    if (devices.empty())
        return "No audio output device was found.";
    int32_t id = -1, rate = 0, block = 0;
    engine(VE_ENGINE_AUDIODEVICE_GET, &id);
    engine(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block);
    const AudioDeviceListEntry* device = entryWithId(devices, id);
    if (device == nullptr)
        return "No audio output device could be opened.";
    return "The audio output device " + entryName(*device) + " did not start at " + std::to_string(rate) + " Hz with " +
           std::to_string(block) + " frames per buffer.";
}

namespace {

// A key of ours whose value the preferences cannot read: numbers (a boolean reads as 0 or
// 1) and texts; "" when every key we read has a value of its kind.
std::string mistypedPreference(const nlohmann::json& prefs)
{
    static const char* const numbers[] = {"audiodeviceapi", "audiodevicestereopair", "nbmididevice",
                                          "samplerate", "buffersize", "firstUse"};
    static const char* const texts[] = {"audiodevice", "lastPath", "listingaudiodevices", "listingmididevices"};
    for (const char* key : numbers) {
        const auto found = prefs.find(key);
        if (found != prefs.end() && !found->is_number() && !found->is_boolean())
            return std::string("\"") + key + "\" is not a number";
    }
    for (const auto& [key, value] : prefs.items()) {
        const bool text = std::find_if(std::begin(texts), std::end(texts), [&](const char* k) { return key == k; }) !=
                              std::end(texts) ||
                          key.rfind("mididevice", 0) == 0;
        if (text && !value.is_string())
            return "\"" + key + "\" is not a text";
    }
    return {};
}

// Far more than the program ever writes there; a larger file is not read.
constexpr size_t kMaxPreferencesBytes = size_t(4) << 20;

// What makes the preferences file unusable: something else in its place (a folder, a
// FIFO), a file that cannot be read or is too large, a syntax error, no content at all, a
// value that is not an object or a key of ours with a value of another kind; "" for a
// usable file and for none.
std::string preferencesFileProblem(const std::string& path)
{
    std::string text;
    errno = 0;
    if (!readTextFile(path, text, kMaxPreferencesBytes)) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
            return {};  // none yet
        case EISDIR:
            return "it is a folder";
        case EINVAL:
            return "it is not a regular file";
        case EFBIG:
            return "it is larger than " + std::to_string(kMaxPreferencesBytes >> 20) + " MiB";
        default:
            return errno != 0 ? std::strerror(errno) : "it cannot be read";
        }
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return "the file is empty";
    try {
        const nlohmann::json prefs = nlohmann::json::parse(text);
        if (!prefs.is_object())
            return "not a preferences object";
        return mistypedPreference(prefs);
    } catch (const nlohmann::json::parse_error& e) {
        logError("preferences file: ", e.what());  // where, for whoever reads the log
        return "a syntax error";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

SamplerApplication::SamplerApplication() : prefsName(preferencesName()) {}

SamplerApplication::~SamplerApplication()
{
    m_audioWatch.disconnect();
}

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
    const std::string problem = preferencesFileProblem(prefsPath);
    const bool malformed = !problem.empty();
    if (malformed) {
        logError("preferences file is malformed, using defaults: ", prefsPath, " (", problem, ")");
        const std::string aside = setAside(prefsPath);
        if (aside.empty())
            logError("cannot move the malformed preferences file aside: ", prefsPath);
        showFailure("The preferences file " + prefsPath + " could not be read (" + problem +
                    "); default settings are used." +
                    (aside.empty() ? std::string() : "\nIt was kept as " + aside + "."));
    }

    std::string guard;
    if (getConfigString(prefsName, "listingaudiodevices", guard, CONFIG_LEVEL_USER)) {
        logWarning("Last audio devices listing failed or is not finished yet!");
        showFailure(std::string("Last audio devices listing failed or is not finished yet.\n") +
                    "Please update your drivers or try removing some audio devices.");
    } else {
        storeString("listingaudiodevices", "listing");
    }
    // Until the stored device is in use with its stored settings, this session's audio
    // setup is a fallback: a stored choice stays in the file for when the device is back.
    {
        std::string storedName;
        int storedValue = 0;
        m_audioFallback = getConfigString(prefsName, "audiodevice", storedName, CONFIG_LEVEL_USER) ||
                          getConfigInt(prefsName, "samplerate", storedValue, CONFIG_LEVEL_USER) ||
                          getConfigInt(prefsName, "buffersize", storedValue, CONFIG_LEVEL_USER);
    }
    if (listAudioDevices()) {
        int32_t id = audioDevices.front().id;
        bool storedFound = true;
        int api = -1;
        std::string name;
        getConfigInt(prefsName, "audiodeviceapi", api, CONFIG_LEVEL_USER);
        getConfigString(prefsName, "audiodevice", name, CONFIG_LEVEL_USER);
        if (!name.empty()) {
            auto found = std::find_if(audioDevices.begin(), audioDevices.end(), [&](const AudioDeviceListEntry& e) {
                return e.hostApiCode == api && name == e.name;
            });
            if (found != audioDevices.end()) {
                id = found->id;
            } else {
                logError("Device :", name, " is gone from this system, using default");
                storedFound = false;
            }
        }
        if (engine(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, id) == 0) {
            const int rate = readInt("samplerate", 48000, kMinSampleRate, kMaxSampleRate);
            const int block = readInt("buffersize", 512, kMinBufferSize, kMaxBufferSize);
            if (engine(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, block) != 0) {
                logError("cannot set this device to those settings");
            } else {
                const int pair = readInt("audiodevicestereopair", 0, 0, kMaxStereoPair);
                engine(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, pair);
                m_audioFallback = m_audioFallback && !storedFound;
            }
        }
    }
    m_startAudio = currentAudioSetup();
    removeStored("listingaudiodevices");

    if (getConfigString(prefsName, "listingmididevices", guard, CONFIG_LEVEL_USER)) {
        logWarning("Last MIDI devices listing failed or is not finished yet!");
        showFailure(std::string("Last MIDI devices listing failed or is not finished yet.\n") +
                    "Please update your drivers or try removing some MIDI devices.");
    } else {
        storeString("listingmididevices", "listing");
    }
    applyMIDIPreferences();
    removeStored("listingmididevices");
    tellUnwritable(false);

    startEngineOnce();

    // A malformed file is not a first use, and its warning stays on screen.
    int firstUse = 1;
    getConfigInt(prefsName, "firstUse", firstUse, CONFIG_LEVEL_USER);
    if (malformed) {
        storeInt("firstUse", 0);
    } else if (firstUse == 1 && infoBoxShowing()) {
        // What this start has to report (a state file that did not load, an audio or
        // listing failure) comes first: the notice waits for a quieter start.
        logInfo("the first-use notice is left for the next start");
    } else if (firstUse == 1 && !m_unwritable.empty()) {
        // It could not be stored as shown, so it would come at every start.
        logInfo("the first-use notice waits for preferences that can be written");
    } else if (firstUse == 1) {
        showMessage("This is the first time you are running this application. Please go to Preferences to set "
                    "your Audio and MIDI devices.");
        storeInt("firstUse", 0);
    }
    tellUnwritable(false);
    return true;
}

void SamplerApplication::noteWrite(bool written)
{
    if (!written && m_unwritable.empty())
        m_unwritable = errno != 0 ? std::strerror(errno) : "it cannot be written";
}

void SamplerApplication::storeInt(const char* key, int value)
{
    errno = 0;
    noteWrite(setConfigInt(prefsName, key, value, CONFIG_LEVEL_USER));
}

void SamplerApplication::storeString(const std::string& key, const std::string& value)
{
    errno = 0;
    noteWrite(setConfigString(prefsName, key, value, CONFIG_LEVEL_USER));
}

// A key that is not there needs no removal; one that stays is a failed write.
void SamplerApplication::removeStored(const char* key)
{
    errno = 0;
    if (removeConfigKey(prefsName, key, CONFIG_LEVEL_USER))
        return;
    const int why = errno;
    std::string value;
    if (getConfigString(prefsName, key, value, CONFIG_LEVEL_USER)) {
        errno = why;
        noteWrite(false);
    }
}

void SamplerApplication::tellUnwritable(bool wait)
{
    if (m_unwritable.empty() || m_toldUnwritable)
        return;
    m_toldUnwritable = true;
    const std::string path = getJSONPath(prefsName, CONFIG_LEVEL_USER);
    logError("cannot write preferences: ", path, " (", m_unwritable, ")");
    const std::string text = "The preferences cannot be saved to " + path + ": " + m_unwritable +
                             ".\nThe audio and MIDI settings will not be kept for the next start.";
    if (wait)
        showAlertBoxAndWait(standaloneBoxTitle(), text);
    else
        showFailure(text);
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
            else
                m_midiSlots.push_back(entry.id);
            logInfo("found a driver whose name matches the Ostinel product: ", entry.name);
        }
        if (!any) {
            const int32_t id = midiDevices.front().id;
            const int32_t result = engine(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, 1, 0);
            logInfo("did not find a driver whose name matches the Ostinel product: ", product,
                    " reverting to first available");
            if (result != 0)
                logError("cannot set MIDI device: ", id);
            else
                m_midiSlots.push_back(id);
        }
        return;
    }
    n = std::min(n, kMaxMIDIDevices);
    // A device that is gone, or an empty name, is stood in for by the first listed device
    // not in use yet, so each stored device keeps a place of its own.
    auto substitute = [&] {
        for (const MIDIDeviceListEntry& entry : midiDevices)
            if (std::find(m_midiSlots.begin(), m_midiSlots.end(), entry.id) == m_midiSlots.end())
                return entry.id;
        return midiDevices.front().id;
    };
    std::vector<std::string> names(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        // An absent key counts as an empty name.
        getConfigString(prefsName, midiDeviceKey(k), names[size_t(k)], CONFIG_LEVEL_USER);
    }
    // Stored devices that are present take their places first; the stand-ins then get
    // the devices left over.
    std::vector<int32_t> ids(static_cast<size_t>(n), -1);
    for (int k = 0; k < n; ++k) {
        const std::string& name = names[size_t(k)];
        if (name.empty())
            continue;
        auto found = std::find_if(midiDevices.begin(), midiDevices.end(),
                                  [&](const MIDIDeviceListEntry& e) { return name == e.name; });
        if (found != midiDevices.end() && std::find(ids.begin(), ids.end(), found->id) == ids.end())
            ids[size_t(k)] = found->id;
    }
    m_midiSlots.assign(ids.begin(), ids.end());
    for (int k = 0; k < n; ++k) {
        int32_t tag = 1;
        if (ids[size_t(k)] < 0) {
            if (!names[size_t(k)].empty()) {
                logError("Device :", names[size_t(k)], " is gone from this system, using default");
                tag = 0;
            }
            ids[size_t(k)] = substitute();
        }
        const int32_t id = ids[size_t(k)];
        const bool enabled = engine(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, 1, tag) == 0;
        if (!enabled)
            logError("cannot set midi device:", id, "  it is probably already in use.");
        m_midiSlots[size_t(k)] = enabled ? id : -1;
    }
}

SamplerApplication::AudioSetup SamplerApplication::currentAudioSetup()
{
    AudioSetup setup;
    engine(VE_ENGINE_AUDIODEVICE_GET, &setup.id);
    engine(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &setup.rate, &setup.block);
    engine(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &setup.pair);
    return setup;
}

bool SamplerApplication::savePreferences()
{
    m_audioWatch.disconnect();
    const AudioSetup audio = currentAudioSetup();
    // A fallback the user left as it was is not their choice: the stored one is kept.
    const bool keepStoredAudio = m_audioFallback && audio == m_startAudio;
    if (keepStoredAudio) {
        logInfo("the stored audio device was not in use: its preferences are kept");
    } else {
        std::string name;
        int api = -1;
        if (const AudioDeviceListEntry* found = entryWithId(audioDevices, audio.id)) {
            name = found->name;
            api = found->hostApiCode;
        } else {
            logError("Cannot find audio device name:", audio.id);
        }
        storeString("audiodevice", name);
        storeInt("audiodeviceapi", api);
        storeInt("audiodevicestereopair", audio.pair);
    }

    if (!listMIDIDevices())
        logError("error trying to get the MIDI Devices list before saving Preferences");
    saveMIDIDevices();
    if (!keepStoredAudio) {
        storeInt("samplerate", audio.rate);
        storeInt("buffersize", audio.block);
    }
    if (!m_unwritable.empty())
        logError("the preferences were not saved: ", getJSONPath(prefsName, CONFIG_LEVEL_USER), " (", m_unwritable,
                 ")");
    engine(VE_ENGINE_AUDIO_STOP);
    engine(VE_ENGINE_SHUTDOWN);
    // Told at quit only when this is the first write that failed; the program ends once
    // the user has read it.
    tellUnwritable(true);
    return true;
}

// The devices in use keep the places they were restored to at start, and devices chosen
// since follow them. A stand-in (tag 0) is not stored: its place keeps the name of the
// device it stands in for, moved along when places before it were given up.
void SamplerApplication::saveMIDIDevices()
{
    UsedMIDIDeviceList used;
    engine(VE_ENGINE_MIDIDEVICE_GETUSED, &used);
    std::vector<std::pair<int32_t, int32_t>> ordered;
    std::vector<int> fromPlace;
    for (size_t place = 0; place < m_midiSlots.size(); ++place) {
        auto device = std::find_if(used.begin(), used.end(), [&](const auto& u) { return u.first == m_midiSlots[place]; });
        if (device != used.end() && std::find(ordered.begin(), ordered.end(), *device) == ordered.end()) {
            ordered.push_back(*device);
            fromPlace.push_back(int(place));
        }
    }
    for (const auto& device : used) {
        if (std::find(ordered.begin(), ordered.end(), device) == ordered.end()) {
            ordered.push_back(device);
            fromPlace.push_back(-1);
        }
    }
    std::vector<std::string> storedNames(m_midiSlots.size());
    for (size_t place = 0; place < m_midiSlots.size(); ++place)
        getConfigString(prefsName, midiDeviceKey(int(place)), storedNames[place], CONFIG_LEVEL_USER);

    storeInt("nbmididevice", int(ordered.size()));
    for (size_t k = 0; k < ordered.size(); ++k) {
        const auto [id, tag] = ordered[k];
        if (tag == 0) {
            const int place = fromPlace[k];
            if (place >= 0 && size_t(place) != k)
                storeString(midiDeviceKey(int(k)), storedNames[size_t(place)]);
            continue;
        }
        const MIDIDeviceListEntry* entry = entryWithId(midiDevices, id);
        if (entry == nullptr) {
            // Nothing is stored for a device that is gone: its key keeps the name it had.
            logError("Cannot find midi device name:", id);
            continue;
        }
        storeString(midiDeviceKey(int(k)), entry->name);
    }
}

int32_t SamplerApplication::audioDeviceIdByName(const std::string& name) const
{
    return idWithName(audioDevices, name);
}

int32_t SamplerApplication::midiDeviceIdByName(const std::string& name) const
{
    return idWithName(midiDevices, name);
}

int32_t SamplerApplication::audioDeviceApiById(int32_t id) const
{
    const AudioDeviceListEntry* entry = entryWithId(audioDevices, id);
    return entry ? entry->hostApiCode : -1;
}

std::string SamplerApplication::midiDeviceNameById(int32_t id) const
{
    const MIDIDeviceListEntry* entry = entryWithId(midiDevices, id);
    return entry ? entryName(*entry) : std::string();
}

bool SamplerApplication::startEngineOnce()
{
    if (m_engineStarted) {
        logInfo("already init");
        return true;
    }
    std::string deadCause;
    if (engine(VE_ENGINE_AUDIO_START, &deadCause) != 0) {
        // The known text first, then what the start knows of the cause.
        const std::string cause = deadCause.empty() ? audioStartFailure() : "The audio device " + deadCause + ".";
        logError("audio did not start: ", cause);
        showFailure("Please check sample rate\n\n" + cause);
    }
    engine(VE_ENGINE_INSTRUMENT_ADD);
    engine(VE_ENGINE_INSTRUMENT_GUI_SHOW);
    m_engineStarted = true;
    // From now on the window stays live whatever the audio library does: starts and stops
    // are left to its thread, and their outcome comes through the check below.
    engine(VE_ENGINE_AUDIO_BACKGROUND, nullptr, nullptr, 1);
    // A stream that dies (its server went away) is noticed while the window is idle; one
    // that only stalled is started again once its server answers.
    m_audioWatch = Glib::signal_timeout().connect([this] {
        checkAudio();
        return true;
    }, kAudioCheckMs);
    return true;
}

namespace {
constexpr const char* kStoppedHead = "The audio device stopped: ";
}  // namespace

void SamplerApplication::showAudioBox(const std::string& head, const std::string& cause)
{
    // Whatever audio went through, an open Preferences offers what can start now.
    refreshPreferencesAudioDevices();
    withdrawBox(std::exchange(m_audioStoppedBox, 0));
    m_audioBoxHead = head;
    m_audioStoppedBox = showFailure(head + cause + ".");
}

void SamplerApplication::checkAudio()
{
    std::string cause, resumed;
    switch (engine(VE_ENGINE_AUDIO_CHECK, &cause, &resumed)) {
    case VE_RESULT_REFUSED:
        showAudioBox(kStoppedHead, cause);
        break;
    case VE_RESULT_AUDIO_START_STOP_REFUSED:
        // A start left to the audio library's thread failed.
        if (cause.empty())
            showAudioBox("The audio device could not start. ",
                         audioStartFailure() + " Choose another device or setting in Preferences");
        else
            showAudioBox("The audio device ", cause);
        break;
    case VE_RESULT_AUDIO_CAUSE_CHANGED:
        // The cause names the device and what became of it; a stop keeps its box's words.
        showAudioBox(m_audioBoxHead == kStoppedHead ? kStoppedHead : "The audio device ", cause);
        break;
    default:
        if (!resumed.empty()) {
            // The stop it told of is over: left up, it would be all the screen says about audio.
            withdrawBox(std::exchange(m_audioStoppedBox, 0));
            showMessage("The audio device " + resumed + " answers again: audio plays again.");
        }
    }
    showAudioStatus();
}

void SamplerApplication::showAudioStatus()
{
    std::string status;
    engine(VE_ENGINE_AUDIO_STATUS, &status);
    if (status == m_audioStatus)
        return;
    const auto& windows = Application::instance().windows();
    if (m_audioStatus.empty()) {
        m_plainTitles.clear();
        for (AppMainWindow* window : windows)
            m_plainTitles.push_back(window->window().get_title());
    }
    m_audioStatus = status;
    for (size_t i = 0; i < windows.size() && i < m_plainTitles.size(); ++i)
        windows[i]->setTitle(m_plainTitles[i] + (status.empty() ? "" : " (audio waits for " + status + ")"));
    if (!status.empty())
        logInfo("audio waits for ", status);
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
    // Whatever keeps the state from the file, the user is told where and why.
    auto fail = [&](const std::string& why) {
        showFailure("The state could not be saved to " + path + ": " + why + ".");
        return false;
    };
    ChunkLoan chunk;
    if (!chunk.ok) {
        logError("no state chunk to save to : ", path);
        return fail("the instrument gave no state");
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        logError("failed to create file : ", path);
        return fail(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    // Atomic, through the target of a symbolic link, keeping the file's mode: a file that
    // is there stays as it was when the new one cannot be written whole. Where only the
    // file itself may be written, it is written over, and a failure half way is said.
    const FileSave save = saveFile(path, chunk.data, size_t(chunk.size));
    if (save.outcome == FileSave::Saved) {
        if (save.inPlace)
            logInfo("saved over the file itself, its folder takes no new file: ", path);
        return true;
    }
    const std::string why = std::strerror(save.error);
    logError("failed to save chunk to : ", path, " (", why, save.inPlace ? ", writing over the file" : "", ")");
    if (save.outcome == FileSave::Damaged)
        return fail(why + ". The file may now be incomplete");
    return fail(why);
}

void SamplerApplication::onSaveFileChosen(std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    const std::string path = paths.front();
    // The next dialog starts where a state was saved, never in a folder a failed save named.
    if (saveChunkTo(path))
        storeString("lastPath", getParentFolder(path) + "/");
}

void SamplerApplication::onOpenFileChosen(std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    storeString("lastPath", getParentFolder(paths.front()) + "/");
    innerLoadChunk(paths.front());
}

bool SamplerApplication::innerLoadChunk(const std::string& path)
{
    if (!m_engineStarted) {
        logInfo("innerLoadChunk init Engine");
        startEngineOnce();
    }
    // Non-blocking, so a FIFO named as a state file cannot hang the program. A file that
    // cannot be loaded is reported to the user and the instrument keeps its state.
    const int probe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        const std::string why = std::strerror(errno);
        logError("load chunk cannot open file : ", path);
        SMPLModule::reportStateFileFailure(path, why);
        return false;
    }
    ::close(probe);
    std::vector<uint8_t> bytes;
    if (!SMPLModule::readStateFileOrReport(path, bytes)) {
        logError("load chunk cannot read file : ", path);
        return false;
    }
    if (engine(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, bytes.data(), nullptr, 0, 0, int32_t(bytes.size())) != 0) {
        logError("load chunk failed for file : ", path);
        SMPLModule::reportStateFileFailure(path, SMPLModule::kNotAState);
        return false;
    }
    return true;
}

bool SamplerApplication::saveDefaultState()
{
    const std::string path = defaultStatePath();
    if (path.empty()) {
        logError("cannot save the default state: no application support folder");
        showFailure("The default state could not be saved: the application support folder cannot be created.");
        return false;
    }
    return saveChunkTo(path);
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
    // The user quits: a notice still up goes with the program instead of holding its end
    // until it times out.
    closeShownBoxes();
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
