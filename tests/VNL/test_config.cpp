/*
 * Tests the JSON configuration store. Each call names a product, a level (user or system) and a
 * key or key path, reads the file at getJSONPath, and set and remove calls write it back.
 * ConfigTest points HOME at a fresh temporary folder for each test, so the user-level file lives
 * under that folder's .config tree. file(), contents() and store() reach the raw bytes, so tests
 * can check exact output. The cases cover compact key-sorted output, getter conversions, blank,
 * non-object, broken and non-regular files, failed writes, empty keys, nested key paths and key
 * listing across both levels.
 */
#include "VNL/Config.h"

#include "../support/ForkedWithin.h"
#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace varnel;

namespace {

const std::string kName = "Varnel/koravenix NUVA SA";

class ConfigTest : public ::testing::Test {
protected:
    // Must match the user-level path that getJSONPath builds from HOME, which PathsOfBothLevels
    // checks.
    std::string file() const { return home / (".config/" + kName + "/.config"); }
    std::string contents() const { return readWholeFile(file()); }
    void store(const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
        writeWholeFile(file(), bytes);
    }

    TempFolder home;
    // Declared after home because members are built in declaration order and this one reads
    // home.path().
    ScopedEnv homeEnv{"HOME", home.path().c_str()};
};

}  // namespace

TEST_F(ConfigTest, PathsOfBothLevels) {
    EXPECT_EQ(getJSONPath("Varnel/Ostinel", CONFIG_LEVEL_USER), home.path() + "/.config/Varnel/Ostinel/.config");
    EXPECT_EQ(getJSONPath("Varnel/Ostinel", CONFIG_LEVEL_SYSTEM), "/opt/Varnel/Ostinel/.config");
}

TEST_F(ConfigTest, SetAndRemoveWriteExactCompactBytes) {
    // The folder does not exist yet, so the first set has to create it.
    ASSERT_FALSE(std::filesystem::exists(home / ".config"));
    ASSERT_TRUE(setConfigInt(kName, "samplerate", 48000, CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"samplerate":48000})") << "folder created, one line, no final newline";

    // The value mixes non-ASCII UTF-8 bytes with double quotes. In the file only the quotes are
    // escaped.
    ASSERT_TRUE(setConfigString(kName, "audiodevice", "B\xC3\xB6se Box \"2\"", CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), "{\"audiodevice\":\"B\xC3\xB6se Box \\\"2\\\"\",\"samplerate\":48000}")
        << "keys sorted, UTF-8 unescaped";

    ASSERT_TRUE(setConfigInt(kName, "audiodevice", -1, CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"audiodevice":-1,"samplerate":48000})") << "a value of another type is replaced";

    ASSERT_TRUE(setConfigStringAtPath(kName, {"lastPath", "bank"}, "/home/x", CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"audiodevice":-1,"lastPath":{"bank":"/home/x"},"samplerate":48000})");

    ASSERT_TRUE(removeConfigKey(kName, "audiodevice", CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"lastPath":{"bank":"/home/x"},"samplerate":48000})");
    // Removing a key that is not there returns false and leaves the bytes as they were.
    EXPECT_FALSE(removeConfigKey(kName, "audiodevice", CONFIG_LEVEL_USER)) << "missing key changes nothing";
    EXPECT_EQ(contents(), R"({"lastPath":{"bank":"/home/x"},"samplerate":48000})");

    ASSERT_TRUE(setConfigString(kName, "firstUse", "0", 1, CONFIG_LEVEL_USER));
    ASSERT_TRUE(removeConfigKey(kName, "lastPath", CONFIG_LEVEL_USER));
    ASSERT_TRUE(removeConfigKey(kName, "samplerate", CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"firstUse":"0"})");
    // With an empty second argument and a key that exists, touching succeeds and the bytes stay
    // the same.
    ASSERT_TRUE(touchConfigKey(kName, "", "firstUse", CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"firstUse":"0"})");
}

