// The engine's host callback for the CLAP plug-in: the engine's notifications become
// CLAP host calls, and its parameter values and gestures wait in the host queue until the
// next block or params flush hands them to the host.
#include "ClapPlugin.h"

#include <algorithm>

#include "VNL/Log.h"

namespace nuvaclap {
namespace {

constexpr int32_t kHandled = 0;
constexpr int32_t kNotHandled = 2;

}  // namespace

// Not from inside a flush (it hands everything over itself) and not from the audio
// thread, where CLAP forbids the request: there it waits for the main thread, unless a
// block hands everything over first.
void requestParamsFlush(my_plug_t* self)
{
    if (!self->hostParams || ThreadMark::isSet(*self, ThreadMark::InFlush)) {
        return;
    }
    if (!isAudioThread(self)) {
        self->hostParams->request_flush(self->host);
    } else if (!self->flushRequestPending.exchange(true)) {
        requestMainThread(self);
    }
}

namespace {

// How often the plug-in's own host timer looks whether a held correction may go out.
constexpr uint32_t kSettleTimerMs = 50;

// Main thread. True when the timer runs.
bool startSettleTimer(my_plug_t* self)
{
    clap_id id = CLAP_INVALID_ID;
    if (self->settleTimer == CLAP_INVALID_ID && self->hostTimer &&
        self->hostTimer->register_timer(self->host, kSettleTimerMs, &id) && id != CLAP_INVALID_ID) {
        self->settleTimer = id;
        self->settleTimerRunning.store(true, std::memory_order_release);
    }
    return self->settleTimer != CLAP_INVALID_ID;
}

// Asks for on_main_thread to come back for what waits, once until it runs.
void comeBack(my_plug_t* self)
{
    if (!self->comeBackAsked.exchange(true, std::memory_order_acq_rel)) {
        requestMainThread(self);
    }
}

}  // namespace

void stopSettleTimer(my_plug_t* self)
{
    if (self->settleTimer == CLAP_INVALID_ID) {
        return;
    }
    if (self->hostTimer) {
        self->hostTimer->unregister_timer(self->host, self->settleTimer);
    }
    self->settleTimer = CLAP_INVALID_ID;
    self->settleTimerRunning.store(false, std::memory_order_release);
}

void noteWhatWaits(my_plug_t* self)
{
    self->settleAt.store(self->outbox.waitsUntil(), std::memory_order_release);
}

void askForWhatWaits(my_plug_t* self)
{
    const bool onMain = self->isMainThread();
    const uint64_t at = self->settleAt.load(std::memory_order_acquire);
    // While processing, every block hands over what waits.
    if (self->processingRuns.load(std::memory_order_acquire) % 2 != 0 || at == ReportOutbox::kNever) {
        if (onMain) {
            stopSettleTimer(self);
        }
        return;
    }
    // The wall clock is read on the main thread only; elsewhere the newest time known.
    const uint64_t now = onMain ? hostTime(self) : self->hostNow.load(std::memory_order_relaxed);
    const uint64_t asked = self->settleAskedAt.load(std::memory_order_relaxed);
    const uint64_t due = asked == ReportOutbox::kNever ? at : std::max(at, asked + kSettleSpacing);
    if (due <= now) {
        // One request until the next hand-over: a host may read many values meanwhile.
        if (!self->settleFlushAsked.exchange(true, std::memory_order_acq_rel)) {
            self->settleAskedAt.store(now, std::memory_order_relaxed);
            requestParamsFlush(self);
        }
        // Nothing to come back for before the flush.
        if (onMain) {
            stopSettleTimer(self);
        }
    } else if (onMain) {
        if (!startSettleTimer(self)) {
            comeBack(self);  // at the host's pace, until the time has come
        }
    } else if (!self->settleTimerRunning.load(std::memory_order_acquire)) {
        comeBack(self);  // where the clock is read and the timer registered
    }
}

bool onSettleTimer(my_plug_t* self, clap_id timerId)
{
    if (timerId == CLAP_INVALID_ID || timerId != self->settleTimer) {
        return false;
    }
    askForWhatWaits(self);
    return true;
}

namespace {

// One place in the host queue stays free for the end of the gesture the main side keeps
// open, so a full queue never leaves the host inside a gesture.
bool appendEntry(my_plug_t* self, int32_t type, int32_t index, float value, uint64_t order)
{
    const size_t room = kHostQueueCapacity - self->hostQueue.size();
    if (room < (type == CLAP_EVENT_PARAM_GESTURE_END ? 1u : 2u)) {
        return false;
    }
    self->hostQueue.push_back(HostParamEvent{type, index, value, order});
    return true;
}

// Runs op(gesture, entry) on the main side: its open gesture and its entries, under
// queueLock (waited for).
template <typename Op>
void onMainSide(my_plug_t* self, Op&& op)
{
    if (!self->queueLock.lock()) {
        queueLogLine(LogLevel::Error, "CLAP: host queue lock failed, a report was dropped");
        requestValuesRescan(self);
        return;
    }
    bool appended = false;
    int32_t dropped = 0;
    op(self->mainGesture, [&](int32_t type, int32_t index, float value) {
        const uint64_t order = type == CLAP_EVENT_PARAM_VALUE ? self->stampReport(index) : 0;
        if (appendEntry(self, type, index, value, order)) {
            appended = true;
        } else {
            ++dropped;
        }
    });
    self->editedParameter.store(self->mainGesture.parameter, std::memory_order_relaxed);
    self->queueLock.unlock();
    if (dropped != 0) {
        queueLogLine(LogLevel::Error, "CLAP: host queue full, ", dropped, " events dropped");
        requestValuesRescan(self);
    }
    // Outside the lock: a host may flush from inside its request.
    if (appended) {
        requestParamsFlush(self);
    }
}

// Runs op(gesture, entry) on the audio side, inside the engine's processing call: the
// values go to the block's outbox, framed in gestures as they are handed over.
template <typename Op>
void onAudioSide(my_plug_t* self, Op&& op)
{
    op(self->audioGesture, [&](int32_t type, int32_t index, float value) {
        if (type != CLAP_EVENT_PARAM_VALUE) {
            return;
        }
        const uint64_t order = self->stampReport(index);
        if (!self->blockHoldsOutbox || !self->outbox.keep(index, value, order, self->midiInBlock)) {
            requestValuesRescan(self);
        }
    });
}

// The side of the calling thread.
template <typename Op>
void onSide(my_plug_t* self, Op&& op)
{
    if (self->inProcessingCall()) {
        onAudioSide(self, op);
    } else {
        onMainSide(self, op);
    }
}

// The engine's gesture rules, the same on both sides: what a value, a gesture begin and a
// gesture end do to the side's open gesture, and the entries they make, in order.
template <typename Entry>
void endOpenGesture(GestureState& g, Entry&& entry)
{
    if (g.parameter != -1) {
        entry(CLAP_EVENT_PARAM_GESTURE_END, g.parameter, 0.0f);
        g.parameter = -1;
    }
}

template <typename Entry>
void beginGesture(GestureState& g, int32_t index, Entry&& entry)
{
    if (g.parameter != -1 && g.parameter != index) {
        endOpenGesture(g, entry);
    }
    if (g.parameter == -1) {
        entry(CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0f);
    }
    g.parameter = index;
}

template <typename Entry>
void endGesture(GestureState& g, int32_t index, Entry&& entry)
{
    if (index == g.parameter) {
        endOpenGesture(g, entry);
    }
}

// A value outside mode 1 reaches the host as begin (when no gesture was open on its
// parameter), value, end; a value in mode 1 not at all, and it closes the gesture.
template <typename Entry>
void gestureValue(GestureState& g, int32_t index, int32_t mode, float value, Entry&& entry)
{
    if (g.parameter != -1 && g.parameter != index) {
        if (mode != 1) {
            entry(CLAP_EVENT_PARAM_GESTURE_END, g.parameter, 0.0f);
        }
        g.parameter = -1;
    }
    if (g.parameter != -1 && g.parameter == index) {
        g.value = value;
        if (mode == 1) {
            g.parameter = -1;
            return;
        }
    } else {
        if (mode != 1) {
            entry(CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0f);
        }
        g.parameter = index;
        g.value = value;
        if (mode == 1) {
            g.parameter = -1;
            return;
        }
    }
    entry(CLAP_EVENT_PARAM_VALUE, index, value);
    endOpenGesture(g, entry);
}

// Makes a main-thread-only host call now when on the main thread, else marks it pending
// for on_main_thread.
template <typename F>
void callOnMainThread(my_plug_t* self, std::atomic<bool>& pending, F&& call)
{
    if (self->isMainThread()) {
        call();
    } else {
        pending = true;
        requestMainThread(self);
    }
}

void markDirty(my_plug_t* self)
{
    if (self->hostState) {
        callOnMainThread(self, self->markDirtyPending, [&] { self->hostState->mark_dirty(self->host); });
    }
}

// Main thread. A full rescan now, or, while active, after the deactivation the host is
// asked for (rescanPending belongs to the main thread). True when the host read the values.
bool rescanAllNow(my_plug_t* self)
{
    if (self->active) {
        self->host->request_restart(self->host);
        self->rescanPending = true;
        return false;
    }
    self->hostParams->rescan(self->host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL);
    return true;
}

// Everything about the parameters may have changed.
void rescanAll(my_plug_t* self)
{
    callOnMainThread(self, self->rescanRequested, [&] { rescanAllNow(self); });
}

void voiceInfoChanged(my_plug_t* self)
{
    if (self->hostVoiceInfo) {
        callOnMainThread(self, self->voiceInfoChangedPending, [&] { self->hostVoiceInfo->changed(self->host); });
    }
}

// Descriptor and timer registration, on the main thread.
void applyFdTimerOp(my_plug_t* self, uint32_t op, int32_t i1, int32_t i2)
{
    switch (op) {
    case ostinel::HOST_REGISTER_FD:
        if (self->hostPosixFd) {
            self->hostPosixFd->register_fd(self->host, i1,
                                           CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE | CLAP_POSIX_FD_ERROR);
        }
        break;
    case ostinel::HOST_UNREGISTER_FD:
        if (self->hostPosixFd) {
            self->hostPosixFd->unregister_fd(self->host, i1);
        }
        break;
    case ostinel::HOST_REGISTER_TIMER: {
        clap_id hostId = 0;
        // A refused registration has no host id to map.
        if (self->hostTimer && self->hostTimer->register_timer(self->host, uint32_t(i2), &hostId)) {
            self->timerMap.emplace(int32_t(hostId), i1);
        }
        break;
    }
    case ostinel::HOST_UNREGISTER_TIMER:
        for (auto it = self->timerMap.begin(); it != self->timerMap.end(); ++it) {
            if (it->second == i1) {
                if (self->hostTimer) {
                    self->hostTimer->unregister_timer(self->host, clap_id(it->first));
                }
                self->timerMap.erase(it);
                break;
            }
        }
        break;
    default:
        break;
    }
}

void fdTimerOp(my_plug_t* self, uint32_t op, int32_t i1, int32_t i2)
{
    if (self->isMainThread()) {
        applyFdTimerOp(self, op, i1, i2);
        return;
    }
    bool dropped = true;
    // The audio thread does not wait for the main thread's hold on the list.
    if (isAudioThread(self) ? self->deferredLock.tryLock() : self->deferredLock.lock()) {
        if (self->deferred.size() < kDeferredCapacity) {
            self->deferred.push_back(my_plug_t::Deferred{op, i1, i2});
            dropped = false;
        }
        self->deferredLock.unlock();
    }
    if (dropped) {
        queueLogLine(LogLevel::Error, "CLAP: main-thread call ", op, " for ", i1, " dropped");
        return;
    }
    requestMainThread(self);
}

int32_t callback(my_plug_t* self, uint32_t op, void* p1, int32_t i1, int32_t i2, int32_t i3, float f)
{
    switch (op) {
    case ostinel::HOST_PARAMETERS_CHANGED:
        // Values reported before are old: the host reads them all again.
        self->stampReload();
        self->reloads.fetch_add(1, std::memory_order_release);
        markDirty(self);
        onSide(self, [](GestureState& g, auto&& entry) { endOpenGesture(g, entry); });
        if (self->hostParams) {
            rescanAll(self);
        }
        return kHandled;
    case ostinel::HOST_PARAMETER_VALUE:
        if (i1 == 0) {
            if (auto* info = static_cast<ParameterInfo*>(p1)) {
                info->packOnOff(f);
            }
            onSide(self, [&](GestureState& g, auto&& entry) { gestureValue(g, i2, i3, f, entry); });
        }
        return kHandled;
    case ostinel::HOST_LATENCY_CHANGED:
    case 0x2005:
        return kHandled;
    case ostinel::HOST_RESIZE_EDITOR:
        if (self->hostGui) {
            self->hostGui->request_resize(self->host, uint32_t(i1), uint32_t(i2));
        }
        return kHandled;
    case ostinel::HOST_BEGIN_GESTURE:
        onSide(self, [&](GestureState& g, auto&& entry) { beginGesture(g, i2, entry); });
        return kHandled;
    case ostinel::HOST_END_GESTURE:
        onSide(self, [&](GestureState& g, auto&& entry) { endGesture(g, i2, entry); });
        return kHandled;
    case ostinel::HOST_VOICE_COUNT_CHANGED:
        self->voiceCount = i2;
        voiceInfoChanged(self);
        return kHandled;
    case ostinel::HOST_REGISTER_FD:
    case ostinel::HOST_UNREGISTER_FD:
    case ostinel::HOST_REGISTER_TIMER:
    case ostinel::HOST_UNREGISTER_TIMER:
        fdTimerOp(self, op, i1, i2);
        return kHandled;
    default:
        return kNotHandled;
    }
}

}  // namespace

void requestValuesRescan(my_plug_t* self)
{
    // Through the main thread's callback even there: many lost reports make one rescan.
    if (self->hostParams && !self->valuesRescanRequested.exchange(true)) {
        requestMainThread(self);
    }
}

void requestMainThread(my_plug_t* self)
{
    if (self->host && self->host->request_callback) {
        self->host->request_callback(self->host);
    }
}

int32_t hostOpcodeCallback(int32_t op, void* p1, void*, int32_t i1, int32_t i2, int32_t i3, void* user, float f)
{
    if (!user) {
        return kNotHandled;
    }
    return guarded("host callback", kNotHandled,
                   [&] { return callback(static_cast<my_plug_t*>(user), uint32_t(op), p1, i1, i2, i3, f); });
}

void my_plug_t::runDeferred()
{
    writeQueuedLogLines();
    if (markDirtyPending.exchange(false) && hostState) {
        hostState->mark_dirty(host);
    }
    // Activated since the request: a full rescan has to wait for the deactivation.
    const bool valuesRead = rescanRequested.exchange(false) && hostParams && rescanAllNow(this);
    if (valuesRescanRequested.exchange(false) && hostParams && !valuesRead) {
        // The host reads every value again, as after a state load: a list it takes after
        // the reads may hold an older value than the engine's.
        reloads.fetch_add(1, std::memory_order_release);
        hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    }
    if (voiceInfoChangedPending.exchange(false) && hostVoiceInfo) {
        hostVoiceInfo->changed(host);
    }
    if (flushRequestPending.exchange(false) && hostParams) {
        hostParams->request_flush(host);
    }
    std::vector<Deferred> calls;
    calls.reserve(kDeferredCapacity);
    if (deferredLock.lock()) {
        calls.swap(deferred);
        deferred.reserve(kDeferredCapacity);
        deferredLock.unlock();
    }
    for (const Deferred& call : calls) {
        applyFdTimerOp(this, call.op, call.i1, call.i2);
    }
}

namespace {

// The flush itself.
void flushInto(my_plug_t* self, const clap_input_events_t* in, const clap_output_events_t* out)
{
    const ThreadMark inFlush(*self, ThreadMark::InFlush);
    // On the audio thread the lock is only tried; a busy queue goes out with the next block.
    const HandOver handOver(*self, out, hostTime(self));

    if (!self->processing) {
        handOverKeptValues(self);  // older than this flush's values
    }
    forEachInputEvent(in, [&](const clap_event_header_t* event) {
        if (self->processing) {
            // Between blocks on the audio thread: the events go with the next block.
            translateInputEvent(self, event, 0);
            self->flushedEventsPending = self->eventBuffer->count > 0;
        } else if (event->type == CLAP_EVENT_PARAM_VALUE && self->wrapper) {
            // No block will come: the engine takes the values now, in order.
            const auto* p = reinterpret_cast<const clap_event_param_value_t*>(event);
            if (p->param_id <= 0xFFFF) {
                self->wrapper->setParameter(uint16_t(p->param_id), false, float(p->value));
                self->stampHostValue(int32_t(p->param_id));
            }
        }
    });
    if (handOver.held()) {
        noteHostValues(self, in);
        handOverReports(self, !self->active);
        settleDoubts(self, false);
        noteWhatWaits(self);
    }
}

}  // namespace

void paramsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out)
{
    my_plug_t* self = fromPlugin(plugin);
    // While active the host flushes on its audio thread: all of the flush runs as there,
    // the request for the next one included.
    const ThreadMark audioThread(*self, ThreadMark::AudioThread, self->active);
    flushInto(self, in, out);
    if (!self->processing) {
        // No block comes to hand over what the host's list refused or a doubt left.
        askForWhatWaits(self);
    }
}

}  // namespace nuvaclap
