// The log a plug-in under test writes into the test's home (one per test program), and
// counting its lines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>

#include "TempFolder.h"

namespace nuva_test {

// The text of the first log under HOME whose file name holds mark ("_CLAP_", "_VST3_");
// empty when there is none.
inline std::string pluginLogText(const std::string& mark)
{
    const char* home = std::getenv("HOME");
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home ? home : "/nonexistent", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(mark) != std::string::npos && entry.path().extension() == ".log")
            return readWholeFile(entry.path().string());
    }
    return std::string();
}

// The "I:" lines of text that thread wrote whose message matches message (a regular
// expression), plus the lines a full log queue dropped, as its warnings count them.
inline size_t infoLinesOfThread(const std::string& text, uint64_t thread, const std::string& message)
{
    const std::regex line("I:\\d+:" + std::to_string(thread) + ":-?\\d+:(" + message + ")");
    const std::regex dropped(R"(W:\d+:\d+:-?\d+:(\d+) log lines dropped: the queue was full)");
    size_t count = 0;
    std::istringstream in(text);
    for (std::string next; std::getline(in, next);) {
        std::smatch parts;
        if (std::regex_match(next, line)) {
            ++count;
        } else if (std::regex_match(next, parts, dropped)) {
            count += std::stoul(parts[1].str());
        }
    }
    return count;
}

}  // namespace nuva_test
