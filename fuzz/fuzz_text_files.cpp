// The text-file readers of the common library (lines, whole text, key/value files) on any
// bytes: they end, yield the lines a plain split at LF, CR LF and lone CR gives, keep to
// the size limit, and trim keys and values.
//
// Input: a flags byte, then the file's bytes. Flag bit 0 sets the text reader's limit one
// byte short of the file; bits 1-2 pick the separator ('=', ':', ' ', '\0'); bit 3 skips
// comment lines.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "VNL/PlatformTools.h"

namespace {

std::vector<std::string> plainLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n' || c == '\r') {
            // A lone CR as the last byte ends the stream with it: an empty line there is none.
            if (c == '\r' && i + 1 == bytes.size() && line.empty())
                break;
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

bool blank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const std::string path = "/tmp/fuzz_text_files_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);

    const std::vector<std::string> expected = plainLines(bytes);
    std::vector<std::string> lines;
    check(readTextLines(path, lines));
    check(lines == expected);

    std::string joined;
    for (const std::string& line : expected)
        joined += line + "\n";
    const bool short_limit = (flags & 1) != 0 && !bytes.empty();
    std::string text = "x";
    errno = 0;
    const bool read = readTextFile(path, text, short_limit ? bytes.size() - 1 : bytes.size());
    if (short_limit) {
        check(!read && errno == EFBIG && text == "x");
    } else {
        check(read && text == "x" + joined);
    }

    static const char separators[] = {'=', ':', ' ', '\0'};
    const char separator = separators[(flags >> 1) & 3];
    const bool skipComments = (flags & 8) != 0;
    std::map<std::string, std::string> values;
    check(readKeyValueFile(path, values, separator, skipComments));
    for (const auto& [key, value] : values) {
        for (const std::string* part : {&key, &value})
            check(part->empty() || (!blank(part->front()) && !blank(part->back())));
    }
    std::map<std::string, std::string> again;
    size_t withSeparator = 0;
    for (const std::string& line : expected) {
        if (line.empty() || (skipComments && (line[0] == '/' || line[0] == '#')))
            continue;
        withSeparator += line.find(separator) != std::string::npos ? 1 : 0;
    }
    check(values.size() <= withSeparator);
    unlink(path.c_str());
    return 0;
}
