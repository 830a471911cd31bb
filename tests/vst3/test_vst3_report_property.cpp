// The rule every kept report follows, as a property of random host sessions with the built
// bundle: a value the plug-in keeps for later (refused by the host's output list, waiting
// for the UI thread, carried over by the engine) goes out only while it is still the newest
// value of its parameter. Each session is drawn from a seed: program changes through the
// program-change parameters (single and in bursts that fill the engine plug-in's outgoing
// list), output lists that take everything, refuse new parameters or points, or are
// missing, the host's own values (an input change and setParamNormalized), state saves and
// loads, deactivations, stops and starts, UI-thread calls, and values the engine reports from
// a thread of its own. The host's habits are drawn per seed too: it may send each performed
// edit back to the processor (the plug-in's own value: it changes nothing), forward a
// block's values to the controller after later blocks, take a lock of its own in its output
// list, give no output lists at all, pass on only each parameter's last value of the lists
// it takes at once (as hosts that pass output values on at their UI rate do), or pass
// none of them on. The host also sets values of its own in the
// controller that reach the processor one to three blocks later, with blocks and UI-thread
// calls between, and may load a state before it forwards what blocks carried before the
// load. At quiet points (at some the host makes no call beyond forwarding) what the host
// was told, getParamNormalized and the instrument's value agree for every parameter, and no
// gesture is open. A threaded form runs the host's audio thread on its own beside its UI
// thread, while the engine edits instance settings itself, on the UI thread and on a thread
// of its own.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallWatchdog.h"
#include "HolderLink.h"
#include "ModuleTest.h"
#include "OutputList.h"
#include "ReportProperty.h"
#include "UiClock.h"

using namespace vst3_test;
namespace rp = nuva_test::report_property;

