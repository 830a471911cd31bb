#include "PlugController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "HolderRegistry.h"
#include "Ids.h"
#include "NoThrow.h"
#include "OstinelVST3Editor.h"
#include "PlugProcessor.h"
#include "StepParameters.h"
#include "UnitNames.h"
#include "VNL/Log.h"
#include "VNL/ParameterInfo.h"
#include "VNL/PlatformTools.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "stringconvert.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace nuva::vst3 {

namespace {

constexpr int32_t kLevelInfo = 1;
constexpr int32_t kHostUnknown = 2;

// Hosts that show units as groups of their own get titles without the unit names.
const std::set<std::string>* gHostNameList = nullptr;

void buildHostNameList()
{
    static const std::set<std::string> list{"PreSonus VST3 Host", "Varnel Gremlo"};
    gHostNameList = &list;
}

// Titles and unit names: each byte widened to one 16-bit unit, at most 127, terminated.
void widen(const std::string& text, String128 out)
{
    size_t n = std::min<size_t>(text.size(), 127);
    for (size_t i = 0; i < n; ++i)
        out[i] = TChar(static_cast<unsigned char>(text[i]));
    out[n] = 0;
}

// Values travel as floats: two are the same value within this.
constexpr float kSameValue = 1e-6f;

// Only processors register their holders.
ValuesAtHost<varnel::LUMOWrapperHolder::kStampedParameters>& valuesAtHost(varnel::LUMOWrapperHolder& holder)
{
    return static_cast<PlugProcessor&>(holder).valuesAtHost();
}

// A host's value as one the parameter can take: NaN is the default, the rest is clamped.
ParamValue unitValue(const Parameter& p, ParamValue value)
{
    return std::isnan(value) ? p.getInfo().defaultNormalizedValue : std::clamp(value, 0.0, 1.0);
}

void widenNumbered(const char* format, int value, String128 out)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    widen(text, out);
}

}  // namespace

PlugController::PlugController()
{
    m_shown.fill(NAN);
    m_told.fill(Told{NAN, NAN, NAN, NAN});
}

PlugController::~PlugController()
{
    withdrawHostCallback();
}

FUnknown* PlugController::createInstance(void*)
{
    return static_cast<IEditController*>(new PlugController);
}

varnel::LUMOWrapperHolder* PlugController::liveHolder() const
{
    varnel::LUMOWrapperHolder* holder = m_holder.load(std::memory_order_relaxed);
    if (!holder || !HolderRegistry::isLive(holder, m_holderSerial))
        return nullptr;
    return holder;
}

varnel::LUMOWrapper* PlugController::wrapper() const
{
    varnel::LUMOWrapperHolder* holder = liveHolder();
    return holder ? holder->wrapper : nullptr;
}

void PlugController::editorGone(OstinelVST3Editor* editor)
{
    if (m_editor == editor)
        m_editor = nullptr;
}

tresult PLUGIN_API PlugController::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IMidiMapping::iid)) {
        addRef();
        *obj = static_cast<IMidiMapping*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IUnitInfo::iid)) {
        if (!m_unitInfoEnabled)
            m_titlesWithUnitNames = false;
        addRef();
        *obj = static_cast<IUnitInfo*>(this);
        return kResultOk;
    }
    return EditController::queryInterface(iid, obj);
}

tresult PLUGIN_API PlugController::initialize(FUnknown* context)
{
    const tresult result = EditController::initialize(context);
    // The host initializes its controllers on its UI thread.
    m_uiThread = std::this_thread::get_id();
    try {
        if (context) {
            IHostApplication* host = nullptr;
            if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) == kResultOk && host) {
                String128 name = {};
                if (host->getName(name) == kResultOk) {
                    name[127] = 0;
                    m_hostName = StringConvert::convert(name, 128);
                }
                host->release();
            }
        }
        if (!gHostNameList)
            buildHostNameList();
        m_titlesWithUnitNames = true;
        m_unitInfoEnabled = true;
        for (const std::string& prefix : *gHostNameList) {
            if (m_hostName.compare(0, prefix.size(), prefix) == 0) {
                m_titlesWithUnitNames = false;
                m_unitInfoEnabled = false;
            }
        }
    } catch (...) {
    }
    return result;
}

void PlugController::withdrawHostCallback()
{
    if (!m_realInitDone)
        return;
    if (varnel::LUMOWrapper* w = wrapper())
        w->unregisterHostCallback(&PlugController::hostOpcodeCallback, this);
    m_realInitDone = false;
}

tresult PLUGIN_API PlugController::terminate()
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        // The engine must not call back into a controller the host is done with.
        withdrawHostCallback();
        return EditController::terminate();
    });
}

tresult PLUGIN_API PlugController::connect(IConnectionPoint* other)
{
    try {
        EditController::connect(other);
        sendTextMessage("OstinelController");
        doTheRealInit(false);
    } catch (...) {
    }
    return kResultOk;
}