TEST_F(ConfigTest, GettersConvertByType) {
    store(R"({"f":2.9,"neg":-2.9,"big":1e12,"t":true,"s":"text","n":null,"wide":4294967297,"i":-7})");
    struct Case {
        const char* key;
        bool found;
        int value;
    };
    // Floats truncate toward zero (2.9 gives 2, -2.9 gives -2) and 1e12 clamps to 2147483647. true
    // reads as 1, and 4294967297 (2^32 + 1) keeps only its low 32 bits, giving 1. A string, a
    // null, a missing key and an empty key all report false and leave out at 99.
    const Case cases[] = {
        {"f", true, 2},     {"neg", true, -2}, {"big", true, 2147483647}, {"t", true, 1},
        {"wide", true, 1},  {"i", true, -7},   {"s", false, 99},          {"n", false, 99},
        {"none", false, 99}, {"", false, 99},
    };
    for (const Case& c : cases) {
        int out = 99;
        EXPECT_EQ(getConfigInt(kName, c.key, out, CONFIG_LEVEL_USER), c.found) << c.key;
        EXPECT_EQ(out, c.value) << c.key;
    }
    std::string text = "unchanged";
    // A number is not turned into text: the call fails and the string keeps its old value.
    EXPECT_FALSE(getConfigString(kName, "i", text, CONFIG_LEVEL_USER));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(getConfigString(kName, "s", text, CONFIG_LEVEL_USER));
    EXPECT_EQ(text, "text");
}

TEST_F(ConfigTest, NonObjectOrBlankFileCountsAsEmpty) {
    // Arrays, bare strings, an empty object, an empty file and whitespace alone all act as no
    // configuration. Getters and listing fail, readJSON gives null, and a set writes a fresh
    // one-key object over the old bytes.
    for (const char* previous : {"[1,2]", "\"x\"", "{}", "", " \n"}) {
        store(previous);
        int out = 5;
        EXPECT_FALSE(getConfigInt(kName, "k", out, CONFIG_LEVEL_USER)) << previous;
        std::vector<std::string> keys;
        EXPECT_FALSE(listConfigKeys(kName, "k", keys, CONFIG_LEVEL_USER)) << previous;
        EXPECT_TRUE(readJSON(kName, CONFIG_LEVEL_USER).is_null()) << previous;
        ASSERT_TRUE(setConfigString(kName, "k", "v", CONFIG_LEVEL_USER)) << previous;
        EXPECT_EQ(contents(), R"({"k":"v"})") << previous;
    }
}

// A FIFO or a folder in the file's place reads as an empty configuration at once: the
// reads run in a child, so that an open that waits for a writer fails the test.
TEST_F(ConfigTest, AFileThatIsNotRegularReadsAsEmptyWithoutWaiting) {
    std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
    // A FIFO with no writer is the first non-regular case. forkedWithin runs readsEmpty in a child
    // with a 5-second limit and gives its exit status.
    ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
    auto readsEmpty = [] {
        int out = 5;
        return !getConfigInt(kName, "k", out, CONFIG_LEVEL_USER) && out == 5 &&
                       readJSON(kName, CONFIG_LEVEL_USER).is_null()
                   ? 0
                   : 1;
    };
    EXPECT_EQ(forkedWithin(5, readsEmpty), 0) << "-1: the read waited for a writer";
    std::filesystem::remove(file());
    // A folder in the file's place is the second non-regular case.
    std::filesystem::create_directory(file());
    EXPECT_EQ(forkedWithin(5, readsEmpty), 0);
    // Writing where a folder stands fails instead of replacing it.
    EXPECT_FALSE(setConfigInt(kName, "k", 1, CONFIG_LEVEL_USER));
}

