// The engine boundary as a hostile but legal host meets it: nothing allocates on the audio
// thread, nothing thrown inside crosses into the engine, and random call sequences neither
// crash, leak nor hang (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/TempFolder.h"
#include "PluginTestHost.h"
#include "RealtimeProbe.h"
#include "plugin/ChipWrap.h"
#include "plugin/PluginSDK.h"
#include "plugin/SpeexProvider.h"

using namespace plugin_test;
using namespace varnel::EnginePluginSDK;

namespace {

// Counts the allocations of the calling thread for its lifetime: every malloc, calloc and
// realloc (the C++ allocations go through malloc, the loaded library's and speexdsp's too).
class AllocationCount {
public:
    // Reads the probe's allocation tally, so a counted stretch runs from this object's
    // construction to the call; callers construct it right before the work they measure and read
    // it right after.
    uint64_t count() const { return m_probe.counts().allocations; }

private:
    nuva_test::RealtimeProbe m_probe;
};

}  // namespace

namespace {

// A host that answers every callback with 0 and keeps nothing, so only the library's own
// allocations are counted.
intptr_t quietHost(HostCallback*, int32_t, int64_t, void*) { return 0; }

// Gives nullptr when the library hands out no record or prepare answers anything but 1, so each
// caller needs only one ASSERT_NE; the 256-frame default matches the block length
// allocationsProcessing passes to process.
std::unique_ptr<Instance> preparedInstance(Library& lib, double rate = 48000.0, int32_t block = 256)
{
    // The instance keeps a reference to lib, so the library must outlive every instance made here.
    auto inst = std::make_unique<Instance>(lib);
    if (inst->record == nullptr)
        return nullptr;
    inst->configure(rate, block);
    if (inst->prepare() != 1u)
        return nullptr;
    return inst;
}

// A zero-filled shared block whose first int32 is its type tag; the engine may keep pointing into
// it, so the caller keeps the vector alive for as long as the instance uses it.
std::vector<uint8_t> sharedBlockOf(int32_t type, size_t size)
{
    std::vector<uint8_t> b(size, 0);
    blockPut<int32_t>(b.data(), 0, type);
    return b;
}

// A block dense with notes, controllers, pitch bend and synthesizer parameters, each of
// which reports back (events out, parameter-block notifications).
std::vector<Event> denseEvents(uint32_t block, std::mt19937& random)
{
    std::vector<Event> events;
    // Sixty-four events per block, which with the pattern below gives about eleven of each of the
    // four message kinds and about twenty-one synthesizer parameters.
    const uint32_t count = 64;
    for (uint32_t i = 0; i < count; ++i) {
        // Spreads the events evenly and in order; for block 256 the offsets are 0, 4, 8, … 252
        // (256*63/64), all inside the block.
        const uint32_t offset = block * i / count;
        // Keys fall in 36..83; the note-off in case 1 draws a fresh key, so it seldom matches the
        // note just started.
        const uint8_t key = static_cast<uint8_t>(36 + random() % 48);
        // Cases 4 and 5 both fall to default, so every six events hold one note-on, one note-off,
        // one controller 1, one pitch bend and two synthesizer parameters.
        switch (i % 6) {
        case 0:
            events.push_back(Event::midi(0x90, key, 100, offset));
            break;
        case 1:
            events.push_back(Event::midi(0x80, key, 0, offset));
            break;
        case 2:
            events.push_back(Event::midi(0xB0, 1, static_cast<uint8_t>(random() % 128), offset));
            break;
        case 3:
            // Bend values run from -1.00 to 0.99 in steps of 0.01 (random()%200 gives 0..199).
            events.push_back(Event::parameter(zuro::kPitchBendId, float(random() % 200) / 100.0f - 1.0f, offset));
            break;
        default:
            // Synthesizer parameter ids kSynthParameterBase+0..63, values 0.00..0.99.
            events.push_back(Event::parameter(zuro::kSynthParameterBase + int32_t(random() % 64),
                                              float(random() % 100) / 100.0f, offset));
            break;
        }
    }
    return events;
}

// Allocations on this thread while the instance processes each list as one 256-frame block.
uint64_t allocationsProcessing(Instance& inst, std::vector<EventList>& lists, float** outs)
{
    // The entry point sits at byte offset 12 of the record and is fetched before the counter
    // exists, so the lookup is never counted.
    const auto process = blockGet<Process>(inst.record, 12);
    AllocationCount counted;
    for (EventList& list : lists)
        process(inst.record, outs, 256, list.data(), inst.out.data(), nullptr);
    return counted.count();
}

}  // namespace

