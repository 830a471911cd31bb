// The rule every kept report follows, as a property of random host sessions with the built
// plug-in file: a value the plug-in keeps for later (refused by the host's output list,
// waiting in its queue, carried over by the engine) goes out only while it is still the
// newest value of its parameter. Each session is drawn from a seed: program changes
// (single and in bursts that fill the engine plug-in's outgoing list), program changes and
// the host's own values in one block, automation dense enough to overfill that list, output
// lists that take everything, nothing or a few events, the host's own values in blocks and
// flushes (while inactive, several at once in either order), state saves and loads,
// flushes, deactivations, stops, starts and resets. Hosts of some seeds hold their own values
// back for later calls, take output lists into their view only after later calls (also after
// a state load) or send the plug-in's values back as their own; some offer no thread check.
// The host records every host function the plug-in calls off the threads CLAP allows it on
// (a fault). At quiet points what the host was told, the plug-in's get_value and the
// instrument's value agree for every parameter, and no gesture is open. The threaded form runs stretches of a session with the host's audio
// thread playing while its main thread works (and the engine edits values itself), under a
// watchdog. A polite host playing plainly is never asked for more than playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CallWatchdog.h"
#include "ClapInstance.h"
#include "ClapPlugin.h"
#include "ProductSandbox.h"
#include "ReportProperty.h"

using namespace cliptest;
namespace rp = nuva_test::report_property;

namespace {

constexpr uint32_t kFrames = 128;
constexpr size_t kUnlimited = SIZE_MAX;

// A host that keeps CLAP's threading rules and takes back what a real host takes back:
// the values it read at the start, every value event of its output lists, a re-read of
// every value when the plug-in asks for a values rescan; and its own values, which no read
// replaces before the call carrying them has returned. It records what the plug-in asks
// of it (serving it is the session's part) and every broken rule.
class PropertyHost
{
public:
    PropertyHost()
    {
        host.clap_version = clap_version_t{1, 1, 8};
        host.host_data = this;
        host.name = "property host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            const std::string s = id;
            if (s == CLAP_EXT_THREAD_CHECK)
                return self(h)->offersThreadCheck ? &kThreads : nullptr;
            if (s == CLAP_EXT_PARAMS)
                return &kParams;
            if (s == CLAP_EXT_STATE)
                return &kState;
            if (s == CLAP_EXT_LOG)
                return &kLog;
            return nullptr;
        };
        host.request_restart = [](const clap_host_t* h) {
            ++self(h)->restarts;
            self(h)->restartAsked = true;
        };
        host.request_process = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t* h) { self(h)->callbackAsked = true; };
        m_out.ctx = this;
        m_out.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            return static_cast<PropertyHost*>(l->ctx)->take(e);
        };
    }
    PropertyHost(const PropertyHost&) = delete;
    PropertyHost& operator=(const PropertyHost&) = delete;

    clap_host_t host{};
    std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id audioThread;
    // Without the thread check the plug-in has to know the host's threads by itself.
    bool offersThreadCheck = true;
    // Set on any thread; the session serves them on its main thread.
    std::atomic<bool> restartAsked{false};
    std::atomic<bool> callbackAsked{false};
    std::atomic<bool> flushAsked{false};
    // The plug-in, for the re-reads of a rescan, and whether the host has it active.
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    bool active = false;

    // What the host shows, its open gestures and the broken rules, under the host's own
    // lock: its output list takes it (as hosts do) while its main thread reads values.
    std::mutex lock;
    std::map<clap_id, double> told;
    std::set<clap_id> open;
    std::vector<std::string> faults;
    std::map<clap_id, double> inFlight;  // shown, not yet carried to the plug-in

    void fault(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock);
        faults.push_back(what);
    }
    // The host shows its own value at once; it is in flight until the call that carries it
    // (the next block or flush) has returned.
    void show(clap_id id, double value)
    {
        std::lock_guard<std::mutex> guard(lock);
        told[id] = value;
        inFlight[id] = value;
    }
    // The call that carried the host's own values in `in` returned: the plug-in has them.
    void delivered(const EventList& in)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 0; i < in.size(); ++i) {
            if (in.at(i)->type != CLAP_EVENT_PARAM_VALUE)
                continue;
            const auto* v = in.as<clap_event_param_value_t>(i);
            const auto at = inFlight.find(v->param_id);
            if (at != inFlight.end() && at->second == v->value)
                inFlight.erase(at);
        }
    }
    // A host that forwards output lists late keeps them here until forward(); one that
    // coalesces them at its UI rate then takes only each parameter's newest value.
    bool forwardsLate = false;
    bool coalesces = false;
    // A host that sends the plug-in's values back as its own collects them here.
    bool echoesOutputs = false;
    std::vector<std::pair<clap_id, double>> echoes;
    void forward()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::map<clap_id, size_t> newest;
        for (size_t i = 0; i < m_late.size(); ++i)
            if (m_late[i].type == CLAP_EVENT_PARAM_VALUE)
                newest[m_late[i].id] = i;
        for (size_t i = 0; i < m_late.size(); ++i)
            if (!coalesces || m_late[i].type != CLAP_EVENT_PARAM_VALUE || newest[m_late[i].id] == i)
                apply(m_late[i]);
        m_late.clear();
    }
    // What the plug-in asked of the host beyond its threads: values rescans, restarts and
    // flushes.
    std::atomic<int> rescans{0};
    std::atomic<int> restarts{0};
    std::atomic<int> flushes{0};
    // The host reads every value again; output values wait meanwhile. A value of its own
    // still in flight stays shown: the plug-in takes it only when its block is processed,
    // so a read before then gives the host nothing newer (and no event follows, since a
    // plug-in does not echo the host's own values).
    void reread()
    {
        std::lock_guard<std::mutex> guard(lock);
        told = readAll();
        keepInFlight();
    }
    // The same for the parameters whose own values are in flight only (the host's view
    // following its automation).
    void rereadInFlight()
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [id, value] : inFlight)
            params->get_value(plugin, id, &told[id]);
        keepInFlight();
    }

    // The output list of the next block or flush, taking at most room events.
    const clap_output_events_t* output(size_t room)
    {
        m_room = room;
        m_taken = 0;
        return &m_out;
    }
    std::map<clap_id, double> readAll() const { return scanValues(plugin, params); }