namespace {

constexpr int32 kFrames = 128;
constexpr double kTolerance = 1e-5;  // normalized values travel as floats
constexpr int32 kProgramChannels = kLastProxyId - kFirstProgramChangeId + 1;

// The host's component handler: what the controller tells the host, on the UI thread only,
// each value inside a gesture of its parameter. A restart with changed values makes the
// host read every value again, at once, whatever call of the host's it comes in (its own
// setParamNormalized included).
class PropertyHandler : public FObject, public IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit(ParamID id) override
    {
        onUi("beginEdit");
        if (!open.insert(id).second)
            faults.push_back("beginEdit of the open gesture on " + std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override
    {
        onUi("performEdit");
        if (!open.count(id))
            faults.push_back("performEdit outside a gesture on " + std::to_string(id));
        if (id < ParamID(ostinel::kParameterSlots)) {
            std::lock_guard<std::mutex> guard(editsLock);
            told[id] = value;
            if (sendsEditsBack)
                edits.emplace_back(id, value);
        }
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override
    {
        onUi("endEdit");
        if (open.erase(id) == 0)
            faults.push_back("endEdit of no gesture on " + std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        onUi("restartComponent");
        if (flags & kParamValuesChanged)
            readAll();
        return kResultOk;
    }

    void readAll()
    {
        for (ParamID id : ids)
            told[id] = controller->getParamNormalized(id);
    }

    std::thread::id ui = std::this_thread::get_id();
    IEditController* controller = nullptr;
    std::vector<ParamID> ids;  // the engine's parameters
    std::map<ParamID, double> told;
    std::set<ParamID> open;
    std::vector<std::string> faults;
    // A host that sends each edit to the processor as an input change of a later block, as
    // it does with the user's: the edits not sent yet (the audio thread takes them).
    bool sendsEditsBack = false;
    std::mutex editsLock;
    std::vector<std::pair<ParamID, double>> edits;

    std::vector<std::pair<ParamID, double>> takeEdits()
    {
        std::lock_guard<std::mutex> guard(editsLock);
        return std::exchange(edits, {});
    }

    OBJ_METHODS(PropertyHandler, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IComponentHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    void onUi(const char* what)
    {
        if (std::this_thread::get_id() != ui)
            faults.push_back(std::string(what) + " off the UI thread");
    }
};

// One instance with the host's handler and audio thread. The host forwards each value a
// block carried to the controller after the block, as hosts do.
using Values = std::vector<std::pair<ParamID, ParamValue>>;

class Plug
{
public:
    Plug(Module& module, FUnknown* context) : inst(module, context, ConnectOrder::ProcessorFirst, false)
    {
        handler = owned(new PropertyHandler);
        handler->controller = inst.controller;
        if (!inst.controller || !inst.processorPoint || !inst.controllerPoint)
            return;
        inst.controller->setComponentHandler(handler);
        link->processor = inst.processorPoint;
        link->controller = inst.controllerPoint;
        inst.processorPoint->connect(link);
        inst.controllerPoint->connect(link);
        linked = true;
        if (inst.controller->getParameterCount() > ostinel::kParameterSlots && link->holder && link->holder->wrapper)
            engineCallback = link->holder->wrapper->hostCallbackRecord();
        // The host's UI keeps pace with its audio.
        if (link->holder)
            UiClock::install(inst, *link->holder);
    }
    ~Plug()
    {
        if (processing)
            setProcessing(false);
        if (active)
            inst.component->setActive(false);
        if (linked) {
            inst.processorPoint->disconnect(link);
            inst.controllerPoint->disconnect(link);
        }
    }

    bool ready() const
    {
        return inst.componentOk && inst.controllerOk && inst.controller && engineCallback.callback != nullptr;
    }
    // The engine reports a value from a thread of its own (not the host's), outside blocks.
    void reportFromAnotherThread(ParamID id, double value)
    {
        std::thread([&] {
            engineCallback.callback(ostinel::HOST_PARAMETER_VALUE, nullptr, nullptr, 0, int32_t(id), 0,
                                    engineCallback.user, float(value));
        }).join();
    }
    // The engine changes a value itself and reports it: on the UI thread (its editor) the
    // controller performs the edit at once; from a thread of its own the report waits for
    // the UI thread.
    void engineEdits(ParamID id, double value, bool ownThread)
    {
        const auto edit = [&] {
            link->holder->wrapper->setParameter(uint16_t(id), true, float(value));
            engineCallback.callback(ostinel::HOST_PARAMETER_VALUE, nullptr, nullptr, 0, int32_t(id), 0,
                                    engineCallback.user, float(value));
        };
        if (ownThread)
            std::thread(edit).join();
        else
            edit();
    }
    Plug(const Plug&) = delete;
    Plug& operator=(const Plug&) = delete;


    // [UI thread]
    bool activate(bool setup)
    {
        if (setup) {
            ProcessSetup ps{kRealtime, kSample32, kFrames, 44100.0};
            if (inst.processor->setupProcessing(ps) != kResultOk)
                return false;
            inst.sampleRate = 44100.0;
        }
        active = inst.component->setActive(true) == kResultOk;
        return active;
    }
    void deactivate()
    {
        inst.component->setActive(false);
        active = false;
    }
    // [audio thread]
    void setProcessing(bool on)
    {
        audio.run([&] { inst.processor->setProcessing(on); });
        processing = on;
    }
    // One block; out may be null (no output list). The values it carried, which the host
    // passes on (forward) now or later.
    Values block(ParameterChanges* in, OutputList* out)
    {
        tresult result = kResultOk;
        audio.run([&] { result = run(in, out); });
        if (result != kResultOk)
            handler->faults.push_back("process failed");
        return out ? out->values() : Values{};
    }
    // [audio thread] The block itself, with the edits the host sends back first.
    tresult run(ParameterChanges* in, OutputList* out)
    {
        const auto edits = handler->takeEdits();
        IPtr<ParameterChanges> withEdits;
        if (!edits.empty()) {
            withEdits = owned(new ParameterChanges);
            for (const auto& [id, v] : edits)
                withEdits->set(id, v);
            if (in)
                for (const auto& queue : in->queues)
                    withEdits->queues.push_back(queue);
            in = withEdits;
        }
        const tresult r = inst.run(kFrames, nullptr, in, nullptr, nullptr, out);
        return r;
    }
    // [UI thread] The host shows values a block carried and hands them to the controller.
    void forward(const Values& values)
    {
        for (const auto& [id, v] : values)
            if (id < ParamID(ostinel::kParameterSlots))
                handler->told[id] = v;
        for (const auto& [id, v] : values)
            inst.controller->setParamNormalized(id, v);
    }
    // [UI thread]
    std::vector<uint8_t> save()
    {
        MemoryStream s;
        if (inst.component->getState(&s) != kResultOk)
            handler->faults.push_back("getState failed");
        return bytesOf(s);
    }
    bool load(const std::vector<uint8_t>& bytes)
    {
        const bool loaded = inst.component->setState(streamOf(bytes)) == kResultOk;
        inst.controller->setComponentState(streamOf(bytes));
        return loaded;
    }
    double value(ParamID id) { return inst.controller->getParamNormalized(id); }
    double plain(ParamID id, double normalized) { return inst.controller->normalizedParamToPlain(id, normalized); }
    double normalized(ParamID id, double plainValue) { return inst.controller->plainParamToNormalized(id, plainValue); }

    // Declared first, ended last: the instance's controller drops the handler first.
    IPtr<PropertyHandler> handler;
    IPtr<RecordingLink> link = owned(new RecordingLink);
    Instance inst;
    bool linked = false;
    ostinel::HostCallbackRecord engineCallback{};
    rp::LockstepThread audio;
    bool active = false;
    bool processing = false;
};

std::map<ParamID, std::string> engineTitles(IEditController* controller)
{
    std::map<ParamID, std::string> titles;
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk && info.id < ParamID(ostinel::kParameterSlots))
            titles[info.id] = narrow(info.title);
    }
    return titles;
}

ParamID idTitled(const std::map<ParamID, std::string>& titles, const std::string& title)
{
    for (const auto& [id, t] : titles)
        if (t == title)
            return id;
    return ParamID(-1);
}

// What every session starts from: a state whose banks hold 32 different voices, the
// voices each bank slot gives a layer (normalized), and the ids the host uses.
struct Setting {
    std::vector<uint8_t> start;
    rp::VoiceTable voices;
    std::map<ParamID, std::string> titles;
    std::vector<ParamID> hostIds;  // by kHostParameters
    std::string error;
};

std::vector<uint8_t> withDistinctVoices(const std::vector<uint8_t>& state, std::string& why)
{
    // The processor's state: the bypass flag and the chunk's size, then the engine's chunk.
    if (state.size() <= 8) {
        why = "the processor's state holds no engine chunk";
        return {};
    }
    const std::vector<uint8_t> chunk = rp::withDistinctVoices({state.begin() + 8, state.end()}, why);
    if (chunk.empty())
        return {};
    std::vector<uint8_t> out(state.begin(), state.begin() + 8);
    for (int i = 0; i < 4; ++i)
        out[size_t(4 + i)] = uint8_t(uint32_t(chunk.size()) >> (8 * i));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

std::map<uint32_t, double> readAll(Plug& plug)
{
    std::map<uint32_t, double> values;
    for (ParamID id : plug.handler->ids)
        values[id] = plug.value(id);
    return values;
}

Setting learn(Module& module, FUnknown* context)
{
    Setting s;
    Plug plug(module, context);
    if (!plug.ready() || plug.inst.controller->getParameterCount() <= ostinel::kParameterSlots) {
        s.error = "the plug-in did not start";
        return s;
    }
    s.titles = engineTitles(plug.inst.controller);
    for (const auto& [id, title] : s.titles)
        plug.handler->ids.push_back(id);
    for (const rp::HostParameter& p : rp::kHostParameters) {
        s.hostIds.push_back(idTitled(s.titles, p.vst3Title));
        if (s.hostIds.back() == ParamID(-1))
            s.error += std::string("no parameter ") + p.vst3Title + "\n";
    }
    s.start = withDistinctVoices(plug.save(), s.error);
    if (!s.error.empty() || !plug.load(s.start) || !plug.activate(true)) {
        s.error += "the state with distinct voices did not load";
        return s;
    }
    plug.setProcessing(true);
    auto out = owned(new OutputList);
    const auto plainBlock = [&] {
        out->startBlock();
        plug.forward(plug.block(nullptr, out));
    };
    std::array<std::map<uint32_t, double>, rp::kBankSlots> shown;
    for (int slot = 0; slot < rp::kBankSlots; ++slot) {
        auto select = owned(new ParameterChanges);
        for (size_t layer : rp::kBankPatch)
            select->set(s.hostIds[layer], plug.normalized(s.hostIds[layer], slot));
        out->startBlock();
        plug.forward(plug.block(select, out));
        plainBlock();
        shown[size_t(slot)] = readAll(plug);
    }
    s.error += rp::learnVoiceTable({s.titles.begin(), s.titles.end()}, shown, s.voices);
    // A program change selects the same voices in both layers.
    for (int slot : {3, 17, 30}) {
        auto change = owned(new ParameterChanges);
        change->set(kFirstProgramChangeId, slot / 127.0);
        out->startBlock();
        plug.forward(plug.block(change, out));
        plainBlock();
        for (const auto& [id, v] : readAll(plug))
            if (std::fabs(shown[size_t(slot)].at(id) - v) > kTolerance)
                s.error += "program change " + std::to_string(slot) + " gives " + s.titles[id] + " " +
                           std::to_string(v) + ", the bank patch " + std::to_string(shown[size_t(slot)].at(id)) + "\n";
    }
    return s;
}

// The output list of a block, as the host hands it: one that takes everything, one that
// refuses new parameters beyond a few or refuses every point, or none at all.
struct OutputChoice {
    Refusal refusal = Refusal::Nothing;
    size_t accepted = 0;
    bool missing = false;

    std::string text() const
    {
        if (missing)
            return "no output list";
        switch (refusal) {
        case Refusal::Nothing: return "output list takes all";
        case Refusal::NewParameters: return "output list takes " + std::to_string(accepted) + " parameters";
        default: return "output list refuses points";
        }
    }
};

// How a session's host passes values on besides its lists, drawn per seed.
struct Habits {
    bool sendsEditsBack = false;  // each performed edit goes to the processor in a later block
    bool forwardsLate = false;    // a block's values reach the controller after later blocks
    bool locksInList = false;     // the output list takes a lock the UI thread holds while it
                                  // hands values to the controller
    bool givesNoLists = false;    // no block has an output list: the host learns the
                                  // blocks' values only when the controller has it read them
    bool coalesces = false;       // a block's values reach the controller after later
                                  // blocks, each parameter's last value only (at its UI rate)
    bool passesNothingOn = false;  // the lists' values never reach the controller

    explicit Habits(uint64_t seed)
    {
        // A source of their own: the sessions' steps stay what the seed drew before.
        rp::Random random(seed ^ 0x48616269747321ull);
        sendsEditsBack = random.percent(50);
        forwardsLate = random.percent(50);
        locksInList = random.percent(50);
        givesNoLists = random.percent(20);
        coalesces = random.percent(25);
        passesNothingOn = !coalesces && random.percent(15);
    }
    std::string text() const
    {
        return std::string("host habits:") + (sendsEditsBack ? " sends edits back" : "") +
               (forwardsLate ? " forwards late" : "") + (locksInList ? " locks in its list" : "") + (givesNoLists ? " gives no output lists" : "") + (coalesces ? " passes on each parameter's last value" : "") +
               (passesNothingOn ? " passes no list values on" : "");
    }
};

// What both forms of the session share: the plug-in with the seed's host habits, the host's
// output list and own lock, the start, and the check at a quiet point.
class SessionCommon : protected rp::SessionBase
{
protected:
    SessionCommon(Module& module, FUnknown* context, const Setting& setting, uint64_t seed, rp::Failure& failure,
                  bool trace)
        : SessionBase(seed, failure, trace), m_setting(setting), m_plug(module, context), m_habits(seed)
    {
        m_plug.handler->sendsEditsBack = m_habits.sendsEditsBack;
        if (m_habits.locksInList)
            m_out->onAdd = [this] { std::lock_guard<std::mutex> guard(m_hostLock); };
    }
    virtual ~SessionCommon() = default;

    // The plug-in loads the start state and plays, the model holds what the host read;
    // false (the session failed) when it could not.
    bool start()
    {
        if (!m_plug.ready() || m_plug.inst.controller->getParameterCount() <= ostinel::kParameterSlots) {
            fail(0, "the plug-in did not start");
            return false;
        }
        for (const auto& [id, title] : m_setting.titles)
            m_plug.handler->ids.push_back(id);
        if (!m_plug.load(m_setting.start)) {
            fail(0, "the start state did not load");
            return false;
        }
        m_plug.handler->readAll();
        m_model.emplace(readAll(m_plug), m_setting.voices);
        m_plug.activate(true);
        m_plug.setProcessing(true);
        say(0, m_habits.text());
        return true;
    }

    // One step of the host's, drawn from the seed.
    virtual void act(size_t step) = 0;
    // The host brings the session to rest and checks it.
    virtual void quietPoint(size_t step) = 0;

    // A quiet point at the start, then the seed's steps and quiet points.
    void playSteps()
    {
        quietPoint(0);
        runSteps(
            [&](size_t step) {
                act(step);
                takeFaults(step);
            },
            [&](size_t step) { quietPoint(step); });
    }

    void takeFaults(size_t step) { SessionBase::takeFaults(step, m_plug.handler->faults); }

    // What the host passes on to the controller of the values lists carried, in order.
    std::vector<Values> passedOn(std::vector<Values> lists) const
    {
        if (m_habits.passesNothingOn)
            return {};
        if (!m_habits.coalesces)
            return lists;
        std::map<ParamID, ParamValue> last;
        for (const Values& values : lists)
            for (const auto& [id, v] : values)
                last[id] = v;
        return {Values(last.begin(), last.end())};
    }
    // Plain blocks at a quiet point: what lists carried is waited for a quarter of a second
    // of audio only, so a host that passes none of it on plays that long, and a little more.
    int quietBlocks() const { return m_habits.passesNothingOn ? int(0.25 * 44100 / kFrames) + 4 : 3; }

    // The UI thread calls in: waiting reports are handed over.
    void askParameterCount(size_t step)
    {
        say(step, "UI thread asks for the parameter count");
        m_plug.inst.controller->getParameterCount();
    }
    // A host may read every value whenever it likes (its own parameter view).
    void readEveryValue(size_t step)
    {
        say(step, "host reads every value");
        m_plug.handler->readAll();
    }

    // The host shows the instrument's value of every parameter, and no gesture is open. (Asking
    // the plug-in would be a read of the host's: it would take the host to show the answer.)
    bool agrees() const
    {
        for (const auto& [id, title] : m_setting.titles) {
            const auto told = m_plug.handler->told.find(id);
            const auto held = m_model->values.find(id);
            if (told == m_plug.handler->told.end() || held == m_model->values.end() ||
                !(std::fabs(told->second - held->second) <= kTolerance))
                return false;
        }
        return m_plug.handler->open.empty();
    }
    // What is on its way counts as such for a quarter of a second of the host's time, and
    // corrections come at most four a second: where the host does not agree yet, it plays
    // on with its UI tick (30 Hz, every 11 blocks) for a second and a half of audio at most.
    static constexpr int kTickBlocks = 11;
    static constexpr int kSettleTicks = int(1.5 * 44100 / kFrames / kTickBlocks);

    // Every parameter's three values agree and no gesture is open.
    void expectAgreement(size_t step)
    {
        say(step, "quiet point");
        SessionBase::expectAgreement(
            step, m_setting.titles, m_plug.handler->told, [&](uint32_t id) { return m_plug.value(id); }, *m_model,
            [&](uint32_t id, double v) { return rp::number(m_plug.plain(id, v)); }, kTolerance, m_plug.handler->open);
    }

    const Setting& m_setting;
    Plug m_plug;
    const Habits m_habits;
    IPtr<OutputList> m_out = owned(new OutputList);  // the host's output list, its audio thread's
    std::mutex m_hostLock;  // the host's own: held while it hands values to the controller
    std::optional<rp::InstrumentModel> m_model;  // the audio thread's while it plays (threaded form)
};

class Session : SessionCommon
{
public:
    Session(Module& module, FUnknown* context, const Setting& setting, uint64_t seed, rp::Failure& failure, bool trace)
        : SessionCommon(module, context, setting, seed, failure, trace)
    {
    }

    void run()
    {
        if (!start())
            return;
        saveState(0, m_setting.start, *m_model);
        playSteps();
    }

private:
    OutputChoice randomOutput()
    {
        OutputChoice c;
        switch (m_random.pick({50, 15, 15, 20})) {
        case 0: break;
        case 1:
            c.refusal = Refusal::NewParameters;
            c.accepted = m_random.below(4);
            break;
        case 2: c.refusal = Refusal::Points; break;
        default: c.missing = true; break;
        }
        return c;
    }

    // The host starts playing when it was not.
    void play()
    {
        if (!m_plug.active)
            m_plug.activate(m_random.percent(50));
        if (!m_plug.processing)
            m_plug.setProcessing(true);
    }

    void block(ParameterChanges* in, const OutputChoice& choice)
    {
        if (choice.missing || m_habits.givesNoLists) {
            m_plug.block(in, nullptr);
            return;
        }
        m_out->startBlock(choice.refusal, choice.accepted);
        const Values values = m_plug.block(in, m_out);
        if (m_habits.forwardsLate || m_habits.coalesces)
            m_late.push_back(values);
        else
            for (const Values& passed : passedOn({values}))
                forward(passed);
    }
    // The host hands values to the controller, under its own lock.
    void forward(const Values& values)
    {
        std::lock_guard<std::mutex> guard(m_hostLock);
        m_plug.forward(values);
    }
    void forwardLate(size_t step)
    {
        if (m_late.empty())
            return;
        say(step, "host forwards what " + std::to_string(m_late.size()) + " blocks carried");
        for (const Values& values : passedOn(std::exchange(m_late, {})))
            forward(values);
    }

    void act(size_t step) override
    {
        const size_t what = m_random.pick({66, 5, 5, 4, 3, 4, 3, 4, 2, 8, 8});
        // A host that forwards late still forwards in order: what blocks carried reaches
        // the controller before the host's next call that may tell it something newer
        // (blocks come between them, not the host's own calls); a state load may come
        // before it forwards what blocks carried before the load.
        const bool listsAfterLoad = what == 2 && m_random.percent(50);
        if (what != 0 && !listsAfterLoad)
            forwardLate(step);
        switch (what) {
        case 0: playBlock(step); break;
        case 9: forwardLate(step); break;
        case 10: ownValueOnItsWay(step); break;
        case 1:
            saveState(step, m_plug.save(), *m_model);
            break;
        case 2:
            loadState(step, [&](const std::vector<uint8_t>& bytes) { return m_plug.load(bytes); }, *m_model);
            if (listsAfterLoad)
                forwardLate(step);
            break;
        case 3:
            if (m_plug.processing) {
                say(step, "stop processing");
                m_plug.setProcessing(false);
            }
            break;
        case 4:
            if (m_plug.active && !m_plug.processing) {
                say(step, "start processing");
                m_plug.setProcessing(true);
            }
            break;
        case 5:
            if (m_plug.active) {
                say(step, "deactivate");
                if (m_plug.processing)
                    m_plug.setProcessing(false);
                m_plug.deactivate();
            }
            break;
        case 6:
            if (!m_plug.active) {
                const bool setup = m_random.percent(50);
                say(step, setup ? "setup processing, activate" : "activate");
                m_plug.activate(setup);
            }
            break;
        case 7: askParameterCount(step); break;
        default: readEveryValue(step); break;
        }
    }

    // The user sets a value in the host: the host shows it and tells the controller now,
    // and sends it to the processor with the first, second or third block from now.
    void ownValueOnItsWay(size_t step)
    {
        const size_t which = rp::pickHostParameter(m_random);
        for (const OnItsWay& w : m_onItsWay)
            if (w.which == which || rp::orderMatters(w.which, which))
                return;
        const rp::HostParameter& p = rp::kHostParameters[which];
        const int plainValue = m_random.between(p.lowest, p.highest);
        const ParamID id = m_setting.hostIds[which];
        const int blocks = 1 + int(m_random.below(3));
        say(step, std::string("host sets ") + p.vst3Title + "=" + std::to_string(plainValue) +
                      ", the processor gets it in " + std::to_string(blocks) + " blocks");
        m_onItsWay.push_back({which, plainValue, blocks});
        hostTells({{id, m_plug.normalized(id, plainValue)}});
    }
    // The next block's input: the host's values whose time came (the instrument takes them
    // at the block's start). used: the host parameters they set.
    IPtr<ParameterChanges> arrivals(std::vector<size_t>& used)
    {
        auto in = owned(new ParameterChanges);
        for (auto it = m_onItsWay.begin(); it != m_onItsWay.end();) {
            if (--it->blocks != 0) {
                ++it;
                continue;
            }
            const ParamID id = m_setting.hostIds[it->which];
            const double v = m_plug.normalized(id, it->plainValue);
            in->set(id, v);
            if (it->which == rp::kBankPatch[0] || it->which == rp::kBankPatch[1])
                m_model->selectSlot(it->which == rp::kBankPatch[0] ? 0 : 1, it->plainValue);
            else
                m_model->hostValue(id, v);
            used.push_back(it->which);
            it = m_onItsWay.erase(it);
        }
        return in;
    }

    void playBlock(size_t step)
    {
        play();
        const OutputChoice out = randomOutput();
        std::vector<size_t> used;
        auto in = arrivals(used);
        std::string text;
        std::vector<std::pair<ParamID, double>> hostValues;
        switch (m_random.pick({20, 30, 12, 38})) {
        case 0: text = "block"; break;
        case 1: {
            const int channel = m_random.between(0, kProgramChannels - 1);
            const int program = m_random.between(0, 127);
            in->set(ParamID(kFirstProgramChangeId + channel), program / 127.0, int32(m_random.below(kFrames)));
            m_model->programChange(program);
            text = "block: program change " + std::to_string(program) + " on channel " + std::to_string(channel);
            break;
        }
        case 2: {
            // One program change on each channel, later channels later in the block: more
            // reports than the engine plug-in's outgoing list holds.
            int program = 0;
            for (int channel = 0; channel < kProgramChannels; ++channel) {
                program = m_random.between(0, 127);
                const int32 at = channel * kFrames / kProgramChannels;
                in->set(ParamID(kFirstProgramChangeId + channel), program / 127.0, at);
            }
            m_model->programChange(program);
            text = "block: " + std::to_string(kProgramChannels) + " program changes, the last " +
                   std::to_string(program);
            break;
        }
        default: {
            // The host's own values: it shows them, tells the controller and sends them in
            // the block, the controller before the block or after it.
            const size_t count = 1 + m_random.below(2);
            const bool controllerFirst = m_random.percent(50);
            const size_t firstHostValue = used.size();
            for (size_t n = 0; n < count; ++n) {
                const size_t which = rp::pickHostParameter(m_random);
                const ParamID id = m_setting.hostIds[which];
                // Changes of one block carry no order among parameters (the processor
                // hands them all over at the block's start): one that another changes
                // waits for a later block.
                bool clash = false;
                for (size_t other : used)
                    clash = clash || other == which || rp::orderMatters(other, which);
                for (const OnItsWay& w : m_onItsWay)
                    clash = clash || w.which == which || rp::orderMatters(w.which, which);
                if (clash)
                    continue;
                used.push_back(which);
                const rp::HostParameter& p = rp::kHostParameters[which];
                const int plainValue = m_random.between(p.lowest, p.highest);
                const double v = m_plug.normalized(id, plainValue);
                hostValues.emplace_back(id, v);
                text += std::string(" ") + p.vst3Title + "=" + std::to_string(plainValue);
                if (which == rp::kBankPatch[0] || which == rp::kBankPatch[1])
                    m_model->selectSlot(which == rp::kBankPatch[0] ? 0 : 1, plainValue);
                else
                    m_model->hostValue(id, v);
            }
            const int32 at = int32(m_random.below(kFrames));
            for (const auto& [id, v] : hostValues)
                in->set(id, v, at);
            text = std::string("block: host values") + text + (controllerFirst ? ", controller first" : "");
            // Meanwhile the engine reports the value it holds of one of them from a thread
            // of its own: older than the host's, it must not follow it. (Not a bank patch:
            // sent back, it would load the voice again.)
            const size_t first = firstHostValue < used.size() ? used[firstHostValue] : rp::kBankPatch[0];
            if (first != rp::kBankPatch[0] && first != rp::kBankPatch[1] && m_random.percent(40)) {
                const ParamID id = m_setting.hostIds[first];
                text += ", the engine reports " + std::string(rp::kHostParameters[first].vst3Title) +
                        " from another thread first";
                m_plug.reportFromAnotherThread(id, m_plug.value(id));
            }
            if (controllerFirst)
                hostTells(hostValues);
            else
                for (const auto& [id, v] : hostValues)
                    m_plug.handler->told[id] = v;
            say(step, text + ", " + out.text());
            block(in, out);
            if (!controllerFirst)
                hostTells(hostValues);
            return;
        }
        }
        say(step, text + ", " + out.text());
        block(in, out);
    }

    // The host shows its own values and sets them in the controller, after what blocks
    // carried before.
    void hostTells(const std::vector<std::pair<ParamID, double>>& values)
    {
        forwardLate(0);
        std::lock_guard<std::mutex> guard(m_hostLock);
        for (const auto& [id, v] : values) {
            m_plug.handler->told[id] = v;
            m_plug.inst.controller->setParamNormalized(id, v);
        }
    }

    // Playing with lists that take everything, then (at some) a UI-thread call that hands
    // over what waits for it; then every parameter's three values agree and no gesture is
    // open.
    void quietPoint(size_t step) override
    {
        play();
        forwardLate(step);
        // The host's own values still on their way arrive meanwhile.
        for (int b = 0; b < quietBlocks(); ++b) {
            std::vector<size_t> used;
            block(arrivals(used), OutputChoice{});
        }
        forwardLate(step);
        // A host that gives lists hears the blocks' values from them, UI-thread call or not.
        if (m_habits.givesNoLists || m_habits.passesNothingOn || m_random.percent(50))
            m_plug.inst.controller->getParameterCount();
        for (int tick = 0; tick < kSettleTicks && !agrees(); ++tick) {
            if (tick == 0)
                say(step, "host plays on with its UI tick");
            for (int b = 0; b < kTickBlocks; ++b) {
                std::vector<size_t> used;
                block(arrivals(used), OutputChoice{});
            }
            forwardLate(step);
            m_plug.inst.controller->getParameterCount();
        }
        takeFaults(step);
        if (m_failure.failed)
            return;
        expectAgreement(step);
    }

    std::vector<Values> m_late;  // what blocks carried that the controller was not given yet
    // The host's own values it told the controller and has not sent to the processor yet.
    struct OnItsWay {
        size_t which;  // in kHostParameters
        int plainValue;
        int blocks;  // the block that takes it, counted from the next
    };
    std::vector<OnItsWay> m_onItsWay;
};

// The threaded form: the host's audio thread plays blocks on its own (each step lets it play
// a few more) while the test's thread, as the host's UI thread, hands what they carried to
// the controller, sets its own values and asks what hosts ask, the host's habits as drawn.
// A call that does not return within the watchdog's time ends the run, saying which. At
// quiet points the audio thread rests; then no call is still under way, and host, plug-in
// and instrument agree.
class ThreadedSession : SessionCommon
{
public:
    ThreadedSession(Module& module, FUnknown* context, const Setting& setting, uint64_t seed, rp::Failure& failure,
                    bool trace, nuva_test::CallWatchdog& watchdog)
        : SessionCommon(module, context, setting, seed, failure, trace), m_audioRandom(seed ^ 0x417564696F21ull),
          m_watchdog(watchdog)
    {
    }

    void run()
    {
        if (!start())
            return;
        std::thread audio([this] { audioLoop(); });
        playSteps();
        watch(0, "the end of the audio thread");
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        audio.join();
        m_watchdog.done();
    }

private:
    struct Carried {
        uint64_t block;
        Values values;
    };

    void watch(size_t step, const char* what)
    {
        m_watchdog.about("seed " + std::to_string(m_seed) + ", step " + std::to_string(step) + ": ",
                         " (replay: NUVA_REPORT_SEED=" + std::to_string(m_seed) + ")");
        m_watchdog.watch(what);
    }

    // [audio thread] Plays the blocks it is let play, one at a time.
    void audioLoop()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_stop || m_granted > 0; });
            if (m_stop)
                return;
            --m_granted;
            const bool quiet = m_quiet;
            auto hostValues = std::exchange(m_hostValues, {});
            const uint64_t number = ++m_blocksStarted;
            if (!hostValues.empty())
                m_hostBlock = number;
            guard.unlock();
            bool listed = false;
            const Values values = playBlock(quiet, hostValues, listed);
            guard.lock();
            if (listed)
                m_carried.push_back({number, values});
            m_blocksDone = number;
            m_wake.notify_all();
        }
    }

