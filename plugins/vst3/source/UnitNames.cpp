/*
 * Builds, at load, a map from the name prefixes of layers A and B to readable unit names. It then
 * finds the entry whose prefix begins a given name.
 */
#include "UnitNames.h"

namespace nuva::vst3 {

namespace {

std::map<std::string, std::string> buildTable()
{
    std::map<std::string, std::string> table;
    for (const char* layer : {"A", "B"}) {
        const std::string l = layer;
        for (int op = 6; op >= 1; --op) {
            const std::string n = std::to_string(op);
            // For example, "B:OP3 " maps to "B:Operator 3".
            table[l + ":OP" + n + " "] = l + ":Operator " + n;
            table[l + ":OP" + n + "Ext "] = l + ":Operator " + n + " Ext";
        }
        table[l + ":PitchEnv "] = l + ":Pitch Envelope";
        table[l + ":LFO "] = l + ":LFO";
        table[l + ":Pch "] = l + ":Patch";
        table[l + ": "] = l + ":";
    }
    return table;
}

// Built when the module is loaded.
const std::map<std::string, std::string> gUnitNameTable = buildTable();

}  // namespace

const std::map<std::string, std::string>& unitNameTable()
{
    return gUnitNameTable;
}

std::map<std::string, std::string>::const_iterator findUnitPrefix(const std::string& name)
{
    // Map order decides which entry is tried first. No key is a prefix of another, though, so at
    // most one key can match.
    for (auto it = gUnitNameTable.begin(); it != gUnitNameTable.end(); ++it)
        if (name.compare(0, it->first.size(), it->first) == 0)
            return it;
    return gUnitNameTable.end();
}

}  // namespace nuva::vst3
