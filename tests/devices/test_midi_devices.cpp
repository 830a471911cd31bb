// MIDI devices in the engine: the records and their names, the factory's names and
// lists, enabling through the command entry, hot-plug, the block's events, and the input
// read racing the removal of a device.
#include <atomic>
#include <functional>
#include <thread>

#include "EngineFixture.h"
#include "FakeMIDI.h"
#include "saengine/Context.h"
#include "saengine/GraphManager.h"
#include "sadevices/DeviceFactories.h"
#include "sadevices/DeviceManager.h"
#include "sadevices/MIDIDeviceFactoryThread.h"
#include "sadevices/MIDIDeviceModule.h"

using namespace varnel;

namespace {

class MIDIDevices : public EngineFixture {
protected:
    void start() { ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK); }

    Instance* instance() { return EngineManager::getInstance()->instance; }
    DeviceManager* manager() { return DeviceManager::getInstance(); }

    std::vector<MIDIDeviceListEntry> list(int32_t filter)
    {
        int32_t count = 0;
        EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_LIST, nullptr, &count, 0, filter), VE_RESULT_OK);
        std::vector<MIDIDeviceListEntry> entries(size_t(count) + 1, MIDIDeviceListEntry{});
        EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_LIST, entries.data(), &count, count, filter), VE_RESULT_OK);
        entries.resize(size_t(count));
        return entries;
    }
    std::vector<std::string> names(int32_t filter)
    {
        std::vector<std::string> out;
        for (const auto& entry : list(filter))
            out.push_back(entry.name);
        return out;
    }
    UsedMIDIDeviceList used()
    {
        UsedMIDIDeviceList pairs;
        EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_GETUSED, &pairs, nullptr, VE_MIDI_ANY_KIND), VE_RESULT_OK);
        return pairs;
    }
    MIDIDeviceModule* module(int32_t id)
    {
        return dynamic_cast<MIDIDeviceModule*>(GraphManager::getInstance()->findMIDIDevice(id));
    }

    FakeMIDI fake;
};

}  // namespace

TEST_F(MIDIDevices, NamesAreUniquePerDirectionAndListsFollowTheFactoryNames)
{
    const int synthOut = fake.add("Synth", false, true);
    const int synthIn = fake.add("Synth", true);
    fake.add("X", true);
    fake.add("X", true);  // PortMidi gives both; the factory keeps one device per name
    const int longName = fake.add(std::string(300, 'n'), true);
    start();
    const std::string log = newLog();

    // Outputs first, then inputs in name order; an input and an output share a name.
    EXPECT_EQ(manager()->getMIDIDeviceRecord(synthOut)->displayName, "Synth(out)");
    EXPECT_EQ(manager()->getMIDIDeviceRecord(synthIn)->displayName, "Synth(in)");
    EXPECT_EQ(manager()->getMIDIDeviceRecord(synthIn)->name, "Synth");
    EXPECT_EQ(manager()->getMIDIDeviceRecord(synthOut)->kind, VE_MIDI_OUTPUT);
    EXPECT_EQ(manager()->getMIDIDeviceRecord(synthIn)->kind, VE_MIDI_INPUT);
    EXPECT_NE(log.find("MIDI_0 interf:** Synth(out)"), std::string::npos);
    EXPECT_NE(log.find("MIDI_1 interf:** Synth(in)"), std::string::npos);

    const std::vector<std::string> all = names(VE_MIDI_ANY_KIND);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(names(VE_MIDI_OUTPUT), std::vector<std::string>{"Synth(out)"});
    EXPECT_EQ(names(VE_MIDI_INPUT).size(), 3u);
    EXPECT_TRUE(names(VE_MIDI_ANY_KIND + 1).empty());  // a filter of no kind
    // Device names are cut to the library bound and the list entry keeps 255 of them.
    const MIDIDeviceListEntry longEntry = [&] {
        for (const auto& entry : list(VE_MIDI_INPUT))
            if (entry.id == longName)
                return entry;
        return MIDIDeviceListEntry{};
    }();
    EXPECT_EQ(std::string(longEntry.name), std::string(255, 'n'));

    std::vector<DeviceNamePair> pairs = MIDIDeviceFactory::getInstance()->listDevices();
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].name, "MIDIOuput_0");
    EXPECT_EQ(pairs[0].displayName, "Synth(out)");
    EXPECT_EQ(pairs[1].name, "MidiInput_0");
}

