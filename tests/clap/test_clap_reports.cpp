// The values the engine reports, through the built plug-in file as a host drives it: what
// the host shows afterwards, whether its output list takes everything or not, while the
// main thread loads states, and what the audio thread does meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ClapInstance.h"
#include "ClapPlugin.h"
#include "PluginInside.h"
#include "ProductSandbox.h"
#include "RealtimeProbe.h"
#include "ReportProperty.h"

using namespace cliptest;
using nuva_test::ProductConfig;
using nuva_test::withProductConfig;

namespace {

std::string differencesFrom(const HostView& view, const Instance& i)
{
    return view.differences([&](clap_id id) { return i.value(id); });
}

// Values of id sent bare (outside any gesture): the plug-in's corrections.
size_t correctionsIn(const EventList& list, clap_id id)
{
    std::set<clap_id> open;
    size_t corrections = 0;
    for (size_t e = 0; e < list.size(); ++e) {
        const clap_event_header_t* event = list.at(e);
        if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
            open.insert(list.as<clap_event_param_gesture_t>(e)->param_id);
        else if (event->type == CLAP_EVENT_PARAM_GESTURE_END)
            open.erase(list.as<clap_event_param_gesture_t>(e)->param_id);
        else if (event->type == CLAP_EVENT_PARAM_VALUE) {
            const auto* v = list.as<clap_event_param_value_t>(e);
            corrections += v->param_id == id && !open.count(id);
        }
    }
    return corrections;
}

// A host that does not process: at each millisecond of the wall clock it serves the
// plug-in's main-thread callbacks and every flush it asks for at once (on its audio thread
// while active), and fires the timers the plug-in registered at their periods. Each
// flush's output list goes to taken.
struct MainThreadHost {
    Instance& i;
    std::function<void(const EventList&)> taken;
    size_t flushes = 0;

    void flush(const EventList& in)
    {
        ++flushes;
        EventList out;
        i.params->flush(i.plugin, in.in(), out.out());
        taken(out);
    }
    void at(uint64_t ms)
    {
        g_wallMicroseconds = ms * 1000;
        for (const auto& [id, period] : i.host.runningTimers())
            if (ms % period == 0)
                i.timer->on_timer(i.plugin, id);
        // A plug-in that asks again after every flush is served up to 100 times.
        for (int round = 0; round < 100; ++round) {
            const bool callback = i.host.callbackRequests.exchange(0) != 0;
            if (callback)
                i.plugin->on_main_thread(i.plugin);
            const bool flushAsked = i.host.flushRequests.exchange(0) != 0;
            if (flushAsked)
                flush(EventList());
            if (!callback && !flushAsked)
                break;
        }
    }
};

}  // namespace

TEST(ClapReports, ValuesAFullOutputListRefusedReachTheHostInLaterBlocks)
{
    withProductConfig(ProductConfig::Complete, [] {
        // The room the host's list has in the block of a program change and in the next
        // one, which changes the program again; the blocks after it take everything.
        struct Case {
            const char* name;
            size_t changeRoom;
            size_t nextRoom;
        };
        const Case cases[] = {
            {"the list takes everything", SIZE_MAX, SIZE_MAX},
            {"full in both blocks", 0, 0},
            {"full after a gesture begin", 1, 0},
            {"full after a value", 2, 0},
            {"full part-way through both blocks", 40, 7},
            {"full in the first block only", 0, SIZE_MAX},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Instance i;
            ASSERT_TRUE(i.start(44100.0, 256));
            HostView view(i.values());
            const ProgramChange five(5), nine(9);
            view.nextBlock(c.changeRoom);
            i.renderInto(256, &five, view.out());
            if (c.changeRoom == SIZE_MAX) {
                // Handed over with the block that made them.
                EXPECT_GT(view.valuesTaken(), 0u);
                EXPECT_EQ(differencesFrom(view, i), "");
            }
            view.nextBlock(c.nextRoom);
            i.renderInto(256, &nine, view.out());
            for (int block = 0; block < 4; ++block) {
                view.nextBlock();
                i.renderInto(256, nullptr, view.out());
            }
            EXPECT_GT(view.valuesTaken(), 0u);
            EXPECT_EQ(differencesFrom(view, i), "");
            expectWholeGestures(view);
            EXPECT_EQ(i.host.offThread(), "");
            i.stop();
        }
    });
}

namespace {

// A host that serves what the plug-in asked for, in the order hosts do: main-thread
// callbacks, then a restart (stop, deactivate, the flush asked for meanwhile, activate,
// start), until nothing is asked for. A rescan is a fresh read of every value at once,
// inside the plug-in's call that asked for it.
struct ServingHost {
    Instance& i;
    HostView& view;
    int callbacks = 0;
    int restarts = 0;
    int flushes = 0;
    size_t rescans = 0;

    ServingHost(Instance& instance, HostView& v) : i(instance), view(v)
    {
        callbacks = i.host.callbackRequests;
        restarts = i.host.restartRequests;
        flushes = i.host.flushRequests;
        rescans = i.host.rescans.size();
    }
    // After each call into the plug-in: the rescans it made.
    void rescanned()
    {
        if (i.host.rescans.size() != rescans) {
            rescans = i.host.rescans.size();
            view.reread(i.values());
        }
    }
    void serve()
    {
        rescanned();
        for (int round = 0; round < 8; ++round) {
            bool served = false;
            if (i.host.callbackRequests != callbacks) {
                callbacks = i.host.callbackRequests;
                i.plugin->on_main_thread(i.plugin);
                rescanned();
                served = true;
            }
            if (i.host.restartRequests != restarts) {
                restarts = i.host.restartRequests;
                i.plugin->stop_processing(i.plugin);
                i.plugin->deactivate(i.plugin);
                rescanned();
                flushIfAsked();
                EXPECT_TRUE(i.plugin->activate(i.plugin, 44100.0, 1, 512));
                EXPECT_TRUE(i.plugin->start_processing(i.plugin));
                served = true;
            }
            served = flushIfAsked() || served;
            if (!served)
                return;
        }
        ADD_FAILURE() << "the plug-in keeps asking";
    }
    bool flushIfAsked()
    {
        if (i.host.flushRequests == flushes)
            return false;
        flushes = i.host.flushRequests;
        EventList none;
        view.nextBlock();
        i.params->flush(i.plugin, none.in(), view.out());
        rescanned();
        return true;
    }
    // A few ordinary blocks with room, the requests served after each.
    void quietBlocks()
    {
        for (int block = 0; block < 4; ++block) {
            view.nextBlock();
            i.renderInto(256, nullptr, view.out());
            rescanned();
            serve();
        }
    }
};

}  // namespace

