// The graph module in instrument slot 0 through which the standalone program plays the
// synthesizer: it loads the outside engine library named by the system configuration,
// creates one engine instance, hands it the audio format, each block's MIDI events and the
// output buffers, saves and restores its state, and opens the engine's editor inside the
// application's main window (through the registered window services).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VNL/MessageBox.h"
#include "ostinel/OstinelABI.h"
#include "saengine/Module.h"
#include "saengine/WindowServices.h"

namespace varnel {

class SMPLModule : public Module, public FDListener, public TimerListener, public PFileDialogManager {
public:
    SMPLModule();
    ~SMPLModule() override;

    // Loads the engine library and creates the engine; the process ends (after a log
    // line and a message) when the configuration, the library or the engine is missing.
    bool init(Context* context, DSPInfo* dspInfo) override;
    void setDSPInfo(DSPInfo* dspInfo) override;
    void start() override;
    void stop() override;
    // Opens the editor when window services are registered, then loads the start-up
    // state. Always false.
    bool showUI(void* parent) override;
    bool closeUI(bool force) override;
    bool isUIShown() override;
    bool saveChunk(void** data, int32_t* size) override;
    bool saveChunkEnd() override;
    bool loadChunk(const void* data, int32_t size) override;
    void preProcess(void* record, double time) override;
    void process(float** inputs, float** outputs, int32_t frames, int32_t flag) override;
    void processEvents(MidiEventList& events, float** inputs, float** outputs, int32_t frames,
                       int32_t flag) override;

    virtual void notifyInstrumentFDReady(int32_t fd);
    void onTimer(int32_t timerId) override;
    bool isIdle() override;
    void setPending(void* record, Callback onDone) override;
    void clearPending() override;
    void onFDReady(int fd) override;

    static int32_t hostCallback(int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, void* user,
                                float f);
    // The first command-line argument's state, else the user's default.ostinel, else
    // the one in the base folder. True when a state was found.
    bool loadStartupState();
    bool loadStateFile(const std::string& path);
    void sendEngineOp26();
    void resizeEditorWindow(int width, int height);

    // State files of the module's own (the program's menus go through the application
    // instead). A state is written through a temporary file renamed into place.
    bool saveStateAs();
    // Into the user's default.ostinel, the first file loadStartupState looks for.
    bool saveDefaultState();
    bool loadStateFrom();
    // Synchronous choosers through the file selector; "" when nothing was chosen, which is
    // always the case in this program.
    std::string chooseMIDIFile();
    std::string chooseRecordingFile();
    std::string chooseFile(const std::string& title, const std::string& extension, bool open);

    // Reads a regular file of at most kMaxStateBytes completely; false otherwise, with
    // why (when given) saying what was wrong in words for the user.
    static bool readStateFile(const std::string& path, std::vector<uint8_t>& out, std::string* why = nullptr);
    // The same for a state about to be loaded: a file that cannot be read, or is empty, is
    // reported to the user.
    static bool readStateFileOrReport(const std::string& path, std::vector<uint8_t>& out);
    static constexpr size_t kMaxStateBytes = size_t(64) << 20;
    // Tells the user that a state file was not loaded, naming the file and why.
    static void reportStateFileFailure(const std::string& path, const std::string& why);
    static constexpr const char* kNotAState = "it is not a state of this instrument, or it is damaged";

    const std::string& getBaseFolder() const { return m_baseDir; }
    const std::string& getEnginePath() const { return m_enginePath; }
    void* getEngineHandle() const { return m_engine; }
    const std::string& getEngineDetails() const { return m_details; }

private:
    int32_t call(void* handle, int32_t op, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                 int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f);
    // missing: there is no file to load (its own first line), not one that fails to load.
    [[noreturn]] void failLoad(const std::string& path, const std::string& reason, bool missing);
    bool writeStateTo(const std::string& path);
    // kind: a FileDialogMode; fileTypes: the filter's name, then its extensions.
    std::string selectFile(int32_t kind, const std::string& title, const std::vector<std::string>& fileTypes);

    void* m_engine = nullptr;
    void* m_editor = nullptr;
    ostinel::EntryFn m_entry = nullptr;
    ostinel::EngineCreateInfo m_createInfo{};
    ostinel::EngineMidiEventBlock m_eventBlock{};
    std::string m_enginePath;
    std::string m_baseDir;
    char m_baseDirCopy[2048] = {};
    std::string m_configName;
    void* m_library = nullptr;
    void* m_pendingDialog = nullptr;
    Callback m_onDialogDone;
    int32_t m_pollTimer = -1;
    MainWindow* m_mainWindow = nullptr;
    std::string m_details;
    int32_t m_editorWidth = 0;
    int32_t m_editorHeight = 0;
};

}  // namespace varnel
