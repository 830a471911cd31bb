// Engine instance: loading the product, creating and preparing the instrument, the
// parameter slots, the audio settings and the records the front-ends ask for.
#include "StandinEngine.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "Editor.h"
#include "VNL/Log.h"
#include "VNL/PlatformTools.h"
#include "ostinel/RecordText.h"

namespace standin {

using namespace varnel::EnginePluginSDK;

// The engine plug-in library, reached only through its four exports.
class PluginLibrary {
public:
    using GetNum = int32_t (*)();
    using FillInfo = int32_t (*)(int32_t, void*);
    using NewInstance = PluginRecord* (*)(const char*, PluginHostCallback*);
    using DeleteInstance = void (*)(PluginRecord*);

    // Unloads only a library that was opened; ~Engine deletes the instrument record in its body,
    // before this member is destroyed, so the record never outlives its code.
    ~PluginLibrary()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }

    // why names the file and, where the loader refused it, the loader's own reason.
    bool open(const std::string& path, std::string& why)
    {
        const std::string library = "the engine plug-in library " + path;
        struct stat st{};
        if (stat(path.c_str(), &st) != 0) {
            // errno is read straight after stat: ENOENT reads "does not exist", any other error
            // gives its strerror text.
            why = library + (errno == ENOENT ? " does not exist" : " cannot be read: " + std::string(strerror(errno)));
            return false;
        }
        // Never opened otherwise: a FIFO would hold the caller.
        if (!S_ISREG(st.st_mode)) {
            why = library + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
            return false;
        }
        // RTLD_NOW resolves every symbol now, so an unresolved dependency fails here instead of in
        // a later call; RTLD_LOCAL keeps its symbols from other libraries.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            why = library + " could not be loaded: " + loaderReason(path, "no reason given");
            return false;
        }
        getNum = reinterpret_cast<GetNum>(dlsym(m_handle, "getNumLumoPlugins"));
        fillInfo = reinterpret_cast<FillInfo>(dlsym(m_handle, "fillLumoPluginInfo"));
        newInstance = reinterpret_cast<NewInstance>(dlsym(m_handle, "newInstance"));
        deleteInstance = reinterpret_cast<DeleteInstance>(dlsym(m_handle, "deleteInstance"));
        // On failure the handle stays open and is closed by the destructor.
        if (getNum == nullptr || fillInfo == nullptr || newInstance == nullptr || deleteInstance == nullptr) {
            why = library + " lacks the engine plug-in exports";
            return false;
        }
        return true;
    }

    GetNum getNum = nullptr;
    FillInfo fillInfo = nullptr;
    NewInstance newInstance = nullptr;
    DeleteInstance deleteInstance = nullptr;

private:
    void* m_handle = nullptr;
};

namespace {

constexpr size_t kPluginInfoSize = 4096;  // at least the 1,572 bytes the library fills
// An 8-byte lead plus 32 bytes per entry, the same layout the value snapshot in
// buildParameterSlots is read with.
constexpr size_t kEventListSize = 8 + 32 * ostinel::kMaxEngineEvents;
constexpr size_t kParameterBlockSize = 32768;
constexpr size_t kTextBlockSize = 32 + 32256;
constexpr size_t kSysexBlockSize = 32 + 4096 + 1536;
// Each tag is copied into the first 4 bytes of its shared block before that block is registered.
constexpr int32_t kBlockParameters = 0x30D1;
constexpr int32_t kBlockRouting = 0x30D3;
constexpr int32_t kBlockText = 0x7E87;
constexpr int32_t kBlockSysex = 0x5158;
constexpr int32_t kGlobalOptionBase = 0x10000;
constexpr int32_t kOptionProgramChange = 17;

// The six instance settings as the host sees them.
ParameterInfo settingInfo(int setting)
{
    // Settings 0 to 5; any other index falls to the last case. The low-pass cutoff's minimum and
    // default are -1, the negative value setAudioSettings treats as left to the engine.
    switch (setting) {
    case 0: {
        ParameterInfo p("Rate Index", ParameterInfo::Stepped, 1, 0, 0.0f, 2.0f, 0.0f);
        return p;
    }
    case 1: return ParameterInfo("High-Pass Cutoff", ParameterInfo::Continuous, 1, 0, 0.0f, 1000.0f, 5.0f);
    case 2: return ParameterInfo("Low-Pass Cutoff", ParameterInfo::Continuous, 1, 0, -1.0f, 96000.0f, -1.0f);
    case 3: return ParameterInfo("Fine Tune", ParameterInfo::Continuous, 1, 0, -100.0f, 100.0f, 0.0f);
    case 4: return ParameterInfo("Output Filter", ParameterInfo::Stepped, 1, 0, 0.0f, 6.0f, 0.0f);
    default: return ParameterInfo("Resampler Quality", ParameterInfo::Stepped, 1, 0, 0.0f, 10.0f, 0.0f);
    }
}

}  // namespace