// A value the host's full list refused is kept for later blocks only while it is the
// newest of its parameter: a state loaded, the host's own value or a newer report since
// makes it old, while a stop and start or a reactivation, which change no value, leave it
// to go out. The host ends showing what the plug-in and the instrument hold.
TEST(ClapReports, AKeptValueGoesOutOnlyWhileStillTheNewest)
{
    enum class Meanwhile {
        StateLoad,
        HostValueListFull,
        HostValueWithRoom,
        HostValueInAFlush,
        NewerReport,
        StopAndStart,
        Reactivation
    };
    const struct {
        const char* name;
        Meanwhile meanwhile;
        double expected;  // the bank patch in the end
    } cases[] = {
        {"a state load", Meanwhile::StateLoad, 0.0},
        {"the host's own value, its list still full", Meanwhile::HostValueListFull, 2.0},
        {"the host's own value, with room", Meanwhile::HostValueWithRoom, 2.0},
        {"the host's own value in a flush", Meanwhile::HostValueInAFlush, 2.0},
        {"a newer program change", Meanwhile::NewerReport, 5.0},
        {"a stop and start", Meanwhile::StopAndStart, 9.0},
        {"a deactivation and reactivation", Meanwhile::Reactivation, 9.0},
    };
    withProductConfig(ProductConfig::Complete, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Instance i;
            OutStream saved;
            ASSERT_TRUE(activeWithSavedState(i, false, saved));
            ASSERT_TRUE(i.plugin->start_processing(i.plugin));
            const int64_t bankPatch = i.paramId("A: Bank Patch");
            ASSERT_GE(bankPatch, 0);
            ASSERT_EQ(i.value(clap_id(bankPatch)), 0.0);
            HostView view(i.values());
            ServingHost host(i, view);

            const ProgramChange nine(9);
            view.nextBlock(0);
            i.renderInto(256, &nine, view.out());
            ASSERT_GT(view.refused(), 0u);
            ASSERT_EQ(i.value(clap_id(bankPatch)), 9.0);

            EventList own;
            own.add(paramValue(clap_id(bankPatch), 2.0));
            switch (c.meanwhile) {
            case Meanwhile::StateLoad: {
                InStream in(saved.bytes);
                ASSERT_TRUE(i.state->load(i.plugin, &in.stream));
                host.serve();
                break;
            }
            case Meanwhile::HostValueListFull:
            case Meanwhile::HostValueWithRoom:
                view.set(clap_id(bankPatch), 2.0);
                view.nextBlock(c.meanwhile == Meanwhile::HostValueListFull ? 0 : SIZE_MAX);
                i.renderInto(256, &own, view.out());
                break;
            case Meanwhile::HostValueInAFlush:
                view.set(clap_id(bankPatch), 2.0);
                view.nextBlock();
                i.params->flush(i.plugin, own.in(), view.out());
                break;
            case Meanwhile::NewerReport: {
                const ProgramChange five(5);
                view.nextBlock();
                i.renderInto(256, &five, view.out());
                break;
            }
            case Meanwhile::StopAndStart:
                i.plugin->stop_processing(i.plugin);
                ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                break;
            case Meanwhile::Reactivation:
                i.plugin->stop_processing(i.plugin);
                i.plugin->deactivate(i.plugin);
                host.serve();
                ASSERT_TRUE(i.plugin->activate(i.plugin, 44100.0, 1, 512));
                ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                break;
            }
            host.quietBlocks();
            EXPECT_EQ(i.value(clap_id(bankPatch)), c.expected);
            EXPECT_EQ(view.shown(clap_id(bankPatch)), c.expected);
            EXPECT_EQ(differencesFrom(view, i), "");
            expectWholeGestures(view);
            i.stop();
        }
    });
}

// Program changes early in a block, the last to 9, and the host's own bank patch 2 later in
// it: the plug-in, the host and the voice's parameters end on voice 2, however many program
// changes there were (from 6 on their reports fill the engine plug-in's list first).
TEST(ClapReports, TheHostsValueLaterInABlockOutlivesProgramChangesEarlierInIt)
{
    withProductConfig(ProductConfig::Complete, [] {
        for (int changes : {1, 5, 6, 60}) {
            SCOPED_TRACE(std::to_string(changes) + " program changes");
            Instance i;
            OutStream plain;
            ASSERT_TRUE(i.init() && i.state->save(i.plugin, &plain.stream));
            std::string why;
            const std::vector<uint8_t> distinct = nuva_test::report_property::withDistinctVoices(plain.bytes, why);
            ASSERT_TRUE(why.empty()) << why;
            InStream in(distinct);
            ASSERT_TRUE(i.state->load(i.plugin, &in.stream));
            ASSERT_TRUE(i.plugin->activate(i.plugin, 44100.0, 1, 512));
            ASSERT_TRUE(i.plugin->start_processing(i.plugin));
            const int64_t bankPatch = i.paramId("A: Bank Patch");
            const int64_t volume = i.paramId("A:OP1 Volume");
            ASSERT_GE(bankPatch, 0);
            ASSERT_GE(volume, 0);
            HostView view(i.values());
            ServingHost host(i, view);
            auto hostSelects = [&](EventList& events, double patch, uint32_t time) {
                events.add(paramValue(clap_id(bankPatch), patch, time));
                view.set(clap_id(bankPatch), patch);
                view.nextBlock();
                i.renderInto(256, &events, view.out());
                host.quietBlocks();
            };
            EventList two;
            hostSelects(two, 2.0, 0);
            const double volumeOf2 = i.value(clap_id(volume));
            EventList zero;
            hostSelects(zero, 0.0, 0);
            ASSERT_NE(i.value(clap_id(volume)), volumeOf2) << "voices 0 and 2 differ";

            EventList block;
            for (int n = 0; n < changes; ++n)
                block.add(midi(0xC0, uint8_t((9 - changes + 1 + n) & 31), 0, uint32_t(n)));
            hostSelects(block, 2.0, 200);
            EXPECT_EQ(i.value(clap_id(bankPatch)), 2.0);
            EXPECT_EQ(view.shown(clap_id(bankPatch)), 2.0);
            EXPECT_EQ(i.value(clap_id(volume)), volumeOf2);
            EXPECT_EQ(differencesFrom(view, i), "");
            expectWholeGestures(view);
            i.stop();
        }
    });
}