private:
    static PropertyHost* self(const clap_host_t* h) { return static_cast<PropertyHost*>(h->host_data); }
    bool onMain() const { return std::this_thread::get_id() == mainThread; }
    void keepInFlight()
    {
        for (const auto& [id, value] : inFlight)
            told[id] = value;
    }
    void onMainOnly(const char* what)
    {
        if (!onMain())
            fault(std::string(what) + " called off the main thread");
    }

    // One event of an output list, as the host's view takes it.
    struct Forwarded {
        uint16_t type;
        clap_id id;
        double value;
        uint32_t flags;
    };

    bool take(const clap_event_header_t* e)
    {
        if (m_taken >= m_room)
            return false;
        ++m_taken;
        std::lock_guard<std::mutex> guard(lock);
        if (e->space_id != CLAP_CORE_EVENT_SPACE_ID)
            return true;
        Forwarded f{e->type, CLAP_INVALID_ID, 0.0, e->flags};
        switch (e->type) {
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
        case CLAP_EVENT_PARAM_GESTURE_END:
            f.id = reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id;
            break;
        case CLAP_EVENT_PARAM_VALUE:
            f.id = reinterpret_cast<const clap_event_param_value_t*>(e)->param_id;
            f.value = reinterpret_cast<const clap_event_param_value_t*>(e)->value;
            break;
        default:
            return true;
        }
        if (forwardsLate)
            m_late.push_back(f);
        else
            apply(f);
        return true;
    }
    // Under lock.
    void apply(const Forwarded& f)
    {
        switch (f.type) {
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
            if (!open.insert(f.id).second)
                faults.push_back("begin of the open gesture on " + std::to_string(f.id));
            break;
        case CLAP_EVENT_PARAM_GESTURE_END:
            if (open.erase(f.id) == 0)
                faults.push_back("end of no gesture on " + std::to_string(f.id));
            break;
        default:
            // CLAP lets a value come without a gesture; this plug-in frames each report
            // (its outbox promises so) and sends only corrections bare, flagged not to be
            // recorded, so a bare value without the flag is a fault here.
            if (!open.count(f.id) && !(f.flags & CLAP_EVENT_DONT_RECORD))
                faults.push_back("value outside a gesture on " + std::to_string(f.id));
            if (!told.count(f.id))
                faults.push_back("value of no parameter " + std::to_string(f.id));
            told[f.id] = f.value;
            // Shown after the host's own value: newer (its own still goes to the plug-in).
            inFlight.erase(f.id);
            if (echoesOutputs)
                echoes.emplace_back(f.id, f.value);
            break;
        }
    }

    static inline const clap_host_thread_check_t kThreads = {
        [](const clap_host_t* h) { return std::this_thread::get_id() == self(h)->mainThread; },
        [](const clap_host_t* h) { return std::this_thread::get_id() == self(h)->audioThread; }};
    static inline const clap_host_params_t kParams = {
        [](const clap_host_t* h, clap_param_rescan_flags flags) {
            PropertyHost* me = self(h);
            me->onMainOnly("params rescan");
            if ((flags & CLAP_PARAM_RESCAN_ALL) && me->active)
                me->fault("a full rescan while active");
            // The host reads every value again, as it shows them.
            if (flags & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL)) {
                ++me->rescans;
                me->reread();
            }
        },
        [](const clap_host_t* h, clap_id, clap_param_clear_flags) { self(h)->onMainOnly("params clear"); },
        [](const clap_host_t* h) {
            if (std::this_thread::get_id() == self(h)->audioThread)
                self(h)->fault("request_flush from the audio thread");
            ++self(h)->flushes;
            self(h)->flushAsked = true;
        }};
    static inline const clap_host_state_t kState = {[](const clap_host_t* h) { self(h)->onMainOnly("mark_dirty"); }};
    static inline const clap_host_log_t kLog = {[](const clap_host_t*, clap_log_severity, const char*) {}};

    clap_output_events_t m_out{};
    size_t m_room = kUnlimited;
    size_t m_taken = 0;
    std::vector<Forwarded> m_late;  // under lock
};

// The watchdog's lanes: the calls of the host's main thread and of its audio thread.
enum Lane : size_t { kMain, kAudio };
using Watched = nuva_test::CallWatchdog::Call;

