/*
 * Checks the built plugin library from outside: its dynamic symbol table, the info record it
 * fills, which identifiers newInstance accepts, and that instances are separate. A helper runs nm
 * over the library file and collects the defined dynamic names. The tests then load the library
 * through the Library wrapper and compare raw byte offsets in the records it writes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "PluginTestHost.h"

using namespace plugin_test;

namespace {

// Dynamic symbols the library defines, as nm lists them ("name@@version" or the version
// node itself).
std::set<std::string> definedDynamicSymbols()
{
    std::set<std::string> names;
    // The path is single-quoted for the shell and nm's error output is discarded; if popen fails,
    // the set comes back empty and the equality check below fails instead of the run stopping.
    const std::string command = std::string("nm -D --defined-only '") + NUVA_PLUGIN_PATH + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        // The trailing newline and carriage return are stripped so that the last space-separated
        // field is the bare name; lines with no space are skipped.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        const size_t space = s.rfind(' ');
        if (space != std::string::npos)
            names.insert(s.substr(space + 1));
    }
    pclose(pipe);
    return names;
}

}  // namespace

TEST(PluginExports, ExactlyTheFourEntriesUnderTheVersionNode)
{
    const std::set<std::string> expected = {"LUMOSDK_1.0", "deleteInstance@@LUMOSDK_1.0",
                                            "fillLumoPluginInfo@@LUMOSDK_1.0", "getNumLumoPlugins@@LUMOSDK_1.0",
                                            "newInstance@@LUMOSDK_1.0"};
    // The version node appears as a symbol of its own, besides the four entries tagged with it.
    EXPECT_EQ(definedDynamicSymbols(), expected);

    Library lib;
    ASSERT_TRUE(lib.loaded()) << dlerror();
    EXPECT_EQ(lib.getNum(), 1);
    // A mangled C++ class symbol must not be reachable through dlsym.
    EXPECT_EQ(dlsym(lib.handle, "_ZN4zuro8ChipWrapD0Ev"), nullptr);
}

TEST(PluginExports, InfoRecordFieldsAndUntouchedBytes)
{
    Library lib;
    ASSERT_TRUE(lib.loaded());
    // The 0xA5 fill lets the checks below tell written bytes from untouched ones; fillInfo returns
    // 0 for index 0.
    std::vector<uint8_t> info(2048, 0xA5);
    ASSERT_EQ(lib.fillInfo(0, info.data()), 0);

    EXPECT_STREQ(reinterpret_cast<const char*>(info.data()), kIdentifier);
    // "com.varnel.Emulator." is exactly 20 characters, so the identifier must start with the whole
    // prefix.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data())).substr(0, 20), "com.varnel.Emulator.");
    EXPECT_EQ(blockGet<int32_t>(info.data(), 0x100), 0);
    EXPECT_EQ(blockGet<int32_t>(info.data(), 0x104), 4);
    EXPECT_EQ(blockGet<int32_t>(info.data(), 0x1C0), 1);
    EXPECT_EQ(blockGet<int32_t>(info.data(), 0x1CC), 2123);
    // Eight block tags sit from 0x1D8 to 0x1F4 in four-byte steps, followed by their count, 8, at
    // 0x1F8.
    const int32_t blocks[8] = {0x8B17, 0xF113, 0x575A, 0xC665, 0x7E87, 0x30D1, 0x30D3, 0x5158};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(blockGet<int32_t>(info.data(), 0x1D8 + 4 * i), blocks[i]) << i;
    EXPECT_EQ(blockGet<int32_t>(info.data(), 0x1F8), 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.data() + 0x200), "NUVA");
    EXPECT_STREQ(reinterpret_cast<const char*>(info.data() + 0x400), "Emulator\tNUVA");
    EXPECT_EQ(blockGet<int32_t>(info.data(), 0x600), 2);
    const int32_t descriptors[8] = {1, 3, 15, 4, 17, 1, 1, 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(blockGet<int32_t>(info.data(), 0x604 + 4 * i), descriptors[i]) << i;

    // Bytes the record does not define keep the caller's marker.
    for (size_t at = 0x108; at < 0x1C0; ++at)
        ASSERT_EQ(info[at], 0xA5) << at;
    // From 0x624, just past the eight descriptor words at 0x604 to 0x620, to the end of the
    // buffer, every byte must keep 0xA5.
    for (size_t at = 0x624; at < info.size(); ++at)
        ASSERT_EQ(info[at], 0xA5) << at;
}

TEST(PluginExports, OtherIndexesLeaveTheRecordUntouched)
{
    Library lib;
    ASSERT_TRUE(lib.loaded());
    for (int32_t index : {1, -1, 7}) {
        std::vector<uint8_t> info(2048, 0x5A);
        // Any index other than 0 returns 1 and writes nothing.
        EXPECT_EQ(lib.fillInfo(index, info.data()), 1);
        EXPECT_EQ(info, std::vector<uint8_t>(2048, 0x5A));
    }
}

TEST(PluginExports, NewInstanceAcceptsOnlyThePrefixAndAKnownModel)
{
    Library lib;
    ASSERT_TRUE(lib.loaded());
    HostCallback host;
    void* record = lib.newInstance(kIdentifier, &host);
    ASSERT_NE(record, nullptr);
    // The new record starts with 2123, the same value fillInfo writes at 0x1CC, and holds at
    // offset 28 a pointer to a separate object.
    EXPECT_EQ(blockGet<int32_t>(record, 0), 2123);
    EXPECT_NE(blockGet<void*>(record, 28), nullptr);
    EXPECT_NE(blockGet<void*>(record, 28), record);  // the record is not the object
    lib.deleteInstance(record);

    // Matching is exact and case-sensitive: a different letter case, a missing or empty model, an
    // unknown model or an extra trailing character each give null, as does a null identifier.
    for (const char* wrong : {"com.varnel.emulator.NUVA", "Com.varnel.Emulator.NUVA", "com.varnel.Emulator",
                              "com.varnel.Emulator.DUMMY", "com.varnel.Emulator.NUVA2", "com.varnel.Emulator.",
                              "", "NUVA"})
        EXPECT_EQ(lib.newInstance(wrong, &host), nullptr) << wrong;
    EXPECT_EQ(lib.newInstance(nullptr, &host), nullptr);

    // deleteInstance must tolerate null and a zeroed 109-byte record.
    lib.deleteInstance(nullptr);
    std::vector<uint8_t> orphan(109, 0);  // a record without an object is ignored
    lib.deleteInstance(orphan.data());
}

TEST(PluginExports, InstancesAreIndependent)
{
    Library lib;
    ASSERT_TRUE(lib.loaded());
    Instance a(lib), b(lib);
    ASSERT_NE(a.record, nullptr);
    ASSERT_NE(b.record, nullptr);
    EXPECT_NE(a.record, b.record);
    a.configure(48000.0, 128);
    // Configuring a changes only a's record; b keeps the 44100 default.
    EXPECT_EQ(blockGet<double>(a.record, 36), 48000.0);
    EXPECT_EQ(blockGet<double>(b.record, 36), 44100.0);
}
