// Runs a whole game in the test's own process: start-up, load, preparation, the first room, an
// exact number of frames without pacing under a fixed clock and a fixed random seed, then the end
// of the game and the teardown. Callable any number of times in one process.
//
//   mbtest::GameDataWriter w;  ... objects, rooms, code ...
//   mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(3));
//   EXPECT_EQ(r.exitCode, 0);
//   EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"create", "step", "step", "step"}));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HostWindow;
class HostGpu;
struct AudioInterfaceOptions;

namespace mbtest {

struct GameRunOptions {
    int64_t frames = 1;          // frames after the first room started; the game then ends
    uint32_t seed = 12345;       // what start-up seeds the C library's generator with (the game's own
                                 // generator starts as seeding with 0 leaves it, as in a new process)
    std::vector<std::string> arguments;  // more command-line options, after "-game <file>"
    bool window = true;          // open the (offscreen) window and the graphics device
    // Files to put beside the game file before the run: name -> content.
    std::vector<std::pair<std::string, std::string>> files;
    std::string gameFileName = "data.win";
    // A data home of the test's own (the save area is <dataHome>/<game>), kept after the run, so
    // that runs can share a save area; empty: a private one removed after the run.
    std::string dataHome;
    // A window of the test's own (a FakeWindow) in place of SDL's, installed for the run.
    HostWindow* hostWindow = nullptr;
    // A graphics device of the test's own (a FakeGpu) in place of OpenGL, likewise.
    HostGpu* hostGpu = nullptr;
    // Called before each frame with its number, after the clock moved (queue window events here).
    std::function<void(int64_t frame)> beforeFrame;
    // How the audio engine starts (a test's manual null device); the system's output when null.
    const AudioInterfaceOptions* audio = nullptr;
    // The wallpaper host's port for a run with "-wallpaper" (a test's own host); 0: the usual one.
    int32_t wallpaperPort = 0;

    // Chainable setters (designated initialisers of this struct draw -Wextra warnings).
    GameRunOptions& Frames(int64_t n) { frames = n; return *this; }
    GameRunOptions& Seed(uint32_t s) { seed = s; return *this; }
    GameRunOptions& Arg(const std::string& a) { arguments.push_back(a); return *this; }
    GameRunOptions& NoWindow() { window = false; return *this; }
    GameRunOptions& Window(HostWindow* w) { hostWindow = w; return *this; }
    GameRunOptions& Gpu(HostGpu* g) { hostGpu = g; return *this; }
    GameRunOptions& DataHome(const std::string& d) { dataHome = d; return *this; }
    GameRunOptions& Audio(const AudioInterfaceOptions* a) { audio = a; return *this; }
    GameRunOptions& WallpaperPort(int32_t p) { wallpaperPort = p; return *this; }
    GameRunOptions& BeforeFrame(std::function<void(int64_t)> f) {
        beforeFrame = std::move(f);
        return *this;
    }
    GameRunOptions& File(const std::string& name, const std::string& content) {
        files.emplace_back(name, content);
        return *this;
    }
};

struct GameRunResult {
    int32_t exitCode = 0;
    std::vector<std::string> lines;     // every logged line, without its line end
    std::vector<std::string> dialogs;   // the text of every message box or error dialog shown
    std::string saveDirectory;          // the game's save area (removed after the run)
    std::string gameDirectory;          // the folder that held the game file (likewise)
    std::vector<std::string> directoryListing;  // files under the game folder after the run, relative

    // Whether some line holds the text.
    bool Logged(const std::string& text) const;
    // The lines written by show_debug_message, in order. Recognised by the prefix the test's
    // game puts on them ("" takes every line of the second log that has no other known origin:
    // pass a prefix for exact results).
    std::vector<std::string> DebugMessages(const std::string& prefix = "> ") const;
};

// Runs the game image (written to a private folder as the game file).
GameRunResult RunGame(const std::vector<uint8_t>& image, const GameRunOptions& options = {});
// Plays the game for one frame without a window and gives the text of its one "> result " line
// (as the games of BuildAsmGame show their result), or why it showed none.
std::string PlayForResult(const std::vector<uint8_t>& image);
// The same with the collector run at every safe point, or not: what a collection at any moment
// could free or move must show in the result.
std::string PlayForResult(const std::vector<uint8_t>& image, bool collectAtEverySafePoint);
// Runs with a command line of the test's own (argv[0] is supplied); no game file is written.
GameRunResult RunWithArguments(const std::vector<std::string>& arguments, const GameRunOptions& options = {});

}  // namespace mbtest
