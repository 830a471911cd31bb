// The CLAP plug-in object: one engine instance behind the CLAP plug-in record, with the
// host's extension tables, the queue of parameter events for the host, the note
// bookkeeping and the engine event buffer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "NoteBook.h"
#include "ReportOutbox.h"
#include "StateStream.h"
#include "VNL/Threads.h"
#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"
#include "clap/process.h"
#include "nuva-clap/log.h"
#include "nuva-clap/posix-fd-support.h"
#include "nuva-clap/voice-info.h"
#include "ostinel/OstinelABI.h"
#include "ostinel/ProductDescriptor.h"
#include "wrapper/LUMOWrapperHolder.h"

namespace nuvaclap {

// A parameter value or gesture waiting to be handed to the host.
struct HostParamEvent {
    int32_t type;        // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN or _GESTURE_END
    int32_t index;       // engine parameter index
    float value;         // 0 for gestures
    uint64_t order = 0;  // a value's place among all the engine's reports (the holder's stamp)
};

// The gesture the engine keeps open on one side of its callback: its parameter, -1 when
// none, and the last value seen in it.
struct GestureState {
    int32_t parameter = -1;
    float value = 0.0f;
};

// Queued host events kept at most; the queue's storage is reserved once, so appending
// never allocates.
inline constexpr size_t kHostQueueCapacity = 4096;
// Descriptor and timer registrations waiting for the main thread, at most.
inline constexpr size_t kDeferredCapacity = 64;

// The monotonic wall clock in microseconds.
uint64_t steadyMicroseconds();

struct my_plug_t : varnel::LUMOWrapperHolder {
    explicit my_plug_t(const clap_host_t* creatingHost);
    ~my_plug_t() override;

    std::map<int32_t, int32_t> timerMap;  // host timer id -> engine timer id
    // The main side of the engine's callback: what it reports outside the engine's
    // processing call waits here, with the gesture it keeps open, under queueLock.
    std::vector<HostParamEvent> hostQueue;
    GestureState mainGesture;
    varnel::Mutex queueLock;
    // The audio side: the thread inside the engine's processing call (within process)
    // keeps its own gesture, and its values go to the outbox for that block.
    GestureState audioGesture;
    // What goes to the host's output list, and the entries being handed over, taken out of
    // hostQueue so the engine and the host are called without queueLock held. Owned by the
    // one thread that set handingOver (HandOver). Every value the engine reports, on either
    // side, is stamped by the holder in the engine's order: the outbox never sends a value
    // after a newer one of its parameter, nor after the host's own value or a reload.
    ReportOutbox outbox{this};
    std::vector<HostParamEvent> drainQueue;
    std::atomic<bool> handingOver{false};
    // State loads and other reloads of every value (any thread), and how many of them the
    // outbox has heard of (the hand-over's).
    std::atomic<uint64_t> reloads{0};
    uint64_t reloadsHeard = 0;
    // The host read the parameter (get_value, main thread) since its own last value of it
    // arrived (taken by the hand-over), the value it read last, and the host's time then.
    std::array<std::atomic<bool>, size_t(ostinel::kParameterSlots)> readSinceHostValue{};
    std::array<std::atomic<float>, size_t(ostinel::kParameterSlots)> lastRead{};
    std::array<std::atomic<uint64_t>, size_t(ostinel::kParameterSlots)> readAt{};
    // The host's time for the outbox, in microseconds: while processing, audio time counted
    // from the blocks' frames (no clock is read on the audio thread); while not, the wall
    // clock read on the main thread. Each goes on from the newest time the other made known
    // (hostNow, any thread): a host may take a list it held across a stop or a start.
    // processingRuns is odd while processing.
    uint64_t (*wallClock)() = steadyMicroseconds;  // main thread; tests may set their own
    std::atomic<uint64_t> hostNow{0};
    std::atomic<uint64_t> processingRuns{0};
    uint64_t audioStart = 0;        // audio thread: the time processing started at
    uint64_t framesSinceStart = 0;  // audio thread
    uint64_t wallRuns = ~uint64_t(0);  // main thread: the stopped stretch wallOrigin belongs to
    uint64_t wallOrigin = 0;
    uint64_t wallStart = 0;
    // While not processing: the host's time from which a flush can settle something of
    // what waits for the host (the outbox's waitsUntil, made known by each hand-over that
    // looks), whether a flush was asked for since the last hand-over into a list, the host's
    // time of the last such request (kNever: none), and what brings the main thread back
    // when the time to ask is still to come: the plug-in's own host timer (main thread;
    // settleTimerRunning for the other threads), else a main-thread callback, asked for
    // once until on_main_thread runs (comeBackAsked).
    std::atomic<uint64_t> settleAt{ReportOutbox::kNever};
    std::atomic<bool> settleFlushAsked{false};
    std::atomic<uint64_t> settleAskedAt{ReportOutbox::kNever};
    clap_id settleTimer = CLAP_INVALID_ID;
    std::atomic<bool> settleTimerRunning{false};
    std::atomic<bool> comeBackAsked{false};
    // Audio thread, set by process around the engine's processing call: the block holds
    // the outbox, so the audio side may add to it.
    bool blockHoldsOutbox = false;
    clap_plugin_t plugin{};
    const clap_window_t* parentWindow = nullptr;
    const clap_host_t* host = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_voice_info_t* hostVoiceInfo = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_log_t* hostLog = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_posix_fd_support_t* hostPosixFd = nullptr;
    const clap_host_timer_support_t* hostTimer = nullptr;
    std::unique_ptr<ostinel::EngineEventBuffer> eventBuffer;
    std::vector<int32_t> hostParamList;
    NoteBook notes;  // active and ended notes
    uint64_t sampleRate = 44100;
    uint64_t maxFrames = 1024;
    int32_t latency = 0;
    std::atomic<int32_t> voiceCount{16};
    std::atomic<bool> active{false};
    bool rescanPending = false;  // main thread

