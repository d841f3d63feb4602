/*
 * Plays a game inside the test process and collects what it logged, showed and left on disk.
 * RunGame and RunWithArguments prepare a private sandbox and pass it to Run, which resets
 * process-wide state, installs the clock, window, device and callbacks, calls Runner_Main and then
 * takes them all out again. The log and dialog callbacks reach the result through global pointers
 * that are set just for the run, so runs must not overlap. PlayForResult reduces such a run to one
 * string.
 */
#include "GameRun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "FileSandbox.h"
#include "Files/Base/Common.h"
#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Base/Paths.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Support/Base/Support_Time.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Window/Host_Window.h"

namespace mbtest {

namespace {

// Guards the three globals below, which the log and dialog callbacks and Run all touch.
std::mutex g_lock;
std::string g_pending;               // text of the line being logged in pieces
std::vector<std::string>* g_lines = nullptr;
std::vector<std::string>* g_dialogs = nullptr;

// Joins pieces into whole lines: "ab" followed by "c\n" stores one line, "abc". Carriage returns
// are dropped wherever they stand, and text that arrives outside a run is ignored.
void TakeLog(const char* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_lines) return;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            g_lines->push_back(g_pending);
            g_pending.clear();
        } else if (*p != '\r') {
            g_pending += *p;
        }
    }
}

int Answer(void*, const char* caption, const char* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_dialogs) g_dialogs->push_back(text ? text : "");
    // OK for notices; for the error dialog anything but Ignore ends the game, as a player would.
    return Host_Dialogs_AnswerOK;
}

// Lives on Run's stack and is passed to BeforeFrame as its user pointer; options must be set
// before the first frame, as BeforeFrame follows it unchecked.
struct FrameClock {
    TimingManualClock clock{1000000, 0};
    const GameRunOptions* options = nullptr;
};

void BeforeFrame(int64_t frame, void* user) {
    auto* c = static_cast<FrameClock*>(user);
    // Unpaced frames, each one game-speed frame later than the one before.
    Run_SetTimingMethod(kTimingMethod_None);
    // Set again before each frame, so a game that changes its timing does not bring pacing back
    // for the next one.
    Run_SetFramePacing(false);
    const double gameSpeed = GameData_Loaded().header.gameSpeed;
    const double speed = gameSpeed > 0.0 ? gameSpeed : 60.0;
    // The clock counts 1000000 to the second and the fraction is cut off: speed 30 advances 33333,
    // speed 60 advances 16666. A speed of zero or less counts as 60.
    c->clock.Advance(static_cast<int64_t>(1000000.0 / speed));
    if (c->options->beforeFrame) c->options->beforeFrame(frame);
}

