/*
 * Keeps a program's settings as one JSON object per program and level, in a file under the user's
 * home folder or under /opt. Every getter reads and parses the whole file afresh. Every setter
 * reads it, changes one member and writes the whole object back through saveFile, so nothing is
 * cached between calls. Missing, blank, non-object and empty files all read as a null
 * configuration. A syntax error throws out of readJSON, and each public caller turns it into
 * false.
 */
#include "VNL/Config.h"

#include "VNL/FileSaving.h"
#include "VNL/Folders.h"
#include "VNL/PlatformTools.h"
#include "VNL/TextEncoding.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace varnel {

using nlohmann::json;

namespace {

// Converting from ENC_UTF8 copies the bytes, so every key is looked up and stored exactly as
// given.
std::string keyText(const std::string& key) {
    return VNGSConvToUTF8(key, ENC_UTF8);
}

// The member under key of a non-empty configuration, or null when there is none.
const json* findMember(const json& config, const std::string& key) {
    if (config.is_null()) {
        return nullptr;
    }
    const auto it = config.find(keyText(key));
    return it == config.end() ? nullptr : &*it;
}

// Converts a JSON float to int. NaN gives 0 and out-of-range values clamp to INT_MAX or INT_MIN;
// anything else truncates toward zero, so 2.9 gives 2, -2.9 gives -2 and 1e12 gives INT_MAX.
int intFromDouble(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Reads the configuration for a change: an empty one starts as an empty object.
json readForChange(const std::string& name, CONFIG_LEVEL level) {
    // readJSON gives null for a missing, blank, empty or non-object file, so a set on a file
    // holding a top-level array rewrites it as an object with only the new member.
    json config = readJSON(name, level);
    return config.is_object() ? config : json::object();
}

}  // namespace

// For the user level with home "/home/u" and name "app", the path is
// "/home/u/.config/app/.config". An empty home folder or an unknown level gives "", which every
// caller treats as failure.
std::string getJSONPath(const std::string& name, CONFIG_LEVEL level) {
    switch (level) {
    case CONFIG_LEVEL_USER: {
        const std::string home = getHomeFolder();
        return home.empty() ? std::string() : home + "/.config/" + name + "/.config";
    }
    case CONFIG_LEVEL_SYSTEM:
        return "/opt/" + name + "/.config";
    }
    return std::string();
}

json readJSON(const std::string& name, CONFIG_LEVEL level) {
    const std::string path = getJSONPath(name, level);
    if (path.empty()) {
        return json();
    }
    // A regular file only: a FIFO in its place would block the open for good.
    std::vector<uint8_t> bytes;
    if (!binFileInternalize(path, bytes)) {
        return json();
    }
    const std::string text(bytes.begin(), bytes.end());
    // Only spaces, tabs, CR and LF count as blank here; any other content goes to the parser.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return json();  // a blank file is an empty configuration, not a syntax error
    }
    // A syntax error throws here and is not caught in this function; the public functions catch it
    // and return false. As a result, a set call never overwrites a malformed file.
    json config = json::parse(text);
    // An empty object reads the same as no file, so removing the last key leaves a file that later
    // reads as a null configuration.
    if (!config.is_object() || config.empty()) {
        return json();
    }
    return config;
}