// Orders in which a host ends up showing another bank patch than the plug-in's, unless the
// plug-in brings it back once the host has stopped sending its own values: what the host
// shows, the plug-in's value and how often the plug-in sent the parameter while the host
// was still sending it (never: a host automating it would hear its own values back).
TEST(ClapReports, WhatTheHostShowsComesBackToThePluginsValue)
{
    withProductConfig(ProductConfig::Complete, [] {
        enum class Order {
            OwnValueSetBeforeAReport,  // set, then took a report of it, then sent its value
            AutomatesAfterAReport,     // a value a block, the first one set before the report
            ReadItsOwnValueAway,       // read the parameter while its own value was on its way
            ListForwardedAfterALoad,   // took a block's list only after a state load
            SendsBackAnOlderValue,     // sent a value it took back after its own newer one
            ListForwardedAfterARescan, // took a block's list only after the plug-in, having
                                       // lost a report, had it read every value again
        };
        const std::pair<const char*, Order> cases[] = {
            {"its value set before a report, sent after it", Order::OwnValueSetBeforeAReport},
            {"it automates the parameter after a report", Order::AutomatesAfterAReport},
            {"it reads the parameter while its own value is on its way", Order::ReadItsOwnValueAway},
            {"a block's list forwarded after a state load", Order::ListForwardedAfterALoad},
            {"it sends back a value it took after its own newer one", Order::SendsBackAnOlderValue},
            {"a block's list forwarded after a values rescan", Order::ListForwardedAfterARescan},
        };
        for (const auto& [name, order] : cases) {
            SCOPED_TRACE(name);
            Instance i;
            OutStream saved;
            ASSERT_TRUE(activeWithSavedState(i, false, saved));
            ASSERT_TRUE(i.plugin->start_processing(i.plugin));
            const clap_id bankPatch = clap_id(i.paramId("A: Bank Patch"));
            HostView view(i.values());
            ServingHost host(i, view);
            // One block whose list the host takes into its view now or hands back.
            size_t sent = 0;  // bank patch values in the lists taken into the view
            const auto forward = [&](const EventList& list) {
                for (size_t e = 0; e < list.size(); ++e) {
                    sent += list.at(e)->type == CLAP_EVENT_PARAM_VALUE &&
                            list.as<clap_event_param_value_t>(e)->param_id == bankPatch;
                    view.out()->try_push(view.out(), list.at(e));
                }
            };
            const auto block = [&](const EventList* in, bool forwardNow = true) {
                auto list = std::make_unique<EventList>();
                i.renderInto(256, in, list->out());
                if (forwardNow)
                    forward(*list);
                host.serve();
                return list;
            };
            const auto own = [&](double value) {
                auto list = std::make_unique<EventList>();
                list->add(paramValue(bankPatch, value));
                return list;
            };
            // The host's first value of its own (what it shows): what it read at the start
            // is behind it.
            block(own(view.shown(bankPatch)).get());
            const ProgramChange nine(9);
            switch (order) {
            case Order::OwnValueSetBeforeAReport:
                block(&nine);
                block(own(2.0).get());
                break;
            case Order::AutomatesAfterAReport:
                block(&nine);
                sent = 0;
                for (int n = 1; n <= 8; ++n) {
                    if (n > 1)
                        view.set(bankPatch, n);
                    block(own(n).get());
                }
                EXPECT_EQ(sent, 0u) << "sent while the host automates it";
                break;
            case Order::ReadItsOwnValueAway:
                view.set(bankPatch, 2.0);
                view.set(bankPatch, i.value(bankPatch));
                block(own(2.0).get());
                break;
            case Order::ListForwardedAfterALoad: {
                const auto early = block(&nine, false);
                InStream in(saved.bytes);
                ASSERT_TRUE(i.state->load(i.plugin, &in.stream));
                host.serve();
                forward(*early);
                break;
            }
            case Order::ListForwardedAfterARescan: {
                const auto early = block(&nine, false);
                // The engine reports Fine Tune on the main thread more often than the queue to
                // the host holds, then changes the bank patch: that report is lost too.
                auto* self = static_cast<nuvaclap::my_plug_t*>(i.plugin->plugin_data);
                const auto report = [&](clap_id id, double value) {
                    ParameterInfo* info = nullptr;
                    self->wrapper->getParameterInfo(uint16_t(id), &info);
                    nuvaclap::hostOpcodeCallback(ostinel::HOST_PARAMETER_VALUE, info, nullptr, 0, int32_t(id), 0,
                                                 self, float(value));
                };
                const clap_id fine = clap_id(i.paramId("Fine Tune"));
                for (size_t n = 0; n < nuvaclap::kHostQueueCapacity; ++n)
                    report(fine, i.value(fine));
                self->wrapper->setParameter(uint16_t(bankPatch), false, 2.0f);
                report(bankPatch, 2.0);
                // The host has the plug-in ask for the rescan and reads every value, then
                // takes the earlier list, before it serves the flush asked for.
                i.plugin->on_main_thread(i.plugin);
                host.rescanned();
                ASSERT_EQ(view.shown(bankPatch), 2.0) << "no values rescan";
                forward(*early);
                break;
            }
            case Order::SendsBackAnOlderValue:
                block(&nine);
                view.set(bankPatch, 3.0);
                block(own(3.0).get());
                block(own(9.0).get());
                break;
            }
            for (int n = 0; n < 4; ++n)
                block(nullptr);
            EXPECT_EQ(view.shown(bankPatch), i.value(bankPatch));
            EXPECT_EQ(differencesFrom(view, i), "");
            expectWholeGestures(view);
            i.stop();
        }
    });
}

