// The built koravenix-NUVA.clap through the CLAP ABI alone, as a host loads and drives it,
// playing through the stand-in engine from the build's product folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "AllocationCounter.h"
#include "ClapInstance.h"
#include "ElfThreadStorage.h"
#include "PluginLogLines.h"
#include "ProductSandbox.h"
#include "RealtimeProbe.h"
#include "VNL/FloatMode.h"
#include "ostinel/OstinelABI.h"

using namespace cliptest;
using nuva_test::ProductConfig;
using nuva_test::withProductConfig;

namespace {

// Reference pitch for MIDI key 69 (A4). Every pitch check compares against it and allows 3 cents
// either way.
constexpr double kA4 = 440.0;

// Frequency of the sound between 0.4 s and 0.65 s of s.
double pitchOf(const Stereo& s, double rate, double expected)
{
    // The window skips the attack and reads 0.25 s of the left channel. At 48000 Hz it starts at
    // sample 19200 and spans 12000 samples, so every render must last at least 0.65 s. The tests
    // render 0.7 s. The expected value goes to frequency unchanged, and the tuning checks pass the
    // shifted pitch they look for.
    return frequency(s.left, size_t(rate * 0.4), size_t(rate * 0.25), rate, expected);
}

// Collects the note-end events of one output list in the order the plug-in pushed them. The
// pointers come from out.as, and every caller reads them while out is unchanged.
std::vector<const clap_event_note_t*> noteEnds(const EventList& out)
{
    std::vector<const clap_event_note_t*> ends;
    for (size_t i = 0; i < out.size(); ++i) {
        // Other events the plug-in may push, such as parameter values, are skipped by type.
        if (out.at(i)->type == CLAP_EVENT_NOTE_END) {
            ends.push_back(out.as<clap_event_note_t>(i));
        }
    }
    return ends;
}

}  // namespace

TEST(ClapPluginFile, ExportsOnlyClapEntryAndDescribesTheInstrument)
{
    // nm -D --defined-only prints one line per defined dynamic symbol. Each line is counted below,
    // so only what the loader can see is checked.
    const std::string symbols = commandOutput(std::string("nm -D --defined-only ") + NUVA_CLAP_PATH);
    // The versioned form shows clap_entry is bound to the CLAP_ABI_1.0 version node and not
    // exported bare.
    EXPECT_NE(symbols.find("clap_entry@@CLAP_ABI_1.0"), std::string::npos) << symbols;
    // Counting newline characters counts output lines. Any second exported function would push the
    // count above two.
    size_t lines = 0;
    for (char c : symbols) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 2u) << symbols;  // the symbol and its version node

    ClapModule& m = ClapModule::get();
    // m.error is streamed so a load failure names its reason instead of only failing the
    // assertion.
    ASSERT_TRUE(m.factory) << m.error;
    // The ABI version the plug-in declares, whatever headers it was built with.
    EXPECT_EQ(m.entry->clap_version.major, 1u);
    EXPECT_EQ(m.entry->clap_version.minor, 1u);
    EXPECT_EQ(m.entry->clap_version.revision, 8u);
    // Asking the entry for a preset-discovery factory must answer null: the plug-in offers no
    // factory of that kind.
    EXPECT_EQ(m.entry->get_factory("clap.preset-discovery-factory"), nullptr);
    // The factory lists one plug-in only.
    EXPECT_EQ(m.factory->get_plugin_count(m.factory), 1u);
    const clap_plugin_descriptor_t* d = m.factory->get_plugin_descriptor(m.factory, 0);
    ASSERT_NE(d, nullptr);
    // Index 7 is out of range, yet the factory answers with the same descriptor pointer as index
    // 0. Any index yields the single descriptor.
    EXPECT_EQ(m.factory->get_plugin_descriptor(m.factory, 7), d);
    EXPECT_EQ(d->clap_version.revision, 8u);
    EXPECT_STREQ(d->id, "com.Varnel Audio Systems.koravenix NUVA");
    EXPECT_STREQ(d->name, "koravenix NUVA");
    EXPECT_STREQ(d->vendor, "Varnel Audio Systems");
    EXPECT_STREQ(d->version, "2.1.2.4");
    EXPECT_STREQ(d->description, "Famous 80s FM synth");
    EXPECT_NE(std::string(d->url), "");
    EXPECT_NE(std::string(d->manual_url), "");
    EXPECT_NE(std::string(d->support_url), "");
    ASSERT_NE(d->features, nullptr);
    // The feature list holds one entry and is null-terminated right after it.
    EXPECT_STREQ(d->features[0], "instrument");
    EXPECT_EQ(d->features[1], nullptr);

    Host host;
    // The id differs from the descriptor's id only in the case of its last word, and creation must
    // fail. Id matching is case-sensitive.
    EXPECT_EQ(m.factory->create_plugin(m.factory, &host.host, "com.Varnel Audio Systems.koravenix nuva"), nullptr);
}

TEST(ClapPluginFile, NeitherThePlugInNorTheEngineKeepsStorageAllocatedPerThread)
{
    // The plug-in file and the two libraries in the product folder are checked alike. Each one
    // must pass on its own.
    for (const std::string& path : {std::string(NUVA_CLAP_PATH), std::string(NUVA_PRODUCT_DIR) + "/OstinelEngine.so",
                                   std::string(NUVA_PRODUCT_DIR) + "/VarnelNUVAEmu.so"}) {
        std::string why;
        // why is expected to stay empty as well, so a check that finds nothing also leaves no
        // reason text.
        EXPECT_FALSE(nuva_test::hasDynamicThreadStorage(path, why)) << path;
        EXPECT_EQ(why, "");
    }
}

TEST(ClapPlugin, InitWithoutAnInstalledProductFails)
{
    // With no base directory configured, init has nothing to load.
    withProductConfig(ProductConfig::MissingBaseDir, [] {
        Instance i;
        ASSERT_NE(i.plugin, nullptr);
        EXPECT_FALSE(i.plugin->init(i.plugin));
        // Activation after a failed init must refuse too, rather than start an engine that never
        // loaded.
        EXPECT_FALSE(i.plugin->activate(i.plugin, 44100.0, 1, 256));
    });
}

