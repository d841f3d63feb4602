/*
 * Tests path text handling, host path resolution, file and directory operations, wildcard search,
 * and the temporary and cache directories. Texts returned as char* belong to the caller, so they
 * go through one helper that copies and frees them. Tests that touch the disk build a FileSandbox
 * with save, game, work and temporary folders, run the tested functions on it, and check the
 * outcome through those functions, std::filesystem or a direct read. The cache test also swaps in
 * a fake host file layer for a folder owned by someone else.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileSandbox.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Base/Paths.h"
#include "Files/Support/Base/Support_FileM.h"
#include "Host/Files/Host_FilesFake.h"
#include "Platform/MemoryManager.h"

namespace fs = std::filesystem;
using mbtest::FileSandbox;
using mbtest::LogCapture;

namespace {

// Takes a returned text, frees it, and gives a comparable copy ("<null>" for null).
std::string Take(char* text) {
    // A std::string cannot be built from a null pointer, hence the test, and the copy must come
    // before Free. Free is handed null as well, so these tests rely on it accepting that.
    std::string out = text ? text : "<null>";
    MemoryManager::Free(text);
    return out;
}

}  // namespace

// The directory ends at the last separator of either style. The extension starts at the last dot
// of the whole path, so "dir.x\file" yields ".x\file", although the dot is in the folder name.
// Asking for the separator matters at the root: "/x" gives "/" with it and an empty text without.
TEST(PathText, CutsAtEitherSeparatorWithoutRewriting) {
    struct Case {
        const char* path;
        const char* dir;
        const char* dirWithSep;
        const char* name;
        const char* ext;
        const char* drive = "";
    };
    const Case cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "C:\\a\\", "b.txt", ".txt", "C:"},
        {"b.txt", "", "", "b.txt", ".txt"},
        {"a/b\\c", "a/b", "a/b\\", "c", ""},
        {"archive.tar.gz", "", "", "archive.tar.gz", ".gz"},
        {"dir.x\\file", "dir.x", "dir.x\\", "file", ".x\\file"},
        {"/x", "", "/", "x", ""},
        {"saves/", "saves", "saves/", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Take(Path_GetDirectory(c.path, false)), c.dir);
        EXPECT_EQ(Take(Path_GetDirectory(c.path, true)), c.dirWithSep);
        EXPECT_EQ(Take(Path_GetFileName(c.path)), c.name);
        EXPECT_EQ(Take(Path_GetExtension(c.path)), c.ext);
        EXPECT_EQ(Take(Path_GetDrive(c.path)), c.drive);
    }
    EXPECT_EQ(Take(Path_GetFileName(nullptr)), "<null>");
}

TEST(PathText, TrailingBackslashHelpers) {
    // The helper cuts the text in place, so it needs a writable array and not a string literal.
    char a[] = "dir\\";
    Path_StripTrailingBackslash(a);
    EXPECT_STREQ(a, "dir");
    char b[] = "\\";  // too short to strip
    Path_StripTrailingBackslash(b);
    EXPECT_STREQ(b, "\\");
    char c[] = "dir/";  // only the backslash is stripped
    Path_StripTrailingBackslash(c);
    EXPECT_STREQ(c, "dir/");

    EXPECT_TRUE(Path_HasBackslashAt("a\\b", 1));
    EXPECT_FALSE(Path_HasBackslashAt("\\b", 0));  // position 0 never counts
    EXPECT_FALSE(Path_HasBackslashAt("a/b", 1));
    EXPECT_FALSE(Path_HasBackslashAt("a\\", 2));
}

// ".." removes the component before it. With none left, an absolute path drops it, so "/../../etc"
// becomes "/etc", while a relative one must keep it: in "a/../../b" the first ".." cancels "a" and
// the second stays, giving "../b". A trailing slash survives in "/a/b/", but "./" shrinks to ".".
TEST(HostPath, NormaliseFoldsWithoutClimbingAboveRoot) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b//c", "/a/b/c"},     {"/a/b/../c", "/a/c"},   {"/../../etc", "/etc"},
        {"/a/b/", "/a/b/"},          {"a/../../b", "../b"},   {"/", "/"},
        {"/a/..", "/"},              {"./", "."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Path_Normalise(in), out) << in;
    EXPECT_EQ(Path_ToHost("a\\b\\c.txt"), "a/b/c.txt");
}

TEST(HostPath, UnderComparesWholeComponents) {
    EXPECT_TRUE(Path_IsUnder("/a/b", "/a/b"));
    EXPECT_TRUE(Path_IsUnder("/a/b/c", "/a/b/"));
    // The text "/a/bc" starts with "/a/b", so a plain prefix test would accept it; the match has
    // to end at a separator or at the end of the path.
    EXPECT_FALSE(Path_IsUnder("/a/bc", "/a/b"));
    EXPECT_FALSE(Path_IsUnder("/a", "/a/b"));
    EXPECT_TRUE(Path_IsUnder("/anything", "/"));
    EXPECT_FALSE(Path_IsUnder("/a", ""));
    EXPECT_EQ(Path_Below("/a/b/c/d", "/a/b/"), "c/d");
    EXPECT_EQ(Path_Below("/x/y", "/"), "x/y");
}

TEST(HostPath, SanitiseKeepsOneComponent) {
    EXPECT_EQ(Take(Path_SanitiseComponent("My Game")), "My Game");
    EXPECT_EQ(Take(Path_SanitiseComponent("a/b\\c")), "a_b_c");
    // Separators become underscores, so the result is one component whatever dots it holds. A name
    // that is exactly "." or ".." would still mean a directory, so those two and the empty name
    // are refused with null.
    EXPECT_EQ(Take(Path_SanitiseComponent("../..")), ".._..");
    EXPECT_EQ(Take(Path_SanitiseComponent("tab\there")), "tab_here");
    for (const char* bad : {"", ".", ".."}) EXPECT_EQ(Take(Path_SanitiseComponent(bad)), "<null>") << bad;
    EXPECT_EQ(Take(Path_SanitiseComponent(nullptr)), "<null>");
}

TEST(HostPath, FindNoCaseMatchesComponentByComponent) {
    FileSandbox box;
    FileSandbox::Write(box.Game() + "Data/Levels/One.txt", "1");
    EXPECT_EQ(Path_FindNoCase(box.Game(), "data/LEVELS/one.TXT"), box.Game() + "Data/Levels/One.txt");
    // A component that matches nothing stays as given, and so does everything after it.
    EXPECT_EQ(Path_FindNoCase(box.Game(), "DATA/missing/Two.txt"), box.Game() + "Data/missing/Two.txt");
    // Case is folded beyond ASCII too.
    const std::string stored = "Donn\xC3\xA9" "es/\xC3\x87" "a.txt";
    FileSandbox::Write(box.Game() + stored, "3");
    // The literals are split because a \x escape takes in as many hex digits as follow: without
    // the break, the E of "ES" would join \x89. The bytes C3 89 and C3 A9 are the two cases of one
    // letter, as are C3 87 and C3 A7.
    EXPECT_EQ(Path_FindNoCase(box.Game(), "DONN\xC3\x89" "ES/\xC3\xA7" "A.TXT"), box.Game() + stored);
    // An exact name is taken even when a differently cased one exists beside it.
    FileSandbox::Write(box.Game() + "data/x", "2");
    EXPECT_EQ(Path_FindNoCase(box.Game(), "data/x"), box.Game() + "data/x");
}

TEST(HostPath, LinksMayNotLeadOutOfTheirRoot) {
    FileSandbox box;
    fs::create_directories(box.root + "/outside");
    fs::create_directories(box.Game() + "inner");
    fs::create_directory_symlink(box.root + "/outside", box.Game() + "out");
    fs::create_directory_symlink(box.Game() + "inner", box.Game() + "in");
    fs::create_symlink(box.root + "/nowhere", box.Game() + "dangling");
    EXPECT_FALSE(Path_StaysInside(box.Game(), box.Game() + "out/file"));
    EXPECT_TRUE(Path_StaysInside(box.Game(), box.Game() + "in/file"));
    EXPECT_FALSE(Path_StaysInside(box.Game(), box.Game() + "dangling"));
    // Components that do not exist yet cannot be links, so a path about to be created is accepted.
    EXPECT_TRUE(Path_StaysInside(box.Game(), box.Game() + "new/deeper/file"));
}

TEST(FileSystem, TestsAndSimpleActions) {
    FileSandbox box;
    std::string file = box.Work() + "f.txt";
    FileSandbox::Write(file, "x");
    EXPECT_TRUE(File_Exists(file.c_str()));
    EXPECT_FALSE(File_Exists(box.Work().c_str()));
    EXPECT_FALSE(File_Exists("/dev/null"));  // a device is not a file
    EXPECT_TRUE(Directory_Exists(box.Work().c_str()));
    EXPECT_FALSE(Directory_Exists(file.c_str()));
    EXPECT_FALSE(File_Exists(nullptr));

    std::string renamed = box.Work() + "g.txt";
    EXPECT_EQ(File_Rename(file.c_str(), renamed.c_str()), 0);
    EXPECT_TRUE(File_Exists(renamed.c_str()));
    EXPECT_NE(File_Rename(file.c_str(), renamed.c_str()), 0);
    // Renaming onto a name in use fails and keeps both files.
    FileSandbox::Write(file, "new");
    // POSIX rename would silently replace the target, so File_Rename cannot just pass the call on.
    EXPECT_NE(File_Rename(file.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(FileSandbox::Read(renamed), "x");
    EXPECT_EQ(FileSandbox::Read(file), "new");

    setenv("MB_FILE_TEST_VAR", "w\xC3\xA9rt", 1);
    EXPECT_EQ(Take(Platform_GetEnv("MB_FILE_TEST_VAR")), "w\xC3\xA9rt");
    unsetenv("MB_FILE_TEST_VAR");
    EXPECT_EQ(Take(Platform_GetEnv("MB_FILE_TEST_VAR")), "<null>");
    // The sandbox makes its work folder the current directory; the call returns it without a
    // trailing slash, while Work() ends in one.
    EXPECT_EQ(Take(Platform_GetCurrentDirectory()) + "/", box.Work());
}

TEST(FileSystem, CreateRecursiveMakesEveryLevelOnce) {
    FileSandbox box;
    std::string deep = box.Work() + "a/b/c";
    EXPECT_TRUE(Directory_CreateRecursive(deep.c_str()));
    EXPECT_TRUE(Directory_Exists((box.Work() + "a/b").c_str()));
    EXPECT_TRUE(Directory_Exists(deep.c_str()));
    EXPECT_TRUE(Directory_CreateRecursive(deep.c_str()));
    EXPECT_TRUE(Directory_CreateRecursive((deep + "/d/").c_str()));  // a trailing separator
    EXPECT_FALSE(Directory_CreateRecursive(""));
    EXPECT_FALSE(Directory_CreateRecursive(nullptr));

    FileSandbox::Write(box.Work() + "blocker", "");
    LogCapture log;
    EXPECT_FALSE(Directory_CreateRecursive((box.Work() + "blocker/sub").c_str()));
    EXPECT_TRUE(log.Contains("Error creating directory " + box.Work() + "blocker/sub"));
}

TEST(FileSystem, DeleteRecursiveRemovesTreeButNeverFollowsLinks) {
    FileSandbox box;
    std::string tree = box.Work() + "tree";
    FileSandbox::Write(tree + "/ro.txt", "r");
    chmod((tree + "/ro.txt").c_str(), 0444);
    fs::create_directories(tree + "/empty/nested");
    FileSandbox::Write(tree + "/sub/f", "f");
    FileSandbox::Write(box.root + "/outside/keep.txt", "keep");
    // The link must be removed as an entry of its own; descending through it would delete keep.txt
    // outside the tree.
    fs::create_directory_symlink(box.root + "/outside", tree + "/sub/link");

    EXPECT_TRUE(Directory_DeleteRecursive(tree.c_str()));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(FileSandbox::Read(box.root + "/outside/keep.txt"), "keep");

    // A link standing where the directory should be is not emptied.
    fs::create_directory_symlink(box.root + "/outside", box.Work() + "alias");
    EXPECT_FALSE(Directory_DeleteRecursive((box.Work() + "alias").c_str()));
    EXPECT_TRUE(fs::exists(box.root + "/outside/keep.txt"));
    FileSandbox::Write(box.Work() + "plain", "");
    EXPECT_FALSE(Directory_DeleteRecursive((box.Work() + "plain").c_str()));
    EXPECT_FALSE(Directory_DeleteRecursive((box.Work() + "missing").c_str()));
    EXPECT_FALSE(Directory_DeleteRecursive(nullptr));
}

TEST(FileSystem, AttributesLookInSaveAreaThenGameDirectory) {
    FileSandbox box;
    FileSandbox::Write(box.Save() + "ro.dat", "");
    chmod((box.Save() + "ro.dat").c_str(), 0444);
    FileSandbox::Write(box.Save() + ".hidden", "");
    fs::create_directories(box.Save() + "folder");
    FileSandbox::Write(box.Game() + "bundled.dat", "");
    FileSandbox::Write(box.Save() + "both.dat", "");
    // Of the two copies, just this one is read-only, so READONLY in the result shows that the save
    // area's copy was the one read.
    chmod((box.Save() + "both.dat").c_str(), 0444);
    FileSandbox::Write(box.Game() + "both.dat", "");

    EXPECT_EQ(File_GetAttributes("ro.dat"), FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes(".hidden"), FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes("folder"), FILE_ATTR_DIRECTORY);
    EXPECT_EQ(File_GetAttributes("bundled.dat"), FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes("BUNDLED.DAT"), FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes("both.dat"), FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes("missing.dat"), 0);
}

TEST(FileSystem, FindMatchingFiltersByMaskAndListsEachNameOnce) {
    FileSandbox box;
    FileSandbox::Write(box.Save() + "a.dat", "");
    FileSandbox::Write(box.Save() + "ro.dat", "");
    chmod((box.Save() + "ro.dat").c_str(), 0444);
    fs::create_directories(box.Save() + "dir.dat");
    FileSandbox::Write(box.Save() + "other.txt", "");
    FileSandbox::Write(box.Game() + "a.dat", "");
    FileSandbox::Write(box.Game() + "B.DAT", "");

    auto find = [&](int32_t mask) {
        FileFindList list;
        File_FindMatching(list, (box.Save() + "*.dat").c_str(), (box.Game() + "*.dat").c_str(), mask);
        return list.names;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    using V = std::vector<std::string>;
    // Directory order is not fixed, hence the sorting; "B.DAT" leads because std::string compares
    // bytes. Mask 0 takes files and leaves out directories; 16 adds directories to them, while 1
    // narrows the files to read-only ones.
    EXPECT_EQ(sorted(find(0)), (V{"B.DAT", "a.dat", "ro.dat"}));
    EXPECT_EQ(sorted(find(16)), (V{"B.DAT", "a.dat", "dir.dat", "ro.dat"}));
    EXPECT_EQ(sorted(find(1)), (V{"ro.dat"}));
    EXPECT_EQ(sorted(find(2)), V{});

    // The save area's names come first; a name found in both places is listed once.
    V all = find(0);
    ASSERT_EQ(all.size(), 3u);
    // Just the last place is certain: a.dat and ro.dat both come from the save area in host order,
    // and B.DAT is the one name the game folder adds.
    EXPECT_EQ(all.back(), "B.DAT");

    FileFindList list;
    File_FindMatching(list, (box.Save() + "?.DAT").c_str(), nullptr, 0);
    EXPECT_EQ(list.names, V{"a.dat"});
    // The list is not emptied between the two searches. File_FindMatching adds to what is there,
    // so a.dat, found again here, must not be entered twice.
    File_FindMatching(list, (box.Save() + "*.*").c_str(), nullptr, 16);
    EXPECT_EQ(list.names.size(), 4u);  // ro.dat, dir.dat and other.txt join a.dat
}

// A pattern without a folder searches the working directory, and each name's attributes are those
// of the file found there (a directory, read-only, hidden), not of a name run into the ".".
TEST(FileSystem, FindMatchingInTheWorkingDirectoryReadsEachNamesAttributes) {
    FileSandbox box;
    FileSandbox::Write(box.Work() + "plain.dat", "");
    FileSandbox::Write(box.Work() + "ro.dat", "");
    chmod((box.Work() + "ro.dat").c_str(), 0444);
    FileSandbox::Write(box.Work() + ".hidden.dat", "");
    fs::create_directories(box.Work() + "dir.dat");
    // The directory bit adds directories and the other bits narrow the files, so directory plus
    // read-only gives dir.dat, whose mode was left alone, along with ro.dat but not plain.dat.
    // Hidden files are part of the result of mask 0.
    const struct {
        int32_t mask;
        std::vector<std::string> names;
    } cases[] = {
        {0, {".hidden.dat", "plain.dat", "ro.dat"}},
        {FILE_ATTR_READONLY, {"ro.dat"}},
        {FILE_ATTR_HIDDEN, {".hidden.dat"}},
        {FILE_ATTR_DIRECTORY | FILE_ATTR_READONLY, {"dir.dat", "ro.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        FileFindList list;
        File_FindMatching(list, "*.dat", nullptr, c.mask);
        std::sort(list.names.begin(), list.names.end());
        EXPECT_EQ(list.names, c.names);
    }
}

TEST(TempDirectories, TemporaryDirectorySkipsTakenNamesAndIsRemoved) {
    FileSandbox box("Runner Game");
    long long now = static_cast<long long>(std::time(nullptr));
    // Taken names for this second and the next two, so a second boundary cannot break the test.
    for (long long t = now; t < now + 3; ++t) fs::create_directories(box.Temp() + "Runner Game." + std::to_string(t));
    // The number in the name starts from the current second and moves on past taken names; with
    // now to now + 2 occupied, the first free one is now + 3 or later.
    ASSERT_TRUE(TempDir_Create());
    // Copied, because the path is still needed after TempDir_Delete, when TempDir_Get returns
    // null.
    std::string path = TempDir_Get();
    ASSERT_EQ(path.rfind(box.Temp() + "Runner Game.", 0), 0u) << path;
    // 12 is the length of "Runner Game.", dot included; stoll stops at the closing slash.
    long long stamp = std::stoll(path.substr(box.Temp().size() + 12));
    EXPECT_GE(stamp, now + 3);
    EXPECT_EQ(path.back(), '/');
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(PermittedPathList_Matches(PermittedPaths::Readable, (path + "x.bin").c_str()));
    EXPECT_TRUE(PermittedPathList_Matches(PermittedPaths::Writable, (path + "x.bin").c_str()));
    EXPECT_TRUE(TempDir_Create());  // once per run
    EXPECT_EQ(std::string(TempDir_Get()), path);

    FileSandbox::Write(path + "inner/file", "x");
    TempDir_Delete();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(TempDir_Get(), nullptr);
}

TEST(TempDirectories, CacheDirectoryStaysOneFolderInsideTheTemporaryFolder) {
    FileSandbox box("");
    EXPECT_EQ(CacheDir_Get(), nullptr);  // no game name
    {
        LogCapture log;
        Game_SetName("..");
        // ".." would name the parent of the temporary folder. The name is refused, and the sandbox
        // root must not have become writable through the attempt.
        EXPECT_EQ(CacheDir_Get(), nullptr);
        EXPECT_TRUE(log.Contains("Unable to create cache directory"));
        EXPECT_FALSE(PermittedPathList_Matches(PermittedPaths::Writable, (box.root + "/x").c_str()));
    }
    {
        // A link planted under the cache's name in the shared folder is not adopted.
        LogCapture log;
        fs::create_directories(box.root + "/elsewhere");
        fs::create_directory_symlink(box.root + "/elsewhere", box.Temp() + "Planted");
        Game_SetName("Planted");
        EXPECT_EQ(CacheDir_Get(), nullptr);
        EXPECT_TRUE(log.Contains("Unable to create cache directory"));
    }
    {
        // Nor a folder of the name that another user made there.
        LogCapture log;
        FakeFiles files;
        files.AddDirectory(box.Temp());
        // Mode 0777 grants access to everybody, so the refusal has to come from the last argument,
        // which makes the folder someone else's.
        files.AddDirectory(box.Temp() + "Theirs", 0777, false);
        Host_Files_Install(&files);
        Game_SetName("Theirs");
        EXPECT_EQ(CacheDir_Get(), nullptr);
        // The fake is a local whose address was installed, so it has to be taken out again before
        // the block ends.
        Host_Files_Install(nullptr);
        EXPECT_TRUE(log.Contains("Unable to create cache directory " + box.Temp() + "Theirs/ (1)"));
        EXPECT_FALSE(PermittedPathList_Matches(PermittedPaths::Writable, (box.Temp() + "Theirs/f").c_str()));
    }
    // The refused names above are not remembered as a final failure, so a usable name still gets
    // its directory. Three separators become underscores: My, Game, .. and x join as
    // "My_Game_.._x".
    Game_SetName("My\\Game/../x");
    const char* cache = CacheDir_Get();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(std::string(cache), box.Temp() + "My_Game_.._x/");
    EXPECT_TRUE(Directory_Exists(cache));
    EXPECT_TRUE(PermittedPathList_Matches(PermittedPaths::Writable, (std::string(cache) + "f").c_str()));
    Game_SetName("Other");
    EXPECT_EQ(CacheDir_Get(), cache);  // made once, then kept
}
