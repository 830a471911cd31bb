/*
 * Walks a folder tree with std::filesystem and collects every path whose extension matches a
 * pattern. Errors are reported through std::error_code, so nothing throws. The vector overload
 * gathers several patterns into one set, where duplicate paths collapse.
 */
#include "plugin/DirectoryScan.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

void scanDirectoryByExtension(const vngstring& folder, const vngstring& pattern, std::set<vngstring>& found)
{
    // A leading asterisk is dropped, so "*.syx" is compared as ".syx" and "*.*" becomes ".*"; a
    // pattern without an asterisk is compared as given.
    const vngstring wanted = (!pattern.empty() && pattern[0] == '*') ? pattern.substr(1) : pattern;
    const bool everything = wanted == ".*";
    std::error_code ec;
    fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    // Symbolic links to folders are not followed, so a link loop cannot hold the walk.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (everything || path.extension().string() == wanted)
            found.insert(path.string());
    }
}

void scanDirectoryByExtension(const vngstring& folder, const std::vector<vngstring>& patterns,
                              std::set<vngstring>& found)
{
    for (const vngstring& pattern : patterns)
        scanDirectoryByExtension(folder, pattern, found);
}