    // Processing has been started and not stopped: a flush then runs on the audio thread
    // between blocks and its events travel with the next block.
    bool processing = false;
    // Parameter events a flush left in eventBuffer for the next block.
    bool flushedEventsPending = false;
    // The block's input holds MIDI: what the engine reports inside it follows from the
    // input, not from a hand on the editor. Audio thread.
    bool midiInBlock = false;
    // The thread inside an audio-thread function and the thread running a params flush
    // (ThreadMark), none when none. Kept here, not in thread-local storage: a dlopen'ed
    // library's thread-local storage is allocated on each thread's first touch.
    std::atomic<std::thread::id> threadMarks[2];
    // The engine's window id for GUI_SET_PARENT, kept here because the engine may read it
    // after set_parent returns.
    unsigned long parentX11 = 0;

    // Host calls that CLAP allows on the main thread only, made there when the engine
    // asks for them from another thread.
    std::thread::id mainThread;
    std::atomic<bool> markDirtyPending{false};
    std::atomic<bool> rescanRequested{false};
    // The host reads every value again: the fall-back for reports that have no place to
    // wait in; allowed while active.
    std::atomic<bool> valuesRescanRequested{false};
    std::atomic<bool> voiceInfoChangedPending{false};
    // Queued entries wait for a flush that could not be asked for on the audio thread.
    std::atomic<bool> flushRequestPending{false};
    struct Deferred {
        uint32_t op;  // HOST_REGISTER_FD ... HOST_UNREGISTER_TIMER
        int32_t i1;
        int32_t i2;
    };
    std::vector<Deferred> deferred;  // reserved; under deferredLock
    varnel::Mutex deferredLock;

