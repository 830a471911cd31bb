/*
 * Runs one background thread that owns the MIDI backend's devices. enumerate fills name-to-index
 * maps for inputs and outputs, openInput and openOutput open streams and register listeners, and
 * every change is reported to factory listeners through notifyFactory. Reading happens in poll,
 * called from another thread: decode turns each raw backend event of an open input into a packed
 * status and data word, tracking running status and system exclusive state per input. Output
 * requests are copied into a bounded client queue that the worker swaps out in entry. Shutdown
 * goes through die, which sets m_die under the wake condition's lock and then waits for the shared
 * flag that entry sets after closeAll.
 */
#include "sadevices/MIDIDeviceFactoryThread.h"

#include <VNL/Log.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace varnel {
namespace MIDIDevice {

namespace {

// The worker looks at its stop flag at least this often, so a wake-up that arrives
// between its test and its wait is never lost for long.
constexpr uint64_t kWorkerWaitMs = 50;

// Status bytes 0xF8 to 0xFF are single-byte real-time messages, which may appear inside a system
// exclusive stream without ending it.
bool isRealTime(uint8_t status) { return status >= 0xF8; }

}  // namespace

Factory::Factory()
    : ThreadDetached(false, nullptr)
    , m_out(std::make_shared<std::atomic<int32_t>>(0))
{
    logInfo("MIDIDevice::Factory()");
    setPriority(80);
    // start launches the worker, which runs entry until die sets m_die.
    start();
}

Factory::~Factory() = default;

bool Factory::enumerate()
{
    Backend& pm = backend();
    // If the backend cannot initialize, the previous maps stay as they were and false is returned.
    if (pm.initialize() != pmNoError)
        return false;
    // Devices that are gone must not stay listed under their old ids.
    m_inputs.clear();
    m_outputs.clear();
    const int count = pm.countDevices();
    for (int index = 0; index < count; ++index) {
        DeviceInfo info;
        if (!pm.getDeviceInfo(index, info))
            continue;
        // Maps are keyed by the truncated name, so two devices whose names agree up to
        // kMaxDeviceNameLength collapse into one entry, which keeps the higher index.
        if (info.name.size() > kMaxDeviceNameLength)
            info.name.resize(kMaxDeviceNameLength);
        // A device that is both input and output appears in both maps under the same index.
        if (info.input)
            m_inputs[info.name] = index;
        if (info.output)
            m_outputs[info.name] = index;
    }
    notifyFactory(0);
    return true;
}

// Terminating the backend first makes enumerate start from a fresh initialize rather than the
// running one.
bool Factory::reenumerate()
{
    backend().terminate();
    return enumerate();
}

// One stream per device id is shared by every listener; opening an id already in m_openInputs only
// registers the listener. m_inputLock is released before addListener takes m_listenersLock, so the
// two locks are not held together here. The result of addListener is ignored, so a listener that
// is already registered still gets true.
bool Factory::openInput(int32_t id, Listener* listener)
{
    if (!listener)
        return false;
    m_inputLock.lock();
    size_t index = 0;
    while (index < m_openInputs.size() && m_openInputs[index].id != id)
        ++index;
    if (index == m_openInputs.size()) {
        DeviceInfo info;
        if (!backend().getDeviceInfo(id, info) || !info.input) {
            m_inputLock.unlock();
            logError("MIDIDevice::Factory::openInput: no input device ", id);
            return false;
        }
        PortMidiStream* stream = nullptr;
        const PmError result = backend().openInput(&stream, id, kReadBufferEvents);
        logInfo("Pm_OpenInput on ", id, ": ", static_cast<int>(result));
        if (result != pmNoError || !stream) {
            m_inputLock.unlock();
            return false;
        }
        // A new entry starts with no running status and outside system exclusive.
        m_openInputs.push_back(OpenInput{id, stream, 0, false});
    }
    m_inputLock.unlock();
    addListener(listener, id);
    // Kind 1 is sent even when the stream was already open.
    notifyFactory(1);
    return true;
}

// The caller must hold m_inputLock and pass a valid index. The entry is erased even when the
// backend close fails, so the id no longer counts as open.
void Factory::closeInputStream(size_t index)
{
    const OpenInput& input = m_openInputs[index];
    if (backend().close(input.stream) != pmNoError)
        logError("Pm_Close 0 on ", input.id);
    m_openInputs.erase(m_openInputs.begin() + static_cast<std::ptrdiff_t>(index));
}

// The stream is closed only when the removed registration was the last one for its device. An
// unknown listener, or one whose device still has listeners, returns true without any
// notification.
bool Factory::closeInput(Listener* listener)
{
    int32_t deviceId = -1;
    m_listenersLock.lock();
    auto found = std::find_if(m_listeners.begin(), m_listeners.end(),
                              [&](const Registration& r) { return r.listener == listener; });
    bool stillUsed = false;
    if (found != m_listeners.end()) {
        deviceId = found->deviceId;
        m_listeners.erase(found);
        stillUsed = std::any_of(m_listeners.begin(), m_listeners.end(),
                                [&](const Registration& r) { return r.deviceId == deviceId; });
    }
    m_listenersLock.unlock();
    if (deviceId < 0 || stillUsed)
        return true;
    m_inputLock.lock();
    for (size_t i = 0; i < m_openInputs.size(); ++i) {
        if (m_openInputs[i].id == deviceId) {
            closeInputStream(i);
            break;
        }
    }
    m_inputLock.unlock();
    // Kind 3 falls to the default case, onClosed.
    notifyFactory(3);
    return true;
}

bool Factory::isInputOpen(int32_t id)
{
    m_inputLock.lock();
    const bool open = std::any_of(m_openInputs.begin(), m_openInputs.end(),
                                  [&](const OpenInput& input) { return input.id == id; });
    m_inputLock.unlock();
    return open;
}

// Only one output is open at a time: the previous stream is closed first, even when the new id
// turns out not to be an output, so a failed open leaves no output at all. m_requestLock
// serializes this against closeAll.
bool Factory::openOutput(int32_t id)
{
    m_requestLock.lock();
    closeOutput();
    bool opened = false;
    DeviceInfo info;
    if (backend().getDeviceInfo(id, info) && info.output) {
        PortMidiStream* stream = nullptr;
        const PmError result = backend().openOutput(&stream, id, kReadBufferEvents);
        logInfo("Pm_OpenOutput returned ", static_cast<int>(result));
        if (result == pmNoError && stream) {
            m_outputStream = stream;
            m_outputId = id;
            opened = true;
        }
    }
    m_requestLock.unlock();
    // The notification is sent after the lock is released, and only on success.
    if (opened)
        notifyFactory(2);
    return opened;
}

// Callers hold m_requestLock. The id is reset to -1 and the stream to null whether or not a stream
// was open, so the result is always true.
bool Factory::closeOutput()
{
    if (m_outputStream) {
        if (backend().close(m_outputStream) != pmNoError)
            logError("Pm_Close 0 on ", static_cast<int>(m_outputId));
    }
    m_outputId = -1;
    m_outputStream = nullptr;
    return true;
}

// The name is found by looking up m_outputId among the enumerated outputs. If a later enumeration
// no longer lists that index, the result is false even though a stream is open.
bool Factory::openedOutput(int64_t& id, std::string& name)
{
    if (!m_outputStream || m_outputId == -1)
        return false;
    for (const auto& [deviceName, index] : m_outputs) {
        if (index == m_outputId) {
            id = m_outputId;
            name = deviceName;
            return true;
        }
    }
    return false;
}

// Unpacks the backend's 32-bit event lowest byte first and returns true, with message set to
// status | data1 << 8 | data2 << 16, when the event should reach a listener. System exclusive data
// is swallowed, with inSysEx carrying that state across events. Example: after 0x90 has arrived,
// an event whose bytes are 0x3C 0x40 gives 0x403C90.
bool Factory::decode(OpenInput& input, uint32_t raw, uint32_t& message)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
                              static_cast<uint8_t>(raw >> 16), static_cast<uint8_t>(raw >> 24)};
    const uint8_t first = bytes[0];
    if (input.inSysEx) {
        // Real-time bytes inside exclusive data pass through alone and leave inSysEx set.
        if (isRealTime(first)) {
            message = first;
            return true;
        }
        // A status byte other than the end mark ends the exclusive message and starts a
        // new one; otherwise the event is more exclusive data, up to the end mark.
        if (first < 0x80 || first == 0xF7) {
            // The end mark may sit in any of the event's four bytes.
            if (std::memchr(bytes, 0xF7, 4))
                input.inSysEx = false;
            return false;
        }
        // A status byte other than the end mark falls through and is decoded like any other event.
        input.inSysEx = false;
    }
    if (first == 0xF0) {
        // A start whose own event already holds the end mark in bytes 1 to 3 is complete;
        // otherwise the events that follow are exclusive data.
        input.inSysEx = std::memchr(bytes + 1, 0xF7, 3) == nullptr;
        input.runningStatus = 0;
        return false;
    }
    if (first < 0x80) {
        // Data without a status: the last channel status still runs.
        if (!input.runningStatus) {
            // For example, data that arrives before any channel status, or right after exclusive
            // data, is counted here.
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        message = input.runningStatus | (uint32_t(first) << 8) | (uint32_t(bytes[1]) << 16);
        return true;
    }
    // Channel statuses 0x80 to 0xEF set running status, system common statuses clear it, and
    // real-time ones leave it, so a clock byte between notes does not break it.
    if (first < 0xF0) {
        input.runningStatus = first;
    } else if (!isRealTime(first)) {
        input.runningStatus = 0;
        // A stray end mark outside exclusive data is dropped.
        if (first == 0xF7)
            return false;
    }
    // Only status and two data bytes are kept, e.g. raw 0x00407F90 gives 0x407F90.
    message = raw & 0xFFFFFFu;
    return true;
}