TEST(ClapPlugin, InitAsksForTheHostExtensionsAndOffersItsOwn)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        // i.init() leaves host.asked filled with each extension id the plug-in requested from the
        // host during init.
        ASSERT_TRUE(i.init());
        // The vector is compared whole. The order of the requests and the absence of repeats both
        // matter, not only the set.
        const std::vector<std::string> expected = {
            CLAP_EXT_LOG,    CLAP_EXT_THREAD_CHECK, CLAP_EXT_LATENCY,          CLAP_EXT_VOICE_INFO,
            CLAP_EXT_STATE,  CLAP_EXT_PARAMS,       CLAP_EXT_GUI,              CLAP_EXT_POSIX_FD_SUPPORT,
            CLAP_EXT_TIMER_SUPPORT};
        EXPECT_EQ(i.host.asked, expected);

        const auto* audio = i.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
        ASSERT_NE(audio, nullptr);
        // The first argument to count is is_input: no audio inputs, one output.
        EXPECT_EQ(audio->count(i.plugin, true), 0u);
        EXPECT_EQ(audio->count(i.plugin, false), 1u);
        clap_audio_port_info_t port{};
        ASSERT_TRUE(audio->get(i.plugin, 0, false, &port));
        EXPECT_EQ(port.id, 0u);
        EXPECT_STREQ(port.name, "main");
        EXPECT_EQ(port.flags, uint32_t(CLAP_AUDIO_PORT_IS_MAIN));
        EXPECT_EQ(port.channel_count, 2u);
        EXPECT_STREQ(port.port_type, CLAP_PORT_STEREO);
        // The output pairs with no input for in-place processing.
        EXPECT_EQ(port.in_place_pair, CLAP_INVALID_ID);
        // Index 1 of the outputs is out of range, and index 0 of the inputs does not exist, so
        // both lookups fail.
        EXPECT_FALSE(audio->get(i.plugin, 1, false, &port));
        EXPECT_FALSE(audio->get(i.plugin, 0, true, &port));

        const auto* notes = i.ext<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
        ASSERT_NE(notes, nullptr);
        // The note port mirrors the audio ports: one input, no outputs.
        EXPECT_EQ(notes->count(i.plugin, true), 1u);
        EXPECT_EQ(notes->count(i.plugin, false), 0u);
        clap_note_port_info_t np{};
        ASSERT_TRUE(notes->get(i.plugin, 0, true, &np));
        EXPECT_EQ(np.supported_dialects, uint32_t(CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE));
        EXPECT_EQ(np.preferred_dialect, uint32_t(CLAP_NOTE_DIALECT_MIDI));
        EXPECT_STREQ(np.name, "My Port Name");
        // The note port is asked for as an output here, which does not exist.
        EXPECT_FALSE(notes->get(i.plugin, 0, false, &np));

        // Voice info and latency are read after activation, once the engine runs at a known rate.
        ASSERT_TRUE(i.plugin->activate(i.plugin, 48000.0, 1, 512));
        const auto* voices = i.ext<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO);
        ASSERT_NE(voices, nullptr);
        clap_voice_info_t vi{};
        ASSERT_TRUE(voices->get(i.plugin, &vi));
        // Both count and capacity report 16, so the voice pool is fixed and not resized while
        // playing.
        EXPECT_EQ(vi.voice_count, 16u);
        EXPECT_EQ(vi.voice_capacity, 16u);
        EXPECT_EQ(vi.flags, uint64_t(CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES));
        const auto* latency = i.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
        ASSERT_NE(latency, nullptr);
        // Zero latency means the host needs no delay compensation for this instrument.
        EXPECT_EQ(latency->get(i.plugin), 0u);
        i.plugin->deactivate(i.plugin);
    });
}

TEST(ClapPlugin, NotesPlayInTuneAtBothRatesAndEnd)
{
    withProductConfig(ProductConfig::Complete, [] {
        // Each rate gets a fresh instance, so the tuning is computed from that rate at activation.
        for (double rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(rate);
            Instance i;
            // i.start brings the instance to processing at the given rate, and i.stop closes it at
            // the end of each pass.
            ASSERT_TRUE(i.start(rate));
            EventList on;
            on.add(note(CLAP_EVENT_NOTE_ON, 69, 1, 0.8));
            // 0.7 s is 30870 samples at 44100 Hz and 33600 at 48000 Hz. That covers the 0.4 s to
            // 0.65 s pitch window with room to spare.
            const Stereo played = i.render(size_t(rate * 0.7), &on);
            EXPECT_GT(rms(played.left), 1e-3);
            EXPECT_GT(rms(played.right), 1e-3);
            // 3 cents is about 0.76 Hz at 440 Hz, tight enough to catch a wrong rate or table.
            EXPECT_NEAR(cents(pitchOf(played, rate, kA4), kA4), 0.0, 3.0);

            EventList off, out;
            off.add(note(CLAP_EVENT_NOTE_OFF, 69, 1, 0.0));
            i.render(i.blockSize, &off, &out);
            EXPECT_TRUE(noteEnds(out).empty());  // reported with the next block
            // Cleared so the next check counts only the ends reported during the release.
            out.clear();
            // Three seconds of release with no events, long enough for the note to die.
            const Stereo after = i.render(size_t(rate * 3), nullptr, &out);
            const auto ends = noteEnds(out);
            // Exactly one end: a note is never reported twice, and no end appears for a note that
            // was not played.
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0]->note_id, 1);
            EXPECT_EQ(ends[0]->key, 69);
            // The rms starts at the last half second. At 48000 Hz that is sample 144000 - 24000 =
            // 120000, so only the tail must be near silent.
            EXPECT_LT(rms(after.left, after.size() - size_t(rate * 0.5)), 1e-4);

            // Without a note id the engine hears the key as the id and the end names the key.
            EventList noId, off2, out2;
            noId.add(note(CLAP_EVENT_NOTE_ON, 57, -1, 0.8));
            EXPECT_GT(rms(i.render(size_t(rate * 0.3), &noId).left), 1e-3);
            off2.add(note(CLAP_EVENT_NOTE_OFF, 57, -1, 0.0));
            // The note-off block and the block that reports its end are separate calls, with only
            // the second given an output list.
            i.render(i.blockSize, &off2);
            i.render(i.blockSize, nullptr, &out2);
            const auto ends2 = noteEnds(out2);
            ASSERT_EQ(ends2.size(), 1u);
            // The end echoes -1 as its note id, matching the note-on, while its key carries 57.
            EXPECT_EQ(ends2[0]->note_id, -1);
            EXPECT_EQ(ends2[0]->key, 57);
            i.stop();
        }
    });
}

