// The wrapper's default host callback: its answer table and its log lines.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "wrapper/LUMOWrapper.h"

using varnel::VSE_HostOpcode;

TEST(DefaultHostCallback, AnswerTable)
{
    struct Case {
        uint32_t op;
        int32_t result;
    };
    const Case cases[] = {
        {0x1001, 0}, {0x1002, 0}, {0x1003, 0}, {0x2002, 0}, {0x2004, 0}, {0x2005, 0}, {0x2006, 0}, {0x2009, 0},
        {0x2003, 2}, {0x2007, 2}, {0x2008, 2}, {0x200c, 2}, {0x200d, 2}, {0x200e, 2}, {0x200f, 2},
        {0x0fff, 2}, {0x2001, 2}, {0x2010, 2}, {0x80001000u, 2}, {0xffffffffu, 2},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(VSE_HostOpcode(int32_t(c.op), nullptr, nullptr, 0, 5, 6, nullptr, 1.5f), c.result) << std::hex << c.op;
        if (c.result == 2) {
            // Unknown ids are logged in decimal, compared unsigned.
            EXPECT_EQ(log.lines(), std::vector<std::string>{"E:VSE_HostOpcode unknown id:" + std::to_string(c.op)});
        } else {
            EXPECT_TRUE(log.lines().empty()) << std::hex << c.op;
        }
    }
}

TEST(DefaultHostCallback, LogMessageBySeverity)
{
    char title[] = "Engine";
    char text[] = "started";
    const std::pair<int32_t, std::vector<std::string>> cases[] = {
        {0, {"I:ENGINE INFO: Title:", "I:Engine Content:started"}},
        {1, {"I:ENGINE WARNING: Title:", "I:Engine Content:started"}},
        {2, {"I:ENGINE ERROR: Title:", "I:Engine Content:started"}},
        {5, {"I:Engine Content:started"}},
        {-1, {"I:Engine Content:started"}},
    };
    for (const auto& [severity, expected] : cases) {
        LogCapture log;
        EXPECT_EQ(VSE_HostOpcode(ostinel::HOST_LOG_MESSAGE, title, text, severity, 0, 0, nullptr, 0.0f), 0);
        EXPECT_EQ(log.lines(), expected) << severity;
    }
    LogCapture log;
    EXPECT_EQ(VSE_HostOpcode(ostinel::HOST_LOG_MESSAGE, nullptr, nullptr, 0, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"I:ENGINE INFO: Title:", "I: Content:"}));
}

TEST(DefaultHostCallback, WithoutALogNothingIsWrittenAndAnswersStay)
{
    std::ostream* previous = g_pluginStream.exchange(nullptr);
    char title[] = "t";
    EXPECT_EQ(VSE_HostOpcode(ostinel::HOST_LOG_MESSAGE, title, title, 0, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(VSE_HostOpcode(ostinel::HOST_PARAMETER_VALUE, nullptr, nullptr, 0, 0, 0, nullptr, 0.0f), 2);
    g_pluginStream.store(previous);
}

TEST(DefaultHostCallback, SecondEntryIgnoresItsLeadingArgument)
{
    char title[] = "T";
    char text[] = "x";
    LogCapture log;
    int context = 0;
    EXPECT_EQ(varnel::VSE_HostOpcodeWithContext(&context, ostinel::HOST_LOG_MESSAGE, title, text, 1, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(varnel::VSE_HostOpcodeWithContext(&context, ostinel::HOST_BEGIN_GESTURE, nullptr, nullptr, 0, 0, 0, nullptr, 0.0f), 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"I:ENGINE WARNING: Title:", "I:T Content:x",
                                                     "E:VSE_HostOpcode unknown id:8199"}));
}