// A null handle or one without the magic gives null; ~Engine sets the magic to 0 before deleting
// the instrument.
Engine* Engine::fromHandle(void* handle)
{
    auto* engine = static_cast<Engine*>(handle);
    return engine != nullptr && engine->m_magic == kMagic ? engine : nullptr;
}

std::unique_ptr<Engine> Engine::create(const ostinel::EngineCreateInfo* info, std::string& why)
{
    if (info == nullptr) {
        why = "no create record";
        return nullptr;
    }
    // Only the first four words are read: the standalone passes no more.
    const char* baseText = nullptr;
    // The pointer is copied bytewise from offset 24, the fourth 8-byte word, without reading a
    // field of the record.
    std::memcpy(&baseText, reinterpret_cast<const uint8_t*>(info) + 24, sizeof baseText);
    if (baseText == nullptr) {
        why = "create record without a base folder";
        return nullptr;
    }
    // The scan stops at kMaxPathLength + 1 bytes, so a missing terminator is not read past that,
    // and that length counts as too long.
    const size_t length = strnlen(baseText, kMaxPathLength + 1);
    if (length == 0 || length > kMaxPathLength || baseText[0] != '/') {
        why = "base folder is empty, too long or not absolute";
        return nullptr;
    }
    std::unique_ptr<Engine> engine(new Engine());
    if (!engine->init(std::string(baseText, length), why))
        return nullptr;
    return engine;
}

bool Engine::init(const std::string& baseDir, std::string& why)
{
    m_baseDir = baseDir;
    // Trailing slashes go but the root stays: "/opt/p//" becomes "/opt/p", "/" stays "/".
    while (m_baseDir.size() > 1 && m_baseDir.back() == '/')
        m_baseDir.pop_back();
    if (!readProductFile(m_baseDir + "/Product.xml", m_product, why))
        return false;
    m_library = std::make_unique<PluginLibrary>();
    if (!m_library->open(m_baseDir + "/" + m_product.library, why))
        return false;
    return createInstrument(why);
}