TEST(ClapPlugin, MidiAndMpeNotesStartAtTheirOffsets)
{
    withProductConfig(ProductConfig::Complete, [] {
        const double rate = 48000.0;
        // The onset of a note starting at offset 0 and one starting at offset 150 are measured in
        // separate instances.
        size_t onsets[2] = {};
        const uint32_t offsets[2] = {0, 150};
        for (int k = 0; k < 2; ++k) {
            Instance i;
            ASSERT_TRUE(i.start(rate));
            EventList on;
            // A raw MIDI note-on on the first channel (status 0x90), key 69, velocity 100, at
            // sample offsets[k] within the first block.
            on.add(midi(0x90, 69, 100, offsets[k]));
            const Stereo s = i.render(size_t(rate * 0.7), &on);
            // onset answers SIZE_MAX when no sound starts, which the assertion below turns into a
            // failure.
            onsets[k] = onset(s.left);
            ASSERT_NE(onsets[k], SIZE_MAX);
            EXPECT_NEAR(cents(pitchOf(s, rate, kA4), kA4), 0.0, 3.0);
            i.stop();
        }
        // Comparing the two onsets cancels any fixed attack delay. Only the 150-sample shift must
        // survive, within 3 samples.
        EXPECT_GE(onsets[1], size_t(offsets[1]));
        EXPECT_NEAR(double(onsets[1]) - double(onsets[0]), 150.0, 3.0);

        // MPE: each note on a channel of its own, its pitch bent on that channel alone.
        Instance i;
        ASSERT_TRUE(i.start(rate));
        EventList mpe;
        // Status 0x91 and 0x92 are note-ons on the second and third MIDI channels, so the two keys
        // arrive on channels of their own.
        mpe.add(midi(0x91, 69, 100, 10));
        mpe.add(midi(0x92, 57, 100, 20));
        const Stereo s = i.render(size_t(rate * 0.7), &mpe);
        EXPECT_GT(rms(s.left), 1e-3);
        EventList off;
        // Each note-off (0x81, 0x82) goes to the channel of its own note-on; with any other
        // pairing a note would hang and the tail would not fall silent.
        off.add(midi(0x81, 69, 0, 5));
        off.add(midi(0x82, 57, 0, 5));
        const Stereo after = i.render(size_t(rate * 3), &off);
        EXPECT_LT(rms(after.left, after.size() - size_t(rate * 0.5)), 1e-4);
        i.stop();
    });
}

TEST(ClapPlugin, TuningExpressionAndAutomationMoveThePitch)
{
    withProductConfig(ProductConfig::Complete, [] {
        const double rate = 48000.0;
        Instance i;
        ASSERT_TRUE(i.start(rate));
        // paramId looks a parameter up by its name and answers a negative value when no parameter
        // has it.
        const int64_t fine = i.paramId("Fine Tune");
        ASSERT_GE(fine, 0);

        EventList on;
        on.add(note(CLAP_EVENT_NOTE_ON, 69, 7, 0.8));
        // A tuning expression is in semitones, so 0.5 raises the note 50 cents. 440 Hz times
        // 2^(0.5/12) is about 452.9 Hz, roughly 1.03 times A4.
        on.add(expression(CLAP_NOTE_EXPRESSION_TUNING, 69, 7, 0.5, 1));
        const Stereo tuned = i.render(size_t(rate * 0.7), &on);
        // kA4 * 1.03 is the pitch expected here, while the cents are still measured against A4.
        EXPECT_NEAR(cents(pitchOf(tuned, rate, kA4 * 1.03), kA4), 50.0, 3.0);

        EventList back;
        // The tuning goes back to zero, and with note id -1 the expression must find the note by
        // key alone.
        back.add(expression(CLAP_NOTE_EXPRESSION_TUNING, 69, -1, 0.0));  // by key
        // With the expression at zero, the 100 cents must come from Fine Tune. 2^(100/1200) is
        // about 1.0595, near 1.06 times A4, or about 466.2 Hz.
        back.add(paramValue(clap_id(fine), 100.0, 2));
        const Stereo automated = i.render(size_t(rate * 0.7), &back);
        EXPECT_NEAR(cents(pitchOf(automated, rate, kA4 * 1.06), kA4), 100.0, 3.0);
        // The host reads back the value it set, so automation in a block also updates what
        // get_value answers.
        EXPECT_NEAR(i.value(clap_id(fine)), 100.0, 1e-3);
        i.stop();
    });
}

TEST(ClapPlugin, ParametersDescribeThemselves)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.init());
        const uint32_t count = i.params->count(i.plugin);
        ASSERT_GT(count, 0u);
        // The parameter count never exceeds the engine's slot count.
        EXPECT_LE(count, uint32_t(ostinel::kParameterSlots));
        clap_id previous = 0;
        for (uint32_t n = 0; n < count; ++n) {
            clap_param_info_t info{};
            ASSERT_TRUE(i.params->get_info(i.plugin, n, &info)) << n;
            // Ids rise strictly with the index, so no two parameters share an id and a host can
            // search them in order.
            EXPECT_TRUE(n == 0 || info.id > previous);
            previous = info.id;
            EXPECT_NE(info.name[0], '\0');
            // Every parameter carries a cookie, which the value events reported later must carry
            // too.
            EXPECT_NE(info.cookie, nullptr);
            EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
            EXPECT_TRUE(info.flags & CLAP_PARAM_REQUIRES_PROCESS);
            EXPECT_LE(info.min_value, info.max_value);
            double v = 0.0;
            EXPECT_TRUE(i.params->get_value(i.plugin, info.id, &v));
            char text[CLAP_NAME_SIZE] = {};
            // Every parameter can show its default as non-empty text.
            EXPECT_TRUE(i.params->value_to_text(i.plugin, info.id, info.default_value, text, sizeof text));
            EXPECT_NE(text[0], '\0') << info.name;
        }
        clap_param_info_t info{};
        // An index equal to the count is one past the end and must fail.
        EXPECT_FALSE(i.params->get_info(i.plugin, count, &info));
        double v = 0.0;
        // Parsing "1" for parameter id 0 is refused, so text entry gives no value for it.
        EXPECT_FALSE(i.params->text_to_value(i.plugin, 0, "1", &v));

        const int64_t fine = i.paramId("Fine Tune");
        ASSERT_GE(fine, 0);
        char text[64] = {};
        ASSERT_TRUE(i.params->value_to_text(i.plugin, clap_id(fine), 25.0, text, sizeof text));
        // Only the digits are checked, so units or decimals around the 25 may differ.
        EXPECT_NE(std::string(text).find("25"), std::string::npos) << text;
    });
}

