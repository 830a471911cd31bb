// A small VST3 host for the tests: loads the built bundle with dlopen and drives it only
// through the VST3 interfaces, as a host application does.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "CommandOutput.h"
#include "Ids.h"
#include "SignalMeasures.h"
#include "ostinel/OstinelABI.h"

namespace vst3_test {

using namespace Steinberg;
using namespace Steinberg::Vst;
using nuva::vst3::ParameterId;
using enum nuva::vst3::ParameterId;

// The path is fixed when the tests are compiled, through the NUVA_VST3_BINARY macro; Module's
// constructor opens it when given no path.
inline std::string bundleBinary()
{
    return NUVA_VST3_BINARY;
}

using nuva_test::commandOutput;

// Keeps only the low byte of each UTF-16 code unit, so only ASCII text survives unchanged; a null
// pointer gives an empty string. slotTitled compares parameter titles through this.
inline std::string narrow(const TChar* s)
{
    std::string out;
    for (; s && *s; ++s)
        out += char(*s);
    return out;
}

// The module: dlopen, ModuleEntry, GetPluginFactory; the reverse on destruction.
class Module
{
public:
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here rather than in
    // the middle of a test. On any failure, error holds the reason and factory stays null, which
    // ModuleTest asserts on.
    explicit Module(const std::string& path = bundleBinary())
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return;
        }
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        // Both entry points must exist and ModuleEntry, given the handle, must return true before
        // the factory is asked for.
        if (!entry || !getFactory || !entry(handle)) {
            error = "module entry failed";
            return;
        }
        // Set before the factory is fetched, so ModuleExit is still owed at destruction even if
        // GetPluginFactory returns null.
        entered = true;
        factory = getFactory();
        getFactoryFn = getFactory;
    }
    // Teardown runs in reverse: the factory reference is dropped, then ModuleExit runs (only if
    // ModuleEntry succeeded), and the library is unmapped last, because the factory's code lives
    // in it.
    ~Module()
    {
        if (factory)
            factory->release();
        if (entered)
            if (auto exitFn = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit")))
                exitFn();
        if (handle)
            dlclose(handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Asks the factory for class cid through interface T; gives null without a factory or when
    // creation fails. The caller holds the one returned reference and must release it, as
    // Instance's destructor does.
    template <typename T>
    T* create(const FUID& cid)
    {
        void* obj = nullptr;
        if (!factory || factory->createInstance(cid.toTUID(), T::iid, &obj) != kResultOk)
            return nullptr;
        return static_cast<T*>(obj);
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
    IPluginFactory* (*getFactoryFn)() = nullptr;
    std::string error;
};

// The class ids hosts keep in their projects: pinned values, not the plug-in's names.
inline const FUID kProcessorCid(0x5C5CA796, 0x82FC437A, 0xB6539BA2, 0x24BAB356);
inline const FUID kControllerCid(0x3B57678B, 0x49484734, 0xA76756FC, 0xF0FBED97);
inline const FUID kCompatibilityCid(0x110732BA, 0xA42342B5, 0xA4DDD983, 0xBE57D55A);

// Host application with a name of the test's choice; messages and attribute lists come
// from the SDK's host classes. The SDK's host application counts no references (it is
// meant to be a static object); this one is freed with its last reference.
class TestHostApplication : public HostApplication
{
public:
    // The name is only read by getName, which copies it into the host's fixed buffer.
    explicit TestHostApplication(std::string n = "Nuva Test Host") : name(std::move(n)) {}
    // The count starts at 1, so owned(new TestHostApplication) takes over the creation reference;
    // the last release deletes the object. The count is atomic, so references taken and dropped on
    // different threads are not lost.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    std::atomic<uint32> references{1};
    tresult PLUGIN_API getName(String128 out) override
    {
        // At most 127 characters are copied and out[127] is the latest terminator. Each byte is
        // widened as unsigned char, so bytes of 0x80 and above keep their values instead of
        // turning negative.
        size_t i = 0;
        for (; i < name.size() && i < 127; ++i)
            out[i] = TChar(static_cast<unsigned char>(name[i]));
        out[i] = 0;
        return kResultOk;
    }
    std::string name;
};

// Records what the controller tells the host, and on which thread.
class ComponentHandler : public FObject, public IComponentHandler, public IComponentHandler2
{
public:
    // For restart the id field holds the flags, for dirty the state; value is meaningful only for
    // perform.
    struct Call {
        std::string what;
        ParamID id;
        ParamValue value;
        std::thread::id thread;
    };

    // A hook runs before its call is recorded and outside the lock, so calls the hook itself
    // causes (a block played, another edit) are recorded ahead of this one.
    tresult PLUGIN_API beginEdit(ParamID id) override
    {
        if (onBegin)
            onBegin(id);
        return record("begin", id, 0);
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override
    {
        if (onPerform)
            onPerform(id, v);
        return record("perform", id, v);
    }
    tresult PLUGIN_API endEdit(ParamID id) override { return record("end", id, 0); }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        if (onRestart)
            onRestart(flags);
        return record("restart", ParamID(flags), 0);
    }
    tresult PLUGIN_API setDirty(TBool state) override { return record("dirty", ParamID(state), 0); }
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return kResultFalse; }
    tresult PLUGIN_API startGroupEdit() override { return kResultOk; }
    tresult PLUGIN_API finishGroupEdit() override { return kResultOk; }

    // Matches the recorded name exactly, e.g. count("perform").
    int count(const std::string& what) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c.what == what;
        return n;
    }

    std::vector<Call> calls;
    std::mutex lock;  // held while a call is recorded
    std::function<void(ParamID, ParamValue)> onPerform;
    std::function<void(ParamID)> onBegin;
    std::function<void(int32)> onRestart;

    OBJ_METHODS(ComponentHandler, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IComponentHandler)
        DEF_INTERFACE(IComponentHandler2)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    tresult record(const char* what, ParamID id, ParamValue v)
    {
        // A wrong plug-in may call from several threads at once: recorded all the same.
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({what, id, v, std::this_thread::get_id()});
        return kResultOk;
    }
};

class EventList : public FObject, public IEventList
{
public:
    // Events are handed out in the order added; nothing sorts them by sample offset.
    int32 PLUGIN_API getEventCount() override { return int32(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        if (index < 0 || index >= int32(events.size()))
            return kInvalidArgument;
        e = events[size_t(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override
    {
        events.push_back(e);
        return kResultOk;
    }
    void noteOn(int16 pitch, float velocity, int32 offset, int16 channel = 0)
    {
        Event e{};
        e.type = Event::kNoteOnEvent;
        e.sampleOffset = offset;
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        // A note id of -1 means the note carries no id, so the plug-in has to match note-offs by
        // channel and pitch.
        e.noteOn.noteId = -1;
        events.push_back(e);
    }
    void noteOff(int16 pitch, int32 offset, int16 channel = 0)
    {
        Event e{};
        e.type = Event::kNoteOffEvent;
        e.sampleOffset = offset;
        e.noteOff.channel = channel;
        e.noteOff.pitch = pitch;
        // Release velocity is always 0.5.
        e.noteOff.velocity = 0.5f;
        e.noteOff.noteId = -1;
        events.push_back(e);
    }
    std::vector<Event> events;

    OBJ_METHODS(EventList, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IEventList)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// Keeps points in the order added, with neither sorting nor merging of equal offsets; OutputQueue
// overrides addPoint to replace a point at an offset already taken.
class ValueQueue : public FObject, public IParamValueQueue
{
public:
    explicit ValueQueue(ParamID i) : id(i) {}
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return int32(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override
    {
        if (index < 0 || index >= int32(points.size()))
            return kResultFalse;
        offset = points[size_t(index)].first;
        value = points[size_t(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override
    {
        index = int32(points.size());
        points.emplace_back(offset, value);
        return kResultOk;
    }
    ParamID id;
    std::vector<std::pair<int32, ParamValue>> points;

    OBJ_METHODS(ValueQueue, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IParamValueQueue)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

class ParameterChanges : public FObject, public IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return int32(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < int32(queues.size()) ? queues[size_t(index)].get() : nullptr;
    }
    // Always appends a new queue, even for an id already present, so two set calls for one id give
    // two queues.
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override
    {
        index = int32(queues.size());
        queues.push_back(owned(new ValueQueue(id)));
        return queues.back().get();
    }
    // One call makes a one-point queue: set(id, 0.5, 10) gives a queue for id with the value 0.5
    // at sample offset 10.
    void set(ParamID id, ParamValue value, int32 offset = 0)
    {
        int32 index = 0;
        int32 point = 0;
        addParameterData(id, index)->addPoint(offset, value, point);
    }
    std::vector<IPtr<ValueQueue>> queues;

    OBJ_METHODS(ParameterChanges, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IParameterChanges)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

enum class ConnectOrder { ProcessorFirst, ControllerFirst };

// One plug-in instance: processor and controller created by the factory, initialised with
// the host context and connected to each other directly.
class Instance
{
public:
    // If either object cannot be created, the constructor returns with componentOk and
    // controllerOk false and every other pointer null, so the destructor releases only what
    // exists. The component is initialised before the controller, and the handler is set before
    // any connection; connectNow false leaves the two unconnected so a test can place its own link
    // between them.
    Instance(Module& module, FUnknown* hostContext, ConnectOrder order = ConnectOrder::ProcessorFirst,
             bool connectNow = true)
        : context(hostContext)
    {
        component = module.create<IComponent>(kProcessorCid);
        controller = module.create<IEditController>(kControllerCid);
        if (!component || !controller)
            return;
        component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        componentOk = component->initialize(context) == kResultOk;
        controllerOk = controller->initialize(context) == kResultOk;
        component->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&processorPoint));
        controller->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        handler = owned(new ComponentHandler);
        controller->setComponentHandler(handler);
        if (connectNow)
            connect(order);
    }
    // The parts are disconnected before any is released. The controller loses its handler before
    // terminate and is shut down before the component, which is terminated and released last.
    ~Instance()
    {
        if (connected) {
            processorPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(processorPoint);
        }
        if (processorPoint)
            processorPoint->release();
        if (controllerPoint)
            controllerPoint->release();
        if (controller) {
            controller->setComponentHandler(nullptr);
            controller->terminate();
            controller->release();
        }
        if (processor)
            processor->release();
        if (component) {
            component->terminate();
            component->release();
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Needs both connection points; connected tells the destructor that a disconnect is owed.
    void connect(ConnectOrder order)
    {
        if (!processorPoint || !controllerPoint)
            return;
        if (order == ConnectOrder::ProcessorFirst) {
            processorPoint->connect(controllerPoint);
            controllerPoint->connect(processorPoint);
        } else {
            controllerPoint->connect(processorPoint);
            processorPoint->connect(controllerPoint);
        }
        connected = true;
    }

    // Returns another interface of the controller with a reference the caller must release, or
    // null when the controller does not have it.
    template <typename T>
    T* controllerAs()
    {
        void* obj = nullptr;
        if (controller->queryInterface(T::iid, &obj) != kResultOk)
            return nullptr;
        return static_cast<T*>(obj);
    }

    // Setup, activation and then processing, in that order. sampleRate changes only once setup is
    // accepted; the result of setProcessing is ignored. A false return can leave the instance set
    // up but not active.
    bool prepare(double rate, int32 maxBlock = 512)
    {
        ProcessSetup setup{processMode, kSample32, maxBlock, rate};
        if (processor->setupProcessing(setup) != kResultOk)
            return false;
        sampleRate = rate;
        if (component->setActive(true) != kResultOk)
            return false;
        processor->setProcessing(true);
        return true;
    }

    // One block into left/right (appended to out when given); the plug-in's output
    // parameter changes into reported when given.
    tresult run(int32 frames, EventList* events = nullptr, ParameterChanges* changes = nullptr,
                std::vector<float>* outLeft = nullptr, std::vector<float>* outRight = nullptr,
                IParameterChanges* reported = nullptr)
    {
        // Both channels are cleared to the block's length each time, so what the plug-in does not
        // write reads as silence.
        left.assign(size_t(frames), 0.0f);
        right.assign(size_t(frames), 0.0f);
        float* channels[2] = {left.data(), right.data()};
        AudioBusBuffers out{};
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        ProcessContext ctx{};
        // A playing transport at 120 bpm in 4/4. Music time counts quarter notes, two per second
        // at this tempo: position 48000 at 48000 Hz gives 2.0.
        ctx.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kPlaying |
                    ProcessContext::kProjectTimeMusicValid;
        ctx.sampleRate = sampleRate;
        ctx.projectTimeSamples = position;
        ctx.tempo = 120.0;
        ctx.timeSigNumerator = 4;
        ctx.timeSigDenominator = 4;
        ctx.projectTimeMusic = double(position) / sampleRate * 2.0;
        ProcessData data{};
        data.processMode = processMode;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numInputs = 0;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputEvents = events;
        data.inputParameterChanges = changes;
        data.outputParameterChanges = reported;
        data.processContext = &ctx;
        // Position moves on whatever process returns; afterBlock runs after the block, so a
        // UiClock advances only once the plug-in has processed it.
        const tresult r = processor->process(data);
        position += frames;
        if (afterBlock)
            afterBlock(frames);
        if (outLeft)
            outLeft->insert(outLeft->end(), left.begin(), left.end());
        if (outRight)
            outRight->insert(outRight->end(), right.begin(), right.end());
        return r;
    }

    // frames rendered in blocks of block frames, appended to out (left channel).
    void render(int32 frames, std::vector<float>& out, int32 block = 256)
    {
        // The last block takes what remains: 600 frames in blocks of 256 play 256, 256 and 88.
        // Only the left channel is kept, and each block's result is dropped.
        for (int32 done = 0; done < frames; done += block)
            run(std::min(block, frames - done), nullptr, nullptr, &out);
    }

    // Not owned: Instance never adds a reference, so whoever passes it must keep it alive
    // (ModuleTest holds host).
    FUnknown* context;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    IConnectionPoint* processorPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    IPtr<ComponentHandler> handler;
    bool componentOk = false;
    bool controllerOk = false;
    bool connected = false;
    double sampleRate = 48000.0;
    // The same mode goes into the setup and into every block, so the two always agree.
    int32 processMode = kRealtime;  // as the host sets it up and processes
    int64 position = 0;
    // Called after every block with its frames: the host's clocks move on.
    std::function<void(int32)> afterBlock;
    std::vector<float> left, right;
};

// The parameter whose title is title, or -1.
inline int32 slotTitled(IEditController* c, const std::string& title)
{
    // Gives the parameter id, not its index; the first matching title wins.
    for (int32 i = 0; i < c->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (c->getParameterInfo(i, info) == kResultOk && narrow(info.title) == title)
            return int32(info.id);
    }
    return -1;
}

// True when the processor's state holds an engine chunk behind its 8-byte header.
inline bool engineKeepsState(IComponent* component)
{
    MemoryStream s;
    // An 8-byte state is only the header; anything longer counts as an engine chunk.
    return component->getState(&s) == kResultOk && s.getSize() > 8;
}

// Stream contents as bytes.
inline std::vector<uint8_t> bytesOf(MemoryStream& stream)
{
    // Copies the whole stream from its start, whatever its seek position.
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(stream.getData()),
                                reinterpret_cast<uint8_t*>(stream.getData()) + stream.getSize());
}

inline IPtr<MemoryStream> streamOf(const std::vector<uint8_t>& bytes)
{
    auto stream = owned(new MemoryStream);
    int32 written = 0;
    if (!bytes.empty())
        stream->write(const_cast<uint8_t*>(bytes.data()), int32(bytes.size()), &written);
    // Rewinds after writing, so a setState reading the stream starts at the first byte; empty
    // input gives an empty, rewound stream.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return stream;
}

using nuva_test::rms;

// Fundamental frequency by autocorrelation between minHz and maxHz, refined by a parabola
// through the peak.
inline double pitchOf(const std::vector<float>& v, double rate, double minHz = 300.0, double maxHz = 1000.0)
{
    // At 48000 Hz with the default range, minLag is 48 and maxLag 161, so at least 322 samples are
    // needed or the result is 0.
    const size_t minLag = size_t(rate / maxHz);
    const size_t maxLag = size_t(rate / minHz) + 1;
    if (v.size() < 2 * maxLag)
        return 0.0;
    // n keeps i + lag inside v for the largest lag used, maxLag + 1: the last index read is
    // v.size() - 1.
    const size_t n = v.size() - maxLag - 1;
    std::vector<double> r(maxLag + 2, 0.0);
    // Lags one beyond each end are computed too, so the best lag always has both neighbours for
    // the parabola.
    for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0;
        for (size_t i = 0; i < n; ++i)
            s += double(v[i]) * v[i + lag];
        r[lag] = s;
    }
    size_t best = minLag;
    // On ties the smallest lag is kept.
    for (size_t lag = minLag; lag <= maxLag; ++lag)
        if (r[lag] > r[best])
            best = lag;
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double denom = a - 2 * b + c;
    // The vertex of the parabola through the three correlations; a flat top (zero denominator)
    // leaves the lag unrefined. With best 109 and shift 0 at 48000 Hz the result is about 440.4
    // Hz.
    const double shift = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
    return rate / (double(best) + shift);
}

}  // namespace vst3_test
