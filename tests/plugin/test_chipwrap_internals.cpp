// The chip host's slicing and its handling of controller reports, on an instance built
// in-process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plugin/BlockAccess.h"
#include "plugin/ChipWrap.h"

using namespace zuro;
using namespace varnel::EnginePluginSDK;
using varnel::EnginePluginSDK::PluginHostCallback;

namespace {

// Builds an event with a fixed kind and id at the given offset; the slicing tests vary only the
// offset, and Slice reports the offset it was placed at.
PluginEvent at(uint32_t offset)
{
    PluginEvent e;
    e.kind = 176;
    e.id = 300;
    e.sampleOffset = offset;
    return e;
}

// "R<n>" for a render slice, "E<offset>" for an event slice.
std::vector<std::string> describe(const std::vector<Slice>& slices)
{
    std::vector<std::string> out;
    for (const Slice& s : slices)
        out.push_back(s.kind == Slice::kRender ? "R" + std::to_string(s.frames)
                                               : "E" + std::to_string(s.event.sampleOffset));
    return out;
}

// The callback pointer handed to ChipWrap is &base, and entry casts it back to the whole recorder,
// so base has to stay the first member.
struct RecordingHost {
    PluginHostCallback base{&RecordingHost::entry};
    struct Call {
        int32_t opcode;
        int64_t value;
        void* data;
        // Holds the two values read from data for an id-pair report, so the test can check them
        // after the call without depending on what data pointed to.
        int64_t pair[2];
    };
    std::vector<Call> calls;

    static intptr_t entry(PluginHostCallback* self, int32_t opcode, int64_t value, void* data)
    {
        auto* host = reinterpret_cast<RecordingHost*>(self);
        Call c{opcode, value, data, {0, 0}};
        if (opcode == PLUGIN_HOST_ID_PAIR_CHANGED)
            std::memcpy(c.pair, data, sizeof c.pair);
        host->calls.push_back(c);
        // Every opcode is answered with 0, whatever was asked.
        return 0;
    }
};

}  // namespace

// Each case gives a block length, event offsets and the expected slices, sliced with rounding step
// 4 and longest render 256. For example, 600 frames with an event at 520 gives 256 + 256 + 8 = 520
// frames before it, then the event, then 80 to reach 600. For offsets 5 and 6, both round down to
// 4, giving R4, two E4 and R12. Events past the end or out of order yield an empty list.
TEST(BlockSlicing, Cases)
{
    struct Case {
        const char* name;
        uint64_t frames;
        std::vector<uint32_t> offsets;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no events", 600, {}, {"R256", "R256", "R88"}},
        {"offsets round down to four frames", 16, {5, 6}, {"R4", "E4", "E4", "R12"}},
        {"event at the start", 8, {0}, {"E0", "R8"}},
        {"event at the end", 8, {8}, {"R8", "E8"}},
        {"long gap is cut at 256", 600, {520}, {"R256", "R256", "R8", "E520", "R80"}},
        {"event beyond the block", 16, {20}, {}},
        {"events out of order", 64, {40, 12}, {}},
        {"empty block", 0, {}, {}},
    };
    // One vector is reused for all cases, so each call has to replace its contents; leftovers from
    // an earlier case would show up as a mismatch.
    std::vector<Slice> slices;
    for (const Case& c : cases) {
        std::vector<PluginEvent> events;
        for (uint32_t o : c.offsets)
            events.push_back(at(o));
        sliceBlockAtEvents(events, slices, c.frames, 4, 256);
        EXPECT_EQ(describe(slices), c.expected) << c.name;
    }
    // With step 3, offset 7 rounds down to 6, so the block splits into R6, the event at 6, and the
    // remaining 16 - 6 = 10 frames.
    sliceBlockAtEvents({at(7)}, slices, 16, 3, 256);  // other roundings: multiples of q
    EXPECT_EQ(describe(slices), (std::vector<std::string>{"R6", "E6", "R10"}));
}

// An offset far past the end is refused before any gap is cut: the list never grows
// beyond what an ordinary block needs, whatever the offset.
TEST(BlockSlicing, FarOffsetsCostNoMoreThanAnOrdinaryBlock)
{
    // Longest render is 1 here, so cutting the gap up to 0xFFFFFFFF before checking the offset
    // would need billions of slices. The unchanged capacity shows the list was never grown past
    // the 8 reserved.
    std::vector<Slice> slices;
    slices.reserve(8);
    const size_t capacity = slices.capacity();
    for (uint32_t offset : {0xFFFFFFFFu, 0x80000000u, 260u}) {
        sliceBlockAtEvents({at(0), at(offset)}, slices, 256, 4, 1);
        EXPECT_TRUE(slices.empty()) << offset;
        EXPECT_EQ(slices.capacity(), capacity) << offset;
    }
}

