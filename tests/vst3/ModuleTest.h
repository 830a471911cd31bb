// A test inside the product sandbox with the plug-in module loaded and a host application to
// hand to its instances; the module is unloaded after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "EngineSandbox.h"
#include "Vst3Host.h"

namespace vst3_test {

class ModuleTest : public EngineSandboxTest
{
protected:
    void SetUp() override
    {
        EngineSandboxTest::SetUp();
        if (IsSkipped())
            return;
        host = owned(new TestHostApplication);
        module = std::make_unique<Module>();
        ASSERT_NE(module->factory, nullptr) << module->error;
    }
    void TearDown() override { module.reset(); }

    IPtr<TestHostApplication> host;
    std::unique_ptr<Module> module;
};

}  // namespace vst3_test
