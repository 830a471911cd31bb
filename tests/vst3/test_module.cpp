// What a host sees before any instance runs: the exported entries, the factory and its
// classes, and the compatibility class.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "ElfThreadStorage.h"
#include "Vst3Host.h"
#include "iplugincompatibility.h"

using namespace vst3_test;

namespace {

TEST(Vst3Module, ExportsOnlyTheThreeEntriesUnderTheAbiVersionNode)
{
    // objdump -T lists the dynamic symbol table; an empty result means the tool or the binary was
    // not found, and the whole test would pass vacuously on an empty set, so it stops here.
    const std::string table = commandOutput("objdump -T '" + bundleBinary() + "'");
    ASSERT_FALSE(table.empty());
    std::set<std::string> exported;
    size_t pos = 0;
    while (pos < table.size()) {
        // When the last line has no newline, end is npos, substr takes the rest of the table and
        // pos jumps to the end so the loop stops.
        const size_t end = table.find('\n', pos);
        const std::string line = table.substr(pos, end - pos);
        pos = end == std::string::npos ? table.size() : end + 1;
        // Defined symbols only: their section is not *UND*.
        if (line.find(" DF ") == std::string::npos && line.find(" DO ") == std::string::npos)
            continue;
        if (line.find("*UND*") != std::string::npos)
            continue;
        // The symbol name is the last space-separated field of an objdump line.
        const std::string name = line.substr(line.find_last_of(' ') + 1);
        if (name == "VST_ABI_3.0")
            continue;  // the version node itself
        exported.insert(name);
        // Every defined exported symbol must carry the version node on its line, not merely be
        // present.
        EXPECT_NE(line.find("VST_ABI_3.0"), std::string::npos) << line;
    }
    // Comparing sets catches both extra and missing names; a name listed twice collapses to one
    // entry.
    EXPECT_EQ(exported, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

TEST(Vst3Module, KeepsNoStorageAllocatedPerThread)
{
    std::string why;
    // Checking why as well makes a failure print the reason the helper gave.
    EXPECT_FALSE(nuva_test::hasDynamicThreadStorage(bundleBinary(), why));
    EXPECT_EQ(why, "");
}

TEST(Vst3Module, FactoryDescribesThreeClassesOnce)
{
    Module module;
    ASSERT_NE(module.factory, nullptr) << module.error;

    PFactoryInfo info;
    ASSERT_EQ(module.factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Varnel Audio Systems");
    // Equality, not a bit test: no flag other than kUnicode may be set.
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    ASSERT_EQ(module.factory->countClasses(), 3);
    IPluginFactory2* f2 = nullptr;
    // A successful queryInterface hands out a reference, which is why f2 is released after the
    // loop.
    ASSERT_EQ(module.factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&f2)), kResultOk);
    const struct {
        FUID cid;
        const char* category;
        const char* name;
        uint32 flags;
        const char* sub;
    } expected[] = {
        {kProcessorCid, "Audio Module Class", "koravenix NUVA", 0, "Instrument|Synth"},
        {kControllerCid, "Component Controller Class", "koravenix NUVAController", 0, ""},
        {kCompatibilityCid, "Plugin Compatibility Class", "koravenix NUVA", 1, ""},
    };
    // The class order is fixed: index 0 the processor, 1 the controller, 2 the compatibility
    // class.
    for (int i = 0; i < 3; ++i) {
        PClassInfo2 c;
        ASSERT_EQ(f2->getClassInfo2(i, &c), kResultOk);
        EXPECT_EQ(FUID::fromTUID(c.cid), expected[i].cid) << i;
        // 0x7FFFFFFF is the SDK's value for any number of instances.
        EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(c.category, expected[i].category);
        EXPECT_STREQ(c.name, expected[i].name);
        EXPECT_EQ(c.classFlags, expected[i].flags);
        EXPECT_STREQ(c.subCategories, expected[i].sub);
        EXPECT_STREQ(c.vendor, "");
        EXPECT_STREQ(c.version, "2.1.2.3");
        EXPECT_STREQ(c.sdkVersion, "VST 3.7.9");
    }
    PClassInfo2 none;
    // Index 3 is one past the last class and must be refused.
    EXPECT_NE(f2->getClassInfo2(3, &none), kResultOk);
    f2->release();

    // The unicode form carries the same texts.
    IPluginFactory3* f3 = nullptr;
    ASSERT_EQ(module.factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&f3)), kResultOk);
    PClassInfoW w;
    ASSERT_EQ(f3->getClassInfoUnicode(1, &w), kResultOk);
    // The unicode fields are 16-bit character arrays; the cast lets narrow read them as TChar
    // strings.
    EXPECT_EQ(narrow(reinterpret_cast<const TChar*>(w.name)), "koravenix NUVAController");
    EXPECT_EQ(narrow(reinterpret_cast<const TChar*>(w.sdkVersion)), "VST 3.7.9");
    f3->release();

