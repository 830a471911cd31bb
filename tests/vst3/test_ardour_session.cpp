// A real host end to end: ardour's headless Lua session runner finds the bundle in
// ~/.vst3, puts the instrument on a MIDI track of a session running on its dummy audio
// backend, plays a note into it and reads the track's output meter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "EngineSandbox.h"
#include "OutsideHost.h"
#include "Vst3Host.h"

namespace {

const char* kLuaSession = "/usr/bin/ardour7-lua";
const char* kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

// Prints "LEVELS <before> <during>": the loudest output meter reading before a note and
// while it sounds; or "FAIL <why>". The test puts `folder` (where the session goes) first.
const char* kSessionScript = R"lua(
ARDOUR.config():set_hide_dummy_backend(false)
if not AudioEngine:set_backend("None (Dummy)", "", "") then print("FAIL no dummy backend") os.exit(1) end
local s = create_session(folder .. "/session", "session", 48000)
if not s then print("FAIL no session") os.exit(1) end

local info = ARDOUR.LuaAPI.new_plugin_info("koravenix NUVA", ARDOUR.PluginType.VST3)
if info:isnil() then print("FAIL the instrument was not found") close_session() os.exit(1) end

local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                      ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1,
                                      "NUVA", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front()
if track:isnil() then print("FAIL no track") close_session() os.exit(1) end
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

-- The loudest deflection of the output meter over a while (0 for silence, 1 at full scale).
local function loudest(readings)
  local top = 0
  for i = 1, readings do
    ARDOUR.LuaAPI.usleep(25000)
    for c = 0, 1 do top = math.max(top, track:peak_meter():meter_level(c, ARDOUR.MeterType.MeterPeak)) end
  end
  return top
end

local quiet = loudest(12)
local on = C.ByteVector(); on:add({0x90, 60, 110})
track:write_immediate_event(Evoral.EventType.MIDI_EVENT, on:size(), on:to_array())
local playing = loudest(40)
local off = C.ByteVector(); off:add({0x80, 60, 0})
track:write_immediate_event(Evoral.EventType.MIDI_EVENT, off:size(), off:to_array())
print(string.format("LEVELS %.4f %.4f", quiet, playing))
close_session()
)lua";

class ArdourSession : public EngineSandboxTest
{
};

TEST_F(ArdourSession, PlaysANoteThroughTheInstrument)
{
    NUVA_SKIP_OUTSIDE_HOST_UNDER_TSAN();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "ardour cannot load a module built with AddressSanitizer";
#endif
    if (access(kLuaSession, X_OK) != 0 || access(kScanner, X_OK) != 0)
        GTEST_SKIP() << "ardour's Lua session runner is not installed (package ardour)";
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("nuva-ardour-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / ".vst3");
    const fs::path bundle = home / ".vst3" / fs::path(NUVA_VST3_BUNDLE).filename();
    fs::copy(NUVA_VST3_BUNDLE, bundle, fs::copy_options::recursive);
    // The runner passes over a cache entry that is not newer than the module; a fresh copy
    // and its scan share the same second, so the copy is dated back.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(bundle))
        fs::last_write_time(entry.path(), past);
    fs::last_write_time(bundle, past);
    const fs::path script = home / "play.lua";
    std::ofstream(script) << "local folder = [[" << home.string() << "]]\n" << kSessionScript;

    // The session runner reads only the plug-in cache; the scanner fills it, as the GUI
    // would before a session opens.
    const std::string env = "cd '" + home.string() + "' && env HOME='" + home.string() + "' XDG_CACHE_HOME='" +
                            (home / "cache").string() + "' XDG_CONFIG_HOME='" + (home / "xdg").string() + "' ";
    const std::string command = env + "LD_LIBRARY_PATH=/usr/lib/ardour7 " + kScanner + " '" + bundle.string() +
                                "' < /dev/null 2>&1 && " + env + kLuaSession + " '" + script.string() +
                                "' < /dev/null 2>&1";
    const std::string out = vst3_test::commandOutput(command);
    fs::remove_all(home);

    const size_t at = out.find("LEVELS ");
    ASSERT_NE(at, std::string::npos) << out;
    double quiet = -1, playing = -1;
    ASSERT_EQ(sscanf(out.c_str() + at, "LEVELS %lf %lf", &quiet, &playing), 2) << out;
    EXPECT_LT(quiet, 0.01) << out;  // the meter reads silence as such
    EXPECT_GT(playing, 0.1) << out;
}

}  // namespace
