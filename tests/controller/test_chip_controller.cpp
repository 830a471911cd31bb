/*
 * Tests ChipController's render loop and state, its ownership of a hardware hook, and the register
 * write path from voice logic into emulators. renderEmulators cuts each request into stretches at
 * due timers: a timer's tick runs between stretches and returns the number of frames until it is
 * due again, and every enabled emulator renders each stretch into the next part of the caller's
 * buffers. RecordingChip logs renders and register writes in order, and the scripted timers write
 * a register on every tick, so the log shows where each tick landed relative to the rendered
 * frames. Other tests cover media commands, activity counting, hook replacement,
 * EmulatorRegisterPath routing, and one real emulator played in tune through DX7VoiceLogic.
 */
#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipController.h"
#include "controller/DX7Tables.h"
#include "controller/DX7VoiceLogic.h"
#include "controller/ChipHWHook.h"
#include "controller/EmulatorRegisterPath.h"

#include "RecordingChip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

// initInstrument does nothing here, so tests see only the work they trigger.
class TestController : public ChipController {
public:
    using ChipController::ChipController;
    void initInstrument() override {}
};

// A timer with a fixed list of delays; writes a register on its emulator at every tick so
// the log shows where its work landed.
class ScriptedTimer : public varnel::QuantumTimer {
public:
    // With no chip given, ticks only count and return delays, leaving no entries in any log.
    ScriptedTimer(std::vector<int64_t> delays, RecordingChip* chip = nullptr) : script(std::move(delays)), target(chip) {}
    int64_t tick(double) override
    {
        if (target)
            target->writeRegister(ChipPort::kEgsVoiceAmpMod, static_cast<uint8_t>(ticks), ChipPort::kEnvelopeChip);
        // Returns the script in order and then repeats its last entry: with {100, 60, 1000} the
        // fourth tick still returns 1000.
        int64_t d = script[std::min(ticks, script.size() - 1)];
        ++ticks;
        return d;
    }
    std::vector<int64_t> script;
    RecordingChip* target;
    size_t ticks = 0;
};

// 372.5 steps per second of output frames, with the rounding error carried forward.
class CarryTimer : public varnel::QuantumTimer {
public:
    explicit CarryTimer(RecordingChip* chip) : target(chip) {}
    int64_t tick(double rate) override
    {
        target->writeRegister(ChipPort::kEgsAmpModAll, 0, ChipPort::kEnvelopeChip);
        // Frames per step is rate / 372.5, plus what earlier rounding left over; at rate 49096.35
        // that is 131.80.
        double x = rate / 372.5 + carry;
        // Rounds to the nearest frame, so the carry lies between -0.5 and 0.5: 131.80 gives 132
        // with carry -0.20, then 131.60 gives 132 with carry -0.40, then 131.41 gives 131 with
        // carry 0.41.
        double n = std::floor(x + 0.5);
        carry = x - n;
        delays.push_back(static_cast<int64_t>(n));
        return static_cast<int64_t>(n);
    }
    RecordingChip* target;
    double carry = 0.0;
    std::vector<int64_t> delays;
};

struct Fixture {
    // The controller is built with a pointer to the still-empty vector; the emulators assigned
    // below reach it through that pointer.
    Fixture() : controller(&emulators, nullptr)
    {
        emulators = {&chip0, &chip1};
        controller.enableEmulator(0, true);
        controller.enableEmulator(1, true);
    }
    void render(int32_t frames)
    {
        // Negative frame counts give empty buffers instead of a huge unsigned size.
        left.assign(static_cast<size_t>(std::max(frames, 0)), 0);
        right.assign(left.size(), 0);
        int32_t* buffers[2] = {left.data(), right.data()};
        controller.renderEmulators(buffers, 2, frames);
        EXPECT_EQ(buffers[0], left.data()); // the caller's pointers are left alone
    }
    RecordingChip chip0, chip1;
    std::vector<ChipEmu*> emulators;
    TestController controller;
    std::vector<int32_t> left, right;
};

} // namespace

TEST(RenderEmulators, NothingForNoFrames)
{
    Fixture f;
    f.render(0);
    // Neither zero nor negative frame counts render anything or move getNow.
    f.render(-3);
    EXPECT_TRUE(f.chip0.log.empty());
    EXPECT_EQ(f.controller.getNow(), 0u);
}

