/*
 * Connects one MIDI device to the engine. MIDIDriver registers itself with the factory as the
 * listener for its device id and buffers each decoded message in a ring. MIDIDeviceModule owns a
 * driver, sets a per-block event limit from the DSP settings and turns queued messages into engine
 * events. Messages arrive on whatever thread calls poll, through Factory::pollIfExists, and are
 * taken out by fetchEvents, while sendEvents packs engine events the other way. Until init has
 * created the driver, pollInput, fetchEvents and sendEvents do nothing.
 */
#include "sadevices/MIDIDeviceModule.h"

#include <exception>

#include "VNL/Log.h"
#include "saengine/Context.h"
#include "sadevices/DeviceManager.h"

using varnel::MIDIDevice::Factory;

// With no factory the input stays closed and m_inputOpen stays false.
MIDIDriver::MIDIDriver(int32_t deviceId)
{
    if (Factory* factory = Factory::getInstance())
        m_inputOpen = factory->openInput(deviceId, this);
}

MIDIDriver::~MIDIDriver()
{
    // Unregistering waits for a read in progress, so no message reaches a driver that
    // is being destroyed.
    if (m_inputOpen && Factory::exists()) {
        if (Factory* factory = Factory::getInstance())
            factory->closeInput(this);
    }
}

// Runs on the polling thread with the factory's listener lock held, and only pushes into the ring.
void MIDIDriver::onMIDIMessage(uint32_t message)
{
    m_ring.push(message);
}

// Unpacks the word that decode built: the status comes from the low byte and the data bytes are
// masked to 7 bits, so 0x403C90 gives status 0x90, data1 0x3C and data2 0x40. No timestamp is
// kept, so time is 0.
bool MIDIDriver::popEvent(uint8_t& status, uint8_t& data1, uint8_t& data2, int64_t& time)
{
    uint32_t message = 0;
    if (!m_ring.pop(message))
        return false;
    status = uint8_t(message & 0xFF);
    data1 = uint8_t((message >> 8) & 0x7F);
    data2 = uint8_t((message >> 16) & 0x7F);
    time = 0;
    return true;
}

void MIDIDriver::poll()
{
    Factory::pollIfExists();
}