// One plug-in instance of the built file with its host and the host's audio thread.
class Plug
{
public:
    Plug() { host.audioThread = audio.id(); }
    ~Plug()
    {
        if (!plugin)
            return;
        if (processing)
            stopProcessing();
        if (active)
            deactivate();
        plugin->destroy(plugin);
    }
    Plug(const Plug&) = delete;
    Plug& operator=(const Plug&) = delete;

    // Calls into the plug-in are watched from now on.
    nuva_test::CallWatchdog* watchdog = nullptr;

    bool create()
    {
        ClapModule& m = ClapModule::get();
        if (!m.factory)
            return false;
        plugin = m.factory->create_plugin(m.factory, &host.host, m.factory->get_plugin_descriptor(m.factory, 0)->id);
        if (!plugin || !plugin->init(plugin))
            return false;
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        host.plugin = plugin;
        host.params = params;
        return params && state;
    }

    // [main-thread]
    bool activate()
    {
        const Watched watched(watchdog, kMain, "activate");
        active = plugin->activate(plugin, 44100.0, 1, kFrames);
        host.active = active;
        return active;
    }
    void deactivate()
    {
        // The host takes the plug-in as inactive from the call on: the plug-in makes the
        // full rescan it put off while active from inside deactivate. (The CLAP reference
        // host counts it active until deactivate returns and refuses that rescan.)
        host.active = false;
        const Watched watched(watchdog, kMain, "deactivate");
        plugin->deactivate(plugin);
        active = false;
    }
    // [audio-thread]
    bool startProcessing()
    {
        const Watched watched(watchdog, kAudio, "start_processing");
        audio.run([&] { processing = plugin->start_processing(plugin); });
        return processing;
    }
    void stopProcessing()
    {
        const Watched watched(watchdog, kAudio, "stop_processing");
        audio.run([&] { plugin->stop_processing(plugin); });
        processing = false;
    }
    void reset()
    {
        const Watched watched(watchdog, kAudio, "reset");
        audio.run([&] { plugin->reset(plugin); });
    }
    void process(const EventList* in, size_t room)
    {
        EventList none;
        const clap_output_events_t* out = host.output(room);
        const Watched watched(watchdog, kAudio, "process");
        audio.run([&] {
            float* channels[2] = {m_left, m_right};
            clap_audio_buffer_t output{};
            output.data32 = channels;
            output.channel_count = 2;
            clap_process_t data{};
            data.steady_time = m_steadyTime;
            data.frames_count = kFrames;
            data.audio_outputs = &output;
            data.audio_outputs_count = 1;
            data.in_events = in ? in->in() : none.in();
            data.out_events = out;
            if (plugin->process(plugin, &data) != CLAP_PROCESS_CONTINUE)
                host.fault("process did not continue");
        });
        host.delivered(in ? *in : none);
        m_steadyTime += kFrames;
    }
    // [active ? audio-thread : main-thread]
    void flush(const EventList* in, size_t room)
    {
        EventList none;
        const clap_output_events_t* out = host.output(room);
        const auto call = [&] { params->flush(plugin, in ? in->in() : none.in(), out); };
        const Watched watched(watchdog, active ? kAudio : kMain, "params flush");
        if (active)
            audio.run(call);
        else
            call();
        host.delivered(in ? *in : none);
    }
    // [main-thread]
    std::vector<uint8_t> save()
    {
        const Watched watched(watchdog, kMain, "state save");
        OutStream out;
        if (!state->save(plugin, &out.stream))
            host.fault("state save failed");
        return out.bytes;
    }
    bool load(const std::vector<uint8_t>& bytes)
    {
        const Watched watched(watchdog, kMain, "state load");
        InStream in(bytes);
        return state->load(plugin, &in.stream);
    }
    double value(clap_id id) const
    {
        const Watched watched(watchdog, kMain, "get_value");
        double v = NAN;
        params->get_value(plugin, id, &v);
        return v;
    }
    std::map<clap_id, std::string> names() const
    {
        std::map<clap_id, std::string> out;
        const uint32_t n = params->count(plugin);
        for (uint32_t i = 0; i < n; ++i) {
            clap_param_info_t info{};
            if (params->get_info(plugin, i, &info))
                out[info.id] = info.name;
        }
        return out;
    }
    clap_id idOf(const std::string& name) const
    {
        for (const auto& [id, n] : names())
            if (n == name)
                return id;
        return CLAP_INVALID_ID;
    }

    // The engine changes a value itself and reports it from a thread of its own, outside
    // any block (as its editor does): through the plug-in object behind the record, which
    // this program's copy of the plug-in's code reads as the loaded file's does.
    void engineEdits(clap_id id, double value)
    {
        const Watched watched(watchdog, kMain, "the engine's own edit");
        auto* self = static_cast<nuvaclap::my_plug_t*>(plugin->plugin_data);
        self->wrapper->setParameter(uint16_t(id), false, float(value));
        ParameterInfo* info = nullptr;
        self->wrapper->getParameterInfo(uint16_t(id), &info);
        nuvaclap::hostOpcodeCallback(ostinel::HOST_PARAMETER_VALUE, info, nullptr, 0, int32_t(id), 0, self,
                                     float(value));
    }

    void onMainThread()
    {
        const Watched watched(watchdog, kMain, "on_main_thread");
        plugin->on_main_thread(plugin);
    }
    // The host reads every value again.
    void reread()
    {
        const Watched watched(watchdog, kMain, "get_value of every parameter");
        host.reread();
    }
    void rereadInFlight()
    {
        const Watched watched(watchdog, kMain, "get_value of the host's values in flight");
        host.rereadInFlight();
    }