TEST(AudioThread, ProcessAllocatesNothingWithDenseEventsAndNotifications)
{
    Library lib;
    ASSERT_TRUE(lib.loaded());
    auto inst = preparedInstance(lib);
    ASSERT_NE(inst, nullptr);
    // Set after prepare, so only the calls from here on reach the quiet host.
    inst->host.call = quietHost;
    // Registering a parameter block and a modulation-routing block makes process send the
    // notifications the counted stretch must also keep allocation-free; 1 means the block was
    // accepted.
    auto params = sharedBlockOf(zuro::BLOCK_PARAMETERS, sizeof(zuro::ParameterBlockLayout));
    ASSERT_EQ(inst->sharedBlock(params.data(), 0, 0), 1);
    auto routing = sharedBlockOf(zuro::BLOCK_MOD_ROUTING, sizeof(zuro::TextBlockLayout));
    ASSERT_EQ(inst->sharedBlock(routing.data(), 0, 0), 1);

    // A fixed seed makes the event sequence, and so any failure, repeat from run to run.
    std::mt19937 random(7);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    const auto process = blockGet<Process>(inst->record, 12);
    // Warm-up: first uses of voices and controllers may set things up.
    for (int i = 0; i < 50; ++i) {
        inst->in.set(denseEvents(256, random));
        process(inst->record, outs, 256, inst->in.data(), inst->out.data(), nullptr);
    }
    // The engine's lists are made before the counted stretch.
    std::vector<std::vector<Event>> blocks;
    // Building the event vectors inside the counted loop would count the test's own allocations,
    // so all 200 blocks are built here first.
    for (int i = 0; i < 200; ++i)
        blocks.push_back(denseEvents(256, random));
    std::vector<EventList> lists(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        lists[i].set(blocks[i]);

    // Two hundred dense blocks, one list each, must cause no allocation on this thread.
    EXPECT_EQ(allocationsProcessing(*inst, lists, outs), 0u);

    // The counter does see the library's allocations.
    AllocationCount counted;
    // Making an instance has to register allocations; otherwise a probe that counts nothing would
    // pass the zero check above unnoticed.
    Instance another(lib);
    EXPECT_GT(counted.count(), 0u);
}

// Rate index, fine-tune and resampler quality set the resampler up anew from inside process;
// at every host rate the rate converter's tables must already be large enough.
TEST(AudioThread, RateFineTuneAndQualityChangesInProcessAllocateNothing)
{
    // Wrapper settings reach the instrument as ordinary parameter events whose ids start at
    // kWrapperSettingBase.
    constexpr int32_t kRate = zuro::kWrapperSettingBase + zuro::kSettingRateIndex;
    constexpr int32_t kFineTune = zuro::kWrapperSettingBase + zuro::kSettingFineTune;
    constexpr int32_t kQuality = zuro::kWrapperSettingBase + zuro::kSettingResamplerQuality;
    // Each block changes settings part-way; the sequence reaches the longest filters (highest
    // quality at the highest chip rate and fine-tune) and steps back down again.
    const std::vector<std::vector<Event>> changes = {
        {Event::parameter(kQuality, 10.0f, 17)},
        {Event::parameter(kRate, 1.0f, 3)},
        {Event::parameter(kFineTune, 100.0f, 100), Event::parameter(kQuality, 0.0f, 200)},
        {Event::parameter(kQuality, 10.0f, 0), Event::parameter(kRate, 2.0f, 128)},
        {Event::parameter(kFineTune, -100.0f, 40), Event::parameter(kRate, 0.0f, 41)},
        {Event::parameter(kQuality, 4.0f, 5), Event::parameter(kFineTune, 37.5f, 6), Event::parameter(kRate, 1.0f, 7)},
        {Event::parameter(kRate, 0.0f, 255), Event::parameter(kFineTune, 0.0f, 255)},
    };
    Library lib;
    ASSERT_TRUE(lib.loaded());
    // Host rates from 8000 to 192000 Hz give the resampler both its smallest and its largest
    // ratios against every chip rate in the sequence.
    for (const double hostRate : {8000.0, 44100.0, 48000.0, 192000.0}) {
        SCOPED_TRACE(hostRate);
        // A fresh instance for each rate, so no host rate inherits filters sized by the one
        // before.
        auto inst = preparedInstance(lib, hostRate);
        ASSERT_NE(inst, nullptr);
        inst->host.call = quietHost;
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        const auto process = blockGet<Process>(inst->record, 12);
        // Warm-up with a note and no setting change.
        const std::vector<Event> note = {Event::midi(0x90, 60, 100)};
        // A note-on in the first block, then three empty blocks, so a voice is sounding while the
        // settings change.
        for (int i = 0; i < 4; ++i) {
            inst->in.set(i == 0 ? note : std::vector<Event>{});
            process(inst->record, outs, 256, inst->in.data(), inst->out.data(), nullptr);
        }
        // Fourteen lists: even indexes carry the seven changes, odd ones stay empty, so the
        // resampler also renders a full block just after each rebuild.
        std::vector<EventList> lists(changes.size() * 2);
        for (size_t i = 0; i < changes.size(); ++i)
            lists[2 * i].set(changes[i]);  // a quiet block after each change

        EXPECT_EQ(allocationsProcessing(*inst, lists, outs), 0u);
        // left holds only the last, quiet block; a rebuild that left the converter in a bad state
        // would show as NaN or infinity there.
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v));
    }

    // The counter sees what a C library allocates: the first set-up of a rate converter.
    AllocationCount counted;
    SpeexProvider provider;
    // A provider constructed inside the counted stretch, so its first setup must register
    // allocations made inside the C library.
    ASSERT_TRUE(provider.setup(2, 49096, 48000, 4, true));
    EXPECT_GT(counted.count(), 0u);
}