tresult PLUGIN_API PlugController::notify(IMessage* message)
{
    const HostTime::Call call(uiCall());
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (!message)
            return kInvalidArgument;
        const char* id = message->getMessageID();
        if (!id || std::strcmp(id, "OstinelHandle") != 0)
            return kResultFalse;
        IAttributeList* attributes = message->getAttributes();
        int64 address = 0;
        if (attributes && attributes->getInt("No", address) == kResultOk) {
            const void* candidate = reinterpret_cast<const void*>(static_cast<intptr_t>(address));
            // Only the address of a live holder is taken; anything else leaves the controller as it was.
            const uint64_t serial = HolderRegistry::serialOf(candidate);
            if (serial != 0) {
                auto* holder = static_cast<varnel::LUMOWrapperHolder*>(const_cast<void*>(candidate));
                // Every handshake after the first names the same holder: nothing changes then.
                if (holder != m_holder.load(std::memory_order_relaxed) || serial != m_holderSerial) {
                    withdrawHostCallback();
                    m_holderSerial = serial;
                    m_holder.store(holder, std::memory_order_release);
                    // What the host was shown of another processor says nothing of this one.
                    m_shown.fill(NAN);
                    const ValuesAtHost<kSlots>& atHost = valuesAtHost(*holder);
                    for (size_t i = 0; i < kSlots; ++i) {
                        m_passedOn[i] = atHost.listings(int32_t(i));
                        m_own[i] = OwnValue{};
                        m_own[i].takesSeen = atHost.taken(int32_t(i));
                        m_told[i] = Told{NAN, NAN, NAN, NAN};
                    }
                    m_passedOnTotal = atHost.listingsTotal();
                    m_agreed = Agreed{};
                    // Marks of the other processor's blocks say nothing of this one's.
                    m_time.newProcessor();
                    m_correctionCount = 0;
                    m_expired = false;
                }
                try {
                    doTheRealInit(false);
                } catch (...) {
                }
            }
        }
        deliverReports();
        return kResultFalse;
    });
}

void PlugController::doTheRealInit(bool build)
{
    if (!m_realInitDone) {
        varnel::LUMOWrapper* w = wrapper();
        if (!w)
            return;
        const std::string line = "doTheRealInit in " + m_hostName;
        w->logMessage(line.c_str(), kLevelInfo);
        w->registerHostCallback(&PlugController::hostOpcodeCallback, this, ostinel::kHostFlagsController);
        if (build && !m_parametersBuilt)
            buildParameters();
        m_realInitDone = true;
    } else if (build && !m_parametersBuilt) {
        buildParameters();
    }
}

tresult PLUGIN_API PlugController::disconnect(IConnectionPoint* other)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        varnel::LUMOWrapper* w = wrapper();
        if (!w)
            return kResultFalse;
        w->unregisterHostCallback(&PlugController::hostOpcodeCallback, this);
        m_realInitDone = false;
        return EditController::disconnect(other);
    });
}

int32 PLUGIN_API PlugController::getParameterCount()
{
    const HostTime::Call call(uiCall());
    try {
        sendTextMessage("PlugController");
        doTheRealInit(true);
        deliverReports();
    } catch (...) {
    }
    if (!wrapper() || !m_parametersBuilt)
        return controllerProduct()->parameterSlots;
    return parameters.getParameterCount();
}

ParamValue PLUGIN_API PlugController::getParamNormalized(ParamID id)
{
    // Not timed as a call of its own: hosts read values often, and the time a read takes
    // counts as the thread's own work either way.
    return noThrow(ParamValue(0.0), [&]() -> ParamValue {
        // "Bypass" and the MIDI proxies are not engine parameters: their objects hold the value.
        if (id >= ParamID(kBypassId))
            return EditController::getParamNormalized(id);
        varnel::LUMOWrapper* w = wrapper();
        if (!w)
            return 0.0;
        if (int64_t(id) == m_gestureParameter)
            return m_gestureValue;
        if (!onUiThread() || id >= ParamID(kSlots)) {
            bool changed = false;
            return w->getParameter(uint16_t(id), true, &changed);
        }
        // What the host reads it shows.
        const float answer = answerFor(int32_t(id), *w);
        noteShown(int32_t(id), answer);
        return answer;
    });
}

// The host's own value while it is on its way to the processor: the engine does not hold
// it yet, and the host must not read the older value over it.
float PlugController::answerFor(int32_t id, varnel::LUMOWrapper& w)
{
    if (varnel::LUMOWrapperHolder* holder = liveHolder(); holder && ownValueInFlight(id, *holder))
        return m_own[size_t(id)].value;
    bool changed = false;
    return w.getParameter(uint16_t(id), true, &changed);
}

// Until the processor takes this value from the host: what the engine reports meanwhile,
// or a state load stores, the host's value overwrites when it arrives. A host sends its own
// values with its next blocks, an earlier one of a drag perhaps still before it; one that
// never came is not waited for.
bool PlugController::ownValueInFlight(int32_t id, varnel::LUMOWrapperHolder& holder)
{
    const ValuesAtHost<kSlots>& atHost = valuesAtHost(holder);
    const OwnValue& own = m_own[size_t(id)];
    if (!own.pending)
        return false;
    observeTime(holder);
    return !spanPassed(own.told, atHost) && atHost.takenOf(id, own.takesSeen, own.value) == 0;
}

// A host tells the controller its own values after the blocks that took them, perhaps
// only at its UI rate: until then the engine holds a value the host shows only later.
bool PlugController::takeUntold(int32_t id, const ValuesAtHost<kSlots>& atHost) const
{
    const Told& told = m_told[size_t(id)];
    // A value the host told here before the processor took it is no stranger.
    const auto untold = [&told](float v) { return std::find(told.begin(), told.end(), v) == told.end(); };
    return atHost.tookAfter(id, m_own[size_t(id)].takesSeen, untold) &&
           !blockSpanPassed(atHost.takenAt(id), atHost);
}

