// Event order and block filling, and the fixed record layouts the engine reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ostinel/EngineEvents.h"
#include "ostinel/OstinelABI.h"
#include "ostinel/ProductDescriptor.h"
#include "ostinel/TransportInfo.h"

using namespace ostinel;

namespace {

EngineMidiEvent midi(uint8_t status, uint8_t data1, int32_t offset)
{
    EngineMidiEvent e;
    e.status = status;
    e.data1 = data1;
    e.sampleOffset = offset;
    return e;
}

}  // namespace

TEST(EngineEvents, SortIsStableAndSigned)
{
    std::vector<EngineMidiEvent> events = {
        midi(0x90, 1, 10), midi(0x90, 2, 0), midi(0x80, 3, 10), midi(0xB0, 4, -5),
        midi(0x90, 5, 0),  midi(0x80, 6, 10), midi(0x90, 7, INT32_MIN), midi(0x90, 8, INT32_MAX),
    };
    sortMidiEvents(events.data(), events.size());
    std::vector<int> order;
    for (const EngineMidiEvent& e : events) order.push_back(e.data1);
    EXPECT_EQ(order, (std::vector<int>{7, 4, 2, 5, 1, 3, 6, 8}));

    // A long run with many equal offsets keeps gathering order within each offset.
    std::vector<EngineMidiEvent> many;
    for (int i = 0; i < 3000; ++i) {
        EngineMidiEvent e = midi(0x90, 60, (i * 7919) % 64 - 32);
        std::memcpy(e.zero, &i, sizeof i);  // the gathering index rides along
        many.push_back(e);
    }
    sortMidiEvents(many.data(), many.size());
    for (size_t i = 1; i < many.size(); ++i) {
        ASSERT_LE(many[i - 1].sampleOffset, many[i].sampleOffset);
        if (many[i - 1].sampleOffset == many[i].sampleOffset) {
            int a = 0, b = 0;
            std::memcpy(&a, many[i - 1].zero, sizeof a);
            std::memcpy(&b, many[i].zero, sizeof b);
            ASSERT_LT(a, b);
        }
    }
    sortMidiEvents(nullptr, 5);  // nothing to do, no crash
}

TEST(EngineEvents, MidiBlockTakesAtMostItsCapacity)
{
    auto block = std::make_unique<EngineMidiEventBlock>();
    // Two batches that together overflow the block: the second is cut to what fits.
    const size_t first = kMaxMidiEvents - 24;
    std::vector<EngineMidiEvent> events(first, midi(0x90, 60, 3));
    EXPECT_EQ(appendMidiEvents(*block, events.data(), events.size()), first);
    EXPECT_EQ(appendMidiEvents(*block, events.data(), events.size()), 24u);
    EXPECT_EQ(block->count, kMaxMidiEvents);
    EXPECT_EQ(appendMidiEvents(*block, events.data(), 1), 0u);
    block->count = -3;  // a broken count never becomes an index
    EXPECT_EQ(appendMidiEvents(*block, events.data(), 1), 0u);
}

TEST(EngineEvents, EngineEventBufferDropsBeyondItsCapacity)
{
    auto buffer = std::make_unique<EngineEventBuffer>();
    EngineEvent e;
    e.kind = EVENT_NOTE_ON;
    for (int i = 0; i < kMaxEngineEvents; ++i) {
        e.sampleOffset = i;
        ASSERT_TRUE(appendEngineEvent(*buffer, e));
    }
    EXPECT_FALSE(appendEngineEvent(*buffer, e));
    EXPECT_EQ(buffer->count, uint32_t(kMaxEngineEvents));
    EXPECT_EQ(buffer->events[kMaxEngineEvents - 1].sampleOffset, kMaxEngineEvents - 1);
    EXPECT_EQ(buffer->one, 1u);
}

