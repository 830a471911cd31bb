// Every CLAP test runs with HOME in a temporary folder: the plug-in's log and the
// user-level configurations it reads never touch the real home.
#include <gtest/gtest.h>

#include <memory>

#include "TempFolder.h"

namespace {

class TemporaryHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_folder = std::make_unique<TempFolder>();
        m_home = std::make_unique<ScopedEnv>("HOME", m_folder->path().c_str());
    }
    void TearDown() override
    {
        m_home.reset();
        m_folder.reset();
    }

private:
    std::unique_ptr<TempFolder> m_folder;
    std::unique_ptr<ScopedEnv> m_home;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);

}  // namespace
