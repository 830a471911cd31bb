/*
 * Holds the engine's shared audio settings and idle callbacks: DSPInfo derives its per-rate and
 * per-block values from a sample rate and a block size, the two idle generators pass a periodic
 * tick on to registered listeners, and Instance owns one of each. Instance's tick and listener
 * calls do nothing until init has created these objects. Replacing the DSPInfo through init or
 * resetStaticDSP deletes the previous one, so any pointer to it held elsewhere must be refreshed
 * afterwards.
 */
#include "saengine/Context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "VNL/Log.h"

namespace varnel {

namespace {
// These are the only rates DSPInfo accepts; the constructor and the rate listing both read this
// table.
constexpr uint32_t kStandardRates[] = {22050, 44100, 48000, 64000, 88200, 96000, 192000};

// An address in hexadecimal digits only, for log lines that write their own "0x".
std::string hexAddress(const void* address)
{
    std::ostringstream text;
    text << std::hex << reinterpret_cast<uintptr_t>(address);
    return text.str();
}
}  // namespace

DSPInfo::DSPInfo(uint32_t rate, uint32_t block)
{
    // A rate outside the table, such as 32000, becomes 44100 before anything is derived from it.
    if (!isStandardSampleRate(rate))
        rate = 44100;
    sampleRate = rate;
    sampleRateInt = rate;
    samplePeriod = 1.0 / sampleRate;
    blockSize = block;
    blockDuration = double(block) * samplePeriod;
    // The inverse is computed in float precision and then widened; for a block of 512 it is
    // exactly 1/512.
    inverseBlockSize = double(1.0f / float(block));
    nyquist = sampleRate * 0.5;
    rampStep60ms = samplePeriod * 16.666666666666668;
    // The product is truncated toward zero: 44100 gives 264 and 48000 gives 288.
    rampLength = uint32_t(sampleRate * 0.006000000052154064);
    // The array is zero-filled and has at least one element, so the destructor's delete[] always
    // has an array to free.
    rampTable = new double[rampLength ? rampLength : 1]();
    for (uint32_t i = 0; i < rampLength; ++i)
        rampTable[i] = std::sin(double(i) * (1.0 / rampLength) * 1.5707963267948966);
}

DSPInfo::~DSPInfo() { delete[] rampTable; }

void DSPInfo::getStandardSampleRates(std::vector<int32_t>& rates)
{
    // Rates are appended in table order, and the list is not cleared first.
    for (uint32_t rate : kStandardRates)
        rates.push_back(int32_t(rate));
}

bool DSPInfo::isStandardSampleRate(uint32_t rate)
{
    return std::find(std::begin(kStandardRates), std::end(kStandardRates), rate) != std::end(kStandardRates);
}

GUIIdleGenerator::GUIIdleGenerator() : m_rectifier(new TimerRectifier(60.0)) {}

GUIIdleGenerator::~GUIIdleGenerator() { delete m_rectifier; }

void GUIIdleGenerator::addListener(GUIIdleListener* listener)
{
    if (listener)
        m_listeners.push_back(listener);
}

template <typename List, typename T>
static bool removeFirst(List& list, T* item)
{
    // Only the first match is erased, so a listener added twice stays registered after one
    // removal. The result is false when the listener is absent.
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

bool GUIIdleGenerator::removeListener(GUIIdleListener* listener) { return removeFirst(m_listeners, listener); }

void GUIIdleGenerator::tick()
{
    double elapsed = 0.0;
    // Listeners run only on ticks the rectifier lets through, and they receive its elapsed value
    // multiplied by 1000.
    if (!m_rectifier->tick(elapsed))
        return;
    for (GUIIdleListener* listener : m_listeners)
        listener->onGUIIdle(elapsed * 1000.0);
}

void NonGUIIdleGenerator::addListener(NonGUIIdleListener* listener)
{
    if (!listener)
        return;
    // The unlock below is called only if lock reported success.
    const bool locked = m_mutex.lock();
    m_listeners.push_back(listener);
    if (locked)
        m_mutex.unlock();
}

bool NonGUIIdleGenerator::removeListener(NonGUIIdleListener* listener)
{
    const bool locked = m_mutex.lock();
    const bool found = removeFirst(m_listeners, listener);
    if (locked)
        m_mutex.unlock();
    return found;
}

void NonGUIIdleGenerator::tick()
{
    // If the lock cannot be taken, the whole tick is skipped. Listeners are called while the mutex
    // is held.
    if (!m_mutex.lock())
        return;
    for (NonGUIIdleListener* listener : m_listeners)
        listener->onNonGUIIdle();
    m_mutex.unlock();
}

Instance::~Instance()
{
    logInfo("Instance::dtor() 0x", hexAddress(this), " in");
    delete m_dspInfo;
    delete m_guiIdle;
    delete m_nonGuiIdle;
    logInfo("Instance::dtor() 0x", hexAddress(this), " out");
}

void Instance::init()
{
    logInfo("Instance::init() 0x", hexAddress(this), " in");
    // Each object is deleted before it is replaced, so init can run more than once without
    // leaking.
    delete m_dspInfo;
    m_dspInfo = new DSPInfo(44100, 512);
    delete m_guiIdle;
    m_guiIdle = new GUIIdleGenerator();
    delete m_nonGuiIdle;
    m_nonGuiIdle = new NonGUIIdleGenerator();
    logInfo("Instance::init() 0x", hexAddress(this), " out");
}

void Instance::resetStaticDSP(uint32_t sampleRate, uint32_t blockSize)
{
    logInfo("Instance::resetStaticDSP() 0x", hexAddress(this), " in");
    logInfo("with ", sampleRate, ", ", blockSize);
    delete m_dspInfo;
    m_dspInfo = new DSPInfo(sampleRate, blockSize);
    logInfo("Instance::resetStaticDSP() 0x", hexAddress(this), " out");
}

void Instance::setOffline(bool offline)
{
    if (m_dspInfo)
        m_dspInfo->offline = offline;
}

void Instance::tickGUIIdle()
{
    if (m_guiIdle)
        m_guiIdle->tick();
}

void Instance::tickNonGUIIdle()
{
    if (m_nonGuiIdle)
        m_nonGuiIdle->tick();
}

void Instance::addGUIIdleListener(GUIIdleListener* listener)
{
    if (m_guiIdle)
        m_guiIdle->addListener(listener);
}

void Instance::addNonGUIIdleListener(NonGUIIdleListener* listener)
{
    if (m_nonGuiIdle)
        m_nonGuiIdle->addListener(listener);
}

bool Instance::removeGUIIdleListener(GUIIdleListener* listener)
{
    return m_guiIdle && m_guiIdle->removeListener(listener);
}

bool Instance::removeNonGUIIdleListener(NonGUIIdleListener* listener)
{
    return m_nonGuiIdle && m_nonGuiIdle->removeListener(listener);
}

}  // namespace varnel