TEST(ClapPlugin, FlushedValuesReachTheEngineInOrder)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.init());
        const int64_t fine = i.paramId("Fine Tune");
        ASSERT_GE(fine, 0);
        // No processing: the flush itself hands the values over.
        EventList in, out;
        // Two values for the same parameter in one flush, outside processing.
        in.add(paramValue(clap_id(fine), 50.0));
        in.add(paramValue(clap_id(fine), -30.0));
        i.params->flush(i.plugin, in.in(), out.out());
        // Reading -30 rather than 50 shows the values were applied in list order, the later one
        // overwriting the earlier.
        EXPECT_NEAR(i.value(clap_id(fine)), -30.0, 1e-3);

        // Between blocks on the audio thread: the values go with the next block.
        const double rate = 44100.0;
        // Activated directly rather than through start, so this instance was already flushed while
        // inactive.
        ASSERT_TRUE(i.plugin->activate(i.plugin, rate, 1, 1024));
        ASSERT_TRUE(i.plugin->start_processing(i.plugin));
        EventList on;
        on.add(note(CLAP_EVENT_NOTE_ON, 69, 1, 0.8));
        // The note sounds before the flush, so the retuning would be audible if applied.
        i.render(i.blockSize, &on);
        EventList flushed;
        // 20 cents followed by 0 cents in one flush between blocks.
        flushed.add(paramValue(clap_id(fine), 20.0));
        flushed.add(paramValue(clap_id(fine), 0.0));
        i.params->flush(i.plugin, flushed.in(), out.out());
        const Stereo s = i.render(size_t(rate * 0.7));
        // A pitch within 3 cents of A4 rules out the 20-cent value having stuck, since 20 cents
        // would read about 445.1 Hz.
        EXPECT_NEAR(cents(pitchOf(s, rate, kA4), kA4), 0.0, 3.0);
        EXPECT_NEAR(i.value(clap_id(fine)), 0.0, 1e-3);
        i.stop();
    });
}

TEST(ClapPlugin, AValueAFlushKeptForTheNextBlockNeverOvertakesALaterOne)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.start(44100.0));
        // A parameter other than Fine Tune, checked only through get_value and not by ear.
        const int64_t cutoff = i.paramId("High-Pass Cutoff");
        ASSERT_GE(cutoff, 0);
        // One block first, so the plug-in is processing when the flush arrives.
        i.render(i.blockSize);
        EventList first, second, out;
        first.add(paramValue(clap_id(cutoff), 250.0));
        second.add(paramValue(clap_id(cutoff), 750.0));
        // While processing the value waits for the next block; none comes before the stop,
        // so the stop hands it over.
        i.params->flush(i.plugin, first.in(), out.out());
        i.plugin->stop_processing(i.plugin);
        // The kept value is visible right after stop_processing, with no further block run.
        EXPECT_NEAR(i.value(clap_id(cutoff)), 250.0, 1e-3);
        // Active without processing: the flush hands its value over at once, and the block
        // after the restart must not bring the older one back.
        i.params->flush(i.plugin, second.in(), out.out());
        ASSERT_TRUE(i.plugin->start_processing(i.plugin));
        i.render(i.blockSize);
        // 750 after the restarted block shows that the 250 kept earlier was dropped and not
        // replayed over the newer value.
        EXPECT_NEAR(i.value(clap_id(cutoff)), 750.0, 1e-3);
        i.stop();
    });
}

TEST(ClapPlugin, StateRestoresIntoANewInstanceThroughAnyStream)
{
    withProductConfig(ProductConfig::Complete, [] {
        // The bytes are copied out so they outlive instance a and can be restored into a different
        // instance.
        std::vector<uint8_t> saved;
        int64_t fine = -1;
        {
            Instance a;
            ASSERT_TRUE(a.init());
            fine = a.paramId("Fine Tune");
            ASSERT_GE(fine, 0);
            EventList in, out;
            in.add(paramValue(clap_id(fine), 37.0));
            a.params->flush(a.plugin, in.in(), out.out());
            OutStream oneByte;
            // With a chunk of 1 the stream accepts one byte per write, so save must loop over
            // short writes. More than one call proves it does.
            oneByte.chunk = 1;
            ASSERT_TRUE(a.state->save(a.plugin, &oneByte.stream));
            EXPECT_GT(oneByte.calls, 1u);
            saved = oneByte.bytes;
            OutStream failing;
            failing.chunk = 16;
            // failAfter is half the saved size, so writing fails partway through and save must
            // report the failure.
            failing.failAfter = saved.size() / 2;
            EXPECT_FALSE(a.state->save(a.plugin, &failing.stream));
        }
        ASSERT_FALSE(saved.empty());

        Instance b;
        ASSERT_TRUE(b.init());
        // The value of a fresh instance, kept to prove a failed load changes nothing.
        const double before = b.value(clap_id(fine));
        EXPECT_NE(before, 37.0);
        InStream broken(saved);
        // Reads of 7 bytes at most that fail after half the data: the load must fail and leave the
        // parameters as they were.
        broken.chunk = 7;
        broken.failAfter = saved.size() / 2;
        EXPECT_FALSE(b.state->load(b.plugin, &broken.stream));
        EXPECT_EQ(b.value(clap_id(fine)), before);
        InStream empty;
        // An empty stream gives no state, and loading it must fail.
        EXPECT_FALSE(b.state->load(b.plugin, &empty.stream));

        InStream oneByte(saved);
        // Reading one byte at a time, the load must still assemble the full state and restore 37.
        oneByte.chunk = 1;
        ASSERT_TRUE(b.state->load(b.plugin, &oneByte.stream));
        EXPECT_NEAR(b.value(clap_id(fine)), 37.0, 1e-3);
        // offThread answers empty when the host saw no call on a thread where it was not allowed.
        EXPECT_EQ(b.host.offThread(), "");
    });
}

