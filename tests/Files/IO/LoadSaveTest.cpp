/*
 * Checks how file names handed over by a game become real paths, and what reading, writing and
 * deleting through those paths may touch. Each test first builds a FileSandbox and compares
 * results with places under its root: the save area, the game directory and the working directory.
 * A refused name resolves to an empty string. The game name, the permitted list and the
 * unrestricted switch are set through free functions, so they must be set before the call that
 * depends on them. A LogCapture likewise has to exist before the call whose message it should
 * hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Files/IO/Base/LoadSave.h"
#include "Files/Base/Paths.h"
#include "Files/Support/Base/Support_FileM.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "support/FileSandbox.h"

namespace fs = std::filesystem;
using mbtest::FileSandbox;
using mbtest::LogCapture;

namespace {

// The string starts with a marker, so a resolver that never wrote its output would show up as the
// marker and not pass for a refusal, which is the empty string.
std::string SavePath(const char* name) {
    std::string out = "<untouched>";
    LoadSave_SavePath(out, name);
    return out;
}

std::string BundlePath(const char* name) {
    std::string out = "<untouched>";
    LoadSave_BundlePath(out, name);
    return out;
}

}  // namespace

// The name must stay a single path component: the slashes of "../../etc" turn into underscores,
// giving ".._.._etc", while ".." alone would still climb and is replaced by a fixed fallback name.
TEST(SaveArea, FollowsXdgDataHomeWithOneComponentName) {
    FileSandbox box;
    EXPECT_EQ(Win32_GetSavePrePend(), box.Save());
    Game_SetName("../../etc");
    EXPECT_EQ(Win32_GetSavePrePend(), box.root + "/data/.._.._etc/");
    Game_SetName("..");
    EXPECT_EQ(Win32_GetSavePrePend(), box.root + "/data/Morrowbox/");
    // Without XDG_DATA_HOME (or with a relative one) the area lies under the home directory.
    const char* home = std::getenv("HOME");
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    std::string oldHome = home ? home : "";
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    setenv("HOME", (box.root + "/home").c_str(), 1);
    Game_SetName("G");
    EXPECT_EQ(Win32_GetSavePrePend(), box.root + "/home/.local/share/G/");
    // The environment belongs to the whole process, so HOME is put back for later tests; a HOME
    // that was unset is removed again instead of being left as an empty string.
    if (home) setenv("HOME", oldHome.c_str(), 1);
    else unsetenv("HOME");
}

TEST(SaveArea, SavePathResolvesRebasesAndRefuses) {
    FileSandbox box;
    const std::string save = box.Save();
    EXPECT_EQ(SavePath("a.txt"), save + "a.txt");
    EXPECT_EQ(SavePath("sub\\b.txt"), save + "sub/b.txt");
    // An absolute path under the working directory is rebased: the part after that directory is
    // kept and moved into the save area, with backslashes turned into slashes.
    EXPECT_EQ(SavePath((box.Work() + "x\\y.txt").c_str()), save + "x/y.txt");
    // A resolved path resolves to itself.
    EXPECT_EQ(SavePath((save + "sub/b.txt").c_str()), save + "sub/b.txt");

    std::string out = "<untouched>";
    // A name that is empty or null returns -1, and the empty case also clears the marker from the
    // output.
    EXPECT_EQ(LoadSave_SavePath(out, ""), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(LoadSave_SavePath(out, nullptr), -1);

    LogCapture log;
    // One step up from the save area lands in its parent, data, which is why the logged path is
    // data/x.txt: the message names the resolved path, not the text that was passed in.
    EXPECT_EQ(SavePath("..\\x.txt"), "");
    EXPECT_TRUE(log.Contains("Error! not allowing file operation with filename '" + box.root + "/data/x.txt'."));
    EXPECT_EQ(SavePath((box.root + "/other/c.txt").c_str()), "");
    EXPECT_EQ(SavePath("/etc/passwd"), "");
}

// Here the save area lies below the working directory, so a resolved save path matches both. Were
// it rebased as a working directory path, a.txt would end up in a second data folder nested inside
// the save area; w.txt, outside the area, is still moved.
TEST(SaveArea, SaveAreaInsideWorkingDirectoryDoesNotRebaseItself) {
    FileSandbox box;
    // The usual case of a runner started from the home directory.
    ASSERT_EQ(chdir(box.root.c_str()), 0);
    EXPECT_EQ(SavePath("a.txt"), box.Save() + "a.txt");
    EXPECT_EQ(SavePath((box.root + "/w.txt").c_str()), box.Save() + "w.txt");
}

TEST(SaveArea, PermittedLocationsAndTheRedirectionWarning) {
    FileSandbox box;
    const std::string other = box.root + "/other/";
    const std::string exact = box.root + "/Picked/File.txt";
    // The last argument tells a folder with all it contains (true) from a single file (false).
    PermittedPathList_Add(PermittedPaths::Writable, other.c_str(), true);
    PermittedPathList_Add(PermittedPaths::Writable, exact.c_str(), false);

    LogCapture log;
    EXPECT_EQ(SavePath((other + "c.txt").c_str()), other + "c.txt");
    EXPECT_EQ(SavePath((box.root + "/otherX/c.txt").c_str()), "");  // whole components only
    // The entry matches although the case differs, and the path comes back in the caller's
    // spelling, not the listed one.
    EXPECT_EQ(SavePath((box.root + "/picked/file.TXT").c_str()), box.root + "/picked/file.TXT");

    // Being listed does not exempt a file in the working directory: it is still redirected into
    // the save area, and the warning reports the new place.
    PermittedPathList_Add(PermittedPaths::Writable, (box.Work() + "listed.txt").c_str(), false);
    EXPECT_EQ(SavePath((box.Work() + "listed.txt").c_str()), box.Save() + "listed.txt");
    EXPECT_TRUE(log.Contains("Warning! Save location - redirected to: '" + box.Save() + "listed.txt'"));
    EXPECT_FALSE(log.Contains("redirected to: '" + box.Save() + "a"));

    LoadSave_SetUnrestricted(true);
    EXPECT_EQ(SavePath("/etc/x"), "/etc/x");
    // The switch is not tied to the sandbox object, so it is turned off by hand before the test
    // ends.
    LoadSave_SetUnrestricted(false);
}

TEST(SaveArea, BundlePathStaysInTheGameDirectoryIgnoringCase) {
    FileSandbox box;
    FileSandbox::Write(box.Game() + "Data/Level1.TXT", "L");
    // No a.txt was written, so a missing file still resolves; finding it is a separate question.
    // The next check shows that an existing file comes back in its spelling on disk.
    EXPECT_EQ(BundlePath("a.txt"), box.Game() + "a.txt");
    EXPECT_EQ(BundlePath("data\\level1.txt"), box.Game() + "Data/Level1.TXT");
    EXPECT_EQ(BundlePath((box.Game() + "b.png").c_str()), box.Game() + "b.png");
    EXPECT_EQ(BundlePath((box.Work() + "c.png").c_str()), box.Game() + "c.png");
    EXPECT_EQ(BundlePath("..\\..\\..\\..\\etc\\passwd"), "");
    EXPECT_EQ(BundlePath("/etc/passwd"), "");
    std::string out;
    EXPECT_EQ(LoadSave_BundlePath(out, nullptr), -1);

    // Paths under the directory set here map to the game directory, as working directory paths do.
    Game_SetFileDirectory((box.root + "/loaded").c_str());
    EXPECT_EQ(BundlePath((box.root + "/loaded/d.bin").c_str()), box.Game() + "d.bin");
}

TEST(SaveArea, LinksOutOfTheGameFoldersAreRefused) {
    FileSandbox box;
    FileSandbox::Write(box.root + "/secret/key", "k");
    // The save area must exist before links can be placed in it, as creating a link does not
    // create its parent folders.
    fs::create_directories(box.Save());
    fs::create_directory_symlink(box.root + "/secret", box.Save() + "escape");
    fs::create_directory_symlink(box.root + "/secret", box.Game() + "escape");
    // The target does not exist yet, so a test for existence alone would see nothing wrong, but a
    // write through the link would create the file outside the area.
    fs::create_symlink(box.root + "/secret/new", box.Save() + "dangling");
    EXPECT_EQ(SavePath("escape/key"), "");
    EXPECT_EQ(SavePath("dangling"), "");
    EXPECT_EQ(BundlePath("escape/key"), "");
    EXPECT_FALSE(LoadSave_WriteFile("dangling", "x", 1));
    EXPECT_FALSE(fs::exists(box.root + "/secret/new"));
}

TEST(FileAccess, ReadWriteAndExistence) {
    FileSandbox box;
    // The data holds a zero byte, so the length has to come from the argument and not from the
    // text. The folders deep and dir do not exist beforehand and are made by the write.
    EXPECT_TRUE(LoadSave_WriteFile("deep\\dir\\f.bin", "ab\0c", 4));
    std::string path = box.Save() + "deep/dir/f.bin";
    EXPECT_TRUE(LoadSave_FileExists(path.c_str()));
    EXPECT_FALSE(LoadSave_FileExists((box.Save() + "deep").c_str()));

    int32_t size = -1;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 4);
    // Five bytes are read from a four-byte file: the block carries one extra zero after the data,
    // not counted in size. The caller owns the block and frees it through MemoryManager.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), std::string("ab\0c\0", 5));
    MemoryManager::Free(bytes);

    FileSandbox::Write(box.Save() + "empty", "");
    bytes = LoadSave_ReadFile((box.Save() + "empty").c_str(), &size);
    // An empty file gives a real block with just the closing zero, which sets it apart from a
    // missing file or a directory, where the result is null.
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(bytes[0], 0);
    MemoryManager::Free(bytes);

    EXPECT_EQ(LoadSave_ReadFile((box.Save() + "none").c_str(), &size), nullptr);
    EXPECT_EQ(LoadSave_ReadFile(box.Save().c_str(), &size), nullptr);
    EXPECT_EQ(LoadSave_ReadFile("", nullptr), nullptr);
    EXPECT_FALSE(LoadSave_WriteFile("/etc/refused", "x", 1));
}

TEST(FileAccess, DeleteRemovesOnlyFilesInTheSaveArea) {
    FileSandbox box;
    FileSandbox::Write(box.Save() + "a.txt", "a");
    FileSandbox::Write(box.Game() + "g.txt", "g");
    FileSandbox::Write(box.root + "/secret/key", "k");
    fs::create_directories(box.Save() + "dir");
    // The link itself sits inside the save area and only its target is outside, so checking the
    // name alone would not be enough.
    fs::create_symlink(box.root + "/secret/key", box.Save() + "link");

    EXPECT_TRUE(LoadSave_DeleteFile("a.txt"));
    EXPECT_FALSE(fs::exists(box.Save() + "a.txt"));
    // The second delete fails because the file is already gone, so true means something was really
    // removed.
    EXPECT_FALSE(LoadSave_DeleteFile("a.txt"));
    // The game's own file is not the save area's to delete.
    EXPECT_FALSE(LoadSave_DeleteFile("g.txt"));
    EXPECT_TRUE(fs::exists(box.Game() + "g.txt"));
    EXPECT_FALSE(LoadSave_DeleteFile("dir"));
    EXPECT_TRUE(fs::is_directory(box.Save() + "dir"));
    EXPECT_FALSE(LoadSave_DeleteFile((box.root + "/secret/key").c_str()));
    // A link that leads out of the area is refused by the resolver; its target survives.
    EXPECT_FALSE(LoadSave_DeleteFile("link"));
    EXPECT_TRUE(fs::exists(box.root + "/secret/key"));
}

TEST(FileAccess, BundleExistenceAndAsynchronousRead) {
    FileSandbox box;
    FileSandbox::Write(box.Game() + "Levels/One.dat", "level");
    EXPECT_TRUE(LoadSave_BundleFileExists("levels\\one.dat"));
    EXPECT_FALSE(LoadSave_BundleFileExists("levels"));
    EXPECT_FALSE(LoadSave_BundleFileExists(nullptr));

    // Asynchronous reads are carried out as jobs, so a worker must be running before the first
    // request.
    JobManager::Init(1);
    JobManager::StartWorkers();
    // Shared between this thread and the job thread that runs the callback, hence the lock around
    // reads. It reaches the callback as the user pointer.
    struct Seen {
        std::mutex lock;
        std::condition_variable done;
        std::vector<std::string> reads;
    } seen;
    auto callback = [](uint8_t* block, int32_t size, void* user) {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> hold(s->lock);
        // A failed read arrives as a null block. The callback owns whatever it receives, so it
        // copies the bytes first and then frees the block.
        s->reads.push_back(block ? std::string(reinterpret_cast<char*>(block), static_cast<size_t>(size)) : "<null>");
        MemoryManager::Free(block);
        s->done.notify_all();
    };
    EXPECT_TRUE(LoadSave_ReadFileAsync("Levels/One.dat", callback, &seen));
    // A missing file is still accepted, and its failure is reported through the callback; only a
    // null name or a null callback is refused at once.
    EXPECT_TRUE(LoadSave_ReadFileAsync("missing.dat", callback, &seen));
    EXPECT_FALSE(LoadSave_ReadFileAsync(nullptr, callback, &seen));
    EXPECT_FALSE(LoadSave_ReadFileAsync("x", nullptr, &seen));
    {
        std::unique_lock<std::mutex> hold(seen.lock);
        // The condition is checked before waiting, so callbacks that finished earlier are not
        // missed. After ten seconds the wait gives up and the comparison below fails instead of
        // the test hanging.
        seen.done.wait_for(hold, std::chrono::seconds(10), [&] { return seen.reads.size() == 2; });
        // The two reads may finish in either order, so they are sorted; "<null>" comes before
        // "level".
        std::sort(seen.reads.begin(), seen.reads.end());
        EXPECT_EQ(seen.reads, (std::vector<std::string>{"<null>", "level"}));
    }
    // The lock was released with the block above, so a late callback can still finish, and the
    // workers stop while seen is alive.
    JobManager::Shutdown();
}

TEST(SaveArea, GameCodeCanPermitOnlyFoldersItAlreadyOwns) {
    FileSandbox box;
    // The temporary directory is one of the places a game may permit, so it has to exist before
    // the cases are built from its path.
    ASSERT_TRUE(TempDir_Create());
    const std::string temp = TempDir_Get();
    fs::create_directories(box.Save());
    fs::create_directory_symlink(box.root + "/other", box.Save() + "out");
    LogCapture log;
    struct Case {
        std::string folder;
        bool accepted;
    } cases[] = {
        {"relocated", true},
        {box.Save() + "deep/er", true},
        {temp + "group", true},
        {"/", false},
        {box.root + "/other", false},
        {"..\\..\\other", false},
        {"out/x", false},  // a link that leads out of the area
        {"", false},
    };
    // Each case really changes the permitted list when accepted, and the two path checks below
    // rely on what this loop left there.
    for (const Case& c : cases) EXPECT_EQ(LoadSave_PermitGameFolder(c.folder.c_str()), c.accepted) << c.folder;
    EXPECT_TRUE(log.Contains("Error! not allowing file operation with filename '/'"));
    // What was refused stays refused for writing.
    EXPECT_EQ(SavePath((box.root + "/other/f.txt").c_str()), "");
    // The temp folder lies outside the save area, yet its path now comes back unchanged because
    // the loop permitted it.
    EXPECT_EQ(SavePath((temp + "group/f.txt").c_str()), temp + "group/f.txt");
    TempDir_Delete();
}