void PlugController::observeTime(varnel::LUMOWrapperHolder& holder)
{
    const ValuesAtHost<kSlots>& atHost = valuesAtHost(holder);
    m_time.useClock(holder.uiClock);
    // The block count first: the frames read after it include every block it counts ended.
    const uint64_t blocks = atHost.blocks();
    m_time.observe(blocks, atHost.frames(), atHost.stops(), atHost.stopped());
}

bool PlugController::mayRestart(const ValuesAtHost<kSlots>& atHost) const
{
    // The oldest of the last few corrections a second of the host's time ago.
    const HostTime::Mark& oldest = m_corrections[m_correctionCount % kCorrectionsPerSecond];
    return m_correctionCount < kCorrectionsPerSecond || m_time.passed(oldest, span(atHost, kCorrectionsPerSecond));
}

void PlugController::noteShown(int32_t id, float value)
{
    if (id < 0 || size_t(id) >= kSlots || m_shown[size_t(id)] == value)
        return;
    m_shown[size_t(id)] = value;
    ++m_shownChanges;
}

tresult PLUGIN_API PlugController::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (paramIndex < 0 || paramIndex >= parameters.getParameterCount())
            return kInvalidArgument;
        return EditController::getParameterInfo(paramIndex, info);
    });
}

// The texts of the parameter classes, formatted here into at most 127 units: the SDK's own
// number formatting writes past the string for long numbers.
tresult PLUGIN_API PlugController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    if (!string)
        return kInvalidArgument;
    string[0] = 0;
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        Parameter* p = parameters.getParameter(id);
        if (!p)
            return kResultFalse;
        const ParamValue v = unitValue(*p, valueNormalized);
        const int32 steps = p->getInfo().stepCount;
        if (auto* list = dynamic_cast<StringListParameter*>(p)) {
            // In 0..1 the entry index stays within the list.
            if (steps >= 0)
                list->toString(v, string);
            string[127] = 0;
            return kResultTrue;
        }
        auto* range = dynamic_cast<RangeParameter*>(p);
        const double x = p->toPlain(v);
        char text[128];
        if (steps == 1)
            std::snprintf(text, sizeof text, "%s", x > 0.5 ? "On" : "Off");
        else if (range && steps > 1 && std::isfinite(x) && std::fabs(x) < 9.0e18)
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(x));
        else
            std::snprintf(text, sizeof text, "%.*f", std::clamp(p->getPrecision(), 0, 16), x);
        widen(text, string);
        return kResultTrue;
    });
}

tresult PLUGIN_API PlugController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (!string)
            return kInvalidArgument;
        Parameter* p = parameters.getParameter(id);
        if (!p)
            return kResultFalse;
        // Two-step values are shown as "On" and "Off": each reads back as the step shown.
        if (p->getInfo().stepCount == 1 && (strcmp16(string, STR16("On")) == 0 || strcmp16(string, STR16("Off")) == 0)) {
            const bool on = string[1] == 'n';
            for (const ParamValue step : {0.0, 1.0})
                if ((p->toPlain(step) > 0.5) == on) {
                    valueNormalized = step;
                    return kResultTrue;
                }
            return kResultFalse;
        }
        ParamValue v = 0.0;
        if (!p->fromString(string, v) || std::isnan(v))
            return kResultFalse;
        valueNormalized = std::clamp(v, 0.0, 1.0);
        return kResultTrue;
    });
}

ParamValue PLUGIN_API PlugController::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    return noThrow(valueNormalized, [&]() -> ParamValue {
        const Parameter* p = parameters.getParameter(id);
        return p ? p->toPlain(unitValue(*p, valueNormalized)) : valueNormalized;
    });
}

ParamValue PLUGIN_API PlugController::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    return noThrow(plainValue, [&]() -> ParamValue {
        Parameter* p = parameters.getParameter(id);
        if (!p)
            return plainValue;
        return unitValue(*p, p->toNormalized(plainValue));
    });
}

tresult PLUGIN_API PlugController::setParamNormalized(ParamID id, ParamValue value)
{
    const HostTime::Call call(uiCall());
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        if (std::isnan(value))
            return kInvalidArgument;
        varnel::LUMOWrapperHolder* holder = id < ParamID(kSlots) ? liveHolder() : nullptr;
        if (holder)
            hostSets(int32_t(id), float(value), *holder);
        const tresult result = EditController::setParamNormalized(id, value);
        // Once the host has passed on everything the lists carried, it may be brought back
        // to the plug-in's values: it reads its own values still on their way as it set them.
        if (holder)
            expireListings(*holder);
        if (holder && valuesAtHost(*holder).listingsTotal() == m_passedOnTotal)
            deliverReports();
        else
            handOverWaiting();
        return result;
    });
}