    // [audio thread] The host's values in hostValues (with the host parameter each sets),
    // else maybe a program change, unless quiet; the model follows in block order.
    Values playBlock(bool quiet, const std::vector<std::pair<size_t, int>>& hostValues, bool& listed)
    {
        auto in = owned(new ParameterChanges);
        for (const auto& [which, plainValue] : hostValues) {
            const ParamID id = m_setting.hostIds[which];
            const double v = m_plug.normalized(id, plainValue);
            in->set(id, v, 0);
            if (which == rp::kBankPatch[0] || which == rp::kBankPatch[1])
                m_model->selectSlot(which == rp::kBankPatch[0] ? 0 : 1, plainValue);
            else
                m_model->hostValue(id, v);
        }
        if (!quiet && hostValues.empty() && m_audioRandom.percent(40)) {
            int program = 0;
            const int changes = m_audioRandom.percent(20) ? kProgramChannels : 1;
            for (int n = 0; n < changes; ++n) {
                program = m_audioRandom.between(0, 127);
                const int channel = changes == 1 ? m_audioRandom.between(0, kProgramChannels - 1) : n;
                in->set(ParamID(kFirstProgramChangeId + channel), program / 127.0, n * kFrames / kProgramChannels);
            }
            m_model->programChange(program);
        }
        OutputList* out = m_out;
        if (m_habits.givesNoLists) {
            out = nullptr;
        } else if (quiet) {
            m_out->startBlock();
        } else {
            switch (m_audioRandom.pick({50, 15, 15, 20})) {
            case 0: m_out->startBlock(); break;
            case 1: m_out->startBlock(Refusal::NewParameters, m_audioRandom.below(4)); break;
            case 2: m_out->startBlock(Refusal::Points); break;
            default: out = nullptr; break;
            }
        }
        if (m_plug.run(in, out) != kResultOk)
            m_processFailed = true;
        listed = out != nullptr;
        return out ? out->values() : Values{};
    }

