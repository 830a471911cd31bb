// A real host: ardour's VST3 scanner loads the bundle, indexes it and instantiates the
// instrument. It exits 0 even when a module fails, so its report is read instead.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "EngineSandbox.h"
#include "OutsideHost.h"
#include "Vst3Host.h"

namespace {

const char* kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

class Vst3Scanner : public EngineSandboxTest
{
};

TEST_F(Vst3Scanner, ArdourFindsTheInstrument)
{
    NUVA_SKIP_OUTSIDE_HOST_UNDER_TSAN();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the scanner cannot load a module built with AddressSanitizer";
#endif
    if (access(kScanner, X_OK) != 0)
        GTEST_SKIP() << "ardour's VST3 scanner is not installed (package ardour)";
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("nuva-scan-" + std::to_string(getpid()));
    fs::create_directories(home / "config");
    fs::create_directories(home / "data");
    fs::create_directories(home / "dll");
    const std::string command = "env HOME='" + home.string() + "' XDG_CACHE_HOME='" + (home / "cache").string() +
                                "' XDG_CONFIG_HOME='" + (home / "xdg").string() +
                                "' LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_CONFIG_PATH='" +
                                (home / "config").string() + "' ARDOUR_DATA_PATH='" + (home / "data").string() +
                                "' ARDOUR_DLL_PATH='" + (home / "dll").string() + "' " + kScanner + " -f -v '" +
                                NUVA_VST3_BUNDLE + "' 2>&1";
    const std::string out = vst3_test::commandOutput(command);
    fs::remove_all(home);
    EXPECT_NE(out.find("Found Plugin"), std::string::npos) << out;
    EXPECT_NE(out.find("koravenix NUVA"), std::string::npos) << out;
    for (const char* bad : {"rror", "ailed", "annot"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
}

}  // namespace
