// The one object through which a plug-in front-end (VST3 processor, CLAP plug-in) owns an
// instance of the hosting engine: it finds and loads the engine library, creates the
// instance with a fixed sequence of calls, opens the process's log file and turns each
// front-end request into one or two engine calls.
//
//   auto* w = new varnel::LUMOWrapper(ostinel::callerIdentifier(ostinel::CLAP));
//   w->setHostCallback(&hostCallback, this, ostinel::kHostFlagsController);
//   const ostinel::ProductDescriptor descriptor = ostinel::makeNuvaDescriptor();
//   if (!w->init_internal(44100, 1024, &descriptor, false)) { ... }
//
// Engine failures are logged ("E:" "engine error:" and the code) and become false, 0 or
// null; nothing here throws. Without a loaded instance every engine operation does
// nothing. processBlock, processBlockV2, setParameter, startProcessing and stopProcessing
// may run on the host's audio thread (they take no lock and queue their log lines);
// everything else runs on the host's main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "ostinel/OstinelABI.h"
#include "ostinel/ProductDescriptor.h"
#include "ostinel/TransportInfo.h"

namespace varnel {

// The wrapper's default host callback: logs the engine's messages, accepts the
// notifications a plug-in may ignore, answers 2 to everything else.
int32_t VSE_HostOpcode(int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, void* user, float f);
// The same with one ignored leading argument.
int32_t VSE_HostOpcodeWithContext(void* context, int32_t op, void* p1, void* p2, int32_t i1, int32_t i2,
                                  int32_t i3, void* user, float f);

class LUMOWrapper {
public:
    // Longest accepted configuration values: the install folder and the engine path.
    static constexpr size_t kMaxConfigPath = 1024;

    // callerIdentifier: ostinel::callerIdentifier(kind) of the front-end; its low 16 bits
    // are the WrapperKind. parameterCount: the descriptor's parameter-slot count.
    explicit LUMOWrapper(int64_t callerIdentifier, uint64_t parameterCount = ostinel::kParameterSlots);
    virtual ~LUMOWrapper();

    LUMOWrapper(const LUMOWrapper&) = delete;
    LUMOWrapper& operator=(const LUMOWrapper&) = delete;

    // ---- Loading -------------------------------------------------------------------------
    // Reads the install folder from the product's configuration, opens the process log,
    // loads the engine and creates the instance. Shows an information box and returns false
    // when any of that fails.
    bool init_internal(int32_t sampleRate, int32_t blockSize, const ostinel::ProductDescriptor* descriptor,
                       bool alternativeKinds);
    // enginePath null: the path from the engine's configuration. error receives the reason
    // of a failure before the engine was reached.
    bool loadEngine(int32_t sampleRate, int32_t blockSize, int64_t kindA, int64_t kindB, std::string& error,
                    const char* enginePath, const char* baseDir, const char* secondPath);
    // Opens the process's log file, once per process whatever the number of wrappers.
    static void openLogFile(const ostinel::ProductDescriptor* descriptor, const LUMOWrapper* wrapper);
    // The log file name openLogFile uses, without its folder.
    static std::string logFileName(const ostinel::ProductDescriptor& descriptor, int64_t callerIdentifier);
    void destroyEngine();

    // ---- Host callback -------------------------------------------------------------------
    // Kept for loading (registered while the instance is created).
    void setHostCallback(ostinel::HostCallbackFn callback, void* user, int32_t flags);
    // Kept, and registered at once with a running instance (the engine's answer is ignored).
    void registerHostCallback(ostinel::HostCallbackFn callback, void* user, int32_t flags);
    int32_t unregisterHostCallback(ostinel::HostCallbackFn callback, void* user);

    // ---- Audio ---------------------------------------------------------------------------
    bool setAudioConfig(int64_t sampleRate, int64_t maxFrames, int64_t inputs, int64_t outputs);
    // False, and no start, when the engine did not take the rate and block size (an engine
    // may refuse a change it cannot make without waiting, as on the audio thread): a
    // caller that may wait applies them with setAudioConfig first.
    bool startProcessing(int32_t sampleRate, int32_t blockSize, bool offline, ostinel::LatencyInfo* latency);
    bool stopProcessing();
    bool getLatency(ostinel::LatencyInfo* latency);
    // events: the block's MIDI events, already in order (ostinel::sortMidiEvents).
    void processBlock(float** inputs, float** outputs, ostinel::EngineMidiEventBlock* events, int32_t frames,
                      ostinel::TransportInfo* transport);
    // info: a version 2 record built by the caller.
    void processBlockV2(ostinel::EngineProcessInfo* info);

    // ---- Parameters ----------------------------------------------------------------------
    bool getParameterInfo(uint16_t index, ParameterInfo** out);
    void setParameter(uint16_t index, bool normalised, float value);
    // changed (may be null): whether the value differs from the last one seen.
    float getParameter(uint16_t index, bool normalised, bool* changed);
    void refreshParameterCache();
    uint64_t getParameterCount() const { return parameterCount; }

    // ---- State ---------------------------------------------------------------------------
    // data receives engine-owned bytes (or the kept state copy); result their size, 0 on
    // error.
    int32_t getState(void** data);
    // The engine's result, 0 on success; non-zero without an instance.
    int32_t setState(const void* data, int32_t size);
    bool loadStateFile(const char* path);

