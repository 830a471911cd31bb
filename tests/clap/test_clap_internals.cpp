// The plug-in object without an engine: factory checks, the engine callback's host queue
// and main-thread deferral, event conversion, note bookkeeping, state streams and the
// exception boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "AllocationCounter.h"
#include "ClapHost.h"
#include "ClapPlugin.h"
#include "ProductSandbox.h"
#include "TempFolder.h"

using namespace nuvaclap;
using cliptest::EventList;
using cliptest::Host;

namespace {

// Fixture that makes a plug-in object through the factory with the test host and never loads an
// engine. SetUp wires the host extension pointers by hand and allocates the note book, so
// callbacks, queues and event translation run on their own. TearDown destroys the object only if
// creation succeeded.
struct ClapObject : ::testing::Test {
    // The block length events are translated for.
    static constexpr uint32_t kFrames = 256;

    // The test host. Its counters and lists (flushRequests, rescans, timers, registeredFds and the
    // like) record each call the plug-in makes to it, and its host struct is what create_plugin
    // receives.
    Host host;
    // Stays null if create_plugin refuses, so TearDown skips destroy in that case.
    const clap_plugin_t* plugin = nullptr;
    // The plug-in's own object behind plugin. Through it the tests read and set internal fields
    // such as hostQueue, mainGesture, notes and timerMap.
    my_plug_t* self = nullptr;

    void SetUp() override
    {
        // The entry is initialised before the factory is used. The factory test shows entryInit
        // returning true.
        entryInit("");
        // Created with the descriptor's own id. As the factory test shows, any other id, a null id
        // or a host whose major version is 0 gives null, which the next assertion catches.
        plugin = pluginFactory()->create_plugin(pluginFactory(), &host.host, pluginDescriptor()->id);
        ASSERT_NE(plugin, nullptr);
        self = fromPlugin(plugin);
        // The host extensions, as init asks for them, without loading an engine.
        self->hostLog = static_cast<const clap_host_log_t*>(host.extension(CLAP_EXT_LOG));
        // Each pointer is whatever the test host answers for that extension. Single tests
        // overwrite some of them afterwards: hostThreadCheck is set to null and hostGui is swapped
        // for one that throws.
        self->hostThreadCheck = static_cast<const clap_host_thread_check_t*>(host.extension(CLAP_EXT_THREAD_CHECK));
        self->hostState = static_cast<const clap_host_state_t*>(host.extension(CLAP_EXT_STATE));
        self->hostParams = static_cast<const clap_host_params_t*>(host.extension(CLAP_EXT_PARAMS));
        self->hostGui = static_cast<const clap_host_gui_t*>(host.extension(CLAP_EXT_GUI));
        self->hostVoiceInfo = static_cast<const clap_host_voice_info_t*>(host.extension(CLAP_EXT_VOICE_INFO));
        self->hostPosixFd =
            static_cast<const clap_host_posix_fd_support_t*>(host.extension(CLAP_EXT_POSIX_FD_SUPPORT));
        self->hostTimer = static_cast<const clap_host_timer_support_t*>(host.extension(CLAP_EXT_TIMER_SUPPORT));
        // Without this allocation every noteOn is dropped, as the never-allocated NoteBook in the
        // full-block test shows. Note ends and per-key expressions depend on it.
        self->notes.allocate();
    }
    // Destroys only the fixture's own object. Tests that create another object destroy it
    // themselves.
    void TearDown() override
    {
        if (plugin) {
            plugin->destroy(plugin);
        }
    }

    // Calls the engine callback with self as its context. The order is op, one pointer, a null
    // second pointer, three ints, self and the float. The tests expect 0 for handled codes, and 2
    // for unknown codes, a null context, or a host call that throws.
    int32_t call(uint32_t op, int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f, void* p1 = nullptr)
    {
        return hostOpcodeCallback(int32_t(op), p1, nullptr, i1, i2, i3, self, f);
    }
    // Copies hostQueue into (type, index, value) tuples so that a whole expected sequence compares
    // in a single EXPECT_EQ.
    std::vector<std::tuple<int32_t, int32_t, float>> queue() const
    {
        std::vector<std::tuple<int32_t, int32_t, float>> out;
        for (const HostParamEvent& e : self->hostQueue) {
            out.emplace_back(e.type, e.index, e.value);
        }
        return out;
    }
    // The engine event buffer that translateInputEvent fills. Its count is the number of events
    // waiting for the next block.
    const ostinel::EngineEventBuffer& buffer() const { return *self->eventBuffer; }

    // One stereo block of up to 16 frames without input events, its output events going
    // to `out`.
    struct Block {
        // Zeroed sample storage for 16 frames per channel, so frames passed to the constructor
        // must not exceed 16.
        float left[16] = {}, right[16] = {};
        // Points at the two arrays of this same object.
        float* channels[2] = {left, right};
        clap_audio_buffer_t output{};
        EventList none;
        // The process call the tests pass to plugin->process. Its input list is empty and its
        // output list is the caller's.
        clap_process_t data{};

        // Wires the output buffer, frame count and event lists into data. A test can then change
        // single fields, such as audio_outputs_count or in_events, before calling process.
        Block(uint32_t frames, const clap_output_events_t* out)
        {
            output.data32 = channels;
            output.channel_count = 2;
            data.frames_count = frames;
            data.audio_outputs = &output;
            data.audio_outputs_count = 1;
            // An empty input list, so a block sees only what the test put into the object
            // directly, such as translated events or notes.
            data.in_events = none.in();
            data.out_events = out;
        }
        // A copy would keep channels, output and data pointing into the original's arrays and
        // list. Copying is therefore deleted.
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
    };
    // Feeds each event to translateInputEvent with kFrames as the block length, without running a
    // block. The transport test reads kFrames back as blockSize.
    void translate(const EventList& list)
    {
        for (size_t i = 0; i < list.size(); ++i) {
            translateInputEvent(self, list.at(i), kFrames);
        }
    }
};

// Another thread holds the plug-in's host queue for the life of the object.
class QueueHeldElsewhere {
public:
    // Starts a thread that takes queueLock and spins until released. The constructor yields until
    // that thread has set m_held, so once it returns the lock is surely held elsewhere.
    explicit QueueHeldElsewhere(my_plug_t& self)
        : m_thread([this, &self] {
              self.queueLock.lock();
              // Set only after lock() returns, so the constructor's wait covers the lock itself
              // and not just the thread's start.
              m_held = true;
              // Keeps the lock until the destructor sets m_release, yielding instead of sleeping
              // so the release is seen quickly.
              while (!m_release) {
                  std::this_thread::yield();
              }
              self.queueLock.unlock();
          })
    {
        while (!m_held) {
            std::this_thread::yield();
        }
    }
    // Lets the thread unlock and joins it. After destruction the lock is free and the thread is
    // gone, so the next process call can take the queue.
    ~QueueHeldElsewhere()
    {
        m_release = true;
        m_thread.join();
    }
    QueueHeldElsewhere(const QueueHeldElsewhere&) = delete;
    QueueHeldElsewhere& operator=(const QueueHeldElsewhere&) = delete;

private:
    // Both flags are shared by the two threads, hence atomic. They are declared before m_thread,
    // so they are initialised before the thread that reads them starts.
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    // Declared last because its lambda reads the flags above, and members are built in declaration
    // order.
    std::thread m_thread;
};

// Short names for the queue's event types, used in the expected (type, index, value) tuples.
constexpr int32_t B = CLAP_EVENT_PARAM_GESTURE_BEGIN;
constexpr int32_t E = CLAP_EVENT_PARAM_GESTURE_END;
constexpr int32_t V = CLAP_EVENT_PARAM_VALUE;

}  // namespace