TEST_F(MIDIDevices, SameNameInputsGetNumberedNames)
{
    fake.add("X", true);
    fake.add("Y", true);
    start();
    // Two inputs of one name arrive through hot-plug; each gets the next free suffix.
    const int second = fake.add("X", true);
    fake.remove(0);
    manager()->onMIDIDeviceAdded(second);
    EXPECT_EQ(manager()->getMIDIDeviceRecord(second)->name, "X_1");
    const int third = fake.add("X", true);
    fake.remove(second);
    manager()->onMIDIDeviceAdded(third);
    EXPECT_EQ(manager()->getMIDIDeviceRecord(third)->name, "X_2");
    EXPECT_EQ(manager()->getMIDIDeviceRecord(third)->displayName, "X_2(in)");
    // Added devices are named on from the factory's counters.
    std::vector<DeviceNamePair> pairs = MIDIDeviceFactory::getInstance()->listDevices();
    std::vector<std::string> factoryNames;
    for (const auto& pair : pairs)
        factoryNames.push_back(pair.name);
    EXPECT_EQ(factoryNames, (std::vector<std::string>{"MidiInput_0", "MidiInput_1", "MidiInput_2", "MidiInput_3"}));
}

TEST_F(MIDIDevices, EnableByIdDeliversTimedEventsAndDisableFreesTheDevice)
{
    const int keys = fake.add("Keys", true);
    const int synth = fake.add("Synth", false, true);
    start();
    // Opening and closing devices is for the log: the console stays for what the user must see.
    testing::internal::CaptureStdout();
    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 99, 1, 0), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 99, -1, 0), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 7), VE_RESULT_OK);
    EXPECT_EQ(used(), (UsedMIDIDeviceList{{keys, 7}}));
    int32_t id = -1;
    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_GET, &id, nullptr, keys), VE_RESULT_OK);
    EXPECT_EQ(id, keys);
    EXPECT_TRUE(fake.isOpen(keys));
    // A taken device is not created twice.
    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0), VE_RESULT_REFUSED);
    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, synth, 1, 3), VE_RESULT_OK);
    EXPECT_EQ(used(), (UsedMIDIDeviceList{{keys, 7}, {synth, 3}}));

    // 44.1 kHz / 512: at most 64 messages a block, at offsets 0, 1, 2 ... in arrival order.
    MIDIDeviceModule* input = module(keys);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getMaxEvents(), 64u);
    for (int i = 0; i < 100; ++i)
        fake.send(keys, 0x90, uint8_t(i), 100);
    fake.sendRaw(keys, 0x00FF7F90);  // data bytes keep their low seven bits
    manager()->pollMIDIInputs(instance());
    MidiEventList events;
    input->fetchEvents(events);
    ASSERT_EQ(events.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(events[size_t(i)].sampleOffset, i);
        EXPECT_EQ(events[size_t(i)].data1, i);
    }
    events.clear();
    input->fetchEvents(events);
    ASSERT_EQ(events.size(), 37u);
    EXPECT_EQ(events[0].data1, 64);
    EXPECT_EQ(events[36].data1, 0x7F);
    EXPECT_EQ(events[36].data2, 0x7F);
    // An output module gives no input events.
    events.clear();
    module(synth)->fetchEvents(events);
    EXPECT_TRUE(events.empty());

    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, -1, 0), VE_RESULT_OK);
    EXPECT_FALSE(fake.isOpen(keys));
    EXPECT_TRUE(manager()->getMIDIDeviceRecord(keys)->available);
    EXPECT_EQ(manager()->getMIDIDeviceRecord(keys)->module, nullptr);
    EXPECT_EQ(used(), (UsedMIDIDeviceList{{synth, 3}}));
    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0), VE_RESULT_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(MIDIDevices, OfflineModeDropsLiveInput)
{
    const int keys = fake.add("Keys", true);
    start();
    ASSERT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), VE_RESULT_OK);
    fake.send(keys, 0x90, 60, 100);
    manager()->pollMIDIInputs(instance());
    MidiEventList events;
    module(keys)->fetchEvents(events);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(command(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0), VE_RESULT_OK);
    fake.send(keys, 0x90, 61, 100);
    manager()->pollMIDIInputs(instance());
    module(keys)->fetchEvents(events);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(MIDIDevices, AnInputThatIsGoneCannotBeLoaded)
{
    const int keys = fake.add("Keys", true);
    start();
    fake.remove(keys);
    newLog();
    EXPECT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0), VE_RESULT_MIDI_DEVICE_NOT_LOADABLE);
    EXPECT_NE(newLog().find("MIDIDevice can't be loaded!, choose another"), std::string::npos);
    EXPECT_TRUE(used().empty());
    EXPECT_TRUE(manager()->getMIDIDeviceRecord(keys)->available);
}

