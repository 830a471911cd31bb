// The chip host as the engine sees it: sound, pitch, events and settings, driven through
// the loaded library only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "PluginTestHost.h"
#include "VNL/ParameterInfo.h"
#include "controller/PatchRecord.h"
#include "plugin/ChipWrap.h"

using namespace plugin_test;
using namespace varnel::EnginePluginSDK;

namespace {

constexpr double kMiddleC = 261.6255653;  // key 60 with A at 440 Hz
constexpr int32_t kRateId = zuro::kWrapperSettingBase + zuro::kSettingRateIndex;
constexpr int32_t kFineTuneId = zuro::kWrapperSettingBase + zuro::kSettingFineTune;
constexpr int32_t kFilterModeId = zuro::kWrapperSettingBase + zuro::kSettingFilterMode;
constexpr int32_t kQualityId = zuro::kWrapperSettingBase + zuro::kSettingResamplerQuality;

struct Take {
    std::vector<float> left, right;
};

class ChipWrapHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib.loaded()); }

    std::unique_ptr<Instance> make(double rate, int32_t block)
    {
        auto inst = std::make_unique<Instance>(lib);
        EXPECT_NE(inst->record, nullptr);
        inst->configure(rate, block);
        EXPECT_EQ(inst->prepare(), 1u);
        return inst;
    }

    // Plays key 60 for `on` seconds, releases it and renders `off` seconds more.
    Take playMiddleC(Instance& inst, double rate, double on = 0.5, double off = 1.0)
    {
        Take t;
        inst.run(on, rate, t.left, t.right, {Event::midi(0x90, 60, 100)});
        inst.run(off, rate, t.left, t.right, {Event::midi(0x80, 60, 0)});
        return t;
    }

    void expectMiddleC(const Take& t, double rate, double onSeconds = 0.5, double ratio = 1.0)
    {
        const size_t a = size_t(0.1 * rate), b = size_t(onSeconds * rate);
        const double f = zeroCrossingFrequency(t.left, a, b, rate);
        EXPECT_NEAR(f / (kMiddleC * ratio), 1.0, 0.006) << "at " << rate << " Hz: " << f;
        const double playing = rms(t.left, a, b);
        EXPECT_GT(playing, 0.01);
        // Released: the init voice dies away within the second after note-off.
        const double tail = rms(t.left, t.left.size() - size_t(0.2 * rate), t.left.size());
        EXPECT_LT(tail, playing * 0.01);
    }

    Library lib;
};

}  // namespace

TEST_F(ChipWrapHost, SilentWhenIdle)
{
    auto inst = make(48000.0, 256);
    Take t;
    inst->run(0.5, 48000.0, t.left, t.right);
    EXPECT_EQ(t.left.size(), 24064u);
    EXPECT_LT(peak(t.left), 1e-6f);
    EXPECT_LT(peak(t.right), 1e-6f);
}

TEST_F(ChipWrapHost, InitVoiceSoundsAtTheKeysPitchAndDecaysAtEveryHostRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        auto inst = make(rate, 256);
        const Take t = playMiddleC(*inst, rate);
        expectMiddleC(t, rate);
        // Both channels carry the voice.
        EXPECT_GT(rms(t.right, size_t(0.1 * rate), size_t(0.5 * rate)), 0.01);
    }
}

TEST_F(ChipWrapHost, BeforePrepareBlocksAreSilentAndEventsDropped)
{
    Instance inst(lib);
    inst.configure(48000.0, 256);
    std::vector<float> left;
    const std::vector<Event> out = inst.process(256, {Event::midi(0x90, 60, 100), Event::parameter(kRateId, 1.0f)},
                                                &left);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(peak(left), 0.0f);
    // The dropped note does not sound once the instance is prepared.
    EXPECT_EQ(inst.prepare(), 1u);
    Take t;
    inst.run(0.3, 48000.0, t.left, t.right);
    EXPECT_LT(peak(t.left), 1e-6f);
}