// The host passes on a value an output list carried, or sets its own. Its own is newer
// than every value of the parameter so far: a kept or waiting one gives way to it.
void PlugController::hostSets(int32_t id, float value, varnel::LUMOWrapperHolder& holder)
{
    ValuesAtHost<kSlots>& atHost = valuesAtHost(holder);
    uint32_t& passedOn = m_passedOn[size_t(id)];
    OwnValue& own = m_own[size_t(id)];
    Told& told = m_told[size_t(id)];
    std::rotate(told.rbegin(), told.rbegin() + 1, told.rend());
    told.front() = value;
    // While lists' values of id wait to be passed on, the host passes them on in order:
    // the oldest waiting one is passed on before the host's own value already taken.
    const uint32_t listings = atHost.listings(id);
    const bool listsWaiting = listings != passedOn;
    const uint32_t listing = listsWaiting ? atHost.listingOf(id, passedOn, value) : 0;
    if (listing != passedOn + 1) {
        if (const uint32_t take = atHost.takenOf(id, own.takesSeen, value); take != 0) {
            // The host's own value, told after the block that took it: the engine holds it
            // and whatever came after it, so it neither waits nor is newer than those.
            own.takesSeen = take;
            own.pending = false;
            noteShown(id, value);
            return;
        }
    }
    if (listsWaiting) {
        // Up to the listing that carried this value, else the oldest.
        const uint32_t upTo = listing != 0 ? listing : passedOn + 1;
        m_passedOnTotal += upTo - passedOn;
        passedOn = upTo;
        // Only the last list's value says the host may have passed on just that one: an
        // older value means a host that passes each on, the rest still to come.
        m_listingsAtForward[size_t(id)] = atHost.listingOf(id, listings - 1, value) == listings ? listings : 0;
        if (ownValueInFlight(id, holder)) {
            atHost.showOnArrival(id);
            own.pending = false;
        }
    } else {
        holder.stampHostValue(id);
        // The controller's edit of the same value: what arrives is the host's own.
        atHost.forgetEdit(id, value);
        // On its way until the processor takes a value of id, unless the last list of id
        // carried it. Blocks list values while the host sets its own, so a value taken for
        // the host's own may be a list's: that one never reaches the processor and would
        // stay on its way, the host reading it over every newer value.
        observeTime(holder);
        own = OwnValue{!atHost.lastListed(id, value), value, m_time.now(), atHost.taken(id)};
    }
    // What waited for the UI thread of id is older.
    m_hostSetAt[size_t(id)] = holder.lastStamp();
    noteShown(id, value);
}

tresult PLUGIN_API PlugController::setComponentState(IBStream* stream)
{
    const HostTime::Call call(uiCall());
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        deliverReports();
        if (!stream)
            return kResultFalse;
        uint8_t bytes[4] = {};
        int32 got = 0;
        // A stream shorter than the flag reads as "not bypassed".
        if (stream->read(bytes, 4, &got) != kResultOk || got != 4)
            std::memset(bytes, 0, sizeof bytes);
        const bool on = (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0;
        if (Parameter* p = parameters.getParameter(kBypassId))
            p->setNormalized(on ? 1.0 : 0.0);
        return kResultOk;
    });
}

IPlugView* PLUGIN_API PlugController::createView(FIDString name)
{
    if (!name || std::strcmp(name, "editor") != 0)
        return nullptr;
    varnel::LUMOWrapper* w = wrapper();
    if (!w)
        return nullptr;
    try {
        auto* view = new OstinelVST3Editor(this, w);
        m_editor = view;
        return view;
    } catch (...) {
        return nullptr;
    }
}

void PlugController::endGesture()
{
    if (varnel::LUMOWrapperHolder* holder = liveHolder())
        holder->editedParameter = -1;
    endEdit(ParamID(m_gestureParameter));
    m_gestureParameter = -1;
}

void PlugController::beginGesture(int32_t k, bool tellHost)
{
    if (varnel::LUMOWrapperHolder* holder = liveHolder())
        holder->editedParameter = k;
    if (tellHost)
        beginEdit(ParamID(k));
    m_gestureParameter = k;
}

int32_t PlugController::hostOpcodeCallback(int32_t op, void* p1, void*, int32_t i1, int32_t i2, int32_t i3,
                                           void* user, float f)
{
    if (!user)
        return kHostUnknown;
    try {
        return static_cast<PlugController*>(user)->receiveReport(op, p1, i1, i2, i3, f);
    } catch (...) {
        return kHostUnknown;
    }
}

bool PlugController::onUiThread() const
{
    return m_uiThread == std::thread::id() || m_uiThread == std::this_thread::get_id();
}

// The host's component handler, its editor and the parameter objects belong to the UI
// thread: a report that arrives elsewhere (a thread saving state, the engine's own
// threads) waits for it. One that arrives on the UI thread while another is being handed
// over waits too, so the host sees every begin/perform/end sequence whole and in the
// engine's order. A parameter value the engine reports from inside the processor's engine
// call goes to the host only as an output parameter change of that block or a later one
// (the host hands it to this controller); it is never an edit, which the host would take
// for the user's and send back. Other reports made there wait for the UI thread even when
// the host processes on it.
int32_t PlugController::receiveReport(int32_t op, const void* p1, int32_t i1, int32_t i2, int32_t i3, float f)
{
    const HostTime::Call call(uiCall());
    // The engine calls from inside processing only while its holder is alive.
    varnel::LUMOWrapperHolder* holder = m_holder.load(std::memory_order_acquire);
    const bool inProcessingCall = holder && holder->inProcessingCall();
    uint64_t stamp = 0;
    switch (uint32_t(op)) {
    case ostinel::HOST_PARAMETERS_CHANGED:
        // Values refused by the host before this are out of date: it rereads them all.
        if (holder)
            holder->stampReload();
        break;
    case ostinel::HOST_LATENCY_CHANGED:
    case ostinel::HOST_RESIZE_EDITOR:
    case ostinel::HOST_BEGIN_GESTURE:
    case ostinel::HOST_END_GESTURE:
    case ostinel::HOST_REGISTER_FD:
    case ostinel::HOST_UNREGISTER_FD:
    case ostinel::HOST_REGISTER_TIMER:
    case ostinel::HOST_UNREGISTER_TIMER:
        break;
    case ostinel::HOST_PARAMETER_VALUE:
        if (i1 != 0)
            return 0;
        // The engine's record is only known during the call: the value travels in 0..1.
        if (p1)
            static_cast<const ::ParameterInfo*>(p1)->pack01(f);
        // Stamped in the engine's order: a value that waits (refused by the host, or for
        // the UI thread) is not handed over after a newer one of its parameter.
        stamp = holder ? holder->stampReport(i2) : 0;
        if (inProcessingCall) {
            // Mode 1 is not for the host. A block that holds no more has the host read
            // every value again instead.
            if (i3 != 1 && !holder->addBlockReport({op, i2, f, stamp}))
                holder->valuesUnheard();
            return 0;
        }
        break;
    case 0x2005:
        return 0;
    default:
        return kHostUnknown;
    }
    const EngineReport report{op, i1, i2, i3, f, stamp};
    if (!onUiThread() || m_delivering || inProcessingCall) {
        m_reports.push(report);
        return 0;
    }
    // The engine holds this report's value already: a look before the host was told would
    // take it for a difference.
    handOverWaiting();
    m_delivering = true;
    handleReport(report);
    m_delivering = false;
    deliverReports();
    return 0;
}