    PropertyHost host;
    rp::LockstepThread audio;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    bool active = false;
    bool processing = false;

private:
    float m_left[kFrames] = {};
    float m_right[kFrames] = {};
    int64_t m_steadyTime = 0;
};

// What every session starts from: a state whose banks hold 32 different voices, the
// voices each bank slot gives a layer, and the ids the host uses.
struct Setting {
    std::vector<uint8_t> start;
    rp::VoiceTable voices;
    std::map<clap_id, std::string> names;
    std::array<uint32_t, 2> bankPatch{};
    std::vector<clap_id> hostIds;  // by kHostParameters
    std::string error;
};

void addHostValues(EventList& list, const std::vector<std::pair<clap_id, double>>& values, uint32_t time = 0)
{
    for (const auto& [id, v] : values)
        list.add(paramValue(id, v, time));
}

// Learned once per program from a plain session: the plug-in's values after each slot.
const Setting& setting()
{
    static const Setting learned = [] {
        Setting s;
        Plug plug;
        if (!plug.create()) {
            s.error = "the plug-in did not start";
            return s;
        }
        s.names = plug.names();
        for (const rp::HostParameter& p : rp::kHostParameters) {
            s.hostIds.push_back(plug.idOf(p.clapName));
            if (s.hostIds.back() == CLAP_INVALID_ID)
                s.error += std::string("no parameter ") + p.clapName + "\n";
        }
        for (int layer = 0; layer < 2; ++layer)
            s.bankPatch[size_t(layer)] = s.hostIds[rp::kBankPatch[layer]];
        s.start = rp::withDistinctVoices(plug.save(), s.error);
        if (!s.error.empty() || !plug.load(s.start) || !plug.activate() || !plug.startProcessing()) {
            s.error += "the state with distinct voices did not load";
            return s;
        }
        std::array<std::map<uint32_t, double>, rp::kBankSlots> shown;
        for (int slot = 0; slot < rp::kBankSlots; ++slot) {
            EventList select;
            addHostValues(select, {{s.bankPatch[0], slot}, {s.bankPatch[1], slot}});
            plug.process(&select, kUnlimited);
            plug.process(nullptr, kUnlimited);
            for (const auto& [id, v] : plug.host.readAll())
                shown[size_t(slot)][id] = v;
        }
        s.error += rp::learnVoiceTable({s.names.begin(), s.names.end()}, shown, s.voices);
        // A program change selects the same voices in both layers.
        for (int slot : {3, 17, 30}) {
            const ProgramChange change{uint8_t(slot)};
            plug.process(&change, kUnlimited);
            plug.process(nullptr, kUnlimited);
            for (const auto& [id, v] : plug.host.readAll())
                if (shown[size_t(slot)].at(id) != v)
                    s.error += "program change " + std::to_string(slot) + " gives " + s.names[id] + " " +
                               std::to_string(v) + ", the bank patch " + std::to_string(shown[size_t(slot)].at(id)) +
                               "\n";
        }
        return s;
    }();
    return learned;
}

// One session of one seed.
class Session : rp::SessionBase
{
public:
    enum Kind {
        Lockstep,  // one host thread at a time, with the habits of the seed
        Threaded,  // some stretches run the host's two threads at once
        Plain,     // a polite host (none of the habits) that only plays and serves requests
    };
    Session(uint64_t seed, rp::Failure& failure, bool trace, Kind kind = Lockstep)
        : SessionBase(seed, failure, trace), m_setting(setting()), m_threaded(kind == Threaded), m_plain(kind == Plain),
          m_mainRandom(~seed), m_habitRandom(seed * 31 + 7)
    {
        // Habits drawn apart from the session's steps. The host may hold its own values
        // back for later calls (its own value in flight across blocks and main-thread
        // calls), take output lists into its view only after later calls (also after a
        // state load), coalescing them to each parameter's newest value as a host taking
        // them at its UI rate does, and send the plug-in's values back as its own. Any host
        // may offer no thread check (drawn on its own, so the other habits stay the seed's).
        m_plug.host.offersThreadCheck = rp::Random(seed * 131 + 3).percent(50);
        if (!m_plain) {
            m_holds = m_habitRandom.percent(40);
            m_plug.host.forwardsLate = m_habitRandom.percent(40);
            m_plug.host.echoesOutputs = m_habitRandom.percent(30);
            m_plug.host.coalesces = m_plug.host.forwardsLate && m_habitRandom.percent(50);
        }
        if (m_threaded) {
            // A stuck call ends the test program (a stuck thread cannot be got back): the
            // suite fails instead of hanging, naming the call, its thread and the seed.
            m_watchdog.emplace(rp::kStuckLimit,
                               std::vector<std::string>{"on the host's main thread", "on the host's audio thread"});
            m_watchdog->about("seed " + std::to_string(seed) + ": ",
                              " (replay: NUVA_REPORT_SEED=" + std::to_string(seed) + ")");
            m_plug.watchdog = &*m_watchdog;
        }
    }