bool Engine::createInstrument(std::string& why)
{
    // Only the library's instrument 0 is used.
    if (m_library->getNum() < 1) {
        why = "the engine plug-in library holds no instrument";
        return false;
    }
    std::vector<uint8_t> info(kPluginInfoSize, 0);
    // The library fills a zeroed buffer; any non-zero return is a failure.
    if (m_library->fillInfo(0, info.data()) != 0) {
        why = "the engine plug-in library gives no instrument description";
        return false;
    }
    const char* text = reinterpret_cast<const char*>(info.data());
    // The identifier is read from the buffer's start, bounded at 256 bytes, so it needs no
    // terminator.
    const std::string identifier(text, strnlen(text, 256));
    if (identifier != m_product.identifier) {
        why = "the engine plug-in library holds " + identifier + ", not " + m_product.identifier;
        return false;
    }
    // The bridge handed in is what the instrument calls back through; pluginHostCall answers it.
    m_record = m_library->newInstance(m_product.identifier.c_str(), reinterpret_cast<PluginHostCallback*>(&m_bridge));
    // A record of another SDK version or missing its dispatcher, process or object is deleted at
    // once, and m_record is left null.
    if (m_record == nullptr || m_record->version != kHostSdkVersion || m_record->dispatcher == nullptr ||
        m_record->process == nullptr || m_record->object == nullptr) {
        why = "the instrument " + m_product.identifier + " could not be created";
        if (m_record != nullptr)
            m_library->deleteInstance(m_record);
        m_record = nullptr;
        return false;
    }
    int32_t outputs = 0;
    pluginDispatch(PLUGIN_GET_NUM_OUTPUTS, nullptr, &outputs);
    // outputs stays 0 when the instrument does not write it, which also fails; the record then
    // stays and ~Engine deletes it when create drops the engine.
    if (outputs != 2) {
        why = "the instrument does not have two outputs";
        return false;
    }

    m_events.resize(ostinel::kMaxEngineEvents);
    m_carried.resize(ostinel::kMaxEngineEvents);
    m_inList.reset(new uint8_t[kEventListSize]());
    m_outList.reset(new uint8_t[kEventListSize]());
    // Every slot is stored explicitly, so each starts at 0 before buildParameterSlots assigns any.
    m_values.reset(new std::atomic<float>[ostinel::kParameterSlots]);
    for (size_t i = 0; i < ostinel::kParameterSlots; ++i)
        m_values[i].store(0.0f);
    m_transport = PluginTransport{};
    m_transport.tempo = 120.0;

    // Configure and prepare once: preparing again would reset the instrument's patches, so
    // later rate and block changes only update its audio configuration.
    applyAudioConfig(kDefaultRate, kDefaultBlock);
    PrepareRequest request{};
    request.hostVersion = kHostSdkVersion;
    pluginDispatch(PLUGIN_PREPARE_EX, &request, nullptr);
    // request.result starts at 0 and stays 0 unless the instrument writes it, so silence counts as
    // failure.
    if (request.result == 0) {
        why = "the instrument could not be prepared";
        return false;
    }
    buildParameterSlots();
    registerSharedBlocks();
    // Program changes select the layers' bank patches, as hosts expect of an instrument.
    MasterSettingMessage programChange{};
    programChange.id = kGlobalOptionBase + kOptionProgramChange;
    programChange.realValue = 1.0;
    pluginDispatch(PLUGIN_MASTER_SETTING, &programChange, nullptr);
    // What the instrument reported while being set up becomes the slots' starting values.
    flushEvents(false);
    return true;
}

Engine::~Engine()
{
    // Each open editor is detached before the instrument goes.
    for (Editor* editor : m_editors)
        editor->detach();
    m_magic = 0;
    // Either may be null after a failed init.
    if (m_record != nullptr && m_library != nullptr)
        m_library->deleteInstance(m_record);
    m_record = nullptr;
}

void Engine::reportError(const std::string& text)
{
    // m_host.call passes pointers to both texts, which last only as long as this call.
    m_host.call(ostinel::HOST_LOG_MESSAGE, const_cast<char*>("Ostinel stand-in"), const_cast<char*>(text.c_str()), 2,
                0, 0, 0.0f);
}

void Engine::forgetEditor(Editor* editor)
{
    // Drops every occurrence; an editor not listed changes nothing.
    m_editors.erase(std::remove(m_editors.begin(), m_editors.end(), editor), m_editors.end());
}

void Engine::pluginDispatch(int32_t opcode, void* data, int32_t* value)
{
    // Needs a created record: every call goes straight through m_record.
    m_record->dispatcher(m_record, opcode, data, value);
}

// The answer starts at -1, so -1 comes back when the instrument does not write one.
int32_t Engine::sharedBlock(uint8_t* block, uint64_t index, uint64_t mode, int32_t value)
{
    SharedBlockRequest request{};
    request.block = block;
    request.index = index;
    request.mode = mode;
    request.value = value;
    int32_t answer = -1;
    pluginDispatch(PLUGIN_SHARED_BLOCK, &request, &answer);
    return answer;
}