// Both locks are taken with tryLock, input first, so the caller never blocks. If either lock is
// busy, the whole poll is skipped and the events wait in the backend until the next call. Holding
// m_listenersLock through the callbacks is what makes closeInput wait for a delivery in progress.
void Factory::poll()
{
    if (!m_inputLock.tryLock())
        return;
    if (!m_listenersLock.tryLock()) {
        m_inputLock.unlock();
        return;
    }
    Backend& pm = backend();
    for (OpenInput& input : m_openInputs) {
        // Only the first listener registered for the device receives messages. With none, events
        // are still read and decoded, so running status stays current.
        Listener* receiver = nullptr;
        for (const Registration& r : m_listeners) {
            if (r.deviceId == input.id) {
                receiver = r.listener;
                break;
            }
        }
        // read fills up to kReadBufferEvents events; a count of zero or less skips the loop.
        const int count = pm.read(input.stream, m_readBuffer.data(), kReadBufferEvents);
        for (int i = 0; i < count; ++i) {
            uint32_t message = 0;
            if (decode(input, static_cast<uint32_t>(m_readBuffer[static_cast<size_t>(i)].message),
                       message) &&
                receiver)
                receiver->onMIDIMessage(message);
        }
    }
    m_listenersLock.unlock();
    m_inputLock.unlock();
}