GameRunResult Run(const std::vector<std::string>& arguments, const GameRunOptions& options, FileSandbox& box,
                  const std::string& gameDir) {
    // The sandbox restores the variable when it goes.
    if (!options.dataHome.empty()) setenv("XDG_DATA_HOME", options.dataHome.c_str(), 1);
    GameRunResult result;
    RunSettings_ResetAll();
    Game_SetName("");
    Game_SetDirectory(nullptr);
    // Each run is a new process as far as the game can tell: its generator as the process
    // starts it.
    Random_SetSeed(0);
    // The text must be released before the next line overwrites the state, or its reference would
    // be lost.
    RefString_ReleaseIfAny(g_ErrorState.lastText);
    g_ErrorState = ErrorState{};
    Run_SetExitCode(0);
    RoomChangeCode = kRoomChange_None;

    FrameClock clock;
    clock.options = &options;
    Timing_SetClock(&clock.clock);
    Host_Window_Install(options.hostWindow);
    Host_Gpu_Install(options.hostGpu);
    RunTestControls controls;
    controls.noWindow = !options.window;
    controls.maxFrames = options.frames;
    controls.beforeFrame = BeforeFrame;
    controls.user = &clock;
    controls.exitUnwinds = true;
    controls.fixedSeed = true;
    controls.seed = options.seed;
    controls.audio = options.audio;
    controls.wallpaperPort = options.wallpaperPort;

    {
        // Capture starts after the resets above, so whatever they log stays out of the result.
        std::lock_guard<std::mutex> hold(g_lock);
        g_pending.clear();
        g_lines = &result.lines;
        g_dialogs = &result.dialogs;
    }
    Console_SetLogCallback(TakeLog);
    Host_Dialogs_SetAnswerer(Answer, nullptr);

    // The pointers borrow from the strings in arguments, which must stay unchanged until
    // Runner_Main returns.
    std::vector<const char*> argv;
    argv.push_back("morrowbox-runner");
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    result.exitCode = Runner_Main(static_cast<int>(argv.size()), argv.data(), controls);
    // The text of the last error shown belongs to the run.
    RefString_ReleaseIfAny(g_ErrorState.lastText);
    g_ErrorState = ErrorState{};

    // The callbacks come off before the pointers they use are cleared.
    Host_Dialogs_SetAnswerer(nullptr, nullptr);
    Console_SetLogCallback(nullptr);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // A last line that never got its line end is still reported.
        if (!g_pending.empty()) result.lines.push_back(g_pending);
        g_pending.clear();
        g_lines = nullptr;
        g_dialogs = nullptr;
    }
    Timing_SetClock(nullptr);
    Host_Window_Install(nullptr);
    Host_Gpu_Install(nullptr);
    result.saveDirectory = Win32_GetSavePrePend();
    result.gameDirectory = gameDir;
    std::error_code ec;
    // The error code form ends the walk when the folder can't be read, where the plain form would
    // throw. Directories are listed as well as files, in no set order, so tests should not depend
    // on it.
    for (auto it = std::filesystem::recursive_directory_iterator(gameDir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        result.directoryListing.push_back(std::filesystem::relative(it->path(), gameDir).string());
    // Leaves settings, exit code and room change clear for whatever runs next in the process.
    RunSettings_ResetAll();
    Run_SetExitCode(0);
    RoomChangeCode = kRoomChange_None;
    (void)box;
    return result;
}

}  // namespace

bool GameRunResult::Logged(const std::string& text) const {
    // A plain substring search; an empty text matches as soon as there is one line.
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> GameRunResult::DebugMessages(const std::string& prefix) const {
    std::vector<std::string> out;
    // A line shorter than the prefix does not match. The lines returned keep their prefix.
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

std::string PlayForResult(const std::vector<uint8_t>& image) {
    const GameRunResult r = RunGame(image, GameRunOptions().Frames(1).NoWindow());
    const std::vector<std::string> said = r.DebugMessages("> result ");
    // A dialog outranks any result line, so a game that printed its result and then raised an
    // error gives "error: " and the first dialog's text.
    if (!r.dialogs.empty()) return "error: " + r.dialogs[0];
    if (r.exitCode != 0 || said.size() != 1) return "no result, exit code " + std::to_string(r.exitCode);
    // "> result 42" gives "42".
    return said[0].substr(std::string("> result ").size());
}

// The setting is global and is left off afterwards, whatever it was before the call.
std::string PlayForResult(const std::vector<uint8_t>& image, bool collectAtEverySafePoint) {
    GC_SetCollectAtEverySafePoint(collectAtEverySafePoint);
    std::string said = PlayForResult(image);
    GC_SetCollectAtEverySafePoint(false);
    return said;
}

GameRunResult RunGame(const std::vector<uint8_t>& image, const GameRunOptions& options) {
    // Must outlive Run, which still reads the game folder after the game has ended.
    FileSandbox box;
    const std::string dir = box.Game();
    const std::string path = dir + options.gameFileName;
    {
        // The inner block closes the stream, so the whole image is flushed before the game opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    for (const auto& [name, content] : options.files) FileSandbox::Write(dir + name, content);
    // The test's own arguments follow the game path.
    std::vector<std::string> arguments = {"-game", path};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    return Run(arguments, options, box, dir);
}

GameRunResult RunWithArguments(const std::vector<std::string>& arguments, const GameRunOptions& options) {
    FileSandbox box;
    for (const auto& [name, content] : options.files) FileSandbox::Write(box.Game() + name, content);
    return Run(arguments, options, box, box.Game());
}

}  // namespace mbtest