void PlugController::deliverReports()
{
    const HostTime::Call call(uiCall());
    if (!onUiThread() || m_delivering)
        return;
    handOverWaiting();
    // Blocks changed values the host has not heard of (it gave them no output list): it
    // reads them all again, from the engine, so it cannot read an older one. The values
    // also wait for the next list, where they are the current ones.
    varnel::LUMOWrapperHolder* holder = liveHolder();
    if (holder && componentHandler && holder->valuesUnheardPending()) {
        observeTime(*holder);
        if (mayRestart(valuesAtHost(*holder)) && holder->takeValuesUnheard())
            correctHost();
    }
    bringHostBack();
}

void PlugController::hostReadsAll(int32 flags)
{
    if (!componentHandler)
        return;
    // The host reads what the blocks it gave no list changed, too.
    if (varnel::LUMOWrapperHolder* holder = liveHolder())
        holder->takeValuesUnheard();
    if (varnel::LUMOWrapper* w = wrapper())
        for (int32_t id : m_engineIds)
            noteShown(id, answerFor(id, *w));
    const bool reading = std::exchange(m_hostReading, true);
    noThrow([&] { componentHandler->restartComponent(flags); });
    m_hostReading = reading;
}

// Nothing is in flight for a parameter when no block is under way, every value the lists
// carried of it has been passed back here, none still the newest waits for a later list
// (a state load makes kept values old), no value the host set here is still on its way
// to the processor and the host told every value of its own the processor took; each
// for a span of the host's time at most. Then the host must show the engine's value,
// whatever order it delayed, forwarded and echoed values in; where it does not, it reads
// every value again, at most four times a second. A look that overlaps a block or a report counts
// for nothing: the next UI-thread call looks again.
void PlugController::bringHostBack()
{
    varnel::LUMOWrapperHolder* holder = liveHolder();
    if (!holder || !holder->wrapper || !componentHandler || m_hostReading)
        return;
    varnel::LUMOWrapper& w = *holder->wrapper;
    ValuesAtHost<kSlots>& atHost = valuesAtHost(*holder);
    const uint64_t blocks = atHost.blocks();
    if (ValuesAtHost<kSlots>::underWay(blocks))
        return;
    observeTime(*holder);
    const uint64_t stamp = holder->lastStamp();
    const Agreed now{true, stamp, atHost.listingsTotal(), m_shownChanges};
    if (m_agreed.valid && m_agreed.stamp == now.stamp && m_agreed.listings == now.listings &&
        m_agreed.shownChanges == now.shownChanges)
        return;
    bool differs = false;
    // What is on its way is not on its way for good: the next call looks again.
    bool waits = false;
    for (int32_t id : m_engineIds) {
        const float shown = m_shown[size_t(id)];
        if (std::isnan(shown) || id == m_gestureParameter)
            continue;
        if (listsWaiting(id, atHost, true) ||
            (holder->isNewestReport(id, atHost.kept(id)) && !blockSpanPassed(atHost.keptAt(id), atHost)) ||
            ownValueInFlight(id, *holder) || takeUntold(id, atHost)) {
            waits = true;
            continue;
        }
        if (!showsEngineValue(id, shown, w)) {
            differs = true;
            break;
        }
    }
    if (atHost.blocks() != blocks || holder->lastStamp() != stamp)
        return;
    if (!differs) {
        m_agreed = waits ? Agreed{} : now;
        return;
    }
    m_agreed = Agreed{};
    if (mayRestart(atHost))
        correctHost();
}

void PlugController::correctHost()
{
    m_corrections[m_correctionCount++ % kCorrectionsPerSecond] = m_time.now();
    hostReadsAll(kParamValuesChanged);
}

bool PlugController::listsWaiting(int32_t id, const ValuesAtHost<kSlots>& atHost, bool forwardsDone)
{
    uint32_t& passedOn = m_passedOn[size_t(id)];
    const uint32_t listings = atHost.listings(id);
    if (listings == passedOn)
        return false;
    const bool late = blockSpanPassed(atHost.listedAt(id), atHost);
    const bool coalesced = forwardsDone && m_listingsAtForward[size_t(id)] == listings;
    if (!late && !coalesced)
        return true;
    m_passedOnTotal += listings - passedOn;
    passedOn = listings;
    return false;
}