    // The host's main thread, and not inside one of the plug-in's audio-thread functions
    // or the engine's processing call (a host may run its audio thread on any thread).
    bool isMainThread() const;
    void runDeferred();  // main thread
};

// Entry and factory.
const ostinel::ProductDescriptor* productDescriptor();
const clap_plugin_descriptor_t* pluginDescriptor();
bool entryInit(const char* pluginPath);
void entryDeinit();
const void* entryGetFactory(const char* factoryId);
const clap_plugin_factory_t* pluginFactory();

// Lifecycle: the factory's create_plugin.
const clap_plugin_t* plugCreate(const clap_host_t* host);
my_plug_t* fromPlugin(const clap_plugin_t* plugin);

// Processing and event conversion.
// True on the host's audio thread: inside one of the plug-in's audio-thread functions
// (process, start/stop_processing, reset, a flush while active: each marks the thread for
// all of its work), else where the host's thread check, if it has one, says so.
bool isAudioThread(const my_plug_t* self);
// Marks the calling thread in the plug-in object for the life of the mark, when `when`: as
// the audio thread (inside one of the plug-in's audio-thread functions) or as running a
// params flush (where no flush is asked for). Marks nest; each gives back the state it
// found.
class ThreadMark {
public:
    enum Kind { AudioThread, InFlush };
    ThreadMark(my_plug_t& self, Kind kind, bool when = true);
    ~ThreadMark();
    ThreadMark(const ThreadMark&) = delete;
    ThreadMark& operator=(const ThreadMark&) = delete;
    // True when the calling thread holds the mark.
    static bool isSet(const my_plug_t& self, Kind kind);

private:
    std::atomic<std::thread::id>* m_mark;  // null when not marked
    std::thread::id m_outer;
};
// True for a core-space event whose size holds its type's whole record; others are skipped.
bool isReadableEvent(const clap_event_header_t* event);
clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* data);
// event must be readable (isReadableEvent).
void translateInputEvent(my_plug_t* self, const clap_event_header_t* event, uint32_t frames);
// Calls each(event) for every event of the host's list, in order; absent entries and
// events that are not readable are skipped.
template <typename Each>
void forEachInputEvent(const clap_input_events_t* in, Each&& each)
{
    if (!in) {
        return;
    }
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header_t* event = in->get(in, i);
        if (event && isReadableEvent(event)) {
            each(event);
        }
    }
}
void copyTransport(my_plug_t* self, const clap_event_transport_t& source);
// The right to hand reports to the host (the outbox and drainQueue) for the life of the
// object, when no other thread has it; the outbox hands over into out meanwhile.
class HandOver {
public:
    // now: the host's time (hostTime, audioTime).
    HandOver(my_plug_t& self, const clap_output_events_t* out, uint64_t now);
    ~HandOver();
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    bool held() const { return m_held; }

private:
    my_plug_t& m_self;
    bool m_held;
};
// The host's time on the audio thread while processing: the frames rendered since the
// start. Never reads a clock.
uint64_t audioTime(const my_plug_t* self);
// The host's time outside process: on the main thread while not processing, the wall clock
// (made known to every thread); else the newest time known.
uint64_t hostTime(my_plug_t* self);
// Processing started or stopped (audio thread).
void processingStarted(my_plug_t* self);
void processingStopped(my_plug_t* self);
// Asks the host for a params flush, through the main thread when called on the audio
// thread; not from inside a flush. Any thread.
void requestParamsFlush(my_plug_t* self);
// While not processing, asks for the flush that can settle what waits for the host
// (settleAt) once it can settle something and kSettleSpacing has passed since the last such
// request: at once when that time has come, else the plug-in comes back to the main thread
// then, through its host timer or, without one, a main-thread callback, and asks. One
// request until the next hand-over into a list. Never asks while nothing waits or only the
// rate holds corrections back. Any thread but inside a flush.
void askForWhatWaits(my_plug_t* self);
// Flushes asked for to settle what waits are this far apart in the host's time at least:
// about a tick of a host's main thread at 30 Hz (a little less, so such a host may be asked
// in each of its ticks), so a host whose list keeps refusing what waits, and which flushes
// whenever asked, is not asked in a loop.
inline constexpr uint64_t kSettleSpacing = 30'000;
// With the hand-over held: makes what waits known to askForWhatWaits.
void noteWhatWaits(my_plug_t* self);
// Main thread: the plug-in's own host timer; true when timerId is it.
bool onSettleTimer(my_plug_t* self, clap_id timerId);
void stopSettleTimer(my_plug_t* self);

// With the hand-over held: the values the host refused before and the gesture ends it is
// owed, then the queued parameter events. False when the queue's lock was busy.
bool handOverReports(my_plug_t* self, bool wait);
// The descriptor the engine gives for a parameter, the cookie of its value events; null
// without one.
ParameterInfo* describeParameter(my_plug_t* self, int32_t index);
// The host reads every parameter's value again, from the main thread. Any thread.
void requestValuesRescan(my_plug_t* self);
// With the hand-over held: the host's own values in the list and the reloads since the
// last hand-over, which may leave what the host shows in doubt.
void noteHostValues(my_plug_t* self, const clap_input_events_t* in);
// With the hand-over held, once the engine holds the host's values: the values in doubt
// that differ go out again; with waitForQuiet, only once a block brought none of the
// host's own values of the parameter (blocks come again; flushes only when asked for).
void settleDoubts(my_plug_t* self, bool waitForQuiet);
// Hands the parameter values a flush kept for the next block to the engine, in order,
// when no block will carry them. Never waits.
void handOverKeptValues(my_plug_t* self);

// A list of 32-byte MIDI entries (count at +0, entries from +20: three message bytes, a
// flag byte whose bit 0 marks a valid entry, the sample offset at +16) into a 16-byte
// engine MIDI block.
void convertMidiList(const uint8_t* list, ostinel::EngineMidiEventBlock& block);

// The engine's host callback and the params flush.
int32_t hostOpcodeCallback(int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, void* user,
                           float f);
void paramsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);

// Asks the host for on_main_thread, where queued log lines are written out and
// main-thread-only host calls made. Any thread.
void requestMainThread(my_plug_t* self);

// Extensions offered to the host.
const void* getExtension(const clap_plugin_t* plugin, const char* id);
const clap_plugin_params_t* paramsExtension();
const clap_plugin_state_t* stateExtension();
const clap_plugin_gui_t* guiExtension();

// Runs a CLAP function body; an exception becomes the fallback result and an error line.
void reportException(const char* where) noexcept;

template <typename R, typename F>
R guarded(const char* where, R fallback, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        reportException(where);
        return fallback;
    }
}

template <typename F>
void guardedVoid(const char* where, F&& body) noexcept
{
    try {
        body();
    } catch (...) {
        reportException(where);
    }
}

}  // namespace nuvaclap
