// Recursive collection of files by extension. Runs on any thread; never throws.
#pragma once

#include <set>
#include <vector>

#include "VNL/PlatformTools.h"

// Adds the path of every entry under folder (recursively) whose extension equals pattern
// with a leading "*" removed (so "*.syx" matches "c.syx"); the pattern "*.*" takes every
// entry. An unreadable folder ends the walk; what was found so far stays in the set.
void scanDirectoryByExtension(const vngstring& folder, const vngstring& pattern, std::set<vngstring>& found);

// The same for each pattern in turn.
void scanDirectoryByExtension(const vngstring& folder, const std::vector<vngstring>& patterns,
                              std::set<vngstring>& found);