// Entry, descriptor and factory checks that need no fixture.
TEST(ClapFactory, DescriptorAndCreateChecks)
{
    ASSERT_TRUE(entryInit("/any/path"));
    const clap_plugin_descriptor_t* d = pluginDescriptor();
    EXPECT_STREQ(d->id, "com.Varnel Audio Systems.koravenix NUVA");
    EXPECT_STREQ(d->name, "koravenix NUVA");
    // The ABI version the plug-in declares, whatever headers it was built with.
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 1u);
    EXPECT_EQ(d->clap_version.revision, 8u);
    const clap_plugin_factory_t* f = pluginFactory();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    EXPECT_EQ(f->get_plugin_descriptor(f, 7), d);
    // The factory is returned only for the exact factory id; the same id with a suffix gives null.
    EXPECT_EQ(entryGetFactory(CLAP_PLUGIN_FACTORY_ID), f);
    EXPECT_EQ(entryGetFactory((std::string(CLAP_PLUGIN_FACTORY_ID) + ".x").c_str()), nullptr);

    Host host;
    // The id compared case-sensitively: the same id in lower case is refused.
    EXPECT_EQ(f->create_plugin(f, &host.host, "com.varnel audio systems.koravenix nuva"), nullptr);
    EXPECT_EQ(f->create_plugin(f, &host.host, nullptr), nullptr);
    // A host declaring major version 0 is refused. The version is restored to 1 before the
    // successful creation below.
    host.host.clap_version.major = 0;
    EXPECT_EQ(f->create_plugin(f, &host.host, d->id), nullptr);
    host.host.clap_version.major = 1;
    const clap_plugin_t* p = f->create_plugin(f, &host.host, d->id);
    ASSERT_NE(p, nullptr);
    // Destroyed right after creation: no engine, nothing to call.
    p->destroy(p);
}