TEST_F(ChipWrapHost, EventsAreEchoedAndRateChangesAnnounced)
{
    auto inst = make(48000.0, 256);
    inst->process(256);  // what prepare announced
    const std::vector<Event> in = {Event::midi(0x90, 64, 90, 5), Event::parameter(kRateId, 1.0f, 130)};
    const std::vector<Event> out = inst->process(256, in);
    ASSERT_GE(out.size(), 3u);
    // Echoes first, in order, at offsets rounded down to four frames.
    EXPECT_EQ(std::memcmp(out[0].bytes, in[0].bytes, 28), 0);
    EXPECT_EQ(out[0].offset(), 4u);
    EXPECT_EQ(out[1].id(), kRateId);
    EXPECT_EQ(out[1].offset(), 128u);
    // Then the new render rate: chip rate of index 1 over the divider.
    const Event& rate = out.back();
    EXPECT_EQ(rate.kind(), 176);
    EXPECT_EQ(rate.id(), zuro::kRenderRateId);
    EXPECT_FLOAT_EQ(rate.value(), float(9426500.0 / 12.0));
}

TEST_F(ChipWrapHost, SettingsThroughParameterEvents)
{
    struct Case {
        const char* name;
        std::vector<Event> events;
        double renderRate;  // 0: no rate announcement expected
    };
    const double base = 589156.25 / 12.0;
    const std::vector<Case> cases = {
        {"rate index 1.7 truncates to 1", {Event::parameter(kRateId, 1.7f)}, 9426500.0 / 12.0},
        {"rate index 2", {Event::parameter(kRateId, 2.0f)}, 8200000.0 / 12.0},
        {"rate index 3 is ignored", {Event::parameter(kRateId, 3.0f)}, 0.0},
        {"rate index -1 is ignored", {Event::parameter(kRateId, -1.0f)}, 0.0},
        {"fine tune 50 cents", {Event::parameter(kFineTuneId, 50.0f)}, base * std::exp2(50.0 / 1200.0)},
        {"fine tune is clamped", {Event::parameter(kFineTuneId, 5000.0f)}, base * std::exp2(100.0 / 1200.0)},
        {"quality 2.5 rounds to 3 and rebuilds", {Event::parameter(kQualityId, 2.5f)}, base},
        {"quality 11 is ignored", {Event::parameter(kQualityId, 11.0f)}, 0.0},
        {"unchanged quality does nothing", {Event::parameter(kQualityId, 0.0f)}, 0.0},
        {"render rate is output only", {Event::parameter(zuro::kRenderRateId, 1000.0f)}, 0.0},
        {"filter mode", {Event::parameter(kFilterModeId, 2.0f)}, 0.0},
    };
    for (const Case& c : cases) {
        auto inst = make(48000.0, 256);
        inst->process(256);
        const std::vector<Event> out = inst->process(256, c.events);
        size_t announcements = 0;
        for (const Event& e : out) {
            if (e.id() == zuro::kRenderRateId && e.kind() == 176 && e.offset() == 0 && e.value() != 1000.0f) {
                ++announcements;
                EXPECT_NEAR(e.value(), c.renderRate, c.renderRate * 1e-6) << c.name;
            }
        }
        EXPECT_EQ(announcements, c.renderRate > 0.0 ? 1u : 0u) << c.name;
    }
}

TEST_F(ChipWrapHost, NoteKeepsItsPitchAfterRateAndQualityChanges)
{
    const double rate = 48000.0;
    auto inst = make(rate, 256);
    inst->process(256, {Event::parameter(kRateId, 1.0f), Event::parameter(kQualityId, 10.0f)});
    expectMiddleC(playMiddleC(*inst, rate), rate);
    // Rate index 2 clocks the chips at 8.2 MHz: the voice follows the slower clock.
    inst->process(256, {Event::parameter(kRateId, 2.0f), Event::parameter(kQualityId, 0.0f)});
    expectMiddleC(playMiddleC(*inst, rate), rate, 0.5, 8200000.0 / 9426500.0);
}

TEST_F(ChipWrapHost, FineTuneMovesThePitch)
{
    const double rate = 48000.0;
    auto inst = make(rate, 256);
    inst->process(256, {Event::parameter(kFineTuneId, 100.0f)});
    expectMiddleC(playMiddleC(*inst, rate), rate, 0.5, std::exp2(100.0 / 1200.0));
}

