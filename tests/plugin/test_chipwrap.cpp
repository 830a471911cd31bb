// The chip host as the engine sees it: sound, pitch, events and settings, driven through
// the loaded library only.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PluginTestHost.h"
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

// Program changes in a burst report more values than one block's outgoing list holds: the
// values that found it full go out with the next block, newest per parameter, so the engine
// ends with the program the instrument plays.
TEST_F(ChipWrapHost, ReportsThatFindTheListFullGoOutWithTheNextBlock)
{
    auto inst = make(48000.0, 256);
    inst->process(256);
    uint8_t message[36] = {};
    blockPut<int32_t>(message, 8, 0x10000 + 17);  // program changes on
    blockPut<double>(message, 28, 1.0);
    inst->dispatch(PLUGIN_MASTER_SETTING, message, nullptr);
    constexpr int kChanges = 60;
    std::vector<Event> burst;
    for (int i = 0; i < kChanges; ++i)
        burst.push_back(Event::midi(0xC0, uint8_t(i % 32), 0));
    constexpr int32_t kBankPatchA = zuro::kSynthParameterBase + 128;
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