TEST(ClapReports, ValuesReplayedAfterAStateLoadReachTheHostInWholeGestures)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        OutStream saved;
        ASSERT_TRUE(activeWithSavedState(i, false, saved));
        const int64_t fine = i.paramId("Fine Tune");
        const int64_t cutoff = i.paramId("High-Pass Cutoff");
        ASSERT_GE(fine, 0);
        ASSERT_GE(cutoff, 0);
        // A block of values a host's automation sends, alternating, as many as a block
        // takes. A block that meets a state load keeps them, and the block after the load
        // replays them and reports each one: far more reports than one block's list holds.
        EventList automation;
        for (int n = 0; n < 2000; ++n) {
            const bool high = n / 2 % 2 == 1;
            automation.add(paramValue(clap_id(n % 2 == 0 ? fine : cutoff),
                                      n % 2 == 0 ? (high ? 40.0 : -40.0) : (high ? 600.0 : 200.0)));
        }
        HostView view(i.values());
        int replays = 0;
        int loads = 0;
        audioWithMainThread(
            i,
            [&] {
                ASSERT_TRUE(i.plugin->start_processing(i.plugin));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (replays < 5 && std::chrono::steady_clock::now() < deadline) {
                    const size_t before = view.valuesTaken();
                    view.nextBlock();
                    i.renderInto(256, &automation, view.out());
                    replays += view.valuesTaken() > before ? 1 : 0;
                }
                i.plugin->stop_processing(i.plugin);
            },
            [&] {
                InStream in(saved.bytes);
                loads += i.state->load(i.plugin, &in.stream) ? 1 : 0;
                i.plugin->on_main_thread(i.plugin);
            });
        EXPECT_GT(loads, 0);
        ASSERT_GT(replays, 0) << "no block met a state load";
        ASSERT_TRUE(i.plugin->start_processing(i.plugin));
        view.nextBlock();
        i.renderInto(256, nullptr, view.out());
        expectWholeGestures(view);
        i.stop();
    });
}

namespace {

// An output list that counts the values it takes, allocating nothing.
struct CountingOutput {
    size_t values = 0;
    clap_output_events_t out{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                 static_cast<CountingOutput*>(l->ctx)->values += e->type == CLAP_EVENT_PARAM_VALUE;
                                 return true;
                             }};
};

// A fixed input list: a program change at the block's start.
struct FixedProgramChange {
    clap_event_midi_t change = midi(0xC0, 0, 0);
    clap_input_events_t in{this, [](const clap_input_events_t*) { return 1u; },
                           [](const clap_input_events_t* l, uint32_t) -> const clap_event_header_t* {
                               return &static_cast<FixedProgramChange*>(l->ctx)->change.header;
                           }};
};

}  // namespace

TEST(ClapReports, ProcessNeitherWaitsNorAllocatesWhileReportsFlowAndStatesLoad)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        OutStream saved;
        ASSERT_TRUE(activeWithSavedState(i, false, saved));
        // Each block changes the program, so the instrument reports many values in each;
        // the main thread loads a state all the while, holding the instrument.
        CountingOutput output;
        FixedProgramChange change;
        std::atomic<int> loads{0};
        const nuva_test::AudioThreadRun run = nuva_test::runOnAudioThread(
            [&](nuva_test::RealtimeCounts& counts) {
                i.plugin->start_processing(i.plugin);
                FixedBlock block(&change.in, &output.out);
                // With a pause after each block, as an audio thread waits for its device,
                // so that loads meet blocks all along, not only the blocks a load holds
                // the instrument for (which take no time); until enough of both.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                for (int n = 0; (n < 200 || loads < 5 || output.values < 100) &&
                                std::chrono::steady_clock::now() < deadline;
                     ++n) {
                    change.change.data[1] = uint8_t(n % 10);
                    counts += nuva_test::countsDuring([&] { block.run(i); });
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                i.plugin->stop_processing(i.plugin);
            },
            [&] {
                InStream in(saved.bytes);
                const auto start = std::chrono::steady_clock::now();
                loads += i.state->load(i.plugin, &in.stream) ? 1 : 0;
                i.plugin->on_main_thread(i.plugin);
                // A load holds the instrument about half the time.
                std::this_thread::sleep_for(std::chrono::steady_clock::now() - start);
            });
        EXPECT_GE(loads, 5);
        EXPECT_GE(output.values, 100u);
        EXPECT_EQ(run.counts.allocations, 0u);
        EXPECT_EQ(run.counts.locks, 0u) << "process took a lock";
        EXPECT_EQ(run.counts.yields, 0u) << "process waited";
        i.plugin->deactivate(i.plugin);
    });
}

namespace {

// A host playing plainly: it reads every value at load, takes each output list into its
// view at once and serves the main-thread callbacks the plug-in asks for. It counts the
// values of one parameter the plug-in hands it, and of those the ones it would record:
// inside a gesture, or not flagged against recording.
struct PlainHost {
    Instance i;
    std::optional<HostView> view;
    clap_id watched = CLAP_INVALID_ID;
    size_t values = 0;
    size_t recorded = 0;
    EventList* copy = nullptr;  // the values of the running call also go here
    clap_output_events_t counted{this, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                                     auto* h = static_cast<PlainHost*>(l->ctx);
                                     const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
                                     if (h->copy && e->type == CLAP_EVENT_PARAM_VALUE)
                                         h->copy->push(e);
                                     if (e->type == CLAP_EVENT_PARAM_VALUE && v->param_id == h->watched) {
                                         ++h->values;
                                         h->recorded += h->view->openGestures().count(h->watched) != 0 ||
                                                        (e->flags & CLAP_EVENT_DONT_RECORD) == 0;
                                     }
                                     return h->view->out()->try_push(h->view->out(), e);
                                 }};