// A fine-tune sweep at a high host rate: each new input rate shares almost no factor with the
// output rate, and carrying the channels' positions between input samples over to it can
// overflow speexdsp's arithmetic. The converter must go on converting at every step.
TEST(AudioThread, ResamplerKeepsConvertingThroughMidStreamRateChanges)
{
    SpeexProvider provider;
    // The starting input rate 52001 and the output rate 192000; each pass of the loop moves the
    // input rate to a nearby prime.
    ASSERT_TRUE(provider.setup(2, 52001, 192000, 0, true));
    // A unit-amplitude sine (0.05 radians per sample) over 2048 input frames, with 8192 output
    // frames of room, enough for the roughly 3.7-fold upsampling.
    std::vector<float> inL(2048), inR(2048), outL(8192), outR(8192);
    for (size_t i = 0; i < inL.size(); ++i)
        inL[i] = inR[i] = float(std::sin(0.05 * double(i)));
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    // Rates with no factor in common with 192000.
    for (const uint32_t rate : {52003u, 52007u, 52009u, 52013u, 52019u, 52021u, 52027u, 52031u}) {
        SCOPED_TRACE(rate);
        uint64_t inFrames = 1001;  // leaves the positions between input samples
        uint64_t outFrames = outL.size();
        // Converts the first 1001 frames at the old rate, so the rate change below arrives
        // mid-stream.
        provider.process(in, out, inFrames, outFrames);
        // The new input rate shares no factor with 192000, which is the case the overview says can
        // overflow.
        ASSERT_TRUE(provider.setup(2, rate, 192000, 0, true));
        ASSERT_TRUE(provider.hasResampler());
        inFrames = inL.size();
        outFrames = outL.size();
        // The loop below reads only the first outFrames samples, the count left in it after this
        // call.
        provider.process(in, out, inFrames, outFrames);
        float peak = 0.0f;
        for (uint64_t i = 0; i < outFrames; ++i)
            peak = std::max(peak, std::fabs(outR[i]));
        // A working converter passes the unit sine at nearly full level; a stalled or zeroed one
        // stays well under 0.5.
        EXPECT_GT(peak, 0.5f);
    }
}