void PlugController::expireListings(varnel::LUMOWrapperHolder& holder)
{
    const ValuesAtHost<kSlots>& atHost = valuesAtHost(holder);
    if (atHost.listingsTotal() == m_passedOnTotal)
        return;
    // Once per block, stop, or a sixteenth of a span of the UI's time: a forward of a
    // program's values need not look at every parameter each time.
    observeTime(holder);
    const HostTime::Mark now = m_time.now();
    const bool stopped = atHost.stopped();
    if (m_expired && now.blocks == m_expiredAt.blocks && stopped == m_expiredStopped &&
        now.ui - m_expiredAt.ui < kSpan / 16)
        return;
    m_expired = true;
    m_expiredAt = now;
    m_expiredStopped = stopped;
    for (int32_t id : m_engineIds)
        listsWaiting(id, atHost, false);
}

bool PlugController::showsEngineValue(int32_t id, float shown, varnel::LUMOWrapper& w)
{
    bool changed = false;
    const float engine = w.getParameter(uint16_t(id), true, &changed);
    if (std::fabs(shown - engine) <= kSameValue)
        return true;
    ::ParameterInfo* d = nullptr;
    if (!w.getParameterInfo(uint16_t(id), &d) || !d ||
        (d->type != ::ParameterInfo::Stepped && d->type != ::ParameterInfo::List && d->type != ::ParameterInfo::OnOff))
        return false;
    // The value the engine makes of what the host shows, as the engine reports it.
    float taken = shown;
    d->unpack01(taken);
    d->pack01(taken);
    return std::fabs(taken - engine) <= kSameValue;
}

void PlugController::handOverWaiting()
{
    if (!onUiThread() || m_delivering)
        return;
    // Lines the audio thread queued (setProcessing, engine errors) are written here too, so
    // a host that only plays still gets them into the log.
    writeQueuedLogLines();
    m_delivering = true;
    EngineReport report;
    while (m_reports.pop(report))
        handleReport(report);
    if (const uint64_t dropped = m_reports.takeDropped()) {
        // Values were lost: the host learns the engine's current ones instead.
        m_droppedReports += dropped;
        if (varnel::LUMOWrapper* w = wrapper()) {
            const std::string line = "engine reports dropped: " + std::to_string(m_droppedReports);
            w->logMessage(line.c_str(), kLevelInfo);
        }
        handleReport(EngineReport{int32_t(ostinel::HOST_PARAMETERS_CHANGED), 0, 0, 0, 0.0f});
    }
    m_delivering = false;
}

void PlugController::handleReport(const EngineReport& report)
{
    // One failing host call must not hold back the reports behind it.
    auto tellHost = [&] { noThrow([&] { onHostOpcode(report.op, report.i1, report.i2, report.i3, report.value, report.stamp); }); };
    varnel::LUMOWrapperHolder* holder = liveHolder();
    if (report.op != int32_t(ostinel::HOST_PARAMETER_VALUE) || report.stamp == 0 || !holder) {
        tellHost();
        return;
    }
    // A value that waited while a block carried a newer one of its parameter, while the
    // host set it or while a reload made the host read them all is out of date.
    if (size_t(report.i2) < m_hostSetAt.size() && report.stamp <= m_hostSetAt[size_t(report.i2)])
        return;
    if (holder->isNewestReport(report.i2, report.stamp))
        tellHost();
}

void PlugController::onHostOpcode(int32_t op, int32_t i1, int32_t i2, int32_t i3, float value, uint64_t stamp)
{
    switch (uint32_t(op)) {
    case ostinel::HOST_PARAMETERS_CHANGED:
        if (m_gestureParameter != -1)
            endGesture();
        if (refreshParameters()) {
            hostReadsAll(kParamTitlesChanged | kParamValuesChanged);
            setDirty(true);
        }
        return;
    case ostinel::HOST_PARAMETER_VALUE: {
        const int32_t k = i2;
        const bool silent = i3 == 1;
        if (m_gestureParameter != -1 && m_gestureParameter != k) {
            if (varnel::LUMOWrapperHolder* holder = liveHolder())
                holder->editedParameter = -1;
            if (!silent)
                endEdit(ParamID(m_gestureParameter));
            m_gestureParameter = -1;
            beginGesture(k, !silent);
        } else if (m_gestureParameter == -1) {
            beginGesture(k, !silent);
        }
        // A block may have carried a newer value while the host began the edit: the
        // gesture then ends without this one.
        if (stamp != 0 && !silent)
            if (varnel::LUMOWrapperHolder* holder = liveHolder(); holder && !holder->isNewestReport(k, stamp)) {
                endGesture();
                return;
            }
        if (k >= 0)
            if (Parameter* p = parameters.getParameter(ParamID(k)))
                p->setNormalized(value);
        m_gestureValue = value;
        if (silent) {
            if (varnel::LUMOWrapperHolder* holder = liveHolder())
                holder->editedParameter = -1;
            m_gestureParameter = -1;
        } else {
            // The host may send the edit back to the processor: there it must not undo a
            // value the engine reported after it.
            if (varnel::LUMOWrapperHolder* holder = liveHolder(); holder && stamp != 0)
                valuesAtHost(*holder).edited(k, value, stamp);
            noteShown(k, value);
            // The host shows the engine's value now, not one of its own.
            if (k >= 0 && size_t(k) < kSlots)
                m_own[size_t(k)].pending = false;
            performEdit(ParamID(k), value);
            if (varnel::LUMOWrapperHolder* holder = liveHolder())
                holder->editedParameter = -1;
            endEdit(ParamID(k));
            m_gestureParameter = -1;
        }
        return;
    }
    case ostinel::HOST_LATENCY_CHANGED:
        if (componentHandler)
            componentHandler->restartComponent(kLatencyChanged);
        setDirty(true);
        return;
    case ostinel::HOST_RESIZE_EDITOR:
        if (m_editor)
            m_editor->resizeTo(i1, i2);
        setDirty(true);
        return;
    case ostinel::HOST_BEGIN_GESTURE:
        if (m_gestureParameter != -1 && m_gestureParameter != i2) {
            endGesture();
            beginGesture(i2, true);
        } else if (m_gestureParameter == -1) {
            beginGesture(i2, true);
        }
        return;
    case ostinel::HOST_END_GESTURE:
        if (i2 == m_gestureParameter && m_gestureParameter != -1)
            endGesture();
        return;
    case ostinel::HOST_REGISTER_FD:
        if (m_editor)
            m_editor->registerFD(i1);
        return;
    case ostinel::HOST_UNREGISTER_FD:
        if (m_editor)
            m_editor->unregisterFD();
        return;
    case ostinel::HOST_REGISTER_TIMER:
        if (m_editor)
            m_editor->registerTimer(i1, i2);
        return;
    case ostinel::HOST_UNREGISTER_TIMER:
        if (m_editor)
            m_editor->unregisterTimer(i1);
        return;
    default:
        return;
    }
}