TEST(RenderEmulators, WithoutTimersEachEnabledEmulatorRendersOnce)
{
    Fixture f;
    f.chip1.mark = 10;
    f.render(300);
    EXPECT_EQ(f.chip0.renders(), (std::vector<uint64_t>{300}));
    EXPECT_EQ(f.chip1.renders(), (std::vector<uint64_t>{300}));
    EXPECT_EQ(f.left[299], 11);
    // With no timers, getNow advances by exactly the frames requested.
    EXPECT_EQ(f.controller.getNow(), 300u);

    f.controller.enableEmulator(1, false);
    f.render(50);
    // A disabled emulator gets no render call at all, while the enabled one keeps rendering.
    EXPECT_EQ(f.chip1.renders().size(), 1u); // skipped, not rendered silently
    EXPECT_EQ(f.left[0], 1);
    EXPECT_EQ(f.chip0.renders().size(), 2u);
}

TEST(RenderEmulators, StretchesAreCutAtDueTimers)
{
    Fixture f;
    ScriptedTimer timer({100, 60, 1000}, &f.chip0);
    f.controller.addTimer(&timer, 7); // ticks once at once
    EXPECT_EQ(timer.ticks, 1u);
    f.chip0.log.clear();

    f.render(256);
    // The tick at add time returned 100, so the first stretch ends at frame 100; that tick returns
    // 60, cutting again at 160, and the 1000 after it lies past the end, leaving 96 frames.
    EXPECT_EQ(f.chip0.renders(), (std::vector<uint64_t>{100, 60, 96}));
    EXPECT_EQ(f.chip1.renders(), (std::vector<uint64_t>{100, 60, 96}));
    // The timer's work lands exactly between the stretches, before the next is rendered.
    ASSERT_EQ(f.chip0.log.size(), 5u);
    EXPECT_EQ(f.chip0.log[1].kind, RecordingChip::Event::Write);
    EXPECT_EQ(f.chip0.log[3].kind, RecordingChip::Event::Write);
    // Each stretch goes to the frames after the previous one.
    EXPECT_EQ(f.chip0.log[2].left, f.left.data() + 100);
    EXPECT_EQ(f.chip0.log[4].right, f.right.data() + 160);
    // Checks that, across the three stretches, no frame is skipped or rendered twice.
    EXPECT_EQ(std::accumulate(f.left.begin(), f.left.end(), 0), 2 * 256);

    // Due exactly at the end of a request: fires at the start of the next one.
    ScriptedTimer edge({44, 1000});
    f.controller.removeTimer(&timer);
    f.controller.addTimer(&edge, 1);
    f.render(44);
    EXPECT_EQ(edge.ticks, 1u);
    f.render(10);
    EXPECT_EQ(edge.ticks, 2u);
}

TEST(RenderEmulators, ControlRateTimerCarriesTheFraction)
{
    Fixture f;
    CarryTimer timer(&f.chip0);
    // The first rate is what the timer receives: 589156.25 / 12 is about 49096.35, or 131.80
    // frames per step.
    f.controller.setSampleRates(0, 589156.25 / 12, 589156.25);
    f.controller.addTimer(&timer, 0);
    f.chip0.log.clear();
    uint64_t total = 0;
    // Each tick sits at the sum of the delays returned before it, so 746 recorded delays mean the
    // first 745 steps have all been rendered.
    while (timer.delays.size() < 746) {
        f.render(256);
        total += 256;
    }
    std::vector<int64_t> first(timer.delays.begin(), timer.delays.begin() + 745);
    for (int64_t d : first)
        ASSERT_TRUE(d == 131 || d == 132) << d;
    // 745 steps of 131.80 frames come to about 98192.7; the carried fraction keeps the total at
    // 98193 instead of letting it drift by up to half a frame per step.
    EXPECT_EQ(std::accumulate(first.begin(), first.end(), int64_t{0}), 98193);

    // Every tick's write sits exactly at the frame its delay asked for.
    std::vector<uint64_t> tickFrames;
    uint64_t frame = 0;
    // The log was cleared after the tick at add time, so the i-th write here sits at the sum of
    // delays 0 through i.
    for (const auto& e : f.chip0.log) {
        if (e.kind == RecordingChip::Event::Render)
            frame += e.frames;
        else
            tickFrames.push_back(frame);
    }
    ASSERT_GE(tickFrames.size(), 745u);
    uint64_t due = 0;
    for (size_t i = 0; i < 745; ++i) {
        due += static_cast<uint64_t>(timer.delays[i]);
        ASSERT_EQ(tickFrames[i], due) << "tick " << i;
    }
    // All frames requested were rendered, none lost at the tick boundaries.
    EXPECT_EQ(frame, total);
}

