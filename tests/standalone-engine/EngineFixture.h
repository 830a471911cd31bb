// Drives the standalone engine through its command entry with HOME in a temporary folder,
// so the log and the user-level files land there; reads back the log it writes. The engine
// sees no audio device unless a test starts its own JackServer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "JackServer.h"
#include "TestSupport.h"
#include "saengine/EngineManager.h"

inline int32_t command(int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, int32_t i1 = 0, int32_t i2 = 0,
                       int32_t i3 = 0, float f = 0.0f)
{
    return engineOpcode(opcode, p1, p2, i1, i2, i3, f);
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<ScopedEnvironment>("HOME", dir.path().c_str());
        display = std::make_unique<ScopedEnvironment>("DISPLAY", nullptr);
    }
    void TearDown() override { command(varnel::VE_ENGINE_SHUTDOWN); }

    std::string logPath() const
    {
        return dir.path() + "/.config/Varnel/koravenix NUVA/koravenix NUVA Standalone.log";
    }
    std::string logText() const { return readWholeFile(logPath()); }
    // The log written since the previous call.
    std::string newLog()
    {
        const std::string text = logText();
        const std::string fresh = text.size() >= m_seen ? text.substr(m_seen) : text;
        m_seen = text.size();
        return fresh;
    }
    static bool hasInfoLine(const std::string& text, const std::string& message)
    {
        size_t at = 0;
        while ((at = text.find(":" + message + "\n", at)) != std::string::npos) {
            const size_t lineStart = text.rfind('\n', at);
            const size_t start = lineStart == std::string::npos ? 0 : lineStart + 1;
            if (text.compare(start, 2, "I:") == 0)
                return true;
            ++at;
        }
        return false;
    }

    NoJackServer noJack;
    TempDir dir;
    std::unique_ptr<ScopedEnvironment> home, display;

private:
    size_t m_seen = 0;
};