std::string PlugController::titleFor(const std::string& name, UnitID& unit, int32_t index)
{
    unit = kRootUnitId;
    auto match = findUnitPrefix(name);
    if (match == unitNameTable().end())
        return name;
    const std::string& prefix = match->first;
    const std::string& unitName = match->second;
    if (m_titlesWithUnitNames)
        return unitName + " : " + name.substr(prefix.size());

    auto known = m_unitPaths.find(prefix);
    if (known != m_unitPaths.end()) {
        unit = known->second.id;
    } else {
        std::vector<std::string> prefixPieces;
        std::vector<std::string> namePieces;
        splitString(prefix, ":", prefixPieces);
        splitString(unitName, ":", namePieces);
        if (prefixPieces.size() == namePieces.size()) {
            UnitID parent = kRootUnitId;
            std::string prefixPath;
            std::string namePath;
            for (size_t k = 0; k < prefixPieces.size(); ++k) {
                prefixPath += (k ? ":" : "") + prefixPieces[k];
                namePath += (k ? ":" : "") + namePieces[k];
                auto found = m_unitPaths.find(prefixPath);
                if (found != m_unitPaths.end()) {
                    parent = found->second.id;
                    continue;
                }
                UnitInfo info{};
                info.id = m_nextUnitId++;
                info.parentUnitId = parent;
                widen(namePieces[k], info.name);
                info.programListId = kNoProgramListId;
                m_units[info.id] = info;
                m_unitPaths[prefixPath] = UnitPath{namePath, info.id};
                parent = info.id;
            }
            unit = parent;
        }
    }
    m_parameterUnits[index] = unit;
    return name.substr(prefix.size());
}

void PlugController::buildParameters()
{
    m_parametersBuilt = true;
    parameters.removeAll();
    m_engineIds.clear();
    m_units.clear();
    m_unitPaths.clear();
    m_parameterUnits.clear();
    m_nextUnitId = 1;
    parameters.addParameter(STR16("Bypass"), nullptr, 1, 0.0, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass,
                            kBypassId, kRootUnitId);
    varnel::LUMOWrapper* w = wrapper();
    if (!w)
        return;
    const int32_t slots = controllerProduct()->parameterSlots;
    for (int32_t i = 0; i < slots; ++i) {
        ::ParameterInfo* d = nullptr;
        if (!w->getParameterInfo(uint16_t(i), &d) || !d || !d->name || !d->name[0])
            continue;
        UnitID unit = kRootUnitId;
        String128 title;
        widen(titleFor(d->name, unit, i), title);
        Parameter* p = nullptr;
        switch (d->type) {
        case ::ParameterInfo::Continuous:
            if (d->min == 0.0f && d->max == 1.0f)
                p = new Parameter(title, ParamID(i), nullptr, d->defaultValue, 0, Vst::ParameterInfo::kCanAutomate, unit);
            else
                p = new RangeParameter(title, ParamID(i), nullptr, d->min, d->max, d->defaultValue, 0,
                                       Vst::ParameterInfo::kCanAutomate, unit);
            break;
        // Values between steps are shown as the step the engine plays for them.
        case ::ParameterInfo::Stepped: p = new SteppedParameter(title, ParamID(i), *d, unit); break;
        case ::ParameterInfo::OnOff: p = new OnOffParameter(title, ParamID(i), *d, unit); break;
        case ::ParameterInfo::List: {
            if (!d->valueList)
                break;
            auto* list = new ListParameter(title, ParamID(i), *d, unit);
            std::vector<std::string> entries;
            splitString(std::string(d->valueList), "|", entries);
            for (const std::string& entry : entries) {
                String128 text;
                widen(entry, text);
                list->appendString(text);
            }
            p = list;
            break;
        }
        default: break;
        }
        if (p) {
            parameters.addParameter(p);
            m_engineIds.push_back(i);
        }
    }
    String128 title;
    for (int ch = 0; ch < 16; ++ch) {
        widenNumbered("Ch%02d - ChanAft", ch, title);
        parameters.addParameter(title, nullptr, 1, 0.0, 0, ParamID(kFirstChannelAftertouchId + ch), kRootUnitId);
    }
    for (int ch = 0; ch < 16; ++ch) {
        widenNumbered("Ch%02d - PitchBend", ch, title);
        parameters.addParameter(title, nullptr, 1, 0.0, 0, ParamID(kFirstPitchBendId + ch), kRootUnitId);
    }
    for (int ch = 0; ch < 16; ++ch) {
        for (int cc = 0; cc < 128; ++cc) {
            char text[32];
            std::snprintf(text, sizeof text, "Ch%02d - CC%03d", ch, cc);
            widen(text, title);
            parameters.addParameter(title, nullptr, 1, 0.0, 0, ParamID(kFirstControlChangeId + 128 * ch + cc),
                                    kRootUnitId);
        }
    }
    for (int ch = 0; ch < 16; ++ch) {
        widenNumbered("Ch%02d - ProgramChange", ch, title);
        UnitInfo info{};
        info.id = kFirstProgramChangeId + ch;
        info.parentUnitId = kRootUnitId;
        std::memcpy(info.name, title, sizeof(String128));
        info.programListId = kFirstProgramChangeId + ch;
        m_units[info.id] = info;
        parameters.addParameter(title, nullptr, 127, 0.0, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsProgramChange,
                                ParamID(kFirstProgramChangeId + ch), info.id);
    }
}

