/*
 * Checks the folder and file helpers against the real file system and environment of a POSIX host.
 * Tests set TMPDIR, HOME and USER through ScopedEnv objects held for each case and work inside a
 * TempFolder. The cases fix the fallbacks for unset or empty variables, the naming and permissions
 * of temporary files, and the layout of the per-application folder. They also fix the return
 * conventions of the copy, create, delete and writability helpers.
 */
#include "VNL/Folders.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

TEST(FoldersTest, TempFolderAndUserNameFollowTheEnvironment) {
    struct Case {
        const char* variable;
        const char* value;  // null: unset
        std::string (*read)();
        const char* expected;
    };
    // Only an unset TMPDIR falls back to /tmp; an empty one is returned as empty. An unset USER
    // gives "NO_USER".
    const Case cases[] = {
        {"TMPDIR", nullptr, getTempFolder, "/tmp"},
        {"TMPDIR", "", getTempFolder, ""},
        {"TMPDIR", "/some/where", getTempFolder, "/some/where"},
        {"USER", nullptr, getUserName, "NO_USER"},
        {"USER", "player", getUserName, "player"},
    };
    for (const Case& c : cases) {
        ScopedEnv env(c.variable, c.value);
        EXPECT_EQ(c.read(), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
    }
}

TEST(FoldersTest, TempFilePathsAreNewPrivateFiles) {
    TempFolder folder;
    ScopedEnv tmp("TMPDIR", folder.path().c_str());
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // Each name starts with the temp folder plus "/vng" and ends with the given suffix. It
        // already names an empty regular file with mode 0600, so the name is taken on disk before
        // it is returned.
        const std::string path = makeTempFilePath(".png");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.rfind(folder.path() + "/vng", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".png");
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << "the file exists once the name is handed out";
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_TRUE(seen.insert(path).second) << "unique per call";
    }
    // When TMPDIR names a folder that does not exist, the helper returns an empty string.
    ScopedEnv missing("TMPDIR", (folder / "missing").c_str());
    EXPECT_EQ(makeTempFilePath(".png"), "");
}

TEST(FoldersTest, HomeFolderFallsBackToPasswordDatabase) {
    {
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(getHomeFolder(), "/home/someone");
        EXPECT_EQ(getDesktopFolder(), "/home/someone/Desktop");
    }
    // With HOME unset or empty, the home folder comes from the current user's password entry. The
    // expected value is looked up the same way and is empty when the lookup gives nothing.
    const struct passwd* entry = getpwuid(getuid());
    const std::string expected = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(getHomeFolder(), expected);
    }
}

TEST(FoldersTest, AppSupportPathMapsTheFullCompanyNameAndCreatesTheFolder) {
    TempFolder home;
    ScopedEnv homeEnv("HOME", home.path().c_str());
    // Both kVarnelCompanyName and "Varnel" map to the folder "Varnel" under ~/.config. Other
    // company names are used as given, spaces included, and each call creates its folder.
    const std::string expected = home.path() + "/.config/Varnel/Foo";
    EXPECT_EQ(getAppSupportPath(kVarnelCompanyName, "Foo"), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(getAppSupportPath("Varnel", "Foo"), expected);
    EXPECT_EQ(getAppSupportPath("Other Maker", "Bar"), home.path() + "/.config/Other Maker/Bar");
    EXPECT_TRUE(fs::is_directory(home.path() + "/.config/Other Maker/Bar"));

    // A file in the way: "" instead of an exception.
    writeWholeFile(home / ".config/Blocked", "x");
    // "Blocked" is a file, so the folder cannot be made beneath it.
    EXPECT_EQ(getAppSupportPath("Blocked", "Foo"), "");
}

TEST(FoldersTest, CreateFolders) {
    TempFolder folder;
    // Returns 0 whenever the path exists afterwards: newly made, already a folder, or an existing
    // file. A path under a file throws filesystem_error instead of returning a code.
    EXPECT_EQ(createFolders(folder / "a/b/c"), 0);
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    EXPECT_EQ(createFolders(folder / "a/b/c"), 0) << "existing folder";
    writeWholeFile(folder / "file", "x");
    EXPECT_EQ(createFolders(folder / "file"), 0) << "anything that exists counts";
    EXPECT_THROW(createFolders(folder / "file/sub"), fs::filesystem_error);
}

TEST(FoldersTest, CopyFileReportsFailureAsTrue) {
    TempFolder folder;
    writeWholeFile(folder / "from", "new");
    writeWholeFile(folder / "to", "old");
    // copyFile returns false on success. Without the overwrite flag an existing target keeps its
    // content; with it the target is replaced.
    EXPECT_FALSE(copyFile(folder / "from", folder / "to", false));
    EXPECT_EQ(readWholeFile(folder / "to"), "old") << "an existing target is skipped";
    EXPECT_FALSE(copyFile(folder / "from", folder / "to", true));
    EXPECT_EQ(readWholeFile(folder / "to"), "new");
    EXPECT_FALSE(copyFile(folder / "from", folder / "fresh", false));
    EXPECT_EQ(readWholeFile(folder / "fresh"), "new");

    // Standard error is captured because a failed copy returns true and writes one line starting
    // "Error copying file: ".
    testing::internal::CaptureStderr();
    EXPECT_TRUE(copyFile(folder / "missing", folder / "x", true));
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.rfind("Error copying file: ", 0), 0u) << error;
    EXPECT_EQ(error.back(), '\n');
}

TEST(FoldersTest, WritableFolderProbeLeavesNothing) {
    TempFolder folder;
    // An empty path is never writable, and a successful probe leaves the folder empty.
    EXPECT_FALSE(isFolderWritable(""));
    EXPECT_TRUE(isFolderWritable(folder.path()));
    EXPECT_TRUE(fs::is_empty(folder.path()));
    EXPECT_FALSE(isFolderWritable(folder / "missing"));
}

TEST(FoldersTest, DeleteFileAndExecutablePath) {
    TempFolder folder;
    writeWholeFile(folder / "f", "x");
    // The second delete returns false because the file is already gone.
    EXPECT_TRUE(deleteFile(folder / "f"));
    EXPECT_FALSE(deleteFile(folder / "f"));

    const std::string exe = getExecutablePath();
    // The path equals the /proc/self/exe link target cut to at most 255 characters.
    EXPECT_EQ(exe, fs::read_symlink("/proc/self/exe").string().substr(0, 255));
    EXPECT_FALSE(exe.empty());
}