TEST(RenderEmulators, TimerThatNeverWaitsDoesNotStallRendering)
{
    Fixture f;
    ScriptedTimer stuck({0});
    // This timer always returns 0, so it is due again at every point it fires.
    f.controller.addTimer(&stuck, 3);
    f.render(256);
    f.render(256);
    uint64_t rendered = 0;
    for (uint64_t n : f.chip0.renders())
        rendered += n;
    EXPECT_EQ(rendered, 512u);
    EXPECT_EQ(f.controller.getNow(), 512u);
    EXPECT_GT(stuck.ticks, 1u);
    // Each call fires the stuck timer only a bounded number of times instead of looping forever.
    EXPECT_LE(stuck.ticks, 2u * (ChipController::kMaxZeroStretches + 2));

    // A well-behaved timer queued beside it still fires on time.
    Fixture g;
    ScriptedTimer steady({64}, &g.chip0);
    g.controller.addTimer(&stuck, 3);
    g.controller.addTimer(&steady, 4);
    g.render(256);
    EXPECT_EQ(steady.ticks, 4u); // at frames 0, 64, 128 and 192; 256 is the end: next call
    g.render(1);
    EXPECT_EQ(steady.ticks, 5u);
    EXPECT_EQ(g.controller.getNow(), 257u);
}

TEST(RenderEmulators, NextChunkLengthFiresTimersUntilAStretchRemains)
{
    Fixture f;
    ScriptedTimer a({0, 30}), b({0, 40});
    f.controller.addTimer(&a, 1); // due now
    f.controller.addTimer(&b, 2); // due now, after a
    // Adding each timer ticked it once, and both returned 0; this call fires a again, which
    // returns 30, then b, which returns 40, and the chunk is the smallest of 30, 40 and 100.
    EXPECT_EQ(f.controller.nextChunkLength(100), 30u);
    EXPECT_EQ(a.ticks, 2u);
    EXPECT_EQ(b.ticks, 2u);
    // A zero-frame request gives a zero-length chunk.
    EXPECT_EQ(f.controller.nextChunkLength(0), 0u);
}

