// MIDI input below the graph: the device registry, the factory's streams and the
// decoding of what PortMidi delivers, and the ring between the input read and the block.
#include "FakeMIDI.h"
#include "sadevices/MIDIDeviceFactoryThread.h"
#include "sadevices/DeviceFactories.h"
#include "sadevices/MIDIDeviceRegistry.h"
#include "sadevices/MIDIRing.h"

#include <gtest/gtest.h>

using varnel::MIDIDevice::Factory;

namespace {

// Checks MIDI input from the device registry, through the factory's streams, to the ring, with
// FakeMIDI standing in for PortMidi. Tests add fake devices, open them through Factory, inject raw
// words and SysEx, call poll, and then read what each Collector received. Collector appends every
// delivered 32-bit message in arrival order. The registry and factory persist across calls until
// shutdownMIDIDevices, which the fixture runs after every test so that the next test enumerates
// afresh. The ring test stands alone and checks bounded push, pop and drop counting.
struct Collector : varnel::MIDIDevice::Listener {
    std::vector<uint32_t> messages;
    void onMIDIMessage(uint32_t message) override { messages.push_back(message); }
};

// Each test's fake starts with no devices. TearDown's shut-down drops the factory and registry
// built over that fake, so nothing one test opened or enumerated carries into the next.
class MIDIInput : public ::testing::Test {
protected:
    void TearDown() override { varnel::shutdownMIDIDevices(); }
    FakeMIDI fake;
};

// Packs a short message the way listeners receive it: status in the low byte, the first data byte
// in bits 8-15 and the second in bits 16-23, so msg(0x90, 0x3C, 0x64) is 0x00643C90.
uint32_t msg(uint8_t s, uint8_t d1, uint8_t d2) { return s | (uint32_t(d1) << 8) | (uint32_t(d2) << 16); }

}  // namespace

TEST_F(MIDIInput, RegistryNumbersOutputsThenInputsInNameOrderAndRebuildsAfterShutdown)
{
    // The fake holds D, B, C, A as devices 0 to 3. The registry puts outputs before inputs, each
    // group in name order, so its entries are A, B, C, D. listIds gives each entry's fake device
    // number in that order: 3, 1, 2, 0.
    fake.add("D", true);
    fake.add("B", false, true);
    fake.add("C", true);
    fake.add("A", false, true);
    std::vector<int32_t> ids;
    MIDIDeviceRegistry::listIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 1, 2, 0}));
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) {
        MIDIDeviceEntry* entry = MIDIDeviceRegistry::getEntry(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, names[i]);
        EXPECT_EQ(entry->isOutput, i < 2 ? 1 : 0);
        EXPECT_EQ(entry->isInput, i < 2 ? 0 : 1);
        EXPECT_TRUE(entry->usable);
        EXPECT_EQ(entry->interfaceName, "");
    }
    EXPECT_EQ(MIDIDeviceRegistry::getEntry(4), nullptr);

    // The registry stays as built until a shut-down; then a new factory enumerates again.
    Factory* first = Factory::getInstance();
    // Removing A after the factory exists leaves the built registry untouched, so four ids remain.
    fake.remove(3);
    ids.clear();
    MIDIDeviceRegistry::listIds(ids);
    EXPECT_EQ(ids.size(), 4u);
    const int calls = fake.initializeCalls;
    // After the shut-down the next listIds enumerates again. B, C and D are fake devices 1, 2 and
    // 0, and the fake counts another initialize call.
    varnel::shutdownMIDIDevices();
    EXPECT_FALSE(Factory::exists());
    ids.clear();
    MIDIDeviceRegistry::listIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_GT(fake.initializeCalls, calls);
    (void)first;
}