void Engine::buildParameterSlots()
{
    // -1 marks a slot or id with no counterpart; getParameterInfo, getParameter and setParameter
    // treat such slots as empty.
    m_slotToId.fill(-1);
    m_idToSlot.fill(-1);
    m_infos.assign(ostinel::kParameterSlots, ParameterInfo());

    uint64_t count = 0;
    int32_t countValue = 0;
    const ParameterInfo* table = nullptr;
    pluginDispatch(PLUGIN_GET_PARAMETER_TABLE, &table, &countValue);
    // A negative count reads as 0, so no table entry is read.
    count = countValue > 0 ? static_cast<uint64_t>(countValue) : 0;
    // The snapshot's value for an id is the float 8 bytes into its 32-byte entry after the 8-byte
    // lead: id 10 is at 8 + 320 + 8 = 336.
    std::vector<uint8_t> snapshot(8 + 32 * 2048, 0);
    pluginDispatch(PLUGIN_GET_PARAMETER_VALUES, snapshot.data(), nullptr);
    auto snapshotValue = [&](int32_t id) {
        float v = 0.0f;
        std::memcpy(&v, snapshot.data() + 8 + 32 * size_t(id) + 8, sizeof v);
        return v;
    };

    // Slots: the six instance settings, then every named synthesizer parameter, then every
    // named automation-slot setting, each in the instrument's id order.
    int32_t slot = 0;
    auto assign = [&](int32_t id, const ParameterInfo& source, float value) {
        // Entries beyond kParameterSlots are dropped without a report.
        if (slot >= ostinel::kParameterSlots)
            return;
        ParameterInfo& info = m_infos[static_cast<size_t>(slot)];
        info = source;
        // The host sees the slot as the id, while m_slotToId keeps the instrument's id: setting 0
        // becomes slot 0 with id kSettingBase.
        info.id = static_cast<int16_t>(slot);
        info.options |= 1;  // published to the host
        m_slotToId[static_cast<size_t>(slot)] = static_cast<int16_t>(id);
        m_idToSlot[static_cast<size_t>(id)] = static_cast<int16_t>(slot);
        // The starting value is clamped to the record's range.
        m_values[static_cast<size_t>(slot)].store(std::clamp(value, info.min, info.max));
        ++slot;
    };
    // Settings start at their defaults, synthesizer parameters at the snapshot's values.
    for (int32_t s = 0; s < kSettingCount; ++s) {
        const ParameterInfo info = settingInfo(s);
        assign(kSettingBase + s, info, info.defaultValue);
    }
    if (table != nullptr) {
        // Ids from kSynthBase below both kInstrumentIds and the table's count, taken only with a
        // non-empty name and the record magic.
        for (int32_t id = kSynthBase; id < kInstrumentIds && uint64_t(id) < count; ++id) {
            const ParameterInfo& p = table[id];
            if (p.name != nullptr && p.name[0] != '\0' && p.magic == ParameterInfo::kMagic)
                assign(id, p, snapshotValue(id));
        }
    }
}

void Engine::registerSharedBlocks()
{
    // Each block is zeroed, tagged and registered with mode 0; the per-bank blocks pass their bank
    // index k.
    m_parameterBlock.assign(kParameterBlockSize, 0);
    std::memcpy(m_parameterBlock.data(), &kBlockParameters, 4);
    sharedBlock(m_parameterBlock.data(), 0, 0, 0);
    m_routingBlock.assign(kTextBlockSize, 0);
    std::memcpy(m_routingBlock.data(), &kBlockRouting, 4);
    sharedBlock(m_routingBlock.data(), 0, 0, 0);
    for (size_t k = 0; k < m_textBlocks.size(); ++k) {
        m_textBlocks[k].assign(kTextBlockSize, 0);
        std::memcpy(m_textBlocks[k].data(), &kBlockText, 4);
        sharedBlock(m_textBlocks[k].data(), k, 0, 0);
    }
    for (size_t k = 0; k < m_sysexBlocks.size(); ++k) {
        m_sysexBlocks[k].assign(kSysexBlockSize, 0);
        std::memcpy(m_sysexBlocks[k].data(), &kBlockSysex, 4);
        sharedBlock(m_sysexBlocks[k].data(), k, 0, 0);
    }
    // Every bank starts as 32 init voices and is mirrored into its SysEx block from then
    // on: an empty command table resets a bank and writes its image.
    for (size_t k = 0; k < m_sysexBlocks.size(); ++k) {
        std::memset(m_textBlocks[k].data() + 32, 0, kTextBlockSize - 32);
        sharedBlock(m_textBlocks[k].data(), k, 1, -1);
    }
}

intptr_t Engine::pluginHostCall(PluginHostBridge* self, int32_t opcode, int64_t value, void* data)
{
    (void)self;
    (void)value;
    // The instrument calls from inside its own operations, on either thread: answer the
    // version query, take every notification as read.
    if (opcode == PLUGIN_HOST_GET_VERSION && data != nullptr) {
        // memcpy writes the version without needing data to be aligned; every opcode returns 0.
        const int32_t version = kHostSdkVersion;
        std::memcpy(data, &version, sizeof version);
    }
    return 0;
}

void Engine::RunTeller::operator()(bool start) const
{
    // InstrumentHold calls this only while the instrument is held.
    engine->pluginDispatch(start ? PLUGIN_START_PROCESSING : PLUGIN_STOP_PROCESSING, nullptr, nullptr);
}