// Each case plays engine calls on the main side or on an audio thread and compares the main side's
// queue with the expected entries.
TEST_F(ClapObject, GestureSequencesReachTheQueueInOrder)
{
    // A step on the audio side is a call inside the engine's processing call, on another
    // thread, as the two threads may interleave them: the main side's queue holds only its
    // own side's entries.
    struct Step {
        uint32_t op;
        int32_t index;
        int32_t mode;
        float value;
        // When true, the step runs on a fresh thread that the host sees as its audio thread,
        // bracketed by openBlockReports and closeBlockReports as inside a processing call.
        bool audio = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::tuple<int32_t, int32_t, float>> expected;
    };
    // Case "begin 5 then begin 6": beginning 6 while 5 is open queues an end for 5 first, giving
    // B5 E5 B6. A lone value is wrapped in its own B/V/E. A value in mode 1 and an end with no
    // open gesture queue nothing.
    const std::vector<Case> cases = {
        {"begin, value, end",
         {{ostinel::HOST_BEGIN_GESTURE, 5, 0, 0}, {ostinel::HOST_PARAMETER_VALUE, 5, 0, 0.25f},
          {ostinel::HOST_END_GESTURE, 5, 0, 0}},
         {{B, 5, 0.0f}, {V, 5, 0.25f}, {E, 5, 0.0f}}},
        {"begin 5 then begin 6", {{ostinel::HOST_BEGIN_GESTURE, 5, 0, 0}, {ostinel::HOST_BEGIN_GESTURE, 6, 0, 0}},
         {{B, 5, 0.0f}, {E, 5, 0.0f}, {B, 6, 0.0f}}},
        {"value in mode 1", {{ostinel::HOST_PARAMETER_VALUE, 7, 1, 0.5f}}, {}},
        {"lone value", {{ostinel::HOST_PARAMETER_VALUE, 9, 0, 0.75f}}, {{B, 9, 0.0f}, {V, 9, 0.75f}, {E, 9, 0.0f}}},
        {"value on another parameter closes the open gesture",
         {{ostinel::HOST_BEGIN_GESTURE, 3, 0, 0}, {ostinel::HOST_PARAMETER_VALUE, 4, 0, 1.0f}},
         {{B, 3, 0.0f}, {E, 3, 0.0f}, {B, 4, 0.0f}, {V, 4, 1.0f}, {E, 4, 0.0f}}},
        {"end of a gesture that is not open", {{ostinel::HOST_END_GESTURE, 8, 0, 0}}, {}},
        {"a state load on the main side ends no gesture the audio side opened",
         {{ostinel::HOST_BEGIN_GESTURE, 5, 0, 0, true},
          {ostinel::HOST_PARAMETERS_CHANGED, 0, 0, 0},
          {ostinel::HOST_PARAMETER_VALUE, 5, 0, 0.25f, true},
          {ostinel::HOST_END_GESTURE, 5, 0, 0, true}},
         {}},
        {"a value on the audio side ends no gesture the main side opened",
         {{ostinel::HOST_BEGIN_GESTURE, 7, 0, 0},
          {ostinel::HOST_PARAMETER_VALUE, 8, 0, 0.5f, true},
          {ostinel::HOST_PARAMETER_VALUE, 7, 0, 0.75f},
          {ostinel::HOST_END_GESTURE, 7, 0, 0}},
         {{B, 7, 0.0f}, {V, 7, 0.75f}, {E, 7, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty queue and no open main gesture (parameter -1), so no case
        // inherits another's state.
        self->hostQueue.clear();
        self->mainGesture.parameter = -1;
        for (const Step& s : c.steps) {
            if (!s.audio) {
                // i1 is 0, i2 the parameter index and i3 the mode. Every step is expected to
                // report 0, handled.
                EXPECT_EQ(call(s.op, 0, s.index, s.mode, s.value), 0);
                continue;
            }
            // Joined at once, so audio steps still run in the case's order, only on another
            // thread.
            std::thread([&] {
                const Host::OnAudioThread audio(host);
                self->openBlockReports();
                EXPECT_EQ(call(s.op, 0, s.index, s.mode, s.value), 0);
                self->closeBlockReports();
            }).join();
        }
        EXPECT_EQ(queue(), c.expected);
        // editedParameter is expected to follow the main side's open gesture, both -1 when none is
        // open.
        EXPECT_EQ(self->editedParameter.load(), self->mainGesture.parameter);
    }
    // At least one queued entry asked the host for a flush over all the cases.
    EXPECT_GT(host.flushRequests.load(), 0);
    // The engine's log messages and codes it does not know are not the host queue's.
    EXPECT_EQ(call(ostinel::HOST_LOG_MESSAGE), 2);
    // An opcode the callback does not know returns 2.
    EXPECT_EQ(call(0x7777), 2);
    // A null context pointer returns 2 even for a known opcode.
    EXPECT_EQ(hostOpcodeCallback(ostinel::HOST_BEGIN_GESTURE, nullptr, nullptr, 0, 1, 0, nullptr, 0.0f), 2);
}

TEST_F(ClapObject, EngineCallsFromOtherThreadsReachTheHostOnTheMainThreadOnly)
{
    // A thread other than the main one. Each host call below except the resize is expected to wait
    // for on_main_thread, with only a callback request made now.
    std::thread engineThread([&] {
        call(ostinel::HOST_PARAMETERS_CHANGED);
        call(ostinel::HOST_VOICE_COUNT_CHANGED, 0, 8);
        call(ostinel::HOST_REGISTER_TIMER, 41, 30);
        call(ostinel::HOST_REGISTER_FD, 17);
        call(ostinel::HOST_UNREGISTER_FD, 17);
        call(ostinel::HOST_RESIZE_EDITOR, 640, 480);  // thread-safe: made at once
    });
    engineThread.join();
    // Nothing reached the host yet apart from callback requests and the resize. The voice count is
    // stored at once (8 from i2).
    EXPECT_EQ(host.markDirty.load(), 0);
    EXPECT_TRUE(host.rescans.empty());
    EXPECT_TRUE(host.timers.empty());
    EXPECT_GT(host.callbackRequests.load(), 0);
    ASSERT_EQ(host.resizeRequests.size(), 1u);
    EXPECT_EQ(self->voiceCount, 8);

    // Runs the deferred work on the main thread: dirty mark, rescan, voice info, timer and
    // descriptor calls.
    plugin->on_main_thread(plugin);
    EXPECT_EQ(host.markDirty.load(), 1);
    EXPECT_EQ(host.rescans, std::vector<uint32_t>{CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL});
    EXPECT_EQ(host.voiceInfoChanged.load(), 1);
    ASSERT_EQ(host.timers.size(), 1u);
    // The test host handed out id 3. timerMap maps it back to the engine's id 41, which was passed
    // in i1.
    EXPECT_EQ(host.timers[0], std::make_pair(clap_id(3), 30u));
    EXPECT_EQ(self->timerMap.at(3), 41);
    ASSERT_EQ(host.registeredFds.size(), 1u);
    // Descriptors are registered for read, write and error.
    EXPECT_EQ(host.registeredFds[0],
              std::make_pair(17, uint32_t(CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE | CLAP_POSIX_FD_ERROR)));
    // Register and unregister of 17 were both deferred and then carried out in order.
    EXPECT_EQ(host.unregisteredFds, std::vector<int>{17});
    // An empty string means no host call was made off the main thread.
    EXPECT_EQ(host.offThread(), "");

    // On the main thread the calls are made at once; unregistering finds the host id.
    call(ostinel::HOST_UNREGISTER_TIMER, 41);
    // The engine unregisters by its own id 41; timerMap turns that into host id 3 and the entry is
    // erased.
    EXPECT_EQ(host.unregisteredTimers, std::vector<clap_id>{3});
    EXPECT_TRUE(self->timerMap.empty());
    // A second run finds nothing left, markDirty stays 1, so deferred work is carried out once.
    plugin->on_main_thread(plugin);
    EXPECT_EQ(host.markDirty.load(), 1);
}

// Parameter changes while active cannot rescan at once: the host is asked to restart and the
// rescan waits for deactivate.
TEST_F(ClapObject, ParametersChangedWhileActiveRescansAtDeactivate)
{
    self->active = true;
    // An open main gesture on parameter 12, which the change is expected to close by queuing E12.
    self->mainGesture.parameter = 12;
    call(ostinel::HOST_PARAMETERS_CHANGED);
    EXPECT_EQ(host.restartRequests.load(), 1);
    EXPECT_TRUE(host.rescans.empty());
    EXPECT_EQ(queue(), (std::vector<std::tuple<int32_t, int32_t, float>>{{E, 12, 0.0f}}));
    plugin->deactivate(plugin);
    EXPECT_EQ(host.rescans, std::vector<uint32_t>{CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL});
    // A second deactivate finds no pending rescan, so rescans stays at one entry.
    plugin->deactivate(plugin);
    EXPECT_EQ(host.rescans.size(), 1u);

    // Asked for from another thread while inactive, activated before the main thread runs
    // it: the rescan waits for the next deactivation.
    std::thread([&] { call(ostinel::HOST_PARAMETERS_CHANGED); }).join();
    // Active again before the deferred work runs, so on_main_thread asks for a restart instead of
    // rescanning.
    self->active = true;
    plugin->on_main_thread(plugin);
    EXPECT_EQ(host.restartRequests.load(), 2);
    EXPECT_EQ(host.rescans.size(), 1u);
    plugin->deactivate(plugin);
    EXPECT_EQ(host.rescans.size(), 2u);
    EXPECT_EQ(host.offThread(), "");
}

// An object made for a host that offers no extensions.
TEST_F(ClapObject, HostWithoutExtensionsStaysSilent)
{
    Host bare;
    // With nothing offered the test host answers no extension, and this object is never
    // initialised.
    bare.offered.clear();
    const clap_plugin_t* p = pluginFactory()->create_plugin(pluginFactory(), &bare.host, pluginDescriptor()->id);
    my_plug_t* other = fromPlugin(p);
    for (ostinel::HostOpcode op : {ostinel::HOST_PARAMETERS_CHANGED, ostinel::HOST_RESIZE_EDITOR,
                                   ostinel::HOST_VOICE_COUNT_CHANGED, ostinel::HOST_REGISTER_FD,
                                   ostinel::HOST_UNREGISTER_FD, ostinel::HOST_REGISTER_TIMER,
                                   ostinel::HOST_UNREGISTER_TIMER}) {
        // Each opcode that would need a host extension still returns 0, handled, and makes no
        // call.
        EXPECT_EQ(hostOpcodeCallback(int32_t(op), nullptr, nullptr, 1, 2, 0, other, 0.0f), 0) << op;
    }
    hostOpcodeCallback(ostinel::HOST_BEGIN_GESTURE, nullptr, nullptr, 0, 4, 0, other, 0.0f);
    // The gesture still queues, since the queue does not need a host extension.
    EXPECT_EQ(other->hostQueue.size(), 1u);
    // No timer is mapped without timer support.
    EXPECT_TRUE(other->timerMap.empty());
    // Destroyed here, because the fixture's TearDown destroys only its own object.
    p->destroy(p);
}

TEST_F(ClapObject, NoteEventsWithAndWithoutNoteIds)
{
    EventList in;
    // Arguments are type, key, note id, velocity and offset. With note id -1 the engine event
    // takes the key, 60, as its note id.
    in.add(cliptest::note(CLAP_EVENT_NOTE_ON, 60, -1, 0.5, 3));
    in.add(cliptest::note(CLAP_EVENT_NOTE_OFF, 60, -1, 0.25, 9));
    in.add(cliptest::note(CLAP_EVENT_NOTE_ON, 64, 5, 1.0, 10));
    in.add(cliptest::note(CLAP_EVENT_NOTE_ON, 64, 6, 1.0, 10));
    // Tuning with note id -1 applies to every sounding note of key 64, ids 5 and 6.
    in.add(cliptest::expression(CLAP_NOTE_EXPRESSION_TUNING, 64, -1, 0.5, 11));
    in.add(cliptest::expression(CLAP_NOTE_EXPRESSION_VOLUME, 64, 6, 2.0, 11));
    in.add(cliptest::note(CLAP_EVENT_NOTE_OFF, 64, 5, 0.0, 12));
    in.add(cliptest::expression(CLAP_NOTE_EXPRESSION_TUNING, 64, -1, 1.0, 13));  // no note sounds: nothing
    // Translation runs on the audio path, so it must not allocate.
    const size_t allocations = cliptest::allocationsDuring([&] { translate(in); });
    EXPECT_EQ(allocations, 0u);

    const auto& b = buffer();
    // Eight inputs give 8 events: six give one each, the tuning with id -1 gives two and the last
    // gives none (6 + 2 + 0).
    ASSERT_EQ(b.count, 8u);
    struct Expect {
        int32_t kind, id;
        float value;
        int32_t noteId, offset;
    };
    // Tuning 0.5 semitone reaches the engine as 50 cents.
    const Expect expected[] = {
        {ostinel::EVENT_NOTE_ON, 60, 0.5f, 60, 3},          {ostinel::EVENT_NOTE_OFF, 60, 0.25f, 60, 9},
        {ostinel::EVENT_NOTE_ON, 64, 1.0f, 5, 10},          {ostinel::EVENT_NOTE_ON, 64, 1.0f, 6, 10},
        // Tuning in semitones reaches the engine in cents, once for each note of the key.
        {ostinel::EVENT_NOTE_EXPRESSION, CLAP_NOTE_EXPRESSION_TUNING, 50.0f, 5, 11},
        {ostinel::EVENT_NOTE_EXPRESSION, CLAP_NOTE_EXPRESSION_TUNING, 50.0f, 6, 11},
        {ostinel::EVENT_NOTE_EXPRESSION, CLAP_NOTE_EXPRESSION_VOLUME, 2.0f, 6, 11},
        {ostinel::EVENT_NOTE_OFF, 64, 0.0f, 5, 12},
    };
    for (uint32_t i = 0; i < b.count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.events[i].kind, expected[i].kind);
        EXPECT_EQ(b.events[i].id, expected[i].id);
        EXPECT_FLOAT_EQ(b.events[i].value, expected[i].value);
        EXPECT_EQ(b.events[i].noteId, expected[i].noteId);
        EXPECT_EQ(b.events[i].sampleOffset, expected[i].offset);
        // Marker 0 sets these events apart from MIDI 2.0 ones, which carry kMidi2Marker.
        EXPECT_EQ(b.events[i].midi2Marker, 0u);
    }
    EXPECT_EQ(b.one, 1u);
    EXPECT_EQ(self->notes.activeCount(), 0u);

    // The next blocks report the ended notes, in ascending note id; id 6 was not ended. An
    // end the host's full output list refused comes in the block after.
    EventList out;
    // The host's output list takes one event, so the first block ends only one note and keeps the
    // other.
    out.room = 1;
    Block block(16, out.out());
    clap_process_t& data = block.data;
    EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
    out.room = SIZE_MAX;
    // With room restored, the kept end goes out, making two ends over the two blocks.
    EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.at(0)->type, CLAP_EVENT_NOTE_END);
    EXPECT_EQ(out.at(0)->size, sizeof(clap_event_note_t));
    // The end carries the host's note id -1 for the key-60 note, not the key the engine received
    // as its id.
    EXPECT_EQ(out.as<clap_event_note_t>(0)->note_id, -1);
    EXPECT_EQ(out.as<clap_event_note_t>(0)->key, 60);
    EXPECT_EQ(out.as<clap_event_note_t>(1)->note_id, 5);
    EXPECT_EQ(out.as<clap_event_note_t>(1)->key, 64);
    out.clear();
    // A third block has nothing left to report, and the translated events are expected gone from
    // the buffer after processing.
    EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(buffer().count, 0u);

    // A block without an output to render into is refused.
    data.audio_outputs_count = 0;
    EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_ERROR);
}