TEST(ClapPlugin, HostOrdersOfProcessing)
{
    withProductConfig(ProductConfig::Complete, [] {
        // Audio on a thread of its own, as hosts run it; the plug-in set up on the main thread.
        {
            Instance i;
            ASSERT_TRUE(i.init());
            // Activated on the main thread with blocks of 32 to 1024 frames; processing then
            // starts on the audio thread.
            ASSERT_TRUE(i.plugin->activate(i.plugin, 44100.0, 32, 1024));
            Stereo s;
            std::thread audio([&] {
                ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                EventList on;
                on.add(note(CLAP_EVENT_NOTE_ON, 69, 3, 0.9, 17));
                // 44100 * 7 / 10 = 30870 samples, the same 0.7 s as the other pitch checks.
                s = i.render(44100 * 7 / 10, &on);
                i.plugin->stop_processing(i.plugin);
            });
            // The thread is joined before s is read, so the samples are complete when measured.
            audio.join();
            EXPECT_NEAR(cents(pitchOf(s, 44100.0, kA4), kA4), 0.0, 3.0);
            i.plugin->deactivate(i.plugin);
            // No host call from the audio thread broke the host's rules for that thread.
            EXPECT_EQ(i.host.offThread(), "");
        }
        // Reactivated at another rate: the new rate holds.
        {
            Instance i;
            ASSERT_TRUE(i.start(44100.0));
            i.render(1024);
            i.stop();
            // The rate check only passes if the engine takes the new rate. Output still timed for
            // 44100 Hz at 48000 Hz would put A4 near 479 Hz, about 147 cents sharp.
            ASSERT_TRUE(i.plugin->activate(i.plugin, 48000.0, 1, 512));
            ASSERT_TRUE(i.plugin->start_processing(i.plugin));
            EventList on;
            on.add(note(CLAP_EVENT_NOTE_ON, 69, 1, 0.8));
            const Stereo s = i.render(48000 * 7 / 10, &on);
            EXPECT_NEAR(cents(pitchOf(s, 48000.0, kA4), kA4), 0.0, 3.0);
            i.stop();
        }
        // Reset while a note sounds: later notes still play.
        {
            Instance i;
            ASSERT_TRUE(i.start(48000.0));
            EventList on;
            on.add(note(CLAP_EVENT_NOTE_ON, 60, 1, 0.8));
            // 4800 samples is a tenth of a second at 48000 Hz, so the first note is still sounding
            // when reset is called.
            i.render(4800, &on);
            // reset runs while processing, between blocks.
            i.plugin->reset(i.plugin);
            EventList again;
            again.add(note(CLAP_EVENT_NOTE_ON, 69, 2, 0.8));
            const Stereo s = i.render(48000 * 7 / 10, &again);
            // Sound after the reset shows that reset left the voices able to play again.
            EXPECT_GT(rms(s.left), 1e-3);
            i.stop();
        }
        // Blocks of odd sizes, a transport, and no events at all.
        {
            Instance i;
            // The second argument raises the largest block to 4096, so every size tried below is
            // allowed.
            ASSERT_TRUE(i.start(44100.0, 4096));
            clap_event_transport_t t{};
            // One transport event at time 0, playing at 128 BPM in 4/4, passed to each block.
            t.header = header(CLAP_EVENT_TRANSPORT, sizeof t, 0);
            t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING |
                      CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
            t.tempo = 128.0;
            t.tsig_num = 4;
            t.tsig_denom = 4;
            // Block sizes include a single frame, an odd 13, the maximum 4096 and a common 64.
            // Each size runs three blocks, each starting a new note.
            for (uint32_t size : {1u, 13u, 4096u, 64u}) {
                i.blockSize = size;
                EventList on;
                // The block size doubles as the note id, so each pass's note is distinct.
                on.add(note(CLAP_EVENT_NOTE_ON, 64, int32_t(size), 0.8));
                const Stereo s = i.render(size * 3, &on, nullptr, &t);
                for (float v : s.left) {
                    // Any NaN or infinity from an odd block length fails the test at the first bad
                    // sample.
                    ASSERT_TRUE(std::isfinite(v));
                }
            }
            i.stop();
        }
    });
}

// The host's record of what the plug-in told it: each value framed by its own gesture,
// with the parameter's cookie; the values in the order they came.
std::vector<const clap_event_param_value_t*> reportedValues(const EventList& out)
{
    std::vector<const clap_event_param_value_t*> values;
    // Each report is three events (begin, value, end), so the list length must be a multiple of
    // three.
    EXPECT_EQ(out.size() % 3, 0u);
    // The bound n + 2 < size keeps a short, partial triple from being read past the end of the
    // list.
    for (size_t n = 0; n + 2 < out.size(); n += 3) {
        EXPECT_EQ(out.at(n)->type, CLAP_EVENT_PARAM_GESTURE_BEGIN) << n;
        EXPECT_EQ(out.at(n + 1)->type, CLAP_EVENT_PARAM_VALUE) << n;
        EXPECT_EQ(out.at(n + 2)->type, CLAP_EVENT_PARAM_GESTURE_END) << n;
        // When the middle event is not a value it is not read as one, so the checks below never
        // misread an event's fields.
        if (out.at(n + 1)->type != CLAP_EVENT_PARAM_VALUE) {
            continue;
        }
        const auto* value = out.as<clap_event_param_value_t>(n + 1);
        EXPECT_EQ(out.as<clap_event_param_gesture_t>(n)->param_id, value->param_id);
        EXPECT_EQ(out.as<clap_event_param_gesture_t>(n + 2)->param_id, value->param_id);
        // The header size matches a full value event.
        EXPECT_EQ(value->header.size, sizeof(clap_event_param_value_t));
        EXPECT_NE(value->cookie, nullptr);
        // Note id -1 marks a value for the whole parameter, not for one note.
        EXPECT_EQ(value->note_id, -1);
        values.push_back(value);
    }
    return values;
}

TEST(ClapPlugin, ValuesTheEngineReportsReachTheHost)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.start(44100.0));
        // The parameter the program change must set to the program number.
        const int64_t bankPatch = i.paramId("A: Bank Patch");
        ASSERT_GE(bankPatch, 0);
        // A host that only plays: no main-thread call of any kind. A program change makes
        // the instrument change its own parameters, and the block that carries it hands
        // the new values to the host, matching what get_value answers afterwards.
        for (const uint8_t program : {5, 0, 9}) {
            SCOPED_TRACE(int(program));
            EventList change, out;
            // A MIDI program change on the first channel (status 0xC0), so the instrument changes
            // its own parameters within the block.
            change.add(midi(0xC0, program, 0));
            // The reports must arrive in this block's output list, not in a later one.
            i.render(256, &change, &out);
            const auto values = reportedValues(out);
            ASSERT_FALSE(values.empty());
            bool bankReported = false;
            for (const clap_event_param_value_t* value : values) {
                // Each reported value agrees with get_value, so the host's picture and the
                // plug-in's state match.
                EXPECT_NEAR(value->value, i.value(value->param_id), 1e-4) << value->param_id;
                // A bank patch exactly equal to the program number proves the change was applied,
                // not just some unrelated value reported.
                bankReported |= value->param_id == clap_id(bankPatch) && value->value == double(program);
            }
            EXPECT_TRUE(bankReported);
            // Handed over once: the blocks that follow report nothing more.
            EventList later;
            // Eight more blocks (2048 frames) must push nothing, so each report is handed over
            // once.
            i.render(256 * 8, nullptr, &later);
            EXPECT_EQ(later.size(), 0u);
        }
        // No flush was ever requested: the reports travelled with blocks and needed no main-thread
        // call.
        EXPECT_EQ(i.host.flushRequests.load(), 0);
        EXPECT_EQ(i.host.offThread(), "");
        i.stop();
    });
}

