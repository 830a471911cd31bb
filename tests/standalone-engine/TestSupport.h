// Shared fixtures of the standalone engine tests: the shared temporary folder and
// environment helpers, and a log captured into a string.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "VNL/Log.h"

using TempDir = TempFolder;
using ScopedEnvironment = ScopedEnv;

// Points the process log at a string for the scope (only where no other thread logs).
class CapturedLog {
public:
    CapturedLog() : m_previous(g_pluginStream.exchange(&m_text)) {}
    ~CapturedLog() { g_pluginStream.store(m_previous); }
    std::string text() const { return m_text.str(); }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    std::ostringstream m_text;
    std::ostream* m_previous;
};
