// The build's product folder behind the system configurations, in a private /opt, and a
// temporary HOME so the plug-in's log and settings stay out of the user's folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ProductSandbox.h"

namespace vst3_test {

inline void useTemporaryHome()
{
    static const std::string home = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("nuva-vst3-home-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        setenv("HOME", dir.c_str(), 1);
        return dir.string();
    }();
    (void)home;
}

// For programs outside GoogleTest: the sandbox lives until the process ends.
inline bool enterEngineSandbox(std::string& why)
{
    useTemporaryHome();
    static nuva_test::ProductSandbox sandbox;
    why = sandbox.enter(nuva_test::ProductConfig::Complete);
    return why.empty();
}

}  // namespace vst3_test

class EngineSandboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vst3_test::useTemporaryHome();
        const std::string why = m_sandbox.enter(nuva_test::ProductConfig::Complete);
        if (!why.empty())
            GTEST_SKIP() << "no private /opt: " << why;
    }

private:
    nuva_test::ProductSandbox m_sandbox;
};
