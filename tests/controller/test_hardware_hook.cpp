/*
 * Tests how a hardware hook turns MIDI short messages and SysEx sends into fixed-layout records
 * for a listener's notifyHost slot. It also covers the hook's lifecycle slots. RecordingHost keeps
 * raw copies of each record and its data pointer. recordBytes and head44 build and trim the bytes
 * so whole records compare as plain vectors.
 */
#include "controller/ChipControllerListener.h"
#include "controller/ChipHWHook.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Keeps a byte copy of every record, taken during the call (the record lives on the
// hook's stack).
struct RecordingHost : ChipControllerListener {
    void notifyHost(HookRecord* record) override
    {
        // Only the first 44 of these 48 bytes are compared by the tests below.
        std::array<uint8_t, 48> bytes;
        std::memcpy(bytes.data(), record, bytes.size());
        records.push_back(bytes);
        // The pointer is kept apart so a test can compare it with the caller's buffer address.
        pointers.push_back(record->data);
    }
    std::vector<std::array<uint8_t, 48>> records;
    std::vector<const uint8_t*> pointers;
};

// Least significant byte first, so 0x0102 becomes 02 01 00 00 00 00 00 00.
std::vector<uint8_t> le64(uint64_t v)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Bytes 0-43 of a record: tag, kind, length, port, pointer and message.
std::vector<uint8_t> recordBytes(uint64_t kind, uint64_t length, uint64_t port, const void* data,
                                 std::array<uint8_t, 4> message)
{
    std::vector<uint8_t> out;
    // Five 8-byte little-endian fields take 40 bytes, and the 4 message bytes bring the total to
    // 44.
    for (uint64_t field : {uint64_t{HookRecord::kTag}, kind, length, port, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data))}) {
        auto b = le64(field);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// Bytes 44-47 of a captured record are dropped and never checked.
std::vector<uint8_t> head44(const std::array<uint8_t, 48>& r) { return std::vector<uint8_t>(r.begin(), r.begin() + 44); }

} // namespace

TEST(HardwareHook, ShortMessageRecordPutsTheStatusFirst)
{
    RecordingHost host;
    ChipHWHookEngineSDK hook(&host);
    hook.setPort(33); // only SysEx records carry the port
    // The status byte comes last in the call but first in the record: 90 3C 64 00, length 4, port
    // 0 even though port 33 was set, and no data pointer.
    hook.sendMidi(0x3C, 0x64, 0x90);
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(head44(host.records[0]), recordBytes(HookRecord::ShortMessage, 4, 0, nullptr, {0x90, 0x3C, 0x64, 0x00}));
}

TEST(HardwareHook, SysexRecordPointsAtTheCallersBytes)
{
    RecordingHost host;
    ChipHWHookEngineSDK hook(&host);
    EXPECT_EQ(hook.port, 0);
    hook.setPort(33);
    const uint8_t change[7] = {0xF0, 0x43, 0x10, 0x01, 0x06, 0x63, 0xF7};
    hook.sendSysex(change, sizeof change);
    ASSERT_EQ(host.records.size(), 1u);
    // The record points at the caller's array itself, not at a copy of it.
    EXPECT_EQ(host.pointers[0], change);
    // A SysEx record carries length 7 and port 33, and its message bytes are all zero.
    EXPECT_EQ(head44(host.records[0]), recordBytes(HookRecord::Sysex, 7, 33, change, {0, 0, 0, 0}));
}

TEST(HardwareHook, ListenerWithoutANotifySlotReceivesNothing)
{
    ChipControllerListener plain; // every slot at its empty default
    ChipHWHookEngineSDK hook(&plain);
    hook.sendMidi(1, 2, 0x90);
    const uint8_t sysex[2] = {0xF0, 0xF7};
    hook.sendSysex(sysex, 2);

    // With a null listener the test only shows that the send returns without crashing.
    ChipHWHookEngineSDK orphan(nullptr);
    orphan.sendMidi(1, 2, 0x90);
    SUCCEED();
}

TEST(HardwareHook, LifecycleSlots)
{
    RecordingHost host;
    ChipHWHookEngineSDK hook(&host);
    EXPECT_EQ(hook.entry(), nullptr);
    EXPECT_EQ(hook.state(), 0xFFFFFFFFu);
    hook.poll();
    hook.onExit();
    int32_t result = -5;
    // shutdown overwrites the -5 with 0.
    hook.shutdown(&result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(host.records.empty());
}