    void run()
    {
        if (!m_plug.create()) {
            fail(0, "the plug-in did not start");
            return;
        }
        // Loaded while inactive: the plug-in has the host read every value at once.
        if (!m_plug.load(m_setting.start)) {
            fail(0, "the start state did not load");
            return;
        }
        m_plug.reread();
        m_model.emplace(std::map<uint32_t, double>(m_plug.host.told.begin(), m_plug.host.told.end()),
                        m_setting.voices);
        saveState(0, m_setting.start, *m_model);
        m_plug.activate();
        m_plug.startProcessing();
        quietPoint(0);
        say(0, std::string("habits:") + (m_holds ? " holds its own values" : "") +
                   (m_plug.host.forwardsLate ? " forwards lists late" : "") +
                   (m_plug.host.coalesces ? ", each parameter's newest value" : "") +
                   (m_plug.host.echoesOutputs ? " echoes the plug-in's values" : "") +
                   (m_plug.host.offersThreadCheck ? "" : " offers no thread check"));
        m_plug.host.rescans = 0;
        m_plug.host.restarts = 0;
        m_plug.host.flushes = 0;

        runSteps(
            [&](size_t step) {
                if (m_plain) {
                    block(step);
                    return;
                }
                if (m_threaded && m_random.percent(20)) {
                    bothThreads(step);
                    return;
                }
                act(step);
                // The host's main loop turns when it likes.
                if (!m_failure.failed && m_random.percent(40))
                    serveRequests(step, randomRoom());
                if (m_plug.host.forwardsLate && m_habitRandom.percent(50)) {
                    say(step, "  the host takes the lists it kept into its view");
                    m_plug.host.forward();
                    takeFaults(step);
                }
            },
            [&](size_t step) { quietPoint(step); });
    }

    // What a polite host was asked for beyond its threads during plain playback.
    int extraRequests() const { return m_plug.host.rescans + m_plug.host.restarts + m_plug.host.flushes; }

private:
    // The host's audio thread plays blocks of every kind (and the flushes asked for) while
    // its main thread reads values, saves and loads states and serves the plug-in's
    // callbacks, all at once. A state load meets the blocks at no known point, so a quiet
    // point after one starts from a state loaded alone.
    void bothThreads(size_t step)
    {
        play();
        const int blocks = 3 + int(m_random.below(10));
        say(step, "both threads: " + std::to_string(blocks) + " blocks");
        std::atomic<bool> done{false};
        std::thread audio([&] {
            for (int n = 0; n < blocks; ++n) {
                block(step);
                if (m_plug.host.flushAsked.exchange(false))
                    m_plug.flush(nullptr, randomRoom());
            }
            done = true;
        });
        bool loaded = false;
        std::set<clap_id> edited;
        while (!done) {
            if (m_plug.host.forwardsLate && m_mainRandom.percent(10))
                m_plug.host.forward();
            switch (m_mainRandom.pick({30, 6, 6, 4, 30, 24, 6})) {
            case 6: {
                // An instance setting (no program change touches it), which blocks of the
                // host's own values may set meanwhile.
                const size_t which = m_mainRandom.percent(50) ? 2 : 3;  // Fine Tune, High-Pass Cutoff
                const rp::HostParameter& p = rp::kHostParameters[which];
                m_plug.engineEdits(m_setting.hostIds[which], m_mainRandom.between(p.lowest, p.highest));
                edited.insert(m_setting.hostIds[which]);
                break;
            }
            case 0: m_plug.value(m_setting.hostIds[rp::pickHostParameter(m_mainRandom)]); break;
            case 1: m_plug.reread(); break;
            case 2: m_plug.save(); break;
            case 3: loaded = m_plug.load(m_setting.start) || loaded; break;
            case 4:
                if (m_plug.host.callbackAsked.exchange(false))
                    m_plug.onMainThread();
                break;
            default: std::this_thread::sleep_for(std::chrono::microseconds(200)); break;
            }
        }
        audio.join();
        takeFaults(step);
        if (loaded || !edited.empty()) {
            // Events of blocks that met a load, and the engine's own edits, apply with the
            // next block.
            m_plug.process(nullptr, kUnlimited);
        }
        // Whether an edit came before or after a block's own value of the setting is the
        // threads' race: the instrument holds whichever came last.
        for (clap_id id : edited)
            m_model->hostValue(id, m_plug.value(id));
        if (loaded) {
            // Then a load alone.
            loadState(step, [&](const std::vector<uint8_t>& bytes) { return m_plug.load(bytes); }, *m_model);
        }
    }

    void takeFaults(size_t step)
    {
        std::lock_guard<std::mutex> guard(m_plug.host.lock);
        SessionBase::takeFaults(step, m_plug.host.faults);
    }

    size_t randomRoom()
    {
        if (m_plain)
            return kUnlimited;
        switch (m_random.pick({55, 20, 25})) {
        case 0: return kUnlimited;
        case 1: return 0;
        default: return 1 + m_random.below(8);
        }
    }
    static std::string roomText(size_t room) { return room == kUnlimited ? "any" : std::to_string(room); }

    // The host starts playing when it was not.
    void play()
    {
        if (!m_plug.active)
            m_plug.activate();
        if (!m_plug.processing)
            m_plug.startProcessing();
    }

