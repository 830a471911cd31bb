// What the report tests read or set inside the loaded plug-in's object (this program's copy
// of the plug-in's code lays it out as the loaded file does): the engine's own values, and
// a wall clock the test moves in place of the real one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "ClapInstance.h"
#include "ClapPlugin.h"

namespace cliptest {

inline nuvaclap::my_plug_t* object(const Instance& i)
{
    return static_cast<nuvaclap::my_plug_t*>(i.plugin->plugin_data);
}

// The engine's value of a parameter, read as no host reads it (a host's read counts in
// what the plug-in sends it).
inline double engineValue(const Instance& i, clap_id id)
{
    return double(object(i)->wrapper->getParameter(uint16_t(id), false, nullptr));
}

// The wall clock the plug-in reads while the host does not process, moved by the test.
inline std::atomic<uint64_t> g_wallMicroseconds{0};
inline uint64_t testWallClock()
{
    return g_wallMicroseconds.load();
}
inline void useTestWallClock(const Instance& i, uint64_t ms)
{
    g_wallMicroseconds = ms * 1000;
    object(i)->wallClock = testWallClock;
}

// Every gesture the host saw begin also ended, each in turn.
inline void expectWholeGestures(const HostView& view)
{
    EXPECT_TRUE(view.errors().empty()) << view.errors().front();
    EXPECT_TRUE(view.openGestures().empty()) << "gesture left open on " << *view.openGestures().begin();
}

}  // namespace cliptest
