// The operations a front-end calls on a loaded engine instance.
#include <cstdio>
#include <cstring>
#include <new>

#include "VNL/Log.h"
#include "ostinel/RecordText.h"
#include "wrapper/LUMOWrapper.h"

namespace varnel {
namespace {

#pragma pack(push, 1)
// Packed to the 36 bytes asserted below; callers change only index, set and value, and the engine
// reads status and value back.
struct AttributeRecord {
    int32_t version = 1;
    int32_t kind = 4097;
    int32_t index = 0;
    int32_t zero0 = 0;
    int32_t set = 0;
    int32_t zero1 = 0;
    int32_t zero2 = 0;
    int32_t status = 0;
    int32_t value = 0;
};
static_assert(sizeof(AttributeRecord) == 36);

// The same record is sent twice by fetchList: with null entries to ask the count, then with a
// buffer of that many entries.
struct ListRecord {
    int32_t version = 1;
    int32_t count = 0;  // in: room of entries; out: entries available
    void* entries = nullptr;
};

// Only the field that fits the query is set, id or name; the engine writes its answer into the
// buffer entry points to.
struct QueryRecord {
    int32_t version = 1;
    int32_t id = 0;
    const char* name = nullptr;
    void* entry = nullptr;
};

// The sizes add to 296 bytes: two int32 fields, two 128-byte text fields and 32 spare bytes.
struct TextQueryRecord {
    int32_t version = 1;
    int32_t reserved = 0;
    char first[128] = {};
    char second[128] = {};
    uint8_t spare[32] = {};
};
static_assert(sizeof(TextQueryRecord) == 296);

// The sizes add to 1024 bytes: 4 + 4 + 512 + 4 + 500.
struct PatchRecord {
    int32_t version = 1;
    int32_t bank = -1;
    char name[512] = {};
    int32_t value = 0;
    uint8_t spare[500] = {};
};
static_assert(sizeof(PatchRecord) == 1024);

// The sizes add to 1024 bytes: four int32 fields and 1008 bytes of text.
struct ValueRecord {
    int32_t version = 1;
    int32_t value = 0;  // in: the value or number; out with kind 3: a number
    int32_t kind = 0;
    int32_t reserved = 0;
    char text[1008] = {};
};
static_assert(sizeof(ValueRecord) == 1024);
#pragma pack(pop)

// The byte size of one entry in each list or query answer; buffers are sized by these and the
// engine writes into them.
constexpr size_t kListAEntry = 1552;
constexpr size_t kListBEntry = 160;
constexpr size_t kByNameEntry = 544;
constexpr size_t kByIdEntry = 580;
// Engines answer list counts; a count beyond this is taken as a faulty answer.
constexpr int32_t kMaxListEntries = 65536;

}  // namespace

// ---- Host callback -----------------------------------------------------------------------

void LUMOWrapper::setHostCallback(ostinel::HostCallbackFn callback, void* user, int32_t flags)
{
    // Only stored here; it takes effect in the next loadEngine, or at once through
    // registerHostCallback.
    hostCallback.callback = callback;
    hostCallback.user = user;
    hostCallback.flags = flags;
}

void LUMOWrapper::registerHostCallback(ostinel::HostCallbackFn callback, void* user, int32_t flags)
{
    setHostCallback(callback, user, flags);
    // An engine already loaded receives the record now, not just at the next load.
    if (isLoaded()) {
        dispatch(ostinel::DISPATCH_SET_HOST_CALLBACK_RECORD, &hostCallback);
    }
}

int32_t LUMOWrapper::unregisterHostCallback(ostinel::HostCallbackFn callback, void* user)
{
    if (!isLoaded()) {
        // With no engine loaded this answers 0 without any call.
        return 0;
    }
    return call(engine, ostinel::ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(callback), user);
}

// ---- Audio -------------------------------------------------------------------------------

bool LUMOWrapper::setAudioConfig(int64_t sampleRate, int64_t maxFrames, int64_t inputs, int64_t outputs)
{
    if (!isLoaded()) {
        return false;
    }
    ostinel::EngineAudioConfig config;
    config.inputChannels = inputs;
    config.outputChannels = outputs;
    config.sampleRate = sampleRate;
    config.maxFrames = maxFrames;
    return call(engine, ostinel::ENGINE_SET_AUDIO_CONFIG, &config) == 0;
}

bool LUMOWrapper::startProcessing(int32_t sampleRate, int32_t blockSize, bool offline, ostinel::LatencyInfo* latency)
{
    if (!isLoaded()) {
        return false;
    }
    // A rate the engine did not take must not count as started: the instrument would play
    // at the wrong pitch.
    if (callLoggedQueued(engine, ostinel::ENGINE_SET_AUDIO_SETTINGS, nullptr, nullptr, nullptr, sampleRate,
                         blockSize) != 0) {
        return false;
    }
    // The latency record is handed to the engine to fill; offline is sent as 1 or 0.
    return call(engine, ostinel::ENGINE_START, latency, nullptr, nullptr, offline ? 1 : 0) == 0;
}

bool LUMOWrapper::stopProcessing()
{
    // False both when nothing is loaded and when the engine returns nonzero.
    return isLoaded() && call(engine, ostinel::ENGINE_STOP) == 0;
}

bool LUMOWrapper::getLatency(ostinel::LatencyInfo* latency)
{
    return isLoaded() && call(engine, ostinel::ENGINE_GET_LATENCY, latency) == 0;
}

void LUMOWrapper::processBlock(float** inputs, float** outputs, ostinel::EngineMidiEventBlock* events,
                               int32_t frames, ostinel::TransportInfo* transport)
{
    if (!isLoaded()) {
        return;
    }
    // The record is built on the stack for each block, so the engine must not keep it past this
    // call.
    ostinel::EngineProcessInfo info;
    info.version = 1;
    info.events = events;
    info.inputs = inputs;
    info.outputs = outputs;
    info.transport = transport;
    info.frames = frames;
    // The result is dropped; an error only reaches the queued log.
    callLoggedQueued(engine, ostinel::ENGINE_PROCESS_BLOCK, &info);
}

void LUMOWrapper::processBlockV2(ostinel::EngineProcessInfo* info)
{
    if (isLoaded()) {
        callLoggedQueued(engine, ostinel::ENGINE_PROCESS_BLOCK_V2, info);
    }
}

// ---- Parameters --------------------------------------------------------------------------

bool LUMOWrapper::getParameterInfo(uint16_t index, ParameterInfo** out)
{
    // The engine writes a pointer to the parameter's info through out.
    return isLoaded() && call(engine, ostinel::ENGINE_GET_PARAMETER_INFO, out, nullptr, nullptr, index) == 0;
}

void LUMOWrapper::setParameter(uint16_t index, bool normalised, float value)
{
    // An index beyond parameterCount, or no engine, drops the value silently.
    if (index >= parameterCount || !isLoaded()) {
        return;
    }
    ParameterInfo* info = nullptr;
    callLoggedQueued(engine, ostinel::ENGINE_GET_PARAMETER_INFO, &info, nullptr, nullptr, index);
    if (info != nullptr) {
        // With normalised input the parameter's info handles the value by unpack01, otherwise by
        // unpackOnOff; without info the value goes on as given.
        if (normalised) {
            info->unpack01(value);
        } else {
            info->unpackOnOff(value);
        }
    }
    // The cache is updated before the engine is set, so getParameter compares later reads against
    // this value.
    valueCache[index].store(value, std::memory_order_relaxed);
    callLoggedQueued(engine, ostinel::ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, 0, 0, value);
}

float LUMOWrapper::getParameter(uint16_t index, bool normalised, bool* changed)
{
    // changed is cleared first, so every early return reports no change.
    if (changed != nullptr) {
        *changed = false;
    }
    if (index >= parameterCount || !isLoaded()) {
        return 0.0f;
    }
    float v = 0.0f;
    callLogged(engine, ostinel::ENGINE_GET_PARAMETER, &v, nullptr, nullptr, index);
    // exchange stores the engine's raw value and returns the one before. With 0.5 cached and 0.7
    // read, changed is true and 0.7 is cached; the cache holds values before packing.
    const float previous = valueCache[index].exchange(v, std::memory_order_relaxed);
    if (changed != nullptr) {
        *changed = (v != previous);
    }
    ParameterInfo* info = nullptr;
    callLogged(engine, ostinel::ENGINE_GET_PARAMETER_INFO, &info, nullptr, nullptr, index);
    // Without info the raw engine value is returned.
    if (info == nullptr) {
        return v;
    }
    if (normalised) {
        info->pack01(v);
    } else {
        info->packOnOff(v);
    }
    return v;
}

void LUMOWrapper::refreshParameterCache()
{
    if (!isLoaded()) {
        return;
    }
    // Every slot is refreshed, so change checks after a state load compare against the loaded
    // values.
    for (uint64_t i = 0; i < parameterCount; ++i) {
        float v = 0.0f;
        callLogged(engine, ostinel::ENGINE_GET_PARAMETER, &v, nullptr, nullptr, int32_t(i));
        valueCache[i].store(v, std::memory_order_relaxed);
    }
}

// ---- State -------------------------------------------------------------------------------

int32_t LUMOWrapper::getState(void** data)
{
    if (data == nullptr || !isLoaded()) {
        return 0;
    }
    // While a copy exists it is returned instead of a fresh chunk; the wrapper keeps ownership and
    // frees it in clearStateCopy.
    if (stateCopy != nullptr) {
        *data = stateCopy;
        return int32_t(stateCopySize);
    }
    int32_t size = 0;
    // The engine sets *data; a negative size counts as failure and returns 0.
    if (call(engine, ostinel::ENGINE_GET_CHUNK, data, &size) != 0 || size < 0) {
        return 0;
    }
    return size;
}

int32_t LUMOWrapper::setState(const void* data, int32_t size)
{
    if (!isLoaded()) {
        // -1 tells "not loaded" apart from the engine's own results.
        return -1;  // nothing was restored
    }
    const int32_t result = call(engine, ostinel::ENGINE_SET_CHUNK, const_cast<void*>(data), nullptr, nullptr, size);
    // The cache is refreshed whatever the engine answered.
    refreshParameterCache();
    return result;
}

bool LUMOWrapper::loadStateFile(const char* path)
{
    return isLoaded() && call(engine, ostinel::ENGINE_LOAD_STATE_FILE, const_cast<char*>(path)) == 0;
}

void LUMOWrapper::clearStateCopy()
{
    // delete[] of null does nothing, so this may run when no copy exists.
    delete[] stateCopy;
    stateCopy = nullptr;
    stateCopySize = 0;
}

int32_t LUMOWrapper::copyState()
{
    // Clearing first means any failure below leaves no copy, and getState falls back to the
    // engine.
    clearStateCopy();
    if (!isLoaded()) {
        return 0;
    }
    void* data = nullptr;
    int32_t size = 0;
    if (call(engine, ostinel::ENGINE_GET_CHUNK, &data, &size) != 0 || data == nullptr || size <= 0) {
        return 0;
    }
    // nothrow new turns an allocation failure into a return of 0 instead of an exception.
    stateCopy = new (std::nothrow) uint8_t[size_t(size)];
    if (stateCopy == nullptr) {
        return 0;
    }
    // The bytes are copied out, so getState returns this snapshot until the copy is cleared.
    std::memcpy(stateCopy, data, size_t(size));
    stateCopySize = size;
    return size;
}

// ---- Editor ------------------------------------------------------------------------------

bool LUMOWrapper::createGui()
{
    // An existing editor is reused, even when the engine is no longer loaded.
    if (editor != nullptr) {
        return true;
    }
    if (!isLoaded()) {
        return false;
    }
    try {
        std::string productFile = baseDir + "/Product.xml";
        // The engine writes the editor handle through &editor; its result code is not checked, so
        // success is judged by editor below.
        callLogged(nullptr, ostinel::ENGINE_CREATE_GUI, productFile.data(), &editor, engine);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return editor != nullptr;
}

bool LUMOWrapper::openEditor(void** owner, void* parentWindowIdPointer, bool flag)
{
    if (!isLoaded() || !createGui()) {
        return false;
    }
    // A second open only prints a warning; the earlier owner is overwritten.
    if (editorOwner != nullptr) {
        std::fputs("host wants to create second window?\n", stderr);
    }
    // The owner is read through the pointer; a null pointer records no owner.
    editorOwner = owner != nullptr ? *owner : nullptr;
    // flag chooses the last integer argument sent with the parent window.
    callLogged(editor, ostinel::ENGINE_GUI_SET_PARENT, parentWindowIdPointer, nullptr, nullptr, 0, 0, flag ? 0 : 8);
    return call(engine, ostinel::ENGINE_OPEN_EDITOR, editor) == 0;
}

bool LUMOWrapper::closeEditor()
{
    if (!isLoaded() || editor == nullptr) {
        return false;
    }
    // The editor is closed, then destroyed; both fields are cleared whatever the engine answers.
    callLogged(engine, ostinel::ENGINE_CLOSE_EDITOR, editor);
    callLogged(editor, ostinel::ENGINE_DESTROY_GUI);
    editor = nullptr;
    editorOwner = nullptr;
    return true;
}

void LUMOWrapper::onFileDescriptor(int32_t fd)
{
    // Descriptor and timer events are forwarded only while an editor exists and the library's
    // entry is set.
    if (editor != nullptr && entry != nullptr) {
        callLogged(editor, ostinel::ENGINE_GUI_FD_READY, nullptr, nullptr, nullptr, fd);
    }
}

void LUMOWrapper::onTimer(int32_t engineTimerId)
{
    if (editor != nullptr && entry != nullptr) {
        callLogged(editor, ostinel::ENGINE_GUI_TIMER, nullptr, nullptr, nullptr, engineTimerId);
    }
}

bool LUMOWrapper::getEditorSize(int32_t* width, int32_t* height)
{
    // The editor is created on demand just to learn its size.
    if (!isLoaded() || (editor == nullptr && !createGui())) {
        return false;
    }
    int32_t h = 0;
    int32_t w = 0;
    // The engine writes height through the first pointer and width through the second.
    if (call(editor, ostinel::ENGINE_GUI_GET_SIZE, &h, &w) != 0) {
        return false;
    }
    // Either output pointer may be null and is then skipped.
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return true;
}

bool LUMOWrapper::openEditorHandle(void* p1)
{
    // The editor handle is the caller's own here, not the one held in editor.
    return isLoaded() && call(engine, ostinel::ENGINE_OPEN_EDITOR, p1) == 0;
}

bool LUMOWrapper::closeEditorHandle(void* p1)
{
    return isLoaded() && call(engine, ostinel::ENGINE_CLOSE_EDITOR, p1) == 0;
}

// ---- Logging -----------------------------------------------------------------------------

void LUMOWrapper::logMessage(const char* text, int32_t level)
{
    // Null text is logged as an empty line; levels other than 1 and 2 are dropped.
    const char* line = text != nullptr ? text : "";
    if (level == 1) {
        logInfo(line);
    } else if (level == 2) {
        logError(line);
    }
}

void LUMOWrapper::queueLogMessage(const char* text, int32_t level) noexcept
{
    // Unlike logMessage, null text is not replaced here.
    if (level == 1) {
        queueLogLine(LogLevel::Info, text);
    } else if (level == 2) {
        queueLogLine(LogLevel::Error, text);
    }
}

// ---- Further engine operations -----------------------------------------------------------

bool LUMOWrapper::libraryCall()
{
    // A null handle makes this a library-level call: it needs entry but no instance.
    return entry != nullptr && callLogged(nullptr, ostinel::ENGINE_LIBRARY_CALL, nullptr, nullptr, nullptr, 4660) == 0;
}

bool LUMOWrapper::callOpcode20(void* argument)
{
    // Only a zero result counts as success.
    return isLoaded() && call(engine, ostinel::ENGINE_OP_20, argument) == 0;
}

void LUMOWrapper::process(ostinel::EngineMidiEventBlock* events, float** outputs, int32_t frames)
{
    if (isLoaded()) {
        callLogged(engine, ostinel::ENGINE_PROCESS, events, outputs, nullptr, frames);
    }
}

void LUMOWrapper::setParameterWithSelectors(uint16_t index, uint16_t selector2, uint16_t selector3, float value)
{
    if (isLoaded()) {
        // The selectors go in the second and third integer arguments, after the index.
        callLogged(engine, ostinel::ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, selector2, selector3, value);
    }
}

float LUMOWrapper::getParameterWithSelectors(uint16_t index, uint16_t selector2, uint16_t selector3)
{
    // 0.0 is returned when nothing is loaded or the engine writes no value.
    float v = 0.0f;
    if (isLoaded()) {
        callLogged(engine, ostinel::ENGINE_GET_PARAMETER, &v, nullptr, nullptr, index, selector2, selector3);
    }
    return v;
}

void LUMOWrapper::getParameterName(uint16_t index, char* out, size_t size, uint16_t selector2, uint16_t selector3)
{
    // With no room nothing is written, not even a terminator.
    if (out == nullptr || size == 0) {
        return;
    }
    char* name = nullptr;
    if (isLoaded()) {
        callLogged(engine, ostinel::ENGINE_GET_PARAMETER_NAME, &name, nullptr, nullptr, index, selector2, selector3);
    }
    if (name != nullptr) {
        // The name is copied bounded by size; it is also cached when the index is in range, and an
        // allocation failure only skips the caching.
        ostinel::copyToField(out, size, name);
        if (index < parameterCount) {
            try {
                parameterNames[index] = name;
            } catch (const std::bad_alloc&) {
            }
        }
    } else {
        // A missing name becomes a numbered one: index 7 gives "p007", cut to fit size.
        std::snprintf(out, size, "p%03d", int(index));
    }
}

bool LUMOWrapper::getParameterAttribute(int32_t index, int32_t& value)
{
    if (!isLoaded()) {
        return false;
    }
    AttributeRecord record;
    record.index = index;
    // Both the dispatch result and the record's status must agree before value is written.
    if (dispatch(ostinel::DISPATCH_GET_ATTRIBUTE, &record) != 0 || record.status != 1) {
        return false;
    }
    value = record.value;
    return true;
}

bool LUMOWrapper::setParameterAttribute(int32_t index, int32_t value)
{
    if (!isLoaded()) {
        return false;
    }
    AttributeRecord record;
    record.index = index;
    record.set = 1;
    record.value = value;
    return dispatch(ostinel::DISPATCH_SET_ATTRIBUTE, &record) == 0 && record.status == 1;
}

const std::vector<uint8_t>& LUMOWrapper::fetchList(int32_t id, size_t entrySize, std::vector<uint8_t>& cache,
                                                   bool& asked)
{
    // asked is set on the first try, even one that fails, so each list is asked at most once;
    // later calls return the cache, possibly empty.
    if (asked || !isLoaded()) {
        return cache;
    }
    asked = true;
    try {
        ListRecord record;
        // The first dispatch, with null entries, asks only the count; a count outside 1 to
        // kMaxListEntries leaves the cache as it was.
        if (dispatch(id, &record) != 0 || record.count <= 0 || record.count > kMaxListEntries) {
            return cache;
        }
        // The buffer holds count entries: 10 entries of list A take 15520 bytes.
        std::vector<uint8_t> entries(size_t(record.count) * entrySize);
        record.entries = entries.data();
        const int32_t room = record.count;
        if (dispatch(id, &record) == 0 && record.count > 0) {
            // The engine may answer a different count the second time; at most the room is kept,
            // so room 10 with answer 12 keeps 10, and answer 8 keeps 8.
            entries.resize(size_t(std::min(room, record.count)) * entrySize);
            cache = std::move(entries);
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure leaves the cache empty.
        cache.clear();
    }
    return cache;
}

const std::vector<uint8_t>& LUMOWrapper::getListA()
{
    return fetchList(ostinel::DISPATCH_LIST_A, kListAEntry, listA, listAAsked);
}

const std::vector<uint8_t>& LUMOWrapper::getListB()
{
    return fetchList(ostinel::DISPATCH_LIST_B, kListBEntry, listB, listBAsked);
}

namespace {

// One record from the engine, asked once per key and kept in cache.
template <typename Key, typename Ask>
const uint8_t* cachedQuery(std::map<Key, std::vector<uint8_t>>& cache, const Key& key, size_t size, Ask ask)
{
    // A key found in the cache is answered without asking the engine again.
    if (auto found = cache.find(key); found != cache.end()) {
        return found->second.data();
    }
    try {
        std::vector<uint8_t> entry(size);
        // A failed answer is not cached, so the same key is asked again next time.
        if (!ask(entry.data())) {
            return nullptr;
        }
        // The pointer refers to the vector held in the map, which is never resized, so it stays
        // valid until the cache is cleared.
        return cache.emplace(key, std::move(entry)).first->second.data();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

const uint8_t* LUMOWrapper::queryByName(const std::string& name)
{
    return cachedQuery(byName, name, kByNameEntry, [&](uint8_t* entry) {
        QueryRecord record;
        record.name = name.c_str();
        record.entry = entry;
        // Checking isLoaded inside the ask makes "not loaded" a failure that leaves nothing
        // cached.
        return isLoaded() && dispatch(ostinel::DISPATCH_BY_NAME, &record) == 0;
    });
}

const uint8_t* LUMOWrapper::queryById(int32_t id)
{
    return cachedQuery(byId, id, kByIdEntry, [&](uint8_t* entry) {
        QueryRecord record;
        record.id = id;
        record.entry = entry;
        return isLoaded() && dispatch(ostinel::DISPATCH_BY_ID, &record) == 0;
    });
}

bool LUMOWrapper::textQuery(const std::string& first, const std::string& second)
{
    if (!isLoaded()) {
        return false;
    }
    TextQueryRecord record;
    // Both texts are copied bounded by their 128-byte fields.
    ostinel::copyToField(record.first, sizeof record.first, first);
    ostinel::copyToField(record.second, sizeof record.second, second);
    return dispatch(ostinel::DISPATCH_TEXT_QUERY, &record) == 0;
}

void* LUMOWrapper::getEnginePointer()
{
    if (!isLoaded()) {
        return nullptr;
    }
    void* pointer = nullptr;
    // The engine writes the pointer through &pointer.
    if (dispatch(ostinel::DISPATCH_GET_POINTER, &pointer) != 0) {
        logError("Engine: error from dispatcher");
        return nullptr;
    }
    return pointer;
}

bool LUMOWrapper::loadPatch(int32_t bank, const std::string& name, int32_t value)
{
    if (!isLoaded()) {
        return false;
    }
    PatchRecord record;
    record.bank = bank;
    // The name is copied bounded by the 512-byte field.
    ostinel::copyToField(record.name, sizeof record.name, name);
    record.value = value;
    if (dispatch(ostinel::DISPATCH_LOAD_PATCH, &record) != 0) {
        logError("Engine: error loading patch", name, " bank:", bank);
        return false;
    }
    return true;
}

bool LUMOWrapper::setEngineValue(int32_t value)
{
    if (!isLoaded()) {
        return false;
    }
    ValueRecord record;
    record.value = value;
    // Only the value is set; the text field goes out empty.
    return dispatch(ostinel::DISPATCH_SET_VALUE, &record) == 0;
}

bool LUMOWrapper::getEngineText(int32_t number, std::string& text, int32_t& value)
{
    if (!isLoaded()) {
        return false;
    }
    ValueRecord record;
    record.value = number;
    if (dispatch(ostinel::DISPATCH_GET_TEXT, &record) != 0) {
        logError("Engine: error from dispatcher");
        return false;
    }
    // text and value are written only when the engine answers kind 3; otherwise the call still
    // returns true with both left unchanged.
    if (record.kind == 3) {
        text.assign(record.text, strnlen(record.text, sizeof record.text));
        value = record.value;
    }
    return true;
}

bool LUMOWrapper::copyBlock(void* destination)
{
    if (!isLoaded() || destination == nullptr) {
        return false;
    }
    void* source = nullptr;
    // The result code is dropped; a null source is the only failure seen.
    call(engine, ostinel::ENGINE_BLOCK_COPY, &source);
    if (source == nullptr) {
        return false;
    }
    // destination must hold kBlockCopySize bytes.
    std::memcpy(destination, source, kBlockCopySize);
    return true;
}

void LUMOWrapper::callOpcode26()
{
    // Skipped once the destructor has started.
    if (isLoaded() && !shuttingDown) {
        callLogged(engine, ostinel::ENGINE_OP_26);
    }
}

void LUMOWrapper::callOpcode36()
{
    if (isLoaded()) {
        // The engine's result is dropped and not logged.
        call(engine, ostinel::ENGINE_OP_36);
    }
}

}  // namespace varnel
