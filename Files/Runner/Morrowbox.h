// The runner's life from process entry to exit: the pass loop that plays one game after another,
// engine initialisation, the start-up sequence, the game-load step, the end-of-run steps and the
// teardown, and the registration of every built-in family. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Files/Graphics/Graphics_Video.h"
#include "Files/Networking/NetworkManager.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/Run_CommandLine.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/Runner_Load.h"

// The whole run: parses the arguments, plays the game (and any game chained with "-exit") and
// returns the exit code. Nothing here ends the process, so tests may call it again and again,
// each time with controls of their own.
int32_t Runner_Main(int argc, const char* const* argv);
int32_t Runner_Main(int argc, const char* const* argv, const RunTestControls& controls);

// Hands the runner's reports down to the floors below: the OS floor logs through the log sinks
// and raises its failures to game code. Runner_Main does it first; a test program does it once.
void Runner_HandDownReports();

// One run of the runner (the process's, or one call of Runner_Main): the command line and the
// settings it gives, which hold across the games that the run plays one after another.
struct RunnerSession {
    CommandLine commandLine;
    RunSettings settings;
    RunTestControls controls;
    bool gameDirectorySet = false;    // the game's folder is set once per run
    bool includedFilesMoved = false;  // "folder@file" files are moved once per run
    bool exitRequested = false;       // the process is to end: no more game code, no chained game
    // Wallpaper mode's link to the wallpaper host, made by the first start-up that wants it and
    // kept for the whole run.
    std::unique_ptr<NetworkManager> wallpaperLink;
};

// The game of one pass: the path that the command line gave (or the "data.win" beside the
// runner), the image read from it with what the loader read out of it, and the debug-information
// file beside it. Every step of the pass is handed it.
struct RunningGame {
    explicit RunningGame(RunnerSession& session) : session(session), settings(session.settings) {}
    ~RunningGame() { DebugInfo_Free(&debugInfo); }
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;

    RunnerSession& session;
    RunSettings& settings;          // the run's settings: "options.ini" beside the game adds to them
    std::string gamePath;           // absolute once found; the file actually read once loaded
    GameImage image;                // read at start-up, read again by the game-load step
    DebugInfo debugInfo;            // the ".xqdebug" file beside the game, when one was read
    bool startUpSucceeded = false;  // the start-up got as far as a loaded image and a linked game
    bool gameStarted = false;       // Run_Start ran, so the game has something to end
    // Where videos' sound plays while the audio engine runs.
    std::unique_ptr<VideoSoundOutput> videoSound;
};

// Hands the lower floors the services of the higher ones they call (the world's instances for the
// interpreter, the run's exit, the built-in variable families); the engine's initialisation does
// it first, and a test that drives the lower floors alone does it itself.
void Runner_HandDownServices();

// The steps of one pass, in the order Runner_Main runs them. Runner_StartUp stops early (with a
// non-zero exit code) when it cannot get as far as a loaded image and a linked game; the teardown
// frees what the pass loaded.
bool Runner_Init();
void Runner_StartUp(RunningGame& game);
bool Runner_LoadAndStartGame(RunningGame& game);
void Runner_EndIO();
void Runner_Teardown(RunningGame& game);

// Registers every family of built-in functions, each group after its start-up log line.
void InitQELFunctions();

// Moves files whose names hold '@' into the sub-folders that the '@'s name, inside `directory`
// only. Returns how many files were moved.
int32_t Runner_RelocateIncludedFiles(const char* directory);

// The running executable's path.
std::string Win32_GetExecutablePath();
// Refresh rate of the current display mode; 0 when it cannot be read.
float Win32_GetRefreshRate();
// Asks the main loop to stop at its next turn.
void Win32_PostQuit();

// Timer resolution: the period in force in milliseconds, or -1 when none is.
void Win32_SetTimerResolution(int32_t periodMillis);
int32_t Win32_GetTimerResolution();