int32_t Engine::applyAudioConfig(int32_t rate, int32_t block)
{
    // At 48000 Hz and 512 frames: inverse rate 1/48000, block duration 512/48000 ≈ 0.0107 s,
    // inverse block 1/512. The rate and block are recorded only after the dispatch, and the result
    // is always kOk.
    PluginAudioConfig config;
    config.sampleRate = rate;
    config.sampleRateInt = rate;
    config.invSampleRate = 1.0 / rate;
    config.blockSize = block;
    config.blockDuration = double(block) / rate;
    config.invBlockSize = 1.0 / block;
    pluginDispatch(PLUGIN_SET_AUDIO_CONFIG, &config, nullptr);
    m_rate.store(rate, std::memory_order_relaxed);
    m_maxFrames.store(block, std::memory_order_relaxed);
    return kOk;
}

int32_t Engine::setAudioSettings(int32_t rate, int32_t block, bool mayWait)
{
    // Rates outside 8000 to 384000 Hz and blocks under one frame are refused before anything
    // changes.
    if (rate < 8000 || rate > 384000 || block < 1)
        return kErrArgument;
    // Host blocks are rendered in slices of at most the configured size, so a host's larger
    // maximum is served in slices of the largest one the instrument takes.
    block = std::min(block, kMaxBlock);
    // Compares against the clamped block, and is checked again once held, as another thread may
    // have applied the same settings meanwhile.
    auto unchanged = [&] { return rate == sampleRate() && block == maxFrames(); };
    if (unchanged())
        return kOk;
    // A caller that may not wait gets kErrFailed without change when the instrument is held.
    if (mayWait || onMainThread())
        acquire();
    else if (!tryAcquire())
        return kErrFailed;
    const int32_t result = unchanged() ? kOk : applyAudioConfig(rate, block);
    release();
    // A low-pass cutoff left to the engine follows the host rate.
    const int32_t lowPassSlot = m_idToSlot[kSettingBase + 2];
    // A negative low-pass value is set again with its own value, which marks the slot pending once
    // more.
    if (lowPassSlot >= 0 && m_values[size_t(lowPassSlot)].load() < 0.0f)
        setParameter(lowPassSlot, m_values[size_t(lowPassSlot)].load());
    return result;
}

int32_t Engine::setAudioConfig(const ostinel::EngineAudioConfig* config)
{
    // The version, two outputs, non-negative inputs and a rate and frame count that fit int32
    // before the casts; setAudioSettings checks the ranges.
    if (config == nullptr || config->version != 1 || config->outputChannels != 2 || config->inputChannels < 0 ||
        config->sampleRate > INT32_MAX || config->maxFrames > INT32_MAX)
        return kErrArgument;
    return setAudioSettings(static_cast<int32_t>(config->sampleRate), static_cast<int32_t>(config->maxFrames), true);
}

int32_t Engine::start(bool offline, ostinel::LatencyInfo* latency)
{
    (void)offline;  // the instrument renders the same either way
    // A bad latency record is refused before the request is recorded, so it changes nothing.
    if (latency != nullptr && latency->tag != ostinel::kLatencyTag)
        return kErrArgument;
    // A free instrument is told while being taken; a held one is told by its holder on release.
    m_hold.request(true);
    // A busy instrument hears of it when its holder lets it go.
    if (tryAcquire())
        release();
    // A null latency record is accepted and left unfilled.
    return getLatency(latency);
}

int32_t Engine::stop()
{
    m_hold.request(false);
    if (tryAcquire())
        release();
    return kOk;
}

int32_t Engine::getLatency(ostinel::LatencyInfo* latency) const
{
    if (latency == nullptr)
        return kOk;
    if (latency->tag != ostinel::kLatencyTag)
        return kErrArgument;
    // The instrument's resampler skips its own filter delay and events land on their
    // frames (to within its 4-frame grid): the chain adds no latency.
    latency->latency = 0;
    return kOk;
}

int32_t Engine::getParameterInfo(int32_t index, const ParameterInfo** out) const
{
    // A null out or an index outside the slots is an error; an empty slot gives kOk with a null
    // record.
    if (out == nullptr || index < 0 || index >= ostinel::kParameterSlots)
        return kErrArgument;
    *out = m_slotToId[size_t(index)] >= 0 ? &m_infos[size_t(index)] : nullptr;
    return kOk;
}

