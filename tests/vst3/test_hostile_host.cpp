// A host that keeps to the interface's threading rules but chooses everything else: the
// component handler hears only from the UI thread while the audio thread carries
// parameters and notes, value texts and indexes out of range are answered without an
// exception or a write past the host's string, and notes end while another thread saves
// and loads the state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "ModuleTest.h"

using namespace vst3_test;

namespace {

using Vst3HostileHost = InstanceTest;

// Every begin is followed by performs of that parameter only and then its end; nothing is
// left open.
void expectWholeGestures(const std::vector<ComponentHandler::Call>& calls)
{
    int64_t open = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& c = calls[i];
        if (c.what == "begin") {
            EXPECT_EQ(open, -1) << "begin inside a gesture at call " << i;
            open = c.id;
        } else if (c.what == "perform") {
            EXPECT_EQ(open, int64_t(c.id)) << "perform outside its gesture at call " << i;
        } else if (c.what == "end") {
            EXPECT_EQ(open, int64_t(c.id)) << "end of a gesture not open at call " << i;
            open = -1;
        }
    }
    EXPECT_EQ(open, -1);
}

// The audio thread carries program changes, engine parameters and notes while the UI
// thread asks what hosts ask and saves the state. The engine's reports of the program
// changes reach the host in the order they happened: as the blocks' output parameter
// changes when the host gives an output list, else by the host reading every value again
// when the controller asks it to (at a bounded rate); the component handler hears only from the UI thread
// either way. (With an output list the handler still hears
// the values the engine hands to the UI thread's own call while that call delivers.)
void handlerHearsOnlyTheUiThread(Instance& inst, bool outputList)
{
    ASSERT_TRUE(engineKeepsState(inst.component)) << "the engine gave no state chunk";
    ASSERT_TRUE(inst.prepare(48000.0, 256));
    const int32 bankPatch = slotTitled(inst.controller, "A: : Bank Patch");
    const int32 fineTune = slotTitled(inst.controller, "Fine Tune");
    ASSERT_GE(bankPatch, 0);
    ASSERT_GE(fineTune, 0);
    const std::thread::id ui = std::this_thread::get_id();
    inst.left.reserve(256);
    inst.right.reserve(256);

    // Programs 1..15 in that order, engine parameters and notes in every block.
    constexpr int kPrograms = 15;
    std::atomic<bool> audioDone{false};
    // What the host learns of the program, from either path, in the order it learns it.
    std::mutex heardLock;
    std::vector<double> heard;
    const auto hear = [&](ParamValue value) {
        std::lock_guard<std::mutex> guard(heardLock);
        heard.push_back(inst.controller->normalizedParamToPlain(ParamID(bankPatch), value));
    };
    size_t inBlocks = 0;
    inst.handler->onPerform = [&](ParamID id, ParamValue value) {
        if (id == ParamID(bankPatch))
            hear(value);
    };
    // Blocks without a list have the host read every value again.
    inst.handler->onRestart = [&](int32 flags) {
        if (flags & kParamValuesChanged)
            hear(inst.controller->getParamNormalized(ParamID(bankPatch)));
    };
    std::thread audio([&] {
        for (int b = 0; b < 4 * kPrograms + 8; ++b) {
            auto changes = owned(new ParameterChanges);
            if (b % 4 == 0 && b / 4 < kPrograms)
                changes->set(kFirstProgramChangeId, double(b / 4 + 1) / 127.0, 5);
            changes->set(ParamID(fineTune), 0.4 + 0.01 * (b % 10), 17);
            auto notes = owned(new EventList);
            notes->noteOn(int16(48 + b % 24), 0.7f, 30);
            notes->noteOff(int16(48 + (b + 12) % 24), 90);
            auto reported = outputList ? owned(new ParameterChanges) : nullptr;
            inst.run(256, notes, changes, nullptr, nullptr, reported);
            if (reported) {
                for (const auto& queue : reported->queues) {
                    if (queue->id == ParamID(bankPatch)) {
                        for (const auto& point : queue->points) {
                            hear(point.second);
                            ++inBlocks;
                        }
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        audioDone = true;
    });
    // The UI thread meanwhile asks what hosts ask and saves the state.
    while (!audioDone) {
        inst.controller->getParameterCount();
        MemoryStream state;
        inst.component->getState(&state);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    // What waits for the UI thread goes at its next call; without lists the host is asked
    // to read every value again at most four times a second, so it hears the last program
    // within a second of its UI thread's calls.
    MemoryStream last;
    inst.component->getState(&last);
    inst.controller->getParameterCount();
    const auto stopped = std::chrono::steady_clock::now();
    const auto lastHeard = [&] {
        std::lock_guard<std::mutex> guard(heardLock);
        return heard.empty() ? -1.0 : heard.back();
    };
    while (!outputList && std::fabs(lastHeard() - kPrograms) > 0.01 &&
           std::chrono::steady_clock::now() - stopped < std::chrono::milliseconds(1500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        inst.controller->getParameterCount();
    }

    std::vector<ComponentHandler::Call> calls;
    {
        std::lock_guard<std::mutex> guard(inst.handler->lock);
        calls = inst.handler->calls;
    }
    inst.handler->onPerform = nullptr;
    inst.handler->onRestart = nullptr;
    for (const auto& c : calls)
        EXPECT_EQ(c.thread, ui) << c.what << " " << c.id;
    expectWholeGestures(calls);
    // The blocks carry the values when the host gives them a list.
    EXPECT_EQ(inBlocks > 0, outputList);
    ASSERT_FALSE(heard.empty());
    for (size_t i = 1; i < heard.size(); ++i)
        EXPECT_LE(heard[i - 1], heard[i]) << i;
    EXPECT_NEAR(heard.back(), double(kPrograms), 0.01);
}

TEST_F(Vst3HostileHost, HandlerHearsOnlyTheUiThreadWhileTheAudioThreadCarriesParametersAndNotes)
{
    handlerHearsOnlyTheUiThread(*inst, false);
}

TEST_F(Vst3HostileHost, BlocksCarryTheEnginesReportsWhileTheAudioThreadPlays)
{
    handlerHearsOnlyTheUiThread(*inst, true);
}

TEST_F(Vst3HostileHost, ReportsOfAStateLoadOnAnotherThreadWaitForTheUiThread)
{
    ASSERT_TRUE(engineKeepsState(inst->component)) << "the engine gave no state chunk";
    // A state whose program differs from this instance's.
    std::vector<uint8_t> bytes;
    ASSERT_NO_FATAL_FAILURE(stateWithProgram(9, bytes));
    inst->handler->calls.clear();
    std::thread other([&] { EXPECT_EQ(inst->component->setState(streamOf(bytes)), kResultOk); });
    other.join();
    for (const auto& c : inst->handler->calls)
        EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.what;

    // The next UI-thread call hands over what waited: the host learns of the new values.
    inst->controller->getParameterCount();
    EXPECT_GE(inst->handler->count("restart"), 1);
    for (const auto& c : inst->handler->calls)
        EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.what;
    const int32 bankPatch = slotTitled(inst->controller, "A: : Bank Patch");
    ASSERT_GE(bankPatch, 0);
    EXPECT_NEAR(inst->controller->normalizedParamToPlain(
                    ParamID(bankPatch), inst->controller->getParamNormalized(ParamID(bankPatch))),
                9.0, 0.01);
}

// A String128 with room behind it that must stay untouched.
struct GuardedString {
    static constexpr TChar kUntouched = 0xA5A5;
    GuardedString()
    {
        for (TChar& t : text)
            t = kUntouched;
        for (TChar& t : guard)
            t = kUntouched;
    }
    bool intact() const
    {
        for (TChar t : guard)
            if (t != kUntouched)
                return false;
        return true;
    }
    bool terminated() const
    {
        for (TChar t : text)
            if (t == 0)
                return true;
        return false;
    }
    String128 text;
    TChar guard[256];
};

TEST_F(Vst3HostileHost, OutOfRangeIndexesAndValuesAreAnsweredWithinBounds)
{
    IEditController* c = inst->controller;
    const int32 count = c->getParameterCount();
    for (int32 index : {-1, count, count + 1, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()}) {
        ParameterInfo info{};
        EXPECT_EQ(c->getParameterInfo(index, info), kInvalidArgument) << index;
    }

    // One parameter of each kind the controller makes.
    std::map<std::string, ParamID> kinds;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(c->getParameterInfo(i, info), kResultOk);
        std::string kind;
        if (info.flags & ParameterInfo::kIsList)
            kind = "list";
        else if (info.flags & ParameterInfo::kIsProgramChange)
            kind = "program change";
        else if (info.stepCount == 1)
            kind = "on/off";
        else if (info.stepCount > 1)
            kind = "stepped";
        else if (c->normalizedParamToPlain(info.id, 1.0) != 1.0)
            kind = "range";
        else
            kind = "plain";
        kinds.emplace(kind, info.id);
    }
    for (const char* kind : {"list", "program change", "on/off", "stepped", "range"})
        EXPECT_TRUE(kinds.count(kind)) << kind;

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        double sameAs;  // NaN: the parameter's default
    } values[] = {{-1.0, 0.0},  {2.0, 1.0},   {1e300, 1.0}, {-1e300, 0.0}, {inf, 1.0},
                  {-inf, 0.0},  {nan, nan},   {1e-310, 1e-310}, {0.5, 0.5}};
    for (const auto& [kind, id] : kinds) {
        ParameterInfo info{};
        for (int32 i = 0; i < count; ++i)
            if (c->getParameterInfo(i, info) == kResultOk && info.id == id)
                break;
        for (const auto& v : values) {
            GuardedString got, expected;
            ASSERT_EQ(c->getParamStringByValue(id, v.value, got.text), kResultOk) << kind << " " << v.value;
            EXPECT_TRUE(got.intact()) << kind << " " << v.value;
            EXPECT_TRUE(got.terminated()) << kind << " " << v.value;
            const double reference = std::isnan(v.sameAs) ? info.defaultNormalizedValue : v.sameAs;
            ASSERT_EQ(c->getParamStringByValue(id, reference, expected.text), kResultOk);
            EXPECT_EQ(narrow(got.text), narrow(expected.text)) << kind << " " << v.value;

            const double plain = c->normalizedParamToPlain(id, v.value);
            EXPECT_TRUE(std::isfinite(plain)) << kind << " " << v.value;
            const double normalized = c->plainParamToNormalized(id, v.value);
            EXPECT_GE(normalized, 0.0) << kind << " " << v.value;
            EXPECT_LE(normalized, 1.0) << kind << " " << v.value;
        }
        EXPECT_EQ(c->setParamNormalized(id, nan), kInvalidArgument) << kind;
    }
    GuardedString unknown;
    EXPECT_EQ(c->getParamStringByValue(ParamID(7777777), 0.5, unknown.text), kResultFalse);

    // Texts that are no number, no entry or no valid UTF-16.
    TChar loneSurrogate[] = {0xD800, '1', 0};
    TChar huge[] = {'1', 'e', '3', '0', '0', 0};
    TChar notANumber[] = {'n', 'a', 'n', 0};
    TChar minus[] = {'-', '5', 0};
    for (const auto& [kind, id] : kinds) {
        for (TChar* text : {loneSurrogate, huge, notANumber, minus}) {
            ParamValue v = 0.25;
            const tresult r = c->getParamValueByString(id, text, v);
            EXPECT_TRUE(r == kResultOk || r == kResultFalse) << kind;
            if (r == kResultOk) {
                EXPECT_GE(v, 0.0) << kind;
                EXPECT_LE(v, 1.0) << kind;
            }
        }
    }
}

// A message whose attribute list is missing.
class BareMessage : public FObject, public IMessage
{
public:
    FIDString PLUGIN_API getMessageID() override { return "TextMessage"; }
    void PLUGIN_API setMessageID(FIDString) override {}
    IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }
    OBJ_METHODS(BareMessage, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IMessage)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

TEST_F(Vst3HostileHost, MessagesWithoutAttributesAreRefused)
{
    auto bare = owned(new BareMessage);
    EXPECT_EQ(inst->processorPoint->notify(bare), kResultFalse);
    EXPECT_EQ(inst->controllerPoint->notify(bare), kResultFalse);
    EXPECT_EQ(inst->processorPoint->notify(nullptr), kInvalidArgument);
}

TEST_F(Vst3HostileHost, NotesEndWhileAnotherThreadSavesAndLoadsTheState)
{
    ASSERT_TRUE(engineKeepsState(inst->component)) << "the engine gave no state chunk";
    ASSERT_TRUE(inst->prepare(48000.0, 256));
    MemoryStream first;
    ASSERT_EQ(inst->component->getState(&first), kResultOk);
    const std::vector<uint8_t> saved = bytesOf(first);

    // Saves and loads, then saves only: a load silences the voices, so a release lost
    // before it would go unheard.
    std::atomic<bool> loading{true};
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread state([&] {
        for (int round = 0; !stop; rounds = ++round) {
            if (loading && round % 2 == 1) {
                inst->component->setState(streamOf(saved));
            } else {
                MemoryStream s;
                inst->component->getState(&s);
            }
        }
    });
    while (rounds == 0)
        std::this_thread::yield();
    // Every block releases the note the block before began and begins another: a block the
    // engine skips while the state is held must still deliver its release.
    constexpr int kBlocks = 900;
    for (int n = 0; n < kBlocks; ++n) {
        if (n == kBlocks / 3)
            loading = false;
        // Paced like a host's audio thread: a skipped block costs next to nothing, and one
        // load would otherwise outlast every block.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        auto events = owned(new EventList);
        if (n > 0)
            events->noteOff(int16(40 + (n - 1) % 40), 20);
        if (n + 1 < kBlocks)
            events->noteOn(int16(40 + n % 40), 0.8f, 40);
        inst->run(256, events);
    }
    stop = true;
    state.join();

    std::vector<float> after;
    inst->render(int32(2.5 * inst->sampleRate), after);
    const std::vector<float> tail(after.end() - int(0.5 * inst->sampleRate), after.end());
    EXPECT_LT(rms(tail), 1e-5);
}

}  // namespace
