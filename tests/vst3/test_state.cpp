// The processor's state through the VST3 interfaces: a saved state restores the same chunk
// and bypass in a new instance, the older layouts load, and streams that are cut short,
// garbled or announce impossible sizes change nothing.
#include <gtest/gtest.h>

#include "ModuleTest.h"
#include "StateLayout.h"

using namespace vst3_test;

namespace {

void putLE32(std::vector<uint8_t>& b, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

void putBE32(std::vector<uint8_t>& b, int32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

class Vst3State : public ModuleTest
{
protected:
    // A state of no more than its 8-byte header means the engine's chunk was lost.
    void requireEngineState()
    {
        Instance probe(*module, host);
        ASSERT_TRUE(engineKeepsState(probe.component)) << "the engine gave no state chunk";
    }

    std::vector<uint8_t> stateOf(Instance& inst)
    {
        MemoryStream s;
        EXPECT_EQ(inst.component->getState(&s), kResultOk);
        return bytesOf(s);
    }

    // A source instance whose state differs from a fresh one: a program change and bypass.
    std::vector<uint8_t> changedState(bool bypass)
    {
        Instance source(*module, host);
        EXPECT_GT(source.controller->getParameterCount(), ostinel::kParameterSlots);
        EXPECT_TRUE(source.prepare(48000.0));
        auto changes = owned(new ParameterChanges);
        changes->set(kFirstProgramChangeId, 5.0 / 127.0, 0);
        if (bypass)
            changes->set(kBypassId, 1.0, 0);
        source.run(256, nullptr, changes);
        source.run(256);
        return stateOf(source);
    }

};

TEST_F(Vst3State, SavedStateRestoresChunkAndBypassInANewInstance)
{
    ASSERT_NO_FATAL_FAILURE(requireEngineState());
    for (bool bypass : {false, true}) {
        const std::vector<uint8_t> saved = changedState(bypass);
        ASSERT_GE(saved.size(), 9u);
        EXPECT_EQ(saved[0], bypass ? 1 : 0);
        const int32_t size = int32_t(saved[4] | saved[5] << 8 | saved[6] << 16 | saved[7] << 24);
        EXPECT_EQ(size_t(size) + 8, saved.size());

        Instance target(*module, host);
        const std::vector<uint8_t> fresh = stateOf(target);
        EXPECT_NE(fresh, saved);
        ASSERT_EQ(target.component->setState(streamOf(saved)), kResultOk);
        EXPECT_EQ(stateOf(target), saved) << "bypass " << bypass;
    }
}

TEST_F(Vst3State, OlderLayoutsCarryTheSameChunk)
{
    ASSERT_NO_FATAL_FAILURE(requireEngineState());
    const std::vector<uint8_t> saved = changedState(false);
    const std::vector<uint8_t> chunk(saved.begin() + 8, saved.end());

    // Bank header: chunk size at 156, chunk from 160; bypass unchanged.
    std::vector<uint8_t> bank = {'C', 'c', 'n', 'K'};
    bank.resize(156, 0);
    putBE32(bank, int32_t(chunk.size()));
    bank.insert(bank.end(), chunk.begin(), chunk.end());

    // Wrapper header with bypass (big-endian 1 reads as greater than 0) and a bank header.
    std::vector<uint8_t> wrapped = {'V', 's', 't', 'W'};
    putBE32(wrapped, 8);
    putBE32(wrapped, 1);
    putBE32(wrapped, 1);
    wrapped.insert(wrapped.end(), {'C', 'c', 'n', 'K'});
    putBE32(wrapped, 0);
    wrapped.insert(wrapped.end(), {'F', 'B', 'C', 'h'});
    putBE32(wrapped, 1);
    wrapped.resize(176, 0);
    wrapped.insert(wrapped.end(), chunk.begin(), chunk.end());

    Instance a(*module, host);
    ASSERT_EQ(a.component->setState(streamOf(bank)), kResultOk);
    std::vector<uint8_t> expected = saved;
    EXPECT_EQ(stateOf(a), expected);

    Instance b(*module, host);
    ASSERT_EQ(b.component->setState(streamOf(wrapped)), kResultOk);
    expected[0] = 1;
    EXPECT_EQ(stateOf(b), expected);
}

TEST_F(Vst3State, BadStreamsChangeNothing)
{
    const std::vector<uint8_t> saved = changedState(true);
    const std::vector<uint8_t> chunk(saved.begin() + 8, saved.end());
    auto native = [&](int32_t bypass, int32_t size, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> b;
        putLE32(b, bypass);
        putLE32(b, size);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    std::vector<uint8_t> garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> bankTooBig = {'C', 'c', 'n', 'K'};
    bankTooBig.resize(156, 0);
    putBE32(bankTooBig, 0x7FFFFFF0);
    bankTooBig.resize(400, 0);
    std::vector<uint8_t> bankNegative = bankTooBig;
    bankNegative[156] = 0xFF;

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {1, 0, 0}},
        {"size cut", {1, 0, 0, 0, 4, 0}},
        {"chunk cut", std::vector<uint8_t>(saved.begin(), saved.end() - 1)},
        {"size zero", native(1, 0, {})},
        {"negative size", native(1, -5, chunk)},
        {"size beyond the stream", native(1, int32_t(chunk.size()) + 1, chunk)},
        {"size beyond the largest chunk", native(1, int32_t(nuva::vst3::kMaxStateChunk) + 1, chunk)},
        {"bank size beyond the stream", bankTooBig},
        {"bank negative size", bankNegative},
        {"garbage", garbage},
        // Sizes that fit, but a chunk the engine does not take: the bypass flag in front of
        // it must not be applied either.
        {"chunk the engine refuses", native(1, 64, std::vector<uint8_t>(garbage.begin(), garbage.begin() + 64))},
    };
    Instance target(*module, host);
    const std::vector<uint8_t> before = stateOf(target);
    ASSERT_EQ(before[0], 0);
    for (const auto& c : cases) {
        EXPECT_EQ(target.component->setState(streamOf(c.bytes)), kResultFalse) << c.name;
        EXPECT_EQ(stateOf(target), before) << c.name;
    }
    EXPECT_EQ(target.component->setState(nullptr), kResultFalse);
}

}  // namespace