// SetUp prepares the wrapper, then registers a zeroed parameter block tagged BLOCK_PARAMETERS. It
// then clears the recorded calls so each test sees only the host calls it caused.
class Reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        wrap = std::make_unique<ChipWrap>(&host.base, "NUVA");
        ASSERT_TRUE(wrap->prepare(0, 0, kSdkVersion));
        params.assign(12324, 0);
        blockPut<int32_t>(params.data(), 0, BLOCK_PARAMETERS);
        varnel::EnginePluginSDK::SharedBlockRequest request{};
        request.block = params.data();
        ASSERT_EQ(wrap->handleSharedBlock(&request), 1);
        host.calls.clear();
    }
    // host is declared before wrap, so it is destroyed after the wrapper that holds its callback.
    RecordingHost host;
    std::unique_ptr<ChipWrap> wrap;
    std::vector<uint8_t> params;
};

// Report types seen here: type 0 queues an outgoing event, type 1 writes the value to the block
// and tells the host only when the value changes, and type 2 appends the id to the changed list
// once. In this setup listener slot 10 appears as host id 394.
TEST_F(Reports, NotificationTypes)
{
    const size_t before = wrap->pendingOutgoing().size();
    wrap->parameterChanged(10, 0, 0.25f);
    ASSERT_EQ(wrap->pendingOutgoing().size(), before + 1);
    EXPECT_EQ(wrap->pendingOutgoing().back().id, 394);
    EXPECT_EQ(wrap->pendingOutgoing().back().value, 0.25f);

    // Type 1 stores a differing value and tells the host (value 2) once.
    wrap->parameterChanged(10, 1, 0.5f);
    wrap->parameterChanged(10, 1, 0.5f);
    EXPECT_EQ(blockGet<float>(params.data(), kParamValuesOffset + 4 * 394), 0.5f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, PLUGIN_HOST_BLOCK_CHANGED);
    EXPECT_EQ(host.calls[0].value, 2);

    // Type 2 marks the id once.
    wrap->parameterChanged(10, 2, 0.0f);
    wrap->parameterChanged(10, 2, 0.0f);
    wrap->parameterChanged(11, 2, 0.0f);
    EXPECT_EQ(blockGet<int32_t>(params.data(), kParamChangedCountOffset), 2);
    EXPECT_EQ(blockGet<uint16_t>(params.data(), kParamChangedListOffset), 394);
    EXPECT_EQ(blockGet<uint16_t>(params.data(), kParamChangedListOffset + 2), 395);
    EXPECT_EQ(blockGet<float>(params.data(), kParamValuesOffset + 4 * 394), 8388608.0f);

    // Ids past the block's 2048 slots and a corrupt count are not written through.
    wrap->parameterChanged1024(70, 0, 2, 0.0f);
    // A changed-count far past the list's room must not be used as a write index; the next type-2
    // report leaves it as it was.
    blockPut<int32_t>(params.data(), kParamChangedCountOffset, 1 << 30);
    wrap->parameterChanged(12, 2, 0.0f);
    EXPECT_EQ(blockGet<int32_t>(params.data(), kParamChangedCountOffset), 1 << 30);

    // Automation-slot reports: host id kAutomSlotBase + 16 slot + id; slots beyond 14 are dropped.
    const size_t n = wrap->pendingOutgoing().size();
    wrap->automSlotParameterChanged(2, 3, 0, 1.0f);
    wrap->automSlotParameterChanged(15, 0, 0, 1.0f);
    ASSERT_EQ(wrap->pendingOutgoing().size(), n + 1);
    EXPECT_EQ(wrap->pendingOutgoing().back().id, kAutomSlotBase + 16 * 2 + 3);
    // A route target or a modulated setting goes to the parameter block, never out as an event.
    wrap->automSlotParameterChanged(2, 4, 2, 0.0f);
    wrap->automSlotParameterChanged(2, 5, 1, 0.5f);
    EXPECT_EQ(wrap->pendingOutgoing().size(), n + 1);
    EXPECT_EQ(blockGet<float>(params.data(), kParamValuesOffset + 4 * (kAutomSlotBase + 16 * 2 + 4)), 8388608.0f);
    EXPECT_EQ(blockGet<float>(params.data(), kParamValuesOffset + 4 * (kAutomSlotBase + 16 * 2 + 5)), 0.5f);
}

