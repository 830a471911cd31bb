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
constexpr double kSeconds = 6.0;
constexpr double kWarmUp = 0.5;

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
        // A host that offers no extensions: the plug-in runs on its own, as with a bare host.
        cliptest::Host host;
        host.offered.clear();
        const clap_plugin_t* plugin =
            factory->create_plugin(factory, &host.host, factory->get_plugin_descriptor(factory, 0)->id);
        if (!plugin || !plugin->init(plugin) || !plugin->activate(plugin, kHostRate, kBlock, kBlock) ||
            !plugin->start_processing(plugin)) {
            std::fprintf(stderr, "the plug-in did not start\n");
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

        std::vector<float> left(kBlock), right(kBlock);
        float* channels[2] = {left.data(), right.data()};
        clap_audio_buffer_t output{};
        output.data32 = channels;
        output.channel_count = 2;
        EventList none;
        auto block = [&](const EventList& events) {
            clap_process_t data{};
            data.frames_count = kBlock;
            data.audio_outputs = &output;
            data.audio_outputs_count = 1;
            data.in_events = events.in();
            data.out_events = &g_discard;
            plugin->process(plugin, &data);
        };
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
        for (float v : left) {
            peak = std::max(peak, std::fabs(v));
        }
        if (layerOn != 1.0 || peak == 0.0f) {
            std::fprintf(stderr, "layer B %s, output %s\n", layerOn == 1.0 ? "on" : "off",
                         peak == 0.0f ? "silent" : "sounding");
            return 1;
        }
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        plugin->destroy(plugin);

        bench::print(name, bench::summarise(times, blocks * kBlock / kHostRate));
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
