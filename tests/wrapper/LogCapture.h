// Collects the process log's lines for the length of a scope, then puts the previous
// log stream back. Only for code that logs on the test's own thread.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "VNL/Log.h"

class LogCapture {
public:
    LogCapture() : m_previous(g_pluginStream.exchange(&m_stream)) {}
    ~LogCapture() { g_pluginStream.store(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each line as "<level>:<message>", without the processor/thread/clock fields.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(m_stream.str());
        for (std::string line; std::getline(in, line);) {
            // "I:cpu:thread:clock:message"
            size_t at = 0;
            for (int field = 0; field < 4 && at != std::string::npos; ++field) {
                at = line.find(':', at + 1);
            }
            out.push_back(at == std::string::npos ? line : line.substr(0, 2) + line.substr(at + 1));
        }
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }
    std::string text() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
    std::ostream* m_previous;
};