// Does nothing when no factory exists or getInstance returns null.
void Factory::pollIfExists()
{
    if (exists()) {
        if (Factory* factory = getInstance())
            factory->poll();
    }
}

// A listener can be registered only once: a second add, even for another device, is refused and
// keeps the first device id.
bool Factory::addListener(Listener* listener, int32_t deviceId)
{
    m_listenersLock.lock();
    const bool present = std::any_of(m_listeners.begin(), m_listeners.end(),
                                     [&](const Registration& r) { return r.listener == listener; });
    if (!present)
        m_listeners.push_back(Registration{listener, deviceId});
    m_listenersLock.unlock();
    return !present;
}

// Unlike closeInput, this leaves the device's stream open even when no listener remains.
bool Factory::removeListener(Listener* listener)
{
    m_listenersLock.lock();
    auto found = std::find_if(m_listeners.begin(), m_listeners.end(),
                              [&](const Registration& r) { return r.listener == listener; });
    const bool present = found != m_listeners.end();
    if (present)
        m_listeners.erase(found);
    m_listenersLock.unlock();
    return present;
}

namespace {

// A null item is never added, yet it still returns true when absent.
template <class T>
bool addUnique(Mutex& lock, std::vector<T*>& list, T* item)
{
    lock.lock();
    const bool present = std::find(list.begin(), list.end(), item) != list.end();
    if (!present && item)
        list.push_back(item);
    lock.unlock();
    return !present;
}

// Only the first match is removed; addUnique keeps the list free of duplicates.
template <class T>
bool removeFirst(Mutex& lock, std::vector<T*>& list, T* item)
{
    lock.lock();
    auto found = std::find(list.begin(), list.end(), item);
    const bool present = found != list.end();
    if (present)
        list.erase(found);
    lock.unlock();
    return present;
}

}  // namespace

bool Factory::addSelectionListener(Listener* listener)
{
    return addUnique(m_selectionLock, m_selectionListeners, listener);
}

bool Factory::removeSelectionListener(Listener* listener)
{
    return removeFirst(m_selectionLock, m_selectionListeners, listener);
}

bool Factory::addFactoryListener(FactoryListener* listener)
{
    return addUnique(m_factoryLock, m_factoryListeners, listener);
}

bool Factory::removeFactoryListener(FactoryListener* listener)
{
    return removeFirst(m_factoryLock, m_factoryListeners, listener);
}

// Callbacks run with m_selectionLock held, so the list cannot change during the loop.
void Factory::notifyInputSelected()
{
    m_selectionLock.lock();
    for (Listener* listener : m_selectionListeners)
        listener->onInputSelected();
    m_selectionLock.unlock();
}

void Factory::notifyOutputSelected()
{
    m_selectionLock.lock();
    for (Listener* listener : m_selectionListeners)
        listener->onOutputSelected();
    m_selectionLock.unlock();
}

// Kinds: 0 enumerated, 1 input opened, 2 output opened, any other value closed.
void Factory::notifyFactory(int kind)
{
    m_factoryLock.lock();
    for (FactoryListener* listener : m_factoryListeners) {
        switch (kind) {
        case 0: listener->onDevicesEnumerated(); break;
        case 1: listener->onInputOpened(); break;
        case 2: listener->onOutputOpened(); break;
        default: listener->onClosed(); break;
        }
    }
    m_factoryLock.unlock();
}

