// The runner's life from process entry to exit: the pass loop that plays one game after another,
// engine initialisation, the start-up sequence, the game-load step, the end-of-run steps and the
// teardown, and the registration of every built-in family. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// The whole run: parses the arguments, plays the game (and any game chained with "-exit") and
// returns the exit code. Nothing here ends the process, so tests may call it again and again.
int32_t Runner_Main(int argc, const char* const* argv);

// Run state: 1 while the game runs, 0 once it stopped (quit message, game end, failed load).
// The game-load step raises it; the frame's room change and the quit message lower it.
uint8_t Runner_GetRunState();
void Runner_SetRunState(uint8_t state);
// Set when the main window was asked to close.
bool Runner_QuitReceived();
void Runner_SetQuitReceived(bool received);
// Set when another game is to follow this one in the same process.
void Runner_SetGameChange(bool pending);
bool Runner_GetGameChange();

struct GameImage;

// The steps of one pass, in the order Runner_Main runs them. The pass's game data image is read
// by the start-up, read again by the game-load step and freed by the teardown.
// Hands the lower floors the services of the higher ones they call (the world's instances for the
// interpreter, the run's exit, the built-in variable families); the engine's initialisation does
// it first, and a test that drives the lower floors alone does it itself.
void Runner_HandDownServices();
bool Runner_Init();
void Runner_StartUp(GameImage& image);
bool Runner_LoadAndStartGame(GameImage& image);
void Runner_EndIO();
void Runner_Teardown(GameImage& image);
// Whether the start-up sequence got as far as a loaded image and a linked game. Runner_StartUp
// stops early when it could not (and sets a non-zero exit code).
bool Runner_StartUpSucceeded();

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

// Seeds the C random generator and the game's random generator at the game-load step. By
// default from the clock; a fixed seed makes runs repeatable.
void Runner_SetFixedSeed(bool fixed, uint32_t seed);
