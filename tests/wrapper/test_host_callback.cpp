// The wrapper's default host callback: its answer table and its log lines.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "wrapper/LUMOWrapper.h"

using namespace ostinel;
using varnel::VSE_HostOpcode;

TEST(DefaultHostCallback, AnswerTable)
{
    struct Case {
        uint32_t op;
        int32_t result;
    };
    // Notifications a plug-in can ignore are accepted; what needs a front-end of its own
    // (parameter values, gestures, descriptor and timer watches) is unknown here. The bare
    // codes are engine codes without a name in the call interface, and codes just beside
    // the known ones.
    const Case cases[] = {
        {0x1001, 0}, {0x1002, 0}, {0x1003, 0},
        {HOST_PARAMETERS_CHANGED, 0}, {HOST_LATENCY_CHANGED, 0}, {0x2005, 0}, {HOST_RESIZE_EDITOR, 0},
        {HOST_VOICE_COUNT_CHANGED, 0},
        {HOST_PARAMETER_VALUE, 2}, {HOST_BEGIN_GESTURE, 2}, {HOST_END_GESTURE, 2}, {HOST_REGISTER_FD, 2},
        {HOST_UNREGISTER_FD, 2}, {HOST_REGISTER_TIMER, 2}, {HOST_UNREGISTER_TIMER, 2},
        {HOST_LOG_MESSAGE - 1, 2}, {HOST_PARAMETERS_CHANGED - 1, 2}, {HOST_UNREGISTER_TIMER + 1, 2},
        // Compared unsigned: a negative op never matches a known one by its low bits.
        {0x80000000u | HOST_LOG_MESSAGE, 2}, {0xffffffffu, 2},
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
        EXPECT_EQ(VSE_HostOpcode(HOST_LOG_MESSAGE, title, text, severity, 0, 0, nullptr, 0.0f), 0);
        EXPECT_EQ(log.lines(), expected) << severity;
    }
    LogCapture log;
    EXPECT_EQ(VSE_HostOpcode(HOST_LOG_MESSAGE, nullptr, nullptr, 0, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"I:ENGINE INFO: Title:", "I: Content:"}));
}

TEST(DefaultHostCallback, WithoutALogNothingIsWrittenAndAnswersStay)
{
    std::ostream* previous = g_pluginStream.exchange(nullptr);
    char title[] = "t";
    EXPECT_EQ(VSE_HostOpcode(HOST_LOG_MESSAGE, title, title, 0, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(VSE_HostOpcode(HOST_PARAMETER_VALUE, nullptr, nullptr, 0, 0, 0, nullptr, 0.0f), 2);
    g_pluginStream.store(previous);
}

TEST(DefaultHostCallback, SecondEntryIgnoresItsLeadingArgument)
{
    char title[] = "T";
    char text[] = "x";
    LogCapture log;
    int context = 0;
    EXPECT_EQ(varnel::VSE_HostOpcodeWithContext(&context, HOST_LOG_MESSAGE, title, text, 1, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(varnel::VSE_HostOpcodeWithContext(&context, HOST_BEGIN_GESTURE, nullptr, nullptr, 0, 0, 0, nullptr, 0.0f), 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"I:ENGINE WARNING: Title:", "I:T Content:x",
                                                     "E:VSE_HostOpcode unknown id:" +
                                                         std::to_string(uint32_t(HOST_BEGIN_GESTURE))}));
}