TEST(ClapPlugin, AudioThreadFunctionsMakeNoMainThreadOnlyHostCalls)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        withoutThreadCheck(i.host);
        ASSERT_TRUE(i.init());
        // Activated before audioWithMainThread runs, so only processing happens on the audio
        // thread.
        ASSERT_TRUE(i.plugin->activate(i.plugin, 44100.0, 1, 1024));
        // Program changes make the instrument report its changed values; each audio-thread
        // function then reaches the engine with reports waiting.
        EventList none, out;
        audioWithMainThread(
            i,
            [&] {
                ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                // Two program changes, used in turn so each block changes the parameters and
                // leaves reports waiting.
                const ProgramChange five(5), zero(0);
                i.render(1024, &five, &out);
                // A flush on the audio thread while processing, with reports waiting from the
                // block before.
                i.params->flush(i.plugin, none.in(), out.out());
                i.render(1024, &zero, &out);
                // A reset with reports waiting from the block before.
                i.plugin->reset(i.plugin);
                i.render(1024, &five, &out);
                i.plugin->stop_processing(i.plugin);
                // A flush after stop_processing, still on the audio thread.
                i.params->flush(i.plugin, none.in(), out.out());
                ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                i.render(1024, &zero, &out);
                i.plugin->stop_processing(i.plugin);
            },
            [] {});
        // Audio-thread functions with reports waiting made no host call off their thread.
        EXPECT_EQ(i.host.offThread(), "");

        // The reports reached the host with the blocks that made them.
        size_t values = 0;
        // Only the number of values is checked; the pairing with gestures is left to
        // reportedValues.
        for (size_t n = 0; n < out.size(); ++n) {
            values += out.at(n)->type == CLAP_EVENT_PARAM_VALUE;
        }
        EXPECT_GT(values, 0u);
        i.plugin->deactivate(i.plugin);
    });
}

namespace {

// An output list that asks the main thread for one operation (and waits for it) whenever
// the plug-in hands over a note end, that is early in a block, before the engine renders.
struct HookedOutput {
    // Set by the audio thread when a note end arrives, and cleared by the main thread once its
    // operation is done.
    std::atomic<bool> want{false};
    // The push callback runs on the audio thread, inside process, while the plug-in delivers its
    // events.
    clap_output_events_t out{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                 auto* me = static_cast<HookedOutput*>(l->ctx);
                                 if (e->type == CLAP_EVENT_NOTE_END) {
                                     me->want = true;
                                     // The audio thread spins here, inside the plug-in's process
                                     // call, until the main thread clears want. Any lock the
                                     // plug-in holds across this push is held for the whole
                                     // main-thread operation.
                                     while (me->want) {
                                         std::this_thread::yield();
                                     }
                                 }
                                 // Every event is accepted, the note end included, once the main
                                 // thread has answered.
                                 return true;
                             }};
};


}  // namespace

TEST(ClapPlugin, StateLoadsWhileProcessingNeverDeadlock)
{
    withProductConfig(ProductConfig::Complete, [] {
        // Reports wait in the engine while the host queue holds entries, and a flush on the
        // audio thread then hands the queue over: the engine must not deliver its reports
        // there (they would queue again under the queue's own lock).
        for (int round = 0; round < 10; ++round) {
            Instance i;
            OutStream saved;
            // activeWithSavedState leaves the instance active with saved holding a state, so the
            // main thread has bytes to load.
            ASSERT_TRUE(activeWithSavedState(i, round % 2 == 0, saved));
            HookedOutput hooked;
            EventList none;
            audioWithMainThread(
                i,
                [&] {
                    ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                    EventList first, second, third;
                    first.add(note(CLAP_EVENT_NOTE_ON, 60, 1, 0.8));
                    // The program change in the first block leaves reports waiting in the engine.
                    first.add(midi(0xC0, 5, 0));
                    // The note-off makes the third block begin by pushing a note end, which
                    // triggers the hook.
                    second.add(note(CLAP_EVENT_NOTE_OFF, 60, 1, 0.0));
                    third.add(midi(0xC0, 7, 0));
                    i.render(256, &first);
                    i.render(256, &second);
                    // The note end makes the main thread load a state (which delivers the
                    // first program change's reports into the queue) before this block
                    // renders and reports the second one.
                    i.renderInto(256, &third, &hooked.out);
                    EventList out;
                    // The flush on the audio thread then meets a host queue that the load filled.
                    i.params->flush(i.plugin, none.in(), out.out());
                    i.render(256, nullptr, &out);
                    i.plugin->stop_processing(i.plugin);
                },
                [&] {
                    // The main side acts only while the audio thread waits in the hook; otherwise
                    // it does nothing.
                    if (hooked.want) {
                        InStream in(saved.bytes);
                        i.state->load(i.plugin, &in.stream);
                        // Cleared only after the load has returned, so the audio thread resumes
                        // only once the load has finished.
                        hooked.want = false;
                    }
                });
            i.plugin->deactivate(i.plugin);
        }

        // The same without a fixed order: state loads and value reads on the main thread
        // while blocks with program changes and flushes run on the audio thread.
        for (int round = 0; round < 4; ++round) {
            Instance i;
            OutStream saved;
            ASSERT_TRUE(activeWithSavedState(i, round % 2 == 0, saved));
            int n = 0;
            audioWithMainThread(
                i,
                [&] {
                    ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                    EventList none, out;
                    for (int block = 0; block < 1000; ++block) {
                        // The program is block / 8 % 9: blocks 0 to 7 give 0, blocks 8 to 15 give
                        // 1, and block 72 wraps back to 0. The change is sent only on each eighth
                        // block.
                        const ProgramChange change(uint8_t(block / 8 % 9));
                        i.render(64, block % 8 == 0 ? &change : nullptr, &out);
                        i.params->flush(i.plugin, none.in(), out.out());
                        // Cleared each block so the list does not grow over the thousand blocks.
                        out.clear();
                    }
                    i.plugin->stop_processing(i.plugin);
                },
                [&] {
                    // A load on every 32nd main-thread turn, with value reads and on_main_thread
                    // on every turn.
                    if (++n % 32 == 0) {
                        InStream in(saved.bytes);
                        i.state->load(i.plugin, &in.stream);
                    }
                    double v = 0.0;
                    // The id n % 300 may name no parameter; the answer is ignored and only the
                    // call itself is exercised.
                    i.params->get_value(i.plugin, clap_id(n % 300), &v);
                    i.plugin->on_main_thread(i.plugin);
                });
            i.plugin->deactivate(i.plugin);
        }
    });
}

