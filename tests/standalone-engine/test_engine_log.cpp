// The engine's own log file over one engine lifetime: its instance lines and its ending.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "EngineFixture.h"

using namespace varnel;

TEST_F(EngineFixture, InstanceLinesNameTheAddressOnceInHexAndTheLogEndsClean)
{
    ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
    const std::string log = logText();
    EXPECT_EQ(log.find("0x0x"), std::string::npos) << log;
    std::smatch in, out;
    ASSERT_TRUE(std::regex_search(log, in, std::regex(R"(:Instance::init\(\) 0x([0-9a-f]+) in\n)"))) << log;
    ASSERT_TRUE(std::regex_search(log, out, std::regex(R"(:Instance::dtor\(\) 0x([0-9a-f]+) out\n)"))) << log;
    EXPECT_EQ(in[1], out[1]);
    // The closing banner is the last line and the clean-close mark the last byte.
    EXPECT_EQ(log.find('\0'), std::string::npos);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"( closed on: \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n@$)")))
        << log.substr(log.size() > 200 ? log.size() - 200 : 0);
}