TEST_F(ChipWrapHost, AudioSurvivesRepeatedPreparesAndConfigurationChanges)
{
    auto inst = make(44100.0, 256);
    inst->configure(96000.0, 1024);
    EXPECT_EQ(inst->prepare(), 1u);
    expectMiddleC(playMiddleC(*inst, 96000.0), 96000.0);
    // A new configuration without a new prepare re-rates the resampler.
    inst->configure(44100.0, 64);
    Take settle;
    inst->run(1.0, 44100.0, settle.left, settle.right);
    expectMiddleC(playMiddleC(*inst, 44100.0), 44100.0);
}

TEST_F(ChipWrapHost, OddBlockSizesAndRatesRenderWithoutOverrun)
{
    for (auto [rate, block] : std::vector<std::pair<double, int32_t>>{
             {8000.0, 1}, {8000.0, 4096}, {44100.0, 37}, {192000.0, 8192}, {22050.0, 255}}) {
        auto inst = make(rate, block);
        inst->process(block, {Event::parameter(kRateId, 1.0f), Event::parameter(kQualityId, 10.0f)});
        Take t;
        inst->run(0.3, rate, t.left, t.right, {Event::midi(0x90, 72, 100)});
        EXPECT_GT(rms(t.left, t.left.size() / 2, t.left.size()), 0.005) << rate << "/" << block;
    }
}

