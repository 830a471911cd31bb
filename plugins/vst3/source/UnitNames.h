// Parameter-name prefixes and the unit (group) names they stand for.
#pragma once

#include <map>
#include <string>

namespace nuva::vst3 {

const std::map<std::string, std::string>& unitNameTable();

// The table entry whose prefix begins name, or end() when none does.
std::map<std::string, std::string>::const_iterator findUnitPrefix(const std::string& name);

}  // namespace nuva::vst3