// More note-ons than the engine buffer holds: the buffer caps, but the note book records every
// note.
TEST_F(ClapObject, FullBlockDropsEventsButKeepsNoteBookkeeping)
{
    EventList in;
    // 52 more than the buffer holds, so 52 events are dropped from the buffer.
    const int notes = ostinel::kMaxEngineEvents + 52;
    for (int i = 0; i < notes; ++i) {
        // Keys wrap at 128 while each note id is unique (i), so every note is a separate note-book
        // entry.
        in.add(cliptest::note(CLAP_EVENT_NOTE_ON, int16_t(i % 128), i, 1.0, 0));
    }
    const size_t allocations = cliptest::allocationsDuring([&] { translate(in); });
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(buffer().count, uint32_t(ostinel::kMaxEngineEvents));
    EXPECT_EQ(self->notes.activeCount(), size_t(notes));

    // Beyond the note capacity notes are dropped, without a crash.
    NoteBook small;
    // Capacity 4: of six note-ons, four are recorded and dropped() counts the other two.
    small.allocate(4);
    for (int i = 0; i < 6; ++i) {
        small.noteOn(int16_t(i), i);
    }
    EXPECT_EQ(small.activeCount(), 4u);
    EXPECT_EQ(small.dropped(), 2u);
    for (int i = 0; i < 6; ++i) {
        // Note id -1 ends notes by key.
        small.noteOff(int16_t(i), -1);
    }
    size_t ended = 0;
    // The callback is called once for each ended note, and returning true means it was accepted.
    // The two dropped notes never end, so 4.
    small.takeEnded([&](int32_t, int16_t) {
        ++ended;
        return true;
    });
    EXPECT_EQ(ended, 4u);
    NoteBook none;  // never allocated: everything is dropped
    // noteOn returns false when the note was not recorded.
    EXPECT_FALSE(none.noteOn(1, 1));
    none.noteOff(1, 1);
}

TEST_F(ClapObject, MidiParameterAndUnknownEventsConvert)
{
    EventList in;
    // Arguments are status, two data bytes and the offset.
    in.add(cliptest::midi(0x90, 69, 100, 7));
    clap_event_midi2_t m2{};
    m2.header = cliptest::header(CLAP_EVENT_MIDI2, sizeof m2, 8);
    m2.port_index = 3;
    m2.data[0] = 0x40903C00;
    m2.data[1] = 0xFFFF0000;
    m2.data[2] = 1;
    m2.data[3] = 2;
    in.add(m2);
    // Arguments are parameter id, value and offset.
    in.add(cliptest::paramValue(400, 0.5, 9));
    clap_event_param_mod_t mod{};
    mod.header = cliptest::header(CLAP_EVENT_PARAM_MOD, sizeof mod, 10);
    mod.param_id = 401;
    mod.note_id = 4;
    mod.amount = -0.25;
    in.add(mod);
    // Choke and gesture begin give no engine event: count is 4 from MIDI, MIDI 2.0, value and
    // modulation.
    in.add(cliptest::note(CLAP_EVENT_NOTE_CHOKE, 60, -1, 0.0, 11));
    clap_event_param_gesture_t g{};
    g.header = cliptest::header(CLAP_EVENT_PARAM_GESTURE_BEGIN, sizeof g, 11);
    in.add(g);
    translate(in);

    const auto& b = buffer();
    ASSERT_EQ(b.count, 4u);
    // Raw MIDI 1.0: the message at byte 12 and byte 15 set, all before it zero.
    const auto* raw = reinterpret_cast<const uint8_t*>(&b.events[0]);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(raw[i], 0) << i;
    }
    EXPECT_EQ(raw[12], 0x90);
    EXPECT_EQ(raw[13], 69);
    EXPECT_EQ(raw[14], 100);
    EXPECT_EQ(raw[15], 1);
    EXPECT_EQ(b.events[0].sampleOffset, 7);

    // MIDI 2.0: the words first, then the port, the marker and the offset.
    const auto* w = reinterpret_cast<const uint32_t*>(&b.events[1]);
    EXPECT_EQ(w[0], 0x40903C00u);
    EXPECT_EQ(w[1], 0xFFFF0000u);
    EXPECT_EQ(w[4], 3u);
    EXPECT_EQ(w[5], 0u);
    EXPECT_EQ(w[6], ostinel::kMidi2Marker);
    EXPECT_EQ(w[7], 8u);

    EXPECT_EQ(b.events[2].kind, ostinel::EVENT_PARAMETER_VALUE);
    EXPECT_EQ(b.events[2].id, 400);
    EXPECT_FLOAT_EQ(b.events[2].value, 0.5f);
    // A parameter value event has note id -1, not tied to a note.
    EXPECT_EQ(b.events[2].noteId, -1);
    EXPECT_EQ(b.events[3].kind, ostinel::EVENT_PARAMETER_MODULATION);
    EXPECT_EQ(b.events[3].noteId, 4);
    EXPECT_FLOAT_EQ(b.events[3].value, -0.25f);
}

TEST_F(ClapObject, TransportCopyAndBlocksWithoutTransport)
{
    // Gives the object a transport record for the transport event to fill.
    self->replaceTransport(new ostinel::TransportInfo());
    clap_event_transport_t t{};
    t.header = cliptest::header(CLAP_EVENT_TRANSPORT, sizeof t, 0);
    t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
              CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_IS_LOOP_ACTIVE;
    t.tempo = 90.0;
    // Beat time 5/2 of the factor reaches ppqPosition as 2.5.
    t.song_pos_beats = CLAP_BEATTIME_FACTOR * 5 / 2;
    t.tsig_num = 6;
    t.tsig_denom = 8;
    t.loop_start_beats = CLAP_BEATTIME_FACTOR * 2;
    t.loop_end_beats = CLAP_BEATTIME_FACTOR * 6;
    // A host bar start of 100 beats, which barStart is expected to ignore (0).
    t.bar_start = CLAP_BEATTIME_FACTOR * 100;
    EventList in;
    in.add(t);
    translate(in);
    const ostinel::TransportInfo& r = *self->transport;
    EXPECT_DOUBLE_EQ(r.tempo, 90.0);
    EXPECT_DOUBLE_EQ(r.ppqPosition, 2.5);
    EXPECT_EQ(r.numerator, 6);
    EXPECT_EQ(r.denominator, 8);
    EXPECT_EQ(r.playing, 1);
    EXPECT_EQ(r.loopActive, 1);
    EXPECT_DOUBLE_EQ(r.loopStart, 2.0);
    EXPECT_DOUBLE_EQ(r.loopEnd, 6.0);
    EXPECT_DOUBLE_EQ(r.barStart, 0.0);  // the bar start is not taken from the host
    // 6/8 gives 6 eighths, which is 6 × 4 / 8 = 3 quarter notes per bar.
    EXPECT_DOUBLE_EQ(r.barLength, 3.0);
    // The block size is the frame count translate passed, kFrames.
    EXPECT_EQ(r.blockSize, int16_t(kFrames));
    // A transport event fills the record and adds no engine event.
    EXPECT_EQ(buffer().count, 0u);
}