// ---- Exceptions inside handlers stay inside ----

namespace {


// An instrument whose every handler throws.
class ThrowingInstrument : public InstrumentPlugin {
public:
    // No host is attached; two outputs so process has a left and right buffer to fill before it
    // throws.
    ThrowingInstrument() : InstrumentPlugin(nullptr) { m_record.numOutputs = 2; }
    bool prepare(uint64_t, uint64_t, int32_t) override { throw std::bad_alloc(); }
    void getParameterValues(void*) override { throw std::runtime_error("values"); }
    // Writes 0.5 into every frame and claims three outgoing events before throwing, so the test
    // can tell whether the boundary undoes both.
    void process(float** outputs, int32_t frames, PluginEventList*, PluginEventList* out, PluginTransport*) override
    {
        for (int32_t i = 0; i < frames; ++i)
            outputs[0][i] = outputs[1][i] = 0.5f;
        out->count = 3;
        // Throws an int rather than a std::exception, so the boundary must catch every kind of
        // exception.
        throw 42;
    }
    int32_t handleSharedBlock(SharedBlockRequest*) override { throw std::runtime_error("block"); }
    void masterSetting(const MasterSettingMessage*) override { throw std::logic_error("setting"); }
    void midiEvent(const PluginMidiMessage*) override { throw std::runtime_error("midi"); }
    const void* getParameterTable(uint64_t*) override { throw std::runtime_error("table"); }
    void supportsChannelCount(const ChannelQuery*, int32_t*) override { throw std::runtime_error("channels"); }
    bool loadFile(int64_t, const char*) override { throw std::runtime_error("load"); }
};

}  // namespace

TEST(EngineBoundary, ExceptionsInHandlersDoNotEscapeAndAnswerFailure)
{
    ThrowingInstrument plugin;
    PluginRecord* record = plugin.record();

    PrepareRequest prepare{};
    // A non-zero starting value, so reading 0 afterwards shows the dispatcher wrote the failure
    // itself.
    prepare.result = 77;
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_PREPARE_EX, &prepare, nullptr));
    EXPECT_EQ(prepare.result, 0u);

    uint8_t block[64] = {};
    SharedBlockRequest request{};
    request.block = block;
    // 5 is a sentinel; the shared-block request answers -1 on failure, while the table and channel
    // queries below answer 0.
    int32_t answer = 5;
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_SHARED_BLOCK, &request, &answer));
    EXPECT_EQ(answer, -1);

    answer = 5;
    const void* table = nullptr;
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_GET_PARAMETER_TABLE, &table, &answer));
    EXPECT_EQ(answer, 0);
    ChannelQuery query{0, 2};
    answer = 5;
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_SUPPORTS_CHANNELS, &query, &answer));
    EXPECT_EQ(answer, 0);

    MasterSettingMessage setting{};
    PluginMidiMessage midi{};
    // A zeroed 128 KiB destination for the parameter values.
    std::vector<uint8_t> values(1 << 17);
    int32_t index = 0;
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_MASTER_SETTING, &setting, nullptr));
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_MIDI_EVENT, &midi, nullptr));
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_GET_PARAMETER_VALUES, values.data(), nullptr));
    // The plain prepare opcode, with no request, reaches the same throwing prepare override as
    // PLUGIN_PREPARE_EX.
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_PREPARE, nullptr, nullptr));
    // The dispatcher takes a non-const pointer, hence the cast; loadFile throws before it could
    // use the path.
    EXPECT_NO_THROW(pluginDispatcher(record, PLUGIN_LOAD_FILE, const_cast<char*>("/nowhere"), &index));

    // A throwing process leaves a silent block and no outgoing events.
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    float* outs[2] = {l.data(), r.data()};
    EventList out;
    // Given a null input list, process still throws after writing, which is the case the checks
    // below cover.
    EXPECT_NO_THROW(pluginProcess(record, outs, 64, nullptr, reinterpret_cast<PluginEventList*>(out.data()), nullptr));
    // The outgoing event count is read from byte offset 0; the plugin had set it to 3.
    EXPECT_EQ(blockGet<uint64_t>(out.data(), 0), 0u);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(l[i], 0.0f) << i;
        ASSERT_EQ(r[i], 0.0f) << i;
    }
}

