// State of the running game that the main loop acts on between frames, and the one way out of
// the process.
#pragma once

#include <cstdint>

// The pending room change: a room index, or one of the codes below. The main loop acts on it
// after the frame.
constexpr int32_t kRoomChange_None = -1;
constexpr int32_t kRoomChange_EndGame = -100;
constexpr int32_t kRoomChange_Restart = -200;
constexpr int32_t kRoomChange_EndAfterError = -400;
extern int32_t RoomChangeCode;

// Index of the room the game is in; -1 before the first room.
extern int32_t CurrentRoomIndex;

// Asks the main loop to stop at its next turn (the quit message of the main window).
void Run_PostQuit();

// The exit code the process ends with; the unhandled-exception report sets it first. A failure
// makes it 1 unless a code was set already.
void Run_SetExitCode(int32_t code);
int32_t Run_GetExitCode();
void Run_SetFailureExitCode();

// Ends the process with the code. Every place that ends the process on purpose goes through
// here. On the main thread inside a run (and whenever the test driver asks for it) it throws a
// RunExitRequest, which the run's entry catches: the game is torn down, runs no more of its
// code, and the entry returns the code. Elsewhere the log is flushed and the process exits at
// once, its at-exit handlers handing back the display and audio devices.
[[noreturn]] void Run_ExitProcess(int32_t code);
struct RunExitRequest {
    int32_t code;
};
// The run's entry marks the span in which it catches exit requests. The test driver's runs
// unwind from every thread (anyThread) rather than from the main thread alone.
void Run_SetInsideRun(bool inside, bool anyThread = false);

// Asks the main loop to go to the room after the frame.
void Run_RoomGoto(int32_t roomIndex);

struct RefString;

// Engine-wide state of the game that game code reads and writes through built-in variables.
// Run_InitEngineGlobals gives it the start values; the game data file's header then sets the
// game's id, names and debug setting. Main thread only.
extern int32_t Score;
extern int32_t Lives;
extern double Health;
extern bool ShowScore;
extern bool ShowLives;
extern bool ShowHealth;
extern bool ShowScoreSetByGame;  // the game wrote show_score (kept by saved games)
extern RefString* CaptionScore;
extern RefString* CaptionLives;
extern RefString* CaptionHealth;
extern int32_t TransitionKind;
extern int32_t CursorSprite;
extern int32_t GameId;
extern bool GameDebugDisabled;   // the header marks the game as built without debugging
extern RefString* GameDisplayName;
extern RefString* GameProjectName;
extern int32_t FontTexturePageSize;
extern bool ArgumentRelative;    // relative flag of the running action
extern int32_t Run_Fps;          // frames completed in the last whole second
extern double Run_FpsReal;       // 1e6 / microseconds of the last frame's work
extern int64_t Run_DeltaTime;    // microseconds between the last two frames
extern int32_t AsyncLoadMap;     // ds_map of the running asynchronous event, -1 outside one
extern int32_t EventDataMap;     // ds_map of the running sequence/gesture/skeleton event, -1 outside one

// The game's names as its header gives them: the display name replaces "Made with Morrowbox"
// only when the header has one. Null leaves a name as it is.
void Run_SetGameNames(const char* displayName, const char* projectName);

// Start values of the engine state above (strings included); called before the built-in
// variables are registered. Run_FreeEngineGlobals drops the strings at teardown.
void Run_InitEngineGlobals();
void Run_FreeEngineGlobals();