TEST(ClapStreams, WholeStateThroughPartialAndFailingStreams)
{
    // Far larger than one chunk, so both stream functions must loop.
    std::vector<uint8_t> state(70000);
    for (size_t i = 0; i < state.size(); ++i) {
        // A repeating byte pattern, so misplaced or dropped bytes change the comparison.
        state[i] = uint8_t(i * 7 + 3);
    }
    cliptest::OutStream oneByte;
    // The stream takes one byte per call; the call count equal to the size shows writeStream loops
    // on partial writes.
    oneByte.chunk = 1;
    ASSERT_TRUE(writeStream(&oneByte.stream, state.data(), state.size()));
    EXPECT_EQ(oneByte.bytes, state);
    EXPECT_EQ(oneByte.calls, state.size());

    cliptest::OutStream failing;
    failing.chunk = 1000;
    // The stream fails after 5000 of the 70000 bytes, so the write reports failure.
    failing.failAfter = 5000;
    EXPECT_FALSE(writeStream(&failing.stream, state.data(), state.size()));

    std::vector<uint8_t> read;
    cliptest::InStream in(state);
    in.chunk = 1;
    ASSERT_TRUE(readStream(&in.stream, read));
    EXPECT_EQ(read, state);

    cliptest::InStream broken(state);
    broken.chunk = 333;
    // Fails partway through, so the read reports false.
    broken.failAfter = 40000;
    EXPECT_FALSE(readStream(&broken.stream, read));

    cliptest::InStream empty;
    // An empty stream is refused.
    EXPECT_FALSE(readStream(&empty.stream, read));

    // Above the cap: refused, not cut.
    cliptest::InStream big(std::vector<uint8_t>(1001, 1));
    // The optional third argument caps the size: 1001 bytes over a cap of 1000 fail, and exactly
    // 1000 succeed.
    EXPECT_FALSE(readStream(&big.stream, read, 1000));
    cliptest::InStream exact(std::vector<uint8_t>(1000, 1));
    EXPECT_TRUE(readStream(&exact.stream, read, 1000));
    EXPECT_EQ(read.size(), 1000u);
}

TEST_F(ClapObject, ExtensionsAnswerWithoutAnEngine)
{
    for (const char* id : {CLAP_EXT_LATENCY, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_GUI,
                           CLAP_EXT_STATE, CLAP_EXT_VOICE_INFO, CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_TIMER_SUPPORT}) {
        EXPECT_NE(plugin->get_extension(plugin, id), nullptr) << id;
    }
    EXPECT_EQ(plugin->get_extension(plugin, "clap.render"), nullptr);  // one it does not offer
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    cliptest::InStream in(std::vector<uint8_t>(10, 1));
    // Without an engine, loading state fails even with bytes present, and null streams fail for
    // both load and save.
    EXPECT_FALSE(state->load(plugin, &in.stream));
    EXPECT_FALSE(state->load(plugin, nullptr));
    EXPECT_FALSE(state->save(plugin, nullptr));
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    // Without an engine no parameters are listed, and get_info fails.
    EXPECT_EQ(params->count(plugin), 0u);
    clap_param_info_t info{};
    EXPECT_FALSE(params->get_info(plugin, 0, &info));
    const auto* gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    // X11 is supported for floating windows too.
    EXPECT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE(gui->is_api_supported(plugin, "X11", false));  // the name is matched exactly
    // Activation fails without an engine, yet the sample rate is kept as the integer 48000.
    EXPECT_FALSE(plugin->activate(plugin, 48000.7, 1, 512));
    EXPECT_EQ(self->sampleRate, 48000u);
    EXPECT_FALSE(plugin->start_processing(plugin));
    plugin->reset(plugin);
    plugin->stop_processing(plugin);
}

TEST_F(ClapObject, ExceptionsFromTheHostStopAtThePlugin)
{
    // A host whose output list throws: process reports an error instead of unwinding
    // through the host's C caller.
    self->hostQueue.clear();
    clap_output_events_t throwing{};
    // A host output list that throws on every push.
    throwing.try_push = [](const clap_output_events_t*, const clap_event_header_t*) -> bool {
        throw std::runtime_error("host failure");
    };
    // A note begun and ended, so the next block has an end to push into the throwing list.
    self->notes.noteOn(60, 1);
    self->notes.noteOff(60, 1);
    Block block(8, &throwing);
    EXPECT_EQ(plugin->process(plugin, &block.data), CLAP_PROCESS_ERROR);

    clap_host_gui_t throwingGui{};
    // A resize request that throws. The callback returns 2 instead of letting the exception out.
    throwingGui.request_resize = [](const clap_host_t*, uint32_t, uint32_t) -> bool {
        throw std::runtime_error("host failure");
    };
    self->hostGui = &throwingGui;
    EXPECT_EQ(call(ostinel::HOST_RESIZE_EDITOR, 10, 10), 2);
}

TEST(ClapMidiList, ValidEntriesBecomeEngineMidiEvents)
{
    // The engine's list as it lays it out: a count, then 32-byte entries from byte 20,
    // each the message bytes, a flag byte (bit 0: valid) and the offset at +16.
    std::vector<uint8_t> list(20 + 32 * 3, 0);
    const uint32_t count = 3;
    // The entry count sits in the first 4 bytes.
    std::memcpy(list.data(), &count, 4);
    auto entry = [&](int i, uint8_t s, uint8_t d1, uint8_t d2, uint8_t flags, int32_t offset) {
        uint8_t* e = list.data() + 20 + 32 * i;
        e[0] = s;
        e[1] = d1;
        e[2] = d2;
        e[3] = flags;
        std::memcpy(e + 16, &offset, 4);
    };
    entry(0, 0x90, 60, 100, 1, 5);
    entry(1, 0x80, 60, 0, 0, 6);  // not valid
    // Flags 3 have bit 0 set, so the entry is valid; the negative offset is kept as it is.
    entry(2, 0xB0, 7, 90, 3, -2);
    auto block = std::make_unique<ostinel::EngineMidiEventBlock>();
    // Preset to 99, so the count of 2 proves convertMidiList wrote it.
    block->count = 99;
    convertMidiList(list.data(), *block);
    ASSERT_EQ(block->count, 2);
    EXPECT_EQ(block->events[0].status, 0x90);
    EXPECT_EQ(block->events[0].sampleOffset, 5);
    EXPECT_EQ(block->events[1].status, 0xB0);
    EXPECT_EQ(block->events[1].data2, 90);
    EXPECT_EQ(block->events[1].sampleOffset, -2);
    // The slot after the last converted entry holds status 0.
    EXPECT_EQ(block->events[2].status, 0);
}

TEST_F(ClapObject, BusyQueueWaitsForALaterBlockAndAFullQueueDropsEntries)
{
    // One queued begin for parameter 5, for the blocks below to take.
    call(ostinel::HOST_BEGIN_GESTURE, 0, 5);
    ASSERT_EQ(self->hostQueue.size(), 1u);
    EventList out;
    Block block(8, out.out());
    clap_process_t& data = block.data;
    // Another thread holds the queue: the block does not wait and leaves the queue be.
    {
        const QueueHeldElsewhere held(*self);
        // The block does not wait for the lock and returns at once; the entry stays queued.
        EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(self->hostQueue.size(), 1u);
    }
    // With the lock free, the next block takes the entry.
    EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(self->hostQueue.empty());  // taken (no engine: no descriptor to send it with)

    // A full queue drops what comes, but keeps a place for the end of the open gesture,
    // and has the host read every value again.
    for (size_t i = 0; i < kHostQueueCapacity + 10; ++i) {
        // No open gesture before each begin, so no begin queues an end for a previous one.
        self->mainGesture.parameter = -1;
        call(ostinel::HOST_BEGIN_GESTURE, 0, int32_t(i % 1000));
    }
    // One slot stays reserved for the end of the open gesture, so the begins fill capacity minus
    // one.
    EXPECT_EQ(self->hostQueue.size(), kHostQueueCapacity - 1);
    // The end uses the reserved slot, filling the queue exactly.
    call(ostinel::HOST_END_GESTURE, 0, self->mainGesture.parameter);
    ASSERT_EQ(self->hostQueue.size(), kHostQueueCapacity);
    EXPECT_EQ(self->hostQueue.back().type, E);
    EXPECT_EQ(self->hostQueue.capacity(), kHostQueueCapacity);  // never grown
    EXPECT_TRUE(host.rescans.empty());
    // The dropped entries lead to a values rescan on the main thread.
    plugin->on_main_thread(plugin);
    EXPECT_EQ(host.rescans, std::vector<uint32_t>{CLAP_PARAM_RESCAN_VALUES});
}