TEST_F(ConfigTest, SyntaxErrorFailsEveryOperationAndKeepsTheFile) {
    // Valid JSON followed by trailing text is a syntax error, not something to skip.
    const std::string broken = R"({"a":1} trailing)";
    store(broken);
    int out = 0;
    std::string text;
    std::vector<std::string> keys;
    // readJSON lets the parse error out, while each of the other calls turns it into false.
    EXPECT_THROW(readJSON(kName, CONFIG_LEVEL_USER), nlohmann::json::parse_error);
    EXPECT_FALSE(getConfigInt(kName, "a", out, CONFIG_LEVEL_USER));
    EXPECT_FALSE(getConfigStringAtPath(kName, {"a"}, text, CONFIG_LEVEL_USER));
    EXPECT_FALSE(listConfigKeys(kName, "a", keys, CONFIG_LEVEL_USER));
    EXPECT_FALSE(setConfigInt(kName, "a", 2, CONFIG_LEVEL_USER));
    EXPECT_FALSE(setConfigStringAtPath(kName, {"a", "b"}, "c", CONFIG_LEVEL_USER));
    EXPECT_FALSE(removeConfigKey(kName, "a", CONFIG_LEVEL_USER));
    // Neither set nor remove overwrote the broken bytes.
    EXPECT_EQ(contents(), broken);
}

TEST_F(ConfigTest, FailedWriteIsReportedAndKeepsThePreviousFile) {
    ASSERT_TRUE(setConfigString(kName, "keep", "me", CONFIG_LEVEL_USER));
    // Text that is not UTF-8 cannot be written as JSON.
    EXPECT_FALSE(setConfigString(kName, "bad", "\xFF\xFE", CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"keep":"me"})");
    // Counting the folder's entries: exactly one means only the configuration file is there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(file()).parent_path()),
                            std::filesystem::directory_iterator{}),
              1)
        << "no temporary file left behind";

    // A folder where the file should be.
    const std::string other = "Varnel/blocked";
    std::filesystem::create_directories(home / (".config/" + other + "/.config"));
    EXPECT_FALSE(setConfigInt(other, "k", 1, CONFIG_LEVEL_USER));

    // System level: the folder is not created, so the write fails.
    const std::string absent = "VarnelTestAbsent_" + std::filesystem::path(home.path()).filename().string();
    EXPECT_FALSE(setConfigInt(absent, "k", 1, CONFIG_LEVEL_SYSTEM));
    // The failed system-level write created no folder under /opt.
    EXPECT_FALSE(std::filesystem::exists("/opt/" + absent));
}

TEST_F(ConfigTest, EmptyKeyOrPathTouchesNothing) {
    ASSERT_TRUE(setConfigInt(kName, "a", 1, CONFIG_LEVEL_USER));
    int out = 0;
    std::string text;
    // Every setter, remover, toucher and getter refuses an empty key or an empty key path. The
    // file keeps what the first set wrote.
    EXPECT_FALSE(setConfigInt(kName, "", 2, CONFIG_LEVEL_USER));
    EXPECT_FALSE(setConfigString(kName, "", "x", CONFIG_LEVEL_USER));
    EXPECT_FALSE(removeConfigKey(kName, "", CONFIG_LEVEL_USER));
    EXPECT_FALSE(touchConfigKey(kName, "", "", CONFIG_LEVEL_USER));
    EXPECT_FALSE(getConfigInt(kName, "", out, CONFIG_LEVEL_USER));
    EXPECT_FALSE(setConfigStringAtPath(kName, {}, "x", CONFIG_LEVEL_USER));
    EXPECT_FALSE(getConfigStringAtPath(kName, {}, text, CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"a":1})");
}