    // ---- Editor --------------------------------------------------------------------------
    bool createGui();
    // owner: the front-end object opening the editor; parentWindowIdPointer: the address of
    // the host window's X11 id. flag set: the standalone way of parenting.
    bool openEditor(void** owner, void* parentWindowIdPointer, bool flag);
    bool closeEditor();
    void onFileDescriptor(int32_t fd);
    void onTimer(int32_t engineTimerId);
    bool getEditorSize(int32_t* width, int32_t* height);
    bool openEditorHandle(void* p1);
    bool closeEditorHandle(void* p1);

    // ---- Logging -------------------------------------------------------------------------
    // level 1: an "I:" line, 2: an "E:" line; other levels nothing.
    void logMessage(const char* text, int32_t level);
    // The same from the audio thread: the line waits in the log's queue (VNL/Log.h).
    static void queueLogMessage(const char* text, int32_t level) noexcept;

    // ---- Further engine operations (not used by the two plug-ins) ------------------------
    bool libraryCall();
    bool callOpcode20(void* argument);
    void process(ostinel::EngineMidiEventBlock* events, float** outputs, int32_t frames);
    void setParameterWithSelectors(uint16_t index, uint16_t selector2, uint16_t selector3, float value);
    float getParameterWithSelectors(uint16_t index, uint16_t selector2, uint16_t selector3);
    // The engine's name for the parameter, at most size - 1 characters; "p%03d" of the index
    // when the engine gives none.
    void getParameterName(uint16_t index, char* out, size_t size, uint16_t selector2 = 0,
                          uint16_t selector3 = 0);
    bool getParameterAttribute(int32_t index, int32_t& value);
    bool setParameterAttribute(int32_t index, int32_t value);
    // Replaces the kept state copy with the engine's current state; its size, 0 on error.
    int32_t copyState();
    // The engine's lists, asked once and cached: 1552-byte and 160-byte entries.
    const std::vector<uint8_t>& getListA();
    const std::vector<uint8_t>& getListB();
    // One 544-byte record by name, one 580-byte record by id; cached. Null when the engine
    // has none.
    const uint8_t* queryByName(const std::string& name);
    const uint8_t* queryById(int32_t id);
    bool textQuery(const std::string& first, const std::string& second);
    void* getEnginePointer();
    bool loadPatch(int32_t bank, const std::string& name, int32_t value);
    bool loadPatch(const std::string& name, int32_t value) { return loadPatch(-1, name, value); }
    bool setEngineValue(int32_t value);
    bool getEngineText(int32_t number, std::string& text, int32_t& value);
    // Copies kBlockCopySize bytes from the engine's block into destination.
    static constexpr size_t kBlockCopySize = 17709;
    bool copyBlock(void* destination);
    void callOpcode26();
    void callOpcode36();

    // ---- Read-outs -----------------------------------------------------------------------
    bool isLoaded() const { return entry != nullptr && engine != nullptr; }
    void* engineHandle() const { return engine; }
    void* editorHandle() const { return editor; }
    void* editorOwnerObject() const { return editorOwner; }
    const char* engineDetails() const { return details; }
    const std::string& baseFolder() const { return baseDir; }
    const std::string& secondFolder() const { return secondPath; }
    const ostinel::EngineCreateInfo& creationRecord() const { return createInfo; }
    const ostinel::EngineProductInfo& productRecord() const { return productInfo; }
    const ostinel::EngineInfo& engineRecord() const { return engineInfo; }
    const ostinel::HostCallbackRecord& hostCallbackRecord() const { return hostCallback; }
    int64_t getCallerIdentifier() const { return callerIdentifier; }

private:
    // One engine call; null handle for the calls that take none.
    int32_t call(void* handle, int32_t op, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                 int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f);
    // The same, with a non-zero result logged.
    int32_t callLogged(void* handle, int32_t op, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                       int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f);
    // The same for operations that may run on the audio thread: the line is queued.
    int32_t callLoggedQueued(void* handle, int32_t op, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                             int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f);
    int32_t dispatch(int32_t id, void* record) { return call(engine, ostinel::ENGINE_DISPATCH, record, nullptr, nullptr, id); }
    void clearStateCopy();
    const std::vector<uint8_t>& fetchList(int32_t id, size_t entrySize, std::vector<uint8_t>& cache, bool& asked);

    void* m_hEngineSO = nullptr;
    void* engine = nullptr;
    void* editor = nullptr;
    void* editorOwner = nullptr;
    ostinel::EntryFn entry = nullptr;
    char details[128] = {};
    std::string baseDir;
    std::string secondPath;
    // The records are packed; aligned here so their pointer fields sit on natural
    // boundaries for the engine and for readers of the fields.
    alignas(8) ostinel::EngineCreateInfo createInfo;
    alignas(8) ostinel::EngineProductInfo productInfo;
    alignas(8) ostinel::EngineInfo engineInfo;
    alignas(8) ostinel::HostCallbackRecord hostCallback;

    // Query caches, filled on first use.
    std::vector<uint8_t> listA;
    std::vector<uint8_t> listB;
    bool listAAsked = false;
    bool listBAsked = false;
    std::map<std::string, std::vector<uint8_t>> byName;
    std::map<int32_t, std::vector<uint8_t>> byId;

    uint64_t parameterCount;
    // Written on the audio thread (setParameter) and the main thread (getParameter,
    // refreshParameterCache); relaxed atomics keep both without a lock.
    std::unique_ptr<std::atomic<float>[]> valueCache;
    std::vector<std::string> parameterNames;
    int64_t callerIdentifier;
    uint8_t* stateCopy = nullptr;
    int64_t stateCopySize = 0;
    bool shuttingDown = false;
};

}  // namespace varnel
