// Every test of this program runs with HOME in a temporary folder (the log file and any
// user-level configuration go there) and with the process log already open, so that a
// test can collect its own lines with LogCapture.
#include "WrapperEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "TempFolder.h"
#include "wrapper/LUMOWrapper.h"

namespace {

class WrapperEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (getenv(kLogChildVariable) != nullptr) {
            return;
        }
        m_home = std::make_unique<TempFolder>();
        setenv("HOME", m_home->path().c_str(), 1);
        const ostinel::ProductDescriptor descriptor = ostinel::makeNuvaDescriptor();
        varnel::LUMOWrapper wrapper(ostinel::callerIdentifier(ostinel::PTEST));
        varnel::LUMOWrapper::openLogFile(&descriptor, &wrapper);
    }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<TempFolder> m_home;
};

const bool kInstalled = [] {
    ::testing::AddGlobalTestEnvironment(new WrapperEnvironment);
    return true;
}();

}  // namespace
