/*
 * Tests scanDirectoryByExtension against a fresh temporary tree that each test's SetUp builds. The
 * scan walks the tree and adds every matching full path to a caller-owned set, leaving entries
 * already in the set untouched. The cases fix how matching works: the pattern is compared
 * case-sensitively, with or without a leading star, and "*.*" matches everything. They also check
 * that a missing root or a link that loops back ends the scan without error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../support/TempFolder.h"
#include "plugin/DirectoryScan.h"

namespace fs = std::filesystem;

namespace {

// root/a.syx, root/x/b.SYX, root/x/y/c.syx, root/x/y/c.mid, root/notes.txt
class DirScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "x/y");
        for (const char* name : {"a.syx", "x/b.SYX", "x/y/c.syx", "x/y/c.mid", "notes.txt"})
            writeWholeFile(dir / name, "data");
    }

    std::set<std::string> scan(const std::string& pattern) const
    {
        std::set<std::string> found;
        scanDirectoryByExtension(dir.path(), pattern, found);
        return found;
    }

    TempFolder dir;
};

}  // namespace

TEST_F(DirScan, CollectsByExtensionRecursively)
{
    const std::set<std::string> syx = scan("*.syx");
    EXPECT_EQ(syx, (std::set<std::string>{dir / "a.syx", dir / "x/y/c.syx"}));
    EXPECT_EQ(scan(".mid"), std::set<std::string>{dir / "x/y/c.mid"});
    EXPECT_TRUE(scan("*.wav").empty());

    // "*.*" takes every entry, folders included.
    EXPECT_EQ(scan("*.*"), (std::set<std::string>{dir / "a.syx", dir / "x", dir / "x/b.SYX", dir / "x/y",
                                                   dir / "x/y/c.syx", dir / "x/y/c.mid", dir / "notes.txt"}));

    std::set<std::string> both;
    scanDirectoryByExtension(dir.path(), std::vector<std::string>{"*.mid", "*.txt"}, both);
    EXPECT_EQ(both, (std::set<std::string>{dir / "x/y/c.mid", dir / "notes.txt"}));
}

TEST_F(DirScan, MissingFolderAndLinkLoopEndQuietly)
{
    std::set<std::string> found = {"kept"};
    scanDirectoryByExtension(dir / "missing", "*.syx", found);
    EXPECT_EQ(found, std::set<std::string>{"kept"});

    std::error_code ec;
    fs::create_directory_symlink(dir.path(), dir / "x/y/loop", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(scan("*.syx"), (std::set<std::string>{dir / "a.syx", dir / "x/y/c.syx"}));
}