// ---- A seeded random host ----

namespace {

// Paths a host may hand over: missing, a folder, a FIFO, a device, a long name, a real file.
std::vector<std::string> awkwardPaths(const TempFolder& folder)
{
    const std::string fifo = folder.path() + "/fifo";
    // A FIFO with no writer: a blocking open for reading would wait forever, which the no-hang
    // requirement covers.
    mkfifo(fifo.c_str(), 0600);
    const std::string file = folder.path() + "/bank.bin";
    {
        std::vector<char> bytes(4104, 0x11);
        FILE* f = std::fopen(file.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    // Paths in order: the folder itself, the FIFO, an endless device, a missing file, a
    // 700-character name longer than one path component may be on common filesystems, the
    // 4104-byte file and an empty string.
    return {folder.path(), fifo, "/dev/zero", "/nonexistent/x.syx", std::string(700, 'a'), file, ""};
}

float randomValue(std::mt19937& random)
{
    // One draw in eight each gives NaN, +infinity, -1e30 or 1e30; the other half gives
    // -2.000..1.999 in steps of 0.001.
    switch (random() % 8) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return std::numeric_limits<float>::infinity();
    case 2:
        return -1e30f;
    case 3:
        return 1e30f;
    default:
        return float(int32_t(random() % 4000) - 2000) / 1000.0f;
    }
}

Event randomEvent(std::mt19937& random, uint32_t frames)
{
    // One event in fifty gets a full 32-bit offset, far beyond any block; the frames==0 check
    // avoids a modulo by zero.
    const uint32_t offset = random() % 50 == 0 ? uint32_t(random()) : (frames == 0 ? 0 : uint32_t(random() % frames));
    // Case 0 sends any status from 0x80 to 0xFF with data bytes that may exceed 127, case 1 any
    // parameter id with a random kind word, and cases 2 and 3 a valid host parameter.
    switch (random() % 4) {
    case 0:
        return Event::midi(uint8_t(0x80 + random() % 0x80), uint8_t(random() % 256), uint8_t(random() % 256), offset);
    case 1: {
        // Ids -64..1983 before the kind at byte 0 is overwritten with a random int32.
        Event e = Event::parameter(int32_t(random() % 2048) - 64, randomValue(random), offset);
        blockPut<int32_t>(e.bytes, 0, int32_t(random()));
        return e;
    }
    default:
        return Event::parameter(int32_t(random() % zuro::kHostParameterCount), randomValue(random), offset);
    }
}

// One random but legal call on the instance.
void randomCall(Instance& inst, std::mt19937& random, const std::vector<std::string>& paths,
                std::vector<std::vector<uint8_t>>& blocks, uint64_t& audioAllocations)
{
    // 0x1234 is not one of the named block types, to test how an unknown tag is handled.
    const int32_t types[] = {zuro::BLOCK_CANVAS,     zuro::BLOCK_FILE,       zuro::BLOCK_MOD_DATA,
                             zuro::BLOCK_CURVE,      zuro::BLOCK_TEXT,       zuro::BLOCK_PARAMETERS,
                             zuro::BLOCK_MOD_ROUTING, zuro::BLOCK_SYSEX,     0x1234};
    // Twelve cases, of which 0..3 process a block, so about a third of the calls run audio.
    switch (random() % 12) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // One process call in five uses 0..2999 frames, more than the configured block size,
        // instead of 256.
        const uint32_t frames = random() % 5 == 0 ? uint32_t(random() % 3000) : 256;
        std::vector<Event> events(random() % 40);
        for (Event& e : events)
            e = randomEvent(random, frames);
        // Half the lists are sorted by offset; the rest may arrive out of order.
        if (random() % 2 == 0)
            std::sort(events.begin(), events.end(),
                      [](const Event& a, const Event& b) { return a.offset() < b.offset(); });
        inst.in.set(events);
        // At least one sample, so the output pointers stay valid even for a block of zero frames.
        std::vector<float> l(std::max<uint32_t>(frames, 1)), r(l.size());
        float* outs[2] = {l.data(), r.data()};
        uint8_t transport[48] = {};
        // Song position at byte 24 and tempo at byte 32, both possibly NaN, infinite or huge.
        blockPut<double>(transport, 24, double(randomValue(random)));
        blockPut<double>(transport, 32, double(randomValue(random)));
        const auto process = blockGet<Process>(inst.record, 12);
        AllocationCount counted;
        process(inst.record, outs, int32_t(frames), inst.in.data(), inst.out.data(),
                random() % 2 ? transport : nullptr);
        // Summed over every process call of the run and checked once at the end.
        audioAllocations += counted.count();
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
        break;
    }
    case 4: {
        const int32_t type = types[random() % std::size(types)];
        // A canvas block gets its exact layout size; every other type gets 40000 bytes filled with
        // a single random byte.
        const size_t size = type == zuro::BLOCK_CANVAS ? sizeof(zuro::CanvasBlockLayout) : 40000;
        std::vector<uint8_t> block(size, uint8_t(random()));
        blockPut<int32_t>(block.data(), 0, type);
        if (type == zuro::BLOCK_FILE) {
            const std::string& p = paths[random() % paths.size()];
            // Capped at 512 bytes, so the 700-character name arrives truncated.
            std::snprintf(reinterpret_cast<char*>(block.data() + zuro::kFilePathOffset), 512, "%s", p.c_str());
        }
        // Kept in blocks so the memory lives on after registration.
        blocks.push_back(std::move(block));
        inst.sharedBlock(blocks.back().data(), random() % 4, random() % 4, int32_t(random()));
        break;
    }
    case 5:
        // Hands an already registered block over again; a routing block first gets a duplicate
        // route, a NaN amount or malformed text.
        if (!blocks.empty()) {
            std::vector<uint8_t>& block = blocks[random() % blocks.size()];
            if (blockGet<int32_t>(block.data(), 0) == zuro::BLOCK_MOD_ROUTING) {
                const char* texts[] = {"source=CP;DESTINATION=B: Pan;CONTROL=PB\nsource=CP;DESTINATION=B: Pan",
                                       "source=LFO1;DESTINATION=A: Op1 Level;amount=nan", "garbage;;;=\n=\n"};
                std::snprintf(reinterpret_cast<char*>(block.data() + zuro::kBlockTextOffset), 200, "%s",
                              texts[random() % 3]);
            }
            inst.sharedBlock(block.data(), random() % 4, 1 + random() % 2, int32_t(random()));
        }
        break;
    case 6: {
        uint8_t message[48] = {};
        // Up to 199 bytes of one value below 128, opened by 0xF0 and closed by 0xF7 only half the
        // time, so the terminator is often missing.
        std::vector<uint8_t> sysex(random() % 200, uint8_t(random() % 128));
        if (!sysex.empty()) {
            sysex.front() = 0xF0;
            if (random() % 2)
                sysex.back() = 0xF7;
        }
        // Byte 8 is set to 0 or 1; 1 marks SysEx, as the MIDI input test uses it, so 0 leaves
        // sysex.data() unused and the short message in bytes 40..42 applies.
        blockPut<int64_t>(message, 8, random() % 2);
        blockPut<uint64_t>(message, 16, sysex.size());
        // An empty vector may give a null pointer here.
        blockPut<const uint8_t*>(message, 32, sysex.data());
        message[40] = uint8_t(random());
        message[41] = uint8_t(random() % 128);
        message[42] = uint8_t(random() % 128);
        inst.dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
        break;
    }
    case 7: {
        uint8_t message[36] = {};
        // Known small ids, ids in the 0x10000 and 0x20000 ranges, and one fully random id.
        const int32_t ids[] = {1, 2, 3, 4, 6, 7, 9, 10, 11, 0x10000 + int32_t(random() % 64),
                               0x20000 + int32_t(random() % 64), int32_t(random())};
        blockPut<int32_t>(message, 8, ids[random() % std::size(ids)]);
        // The int64 at byte 12 spans about ±2^31, negatives included.
        blockPut<int64_t>(message, 12, int64_t(random()) - 0x80000000LL);
        blockPut<double>(message, 28, double(randomValue(random)));
        inst.dispatch(PLUGIN_MASTER_SETTING, message, nullptr);
        break;
    }
    case 8: {
        // A copy, since dispatch needs a non-const char pointer.
        std::string path = paths[random() % paths.size()];
        // The index runs -1..2.
        int32_t index = int32_t(random() % 4) - 1;
        inst.dispatch(random() % 2 ? PLUGIN_LOAD_FILE : PLUGIN_SET_DIRECTORY, path.data(), &index);
        break;
    }
    case 9: {
        // 0 and -1 give invalid rates and 0 an invalid block size, all of which configure must
        // accept.
        const int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 0, -1};
        const int32_t sizes[] = {1, 64, 256, 1024, 0};
        inst.configure(rates[random() % std::size(rates)], sizes[random() % std::size(sizes)]);
        break;
    }
    case 10:
        inst.prepare(random() % 2 ? kSdkVersion : 2100);
        break;
    default: {
        const int32_t opcodes[] = {PLUGIN_GET_NUM_INPUTS, PLUGIN_GET_NUM_OUTPUTS, PLUGIN_GET_NUM_EVENT_INPUTS,
                                   PLUGIN_GET_NUM_EVENT_OUTPUTS, PLUGIN_GET_FLAGS, PLUGIN_START_PROCESSING,
                                   PLUGIN_STOP_PROCESSING, PLUGIN_STOP_PROCESSING_ARGS, PLUGIN_GET_PARAMETER_TABLE,
                                   PLUGIN_SUPPORTS_CHANNELS, PLUGIN_GET_INFO_PAIR, PLUGIN_FORWARD1, PLUGIN_FORWARD2,
                                   99, -1};
        // Zeroed 70000-byte answer space for any opcode, including the unknown 99 and -1.
        std::vector<uint8_t> answer(70000, 0);
        int32_t value = 0;
        inst.dispatch(opcodes[random() % std::size(opcodes)], answer.data(), &value);
        break;
    }
    }
}

}  // namespace

