// The built plug-in file as a CLAP host loads it: dlopen, clap_entry, the factory, and
// one plug-in instance driven through the CLAP ABI only, with rendering and pitch
// measurement helpers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClapHost.h"
#include "CommandOutput.h"
#include "SignalMeasures.h"

namespace cliptest {

// The plug-in file, loaded once per process and initialised like a host does.
struct ClapModule {
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    std::string error;

    static ClapModule& get()
    {
        static ClapModule module(NUVA_CLAP_PATH);
        return module;
    }

    explicit ClapModule(const char* path)
    {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return;
        }
        entry = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
        if (!entry || !entry->init(path)) {
            error = "clap_entry missing or its init failed";
            return;
        }
        factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
};

struct Stereo {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// One plug-in instance and its host. The tests call the plug-in through plugin and params,
// which stand for the plug-in's own record and parameter table and tell the host of its
// audio thread: the thread inside process, start_processing, stop_processing or reset, or
// inside a params flush while the plug-in is active, is the host's audio thread for the
// call.
class Instance {
public:
    Host host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;
    const clap_plugin_posix_fd_support_t* fd = nullptr;
    uint32_t blockSize = 256;
    int64_t steadyTime = 0;

    Instance()
    {
        ClapModule& m = ClapModule::get();
        if (!m.factory) {
            return;
        }
        m_own = m.factory->create_plugin(m.factory, &host.host, m.factory->get_plugin_descriptor(m.factory, 0)->id);
        if (!m_own) {
            return;
        }
        // The plug-in finds itself through plugin_data alone, so its functions take the
        // record standing for it as its own.
        m_record.plugin = *m_own;
        m_record.owner = this;
        clap_plugin_t& r = m_record.plugin;
        r.activate = [](const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
            Instance& i = of(p);
            i.m_active = i.m_own->activate(i.m_own, rate, minFrames, maxFrames);
            return i.m_active.load();
        };
        r.deactivate = [](const clap_plugin_t* p) {
            Instance& i = of(p);
            i.m_own->deactivate(i.m_own);
            i.m_active = false;
        };
        r.start_processing = [](const clap_plugin_t* p) {
            const Host::OnAudioThread audio(of(p).host);
            return of(p).m_own->start_processing(of(p).m_own);
        };
        r.stop_processing = [](const clap_plugin_t* p) {
            const Host::OnAudioThread audio(of(p).host);
            of(p).m_own->stop_processing(of(p).m_own);
        };
        r.reset = [](const clap_plugin_t* p) {
            const Host::OnAudioThread audio(of(p).host);
            of(p).m_own->reset(of(p).m_own);
        };
        r.process = [](const clap_plugin_t* p, const clap_process_t* data) {
            const Host::OnAudioThread audio(of(p).host);
            return of(p).m_own->process(of(p).m_own, data);
        };
        r.get_extension = [](const clap_plugin_t* p, const char* id) -> const void* {
            Instance& i = of(p);
            const void* table = i.m_own->get_extension(i.m_own, id);
            if (table && std::strcmp(id, CLAP_EXT_PARAMS) == 0) {
                i.m_params = *static_cast<const clap_plugin_params_t*>(table);
                i.m_params.flush = [](const clap_plugin_t* p, const clap_input_events_t* in,
                                      const clap_output_events_t* out) {
                    Instance& me = of(p);
                    std::optional<Host::OnAudioThread> audio;
                    if (me.m_active) {
                        audio.emplace(me.host);
                    }
                    me.m_ownParams->flush(me.m_own, in, out);
                };
                i.m_ownParams = static_cast<const clap_plugin_params_t*>(table);
                return &i.m_params;
            }
            return table;
        };
        plugin = &m_record.plugin;
    }
    ~Instance()
    {
        if (m_own) {
            m_own->destroy(m_own);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    template <typename T>
    const T* ext(const char* id) const
    {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }

    bool init()
    {
        if (!plugin || !plugin->init(plugin)) {
            return false;
        }
        params = ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        state = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
        gui = ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
        timer = ext<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
        fd = ext<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
        return true;
    }

    // init, activate and start processing, as a host sets a plug-in up to play.
    bool start(double rate, uint32_t maxFrames = 1024)
    {
        return init() && plugin->activate(plugin, rate, 1, maxFrames) && plugin->start_processing(plugin);
    }

    void stop()
    {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
    }

    // Renders frames in blocks; events of in go to the first block (their times are
    // offsets in it). Output events are collected into out when given.
    Stereo render(size_t frames, const EventList* in = nullptr, EventList* out = nullptr,
                  const clap_event_transport_t* transport = nullptr)
    {
        EventList sink;
        return renderInto(frames, in, out ? out->out() : sink.out(), transport);
    }
    // The same into any output list.
    Stereo renderInto(size_t frames, const EventList* in, const clap_output_events_t* out,
                  const clap_event_transport_t* transport = nullptr)
    {
        Stereo s;
        s.left.resize(frames);
        s.right.resize(frames);
        EventList none;
        for (size_t done = 0; done < frames;) {
            const uint32_t n = uint32_t(std::min<size_t>(blockSize, frames - done));
            float* channels[2] = {s.left.data() + done, s.right.data() + done};
            clap_audio_buffer_t output{};
            output.data32 = channels;
            output.channel_count = 2;
            clap_process_t data{};
            data.steady_time = steadyTime;
            data.frames_count = n;
            data.transport = transport;
            data.audio_outputs = &output;
            data.audio_outputs_count = 1;
            data.in_events = (done == 0 && in) ? in->in() : none.in();
            data.out_events = out;
            EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
            steadyTime += n;
            done += n;
        }
        return s;
    }

    // The CLAP id of the first parameter whose name is name; -1 when none.
    int64_t paramId(const std::string& name) const
    {
        const uint32_t n = params->count(plugin);
        for (uint32_t i = 0; i < n; ++i) {
            clap_param_info_t info{};
            if (params->get_info(plugin, i, &info) && name == info.name) {
                return info.id;
            }
        }
        return -1;
    }
    // Every parameter's value by id, as a host reads them in a scan.
    std::map<clap_id, double> values() const { return scanValues(plugin, params); }
    double value(clap_id id) const
    {
        double v = NAN;
        EXPECT_TRUE(params->get_value(plugin, id, &v));
        return v;
    }

private:
    // The record standing for the plug-in's own, and the instance it belongs to.
    struct Record {
        clap_plugin_t plugin;
        Instance* owner;
    };
    static Instance& of(const clap_plugin_t* p) { return *reinterpret_cast<const Record*>(p)->owner; }

    const clap_plugin_t* m_own = nullptr;
    const clap_plugin_params_t* m_ownParams = nullptr;
    Record m_record{};
    clap_plugin_params_t m_params{};
    std::atomic<bool> m_active{false};
};

using nuva_test::rms;

// First sample whose magnitude passes threshold; SIZE_MAX when none.
inline size_t onset(const std::vector<float>& x, float threshold = 1e-4f)
{
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            return i;
        }
    }
    return SIZE_MAX;
}

// The fundamental near expected, from the correlation peak over many periods (so a
// fraction of a sample in the lag is a small fraction of the frequency).
inline double frequency(const std::vector<float>& x, size_t from, size_t length, double rate, double expected)
{
    const int periods = 16;
    const double lag0 = periods * rate / expected;
    auto corr = [&](int lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i < from + length; ++i) {
            const double a = x[i], b = x[i + size_t(lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    int best = int(lag0);
    double bestValue = -2.0;
    for (int lag = int(lag0 * 0.97); lag <= int(lag0 * 1.03); ++lag) {
        const double c = corr(lag);
        if (c > bestValue) {
            bestValue = c;
            best = lag;
        }
    }
    const double a = corr(best - 1), b = bestValue, c = corr(best + 1);
    const double denom = a - 2.0 * b + c;
    const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return periods * rate / (best + shift);
}

using nuva_test::commandOutput;

inline double cents(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

// A host without the optional thread-check extension: the plug-in has to know its audio
// thread by itself.
inline void withoutThreadCheck(Host& host)
{
    host.offered.erase(std::remove(host.offered.begin(), host.offered.end(), std::string(CLAP_EXT_THREAD_CHECK)),
                       host.offered.end());
}

// Runs body on a thread of its own (the host's audio thread inside each audio-thread call it
// makes) while the calling thread serves main-thread requests (mainWork) until the body ends. A body that never ends is a
// deadlock: the test program stops with a message rather than hanging.
template <typename Body, typename MainWork>
void audioWithMainThread(Instance&, Body&& body, MainWork&& mainWork)
{
    std::atomic<bool> done{false};
    std::thread audio([&] {
        body();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done) {
        mainWork();
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "deadlock: the audio thread never finished\n");
            std::abort();
        }
        std::this_thread::yield();
    }
    audio.join();
}

// A list holding one program change.
struct ProgramChange : EventList {
    explicit ProgramChange(uint8_t program) { add(midi(0xC0, program, 0)); }
};

// Initialised (with or without the thread check), its state saved, and activated.
inline bool activeWithSavedState(Instance& i, bool noThreadCheck, OutStream& saved)
{
    if (noThreadCheck) {
        withoutThreadCheck(i.host);
    }
    return i.init() && i.state->save(i.plugin, &saved.stream) && i.plugin->activate(i.plugin, 44100.0, 1, 512);
}

// One stereo block into fixed buffers, from input events and to an output list that
// allocate nothing (by default none and a list that drops what it takes): running it
// allocates nothing on the test's side.
struct FixedBlock {
    static constexpr uint32_t kFrames = 256;
    float left[kFrames] = {}, right[kFrames] = {};
    float* channels[2] = {left, right};
    clap_audio_buffer_t output{};
    clap_input_events_t none{nullptr, [](const clap_input_events_t*) { return 0u; },
                             [](const clap_input_events_t*, uint32_t) -> const clap_event_header_t* {
                                 return nullptr;
                             }};
    clap_output_events_t dropped{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    clap_process_t data{};

    explicit FixedBlock(const clap_input_events_t* in = nullptr, const clap_output_events_t* out = nullptr)
    {
        output.data32 = channels;
        output.channel_count = 2;
        data.frames_count = kFrames;
        data.audio_outputs = &output;
        data.audio_outputs_count = 1;
        data.in_events = in ? in : &none;
        data.out_events = out ? out : &dropped;
    }
    FixedBlock(const FixedBlock&) = delete;
    FixedBlock& operator=(const FixedBlock&) = delete;

    clap_process_status run(Instance& i) { return i.plugin->process(i.plugin, &data); }
};

}  // namespace cliptest