// Each listener call becomes exactly one host call, in order, so the calls index directly into
// host.calls.
TEST_F(Reports, HostCallsOfTheListener)
{
    wrap->idPairChanged(1, 2);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, PLUGIN_HOST_ID_PAIR_CHANGED);
    EXPECT_EQ(host.calls[0].pair[0], 769);
    EXPECT_EQ(host.calls[0].pair[1], 770);

    uint8_t entries[128];
    for (int i = 0; i < 128; ++i)
        entries[i] = static_cast<uint8_t>(i + 1);
    // The record passed to the host starts with kSdkVersion as an int32, then the 128 entry bytes,
    // then a zero byte.
    wrap->sendEightEntries(entries);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].opcode, PLUGIN_HOST_SEND_ENTRIES);
    EXPECT_EQ(host.calls[1].value, 33028);
    const auto* record = static_cast<const uint8_t*>(host.calls[1].data);
    EXPECT_EQ(blockGet<int32_t>(record, 0), kSdkVersion);
    EXPECT_EQ(std::memcmp(record + 4, entries, 128), 0);
    EXPECT_EQ(record[4 + 128], 0);

    int marker = 0;
    wrap->sharedBlockChanged(&marker, 1, 3);
    EXPECT_EQ(host.calls[2].opcode, PLUGIN_HOST_BLOCK_CHANGED);
    // The two arguments are packed into one value: 3 in the upper 32 bits and 1 in the lower,
    // giving (3 << 32) | 1.
    EXPECT_EQ(host.calls[2].value, (int64_t{3} << 32) | 1);
    // marker only stands in for a HookRecord address; the test checks that the pointer reaches the
    // host unchanged as data.
    wrap->notifyHost(reinterpret_cast<HookRecord*>(&marker));
    EXPECT_EQ(host.calls[3].opcode, PLUGIN_HOST_NOTIFY);
    EXPECT_EQ(host.calls[3].value, 44);
    EXPECT_EQ(host.calls[3].data, &marker);
}

TEST_F(Reports, GainsCutoffsAndWrapperReports)
{
    // A raw gain of 255 gives 1/256, and a cutoff of -1 falls back to 22050 while a positive
    // cutoff is kept as given.
    wrap->setChannelGain(0, 255);
    EXPECT_EQ(wrap->gain(0), 1.0f / 256.0f);
    wrap->setChannelGain(9, 1);  // channels past the fourth are ignored
    wrap->setLowPassCutoff(1, -1.0);
    EXPECT_EQ(wrap->lowPass(1).cutoff, 22050.0);
    wrap->setLowPassCutoff(1, 9000.0);
    EXPECT_EQ(wrap->lowPass(1).cutoff, 9000.0);

    // Wrapper settings are indexed from kWrapperSettingBase, so this index comes back out under
    // the host id kRenderRateId.
    wrap->wrapperParameterChanged(kRenderRateId - kWrapperSettingBase, 123.0f);
    EXPECT_EQ(wrap->pendingOutgoing().back().id, kRenderRateId);
    EXPECT_EQ(wrap->pendingOutgoing().back().value, 123.0f);
}

// Text writes reach the host only after a BLOCK_TEXT block is registered at index 1. The
// 40000-character text is cut to kBlockTextArea - 1 characters plus a terminator in the area
// starting at byte 32, and the host call carries the block's address.
TEST_F(Reports, TextBlocksWrittenOnlyWhenRegistered)
{
    wrap->writeTextBlockTree("nothing registered", 1);
    EXPECT_TRUE(host.calls.empty());
    std::vector<uint8_t> block(32 + kBlockTextArea, 0);
    blockPut<int32_t>(block.data(), 0, BLOCK_TEXT);
    varnel::EnginePluginSDK::SharedBlockRequest request{};
    request.block = block.data();
    request.index = 1;
    ASSERT_EQ(wrap->handleSharedBlock(&request), 1);
    host.calls.clear();
    const std::string longText(40000, 'z');
    wrap->writeTextBlock2(longText.c_str());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].data, block.data());
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(block.data() + 32)), kBlockTextArea - 1);
}