namespace varnel {

MIDIDeviceModule::MIDIDeviceModule(const std::string& name, int32_t id, int32_t inputCount, int32_t outputCount,
                                   int32_t kind, const std::string& displayName)
    : MIDIDeviceInterface(0, 0)
    , m_id(id)
    , m_inputCount(inputCount)
    , m_outputCount(outputCount)
    , m_name(name)
    , m_displayName(displayName)
    , m_kind(kind)
{
    logInfo("MIDIDevice: ", " id:", id, " ins:", inputCount, " outs:", outputCount, " name:", displayName,
            " allocated!");
}

MIDIDeviceModule::~MIDIDeviceModule()
{
    // The driver goes first, so its input is closed before the device is given back to the
    // DeviceManager.
    m_driver.reset();
    if (DeviceManager::exists())
        DeviceManager::getInstance()->releaseMIDIDevice(m_context, m_id);
}

// Sets how many events fetchEvents takes per block: 1042 per second spread over the blocks, never
// fewer than 64. At 48000 Hz with 512-frame blocks, 93.75 blocks per second give 11.1, so the
// floor of 64 applies. With 4096-frame blocks, 11.72 blocks give 88.9, so the limit is 88. Missing
// or zero settings leave the previous values in place.
void MIDIDeviceModule::computeLimits()
{
    if (!m_dspInfo || m_dspInfo->blockSize == 0 || m_dspInfo->sampleRate <= 0.0)
        return;
    const double blocksPerSecond = m_dspInfo->sampleRate / double(m_dspInfo->blockSize);
    const double events = 1042.0 / blocksPerSecond;
    m_maxEvents = events < 64.0 ? 64u : uint32_t(events);
    m_reduceJitter = m_dspInfo->blockDuration >= 0.012;
}

bool MIDIDeviceModule::init(Context* context, DSPInfo* dspInfo)
{
    // Any exception drops the driver and makes init return false.
    try {
        m_context = context;
        m_dspInfo = dspInfo;
        m_driver = std::make_unique<MIDIDriver>(m_id);
        // An input whose device has gone cannot be loaded; a device that exists but
        // refuses to open only stays silent.
        if (m_inputCount == 1 && !m_driver->isInputOpen()) {
            MIDIDevice::DeviceInfo info;
            if (!MIDIDevice::backend().getDeviceInfo(m_id, info) || !info.input) {
                m_driver.reset();
                logError("ERROR: init Of MIDIDevice ", m_displayName);
                return false;
            }
        }
        computeLimits();
        logInfo("MIDI Dev:", m_id, " init reduceJitter:", m_reduceJitter);
        return true;
    } catch (const std::exception& e) {
        logError("MIDIDevice::init()", e.what());
    } catch (...) {
        logError("ERROR: init Of MIDIDevice ", m_displayName);
    }
    m_driver.reset();
    return false;
}

void MIDIDeviceModule::setDSPInfo(DSPInfo* dspInfo)
{
    MIDIDeviceInterface::setDSPInfo(dspInfo);
    // New block settings change the event limit, so it is recomputed here.
    computeLimits();
    logInfo("MIDI Dev:", m_id, " setDSPInfo reduceJitter:", m_reduceJitter);
}

void MIDIDeviceModule::start()
{
    logInfo("MIDIDevice::start()");
    try {
        if (m_driver)
            m_driver->setContext(m_context);
    } catch (...) {
        logError("MidiDevice: ", m_name, " unknown exception in start");
    }
}

void MIDIDeviceModule::stop()
{
    logInfo("MIDIDevice::stop()");
    try {
        if (m_driver)
            m_driver->stop();
    } catch (...) {
        logError("MidiDevice: ", m_name, " unknown exception in stop");
    }
}

void MIDIDeviceModule::acquire()
{
    DeviceManager::getInstance()->markMIDIDeviceTaken(m_context, m_id);
    logInfo("MIDIDevice: ", m_name, " is acquired");
}

void MIDIDeviceModule::release()
{
    DeviceManager::getInstance()->releaseMIDIDevice(m_context, m_id);
    logInfo("MIDIDevice: ", m_name, " is released");
}

void MIDIDeviceModule::pollInput()
{
    if (m_driver)
        m_driver->poll();
}

// Takes at most m_maxEvents messages and gives each its pop order as its sample offset, capped at
// the block's last frame. With blockSize 4, six events get offsets 0, 1, 2, 3, 3, 3. Without DSP
// settings, blockSize is 1 and every offset is 0.
void MIDIDeviceModule::fetchEvents(MidiEventList& events)
{
    if (m_inputCount != 1 || !m_driver)
        return;
    if (m_dspInfo && m_dspInfo->offline)
        m_driver->resetQueue();
    const uint32_t blockSize = m_dspInfo ? m_dspInfo->blockSize : 1;
    const uint32_t lastFrame = blockSize ? blockSize - 1 : 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int64_t time = 0;
    for (uint32_t i = 0; i < m_maxEvents && m_driver->popEvent(status, data1, data2, time); ++i) {
        ostinel::EngineMidiEvent event;
        event.status = status;
        event.data1 = data1;
        event.data2 = data2;
        event.sampleOffset = int32_t(i < blockSize ? i : lastFrame);
        events.push_back(event);
    }
}

// Packs events in the same layout that decode produces. It stops at the first event the driver
// refuses, and the rest of the batch is dropped.
void MIDIDeviceModule::sendEvents(const ostinel::EngineMidiEvent* events, size_t count)
{
    if (m_outputCount != 1 || !m_driver)
        return;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t message =
            events[i].status | (uint32_t(events[i].data1) << 8) | (uint32_t(events[i].data2) << 16);
        if (!m_driver->sendEvent(message))
            break;
    }
}

}  // namespace varnel