TEST(EngineBoundary, SeededRandomHostNeitherCrashesNorAllocatesInProcess)
{
    Library lib;
    ASSERT_TRUE(lib.loaded());
    TempFolder folder;
    const std::vector<std::string> paths = awkwardPaths(folder);
    // NUVA_RANDOM_HOST_SEED replays a given run; a non-numeric value parses as 0 under atoi.
    const uint32_t seed = std::getenv("NUVA_RANDOM_HOST_SEED") ? uint32_t(std::atoi(std::getenv("NUVA_RANDOM_HOST_SEED")))
                                                                 : 20261214u;
    std::mt19937 random(seed);
    uint64_t audioAllocations = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Instance>> instances;
        // Two instances share one library and take calls in random turns, so any state kept for
        // the whole library is exercised across them.
        for (int i = 0; i < 2; ++i) {
            instances.push_back(std::make_unique<Instance>(lib));
            ASSERT_NE(instances.back()->record, nullptr);
            instances.back()->host.call = quietHost;
        }
        // Declared after instances, so without the explicit clear below it would be destroyed
        // first at the end of the round; 250 calls push at most 250 blocks, within the 400
        // reserved.
        std::vector<std::vector<uint8_t>> blocks;
        blocks.reserve(400);
        for (int call = 0; call < 250; ++call)
            randomCall(*instances[random() % instances.size()], random, paths, blocks, audioAllocations);
        // Blocks outlive the instances that were given them.
        instances.clear();
    }
    // The seed is printed so a failing run can be repeated.
    EXPECT_EQ(audioAllocations, 0u) << "seed " << seed;
}
