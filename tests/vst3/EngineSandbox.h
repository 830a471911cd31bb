// The build's product folder behind the system configurations, in a private /opt, and a
// temporary HOME so the plug-in's log and settings stay out of the user's folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ProductSandbox.h"

namespace vst3_test {

// One temporary HOME per test process, removed when the process that made it ends (not by
// a child that a test forks and that exits through the same destructors).
class TemporaryHome
{
public:
    TemporaryHome()
        : m_owner(getpid()),
          m_dir(std::filesystem::temp_directory_path() / ("nuva-vst3-home-" + std::to_string(m_owner)))
    {
        std::filesystem::create_directories(m_dir);
        setenv("HOME", m_dir.c_str(), 1);
    }
    ~TemporaryHome()
    {
        if (getpid() == m_owner) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

private:
    const pid_t m_owner;
    const std::filesystem::path m_dir;
};

inline void useTemporaryHome()
{
    static const TemporaryHome home;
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
