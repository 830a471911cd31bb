// The public VST3 validator on the built bundle: extensive, and extensive with a new
// instance per test. It sits beside the repository (../shared/tools); where it is not
// there the tests skip and say so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CommandOutput.h"
#include "EngineSandbox.h"
#include "OutsideHost.h"

namespace {

std::string validatorPath()
{
    return std::string(NUVA_SOURCE_DIR) + "/../shared/tools/vst3-validator";
}

struct ValidatorRun {
    int status = -1;
    std::string output;
};

ValidatorRun runValidator(const std::string& options)
{
    std::string prefix;
#if defined(__SANITIZE_ADDRESS__)
    // The validator is not instrumented: the sanitizer runtime must come first. Its own
    // allocations are not ours to check for leaks.
    std::string runtime = nuva_test::commandOutput("gcc -print-file-name=libasan.so");
    while (!runtime.empty() && (runtime.back() == '\n' || runtime.back() == ' '))
        runtime.pop_back();
    prefix = "LD_PRELOAD='" + runtime + "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ";
#endif
    const std::string command =
        prefix + "'" + validatorPath() + "' " + options + " '" + std::string(NUVA_VST3_BUNDLE) + "' 2>&1";
    ValidatorRun run;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            run.output.append(buffer, n);
        run.status = pclose(pipe);
    }
    return run;
}

// The lines that name a failure, and the summary, for the test's message.
std::string failuresOf(const std::string& output)
{
    std::string picked;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        if (line.find("ERROR") != std::string::npos || line.find("Failed") != std::string::npos ||
            line.find("failed") != std::string::npos || line.find("Result") != std::string::npos)
            picked += line + "\n";
        at = end + 1;
    }
    return picked.size() > 20000 ? picked.substr(0, 20000) : picked;
}

}  // namespace

class Vst3Validator : public EngineSandboxTest, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
#if !defined(__x86_64__)
        GTEST_SKIP() << "the VST3 validator beside the repository is built for x86_64 only";
#endif
        if (access(validatorPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "no VST3 validator at " << validatorPath();
        EngineSandboxTest::SetUp();
    }
};

TEST_P(Vst3Validator, PassesEveryTest)
{
    NUVA_SKIP_OUTSIDE_HOST_UNDER_TSAN();
    const ValidatorRun run = runValidator(GetParam());
    ASSERT_TRUE(WIFEXITED(run.status)) << "the validator did not end normally (status " << run.status << ")\n"
                                       << failuresOf(run.output);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << failuresOf(run.output);
    EXPECT_NE(run.output.find(", 0 tests failed"), std::string::npos) << failuresOf(run.output);
}

INSTANTIATE_TEST_SUITE_P(Modes, Vst3Validator, ::testing::Values("-e", "-e -l"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const bool perTest = std::string(info.param).find("-l") != std::string::npos;
                             return std::string(perTest ? "NewInstancePerTest" : "Extensive");
                         });