    bool start(const char* name)
    {
        if (!i.init())
            return false;
        watched = clap_id(i.paramId(name));
        view.emplace(i.values());  // the scan at load
        return watched != CLAP_INVALID_ID && i.plugin->activate(i.plugin, 44100.0, 1, 256) &&
               i.plugin->start_processing(i.plugin);
    }
    // The host's own values of a call go to its view as it sends them.
    void own(const EventList& in)
    {
        for (size_t e = 0; e < in.size(); ++e)
            if (in.at(e)->type == CLAP_EVENT_PARAM_VALUE)
                view->set(in.as<clap_event_param_value_t>(e)->param_id, in.as<clap_event_param_value_t>(e)->value);
    }
    void served()
    {
        if (i.host.callbackRequests.exchange(0) != 0)
            i.plugin->on_main_thread(i.plugin);
    }
    // One block of 256 frames carrying in; the values it hands the host also into values.
    void block(const EventList* in = nullptr, EventList* handed = nullptr)
    {
        if (in)
            own(*in);
        copy = handed;
        i.renderInto(256, in, &counted);
        copy = nullptr;
        served();
    }
    // One params flush while inactive.
    void flush(const EventList& in)
    {
        own(in);
        i.params->flush(i.plugin, in.in(), &counted);
        served();
    }
    // Values the engine's own changes asked for, taken off the counts.
    void reportsMade(size_t reports, size_t recordedReports)
    {
        values -= std::min(values, reports);
        recorded -= std::min(recorded, recordedReports);
    }
    // A value of the watched parameter as the host shows it: at its step when it has steps.
    double shown(double v) const
    {
        clap_param_info_t info{};
        for (uint32_t n = 0; n < i.params->count(i.plugin); ++n)
            if (i.params->get_info(i.plugin, n, &info) && info.id == watched)
                break;
        return (info.flags & CLAP_PARAM_IS_STEPPED) ? std::trunc(v) : v;
    }
};

// A drawn line over lo..hi, up and down, at block b.
double line(int b, double lo, double hi)
{
    const int period = 400;
    const double t = double(b % period) / (period / 2);
    return lo + (hi - lo) * (t <= 1.0 ? t : 2.0 - t);
}

}  // namespace

