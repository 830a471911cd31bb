// Small persistent settings in JSON files, one file per configuration name and level:
// user level  HOME/.config/<name>/.config, system level  /opt/<name>/.config.
// A name may hold "/" (nested folders). Every call reads, and for changes rewrites, the
// whole file; nothing is cached and no lock is taken. Files are written compactly (one
// line, keys sorted, UTF-8 unescaped, no final newline) through a temporary file that is
// renamed into place, so a failed write leaves the previous file intact.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace varnel {

enum CONFIG_LEVEL : int { CONFIG_LEVEL_USER = 0, CONFIG_LEVEL_SYSTEM = 1 };

// "" when the level is neither user nor system, or the user's home folder is unknown.
std::string getJSONPath(const std::string& name, CONFIG_LEVEL level);

// The file's top-level object, or null when the configuration counts as empty (missing,
// unreadable or blank file, empty object, any value but an object). A syntax error is
// thrown as the JSON library's parse error.
nlohmann::json readJSON(const std::string& name, CONFIG_LEVEL level);

// Writes value as the whole file (creating the user-level folder when missing); false when
// the file cannot be written completely, in which case the previous file is unchanged and
// errno says why when a system call failed.
bool writeJSON(const nlohmann::json& value, const std::string& name, CONFIG_LEVEL level);

// Getters: false (out unchanged) for an empty key, an empty or unreadable configuration, a
// missing key or a value of another type. getConfigInt accepts booleans, integers (low 32
// bits) and floating values (truncated toward zero, limited to the int range).
bool getConfigInt(const std::string& name, const std::string& key, int& out, CONFIG_LEVEL level);
bool getConfigString(const std::string& name, const std::string& key, std::string& out, CONFIG_LEVEL level);

// Setters: false for an empty key, a file with a syntax error (left as it is) or a failed
// write; other members are kept.
bool setConfigInt(const std::string& name, const std::string& key, int value, CONFIG_LEVEL level);
bool setConfigString(const std::string& name, const std::string& key, const std::string& value,
                     CONFIG_LEVEL level);
bool setConfigString(const std::string& name, const std::string& key, const char* value, size_t length,
                     CONFIG_LEVEL level);

// False for an empty key, an empty configuration or a missing key; else erases and writes.
bool removeConfigKey(const std::string& name, const std::string& key, CONFIG_LEVEL level);

// Appends the member names of the value under keyName (array: indices as text; a single
// non-null value: one empty text; missing or null: nothing). False for an empty
// configuration.
bool listConfigKeys(const std::string& name, const std::string& keyName, std::vector<std::string>& keys,
                    CONFIG_LEVEL level);
// Only a path of exactly one key is supported.
bool listConfigKeys(const std::string& name, const std::vector<std::string>& keyPath,
                    std::vector<std::string>& keys, CONFIG_LEVEL level);
// System-level names, then user-level names the system level lacks. Without a system-level
// listing, the user level's alone.
bool listConfigKeysAllLevels(const std::string& name, const std::string& keyName, std::vector<std::string>& keys);

// Walks nested objects by member name; a string at the end is stored into out, a null
// value stores "". False for an empty path, an empty configuration or a missing member.
bool getConfigStringAtPath(const std::string& name, const std::vector<std::string>& keyPath, std::string& out,
                           CONFIG_LEVEL level);
// Creates (or replaces non-object values by) objects along the path and sets its last
// member to value.
bool setConfigStringAtPath(const std::string& name, const std::vector<std::string>& keyPath,
                           const std::string& value, CONFIG_LEVEL level);

// Rewrites the configuration unchanged when it holds key.
bool touchConfigKey(const std::string& name, const std::string& unused, const std::string& key,
                    CONFIG_LEVEL level);

// Not supported: reports on standard error and returns false.
bool listConfigStringKeys(const std::string& name, const std::string& key, CONFIG_LEVEL level);

}  // namespace varnel
