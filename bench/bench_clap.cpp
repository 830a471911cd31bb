// Cost of the CLAP plug-in as a CLAP host sees it: koravenix-NUVA.clap is loaded with
// dlopen and driven through the CLAP ABI at 48 kHz in 256-frame blocks, playing through
// the stand-in engine of the build's product folder (found through the system-level
// configurations in a private /opt, so it runs as root). Prints the real-time factor
// (audio seconds per CPU second of this thread) and the per-block CPU time.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "ClapHost.h"
#include "ProductSandbox.h"
#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/params.h"
#include "clap/plugin-factory.h"
#include "clap/process.h"

namespace {

constexpr double kHostRate = 48000.0;
constexpr uint32_t kBlock = 256;
const double kSeconds = bench::measureOr(6.0, 0.1);
const double kWarmUp = bench::measureOr(0.5, 0.02);
const double kDecaySeconds = bench::measureOr(8.0, 0.1);

using cliptest::EventList;

clap_output_events_t g_discard{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};

int64_t paramId(const clap_plugin_t* plugin, const clap_plugin_params_t* params, const std::string& name)
{
    for (uint32_t i = 0, n = params->count(plugin); i < n; ++i) {
        clap_param_info_t info{};
        if (params->get_info(plugin, i, &info) && name == info.name) {
            return info.id;
        }
    }
    return -1;
}

// A plug-in playing at rate behind a host that offers no extensions (as a bare host); null
// with a message when it does not start.
const clap_plugin_t* startPlugin(const clap_plugin_factory_t* factory, cliptest::Host& host, double rate)
{
    host.offered.clear();
    const clap_plugin_t* plugin =
        factory->create_plugin(factory, &host.host, factory->get_plugin_descriptor(factory, 0)->id);
    if (!plugin || !plugin->init(plugin) || !plugin->activate(plugin, rate, kBlock, kBlock) ||
        !plugin->start_processing(plugin)) {
        std::fprintf(stderr, "the plug-in did not start\n");
        return nullptr;
    }
    return plugin;
}

void stopPlugin(const clap_plugin_t* plugin)
{
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
}

// One stereo output of kBlock frames and the process record that renders into it.
struct Block {
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer_t output{};

    Block()
    {
        output.data32 = channels;
        output.channel_count = 2;
    }
    void render(const clap_plugin_t* plugin, const EventList& events)
    {
        clap_process_t data{};
        data.frames_count = kBlock;
        data.audio_outputs = &output;
        data.audio_outputs_count = 1;
        data.in_events = events.in();
        data.out_events = &g_discard;
        plugin->process(plugin, &data);
    }
};

// One note struck, held briefly and released; the timed part is its whole decay, where the
// signal passes through the smallest floats on its way to silence.
int decayCase(const clap_plugin_factory_t* factory, double rate, const std::string& name)
{
    cliptest::Host host;
    const clap_plugin_t* plugin = startPlugin(factory, host, rate);
    if (!plugin) {
        return 1;
    }
    Block block;
    EventList none, on, off;
    on.add(cliptest::note(CLAP_EVENT_NOTE_ON, 57, 1, 1.0));
    off.add(cliptest::note(CLAP_EVENT_NOTE_OFF, 57, 1, 0.0));
    block.render(plugin, on);
    const int held = int(0.3 * rate / kBlock);
    for (int i = 0; i < held; ++i) {
        block.render(plugin, none);
    }
    block.render(plugin, off);
    const int blocks = int(kDecaySeconds * rate / kBlock);
    std::vector<double> times = bench::timeBlocks(0, blocks, [&] { block.render(plugin, none); });
    stopPlugin(plugin);
    bench::print(name, bench::summarise(times, blocks * kBlock / rate));
    return 0;
}

int run(const char* path, const std::string& filter)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
    if (!entry || !entry->init(path)) {
        std::fprintf(stderr, "no usable clap_entry in %s\n", path);
        return 1;
    }
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    std::printf("48000 Hz, %u-frame blocks (%.3f ms each)\n", kBlock, 1000.0 * kBlock / kHostRate);

    const std::string name = "32 notes both layers rate0 q0 (CLAP)";
    if (name.find(filter) != std::string::npos) {
        cliptest::Host host;
        const clap_plugin_t* plugin = startPlugin(factory, host, kHostRate);
        if (!plugin) {
            return 1;
        }
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        const int64_t rate = paramId(plugin, params, "Rate Index");
        const int64_t quality = paramId(plugin, params, "Resampler Quality");
        const int64_t layerB = paramId(plugin, params, "B: Layer On");
        if (rate < 0 || quality < 0 || layerB < 0) {
            std::fprintf(stderr, "parameters not found\n");
            return 1;
        }

        Block output;
        EventList none;
        auto block = [&](const EventList& events) { output.render(plugin, events); };
        EventList setup;
        setup.add(cliptest::paramValue(clap_id(rate), 0.0));
        setup.add(cliptest::paramValue(clap_id(quality), 0.0));
        setup.add(cliptest::paramValue(clap_id(layerB), 1.0));
        block(setup);
        EventList notes;
        for (int i = 0; i < 16; ++i)
            notes.add(cliptest::note(CLAP_EVENT_NOTE_ON, int16_t(48 + 2 * i), i, 100.0 / 127.0));
        block(notes);

        const int warm = int(kWarmUp * kHostRate / kBlock);
        const int blocks = int(kSeconds * kHostRate / kBlock);
        std::vector<double> times = bench::timeBlocks(warm, blocks, [&] { block(none); });
        // The case is only worth its figure when both layers really play.
        double layerOn = 0.0;
        params->get_value(plugin, clap_id(layerB), &layerOn);
        float peak = 0.0f;
        for (float v : output.left) {
            peak = std::max(peak, std::fabs(v));
        }
        if (layerOn != 1.0 || peak == 0.0f) {
            std::fprintf(stderr, "layer B %s, output %s\n", layerOn == 1.0 ? "on" : "off",
                         peak == 0.0f ? "silent" : "sounding");
            return 1;
        }
        stopPlugin(plugin);

        bench::print(name, bench::summarise(times, blocks * kBlock / kHostRate));
    }
    for (double rate : {16000.0, 48000.0}) {
        const std::string decay = "decaying note " + std::to_string(int(rate)) + " Hz (CLAP)";
        if (decay.find(filter) != std::string::npos && decayCase(factory, rate, decay) != 0) {
            return 1;
        }
    }
    entry->deinit();
    dlclose(handle);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Arguments: an optional case filter (substring of the case name), an optional plug-in path.
    const std::string filter = argc > 1 ? argv[1] : "";
    const char* path = argc > 2 ? argv[2] : NUVA_CLAP_PATH;
    nuva_test::ProductSandbox sandbox;
    const std::string why = sandbox.enter(nuva_test::ProductConfig::Complete);
    if (!why.empty()) {
        std::fprintf(stderr, "no private /opt for the product: %s\n", why.c_str());
        return 1;
    }
    return run(path, filter);
}