TEST_F(MIDIDevices, UsedInputIsReenabledWhenItReturns)
{
    const int keys = fake.add("Keys", true);
    const int other = fake.add("Pads", true);
    start();
    ASSERT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 4), VE_RESULT_OK);

    // Unplugged: disabled, forgotten, parked for its return.
    fake.remove(keys);
    manager()->onMIDIDeviceRemoved(keys);
    EXPECT_TRUE(used().empty());
    EXPECT_EQ(manager()->getMIDIDeviceRecord(keys), nullptr);
    ASSERT_EQ(manager()->pendingReenables.size(), 1u);
    EXPECT_EQ(manager()->pendingReenables[0].direction, 1);
    EXPECT_EQ(names(VE_MIDI_ANY_KIND), std::vector<std::string>{"Pads(in)"});

    // An unused device just goes and comes back.
    fake.remove(other);
    manager()->onMIDIDeviceRemoved(other);
    const int padsAgain = fake.add("Pads", true);
    manager()->onMIDIDeviceAdded(padsAgain);
    EXPECT_TRUE(used().empty());

    // A device of the same name as an output does not bring the input back.
    const int keysOut = fake.add("Keys", false, true);
    manager()->onMIDIDeviceAdded(keysOut);
    EXPECT_TRUE(used().empty());
    EXPECT_EQ(manager()->pendingReenables.size(), 1u);
    bool outputNamed = false;
    for (const DeviceNamePair& pair : MIDIDeviceFactory::getInstance()->listDevices())
        outputNamed |= pair.name == "MIDIOutput_0" && pair.displayName == "Keys(out)";
    EXPECT_TRUE(outputNamed);

    // Back under a new id with the same name: enabled again and its input flows.
    const int keysAgain = fake.add("Keys", true);
    manager()->onMIDIDeviceAdded(keysAgain);
    EXPECT_TRUE(manager()->pendingReenables.empty());
    EXPECT_EQ(used(), (UsedMIDIDeviceList{{keysAgain, 0}}));
    EXPECT_EQ(manager()->getMIDIDeviceRecord(keysAgain)->displayName, "Keys(in)");
    fake.send(keysAgain, 0x90, 64, 90);
    manager()->pollMIDIInputs(instance());
    MidiEventList events;
    module(keysAgain)->fetchEvents(events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data1, 64);
}

TEST_F(MIDIDevices, FactoryCreatesByNameAndByDisplayName)
{
    const int keys = fake.add("Keys", true);
    const int pads = fake.add("Pads", true);
    start();
    DeviceNamePair pair;
    ASSERT_TRUE(Factory::getInstance()->lookupNames("MidiInput_0", pair));
    EXPECT_EQ(pair.displayName, "Keys(in)");
    Module* byName = Factory::getInstance()->createByName(instance(), "MidiInput_0");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(dynamic_cast<MIDIDeviceModule*>(byName)->getId(), keys);
    Module* byDisplay = Factory::getInstance()->createByDisplayName(instance(), "Pads(in)");
    ASSERT_NE(byDisplay, nullptr);
    EXPECT_EQ(dynamic_cast<MIDIDeviceModule*>(byDisplay)->getId(), pads);
    EXPECT_EQ(Factory::getInstance()->createByName(instance(), "MidiInput_9"), nullptr);
    EXPECT_EQ(Factory::getInstance()->createByDisplayName(instance(), "Nothing(in)"), nullptr);
    delete byName;
    delete byDisplay;
    EXPECT_EQ(manager()->getMIDIDeviceRecord(keys)->module, nullptr);
}

// The rendering thread reads the inputs while commands enable and disable the device; the
// read never touches a module or driver that is being deleted (the sanitizer build checks).
TEST_F(MIDIDevices, InputReadRacesDeviceRemovalSafely)
{
    const int keys = fake.add("Keys", true);
    start();
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load()) {
            manager()->pollMIDIInputs(instance());
            fake.send(keys, 0x90, 60, 1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, -1, 0), VE_RESULT_OK);
    }
    done.store(true);
    render.join();
}

TEST_F(MIDIDevices, ShutdownDoesNotHangOnAStuckFactoryThread)
{
    const int keys = fake.add("Keys", true);
    start();
    ASSERT_EQ(command(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, keys, 1, 0), VE_RESULT_OK);
    fake.closeDelayMs = 3000;  // the worker's close of the input hangs
    const auto before = std::chrono::steady_clock::now();
    MIDIDevice::Factory* factory = MIDIDevice::Factory::getInstance();
    EXPECT_FALSE(factory->die(300));
    MIDIDevice::Factory::resetInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
    // The worker finishes on its own later and frees the factory. The fake MIDI system goes
    // with the test: wait for the worker's last call into it, terminate after the hanging
    // close.
    auto waitUntil = [](const std::function<bool()>& condition) {
        for (int waited = 0; waited < 10000 && !condition(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    EXPECT_TRUE(waitUntil([&] { return fake.closerTerminated(keys); }));
}