bool writeJSON(const json& value, const std::string& name, CONFIG_LEVEL level) {
    const std::string path = getJSONPath(name, level);
    if (path.empty()) {
        return false;
    }
    try {
        // Serialise first: text that is not valid UTF-8 fails here, before any file is touched.
        const std::string text = value.dump(-1, ' ', false, json::error_handler_t::strict);
        // Only the user level creates missing folders; a system-level write into a missing /opt
        // folder fails inside saveFile.
        if (level == CONFIG_LEVEL_USER) {
            const std::string folder = getParentFolder(path);
            if (!folderExists(folder) && createFolders(folder) != 0) {
                return false;
            }
        }
        // Where the folder takes no new file but the file may be written, it is written over.
        const FileSave save = saveFile(path, text.data(), text.size());
        // errno carries saveFile's error even on success, and true comes only from the Saved
        // outcome.
        errno = save.error;
        return save.outcome == FileSave::Saved;
    } catch (const std::filesystem::filesystem_error& e) {
        errno = e.code().value();  // why the folder could not be made, for the caller
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool getConfigInt(const std::string& name, const std::string& key, int& out, CONFIG_LEVEL level) {
    if (key.empty()) {
        return false;
    }
    try {
        const json config = readJSON(name, level);
        const json* member = findMember(config, key);
        if (member == nullptr) {
            return false;
        }
        // Booleans give 1 or 0, and strings, arrays, objects and null give false with out
        // unchanged.
        switch (member->type()) {
        case json::value_t::boolean:
            out = member->get<bool>() ? 1 : 0;
            return true;
        case json::value_t::number_integer:
            // Integers keep only their low 32 bits, so 4294967297 becomes 1 and -1 stays -1.
            out = static_cast<int>(static_cast<uint32_t>(member->get<int64_t>()));
            return true;
        case json::value_t::number_unsigned:
            out = static_cast<int>(static_cast<uint32_t>(member->get<uint64_t>()));
            return true;
        case json::value_t::number_float:
            out = intFromDouble(member->get<double>());
            return true;
        default:
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

bool getConfigString(const std::string& name, const std::string& key, std::string& out, CONFIG_LEVEL level) {
    if (key.empty()) {
        return false;
    }
    try {
        const json config = readJSON(name, level);
        const json* member = findMember(config, key);
        // Only a JSON string is accepted; a number stored under the key is not converted, and out
        // stays unchanged.
        if (member == nullptr || !member->is_string()) {
            return false;
        }
        out = member->get<std::string>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Reads, replaces or adds the one member, and rewrites the whole file; false when the key is
// empty, the file cannot be parsed or the write fails.
bool setMember(const std::string& name, const std::string& key, json value, CONFIG_LEVEL level) {
    if (key.empty()) {
        return false;
    }
    try {
        json config = readForChange(name, level);
        config[keyText(key)] = std::move(value);
        return writeJSON(config, name, level);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool setConfigInt(const std::string& name, const std::string& key, int value, CONFIG_LEVEL level) {
    return setMember(name, key, json(value), level);
}

bool setConfigString(const std::string& name, const std::string& key, const std::string& value,
                     CONFIG_LEVEL level) {
    return setMember(name, key, json(value), level);
}

bool setConfigString(const std::string& name, const std::string& key, const char* value, size_t length,
                     CONFIG_LEVEL level) {
    // Copies exactly length bytes, embedded NULs included; a null pointer stores an empty string.
    return setConfigString(name, key, value != nullptr ? std::string(value, length) : std::string(), level);
}

bool removeConfigKey(const std::string& name, const std::string& key, CONFIG_LEVEL level) {
    if (key.empty()) {
        return false;
    }
    try {
        json config = readJSON(name, level);
        // A missing key gives false without touching the file.
        if (findMember(config, key) == nullptr) {
            return false;
        }
        config.erase(keyText(key));
        return writeJSON(config, name, level);
    } catch (const std::exception&) {
        return false;
    }
}

// Appends to keys without clearing them. Returns false only when the configuration is missing,
// empty or unreadable. A missing or null member gives true with nothing added. An object adds its
// member names, an array of three adds "0", "1" and "2", and any other value adds one empty
// string.
bool listConfigKeys(const std::string& name, const std::string& keyName, std::vector<std::string>& keys,
                    CONFIG_LEVEL level) {
    try {
        const json config = readJSON(name, level);
        if (config.is_null()) {
            return false;
        }
        const json* member = findMember(config, keyName);
        if (member == nullptr || member->is_null()) {
            return true;
        }
        if (member->is_object()) {
            for (const auto& item : member->items()) {
                keys.push_back(item.key());
            }
        } else if (member->is_array()) {
            for (size_t i = 0; i < member->size(); ++i) {
                keys.push_back(std::to_string(i));
            }
        } else {
            keys.emplace_back();
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool listConfigKeys(const std::string& name, const std::vector<std::string>& keyPath,
                    std::vector<std::string>& keys, CONFIG_LEVEL level) {
    if (keyPath.size() == 1) {
        return listConfigKeys(name, keyPath.front(), keys, level);
    }
    fprintf(stderr, "NOT IMPLEMENTED listConfigKeys(%s, keyNames, keys, level:%d\n", name.c_str(),
            static_cast<int>(level));
    return false;
}

bool listConfigKeysAllLevels(const std::string& name, const std::string& keyName, std::vector<std::string>& keys) {
    // When the system level yields nothing, the user level's result is returned as is.
    if (!listConfigKeys(name, keyName, keys, CONFIG_LEVEL_SYSTEM)) {
        return listConfigKeys(name, keyName, keys, CONFIG_LEVEL_USER);
    }
    std::vector<std::string> userKeys;
    listConfigKeys(name, keyName, userKeys, CONFIG_LEVEL_USER);
    // User keys are added only when no entry already in keys matches, including entries the caller
    // passed in. Duplicates already present from the system level are kept.
    for (const std::string& key : userKeys) {
        bool known = false;
        for (const std::string& existing : keys) {
            known = known || existing == key;
        }
        if (!known) {
            keys.push_back(key);
        }
    }
    return true;
}

bool getConfigStringAtPath(const std::string& name, const std::vector<std::string>& keyPath, std::string& out,
                           CONFIG_LEVEL level) {
    if (keyPath.empty()) {
        return false;
    }
    try {
        const json config = readJSON(name, level);
        const json* node = &config;
        // Each step needs an object, so with {"a":{"b":"x"}} the path {"a","b"} gives "x", while
        // {"a":5} gives false.
        for (const std::string& key : keyPath) {
            if (!node->is_object() || (node = findMember(*node, key)) == nullptr) {
                return false;
            }
        }
        // A null leaf counts as an empty string and clears out.
        if (node->is_null()) {
            out.clear();
            return true;
        }
        if (!node->is_string()) {
            return false;
        }
        out = node->get<std::string>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool setConfigStringAtPath(const std::string& name, const std::vector<std::string>& keyPath,
                           const std::string& value, CONFIG_LEVEL level) {
    if (keyPath.empty()) {
        return false;
    }
    try {
        json config = readForChange(name, level);
        json* node = &config;
        for (size_t i = 0; i + 1 < keyPath.size(); ++i) {
            // operator[] adds a missing member as null, and any member that is not an object, such
            // as a number, is replaced by an empty object. So {"a":5} with path {"a","b"} becomes
            // {"a":{"b":value}}.
            json& child = (*node)[keyText(keyPath[i])];
            if (!child.is_object()) {
                child = json::object();
            }
            node = &child;
        }
        (*node)[keyText(keyPath.back())] = value;
        return writeJSON(config, name, level);
    } catch (const std::exception&) {
        return false;
    }
}

bool touchConfigKey(const std::string& name, const std::string& /*unused*/, const std::string& key,
                    CONFIG_LEVEL level) {
    if (key.empty()) {
        return false;
    }
    try {
        // Rewrites the configuration unchanged, as compact JSON, when the key exists, which renews
        // the file. The second argument is ignored.
        const json config = readJSON(name, level);
        if (findMember(config, key) == nullptr) {
            return false;
        }
        return writeJSON(config, name, level);
    } catch (const std::exception&) {
        return false;
    }
}

bool listConfigStringKeys(const std::string& name, const std::string& key, CONFIG_LEVEL level) {
    fprintf(stderr, "NOT IMPLEMENTED! listConfigStringKeys(%s, %s, level:%d\n", name.c_str(), key.c_str(),
            static_cast<int>(level));
    return false;
}

}  // namespace varnel