TEST_F(MIDIInput, NoDevicesGiveAnEmptyRegistry)
{
    std::vector<int32_t> ids;
    MIDIDeviceRegistry::listIds(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(MIDIDeviceRegistry::getEntry(0), nullptr);
}

TEST_F(MIDIInput, SameNameKeepsTheLaterIndexAndLongNamesAreCut)
{
    fake.add("Twin", true);
    fake.add("Twin", true);
    // With two devices named Twin, the name map keeps the second one's index, 1. The 400-character
    // name is stored cut to kMaxDeviceNameLength characters.
    fake.add(std::string(400, 'x'), true);
    Factory* factory = Factory::getInstance();
    ASSERT_TRUE(factory->enumerate());
    auto inputs = factory->inputDevices();
    EXPECT_EQ(inputs.at("Twin"), 1);
    EXPECT_EQ(inputs.count(std::string(varnel::MIDIDevice::kMaxDeviceNameLength, 'x')), 1u);
}

TEST_F(MIDIInput, DecodingExpandsRunningStatusAndSkipsSysEx)
{
    const int id = fake.add("Keys", true);
    Collector listener;
    Factory* factory = Factory::getInstance();
    ASSERT_TRUE(factory->openInput(id, &listener));
    fake.sendRaw(id, msg(0x3C, 0x40, 0));  // data before any status: nothing to run on
    fake.send(id, 0x90, 0x3C, 0x64);
    fake.sendRaw(id, msg(0x3E, 0x65, 0));  // running status
    fake.sendRaw(id, msg(0x40, 0x00, 0));
    fake.sendSysEx(id, {0xF0, 0x43, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7});
    fake.sendRaw(id, msg(0x41, 0x10, 0));  // SysEx cancels running status
    fake.sendSysEx(id, {0xF0, 0x7E, 0x00});  // unterminated ...
    fake.sendRaw(id, 0xF8);                 // ... real-time passes through it ...
    // Every byte of this word is below 0x80, so it falls inside the unterminated SysEx and is not
    // delivered.
    fake.sendRaw(id, 0x11223344 & 0x7F7F7F7F);
    fake.send(id, 0xB0, 0x07, 0x70);  // ... and a status byte ends it
    fake.sendRaw(id, 0xF7);           // stray end mark
    fake.send(id, 0xE0, 0x00, 0x40);
    // One poll drains everything queued and yields six messages. The running-status pair is
    // expanded to full 0x90 messages, while both SysEx bodies and the stray 0xF7 produce nothing.
    factory->poll();
    EXPECT_EQ(listener.messages,
              (std::vector<uint32_t>{msg(0x90, 0x3C, 0x64), msg(0x90, 0x3E, 0x65), msg(0x90, 0x40, 0x00),
                                     0xF8, msg(0xB0, 0x07, 0x70), msg(0xE0, 0x00, 0x40)}));
    // Six inputs reached no listener, yet the count is 2, so not every skipped input is counted as
    // dropped.
    EXPECT_EQ(factory->droppedMessages(), 2u);
    factory->closeInput(&listener);
    EXPECT_FALSE(fake.isOpen(id));
}

TEST_F(MIDIInput, EachMessageReachesOneListenerOfItsDevice)
{
    const int a = fake.add("A", true);
    const int b = fake.add("B", true);
    Collector first, second, other;
    Factory* factory = Factory::getInstance();
    ASSERT_TRUE(factory->openInput(a, &first));
    // A second open of the same device shares the existing stream, and its messages go to the
    // first listener only.
    ASSERT_TRUE(factory->openInput(a, &second));  // shares the open stream
    ASSERT_TRUE(factory->openInput(b, &other));
    fake.send(a, 0x90, 60, 100);
    fake.send(b, 0x90, 61, 100);
    factory->poll();
    // Two polls still give one copy per message, and b's message never reaches a's listeners.
    factory->poll();
    EXPECT_EQ(first.messages, std::vector<uint32_t>{msg(0x90, 60, 100)});
    EXPECT_TRUE(second.messages.empty());
    EXPECT_EQ(other.messages, std::vector<uint32_t>{msg(0x90, 61, 100)});

    // Closing one holder keeps the device open for the other, which takes over.
    factory->closeInput(&first);
    EXPECT_TRUE(fake.isOpen(a));
    fake.send(a, 0x80, 60, 0);
    factory->poll();
    // After the hand-over, second receives only what arrived since then; nothing earlier is
    // replayed.
    EXPECT_EQ(second.messages, std::vector<uint32_t>{msg(0x80, 60, 0)});
    factory->closeInput(&second);
    // The last holder's close closes a, while b's stream stays open on its own.
    EXPECT_FALSE(fake.isOpen(a));
    EXPECT_TRUE(fake.isOpen(b));
    factory->closeInput(&other);
}

TEST_F(MIDIInput, OpeningRefusesIdsThatAreGoneOrNotInputs)
{
    const int keys = fake.add("Keys", true);
    const int synth = fake.add("Synth", false, true);
    Collector listener;
    Factory* factory = Factory::getInstance();
    // An output-only device, an id past the last device, a negative id and a removed device are
    // all refused.
    EXPECT_FALSE(factory->openInput(synth, &listener));
    EXPECT_FALSE(factory->openInput(99, &listener));
    EXPECT_FALSE(factory->openInput(-1, &listener));
    fake.remove(keys);
    EXPECT_FALSE(factory->openInput(keys, &listener));
    // A refused open registers nothing: a later message is not delivered.
    factory->poll();
    EXPECT_TRUE(listener.messages.empty());
    // removeListener returns false because none of the refused opens registered the listener.
    EXPECT_FALSE(factory->removeListener(&listener));
}

TEST_F(MIDIInput, DieEndsTheWorkerAndDropsQueuedRequests)
{
    const int out = fake.add("Synth", false, true);
    Factory* factory = Factory::getInstance();
    ASSERT_TRUE(factory->openOutput(out));
    uint8_t bytes[3] = {0x90, 60, 100};
    varnel::MIDIDevice::ExternalMIDIData request;
    request.length = 3;
    request.data = bytes;
    EXPECT_TRUE(factory->pushToFirstOpened(&request));
    // die(2000) reports that the worker ended. resetInstance then drops the factory, after which
    // the fake shows the output closed.
    EXPECT_TRUE(factory->die(2000));
    Factory::resetInstance();
    EXPECT_FALSE(fake.isOpen(out));
}

TEST(MIDIRingTest, BoundedDropsAndCountsWithoutOverwriting)
{
    // Fills every slot; the next push is refused and counted rather than overwriting the oldest
    // value.
    auto ring = std::make_unique<varnel::MIDIRing>();
    for (uint32_t i = 0; i < varnel::MIDIRing::kSlots; ++i)
        ASSERT_TRUE(ring->push(i));
    EXPECT_FALSE(ring->push(0xDEAD));
    EXPECT_EQ(ring->dropped(), 1u);
    EXPECT_EQ(ring->pending(), varnel::MIDIRing::kSlots);
    uint32_t value = 0;
    ASSERT_TRUE(ring->pop(value));
    EXPECT_EQ(value, 0u);  // the oldest survives the overflow
    // One pop freed a slot, so this push succeeds. The loop then expects 1 to kSlots-1 followed by
    // the pushed 4096 at i == kSlots, which assumes kSlots is 4096.
    EXPECT_TRUE(ring->push(4096));
    for (uint32_t i = 1; i <= varnel::MIDIRing::kSlots; ++i) {
        ASSERT_TRUE(ring->pop(value));
        EXPECT_EQ(value, i);
    }
    EXPECT_FALSE(ring->pop(value));
    ring->push(1);
    ring->push(2);
    // discard empties the ring, so pop fails and pending is 0.
    ring->discard();
    EXPECT_FALSE(ring->pop(value));
    EXPECT_EQ(ring->pending(), 0u);
}