namespace {

// Events each in a heap block of exactly its stated size, so a read past one is a
// sanitizer report.
class ExactEvents {
public:
    // Gives the input list this object as its context; size and get read the stored records
    // through it.
    ExactEvents()
    {
        m_in.ctx = this;
        m_in.size = [](const clap_input_events_t* l) { return uint32_t(self(l)->m_events.size()); };
        m_in.get = [](const clap_input_events_t* l, uint32_t i) {
            return reinterpret_cast<const clap_event_header_t*>(self(l)->m_events[i].get());
        };
    }
    // The first `size` bytes of event, with the given space.
    template <typename T>
    void add(const T& event, uint32_t size, uint16_t space = CLAP_CORE_EVENT_SPACE_ID)
    {
        // Value-initialised, so bytes beyond the copied struct are zero.
        auto block = std::make_unique<uint8_t[]>(size);
        // Copies at most the struct's size, so a short record holds only its leading bytes.
        std::memcpy(block.get(), &event, std::min<size_t>(size, sizeof event));
        auto* h = reinterpret_cast<clap_event_header_t*>(block.get());
        // The header states the short length, so the plug-in sees the record as that size.
        h->size = size;
        h->space_id = space;
        m_events.push_back(std::move(block));
    }
    const clap_input_events_t* in() const { return &m_in; }

private:
    static ExactEvents* self(const clap_input_events_t* l) { return static_cast<ExactEvents*>(l->ctx); }
    std::vector<std::unique_ptr<uint8_t[]>> m_events;
    clap_input_events_t m_in{};
};

}  // namespace

TEST_F(ClapObject, EventsOfOtherSpacesOrShortRecordsAreSkipped)
{
    // A known tempo of 120 that the skipped transport events must not change.
    self->replaceTransport(new ostinel::TransportInfo());
    self->transport->tempo = 120.0;
    const uint32_t headerOnly = sizeof(clap_event_header_t);
    clap_event_transport_t t{};
    t.header = cliptest::header(CLAP_EVENT_TRANSPORT, sizeof t, 0);
    t.flags = CLAP_TRANSPORT_HAS_TEMPO;
    t.tempo = 90.0;
    clap_event_param_mod_t mod{};
    mod.header = cliptest::header(CLAP_EVENT_PARAM_MOD, sizeof mod, 0);
    clap_event_midi2_t m2{};
    m2.header = cliptest::header(CLAP_EVENT_MIDI2, sizeof m2, 0);
    ExactEvents in;
    // Whole records of another space.
    in.add(cliptest::note(CLAP_EVENT_NOTE_ON, 61, 1, 0.8), sizeof(clap_event_note_t), 7);
    in.add(t, sizeof t, 7);
    in.add(cliptest::paramValue(400, 0.5), sizeof(clap_event_param_value_t), 7);
    // Core events whose header is shorter than their record.
    in.add(cliptest::note(CLAP_EVENT_NOTE_ON, 62, 2, 0.8), headerOnly);
    in.add(cliptest::note(CLAP_EVENT_NOTE_OFF, 60, -1, 0.8), sizeof(clap_event_note_t) - 8);
    in.add(cliptest::expression(CLAP_NOTE_EXPRESSION_TUNING, 60, -1, 0.5), headerOnly + 4);
    in.add(cliptest::paramValue(400, 0.5), sizeof(clap_event_param_value_t) - 1);
    in.add(mod, headerOnly + 8);
    in.add(t, headerOnly + 16);
    in.add(cliptest::midi(0x90, 60, 100), headerOnly + 2);
    in.add(m2, headerOnly + 4);
    // One whole core event.
    in.add(cliptest::note(CLAP_EVENT_NOTE_ON, 60, 3, 0.8), sizeof(clap_event_note_t));

    // The same per-event path a block uses, over the exact-size list.
    forEachInputEvent(in.in(), [&](const clap_event_header_t* event) { translateInputEvent(self, event, kFrames); });
    ASSERT_EQ(buffer().count, 1u);
    EXPECT_EQ(buffer().events[0].id, 60);
    EXPECT_EQ(self->notes.activeCount(), 1u);
    EXPECT_DOUBLE_EQ(self->transport->tempo, 120.0);

    // The same list through a block, and through a flush inactive and active.
    EventList out;
    Block block(8, out.out());
    // The same list through process, and then through flush both inactive and active, must still
    // read no short record.
    block.data.in_events = in.in();
    EXPECT_EQ(plugin->process(plugin, &block.data), CLAP_PROCESS_CONTINUE);
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    params->flush(plugin, in.in(), out.out());
    self->active = self->processing = true;
    params->flush(plugin, in.in(), out.out());
    EXPECT_EQ(buffer().count, 1u);  // only the whole note, waiting for the next block
    EXPECT_DOUBLE_EQ(self->transport->tempo, 120.0);
}

TEST_F(ClapObject, QueuedEntriesAskForAFlushOnlyWhereTheHostAllowsIt)
{
    self->hostThreadCheck = nullptr;  // optional: the plug-in knows its audio thread itself
    // On the main thread: at once.
    call(ostinel::HOST_BEGIN_GESTURE, 0, 5);
    // On the main thread a queued entry asks the host to flush at once.
    EXPECT_EQ(host.flushRequests.load(), 1);
    // On the audio thread (inside any audio-thread function): through the main thread.
    std::thread audio([&] {
        // Marks this thread as the plug-in's audio thread without the host's thread check.
        const ThreadMark audioThread(*self, ThreadMark::AudioThread);
        const Host::OnAudioThread hostsAudio(host);
        // Two entries from the audio thread cause no flush request and only one callback request.
        call(ostinel::HOST_END_GESTURE, 0, 5);
        call(ostinel::HOST_BEGIN_GESTURE, 0, 6);
    });
    audio.join();
    EXPECT_EQ(host.flushRequests.load(), 1);
    EXPECT_EQ(host.callbackRequests.load(), 1);
    // The main thread asks for the flush that was held back.
    plugin->on_main_thread(plugin);
    EXPECT_EQ(host.flushRequests.load(), 2);
    EXPECT_EQ(host.offThread(), "");
    // Inside a flush: never; the flush hands the entry over itself.
    {
        // Inside a flush no request is made, because the flush itself hands the entry over.
        const ThreadMark inFlush(*self, ThreadMark::InFlush);
        call(ostinel::HOST_END_GESTURE, 0, 6);
    }
    EXPECT_EQ(host.flushRequests.load(), 2);
    // B5, E5, B6 and E6 all stay queued.
    EXPECT_EQ(queue().size(), 4u);
}

TEST(ClapObjectWithEngine, AValueTheQueueHeldNeverOvertakesANewerOneABlockReported)
{
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] {
        // This copy of the plug-in keeps its log apart from the loaded plug-in file's, which
        // other tests read.
        const TempFolder home;
        const ScopedEnv homeVariable("HOME", home.path().c_str());
        ASSERT_TRUE(entryInit(""));
        Host host;
        const clap_plugin_t* plugin =
            pluginFactory()->create_plugin(pluginFactory(), &host.host, pluginDescriptor()->id);
        ASSERT_NE(plugin, nullptr);
        my_plug_t* self = fromPlugin(plugin);
        // Init, activate and start processing load a real engine.
        ASSERT_TRUE(plugin->init(plugin));
        ASSERT_TRUE(plugin->activate(plugin, 44100.0, 1, 256));
        ASSERT_TRUE(plugin->start_processing(plugin));
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        // Finds the bank patch parameter by its name.
        int32_t bankPatch = -1;
        for (uint32_t n = 0; n < params->count(plugin); ++n) {
            clap_param_info_t info{};
            if (params->get_info(plugin, n, &info) && std::string(info.name) == "A: Bank Patch") {
                bankPatch = int32_t(info.id);
            }
        }
        ASSERT_GE(bankPatch, 0);
        // The host's view, starting from the scanned values, checks each value and gesture it
        // receives.
        cliptest::HostView view(cliptest::scanValues(plugin, params));

        // The main side holds an older value of the bank patch, as a delivery on the main
        // thread leaves it, while another thread holds the queue.
        ParameterInfo* info = nullptr;
        ASSERT_TRUE(self->wrapper->getParameterInfo(uint16_t(bankPatch), &info));
        // A main-side value of 3.0 for the bank patch, passed with its descriptor.
        hostOpcodeCallback(ostinel::HOST_PARAMETER_VALUE, info, nullptr, 0, bankPatch, 0, self, 3.0f);
        // The queue is held while the block runs, so the older value cannot go out.
        auto held = std::make_unique<QueueHeldElsewhere>(*self);
        // A block changes the program: the engine reports the bank patch's newer value.
        float left[64] = {}, right[64] = {};
        float* channels[2] = {left, right};
        clap_audio_buffer_t output{};
        output.data32 = channels;
        output.channel_count = 2;
        EventList change, none;
        // A program change to 5, which the test expects to set the bank patch to 5.
        change.add(cliptest::midi(0xC0, 5, 0));
        clap_process_t data{};
        data.frames_count = 64;
        data.audio_outputs = &output;
        data.audio_outputs_count = 1;
        data.in_events = change.in();
        data.out_events = view.out();
        {
            const Host::OnAudioThread audio(host);
            EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
            // The newer value reaches the host in the same block, despite the held queue.
            EXPECT_EQ(view.shown(clap_id(bankPatch)), 5.0);  // in the block that made it
            // The queue is freed. The three later blocks must not let the queued 3.0 overwrite 5.
            held.reset();
            data.in_events = none.in();
            for (int block = 0; block < 3; ++block) {
                EXPECT_EQ(plugin->process(plugin, &data), CLAP_PROCESS_CONTINUE);
            }
        }

        double actual = 0.0;
        ASSERT_TRUE(params->get_value(plugin, clap_id(bankPatch), &actual));
        EXPECT_EQ(actual, 5.0);
        EXPECT_EQ(view.shown(clap_id(bankPatch)), actual);
        EXPECT_TRUE(view.errors().empty()) << view.errors().front();
        EXPECT_TRUE(view.openGestures().empty());
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        plugin->destroy(plugin);
    });
}