    // A second call hands out the same factory with one more reference.
    IPluginFactory* again = module.getFactoryFn();
    EXPECT_EQ(again, module.factory);
    // addRef returns the new count; the release right after undoes it, and the release at the end
    // drops the reference this second call added.
    const uint32 afterAddRef = again->addRef();
    again->release();
    EXPECT_EQ(afterAddRef, 3u);  // the module's reference, the second call's and this addRef
    again->release();

    // Unknown classes are refused.
    void* obj = nullptr;
    // FUID(1, 2, 3, 4) is not one of the three registered classes; obj must stay null, not be left
    // pointing at anything.
    EXPECT_NE(module.factory->createInstance(FUID(1, 2, 3, 4).toTUID(), FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

TEST(Vst3Module, CompatibilityJsonIsExactAndValid)
{
    Module module;
    ASSERT_NE(module.factory, nullptr) << module.error;
    auto* compat = module.create<IPluginCompatibility>(kCompatibilityCid);
    ASSERT_NE(compat, nullptr);

    MemoryStream stream;
    // getCompatibilityJSON writes the text into the stream; bytesOf copies it out for comparison.
    ASSERT_EQ(compat->getCompatibilityJSON(&stream), kResultOk);
    const std::vector<uint8_t> bytes = bytesOf(stream);
    const std::string text(bytes.begin(), bytes.end());
    // "VST" 565354, "ZWB4" 5A574234, "koravenix" 6B 6F 72 61 76 65 6E 69 78.
    const std::string old = "5653545A5742346B6F726176656E6978";
    const std::string expected = "[\n"
                                 "    {\n"
                                 "        \"New\": \"5C5CA79682FC437AB6539BA224BAB356\",\n"
                                 "        \"Old\" : [\n"
                                 "          \"" + old + "\",\n"
                                 "          \"" + old + "\"\n"
                                 "        ]\n"
                                 "    }\n"
                                 "]\n";
    // The comparison is exact, including indentation and the trailing newline; parsing afterwards
    // checks the same text is valid JSON.
    EXPECT_EQ(text, expected);
    const auto json = nlohmann::json::parse(text);
    ASSERT_TRUE(json.is_array());
    EXPECT_EQ(json[0]["New"], "5C5CA79682FC437AB6539BA224BAB356");
    EXPECT_EQ(json[0]["Old"].size(), 2u);

    // other starts non-null so the test sees a refused query clear it.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(compat->queryInterface(IComponent::iid, &other), kNoInterface);
    EXPECT_EQ(other, nullptr);
    void* same = nullptr;
    ASSERT_EQ(compat->queryInterface(FUnknown::iid, &same), kResultOk);
    // Querying FUnknown yields the same object pointer plus a reference, which is released
    // separately from the one create handed out.
    EXPECT_EQ(same, static_cast<void*>(compat));
    static_cast<FUnknown*>(same)->release();
    compat->release();
}

}  // namespace