bool PlugController::refreshParameters()
{
    varnel::LUMOWrapper* w = wrapper();
    const int32_t slots = controllerProduct()->parameterSlots;
    if (!w || slots == 0)
        return false;
    bool changed = false;
    for (int32_t i = 0; i < slots; ++i) {
        Parameter* p = parameters.getParameter(ParamID(i));
        if (!p)
            continue;
        ::ParameterInfo* d = nullptr;
        if (!w->getParameterInfo(uint16_t(i), &d) || !d || !d->name || !d->name[0])
            continue;
        const std::string name = d->name;
        std::string title = name;
        if (m_titlesWithUnitNames) {
            auto match = findUnitPrefix(name);
            if (match != unitNameTable().end())
                title = match->second + " : " + name.substr(match->first.size());
        } else {
            auto unit = m_parameterUnits.find(i);
            if (unit != m_parameterUnits.end()) {
                for (const auto& [path, entry] : m_unitPaths) {
                    if (entry.id == unit->second) {
                        title = name.substr(std::min(path.size(), name.size()));
                        break;
                    }
                }
            }
        }
        widen(title, p->getInfo().title);
        bool valueChanged = false;
        const float v = w->getParameter(uint16_t(i), true, &valueChanged);
        // A report handed over late finds the wrapper's copy already current: what the host
        // was shown is compared as well.
        if (valueChanged || std::fabs(p->getNormalized() - ParamValue(v)) > 1e-6) {
            p->setNormalized(v);
            changed = true;
        }
    }
    return changed;
}

tresult PLUGIN_API PlugController::getMidiControllerAssignment(int32, int16 channel, CtrlNumber number, ParamID& id)
{
    if (channel < 0 || channel > 15)
        return kResultFalse;
    if (number == kAfterTouch) {
        id = ParamID(kFirstChannelAftertouchId + channel);
        return kResultOk;
    }
    if (number == kPitchBend) {
        id = ParamID(kFirstPitchBendId + channel);
        return kResultOk;
    }
    if (number >= 0 && number < 128) {
        id = ParamID(kFirstControlChangeId + 128 * channel + number);
        return kResultOk;
    }
    return kResultFalse;
}

int32 PLUGIN_API PlugController::getUnitCount()
{
    return noThrow(int32(1), [&]() -> int32 {
        doTheRealInit(true);
        return int32(m_units.size()) + 1;
    });
}

tresult PLUGIN_API PlugController::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        doTheRealInit(true);
        if (unitIndex == 0) {
            info.id = kRootUnitId;
            info.parentUnitId = kNoParentUnitId;
            widen("Root Unit", info.name);
            info.programListId = kNoProgramListId;
            return kResultOk;
        }
        if (unitIndex < 0 || unitIndex > int32(m_units.size()))
            return kResultFalse;
        auto it = m_units.begin();
        std::advance(it, unitIndex - 1);
        info = it->second;
        return kResultOk;
    });
}

int32 PLUGIN_API PlugController::getProgramListCount()
{
    return 16;
}

tresult PLUGIN_API PlugController::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex < 0 || listIndex > 15)
        return kResultFalse;
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        info.id = listIndex;
        widenNumbered("ProgramList %d", listIndex, info.name);
        info.programCount = 128;
        return kResultOk;
    });
}

tresult PLUGIN_API PlugController::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    if (listId < 0 || listId > 15 || !name)
        return kResultFalse;
    return noThrow(tresult(kResultFalse), [&]() -> tresult {
        widenNumbered("Program %d", programIndex, name);
        return kResultOk;
    });
}

tresult PLUGIN_API PlugController::getProgramInfo(ProgramListID, int32, Vst::CString, String128)
{
    return kResultFalse;
}

tresult PLUGIN_API PlugController::hasProgramPitchNames(ProgramListID, int32)
{
    return kResultFalse;
}

tresult PLUGIN_API PlugController::getProgramPitchName(ProgramListID, int32, int16, String128)
{
    return kResultFalse;
}

tresult PLUGIN_API PlugController::selectUnit(UnitID unitId)
{
    return unitId == 0 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API PlugController::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                                UnitID& unitId)
{
    if (type == MediaTypes::kEvent && dir == BusDirections::kInput && busIndex == 0 && channel >= 0 && channel < 16) {
        unitId = kFirstProgramChangeId + channel;
        return kResultOk;
    }
    return kResultFalse;
}

tresult PLUGIN_API PlugController::setUnitProgramData(int32, int32, IBStream*)
{
    return kResultFalse;
}

}  // namespace nuva::vst3