TEST_F(ChipWrapHost, MisplacedEventsSilenceTheBlock)
{
    auto inst = make(48000.0, 256);
    Take t;
    inst->run(0.2, 48000.0, t.left, t.right, {Event::midi(0x90, 60, 100)});
    ASSERT_GT(rms(t.left, t.left.size() - 256, t.left.size()), 0.01);
    // Out of order, and beyond the block: nothing renders and nothing is routed or echoed.
    for (const std::vector<Event>& events :
         {std::vector<Event>{Event::parameter(kRateId, 1.0f, 100), Event::parameter(kRateId, 2.0f, 50)},
          std::vector<Event>{Event::parameter(kRateId, 1.0f, 300)}}) {
        std::vector<float> left;
        const std::vector<Event> out = inst->process(256, events, &left);
        EXPECT_LT(peak(left), 0.05f);  // only the DC blocker's decay of the last block remains
        for (const Event& e : out)
            EXPECT_NE(e.id(), zuro::kRenderRateId);
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(ChipWrapHost, AtMost2048EventsGoOut)
{
    auto inst = make(48000.0, 256);
    inst->process(256);
    std::vector<Event> many(3000, Event::parameter(300, 0.5f, 16));
    const std::vector<Event> out = inst->process(256, many);
    EXPECT_EQ(out.size(), 2048u);
    const std::vector<Event> next = inst->process(256);
    EXPECT_TRUE(next.empty());
}

namespace {

constexpr int32_t kBankPatchA = zuro::kSynthParameterBase + 128;
constexpr int32_t kBankPatchB = zuro::kSynthParameterBase + 192;
constexpr int16_t kEngineTag = 0x5E;  // the engine's mark on its own events, so it knows their echoes

Event fromEngine(Event e)
{
    blockPut<int16_t>(e.bytes, 16, kEngineTag);
    return e;
}

// What the engine holds as the instrument's values: what it sent itself, then every report
// in the order the outgoing lists bring them. An engine that takes the echo of its own value
// as its place among the reports (echoes set) lets a report before the echo give way to it.
struct EngineView {
    std::map<int32_t, float> values;
    bool echoes = false;

    void send(const std::vector<Event>& events)
    {
        for (const Event& e : events)
            if (e.kind() == 176)
                values[e.id()] = e.value();
    }
    void read(const std::vector<Event>& out)
    {
        for (const Event& e : out)
            if (e.kind() == 176 && (echoes || blockGet<int16_t>(e.bytes, 16) != kEngineTag))
                values[e.id()] = e.value();
    }
};

int32_t idNamed(Instance& inst, const char* name)
{
    const ParameterInfo* table = nullptr;
    int32_t count = 0;
    inst.dispatch(PLUGIN_GET_PARAMETER_TABLE, &table, &count);
    for (int32_t id = 0; table != nullptr && id < count; ++id)
        if (table[id].name != nullptr && std::strcmp(table[id].name, name) == 0)
            return id;
    return -1;
}

void setMaster(Instance& inst, int32_t id, double value)
{
    uint8_t message[36] = {};
    blockPut<int32_t>(message, 8, id);
    blockPut<double>(message, 28, value);
    inst.dispatch(PLUGIN_MASTER_SETTING, message, nullptr);
}

using Sysex = std::vector<uint8_t>;

// An instance whose bank 0 holds init voices, voice 2 a fifth up, with program changes on.
// The bank and text blocks stay registered with it.
struct BankedInstance {
    std::unique_ptr<Instance> inst;
    Sysex bank = Sysex(size_t(kBankBlockSize), 0);
    Sysex text = Sysex(32 + 32256, 0);
    int32_t transposeA = -1;

    void setUp(std::unique_ptr<Instance> made)
    {
        inst = std::move(made);
        PatchRecord voices[kBankSlots];
        for (PatchRecord& p : voices) {
            p.clear();
            initVoice(p);
        }
        voices[2].transpose = 24 + 7;
        blockPut<int32_t>(bank.data(), 0, 0x5158);
        blockPut<int32_t>(text.data(), 0, 0x7E87);
        ASSERT_EQ(inst->sharedBlock(bank.data(), 0, 0), 1);
        ASSERT_TRUE(writeBankBlock(voices, bank.data()));
        ASSERT_EQ(inst->sharedBlock(bank.data(), 0, 1), 1);
        ASSERT_EQ(inst->sharedBlock(text.data(), 0, 0), 1);
        setMaster(*inst, 0x10000 + 17, 1.0);  // program changes on
        transposeA = idNamed(*inst, "A:Pch Transpose");
        ASSERT_GE(transposeA, 0);
    }
};

}  // namespace

// Program changes in a burst report more values than one block's outgoing list holds: the
// values that found it full go out with the next block, newest per parameter, so the engine
// ends with the program the instrument plays.
TEST_F(ChipWrapHost, ReportsThatFindTheListFullGoOutWithTheNextBlock)
{
    auto inst = make(48000.0, 256);
    inst->process(256);
    setMaster(*inst, 0x10000 + 17, 1.0);  // program changes on
    constexpr int kChanges = 60;
    std::vector<Event> burst;
    for (int i = 0; i < kChanges; ++i)
        burst.push_back(Event::midi(0xC0, uint8_t(i % 32), 0));
    float reported = -1.0f;
    size_t reports = 0;
    auto collect = [&](const std::vector<Event>& out) {
        for (const Event& e : out) {
            if (e.kind() == 176 && e.id() == kBankPatchA) {
                reported = e.value();
                ++reports;
            }
        }
    };
    const std::vector<Event> full = inst->process(256, burst);
    EXPECT_EQ(full.size(), 2048u);
    collect(full);
    for (int block = 0; block < 3; ++block)
        collect(inst->process(256));
    EXPECT_EQ(reported, float((kChanges - 1) % 32)) << reports << " reports of the bank patch";
}

// A report kept from a full list goes out only while it is still the newest word on its
// parameter. After a burst of program changes that ends at 27, voice 2 chosen by the
// engine (between blocks, later in a block, while stopped), by a state load or by the
// instrument itself stays voice 2 for the engine, and the instrument plays it.
TEST_F(ChipWrapHost, KeptReportsNeverGoOutOverANewerValue)
{
    struct Route {
        const char* name;
        float bankPatchB;        // what layer B then holds
        bool makesOlderReports;  // the route itself reports other bank patches before 2
        // Brings voice 2 back after the burst; the outgoing lists from then until the
        // first block that renders, read into the view.
        std::function<std::vector<Event>(Instance&, EngineView&, Sysex&, Sysex&, const std::vector<Event>&)> run;
    };
    auto block = [](Instance& inst, EngineView& view, const std::vector<Event>& in, int32_t frames = 256) {
        view.send(in);
        const std::vector<Event> out = inst.process(frames, in);
        view.read(out);
        return out;
    };
    auto join = [](std::vector<Event> a, const std::vector<Event>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Route> routes = {
        {"the engine's value between blocks", 27.0f, false,
         [&](Instance& inst, EngineView& view, Sysex&, Sysex&, const std::vector<Event>&) {
             return block(inst, view, {fromEngine(Event::parameter(kBankPatchA, 2.0f))});
         }},
        {"the engine's value later in the next block", 27.0f, false,
         [&](Instance& inst, EngineView& view, Sysex&, Sysex&, const std::vector<Event>&) {
             return block(inst, view, {fromEngine(Event::parameter(kBankPatchA, 2.0f, 128))});
         }},
        {"the engine's value while stopped, before a start", 27.0f, false,
         [&](Instance& inst, EngineView& view, Sysex&, Sysex&, const std::vector<Event>&) {
             inst.dispatch(PLUGIN_STOP_PROCESSING, nullptr, nullptr);
             const std::vector<Event> flush = block(inst, view, {fromEngine(Event::parameter(kBankPatchA, 2.0f))}, 0);
             inst.dispatch(PLUGIN_START_PROCESSING, nullptr, nullptr);
             return join(flush, block(inst, view, {}));
         }},
        {"a state saved with voice 2, loaded", 0.0f, false,
         [&](Instance& inst, EngineView& view, Sysex& bank, Sysex&, const std::vector<Event>& state) {
             EXPECT_EQ(inst.sharedBlock(bank.data(), 0, 1), 1);
             const std::vector<Event> flush = block(inst, view, state, 0);
             return join(flush, block(inst, view, {}));
         }},
        {"voice 2 selected through the bank's text block", 27.0f, false,
         [&](Instance& inst, EngineView& view, Sysex&, Sysex& text, const std::vector<Event>&) {
             EXPECT_EQ(inst.sharedBlock(text.data(), 0, 1, 0x10002), 1);
             return block(inst, view, {});
         }},
        {"a burst through the MIDI input between blocks, ending at 2", 2.0f, true,
         [&](Instance& inst, EngineView& view, Sysex&, Sysex&, const std::vector<Event>&) {
             setMaster(inst, 0x10000 + 2, 1.0);  // MIDI input on
             for (int i = 0; i < 60; ++i) {
                 uint8_t message[48] = {};
                 message[40] = 0xC0;
                 message[41] = uint8_t((i + 7) % 32);
                 inst.dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
             }
             // The reports queued meanwhile fill the first list; the kept ones follow them.
             return join(block(inst, view, {}), block(inst, view, {}));
         }},
    };

    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        EngineView view;
        BankedInstance banked;
        ASSERT_NO_FATAL_FAILURE(banked.setUp(make(48000.0, 256)));
        Instance* inst = banked.inst.get();
        Sysex& bank = banked.bank;
        Sysex& text = banked.text;
        const int32_t transposeA = banked.transposeA;
        view.read(inst->process(256));

        // Voices 2 and 0, saved as the engine sees them.
        block(*inst, view,
              {fromEngine(Event::parameter(kBankPatchA, 2.0f)), fromEngine(Event::parameter(kBankPatchB, 0.0f))});
        block(*inst, view, {});
        ASSERT_EQ(view.values[transposeA], 7.0f);
        std::vector<Event> state;
        for (const auto& [id, value] : view.values)
            if (id != zuro::kRenderRateId)
                state.push_back(fromEngine(Event::parameter(id, value)));

        // The burst fills the list: what did not fit is kept, the last bank patch 27 among it.
        std::vector<Event> burst;
        for (int i = 0; i < 60; ++i)
            burst.push_back(Event::midi(0xC0, uint8_t(i % 32), 0));
        ASSERT_EQ(block(*inst, view, burst).size(), 2048u);

        const std::vector<Event> lists = route.run(*inst, view, bank, text, state);
        for (const Event& e : lists) {
            if (!route.makesOlderReports && e.kind() == 176 && e.id() == kBankPatchA &&
                blockGet<int16_t>(e.bytes, 16) != kEngineTag) {
                EXPECT_EQ(e.value(), 2.0f) << "an older bank patch went out after voice 2 was chosen";
            }
        }
        EXPECT_EQ(view.values[kBankPatchA], 2.0f);
        // Later blocks bring what is still true and nothing older.
        for (int i = 0; i < 3; ++i)
            block(*inst, view, {});
        EXPECT_EQ(view.values[kBankPatchA], 2.0f);
        EXPECT_EQ(view.values[transposeA], 7.0f);
        EXPECT_EQ(view.values[kBankPatchB], route.bankPatchB);

        // The instrument plays voice 2.
        Take t;
        inst->run(0.5, 48000.0, t.left, t.right, {Event::midi(0x90, 60, 100)});
        const double f = zeroCrossingFrequency(t.left, 4800, 24000, 48000.0);
        EXPECT_NEAR(f / (kMiddleC * std::exp2(7.0 / 12.0)), 1.0, 0.006) << f;
    }
}

// Program changes, the last to 9, early in a block or through the MIDI input just before
// it, and the engine's own bank patch 2 later in the block: the engine ends on 2 and the
// instrument on voice 2, however many program changes there were. Enough of them fill the
// outgoing list before the engine's value arrives; its echo still goes out, after every
// report of the parameter made before it, and the voice's reports that did not fit follow
// in later lists.
TEST_F(ChipWrapHost, TheEchoOfTheEnginesValueOutranksTheInstrumentsReports)
{
    const std::pair<int, bool> cases[] = {{1, false}, {5, false}, {6, false}, {60, false},
                                          {1, true},  {5, true},  {6, true},  {60, true}};
    for (const auto& [changes, throughMidiInput] : cases) {
        SCOPED_TRACE(std::to_string(changes) + " program changes" + (throughMidiInput ? " through the MIDI input" : ""));
        BankedInstance banked;
        ASSERT_NO_FATAL_FAILURE(banked.setUp(make(48000.0, 256)));
        Instance& inst = *banked.inst;
        EngineView view;
        view.echoes = true;
        view.read(inst.process(256));

        std::vector<Event> in;
        setMaster(inst, 0x10000 + 2, 1.0);  // MIDI input on
        for (int i = 0; i < changes; ++i) {
            const uint8_t program = uint8_t((9 - changes + 1 + i) & 31);
            if (!throughMidiInput) {
                in.push_back(Event::midi(0xC0, program, 0, uint32_t(i)));
                continue;
            }
            uint8_t message[48] = {};
            message[40] = 0xC0;
            message[41] = program;
            inst.dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
        }
        in.push_back(fromEngine(Event::parameter(kBankPatchA, 2.0f, 200)));
        const std::vector<Event> out = inst.process(256, in);
        size_t echoes = 0;
        for (const Event& e : out)
            echoes += e.kind() == 176 && e.id() == kBankPatchA && blockGet<int16_t>(e.bytes, 16) == kEngineTag;
        EXPECT_EQ(echoes, 1u) << "the echo of the engine's value";
        view.read(out);
        for (int i = 0; i < 3; ++i)
            view.read(inst.process(256));
        EXPECT_EQ(view.values[kBankPatchA], 2.0f);
        EXPECT_EQ(view.values[banked.transposeA], 7.0f);
    }
}

// Program changes through the MIDI input between blocks, the last to 27, then a block of
// events whose echoes need the room the waiting reports take: the reports that give way
// join the kept ones without overwriting a newer kept value of their parameter, and none
// is lost, so the engine ends on 27 in both layers whatever the block's length.
TEST_F(ChipWrapHost, ReportsGivingWayToEchoesNeverReplaceNewerKeptValues)
{
    struct Case {
        int changes;
        size_t events;
    };
    // 60 changes report more than one list holds (the newest are kept already); 5 fit in
    // it, so only giving way keeps them.
    const Case cases[] = {{60, 0}, {60, 1}, {60, 2100}, {5, 0}, {5, 2100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.changes) + " program changes, then a block of " + std::to_string(c.events) +
                     " events");
        BankedInstance banked;
        ASSERT_NO_FATAL_FAILURE(banked.setUp(make(48000.0, 256)));
        Instance& inst = *banked.inst;
        EngineView view;
        view.read(inst.process(256));

        setMaster(inst, 0x10000 + 2, 1.0);  // MIDI input on
        for (int i = 0; i < c.changes; ++i) {
            uint8_t message[48] = {};
            message[40] = 0xC0;
            message[41] = uint8_t((27 - c.changes + 1 + i) & 31);
            inst.dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
        }
        // Events of an id the routing ignores: only their echoes matter here.
        const std::vector<Event> in(c.events, fromEngine(Event::parameter(300, 0.5f, 16)));
        view.read(inst.process(256, in));
        for (int i = 0; i < 4; ++i)
            view.read(inst.process(256));
        EXPECT_EQ(view.values[kBankPatchA], 27.0f);
        EXPECT_EQ(view.values[kBankPatchB], 27.0f);
    }
}

TEST_F(ChipWrapHost, PitchBendAndShortMessageKinds)
{
    const double rate = 48000.0;
    auto inst = make(rate, 256);
    // A kind carrying a note-on status plays like raw MIDI; bend +1 raises it two semitones.
    Event note = Event::parameter(60, 100.0f / 127.0f);
    blockPut<int32_t>(note.bytes, 0, 0x90);
    Take t;
    inst->run(0.5, rate, t.left, t.right, {Event::parameter(zuro::kPitchBendId, 1.0f), note});
    const double f = zeroCrossingFrequency(t.left, size_t(0.1 * rate), size_t(0.5 * rate), rate);
    EXPECT_GT(f, kMiddleC * 1.05);
    EXPECT_GT(rms(t.left, size_t(0.1 * rate), size_t(0.5 * rate)), 0.01);
}

TEST_F(ChipWrapHost, MidiInputOpcodeTakesShortMessagesAndSysex)
{
    auto inst = make(48000.0, 256);
    uint8_t message[48] = {};
    message[40] = 0x90;
    message[41] = 60;
    message[42] = 100;
    inst->dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
    message[40] = 0xF8;  // system messages are ignored
    inst->dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
    const uint8_t sysex[] = {0xF0, 0x43, 0x10, 0x01, 0x1B, 0x01, 0xF7};
    blockPut<int64_t>(message, 8, 1);
    blockPut<uint64_t>(message, 16, sizeof sysex);
    blockPut<const uint8_t*>(message, 32, sysex);
    inst->dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
    blockPut<const uint8_t*>(message, 32, nullptr);  // SysEx without data is ignored
    inst->dispatch(PLUGIN_MIDI_EVENT, message, nullptr);
    Take t;
    inst->run(0.2, 48000.0, t.left, t.right);
    EXPECT_EQ(t.left.size(), 9728u);
}

TEST_F(ChipWrapHost, MasterSettingsAreDelivered)
{
    auto inst = make(48000.0, 256);
    for (int32_t id : {1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 0x10000, 0x10005, 0x20000, -5}) {
        uint8_t message[36] = {};
        blockPut<int32_t>(message, 8, id);
        blockPut<int64_t>(message, 12, 0);
        blockPut<double>(message, 28, -1.0);
        inst->dispatch(PLUGIN_MASTER_SETTING, message, nullptr);
    }
    // The instance still plays its note afterwards.
    expectMiddleC(playMiddleC(*inst, 48000.0), 48000.0);
}

TEST_F(ChipWrapHost, EventOnlyBlocksNeedATransportForRawMidi)
{
    const double rate = 48000.0;
    uint8_t transport[48] = {};
    blockPut<double>(transport, 24, 4.0);   // song position, quarters
    blockPut<double>(transport, 32, 120.0); // tempo
    blockPut<double>(transport, 40, 4.0);   // bar start
    for (bool withTransport : {false, true}) {
        auto inst = make(rate, 256);
        // A block of no frames: without a transport its raw MIDI is dropped; with one it is
        // delivered after the block's parameter events.
        const std::vector<Event> out =
            inst->process(0, {Event::midi(0x90, 60, 100)}, nullptr, nullptr, withTransport ? transport : nullptr);
        EXPECT_FALSE(out.empty());  // echoed either way
        Take t;
        inst->run(0.3, rate, t.left, t.right);
        const double level = rms(t.left, t.left.size() / 2, t.left.size());
        if (withTransport)
            EXPECT_GT(level, 0.01);
        else
            EXPECT_LT(level, 1e-6);
    }
}