    // Some of the host's own values (at most `most`), each on a different parameter, in time
    // order. With `ordered`, often a bank patch and a field of its voice among them, in
    // either order: the order they are set in decides the field.
    std::vector<std::pair<clap_id, double>> drawHostValues(std::string& text, size_t most = 2, bool ordered = false)
    {
        std::vector<size_t> chosen;
        if (ordered && m_random.percent(50)) {
            const int layer = int(m_random.below(2));
            const size_t field = layer == 0 ? 4 : 5;  // A:OP1 Volume, B:OP3 EnvRate2
            chosen = {field, rp::kBankPatch[layer]};
            if (m_random.percent(50))
                std::swap(chosen[0], chosen[1]);
        }
        const size_t count = chosen.size() + 1 + m_random.below(uint32_t(most));
        while (chosen.size() < count)
            chosen.push_back(rp::pickHostParameter(m_random));
        std::vector<std::pair<clap_id, double>> values;
        std::set<clap_id> used;
        for (size_t which : chosen) {
            const clap_id id = m_setting.hostIds[which];
            if (!used.insert(id).second)
                continue;
            const rp::HostParameter& p = rp::kHostParameters[which];
            const double v = m_random.between(p.lowest, p.highest);
            values.emplace_back(id, v);
            text += std::string(" ") + p.clapName + "=" + rp::number(v);
        }
        return values;
    }
    // The host shows its own values at once. They go to the plug-in in `in` at `time`, or,
    // when it holds them back, with a later call.
    void hostSets(size_t step, EventList& in, const std::vector<std::pair<clap_id, double>>& values,
                  uint32_t time = 0)
    {
        for (const auto& [id, v] : values)
            m_plug.host.show(id, v);
        // Its values go out in the order it set them: behind what it still holds.
        if (!m_held.empty() || (m_holds && m_habitRandom.percent(50))) {
            say(step, "  the host holds them back");
            m_held.insert(m_held.end(), values.begin(), values.end());
            return;
        }
        addHostValues(in, values, time);
        instrumentTakes(values);
    }
    // The instrument takes the host's values in order (a bank patch selects the slot's
    // whole voice).
    void instrumentTakes(const std::vector<std::pair<clap_id, double>>& values)
    {
        for (const auto& [id, v] : values) {
            if (id == m_setting.bankPatch[0] || id == m_setting.bankPatch[1])
                m_model->selectSlot(id == m_setting.bankPatch[0] ? 0 : 1, int(v));
            else
                m_model->hostValue(id, v);
        }
    }
    // First in a call's list: the values the host held back (unless it holds them longer)
    // and the plug-in's values it sends back, the newest of each parameter.
    void carryHeld(size_t step, EventList& in, bool all = false)
    {
        std::vector<std::pair<clap_id, double>> echoes;
        {
            std::lock_guard<std::mutex> guard(m_plug.host.lock);
            echoes.swap(m_plug.host.echoes);
        }
        if (!echoes.empty()) {
            std::map<clap_id, size_t> last;
            for (size_t i = 0; i < echoes.size(); ++i)
                last[echoes[i].first] = i;
            for (size_t i = 0; i < echoes.size(); ++i)
                if (last[echoes[i].first] == i)
                    m_held.push_back(echoes[i]);
        }
        if (m_held.empty() || (!all && m_holds && m_habitRandom.percent(40)))
            return;
        say(step, "  the host sends " + std::to_string(m_held.size()) + " values it held");
        addHostValues(in, m_held);
        instrumentTakes(m_held);
        m_held.clear();
    }
    bool hostHoldsAnything()
    {
        std::lock_guard<std::mutex> guard(m_plug.host.lock);
        return !m_held.empty() || !m_plug.host.echoes.empty();
    }

    // The host's own values in a flush while no block comes.
    void flushValues(size_t step, size_t room)
    {
        std::string text;
        const auto values = drawHostValues(text, 3, true);
        say(step, "flush" + text + (m_plug.active ? " (active)" : " (inactive)") + ", room " + roomText(room));
        EventList in;
        carryHeld(step, in);
        hostSets(step, in, values);
        readWhileInFlight(step);
        m_plug.flush(&in, room);
    }

    void act(size_t step)
    {
        switch (m_random.pick({62, 8, 5, 5, 4, 3, 4, 3, 3, 2, 6, 5})) {
        case 0: block(step); break;
        case 1: {
            // The host's own values in a flush while no block comes; between blocks it
            // flushes nothing of its own (the next block carries its values then).
            const size_t room = randomRoom();
            if (m_plug.processing) {
                say(step, "flush between blocks, room " + roomText(room));
                m_plug.flush(nullptr, room);
            } else {
                flushValues(step, room);
            }
            break;
        }
        case 2:
            saveState(step, m_plug.save(), *m_model);
            break;
        case 3:
            loadState(step, [&](const std::vector<uint8_t>& bytes) { return m_plug.load(bytes); }, *m_model);
            break;
        case 4:
            if (m_plug.processing) {
                say(step, "stop processing");
                m_plug.stopProcessing();
            }
            break;
        case 5:
            if (m_plug.active && !m_plug.processing) {
                say(step, "start processing");
                m_plug.startProcessing();
            }
            break;
        case 6:
            if (m_plug.active) {
                say(step, "deactivate");
                if (m_plug.processing)
                    m_plug.stopProcessing();
                m_plug.deactivate();
            }
            break;
        case 7:
            if (!m_plug.active) {
                say(step, "activate");
                m_plug.activate();
            }
            break;
        case 8:
            if (m_plug.active) {
                say(step, "reset");
                m_plug.reset();
            }
            break;
        case 9:
            // A host may read every value whenever it likes (its own parameter view).
            say(step, "host reads every value");
            m_plug.reread();
            break;
        case 10:
            serveRequests(step, randomRoom());
            break;
        default:
            // The host stops playing and sets its own values at once, as a host's
            // parameter view does while the plug-in is inactive.
            if (m_plug.processing)
                m_plug.stopProcessing();
            if (m_plug.active) {
                say(step, "deactivate");
                m_plug.deactivate();
            }
            flushValues(step, randomRoom());
            break;
        }
        takeFaults(step);
    }