TEST_F(ConfigTest, KeyPaths) {
    store(R"({"x":5,"obj":{"name":"dev","none":null,"num":3}})");
    std::string out = "before";
    EXPECT_TRUE(getConfigStringAtPath(kName, {"obj", "name"}, out, CONFIG_LEVEL_USER));
    EXPECT_EQ(out, "dev");
    // A null leaf counts as a string and reads as empty text.
    EXPECT_TRUE(getConfigStringAtPath(kName, {"obj", "none"}, out, CONFIG_LEVEL_USER));
    EXPECT_EQ(out, "");
    out = "before";
    // A number leaf, a missing leaf, a path through a non-object and a path ending on an object
    // all fail and leave out untouched.
    EXPECT_FALSE(getConfigStringAtPath(kName, {"obj", "num"}, out, CONFIG_LEVEL_USER));
    EXPECT_FALSE(getConfigStringAtPath(kName, {"obj", "missing"}, out, CONFIG_LEVEL_USER));
    EXPECT_FALSE(getConfigStringAtPath(kName, {"x", "y"}, out, CONFIG_LEVEL_USER));
    EXPECT_FALSE(getConfigStringAtPath(kName, {"obj"}, out, CONFIG_LEVEL_USER));
    EXPECT_EQ(out, "before");

    // x held the number 5. Setting through it replaces the number with an object holding y.
    ASSERT_TRUE(setConfigStringAtPath(kName, {"x", "y"}, "z", CONFIG_LEVEL_USER));
    // Missing intermediate objects are created, and obj's existing members are kept beside the new
    // one.
    ASSERT_TRUE(setConfigStringAtPath(kName, {"obj", "a", "b"}, "deep", CONFIG_LEVEL_USER));
    EXPECT_EQ(contents(), R"({"obj":{"a":{"b":"deep"},"name":"dev","none":null,"num":3},"x":{"y":"z"}})");
    EXPECT_TRUE(getConfigStringAtPath(kName, {"obj", "a", "b"}, out, CONFIG_LEVEL_USER));
    EXPECT_EQ(out, "deep");
}

TEST_F(ConfigTest, ListingKeys) {
    store(R"({"devs":{"b":1,"a":2},"arr":[7,8,9],"one":4,"nil":null})");
    struct Case {
        const char* key;
        std::vector<std::string> expected;
    };
    // An object lists its keys sorted and an array its indices as text. A scalar lists one empty
    // name, and null or a missing key lists nothing. Each call still returns true and appends
    // after what the vector already held.
    const Case cases[] = {
        {"devs", {"a", "b"}}, {"arr", {"0", "1", "2"}}, {"one", {""}}, {"nil", {}}, {"missing", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys{"kept"};
        EXPECT_TRUE(listConfigKeys(kName, c.key, keys, CONFIG_LEVEL_USER)) << c.key;
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(keys, expected) << c.key;
    }
    std::vector<std::string> keys;
    EXPECT_TRUE(listConfigKeys(kName, std::vector<std::string>{"devs"}, keys, CONFIG_LEVEL_USER));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(listConfigKeys(kName, std::vector<std::string>{"devs", "a"}, keys, CONFIG_LEVEL_USER));
    EXPECT_FALSE(listConfigStringKeys(kName, "devs", CONFIG_LEVEL_USER));

    // No system-level configuration of this name: the user level alone.
    keys.clear();
    // With no system file for this name, the merged list is the user level alone.
    EXPECT_TRUE(listConfigKeysAllLevels(kName, "devs", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConfigTest, ListingAcrossLevelsPutsSystemNamesFirst) {
    if (!std::filesystem::is_directory("/opt")) {
        GTEST_SKIP() << "the system level lives under /opt";
    }
    // "/opt/.." leads the system level into this test's folder.
    const std::string name = ".." + home.path() + "/merged";
    const std::string systemFile = home.path() + "/merged/.config";
    std::filesystem::create_directories(home.path() + "/merged");
    writeWholeFile(systemFile, R"({"devs":{"b":1,"a":1}})");
    // devs starts as a number and becomes an object once c and b are set under it as strings.
    ASSERT_TRUE(setConfigInt(name, "devs", 0, CONFIG_LEVEL_USER));
    ASSERT_TRUE(setConfigStringAtPath(name, {"devs", "c"}, "x", CONFIG_LEVEL_USER));
    ASSERT_TRUE(setConfigStringAtPath(name, {"devs", "b"}, "x", CONFIG_LEVEL_USER));
    // Both levels must be separate files, or the merge would list one file twice.
    ASSERT_NE(getJSONPath(name, CONFIG_LEVEL_USER), systemFile);

    std::vector<std::string> keys;
    EXPECT_TRUE(listConfigKeysAllLevels(name, "devs", keys));
    // The system names a and b come first, sorted. The user level adds only c, because b is
    // already listed.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(readWholeFile(systemFile), R"({"devs":{"b":1,"a":1}})") << "listing writes nothing";
}