namespace {

// An output list taking at most room events and writing those it takes as "B3 V3=0.5 E3".
struct TakingList {
    size_t room = SIZE_MAX;
    std::string taken;
    // Refuses when room is 0; otherwise it takes the event, writes it and uses up one unit of
    // room.
    clap_output_events_t out{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                 auto* me = static_cast<TakingList*>(l->ctx);
                                 if (me->room == 0) {
                                     return false;
                                 }
                                 --me->room;
                                 // The separator goes only between entries, so the text matches
                                 // the expected strings.
                                 const char* space = me->taken.empty() ? "" : " ";
                                 const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
                                 const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
                                 char text[32];
                                 if (e->type == CLAP_EVENT_PARAM_VALUE) {
                                     // %g prints 0.5 as 0.5 and 1.0 as 1.
                                     std::snprintf(text, sizeof text, "%sV%u=%g", space, v->param_id, v->value);
                                 } else {
                                     std::snprintf(text, sizeof text, "%s%c%u", space,
                                                   e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'B' : 'E', g->param_id);
                                 }
                                 me->taken += text;
                                 return true;
                             }};
};

}  // namespace

TEST(ClapReportOutbox, RefusedValuesGoOutLaterNeverBehindNewerOnesAndEveryGestureEnds)
{
    // What one hand-over is given: a queue's gesture begin (b) or end (e), a value offered
    // (v) or kept for the end of the hand-over (k), with its order.
    struct Given {
        char kind;
        int32_t index;
        float value;
        // A larger order means a newer value.
        uint64_t order;
    };
    struct HandOverStep {
        // How many events the hand-over's list takes.
        size_t room;
        std::vector<Given> given;
        const char* taken;
    };
    struct Case {
        const char* name;
        std::vector<HandOverStep> steps;
    };
    constexpr size_t all = SIZE_MAX;
    // Case "of two refused values": room 0 takes nothing, and the next hand-over sends only order
    // 2's 0.75, inside its own B/E.
    const std::vector<Case> cases = {
        {"a refused value goes out next time, in a gesture of its own",
         {{0, {{'v', 3, 0.5f, 1}}, ""}, {all, {}, "B3 V3=0.5 E3"}}},
        {"full after the begin: the value and the end follow", {{1, {{'v', 3, 0.5f, 1}}, "B3"}, {all, {}, "V3=0.5 E3"}}},
        {"full after the value: the end follows", {{2, {{'v', 3, 0.5f, 1}}, "B3 V3=0.5"}, {all, {}, "E3"}}},
        {"of two refused values only the newer goes out",
         {{0, {{'v', 3, 0.5f, 1}, {'v', 3, 0.75f, 2}}, ""}, {all, {}, "B3 V3=0.75 E3"}}},
        {"a value older than one the host took is dropped",
         {{all, {{'v', 3, 0.75f, 2}, {'v', 3, 0.5f, 1}}, "B3 V3=0.75 E3"}}},
        {"a value older than a refused one is dropped, the refused one goes",
         {{0, {{'v', 3, 0.75f, 2}}, ""}, {all, {{'v', 3, 0.5f, 1}}, "B3 V3=0.75 E3"}}},
        {"values inside the queue's open gesture go out in it",
         {{all, {{'b', 3, 0, 0}, {'v', 3, 0.5f, 1}, {'v', 3, 0.25f, 2}, {'e', 3, 0, 0}}, "B3 V3=0.5 V3=0.25 E3"}}},
        {"a refused end of the queue's gesture is owed",
         {{2, {{'b', 3, 0, 0}, {'v', 3, 0.5f, 1}, {'e', 3, 0, 0}}, "B3 V3=0.5"}, {all, {}, "E3"}}},
        {"the queue's gesture whose begin was refused: its values in gestures of their own",
         {{0, {{'b', 3, 0, 0}}, ""}, {all, {{'v', 3, 0.5f, 1}, {'e', 3, 0, 0}}, "B3 V3=0.5 E3"}}},
        {"a gesture left open is closed before the queue's next one begins",
         {{1, {{'v', 3, 0.5f, 1}}, "B3"}, {all, {{'b', 3, 0, 0}, {'v', 3, 0.25f, 2}}, "V3=0.5 E3 B3 V3=0.25"},
          {all, {{'e', 3, 0, 0}}, "E3"}}},
        {"the queue's begin on a gesture still left open: the queue's end closes it",
         {{2, {{'v', 3, 0.5f, 1}}, "B3 V3=0.5"}, {0, {{'b', 3, 0, 0}}, ""},
          {all, {{'v', 3, 0.25f, 2}, {'e', 3, 0, 0}}, "V3=0.25 E3"}}},
        {"kept values go out by parameter, ahead of new ones",
         {{0, {{'k', 7, 0.125f, 1}, {'k', 2, 0.25f, 2}}, ""},
          {all, {{'v', 5, 0.5f, 3}}, "B2 V2=0.25 E2 B7 V7=0.125 E7 B5 V5=0.5 E5"}}},
        {"a block's values kept, then handed over", {{all, {{'k', 4, 0.5f, 1}, {'k', 4, 1.0f, 2}}, "B4 V4=1 E4"}}},
    };
    int dummy = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh outbox for each case, so no case inherits what an earlier one left.
        auto outbox = std::make_unique<ReportOutbox>();
        for (const HandOverStep& step : c.steps) {
            TakingList list;
            list.room = step.room;
            outbox->open(&list.out);
            // Values kept from an earlier hand-over go out first, ahead of this one's.
            outbox->sendKept([&](int32_t) { return &dummy; });
            bool kept = false;
            for (const Given& g : step.given) {
                switch (g.kind) {
                case 'b': outbox->gestureBegin(g.index); break;
                case 'e': outbox->gestureEnd(g.index); break;
                // A value for a placed index returns true.
                case 'v': EXPECT_TRUE(outbox->value(g.index, g.value, g.order, &dummy)); break;
                default:
                    EXPECT_TRUE(outbox->keep(g.index, g.value, g.order));
                    kept = true;
                    break;
                }
            }
            // Values kept in this hand-over are sent before it closes.
            if (kept) {
                outbox->sendKept([&](int32_t) { return &dummy; });
            }
            outbox->close();
            EXPECT_EQ(list.taken, step.taken);
        }
        // After the last step nothing is owed.
        EXPECT_FALSE(outbox->pending());
    }

    // Indices without a place: the caller falls back to a rescan.
    ReportOutbox outbox;
    // The kParameters index and -1 have no place and return false, as the comment above says.
    EXPECT_FALSE(outbox.value(ReportOutbox::kParameters, 0.5f, 1, &dummy));
    EXPECT_FALSE(outbox.keep(-1, 0.5f, 1));
    // A value without a descriptor is dropped.
    EXPECT_TRUE(outbox.keep(3, 0.5f, 2));
    TakingList list;
    outbox.open(&list.out);
    // A descriptor lookup that returns null drops the kept value and leaves nothing pending.
    outbox.sendKept([](int32_t) -> void* { return nullptr; });
    EXPECT_EQ(list.taken, "");
    EXPECT_FALSE(outbox.pending());
}