    // count program changes spread over the block's first half; the last one's program.
    int programChanges(EventList& in, int count)
    {
        int program = 0;
        for (int n = 0; n < count; ++n) {
            program = m_random.between(0, 127);
            in.add(midi(0xC0, uint8_t(program), 0, uint32_t(n * (kFrames / 2) / count)));
        }
        m_model->programChange(program);
        return program;
    }

    void block(size_t step)
    {
        play();
        const size_t room = randomRoom();
        EventList in;
        std::string text;
        const size_t kind = m_random.pick({20, 30, 12, 38, 12, 6});
        if (kind != 5)
            carryHeld(step, in);
        switch (kind) {
        case 0: text = "block"; break;
        case 1: {
            const int program = m_random.between(0, 127);
            in.add(midi(0xC0, uint8_t(program), 0, m_random.below(kFrames)));
            m_model->programChange(program);
            text = "block: program change " + std::to_string(program);
            break;
        }
        case 2: {
            // More reports than the engine plug-in's outgoing list holds.
            const int count = 40 + m_random.between(0, 40);
            const int program = programChanges(in, count);
            text = "block: " + std::to_string(count) + " program changes, the last " + std::to_string(program);
            break;
        }
        case 3: {
            const auto values = drawHostValues(text);
            hostSets(step, in, values, m_random.below(kFrames));
            text = "block: host values" + text;
            break;
        }
        case 4: {
            // Enough program changes early in the block to fill the engine plug-in's list
            // before the host's own values later in it.
            const int program = programChanges(in, 6 + m_random.between(0, 54));
            const auto values = drawHostValues(text, 3, true);
            hostSets(step, in, values, kFrames / 2 + m_random.below(kFrames / 2));
            text = "block: program changes, the last " + std::to_string(program) + ", then host values" + text;
            break;
        }
        default: {
            // The host's automation, as dense as a block takes, after a burst of program
            // changes in the block before, in this one, or neither: more echoes and reports
            // than the list holds. It ends on a field of a layer's voice, after bank patches
            // that report it.
            std::string changes;
            if (m_random.percent(50)) {
                EventList before;
                const int program = programChanges(before, 40 + m_random.between(0, 40));
                const size_t beforeRoom = randomRoom();
                say(step, "block: program changes, the last " + std::to_string(program) + ", room " +
                              roomText(beforeRoom));
                m_plug.process(&before, beforeRoom);
            } else if (m_random.percent(50)) {
                changes = ", the last program " + std::to_string(programChanges(in, 40 + m_random.between(0, 40)));
            }
            if (hostHoldsAnything()) {
                // Before the burst, in a block of their own: one list would not hold them
                // all.
                EventList held;
                carryHeld(step, held, true);
                say(step, "block");
                m_plug.process(&held, room);
            }
            const uint32_t count = 1000 + m_random.below(950);
            std::vector<std::pair<clap_id, double>> burst;
            for (uint32_t n = 0; n < count; ++n) {
                size_t which = n % 32 == 0 ? rp::kBankPatch[n / 32 % 2] : 2 + m_random.below(4);
                if (n + 1 == count)
                    which = m_random.percent(50) ? 4 : 5;  // A:OP1 Volume, B:OP3 EnvRate2
                const rp::HostParameter& p = rp::kHostParameters[which];
                burst.emplace_back(m_setting.hostIds[which], m_random.between(p.lowest, p.highest));
                in.add(paramValue(burst.back().first, burst.back().second, kFrames / 2 + n * (kFrames / 2) / count));
                m_plug.host.show(burst.back().first, burst.back().second);
            }
            instrumentTakes(burst);
            text = "block: " + std::to_string(count) + " host values" + changes;
            break;
        }
        }
        say(step, text + ", room " + roomText(room));
        readWhileInFlight(step);
        m_plug.process(&in, room);
    }

    // The host's main thread reads the values it has just set while they wait for the call
    // that carries them, as it may at any time when both threads run: here at a fixed point
    // of a single-threaded session. Only those, so the read corrects no other stale value;
    // drawn apart from the session's draws, which stay the seed's.
    void readWhileInFlight(size_t step)
    {
        if (m_threaded || !m_mainRandom.percent(15))
            return;
        say(step, "  host reads its values in flight");
        m_plug.rereadInFlight();
    }