// Playing as users play, 1,000 blocks of 256 frames, with a host that read every value at
// load and takes every list at once: automation (in every block or with gaps, on a
// continuous and on a stepped parameter, on its steps or between them), the host's own
// drags while playing and while inactive, the plug-in's own editor, and program changes
// whose every value the host sends back. Nothing the host shows differs from the engine,
// so the plug-in sends the host no value beyond the engine's own reports, also after the
// last point. Where the plug-in cannot tell (the host reads the value between its points,
// or program changes meet its automation), a value it sends to bring the host back is
// never one a host records: no gesture, flagged against recording.
TEST(ClapReports, PlainUseSendsTheHostNoCorrection)
{
    using Play = std::function<void(PlainHost&)>;
    const auto automation = [](int every, double lo, double hi, double offset, int readEvery) -> Play {
        return [=](PlainHost& h) {
            for (int b = 0; b < 1000; ++b) {
                EventList in;
                if (b % every == 0) {
                    const double v = line(b, lo, hi);
                    in.add(paramValue(h.watched, offset < 0 ? v : std::round(v) + offset));
                }
                h.block(&in);
                if (readEvery != 0 && b % readEvery == 0)
                    h.i.value(h.watched);
            }
        };
    };
    // 20 drags of 10 values each, one value a block or one a flush while inactive.
    const auto drags = [](bool active) -> Play {
        return [=](PlainHost& h) {
            if (!active) {
                h.i.plugin->stop_processing(h.i.plugin);
                h.i.plugin->deactivate(h.i.plugin);
            }
            for (int drag = 0; drag < 20; ++drag) {
                for (int n = 0; n < 10; ++n) {
                    EventList in;
                    in.add(paramValue(h.watched, drag % 2 == 0 ? -50 + 10 * n : 45 - 10 * n));
                    active ? h.block(&in) : h.flush(in);
                }
                for (int quiet = 0; quiet < 40 && active; ++quiet)
                    h.block();
            }
            if (!active) {
                h.flush(EventList());
                ASSERT_TRUE(h.i.plugin->activate(h.i.plugin, 44100.0, 1, 256) &&
                            h.i.plugin->start_processing(h.i.plugin));
            }
        };
    };
    // The engine takes values from its editor and reports them on the UI thread, a block
    // after each: gestures of valuesEach values.
    const auto editor = [](int gestures, int valuesEach) -> Play {
        return [=](PlainHost& h) {
            auto* self = static_cast<nuvaclap::my_plug_t*>(h.i.plugin->plugin_data);
            ParameterInfo* info = nullptr;
            self->wrapper->getParameterInfo(uint16_t(h.watched), &info);
            size_t edits = 0;
            for (int g = 0; g < gestures; ++g) {
                for (int n = 0; n < valuesEach; ++n) {
                    const float v = float(g % 2 == 0 ? -45 + 9 * n : 45 - 9 * n);
                    self->wrapper->setParameter(uint16_t(h.watched), false, v);
                    nuvaclap::hostOpcodeCallback(ostinel::HOST_PARAMETER_VALUE, info, nullptr, 0, int32_t(h.watched),
                                                 0, self, v);
                    ++edits;
                    h.block();
                }
                for (int quiet = 0; quiet < 1000 / gestures - valuesEach; ++quiet)
                    h.block();
            }
            EXPECT_EQ(h.values, edits) << "the editor's values, each once";
            h.reportsMade(edits, edits);
        };
    };
    // A program change every 8th block, and either the host sends back every value it
    // took, in the next block (the watched one moved by offset within its step), or it
    // automates the bank patch every 2nd block.
    const auto programChanges = [](bool automates, double offset = 0.0) -> Play {
        return [=](PlainHost& h) {
            EventList back;
            size_t reports = 0, recordedReports = 0;
            for (int b = 0; b < 1000; ++b) {
                EventList in, out;
                for (size_t e = 0; e < back.size(); ++e)
                    in.push(back.at(e));
                if (automates && b % 2 == 0)
                    in.add(paramValue(h.watched, std::round(line(b * 4, 0, 31))));
                if (b % 8 == 0)
                    in.add(midi(0xC0, uint8_t(b / 8 % 32), 0, 100));
                const size_t values = h.values, recorded = h.recorded;
                h.block(&in, &out);
                if (b % 8 == 0) {
                    reports += h.values - values;
                    recordedReports += h.recorded - recorded;
                }
                back.clear();
                for (size_t e = 0; !automates && e < out.size(); ++e) {
                    const auto* v = out.as<clap_event_param_value_t>(e);
                    back.add(paramValue(v->param_id, v->value + (v->param_id == h.watched ? offset : 0.0)));
                }
            }
            h.reportsMade(reports, recordedReports);
        };
    };
    // A program change, the host reading the value after it, and the host's automation of
    // the bank patch with gaps long after: nothing it was handed or read is still on its way.
    const auto automationLongAfter = [](PlainHost& h) {
        const ProgramChange nine(9);
        size_t reports = h.values;
        h.block(&nine);
        reports = h.values - reports;
        h.i.value(h.watched);
        for (int b = 1; b < 1000; ++b) {
            EventList in;
            if (b >= 100 && b % 4 == 0)
                in.add(paramValue(h.watched, std::round(line(b, 0, 31))));
            h.block(&in);
        }
        h.reportsMade(reports, reports);
    };
    const struct {
        const char* name;
        const char* parameter;
        Play play;
        bool none;  // no value beyond the engine's reports at all
    } rows[] = {
        {"automation in every block", "Fine Tune", automation(1, -100, 100, -1, 0), true},
        {"automation with gaps", "Fine Tune", automation(4, -100, 100, -1, 0), true},
        {"a stepped parameter, points on its steps, with gaps", "A: Bank Patch", automation(4, 0, 31, 0, 0), true},
        {"a stepped parameter between its steps", "A: Bank Patch", automation(1, 0, 30, 0.4, 0), true},
        {"a stepped parameter between its steps, with gaps", "A: Bank Patch", automation(4, 0, 30, 0.6, 0), true},
        {"the host's own drags while playing", "Fine Tune", drags(true), true},
        {"the host's own drags while inactive, through flushes", "Fine Tune", drags(false), true},
        {"the plug-in's editor: drags", "Fine Tune", editor(20, 10), true},
        {"the plug-in's editor: clicks", "Fine Tune", editor(100, 1), true},
        {"program changes, every value sent back", "A: Bank Patch", programChanges(false), true},
        {"program changes, every value sent back, the bank patch between its steps", "A: Bank Patch",
         programChanges(false, 0.3), true},
        {"a program change and a read, automation of the bank patch long after", "A: Bank Patch",
         automationLongAfter, true},
        {"automation with gaps, the host reading the value every 6th block", "Fine Tune",
         automation(4, -100, 100, -1, 6), false},
        {"program changes and automation of the bank patch", "A: Bank Patch", programChanges(true), false},
    };
    withProductConfig(ProductConfig::Complete, [&] {
        std::ostringstream table;
        bool any = false;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            PlainHost h;
            ASSERT_TRUE(h.start(row.parameter));
            row.play(h);
            const size_t playing = h.values, recordedPlaying = h.recorded;
            for (int quiet = 0; quiet < 16; ++quiet)
                h.block();
            table << "  " << row.name << ": " << playing << " while playing (" << recordedPlaying
                  << " recorded), " << h.values - playing << " after the last point (" << h.recorded - recordedPlaying
                  << " recorded)\n";
            any = any || h.values != 0;
            if (row.none) {
                EXPECT_EQ(playing, 0u);
                EXPECT_EQ(h.values - playing, 0u) << "after the last point";
            }
            EXPECT_EQ(h.recorded, 0u) << "values the host records as the user's edit";
            EXPECT_EQ(h.shown(h.view->shown(h.watched)), h.shown(h.i.value(h.watched)))
                << "the host shows another value";
            expectWholeGestures(*h.view);
            h.i.stop();
        }
        if (any || HasFailure())
            std::fprintf(stderr, "values beyond the engine's reports, per 1,000 blocks:\n%s", table.str().c_str());
    });
}

// What the engine reports because of a block's MIDI input (a program change changing a
// voice) is flagged so that a host recording automation does not record it as well as the
// MIDI; what it reports of a hand on its editor is the user's edit and is recorded.
TEST(ClapReports, ReportsOfMidiInputAreNotRecordedTheEditorsAre)
{
    withProductConfig(ProductConfig::Complete, [] {
        Instance i;
        ASSERT_TRUE(i.start(44100.0, 256));
        const auto flags = [](const EventList& out) {
            std::set<uint32_t> seen;
            for (size_t e = 0; e < out.size(); ++e)
                if (out.at(e)->type == CLAP_EVENT_PARAM_VALUE)
                    seen.insert(out.at(e)->flags & CLAP_EVENT_DONT_RECORD);
            return seen;
        };
        EventList fromMidi;
        const ProgramChange nine(9);
        i.render(256, &nine, &fromMidi);
        EXPECT_EQ(flags(fromMidi), std::set<uint32_t>{uint32_t(CLAP_EVENT_DONT_RECORD)});

        auto* self = static_cast<nuvaclap::my_plug_t*>(i.plugin->plugin_data);
        const clap_id fine = clap_id(i.paramId("Fine Tune"));
        ParameterInfo* info = nullptr;
        self->wrapper->getParameterInfo(uint16_t(fine), &info);
        self->wrapper->setParameter(uint16_t(fine), false, 30.0f);
        nuvaclap::hostOpcodeCallback(ostinel::HOST_PARAMETER_VALUE, info, nullptr, 0, int32_t(fine), 0, self, 30.0f);
        EventList fromEditor;
        i.render(256, nullptr, &fromEditor);
        EXPECT_EQ(flags(fromEditor), std::set<uint32_t>{0u});
        i.stop();
    });
}