TEST(ClapPlugin, ANoteDecaysWithoutSubnormalSamples)
{
    withProductConfig(ProductConfig::Complete, [] {
        // A low rate and a common one, so the release runs through different step sizes.
        for (double rate : {16000.0, 48000.0}) {
            Instance i;
            ASSERT_TRUE(i.start(rate));
            EventList on, off;
            on.add(note(CLAP_EVENT_NOTE_ON, 57, 1, 0.9));
            off.add(note(CLAP_EVENT_NOTE_OFF, 57, 1, 0.0));
            Stereo s = i.render(size_t(rate * 0.3), &on);
            // The note must sound before its decay is measured.
            ASSERT_GT(rms(s.left), 1e-3) << rate;
            // The whole decay, until one second of exact silence (at most 30 s).
            size_t subnormal = 0;
            size_t silent = 0;
            const EventList* events = &off;
            // The loop stops after 30 s, or once a full second of exact zeros has been seen.
            for (int second = 0; second < 30 && silent < size_t(rate); ++second) {
                s = i.render(size_t(rate), events);
                // The note-off goes only with the first second; later seconds render with no
                // events.
                events = nullptr;
                for (const std::vector<float>* channel : {&s.left, &s.right}) {
                    for (float v : *channel) {
                        // Both channels are scanned for subnormal samples.
                        subnormal += std::fpclassify(v) == FP_SUBNORMAL;
                    }
                }
                for (float v : s.left) {
                    // silent counts the current run of exact zeros and restarts at any nonzero
                    // sample. The run carries across seconds, so silent >= rate means the last
                    // rate samples were all zero.
                    silent = v == 0.0f ? silent + 1 : 0;
                }
            }
            EXPECT_EQ(subnormal, 0u) << rate;
            EXPECT_GE(silent, size_t(rate)) << rate << " Hz: the note never fell silent";
            // The caller's floating-point mode is back after each block.
            EXPECT_FALSE(varnel::DenormalsOff::active());
            i.stop();
        }
    });
}

namespace {

// One block whose output port has channels buffers (no port at all when channels < 0); the
// channel array is exactly as long as the port says.
clap_process_status processOnPort(Instance& i, uint32_t frames, int channels, const EventList* in, EventList* out)
{
    // One buffer per requested channel; none when channels is zero or negative.
    std::vector<std::vector<float>> buffers(size_t(std::max(channels, 0)), std::vector<float>(frames, 0.0f));
    // At least one pointer slot is allocated. The array reaches the plug-in only when channels >
    // 0.
    std::unique_ptr<float*[]> pointers(new float*[size_t(std::max(channels, 1))]);
    for (size_t c = 0; c < buffers.size(); ++c) {
        pointers[c] = buffers[c].data();
    }
    clap_audio_buffer_t output{};
    // A port with zero channels gets null data, while -1 removes the port altogether.
    output.data32 = channels > 0 ? pointers.get() : nullptr;
    output.channel_count = uint32_t(std::max(channels, 0));
    EventList none;
    clap_process_t data{};
    data.steady_time = i.steadyTime;
    data.frames_count = frames;
    data.audio_outputs = channels < 0 ? nullptr : &output;
    data.audio_outputs_count = channels < 0 ? 0 : 1;
    // Missing lists are replaced by an empty one, so the plug-in always has valid event lists.
    data.in_events = in ? in->in() : none.in();
    data.out_events = out ? out->out() : none.out();
    const clap_process_status status = i.plugin->process(i.plugin, &data);
    // The steady time advances even when the block is refused, keeping the instance's clock in
    // step with the frames offered.
    i.steadyTime += frames;
    return status;
}

}  // namespace

TEST(ClapPlugin, BlocksWithoutAStereoOutputAreRefusedButDeliverTheirNoteOffs)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.start(48000.0));
        EventList on;
        on.add(note(CLAP_EVENT_NOTE_ON, 69, 4, 0.8));
        // Two notes with ids 4 and 5, so each end can be matched to its note.
        on.add(note(CLAP_EVENT_NOTE_ON, 72, 5, 0.8));
        EXPECT_GT(rms(i.render(4800, &on).left), 1e-3);

        // One note ends in a block with a mono port, the other in a block with no port.
        EventList off69, off72, out;
        off69.add(note(CLAP_EVENT_NOTE_OFF, 69, 4, 0.0));
        off72.add(note(CLAP_EVENT_NOTE_OFF, 72, 5, 0.0));
        // A single channel is not stereo, so the block is refused; its note-off must still reach
        // the engine.
        EXPECT_EQ(processOnPort(i, 256, 1, &off69, &out), CLAP_PROCESS_ERROR);
        // No output port at all, refused in the same way.
        EXPECT_EQ(processOnPort(i, 256, -1, &off72, &out), CLAP_PROCESS_ERROR);
        // Three seconds of normal blocks must report both ends and let both notes die.
        const Stereo after = i.render(48000 * 3, nullptr, &out);
        const auto ends = noteEnds(out);
        ASSERT_EQ(ends.size(), 2u);
        // The ends arrive in the order the note-offs were sent: id 4 first, then 5.
        EXPECT_EQ(ends[0]->note_id, 4);
        EXPECT_EQ(ends[1]->note_id, 5);
        // The last 24000 samples are the final half second at 48000 Hz.
        EXPECT_LT(rms(after.left, after.size() - 24000), 1e-4);
        i.stop();
    });
}

