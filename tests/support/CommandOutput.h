// Standard output of a shell command, for tests that run real tools (scanners, X clients).
#pragma once

#include <cstdio>
#include <string>

namespace nuva_test {

// Everything the command writes to its standard output; empty when it cannot be started.
inline std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace nuva_test
