// A real host's scanner on the built plug-in: qtractor's CLAP scanner reads
// "CLAP:<absolute path>" lines and prints one '|'-separated line per plug-in it found
// (it exits 0 even when the plug-in fails, so its output is what counts): the
// instrument's name, two audio outputs and one MIDI input.
#include <glob.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ClapInstance.h"
#include "OutsideHost.h"
#include "ProductSandbox.h"

namespace {

std::string scannerPath()
{
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/qtractor/qtractor_plugin_scan", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        path = found.gl_pathv[0];
    }
    globfree(&found);
    return path;
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator)) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

TEST(ClapScanner, QtractorFindsTheInstrumentWithStereoOutAndMidiIn)
{
    NUVA_SKIP_OUTSIDE_HOST_UNDER_TSAN();
    const std::string scanner = scannerPath();
    if (scanner.empty()) {
        GTEST_SKIP() << "qtractor's plug-in scanner is not installed (package qtractor)";
    }
    nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [&] {
        std::string environment;
#ifdef NUVA_ASAN_RUNTIME
        environment = "LD_PRELOAD=" + std::string(NUVA_ASAN_RUNTIME) + " ASAN_OPTIONS=detect_leaks=0 ";
#endif
        const std::string command =
            "echo 'CLAP:" + std::string(NUVA_CLAP_PATH) + "' | " + environment + scanner + " 2>/dev/null";
        const std::string output = cliptest::commandOutput(command);
        std::vector<std::string> lines;
        std::stringstream in(output);
        for (std::string line; std::getline(in, line);) {
            if (line.find('|') != std::string::npos) {
                lines.push_back(line);
            }
        }
        ASSERT_EQ(lines.size(), 1u) << output;
        const std::vector<std::string> f = split(lines[0], '|');
        // type | name | audio in:out | MIDI in:out | controls in:out | flags | path | index | id
        ASSERT_GE(f.size(), 7u) << lines[0];
        EXPECT_EQ(f[0], "CLAP");
        EXPECT_EQ(f[1], "koravenix NUVA");
        EXPECT_EQ(f[2], "0:2");
        EXPECT_EQ(f[3], "1:0");
        EXPECT_EQ(f[6], NUVA_CLAP_PATH);
    });
}