TEST(ChipControllerState, TransportAndMediaCommands)
{
    Fixture f;
    ChipController& c = f.controller;
    VSQ::SyncProvider& sync = c;
    EXPECT_FLOAT_EQ(sync.getTempo(), 120.0f);
    // Defaults are 120 for tempo and 125 for free tempo.
    EXPECT_FLOAT_EQ(sync.getFreeTempo(), 125.0f);

    // A tempo of 0 is ignored and the previous tempo stays.
    c.mediaCommand(kMediaTempo, 0.0);
    EXPECT_FLOAT_EQ(c.tempo(), 120.0f);
    c.mediaCommand(kMediaTempo, 98.5);
    c.mediaCommand(kMediaSongPosition, -3.0);
    c.mediaCommand(kMediaBarStart, 16.0);
    EXPECT_FLOAT_EQ(sync.getTempo(), 98.5f);
    EXPECT_FLOAT_EQ(sync.getSongPosition(), -3.0f);
    EXPECT_FLOAT_EQ(sync.getBarPosition(), 16.0f);
    EXPECT_DOUBLE_EQ(c.queryValue(kMediaTempo), 98.5);
    EXPECT_DOUBLE_EQ(c.queryValue(kMediaPlaybackSpeed), 1.0);
    EXPECT_DOUBLE_EQ(c.queryValue(18), 0.0);  // values without a query read 0
    EXPECT_DOUBLE_EQ(c.queryValue(7), 0.0);

    // Zero ticks per beat gives 24, and 96.7 is cut to 96.
    c.mediaCommand(kMediaTicksPerBeat, 0.0);
    EXPECT_EQ(c.ticksPerBeat(), 24);
    c.mediaCommand(kMediaTicksPerBeat, 96.7);
    EXPECT_EQ(c.ticksPerBeat(), 96);
    c.mediaCommand(kMediaChannelMask, 1e30); // saturates instead of overflowing
    EXPECT_EQ(c.channelMask(), INT32_MAX);
    c.mediaCommand(kMediaChannelMask, std::nan(""));
    EXPECT_EQ(c.channelMask(), 0);
    c.mediaCommand(42, 1.0); // no such command: nothing

    // A value of 1 turns auto-advance off, while queryValue returns the value as it was set.
    EXPECT_DOUBLE_EQ(c.queryValue(kMediaAutoAdvance), 0.0);
    c.mediaCommand(kMediaAutoAdvance, 1.0);
    EXPECT_FALSE(c.autoAdvance());
    EXPECT_DOUBLE_EQ(c.queryValue(kMediaAutoAdvance), 1.0);
    c.mediaCommand(kMediaAutoAdvance, 0.0);
    EXPECT_TRUE(c.autoAdvance());

    // setSampleRates returns 1 and keeps the index and both rates as given.
    EXPECT_EQ(c.setSampleRates(2, 683333.33, 8200000.0), 1);
    EXPECT_DOUBLE_EQ(c.getRate(), 683333.33);
    EXPECT_DOUBLE_EQ(c.clockRate(), 8200000.0);
    EXPECT_EQ(c.rateIndex(), 2);

    char text[4] = {'x', 'y', 'z', 0};
    // Even with a zero length the text is set to an empty string.
    EXPECT_EQ(c.getStatusText(0, 0, text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(c.startProcessing(), 1);
    EXPECT_FALSE(c.midiInputEnabled());
}

TEST(ChipControllerState, SecondReportOfAChannelFlagsActivity)
{
    Fixture f;
    ChipController& c = f.controller;
    c.countChannelActivity(5);
    // The first report of a channel only counts; the second report of the same channel sets
    // pending.
    EXPECT_FALSE(c.activityPending());
    c.countChannelActivity(5);
    EXPECT_TRUE(c.activityPending());
    c.clearActivity();
    c.countChannelActivity(5);
    EXPECT_FALSE(c.activityPending());
    // 262 and 6 count as the same channel, so together they make a second report.
    c.countChannelActivity(256 + 6); // channel id is taken modulo 256
    c.countChannelActivity(6);
    EXPECT_TRUE(c.activityPending());
    // Working out the next chunk clears pending activity.
    c.nextChunkLength(16);
    EXPECT_FALSE(c.activityPending());

    c.resetMedia();
    // With auto-advance off, both channel reports and flagActivity are ignored until it is turned
    // back on.
    c.mediaCommand(kMediaAutoAdvance, 1.0); // no auto-advance: reports are ignored
    c.countChannelActivity(9);
    c.countChannelActivity(9);
    c.flagActivity();
    EXPECT_FALSE(c.activityPending());
    c.mediaCommand(kMediaAutoAdvance, 0.0);
    c.flagActivity();
    EXPECT_TRUE(c.activityPending());
}

namespace {

// Counts its own destruction through a shared counter, so a test can tell when the controller
// deletes it.
struct CountingHook : ChipHWHook {
    explicit CountingHook(int* deaths) : deaths(deaths) {}
    ~CountingHook() override { ++*deaths; }
    void* entry() override { return nullptr; }
    void poll() override {}
    void sendMidi(uint8_t, uint8_t, uint8_t) override {}
    void sendSysex(const uint8_t*, size_t) override {}
    uint32_t state() override { return 0; }
    void shutdown(int32_t* result) override
    {
        ++shutdowns;
        *result = 0;
    }
    int* deaths;
    int shutdowns = 0;
};

} // namespace

TEST(ChipControllerState, OwnsItsHardwareHook)
{
    int deaths = 0;
    {
        std::vector<ChipEmu*> none;
        TestController c(&none, nullptr);
        auto* first = new CountingHook(&deaths);
        c.setHardwareHook(first);
        // Setting the hook it already holds deletes nothing.
        c.setHardwareHook(first); // the same hook again: kept
        EXPECT_EQ(deaths, 0);
        c.setHardwareHook(new CountingHook(&deaths)); // replaced: the old one goes
        EXPECT_EQ(deaths, 1);
    }
    EXPECT_EQ(deaths, 2); // the controller's destructor shuts down and deletes the last
}

TEST(RegisterWritePath, RoutesToTheAddressedEmulatorAndChip)
{
    RecordingChip chip0, chip1;
    std::vector<ChipEmu*> emulators = {&chip0, &chip1};
    EmulatorRegisterPath path(&emulators);
    DX7RegWriteCallback& callback = path;
    int data = 0x105;
    // The cast in the test keeps only the low byte, so 0x105 arrives as 0x05.
    callback.writeEgs(1, 0x1F1, static_cast<uint8_t>(data));
    callback.writeOps(0, ChipPort::kOpsAlgorithm, 0x7F);
    path.writeChip(1, 0x20, 3, 1);
    // Emulator index 2 is past the end of the vector, so the write goes nowhere.
    callback.writeEgs(2, 0x10, 1); // no such emulator
    ASSERT_EQ(chip1.log.size(), 2u);
    // writeEgs lands on chip 0 and writeOps on chip 1 of the addressed emulator.
    EXPECT_EQ(chip1.log[0].chip, 0u);
    EXPECT_EQ(chip1.log[0].address, 0x1F1);
    EXPECT_EQ(chip1.log[0].data, 0x05);
    EXPECT_EQ(chip1.log[1].chip, 1u);
    ASSERT_EQ(chip0.log.size(), 1u);
    EXPECT_EQ(chip0.log[0].chip, 1u);
    EXPECT_EQ(chip0.log[0].address, ChipPort::kOpsAlgorithm);

    emulators[1] = nullptr;
    // A null entry in the vector is skipped instead of being written.
    callback.writeEgs(1, 0x10, 1); // a missing emulator is skipped
    EXPECT_EQ(chip1.log.size(), 2u);
}

TEST(RegisterWritePath, VoiceLogicPlaysARealEmulatorInTune)
{
    YM_EGS_OPS_EMU emu0, emu1;
    std::vector<ChipEmu*> emulators = {&emu0, &emu1};
    TestController controller(&emulators, nullptr);
    controller.enableEmulator(0, true);
    emu0.setChipParam(ChipParam::kSummedOutput, 1.0f); // one frame per voice sample
    EmulatorRegisterPath path(&emulators);
    // Fastest envelopes, full level until released to silence; every operator at ratio 1.
    for (int op = 0; op < 6; ++op) {
        for (int r = 0; r < 4; ++r) {
            path.writeEgs(0, static_cast<uint16_t>(ChipPort::kEgsRate + 4 * op + r), egsRate(99));
            path.writeEgs(0, static_cast<uint16_t>(ChipPort::kEgsLevel + 4 * op + r), egsLevel(r < 3 ? 99 : 0));
        }
        uint16_t word = operatorFrequencyWord(1, 0, false);
        // The 16-bit frequency word goes in as high byte, then low byte, in adjacent registers.
        path.writeEgs(0, static_cast<uint16_t>(ChipPort::kEgsOperatorPitch + 2 * op), static_cast<uint8_t>(word >> 8));
        path.writeEgs(0, static_cast<uint16_t>(ChipPort::kEgsOperatorPitch + 2 * op + 1), static_cast<uint8_t>(word & 0xFF));
    }
    DX7VoiceLogic logic;
    logic.connect(&path, 0);
    logic.transpose = 24;
    logic.operators[5].outputLevel = 99; // operator 1: a carrier of the first algorithm
    for (VoiceSlot& v : logic.voices)
        for (int& level : v.pegLevel)
            level = 50;
    // keyOn returns 0 for this first note.
    ASSERT_EQ(logic.keyOn(69, 0), 0);

    const int32_t frames = 49096; // about one second
    std::vector<int32_t> left(frames), right(frames);
    int32_t* buffers[2] = {left.data(), right.data()};
    controller.renderEmulators(buffers, 2, frames);
    int crossings = 0;
    for (size_t i = 1; i < left.size(); ++i)
        crossings += (left[i - 1] < 0) != (left[i] < 0);
    // Two zero crossings make one cycle, so over about one second the count halved should be near
    // 440, within 3.
    EXPECT_NEAR(crossings / 2.0, 440.0, 3.0);

    logic.keyOff(69);
    std::vector<int32_t> tail(4096), tailRight(4096);
    int32_t* tailBuffers[2] = {tail.data(), tailRight.data()};
    controller.renderEmulators(tailBuffers, 2, 4096);
    int32_t loudest = 0;
    // Only the last 2048 frames are measured, so the release has the first half of the tail to
    // fall.
    for (size_t i = 2048; i < tail.size(); ++i)
        loudest = std::max(loudest, std::abs(tail[i]));
    EXPECT_LT(loudest, 64); // released at the fastest rate
}