TEST(EngineEvents, RawMidiIsToldApartByKindAndMarker)
{
    EngineEvent raw;
    raw.kind = EVENT_RAW_MIDI;
    raw.midi[0] = 0x90;
    raw.midi[1] = 69;
    raw.midi[2] = 100;
    raw.midi[3] = 1;
    uint8_t bytes[32];
    std::memcpy(bytes, &raw, sizeof bytes);
    // Raw MIDI 1.0: kind 0, the message at byte 12, byte 15 set, no marker.
    EXPECT_EQ(bytes[12], 0x90);
    EXPECT_EQ(bytes[15], 1);
    for (int i : {0, 1, 2, 3, 24, 25, 26, 27}) EXPECT_EQ(bytes[i], 0) << i;

    EngineEvent midi2;
    midi2.midi2Marker = kMidi2Marker;
    std::memcpy(bytes, &midi2, sizeof bytes);
    // The marker word 0x7F800000 at byte 24, little-endian.
    EXPECT_EQ(bytes[24], 0x00);
    EXPECT_EQ(bytes[27], 0x7F);
    EXPECT_EQ(bytes[26], 0x80);
}

// The layouts the engine reads by offset, pinned here apart from the headers' own checks
// so that a change to both at once still fails.
static_assert(sizeof(EngineMidiEvent) == 16 && offsetof(EngineMidiEvent, sampleOffset) == 4);
static_assert(sizeof(EngineMidiEventBlock) == 16392);
static_assert(sizeof(EngineEvent) == 32 && offsetof(EngineEvent, sampleOffset) == 28 &&
              offsetof(EngineEvent, noteId) == 20 && offsetof(EngineEvent, midi2Marker) == 24);
static_assert(sizeof(EngineEventBuffer) == 65544 && offsetof(EngineEventBuffer, events) == 8);
static_assert(sizeof(TransportInfo) == 128 && offsetof(TransportInfo, ppqPosition) == 24 &&
              offsetof(TransportInfo, loopEnd) == 56 && offsetof(TransportInfo, reserved0) == 76 &&
              offsetof(TransportInfo, loopActive) == 86 && offsetof(TransportInfo, blockLength) == 104 &&
              offsetof(TransportInfo, reserved1) == 120);
static_assert(sizeof(EngineProcessInfo) == 56 && offsetof(EngineProcessInfo, frames) == 48);
static_assert(sizeof(EngineAudioConfig) == 48 && offsetof(EngineAudioConfig, sampleRate) == 32);
static_assert(sizeof(EngineCreateInfo) == 48 && sizeof(HostCallbackRecord) == 32);
static_assert(sizeof(EngineProductInfo) == 652 && sizeof(EngineInfo) == 1024);
static_assert(sizeof(ProductDescriptor) == 256);

TEST(ProductRecord, MarkersAndTextsInPlace)
{
    static const ProductDescriptor descriptor = makeNuvaDescriptor();
    uint8_t bytes[256];
    std::memcpy(bytes, &descriptor, sizeof bytes);
    // The wire bytes the engine looks for: both markers, the four-character id as read
    // big-endian, the product text at byte 128.
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(std::vector<int>(bytes + 252, bytes + 256), (std::vector<int>{0x21, 0x43, 0x65, 0x87}));
    EXPECT_EQ(std::vector<int>(bytes + 8, bytes + 12), (std::vector<int>{'4', 'B', 'W', 'Z'}));
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 128), "koravenix NUVA");
    EXPECT_EQ(descriptor.parameterSlots, kParameterSlots);
    // Engine-creation kind words, wire values with no name of their own.
    EXPECT_EQ(descriptor.kindA, 0);
    EXPECT_EQ(descriptor.kindB, 2);
    EXPECT_EQ(descriptor.altKindB, 32);
}

TEST(CallerIdentifier, LowHalfIsTheKindUpperHalfTheMark)
{
    for (WrapperKind kind : {SA, VST3, CLAP, PTEST}) {
        EXPECT_EQ(callerIdentifier(kind) & 0xFFFF, kind);
        EXPECT_EQ(callerIdentifier(kind) & ~int64_t(0xFFFF), kCallerMark);
    }
    // The engine reads the kinds as numbers: eight consecutive codes from 1, the plug-ins'
    // two pinned here.
    EXPECT_EQ(SA, 1);
    EXPECT_EQ(VST3, 3);
    EXPECT_EQ(CLAP, 7);
    EXPECT_EQ(PTEST, 8);
}