// A host with a 30 Hz UI tick, which takes the plug-in's output lists into its view only
// at its tick: a program change reports bank patch 9, and the host's own 4 follows 27 ms
// later, before its tick showed the 9 (it ends showing 9 unless the plug-in corrects it),
// or 300 ms later, after (it shows 4, the engine's value: nothing to correct); or its full
// list refuses the report of 9. The host goes on processing, or stops right after
// (stop_processing, with or without deactivate) and only serves its main thread
// (callbacks, the flushes asked for, timers; its tick goes on in wall time). At every
// block size the host shows the engine's value within half a second, of audio or of wall
// time; a report is no correction, and where the host showed the engine's value already
// nothing is corrected.
TEST(ClapReports, AHostValueCrossingAReportIsCorrectedWhateverTheBlockSize)
{
    withProductConfig(ProductConfig::Complete, [] {
        constexpr double kRate = 48000.0;
        enum class Stop { No, Processing, AndDeactivates };
        const std::pair<const char*, Stop> stops[] = {{"goes on processing", Stop::No},
                                                      {"stops processing", Stop::Processing},
                                                      {"stops processing and deactivates", Stop::AndDeactivates}};
        // When the host's own value follows the report (s); none: its list refused the report.
        const std::optional<double> owns[] = {0.027, 0.3, std::nullopt};
        for (const uint32_t frames : {16u, 32u, 256u, 2048u}) {
            for (const std::optional<double>& own : owns) {
                for (const auto& [stopName, stop] : stops) {
                    const std::string ownName =
                        own ? "own value after " + std::to_string(*own) + " s" : "report refused by a full list";
                    SCOPED_TRACE(std::to_string(frames) + " frames, " + ownName + ", the host " + stopName);
                    Instance i;
                    i.blockSize = frames;
                    ASSERT_TRUE(i.start(kRate, frames));
                    useTestWallClock(i, 10'000);
                    const clap_id bankPatch = clap_id(i.paramId("A: Bank Patch"));
                    const auto engine = [&] { return engineValue(i, bankPatch); };
                    HostView view(i.values());
                    std::vector<std::unique_ptr<EventList>> held;
                    size_t corrections = 0;
                    const auto hold = [&](const EventList& list) {
                        corrections += correctionsIn(list, bankPatch);
                        auto copy = std::make_unique<EventList>();
                        for (size_t e = 0; e < list.size(); ++e)
                            copy->push(list.at(e));
                        held.push_back(std::move(copy));
                    };
                    const auto tick = [&] {
                        for (const auto& l : held)
                            for (size_t e = 0; e < l->size(); ++e)
                                view.out()->try_push(view.out(), l->at(e));
                        held.clear();
                    };
                    uint64_t done = 0, lastTick = 0;
                    const auto block = [&](const EventList* in, size_t room = SIZE_MAX) {
                        EventList list;
                        list.room = room;
                        i.renderInto(frames, in, list.out());
                        hold(list);
                        done += frames;
                        if (double(done - lastTick) >= kRate / 30.0) {
                            lastTick = done;
                            tick();
                        }
                        if (i.host.callbackRequests.exchange(0) != 0)
                            i.plugin->on_main_thread(i.plugin);
                    };
                    double agreedAt = -1.0;
                    const auto look = [&](double t) {
                        const bool agree = view.shown(bankPatch) == engine();
                        if (agree && agreedAt < 0)
                            agreedAt = t;
                        else if (!agree)
                            agreedAt = -1.0;
                    };
                    const ProgramChange nine(9);
                    block(&nine, own ? SIZE_MAX : 0);
                    if (own) {
                        while (done < uint64_t(*own * kRate))
                            block(nullptr);
                        EventList ownValue;
                        ownValue.add(paramValue(bankPatch, 4.0));
                        view.set(bankPatch, 4.0);
                        block(&ownValue);
                    }
                    size_t flushes = 0;
                    if (stop == Stop::No) {
                        const uint64_t from = done;
                        while (done < from + uint64_t(kRate)) {
                            block(nullptr);
                            look(double(done - from) / kRate);
                        }
                    } else {
                        i.plugin->stop_processing(i.plugin);
                        if (stop == Stop::AndDeactivates)
                            i.plugin->deactivate(i.plugin);
                        MainThreadHost host{i, hold};
                        for (uint64_t ms = 0; ms <= 1000; ++ms) {
                            host.at(10'000 + ms);
                            if ((ms + 16) % 33 == 0)
                                tick();
                            look(double(ms) / 1000.0);
                        }
                        flushes = host.flushes;
                        EXPECT_LE(flushes, 10u);
                    }
                    EXPECT_EQ(engine(), own ? 4.0 : 9.0);
                    EXPECT_EQ(view.shown(bankPatch), engine());
                    EXPECT_GE(agreedAt, 0.0);
                    EXPECT_LE(agreedAt, 0.5) << "seconds until the host shows the engine's value";
                    if (!own || *own > 0.25) {
                        EXPECT_EQ(corrections, 0u) << "the host showed, or was handed, the engine's value";
                    }
                    EXPECT_EQ(i.host.offThread(), "");
                    std::fprintf(stderr, "  %u frames, %s, %s: %zu corrections, %zu flushes, agreement after %.3f s\n",
                                 frames, ownName.c_str(), stopName, corrections, flushes, agreedAt);
                    expectWholeGestures(view);
                    if (stop != Stop::AndDeactivates)
                        i.stop();
                }
            }
        }
    });
}

// What waits for the host when it stops processing (a value its full list refused, a doubt
// the last block left) is handed over in a flush the plug-in asks for, while the host only
// serves its main thread.
TEST(ClapReports, WhatWaitsForTheHostAtAStopGoesOutInAFlush)
{
    withProductConfig(ProductConfig::Complete, [] {
        for (const bool doubt : {false, true}) {
            SCOPED_TRACE(doubt ? "a doubt not settled yet" : "a value the full list refused");
            Instance i;
            ASSERT_TRUE(i.start(44100.0, 256));
            const clap_id bankPatch = clap_id(i.paramId("A: Bank Patch"));
            HostView view(i.values());
            const ProgramChange nine(9);
            view.nextBlock(doubt ? SIZE_MAX : 0);
            i.renderInto(256, &nine, view.out());
            if (doubt) {
                // The host's own 4 was set before it took the 9: it shows 9.
                EventList own;
                own.add(paramValue(bankPatch, 4.0));
                view.nextBlock();
                i.renderInto(256, &own, view.out());
            }
            i.plugin->stop_processing(i.plugin);
            int flushes = 0, callbacks = 0;
            for (int call = 0; call < 300 && view.shown(bankPatch) != i.value(bankPatch); ++call) {
                if (i.host.callbackRequests.exchange(0) != 0) {
                    ++callbacks;
                    i.plugin->on_main_thread(i.plugin);
                }
                if (i.host.flushRequests.exchange(0) != 0) {
                    ++flushes;
                    EventList none;
                    view.nextBlock();
                    i.params->flush(i.plugin, none.in(), view.out());
                }
            }
            EXPECT_GT(flushes, 0);
            EXPECT_EQ(view.shown(bankPatch), i.value(bankPatch));
            EXPECT_EQ(i.host.offThread(), "");
            expectWholeGestures(view);
            i.plugin->deactivate(i.plugin);
        }
    });
}

// A host that does not process, serves every flush the plug-in asks for at once, and
// answers the plug-in's correction with a value of its own: the next correction is held
// back for a quarter of a second. The plug-in asks for no flush that cannot settle it
// meanwhile, and the held correction goes out once allowed: a timer of the host's brings
// the plug-in back, or, from a host without timers, its UI's next read of the value.
TEST(ClapReports, AHeldCorrectionComesBackWithoutAFlushLoop)
{
    withProductConfig(ProductConfig::Complete, [] {
        for (const bool active : {false, true})
        for (const bool timers : {true, false}) {
            SCOPED_TRACE(std::string(active ? "active, processing stopped; " : "inactive; ") +
                         (timers ? "the host has timers" : "a host without timers reads the value at 30 Hz"));
            Instance i;
            if (!timers)
                i.host.offered.erase(std::find(i.host.offered.begin(), i.host.offered.end(),
                                               std::string(CLAP_EXT_TIMER_SUPPORT)));
            if (active) {
                ASSERT_TRUE(i.start(44100.0, 256));
                i.plugin->stop_processing(i.plugin);
            } else {
                ASSERT_TRUE(i.init());
            }
            useTestWallClock(i, 900);
            const clap_id fine = clap_id(i.paramId("Fine Tune"));
            HostView view(i.values());
            size_t corrections = 0;
            uint64_t now = 900, lastCorrection = 0;
            MainThreadHost host{i, [&](const EventList& out) {
                                    for (size_t e = 0; e < out.size(); ++e)
                                        view.out()->try_push(view.out(), out.at(e));
                                    if (correctionsIn(out, fine) != 0) {
                                        corrections += correctionsIn(out, fine);
                                        lastCorrection = now;
                                    }
                                }};
            // The editor reports Fine Tune 30; the host takes it at once.
            ParameterInfo* info = nullptr;
            object(i)->wrapper->getParameterInfo(uint16_t(fine), &info);
            object(i)->wrapper->setParameter(uint16_t(fine), false, 30.0f);
            host.at(now = 1000);
            nuvaclap::hostOpcodeCallback(ostinel::HOST_PARAMETER_VALUE, info, nullptr, 0, int32_t(fine), 0, object(i),
                                         30.0f);
            host.at(now = 1001);
            ASSERT_EQ(view.shown(fine), 30.0);
            // The host's own 10 crosses the 30 on its way: corrected at once. Its own 20
            // crosses that correction.
            for (const double own : {10.0, 20.0}) {
                now += 10;
                view.set(fine, own);
                EventList in;
                in.add(paramValue(fine, own));
                g_wallMicroseconds = now * 1000;
                host.flush(in);
            }
            ASSERT_EQ(corrections, 1u);
            const uint64_t heldFrom = now;
            const size_t flushesBefore = host.flushes;
            for (++now; now < heldFrom + 600 && corrections < 2; ++now) {
                host.at(now);
                if (!timers && now % 33 == 0)
                    i.value(fine);
            }
            EXPECT_LE(host.flushes - flushesBefore, 10u) << "flushes while the correction was held";
            EXPECT_EQ(corrections, 2u);
            // A flush on the audio thread reads no clock: it goes by the newest wall time the
            // main thread read, so the hold is measured from there.
            if (!active) {
                EXPECT_GE(lastCorrection, heldFrom - 10 + 250) << "four corrections a second at most";
            }
            EXPECT_LE(lastCorrection, heldFrom - 10 + 250 + 50);
            EXPECT_EQ(view.shown(fine), i.value(fine));
            for (uint64_t end = now + 100; now < end; ++now)
                host.at(now);
            EXPECT_TRUE(i.host.runningTimers().empty()) << "a timer left running with nothing held";
            EXPECT_EQ(i.host.offThread(), "");
            expectWholeGestures(view);
            if (active)
                i.plugin->deactivate(i.plugin);
        }
    });
}
