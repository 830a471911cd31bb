// A fixture with the engine plug-in library loaded and one fresh instance of it.
#pragma once

#include "PluginTestHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace plugin_test {

class FreshInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.loaded());
        inst = std::make_unique<Instance>(lib);
        ASSERT_NE(inst->record, nullptr);
    }
    Library lib;
    std::unique_ptr<Instance> inst;
};

}  // namespace plugin_test
