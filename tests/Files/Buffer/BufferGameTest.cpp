// A game keeps its state as JSON and as a buffer file in its save area, zips both, and reads them
// back from the unpacked archive; the archive is also read by Python's zipfile, and an archive
// Python made is unpacked by the game.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "Platform/JobManager.h"

#include "support/FileSandbox.h"
#include "support/LoadProof.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::S;
using mbtest::V;

namespace {

// Runs a command and returns what it printed on standard output, without the newlines at its end,
// so "a\n\n" gives "a". A failed popen gives "" and the exit status is dropped, so callers judge a
// command by its output or by the file it left behind.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        // fread tells how many bytes it filled and adds no terminator, so the append takes that
        // count; a read of 0 ends the loop.
        char chunk[256];
        while (size_t n = fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string ReadFile(const std::string& path) { return mbtest::FileSandbox::Read(path); }

// Before each frame: the worker threads get to finish what the game queued for them, however
// busy the machine is (bounded, so that a lost job fails the test instead of hanging it).
void LetWorkersFinish(int64_t) { mbtest::WaitForIdleWorkers(); }

// The create script saves, zips and unpacks Python's archive at once; the result of zip_save comes
// later, in the handler, which is why the unpacking of backup.zip is placed there.
TEST(BufferGame, SavesZipsAndRestoresItsState) {
    // The process id keeps runs at the same time out of each other's directory, and the removal
    // clears what an earlier run with the same id left.
    const std::string home = std::filesystem::temp_directory_path().string() + "/mbzip" + std::to_string(getpid());
    std::filesystem::remove_all(home);
    // An archive made by Python among the game's files.
    const std::string made = home + "/made.zip";
    std::filesystem::create_directories(home);
    Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
          "z.writestr('inner/a.txt','from python'); z.close()\" " + made);
    // The bytes are kept because the game receives them through the File option; an empty read
    // ends the test before the game is started.
    const std::string archiveFromPython = ReadFile(made);
    ASSERT_FALSE(archiveFromPython.empty());

    mbtest::ScriptGame game;
    // state.bin gets a string and then a number, an order the reads below have to repeat. The
    // entries are stored under shorter names than their paths (state/state.json becomes
    // state.json), so unpacking into restored/ gives restored/state.json without the state/ part.
    game.Create()
        .Call("m", "ds_map_create")
        .Call("", "ds_map_add", {V("m"), S("score"), N(42)})
        .Call("", "ds_map_add", {V("m"), S("name"), S("hero")})
        .Call("j", "json_encode", {V("m")})
        .Call("b", "buffer_create", {N(0), N(1), N(1)})
        .Call("", "buffer_write", {V("b"), N(11), S("level 3")})
        .Call("", "buffer_write", {V("b"), N(5), N(1234)})
        .Call("", "buffer_save", {V("b"), S("state/state.bin")})
        .Call("jb", "buffer_create", {N(0), N(1), N(1)})
        .Call("", "buffer_write", {V("jb"), N(13), V("j")})
        .Call("", "buffer_save", {V("jb"), S("state/state.json")})
        .Call("z", "zip_create", {N(6)})
        .Call("", "zip_add_file", {V("z"), S("state.json"), S("state/state.json")})
        .Call("", "zip_add_file", {V("z"), S("state.bin"), S("state/state.bin")})
        .Call("zid", "zip_save", {V("z"), S("backup.zip")})
        .Call("n", "zip_unzip", {S("made.zip"), S("python/")})
        .Call("pb", "buffer_load", {S("python/inner/a.txt")})
        .Call("pt", "buffer_read", {V("pb"), N(11)})
        .ShowAll({V("n"), V("pt")});
    // Works on the unpacked copies under restored/, not on the files in state/, so each value
    // shown has gone through the archive. The second read of rb carries on where the first one
    // stopped.
    game.On(7, 72)
        .Read("al", "async_load")
        .Call("st", "ds_map_find_value", {V("al"), S("status")})
        .Call("n", "zip_unzip", {S("backup.zip"), S("restored/")})
        .Call("rb", "buffer_load", {S("restored/state.bin")})
        .Call("s", "buffer_read", {V("rb"), N(11)})
        .Call("u", "buffer_read", {V("rb"), N(5)})
        .Call("rj", "buffer_load", {S("restored/state.json")})
        .Call("t", "buffer_read", {V("rj"), N(11)})
        .Call("m2", "json_decode", {V("t")})
        .Call("sc", "ds_map_find_value", {V("m2"), S("score")})
        .Call("nm", "ds_map_find_value", {V("m2"), S("name")})
        .ShowAll({V("st"), V("n"), V("s"), V("u"), V("sc"), V("nm")});
    // The save must be finished and its handler run within the 40 frames; waiting for the workers
    // before each frame makes that independent of the machine's speed.
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions()
                                                 .Frames(40)
                                                 .NoWindow().BeforeFrame(LetWorkersFinish)
                                                 .DataHome(home)
                                                 .File("made.zip", archiveFromPython));
    // Comparing the whole list also proves that the handler ran once. Its line reads status 0, 2
    // files unpacked, the string and number of state.bin, then the score and name from the JSON.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1 from python", "> 0 2 level 3 1234 42 hero"}));