// Copies the payload into a new buffer owned by the queue, so the caller keeps its own. That copy
// is freed by entry, or right here when the queue already holds MAX_MIDI_QUEUE requests. A request
// is refused when no output is open, while dying, or when its length is negative or its data is
// missing.
bool Factory::pushToFirstOpened(const ExternalMIDIData* request)
{
    if (!request || !m_outputStream)
        return false;
    if (m_die.load(std::memory_order_acquire)) {
        logError("WorkerThread::addToRequestQueue when dying???");
        return false;
    }
    if (request->length < 0 || (request->length > 0 && !request->data))
        return false;
    ExternalMIDIData copy = *request;
    // Clearing the pointer keeps a zero-length request from carrying the caller's buffer.
    copy.data = nullptr;
    if (request->length > 0) {
        copy.data = new uint8_t[static_cast<size_t>(request->length)];
        std::memcpy(copy.data, request->data, static_cast<size_t>(request->length));
    }
    m_requestLock.lock();
    const bool room = m_requestsClient.size() < MAX_MIDI_QUEUE;
    if (room)
        m_requestsClient.push_back(copy);
    m_requestLock.unlock();
    if (!room) {
        delete[] copy.data;
        logError("MIDIDevice::Factory request queue full, request dropped");
        return false;
    }
    // Wakes the worker at once instead of after up to kWorkerWaitMs.
    m_wake.signal();
    return true;
}

void* Factory::entry()
{
    logInfo("MIDIFactory::entry() in");
    while (!m_die.load(std::memory_order_acquire)) {
        m_wake.timedWait(kWorkerWaitMs);
        m_requestLock.lock();
        if (!m_requestsClient.empty()) {
            // Swapping holds m_requestLock only for the exchange, so producers can keep queuing
            // while the batch is handled.
            m_workRequests.swap(m_requestsClient);
            m_requestLock.unlock();
            // Nothing is written to an output yet: the requests are dropped.
            for (ExternalMIDIData& request : m_workRequests)
                delete[] request.data;
            m_workRequests.clear();
        } else {
            m_requestLock.unlock();
        }
    }
    // die() may still be signalling the condition this object takes along when it ends.
    m_wake.lock();
    m_wake.unlock();
    logInfo("MIDIDeviceFactory::Entry die set, clearing all requests NOW:", m_workRequests.size());
    // Output, listeners and input streams are all released on the worker's own thread.
    closeAll();
    m_requestLock.lock();
    // Requests queued after the last swap are moved over so that their buffers are freed too.
    for (ExternalMIDIData& request : m_requestsClient)
        m_workRequests.push_back(request);
    m_requestsClient.clear();
    m_requestLock.unlock();
    for (ExternalMIDIData& request : m_workRequests)
        delete[] request.data;
    m_workRequests.clear();
    logInfo("WorkerThread::Entry die set done!");
    // This flag is the last write; die returns true once it reads 1.
    m_out->store(1, std::memory_order_release);
    return nullptr;
}

// The locks are taken one after another, never two at once. Inputs are closed from the back, so
// erasing never shifts an index still to be closed.
void Factory::closeAll()
{
    m_requestLock.lock();
    closeOutput();
    m_requestLock.unlock();
    m_listenersLock.lock();
    m_listeners.clear();
    m_listenersLock.unlock();
    m_inputLock.lock();
    while (!m_openInputs.empty())
        closeInputStream(m_openInputs.size() - 1);
    m_inputLock.unlock();
}

void Factory::onExit()
{
    logInfo("MIDIDevice::Factory()::onExit()");
    // Shuts the backend down when the thread exits.
    backend().terminate();
}

// Returns false if the worker has not stored 1 within timeoutMs. The flag is checked every 10 ms,
// so a timeoutMs of 500 gives about 50 checks. ack is a local copy of the shared pointer, so the
// flag stays readable even after the object is gone.
bool Factory::die(int timeoutMs)
{
    logInfo("MIDIDevice::Factory()::die() in");
    std::shared_ptr<std::atomic<int32_t>> ack = m_out;
    ack->store(0, std::memory_order_release);
    // Under the condition's lock: the worker, which deletes this object once it sees the
    // flag, takes that lock before it goes on, so the signal never meets a freed condition.
    m_wake.lock();
    m_die.store(1, std::memory_order_release);
    m_wake.signal();
    m_wake.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ack->load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            logError("MIDIDevice::Factory()::die() worker did not answer within ", timeoutMs, " ms");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    logInfo("MIDIDevice::Factory()::die() out");
    return true;
}

}  // namespace MIDIDevice
}  // namespace varnel