TEST_F(Reports, SettingsAreRangeChecked)
{
    wrap->setWrapperParameter(0, 1.7);
    EXPECT_EQ(wrap->rateIndex(), 1);
    wrap->setWrapperParameter(0, 7.0);
    wrap->setWrapperParameter(0, NAN);
    EXPECT_EQ(wrap->rateIndex(), 1);
    wrap->setWrapperParameter(5, 2.5);
    EXPECT_EQ(wrap->resamplerQuality(), 3);
    wrap->setWrapperParameter(5, -1.0);
    wrap->setWrapperParameter(5, 1e30);
    EXPECT_EQ(wrap->resamplerQuality(), 3);
    wrap->setWrapperParameter(3, -1e9);
    EXPECT_EQ(wrap->fineTune(), -ChipWrap::kMaxFineTuneCents);
    wrap->setWrapperParameter(4, 0.0);
    EXPECT_TRUE(wrap->dcBlocker(0).bypass);
    wrap->setWrapperParameter(4, 1.6);
    EXPECT_EQ(wrap->filterMode(), 2);
    EXPECT_FALSE(wrap->dcBlocker(1).bypass);
    EXPECT_EQ(wrap->outputFilter(0).mode, 2);
    EXPECT_FALSE(wrap->outputFilter(0).nativeRate);  // rate index 1
    ASSERT_NE(wrap->provider(), nullptr);
    EXPECT_TRUE(wrap->provider()->hasResampler());
}

// Because the host writes a full double whatever the opcode, every query must give it at least
// eight bytes to write into.
TEST(NoteTuning, HostAnswersLandInAnEightByteBuffer)
{
    // A host that answers opcodes 13 and 14 with a full double, whichever question it was.
    struct TuningHost {
        PluginHostCallback base{&TuningHost::entry};
        int32_t lastOpcode = -1;
        int64_t lastKey = -1;
        static intptr_t entry(PluginHostCallback* self, int32_t opcode, int64_t value, void* data)
        {
            auto* host = reinterpret_cast<TuningHost*>(self);
            host->lastOpcode = opcode;
            host->lastKey = value;
            const double answer = 12.5;
            std::memcpy(data, &answer, sizeof answer);
            return 0;
        }
    } host;
    ChipWrap wrap(&host.base, "NUVA");
    // Only the low byte of the key reaches the host: 0x145 is asked as 0x45.
    EXPECT_EQ(wrap.getNoteTuning(0x145), 12.5);
    EXPECT_EQ(host.lastOpcode, PLUGIN_HOST_NOTE_TUNING);
    EXPECT_EQ(host.lastKey, 0x45);
    EXPECT_EQ(wrap.getNoteFrequency(60), 12.5);
    EXPECT_EQ(host.lastOpcode, PLUGIN_HOST_NOTE_FREQUENCY);
    EXPECT_FALSE(wrap.hasNoteTuning(60));  // the double's first byte is 0
    EXPECT_EQ(host.lastOpcode, PLUGIN_HOST_NOTE_FREQUENCY);

    // Without a host callback nothing is asked and the answers are zero.
    ChipWrap alone(nullptr, "NUVA");
    EXPECT_EQ(alone.getNoteFrequency(60), 0.0);
    EXPECT_FALSE(alone.hasNoteTuning(60));
    EXPECT_EQ(alone.queryHostVersion(), kSdkVersion);

    // A host object without a function is no callback either: nothing is called and the
    // version is ours.
    PluginHostCallback empty{nullptr};
    ChipWrap unanswered(&empty, "NUVA");
    EXPECT_EQ(unanswered.queryHostVersion(), kSdkVersion);
    EXPECT_EQ(unanswered.getNoteFrequency(60), 0.0);
}

// Keyed directly by host id, without a listener slot: the id is kept to 16 bits.
TEST_F(Reports, NotificationByHostId)
{
    const size_t before = wrap->pendingOutgoing().size();
    wrap->notify(0x10000 + 700, 0, 0.75f);
    ASSERT_EQ(wrap->pendingOutgoing().size(), before + 1);
    EXPECT_EQ(wrap->pendingOutgoing().back().kind, 176);
    EXPECT_EQ(wrap->pendingOutgoing().back().id, 700);
    EXPECT_EQ(wrap->pendingOutgoing().back().value, 0.75f);

    wrap->notify(700, 1, 0.5f);
    wrap->notify(700, 1, 0.5f);
    EXPECT_EQ(blockGet<float>(params.data(), kParamValuesOffset + 4 * 700), 0.5f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].value, 2);

    wrap->notify(701, 2, 0.0f);
    EXPECT_EQ(blockGet<int32_t>(params.data(), kParamChangedCountOffset), 1);
    EXPECT_EQ(blockGet<uint16_t>(params.data(), kParamChangedListOffset), 701);

    wrap->notify(702, 3, 1.0f);
    EXPECT_EQ(wrap->pendingOutgoing().size(), before + 1);
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(blockGet<float>(params.data(), kParamValuesOffset + 4 * 702), 0.0f);
}