    // Python reads the archive the game wrote.
    std::string zipPath;
    // The archive is looked up by its name, so the test does not depend on where below home the
    // game puts its save area.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
        if (e.path().filename() == "backup.zip") zipPath = e.path().string();
    }
    ASSERT_FALSE(zipPath.empty());
    // Sorting makes the names independent of their order in the archive, and testzip gives None
    // when no entry fails its checksum. The JSON text holds 42.0 although the game shows the
    // decoded score as 42.
    EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                    "print(sorted(z.namelist()), z.read('state.json').decode(), z.testzip())\" " + zipPath),
              "['state.bin', 'state.json'] {\"score\":42.0,\"name\":\"hero\"} None");
    std::filesystem::remove_all(home);
}

// The archive has a plain entry and one whose name climbs out of the target directory with "../".
// The first must arrive under a/, the second nowhere below home.
TEST(BufferGame, UnzipsOnAWorkerAndReportsOnce) {
    const std::string home = std::filesystem::temp_directory_path().string() + "/mbunz" + std::to_string(getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const std::string made = home + "/made.zip";
    Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('inner/a.txt','zipped'); "
          "z.writestr('../escape.txt','no'); z.close()\" " + made);
    const std::string archive = ReadFile(made);
    // The archive is in memory by now and is handed to the game through the File option below.
    std::filesystem::remove(made);
    mbtest::ScriptGame game;
    game.Create().Call("u", "zip_unzip_async", {S("made.zip"), S("a/")});
    game.On(7, 72)
        .Read("al", "async_load")
        .Call("st", "ds_map_find_value", {V("al"), S("status")})
        .Call("b", "buffer_load", {S("a/inner/a.txt")})
        .Call("t", "buffer_read", {V("b"), N(11)})
        .ShowAll({V("st"), V("t")});
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().Frames(30).NoWindow().BeforeFrame(LetWorkersFinish).DataHome(home).File("made.zip", archive));
    // One line for an archive of two entries: the handler runs once for the whole job, with status
    // 0.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 zipped"}));
    // Collected with |= so that files visited after a match cannot clear it.
    bool escaped = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home)) escaped |= e.path().filename() == "escape.txt";
    EXPECT_FALSE(escaped);
    std::filesystem::remove_all(home);
}

// Two saves fail in different ways: the one without entries returns -1 at once, the one with a
// missing file reports -1 through the handler.
TEST(BufferGame, ZipSaveOfAMissingFileFailsOnceAndWritesNothing) {
    const std::string home = std::filesystem::temp_directory_path().string() + "/mbzipf" + std::to_string(getpid());
    std::filesystem::remove_all(home);
    mbtest::ScriptGame game;
    // Level 12 is logged as out of range, yet the zip can still be used: the later message about
    // missing.txt shows that it took the entry.
    game.Create()
        .Call("z", "zip_create", {N(12)})
        .Call("e", "zip_save", {V("z"), S("none.zip")})
        .Call("", "zip_add_file", {V("z"), S("a"), S("missing.txt")})
        .Call("zid", "zip_save", {V("z"), S("broken.zip")})
        .ShowAll({V("e")});
    game.On(7, 72)
        .Read("al", "async_load")
        .Call("st", "ds_map_find_value", {V("al"), S("status")})
        .ShowAll({V("st")});
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().Frames(20).NoWindow().BeforeFrame(LetWorkersFinish).DataHome(home));
    // The first -1 is e, shown by the create script, the second is the handler's status. A third
    // line would mean that the empty save had reached the handler as well.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> -1", "> -1"}));
    EXPECT_TRUE(r.Logged("zip_create() - compression level must be between 0 and 9 but specified value was 12"));
    EXPECT_TRUE(r.Logged("Couldn't load file: missing.txt to add to zip: broken.zip"));
    bool written = false;
    // This test never creates home itself, and the directory iterator throws on a path that does
    // not exist.
    if (std::filesystem::exists(home))
        for (const auto& e : std::filesystem::recursive_directory_iterator(home)) written |= e.path().filename() == "broken.zip";
    EXPECT_FALSE(written);
    std::filesystem::remove_all(home);
}

}  // namespace
