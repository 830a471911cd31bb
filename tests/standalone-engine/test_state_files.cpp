// The instrument module's own state files and synchronous file choosers, with the
// product folder's engine loaded as the standalone engine loads it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "ProductSandbox.h"
#include "saengine/Context.h"
#include "saengine/SMPLModule.h"

using namespace varnel;
using nuva_test::ProductConfig;

namespace {

class ModuleStateFiles : public EngineFixture {
protected:
    std::string defaultState() const { return dir.path() + "/.config/Varnel/koravenix NUVA/default.ostinel"; }
};

// The engine's current state chunk, empty when the engine keeps none.
std::string chunkOf(SMPLModule& module)
{
    void* data = nullptr;
    int32_t size = 0;
    if (!module.saveChunk(&data, &size) || data == nullptr || size <= 0)
        return {};
    return std::string(static_cast<const char*>(data), size_t(size));
}

}  // namespace

// The selector selects nothing in this program, so no chooser gives a path and the state
// commands built on them neither write nor load anything.
TEST_F(ModuleStateFiles, ChoosersGiveNoPathAndTheirCommandsDoNothing)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        DSPInfo dsp(48000, 512);
        SMPLModule module;
        ASSERT_TRUE(module.init(nullptr, &dsp));
        const std::string chosen[] = {
            module.chooseMIDIFile(),
            module.chooseRecordingFile(),
            module.chooseFile("Load ostinel file", "ostinel", true),
            module.chooseFile("Save ostinel file", "ostinel", false),
        };
        for (const std::string& path : chosen)
            EXPECT_EQ(path, "");
        const std::string before = chunkOf(module);
        EXPECT_FALSE(module.saveStateAs());
        EXPECT_FALSE(module.loadStateFrom());
        EXPECT_EQ(chunkOf(module), before);
        EXPECT_EQ(newLog().find("E:"), std::string::npos);
    });
}

// The default state replaces the user's default.ostinel through a renamed temporary file:
// a link stays a link and its target is replaced whole (a new file with the old one's
// mode), nothing else is left beside it, and the engine reads the state back.
TEST_F(ModuleStateFiles, DefaultStateIsWrittenInPlaceAndLoadsBack)
{
    nuva_test::withProductConfig(ProductConfig::Complete, [&] {
        DSPInfo dsp(48000, 512);
        SMPLModule module;
        ASSERT_TRUE(module.init(nullptr, &dsp));
        const std::string chunk = chunkOf(module);
        if (chunk.empty())
            GTEST_SKIP() << "the engine in the product folder keeps no state chunks";
        const std::string path = defaultState();
        const std::string target = dir / "kept.ostinel";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeWholeFile(target, "an older state");
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);

        ASSERT_TRUE(module.saveDefaultState());
        struct stat link {}, after {};
        ASSERT_EQ(::lstat(path.c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode));
        EXPECT_EQ(readWholeFile(target), chunk);
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_NE(after.st_ino, before.st_ino);
        for (const std::string& folder : {dir.path(), std::filesystem::path(path).parent_path().string()})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

        EXPECT_TRUE(module.loadStateFile(path));
        EXPECT_EQ(chunkOf(module), chunk);
        EXPECT_FALSE(module.loadStateFile(dir / "missing.ostinel"));
    });
}