int32_t Engine::getParameterName(int32_t index, const char** out) const
{
    const ParameterInfo* info = nullptr;
    const int32_t result = getParameterInfo(index, &info);
    if (result != kOk)
        return result;
    // Unlike getParameterInfo, an empty slot is an argument error here.
    if (info == nullptr)
        return kErrArgument;
    *out = info->name;
    return kOk;
}

int32_t Engine::getParameter(int32_t index, float* out) const
{
    if (out == nullptr || index < 0 || index >= ostinel::kParameterSlots)
        return kErrArgument;
    *out = m_slotToId[size_t(index)] >= 0 ? m_values[size_t(index)].load(std::memory_order_relaxed) : 0.0f;
    return kOk;
}

int32_t Engine::setParameter(int32_t index, float value)
{
    // NaN is refused; infinities are clamped to the slot's range.
    if (index < 0 || index >= ostinel::kParameterSlots || std::isnan(value))
        return kErrArgument;
    // Setting an empty slot succeeds without storing anything.
    if (m_slotToId[size_t(index)] < 0)
        return kOk;
    const ParameterInfo& info = m_infos[size_t(index)];
    // Each set is stamped with the next number of m_lastSet, counting from 1.
    m_setOrder[size_t(index)].store(m_lastSet.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    m_values[size_t(index)].store(std::clamp(value, info.min, info.max), std::memory_order_relaxed);
    // Slot 70 sets bit 6 of word 1; the release orders the stores above before the bit, so a
    // reader that acquires the bit sees the value.
    m_pending[size_t(index) / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
    return kOk;
}

void Engine::serviceMainThread()
{
    // Does nothing off the main thread.
    if (!onMainThread())
        return;
    // Pending sets are sent from here only while no processing is asked for; reports are delivered
    // either way.
    if (!m_hold.wanted()) {
        bool waiting = false;
        for (const auto& word : m_pending)
            waiting |= word.load(std::memory_order_relaxed) != 0;
        if (waiting) {
            // The event count is cleared before the pending values are collected into events and
            // sent.
            acquire();
            m_eventCount = 0;
            collectPendingParameters(false);
            flushEvents(true);
            release();
        }
    }
    deliverReports(false);
}

void Engine::deliverReports(bool fromAudio)
{
    // An empty slot gives its default record; an index outside the slots gives null.
    m_host.deliver(
        [this](int32_t index) -> const ParameterInfo* {
            return index >= 0 && index < ostinel::kParameterSlots ? &m_infos[size_t(index)] : nullptr;
        },
        fromAudio);
}

int32_t Engine::dispatch(int32_t id, void* record)
{
    // The version is read bytewise from the first 4 bytes and must be 1 for every id, an
    // unsupported one included.
    if (record == nullptr)
        return kErrArgument;
    int32_t version = 0;
    std::memcpy(&version, record, sizeof version);
    if (version != 1)
        return kErrArgument;
    switch (id) {
    case ostinel::DISPATCH_GET_CURRENT_PRODUCT: {
        auto* info = static_cast<ostinel::EngineProductInfo*>(record);
        info->productId = m_product.productId;
        info->slotCount = m_product.slots;
        ostinel::copyToField(info->firstName, sizeof info->firstName, m_product.product);
        ostinel::copyToField(info->secondName, sizeof info->secondName, m_product.vendor);
        ostinel::copyToField(info->url, sizeof info->url, m_product.text("url"));
        return kOk;
    }
    case ostinel::DISPATCH_GET_ENGINE_INFO: {
        auto* info = static_cast<ostinel::EngineInfo*>(record);
        info->value = kEngineVersion;
        ostinel::copyToField(info->text1, sizeof info->text1, kEngineDetails);
        ostinel::copyToField(info->text2, sizeof info->text2, m_product.text("description"));
        return kOk;
    }
    case ostinel::DISPATCH_SET_HOST_CALLBACK_RECORD: {
        auto* r = static_cast<ostinel::HostCallbackRecord*>(record);
        // A full registry is reported as kErrArgument; a pair already registered only gets the new
        // flags.
        return m_host.add(r->callback, r->user, r->flags) ? kOk : kErrArgument;
    }
    default:
        return kErrUnsupported;
    }
}

}  // namespace standin
