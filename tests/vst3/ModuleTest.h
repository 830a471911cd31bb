// A test inside the product sandbox with the plug-in module loaded and a host application to
// hand to its instances; the module is unloaded after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

    // The state of a fresh instance that played program (0-127) through its program
    // change parameter.
    void stateWithProgram(int program, std::vector<uint8_t>& bytes)
    {
        Instance source(*module, host);
        ASSERT_GT(source.controller->getParameterCount(), ostinel::kParameterSlots);
        ASSERT_TRUE(source.prepare(48000.0));
        auto changes = owned(new ParameterChanges);
        changes->set(kFirstProgramChangeId, program / 127.0, 0);
        source.run(256, nullptr, changes);
        source.run(256);
        MemoryStream saved;
        ASSERT_EQ(source.component->getState(&saved), kResultOk);
        bytes = bytesOf(saved);
    }

    IPtr<TestHostApplication> host;
    std::unique_ptr<Module> module;
};

// A ModuleTest with one instance whose processor and controller are connected and whose
// parameters are built.
class InstanceTest : public ModuleTest
{
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        inst = std::make_unique<Instance>(*module, host);
        ASSERT_TRUE(inst->componentOk);
        ASSERT_GT(inst->controller->getParameterCount(), ostinel::kParameterSlots);
    }
    void TearDown() override
    {
        inst.reset();
        ModuleTest::TearDown();
    }

    std::unique_ptr<Instance> inst;
};

}  // namespace vst3_test