    // One turn of the host's main loop: what the plug-in asked for, in an order of the seed.
    void serveRequests(size_t step, size_t room)
    {
        const uint32_t order = m_random.below(6);
        static constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int which : kOrders[order]) {
            if (which == 0 && m_plug.host.callbackAsked.exchange(false)) {
                say(step, "  on_main_thread");
                m_plug.onMainThread();
            } else if (which == 1 && m_plug.host.restartAsked.exchange(false) && m_plug.active) {
                // Deactivated now; active and playing again now or when the host next
                // plays (a restart asked for while inactive needs nothing).
                const bool wasProcessing = m_plug.processing;
                const bool now = m_random.percent(50);
                say(step, now ? "  restart" : "  restart: deactivate");
                if (wasProcessing)
                    m_plug.stopProcessing();
                m_plug.deactivate();
                if (now) {
                    m_plug.activate();
                    if (wasProcessing)
                        m_plug.startProcessing();
                }
            } else if (which == 2 && m_plug.host.flushAsked.exchange(false)) {
                say(step, "  requested flush, room " + roomText(room));
                m_plug.flush(nullptr, room);
            }
        }
        takeFaults(step);
    }

    bool anyRequest() const
    {
        return m_plug.host.callbackAsked || m_plug.host.flushAsked || (m_plug.host.restartAsked && m_plug.active);
    }

    // Playing with room for everything until the plug-in asks for nothing more; then every
    // parameter's three values agree and no gesture is open.
    // Nothing stays in flight: the host sends what it held back and takes every list into
    // its view (a host that echoes goes on sending the plug-in's values back meanwhile).
    // The plug-in spaces its corrections of a parameter by a quarter of a second of audio: the
    // host plays that long once before it looks.
    void quietPoint(size_t step)
    {
        constexpr int kQuarterSecond = int(44100 / 4 / kFrames) + 2;
        int rounds = 0;
        do {
            serveRequests(step, kUnlimited);
            play();
            const int blocks = rounds == 0 ? kQuarterSecond : 3;
            for (int b = 0; b < blocks; ++b) {
                EventList in;
                carryHeld(step, in, true);
                m_plug.process(&in, kUnlimited);
            }
            m_plug.host.forward();
            serveRequests(step, kUnlimited);
            takeFaults(step);
        } while ((anyRequest() || hostHoldsAnything()) && ++rounds < 20);
        if (anyRequest())
            fail(step, "the plug-in keeps asking for the main thread, a flush or a restart");
        if (hostHoldsAnything())
            fail(step, "the plug-in keeps sending values back and forth with a host that echoes them");
        if (m_failure.failed)
            return;
        say(step, "quiet point");
        expectAgreement(
            step, m_setting.names, m_plug.host.told, [&](uint32_t id) { return m_plug.value(id); }, *m_model,
            [](uint32_t, double v) { return rp::number(v); }, 0.0, m_plug.host.open);
    }

    const Setting& m_setting;
    std::optional<nuva_test::CallWatchdog> m_watchdog;  // declared before the plug: it outlives the calls
    Plug m_plug;
    std::optional<rp::InstrumentModel> m_model;
    const bool m_threaded;
    const bool m_plain;
    // The main thread's draws while both threads run; in a single-threaded session, its
    // reads while the host's own values are in flight.
    rp::Random m_mainRandom;
    // The host's habits and their draws.
    rp::Random m_habitRandom;
    bool m_holds = false;
    // Its own values held back and the plug-in's it sends back, in order: those of the
    // host's audio thread (the thread that plays).
    std::vector<std::pair<clap_id, double>> m_held;
};

TEST(ClapReportProperty, HostPluginAndInstrumentAgreeAtEveryQuietPoint)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        const Setting& s = setting();
        ASSERT_TRUE(s.error.empty()) << s.error;
        rp::runSeeds([](uint64_t seed, rp::Failure& failure, bool trace) { Session(seed, failure, trace).run(); });
    });
}

// Seeds named in the environment run as for the other sessions; by default fewer, since
// each session runs both of the host's threads for a while.
#ifdef NUVA_REPORT_PROPERTY_SANITIZED
constexpr uint64_t kThreadedSeeds = 2;
#else
constexpr uint64_t kThreadedSeeds = 8;
#endif

// The same sessions with stretches where the host's audio thread plays while its main
// thread works, under a watchdog: no call stays stuck, and at quiet points the three values
// agree.
TEST(ClapReportProperty, BothHostThreadsAtOnceNothingStaysStuckAndAllAgree)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        const Setting& s = setting();
        ASSERT_TRUE(s.error.empty()) << s.error;
        rp::runSeeds(
            [](uint64_t seed, rp::Failure& failure, bool trace) { Session(seed, failure, trace, Session::Threaded).run(); },
            kThreadedSeeds);
    });
}

#ifdef NUVA_REPORT_PROPERTY_SANITIZED
constexpr uint64_t kPlainSeeds = 4;
#else
constexpr uint64_t kPlainSeeds = 12;
#endif

// A polite host playing plainly (its own values go with the next block, its lists reach its
// view at once, it sends nothing back) through program changes, its own values and
// automation bursts is never asked to read values again, restart or flush: agreement costs
// it nothing.
TEST(ClapReportProperty, APoliteHostPlayingPlainlyIsAskedForNothingMore)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        const Setting& s = setting();
        ASSERT_TRUE(s.error.empty()) << s.error;
        int asked = 0;
        rp::runSeeds([&](uint64_t seed, rp::Failure& failure, bool trace) {
            Session session(seed, failure, trace, Session::Plain);
            session.run();
            asked += session.extraRequests();
            if (session.extraRequests() != 0)
                ADD_FAILURE() << "seed " << seed << ": asked " << session.extraRequests() << " times";
        }, kPlainSeeds);
        EXPECT_EQ(asked, 0);
    });
}

}  // namespace