TEST(ClapPlugin, NotesPlayedWhileTheMainThreadSavesAndLoadsStateAllEnd)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.start(48000.0, 256));
        OutStream first;
        // One state saved before the threads start; every load on the main thread restores these
        // bytes.
        ASSERT_TRUE(i.state->save(i.plugin, &first.stream));
        const std::vector<uint8_t> saved = first.bytes;

        // Audio at the pace of a real audio thread: short notes on changing keys, each block
        // starting one and ending the previous one. The main thread saves all the time and,
        // for the first part, also loads; a load may end what sounds, so the saves of the
        // last part leave any hanging note audible.
        std::atomic<bool> loading{true};
        std::atomic<bool> playing{true};
        std::atomic<int> loads{0};
        std::atomic<int> ended{0};
        std::atomic<int> started{0};
        std::thread audio([&] {
            // 256 * 1000000 / 48000 is 5333 microseconds in integer arithmetic, the length of one
            // block.
            const auto period = std::chrono::microseconds(256 * 1000000 / 48000);
            auto due = std::chrono::steady_clock::now();
            // 4000 is only the starting bound. When loading stops at some block, the loop runs 200
            // blocks past it; if ten loads never happen, it ends after 4200 blocks.
            int lastLoadBlock = 4000;
            int block = 0;
            for (; block < lastLoadBlock + 200; ++block) {
                // Loading stops after at least 100 blocks and ten loads, and that block marks the
                // start of the last part.
                if (loading.load() && block >= 100 && loads.load() >= 10) {
                    loading = false;
                    lastLoadBlock = block;
                }
                EventList events, out;
                if (block > 0) {
                    // Ends the previous block's note. Keys cycle over 24 values from 48 to 71, and
                    // the note id is the block number.
                    events.add(note(CLAP_EVENT_NOTE_OFF, int16_t(48 + (block - 1) % 24), block - 1, 0.0, 5));
                }
                events.add(note(CLAP_EVENT_NOTE_ON, int16_t(48 + block % 24), block, 0.8, 10));
                // started counts every note-on sent, to compare with the ends reported.
                ++started;
                // Every fifth block comes without a stereo output.
                if (block % 5 == 4) {
                    // These blocks are refused, but their note-offs must still be delivered.
                    processOnPort(i, 256, 1, &events, &out);
                } else {
                    i.render(256, &events, &out);
                }
                // Ends from refused blocks count too, so every note must end no matter which block
                // carried its off.
                ended += int(noteEnds(out).size());
                due += period;
                // sleep_until paces blocks from a fixed schedule, so a slow block does not push
                // back every later one.
                std::this_thread::sleep_until(due);
            }
            EventList last, out;
            // block now equals the loop's end, so block - 1 names the last note started.
            last.add(note(CLAP_EVENT_NOTE_OFF, int16_t(48 + (block - 1) % 24), block - 1, 0.0));
            i.render(256, &last, &out);
            ended += int(noteEnds(out).size());
            // Ends the main thread's loop only after the last note-off has been rendered.
            playing = false;
        });
        for (int n = 0; playing.load(); ++n) {
            OutStream s;
            // Saves never stop while audio plays; only the loads stop once loading is cleared.
            i.state->save(i.plugin, &s.stream);
            if (loading.load() && n % 4 == 3) {
                InStream in(saved);
                // Only loads that succeed are counted toward the ten the audio thread waits for.
                if (i.state->load(i.plugin, &in.stream)) {
                    ++loads;
                }
            }
        }
        audio.join();
        EXPECT_GE(loads.load(), 10);

        EventList out;
        // Three more seconds collect ends reported late and let all sound decay.
        const Stereo tail = i.render(48000 * 3, nullptr, &out);
        ended += int(noteEnds(out).size());
        EXPECT_LT(rms(tail.left, tail.size() - 24000), 1e-4);
        // Each note started got exactly one end, including those a load may have cut short.
        EXPECT_EQ(ended.load(), started.load());
        i.stop();
    });
}

TEST(ClapPlugin, TheFirstBlockOnAFreshAudioThreadAllocatesNothing)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.init());
        // The largest block is the fixed block's size, so block.run fits the activation.
        ASSERT_TRUE(i.plugin->activate(i.plugin, 48000.0, 1, FixedBlock::kFrames));
        FixedBlock block;
        // Hosts move processing between threads; every move meets a thread that has never
        // run the plug-in.
        for (int move = 0; move < 3; ++move) {
            // SIZE_MAX stays if the probe never ran, so a thread that failed early cannot pass as
            // zero allocations.
            size_t allocations = SIZE_MAX;
            clap_process_status status = CLAP_PROCESS_ERROR;
            std::thread audio([&] {
                allocations = allocationsDuring([&] {
                    // start_processing is called once, on the first move; later moves find the
                    // plug-in already processing on a thread new to it.
                    if (move == 0) {
                        i.plugin->start_processing(i.plugin);
                    }
                    // On the first move the count also covers start_processing, so that call must
                    // not allocate either.
                    status = block.run(i);
                });
            });
            audio.join();
            EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
            EXPECT_EQ(allocations, 0u) << "move " << move;
        }
        i.stop();
    });
}

TEST(ClapPlugin, AudioThreadEntriesNeitherWaitNorAllocateWhileTheMainThreadSavesAndLoads)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.init());
        OutStream first;
        ASSERT_TRUE(i.state->save(i.plugin, &first.stream));
        ASSERT_TRUE(i.plugin->activate(i.plugin, 48000.0, 1, FixedBlock::kFrames));
        // The log's length before the run, so only lines written afterwards are counted below.
        const size_t logStart = nuva_test::pluginLogText("_CLAP_").size();

        // The entries on the audio thread, each under a probe, with blocks between them;
        // the main thread saves and loads all the while and serves the plug-in's callback
        // requests as a host does.
        constexpr int kRounds = 300;
        int loads = 0;
        // runOnAudioThread runs the first function on an audio thread while the second keeps
        // running on the main thread, and returns the thread and the summed counts.
        const nuva_test::AudioThreadRun run = nuva_test::runOnAudioThread(
            [&](nuva_test::RealtimeCounts& counts) {
                FixedBlock block;
                for (int round = 0; round < kRounds; ++round) {
                    // Only the entries are probed; the blocks between them are run outside
                    // countsDuring.
                    counts += nuva_test::countsDuring([&] { i.plugin->start_processing(i.plugin); });
                    block.run(i);
                    counts += nuva_test::countsDuring([&] { i.plugin->reset(i.plugin); });
                    // A block after the reset and before stop_processing, so each entry follows
                    // audio work.
                    block.run(i);
                    counts += nuva_test::countsDuring([&] { i.plugin->stop_processing(i.plugin); });
                }
            },
            [&] {
                OutStream saved;
                i.state->save(i.plugin, &saved.stream);
                InStream in(first.bytes);
                // Loads may fail while processing runs; only successful ones are counted, and at
                // least one is required.
                loads += i.state->load(i.plugin, &in.stream) ? 1 : 0;
                // on_main_thread answers the plug-in's callback requests, as a host does between
                // other calls.
                i.plugin->on_main_thread(i.plugin);
            });
        EXPECT_GT(loads, 0);
        EXPECT_EQ(run.counts.allocations, 0u);
        EXPECT_EQ(run.counts.locks, 0u) << "an entry took a lock";
        EXPECT_EQ(run.counts.yields, 0u) << "an entry waited for the instrument";

        // Started again, the instrument plays.
        ASSERT_TRUE(i.plugin->start_processing(i.plugin));
        EventList on;
        on.add(note(CLAP_EVENT_NOTE_ON, 69, 1, 0.8));
        EXPECT_GT(rms(i.render(48000 / 2, &on).left), 1e-3);
        i.stop();

        // The entries' lines reached the log from the main thread, stamped with the audio
        // thread; a line the queue had no room for is counted in a warning.
        i.plugin->on_main_thread(i.plugin);
        const std::string written = nuva_test::pluginLogText("_CLAP_").substr(logStart);
        // Lines are counted only if stamped with the audio thread and naming one of the three
        // entries. Five lines per round over 300 rounds gives 1500.
        const size_t lines = nuva_test::infoLinesOfThread(
            written, run.thread, "start_processing\\(\\)|stop_processing\\(\\)|reset\\(\\)");
        // Each round: start; reset (reset, stop and start); stop.
        EXPECT_EQ(lines, size_t(5 * kRounds));
    });
}