    // [UI thread] Lets the audio thread play count more blocks.
    void grant(int count)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_granted += count;
        }
        m_wake.notify_all();
    }
    // [UI thread] Waits until the audio thread has played every block it was let play.
    void waitForAudio()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return m_granted == 0 && m_blocksDone == m_blocksStarted; });
    }
    // [UI thread] Hands the controller what blocks up to last carried, in order, under the
    // host's own lock.
    void forward(uint64_t last = UINT64_MAX)
    {
        std::vector<Carried> ready;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            while (!m_carried.empty() && m_carried.front().block <= last) {
                ready.push_back(std::move(m_carried.front()));
                m_carried.erase(m_carried.begin());
            }
        }
        std::vector<Values> lists;
        for (Carried& c : ready)
            lists.push_back(std::move(c.values));
        std::lock_guard<std::mutex> guard(m_hostLock);
        for (const Values& values : passedOn(std::move(lists)))
            m_plug.forward(values);
    }

    void act(size_t step) override
    {
        watch(step, "a step");
        switch (m_random.pick({45, 20, 15, 12, 8, 6})) {
        case 0: {
            const int count = 1 + int(m_random.below(4));
            say(step, "the audio thread may play " + std::to_string(count) + " blocks");
            grant(count);
            break;
        }
        case 1: {
            // Often while the audio thread plays on.
            const int count = int(m_random.below(4));
            say(step, "host forwards what blocks carried, the audio thread may play " + std::to_string(count) +
                          " blocks");
            grant(count);
            forward();
            break;
        }
        case 2: hostValue(step); break;
        case 3: askParameterCount(step); break;
        case 4: readEveryValue(step); break;
        default: engineEdits(step); break;
        }
    }

    // The engine edits an instance setting itself while the audio thread plays the blocks it
    // was let play; the host may send the edit back. (No program change touches it: the
    // instrument's value does not hang on which of the two threads came first.)
    void engineEdits(size_t step)
    {
        const size_t which = m_random.percent(50) ? 2 : 3;  // Fine Tune, High-Pass Cutoff
        const rp::HostParameter& p = rp::kHostParameters[which];
        const int plainValue = m_random.between(p.lowest, p.highest);
        const bool ownThread = m_random.percent(50);
        say(step, std::string("the engine edits ") + p.vst3Title + "=" + std::to_string(plainValue) +
                      (ownThread ? " on a thread of its own" : ""));
        const ParamID id = m_setting.hostIds[which];
        const double v = m_plug.normalized(id, plainValue);
        m_model->hostValue(id, v);
        std::lock_guard<std::mutex> guard(m_hostLock);
        m_plug.engineEdits(id, v, ownThread);
        m_reportWaits = m_reportWaits || ownThread;
    }

    // The host's own value: it goes to the processor with the audio thread's next block;
    // once that block played, the host shows it and sets it in the controller, after what
    // the blocks before it carried.
    void hostValue(size_t step)
    {
        const size_t which = rp::pickHostParameter(m_random);
        const rp::HostParameter& p = rp::kHostParameters[which];
        const int plainValue = m_random.between(p.lowest, p.highest);
        say(step, std::string("host value ") + p.vst3Title + "=" + std::to_string(plainValue));
        const ParamID id = m_setting.hostIds[which];
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_hostValues.emplace_back(which, plainValue);
            m_hostBlock = 0;
            ++m_granted;
        }
        m_wake.notify_all();
        uint64_t block = 0;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_hostBlock != 0 && m_blocksDone >= m_hostBlock; });
            block = m_hostBlock;
        }
        forward(block);
        const double v = m_plug.normalized(id, plainValue);
        std::lock_guard<std::mutex> guard(m_hostLock);
        m_plug.handler->told[id] = v;
        m_plug.inst.controller->setParamNormalized(id, v);
    }

    // The audio thread rests; the host forwards what blocks carried, lets a few plain
    // blocks with lists play and forwards them, then makes a UI-thread call; then every
    // parameter's three values agree and no gesture is open.
    void quietPoint(size_t step) override
    {
        watch(step, "a quiet point");
        waitForAudio();
        forward();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quiet = true;
        }
        grant(quietBlocks());
        waitForAudio();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quiet = false;
        }
        forward();
        // Else the host's ordinary calls (forwarding) are all it makes. An engine report from
        // a thread of its own waits for the host's next UI-thread call.
        const bool reportWaits = std::exchange(m_reportWaits, false);
        if (m_habits.givesNoLists || m_habits.passesNothingOn || m_random.percent(50) || reportWaits)
            m_plug.inst.controller->getParameterCount();
        for (int tick = 0; tick < kSettleTicks && !agrees(); ++tick) {
            if (tick == 0)
                say(step, "host plays on with its UI tick");
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_quiet = true;
            }
            grant(kTickBlocks);
            waitForAudio();
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_quiet = false;
            }
            forward();
            m_plug.inst.controller->getParameterCount();
        }
        if (m_processFailed)
            m_plug.handler->faults.push_back("process failed");
        takeFaults(step);
        if (m_failure.failed)
            return;
        expectAgreement(step);
    }

    rp::Random m_audioRandom;  // the audio thread's own draws
    nuva_test::CallWatchdog& m_watchdog;
    std::atomic<bool> m_processFailed{false};
    bool m_reportWaits = false;  // an engine report from its own thread since the last quiet point
    // Between the host's two threads:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_granted = 0;
    bool m_quiet = false;
    bool m_stop = false;
    uint64_t m_blocksStarted = 0;
    uint64_t m_blocksDone = 0;
    std::vector<std::pair<size_t, int>> m_hostValues;  // for the next block
    uint64_t m_hostBlock = 0;                          // the block that took them
    std::vector<Carried> m_carried;                    // not forwarded yet
};

using Vst3ReportProperty = ModuleTest;

TEST_F(Vst3ReportProperty, HostPluginAndInstrumentAgreeAtEveryQuietPoint)
{
    const Setting setting = learn(*module, host);
    ASSERT_TRUE(setting.error.empty()) << setting.error;
    rp::runSeeds([&](uint64_t seed, rp::Failure& failure, bool trace) {
        Session(*module, host, setting, seed, failure, trace).run();
    });
}

// A few seeds: each session runs its two threads for real.
#ifdef NUVA_REPORT_PROPERTY_SANITIZED
constexpr uint64_t kThreadedSeeds = 8;
#else
constexpr uint64_t kThreadedSeeds = 120;
#endif

TEST_F(Vst3ReportProperty, ThreadedHostPluginAndInstrumentAgreeAtEveryQuietPoint)
{
    const Setting setting = learn(*module, host);
    ASSERT_TRUE(setting.error.empty()) << setting.error;
    nuva_test::CallWatchdog watchdog(rp::kStuckLimit);
    rp::runSeeds(
        [&](uint64_t seed, rp::Failure& failure, bool trace) {
            ThreadedSession(*module, host, setting, seed, failure, trace, watchdog).run();
        },
        kThreadedSeeds);
}

}  // namespace