// What the host may show of a parameter after its own value crossed what the plug-in handed
// it, and what the plug-in sends then: each case plays hand-overs at the host's times
// (milliseconds) and ends with the list of the last one. A correction is the engine's value
// sent bare (V without B/E around it).
TEST(ClapReportOutbox, DoubtsAreSettledByCorrectionsOutsideGesturesAtTheHostsResolution)
{
    using Resolution = ReportOutbox::Resolution;
    int dummy = 0;
    // Every parameter gets the same non-null descriptor.
    const auto describe = [&](int32_t) { return &dummy; };
    struct Step {
        uint64_t ms;
        size_t room;
        std::function<void(ReportOutbox&)> given;
    };
    struct Case {
        const char* name;
        float engine;  // the engine's value when doubts are settled
        std::vector<Step> steps;
        const char* lastTaken;
    };
    // Builds a step in which the host sends value v for parameter 3. An optional plug-in read is
    // copied and given with its time, in microseconds.
    const auto hostValue = [](float v, Resolution r, const float* read = nullptr, uint64_t readAtMs = 0) {
        return [=](ReportOutbox& o) {
            const float copy = read ? *read : 0.0f;
            o.hostValue(3, v, read ? &copy : nullptr, readAtMs * 1000, r);
        };
    };
    // Static, so the lambdas that take its address can use it after this scope.
    static const float kRead = 0.25f;
    const std::vector<Case> cases = {
        {"on/off values compare as on or off: 1 and 0.75 are both on",
         1.0f,
         {{1000, SIZE_MAX, [](ReportOutbox& o) { o.value(3, 1.0f, 1, nullptr); }},
          {1010, SIZE_MAX, hostValue(0.75f, Resolution::OnOff)}},
         ""},
        {"exact values compare as numbers",
         0.75f,
         {{1000, SIZE_MAX, [](ReportOutbox& o) { o.value(3, 1.0f, 1, nullptr); }},
          {1010, SIZE_MAX, hostValue(0.75f, Resolution::Exact)}},
         "V3=0.75"},
        {"its own value later than a quarter of a second crosses nothing",
         0.75f,
         {{1000, SIZE_MAX, [](ReportOutbox& o) { o.value(3, 1.0f, 1, nullptr); }},
          {1300, SIZE_MAX, hostValue(0.75f, Resolution::Exact)}},
         ""},
        {"a correction waits for the end of a gesture the host was refused",
         0.75f,
         {{1000, 2, [](ReportOutbox& o) { o.value(3, 1.0f, 1, nullptr); }},
          {1010, 0, hostValue(0.75f, Resolution::Exact)},
          {1020, SIZE_MAX, [](ReportOutbox&) {}}},
         "E3 V3=0.75"},
        {"a correction waits for the end of the queue's gesture open at the host",
         0.75f,
         {{1000, SIZE_MAX, [](ReportOutbox& o) { o.value(3, 1.0f, 1, nullptr); }},
          {1010, SIZE_MAX,
           [&](ReportOutbox& o) {
               o.hostValue(3, 0.75f, nullptr, 0, Resolution::Exact);
               o.gestureBegin(3);
           }},
          {1020, SIZE_MAX, [](ReportOutbox& o) { o.gestureEnd(3); }}},
         "E3 V3=0.75"},
        {"a correction kept by a full list goes out later, outside any gesture",
         0.75f,
         {{1000, SIZE_MAX, [](ReportOutbox& o) { o.value(3, 1.0f, 1, nullptr); }},
          {1010, 0, hostValue(0.75f, Resolution::Exact)},
          {1020, SIZE_MAX, [](ReportOutbox&) {}}},
         "V3=0.75"},
        {"a read before anything was exchanged hides nothing",
         0.75f,
         {{1000, SIZE_MAX, [](ReportOutbox&) {}},
          {1010, SIZE_MAX, hostValue(0.75f, Resolution::Exact, &kRead, 1005)}},
         ""},
        {"a reload is an exchange: a read after it hides the host's next value",
         0.75f,
         {{1000, SIZE_MAX, [](ReportOutbox&) {}},
          {1010, SIZE_MAX,
           [&](ReportOutbox& o) {
               o.reloaded();
               hostValue(0.75f, Resolution::Exact, &kRead, 1005)(o);
           }}},
         "V3=0.75"},
        {"a read after the host's own value hides its next one",
         0.75f,
         {{1000, SIZE_MAX, hostValue(0.5f, Resolution::Exact)},
          {1010, SIZE_MAX, hostValue(0.75f, Resolution::Exact, &kRead, 1005)}},
         "V3=0.75"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outbox = std::make_unique<ReportOutbox>();
        std::string last;
        for (const Step& step : c.steps) {
            TakingList list;
            list.room = step.room;
            // Times are given in microseconds: 1000 ms becomes 1,000,000.
            outbox->open(&list.out, step.ms * 1000);
            outbox->sendKept(describe);
            step.given(*outbox);
            outbox->sendKept(describe);
            // The engine value used to settle each doubt is the case's value, and the order
            // function always returns 100.
            outbox->settleDoubts(
                false, [](int32_t) { return uint64_t(100); }, [&](int32_t) { return c.engine; }, describe);
            outbox->close();
            last = list.taken;
        }
        EXPECT_EQ(last, c.lastTaken);
    }
}

// A host that answers every correction with a value of its own: the corrections of the
// parameter are spaced by a quarter of a second of the host's time, and the one held back
// goes out once allowed.
TEST(ClapReportOutbox, CorrectionsOfAParameterComeAtMostFourASecond)
{
    int dummy = 0;
    const auto describe = [&](int32_t) { return &dummy; };
    auto outbox = std::make_unique<ReportOutbox>();
    float engine = 1.0f;
    uint64_t order = 1;
    size_t corrections = 0;
    uint64_t lastCorrectionMs = 0;
    // One hand-over at the given time. If own is set, the host sends that value and the engine
    // takes it. A hand-over that took anything counts as a correction.
    const auto handOver = [&](uint64_t ms, std::optional<float> own) {
        TakingList list;
        outbox->open(&list.out, ms * 1000);
        if (own) {
            engine = *own;
            outbox->hostValue(3, *own, nullptr, 0, ReportOutbox::Resolution::Exact);
        }
        outbox->settleDoubts(
            false, [&](int32_t) { return ++order; }, [&](int32_t) { return engine; }, describe);
        outbox->close();
        if (!list.taken.empty()) {
            ++corrections;
            lastCorrectionMs = ms;
        }
        return !list.taken.empty();
    };
    TakingList first;
    // At 1000 ms the plug-in hands over 0.5, the value the host then crosses.
    outbox->open(&first.out, 1000 * 1000);
    outbox->value(3, 0.5f, ++order, &dummy);
    outbox->close();
    // Every 5 ms for two seconds, the host sends its value just after each correction.
    bool answer = false;
    for (uint64_t ms = 1005; ms < 3000; ms += 5) {
        // The host answers at 1005 ms and after every correction with a value 0.5 above the
        // engine's.
        answer = handOver(ms, answer || ms == 1005 ? std::optional<float>(engine + 0.5f) : std::nullopt);
    }
    // About two seconds at four a second gives 7 or 8 corrections.
    EXPECT_LE(corrections, 8u);
    EXPECT_GE(corrections, 7u);
    EXPECT_TRUE(outbox->pending()) << "the last answer is left in doubt";
    // The host stops answering: the held correction goes out within a quarter of a second.
    size_t before = corrections;
    // 300 ms without an answer, longer than one quarter second.
    for (uint64_t ms = 3000; ms < 3300; ms += 5) {
        handOver(ms, std::nullopt);
    }
    EXPECT_EQ(corrections, before + 1);
    // The held correction goes out by 3250 ms.
    EXPECT_LE(lastCorrectionMs, 3000u + 250u);
    EXPECT_FALSE(outbox->pending());
}
