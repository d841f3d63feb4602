/*
 * Keeps the state that the parts of a run share: the pending room change, the exit code, score and
 * caption values, timing and drawing switches, and the rollback frames. Most functions only store
 * or return a value, and the code that polls it acts on it later, as Run_Update does with
 * RoomChangeCode. Run_InitEngineGlobals puts the defaults in place, so game names must be set
 * after it, and Run_FreeEngineGlobals releases the strings.
 */
#include "Files/Run/World/Run_Game.h"

#include "Files/Code/Values/RValue.h"
#include "Host/Window/Host_Window.h"

#include "Platform/Thread.h"

#include <cstdio>
#include <cstdlib>

// Holds a room index from Run_RoomGoto or a kRoomChange code. Run_Update reads it between phases,
// so the last request made within a phase wins.
int32_t RoomChangeCode = kRoomChange_None;
int32_t CurrentRoomIndex = -1;

void Run_PostQuit() {
    // Before the main window exists there is no queue to post to; the room change alone then
    // ends the game.
    Host_Window().PostQuit();
}

namespace {
int32_t s_exitCode = 0;
bool s_insideRun = false;
bool s_anyThread = false;
}  // namespace

void Run_SetExitCode(int32_t code) { s_exitCode = code; }
int32_t Run_GetExitCode() { return s_exitCode; }
// Keeps a failure code that is already set: 3 stays 3, and only 0 becomes 1.
void Run_SetFailureExitCode() {
    if (s_exitCode == 0) s_exitCode = 1;
}

void Run_SetInsideRun(bool inside, bool anyThread) {
    s_insideRun = inside;
    // Leaving the run clears this flag too, whatever anyThread says.
    s_anyThread = inside && anyThread;
}

void Run_ExitProcess(int32_t code) {
    s_exitCode = code;
    // Ending here would drop the global tables with everything they hold still allocated.
    if (s_anyThread || (s_insideRun && Thread_IsMain())) throw RunExitRequest{code};
    std::fflush(nullptr);
    std::exit(code);
}

int32_t Score = 0;
int32_t Lives = -1;
double Health = 100.0;
bool ShowScore = true;
bool ShowLives = false;
bool ShowHealth = false;
bool ShowScoreSetByGame = false;
RefString* CaptionScore = nullptr;
RefString* CaptionLives = nullptr;
RefString* CaptionHealth = nullptr;
int32_t TransitionKind = 0;
int32_t CursorSprite = -1;
int32_t GameId = 0;
RefString* GameDisplayName = nullptr;
RefString* GameProjectName = nullptr;
int32_t FontTexturePageSize = 1024;
bool ArgumentRelative = false;
int32_t Run_Fps = 0;
double Run_FpsReal = 0.0;
int64_t Run_DeltaTime = 0;
int32_t AsyncLoadMap = -1;
int32_t EventDataMap = -1;

void Run_RoomGoto(int32_t roomIndex) { RoomChangeCode = roomIndex; }

namespace {
void ReplaceString(RefString** slot, const char* text) {
    // The old string is released before the new one is created, so text must not point into it.
    RefString_ReleaseIfAny(*slot);
    *slot = text != nullptr ? RefString_Create(text) : nullptr;
}
}  // namespace

void Run_SetGameNames(const char* displayName, const char* projectName) {
    // An empty display name keeps the current one, while an empty project name is stored.
    if (displayName != nullptr && displayName[0] != '\0') ReplaceString(&GameDisplayName, displayName);
    if (projectName != nullptr) ReplaceString(&GameProjectName, projectName);
}

namespace {
std::string& GameConfig() {
    // Built on first use, so it exists whatever order the global objects are initialised in.
    static std::string name = "Default";
    return name;
}
}  // namespace

void Run_SetGameConfig(const std::string& configName) { GameConfig() = configName.empty() ? "Default" : configName; }
const std::string& Run_GameConfig() { return GameConfig(); }

void Run_InitEngineGlobals() {
    Score = 0;
    Lives = -1;
    Health = 100.0;
    ShowScore = true;
    ShowLives = false;
    ShowHealth = false;
    ShowScoreSetByGame = false;
    ReplaceString(&CaptionScore, "Score: '");
    ReplaceString(&CaptionLives, "Lives: ");
    ReplaceString(&CaptionHealth, "Health: ");
    TransitionKind = 0;
    CursorSprite = -1;
    GameId = 0;
    ReplaceString(&GameDisplayName, "Made with Morrowbox");
    ReplaceString(&GameProjectName, "");
    FontTexturePageSize = 1024;
    ArgumentRelative = false;
    Run_FpsReal = 0.0;
    AsyncLoadMap = -1;
    EventDataMap = -1;
    Run_SetDrawEnabled(true);
}

void Run_FreeEngineGlobals() {
    // The slots end up null, so a later Run_InitEngineGlobals can fill them again.
    for (RefString** s : {&CaptionScore, &CaptionLives, &CaptionHealth, &GameDisplayName, &GameProjectName})
        ReplaceString(s, nullptr);
}

namespace {
int64_t s_stepCounter = 0;
int64_t s_framesRun = 0;
bool s_drawEnabled = true;
int32_t s_timingMethod = kTimingMethod_Sleep;
bool s_vsync = false;
int32_t s_swapInterval = 0;
int64_t s_rollbackFrame = 0;
int64_t s_rollbackConfirmedFrame = 0;
RollbackWorldState s_rollbackWorld;
RunMessagePump s_messagePump = nullptr;
}  // namespace

int64_t Run_GetStepCounter() { return s_stepCounter; }
// Returns the number, then moves on: a pass that gets 5 leaves the counter at 6, so a createStep
// of 6 taken from it during the pass fails the test createStep <= 5.
int64_t Run_TakePassNumber() { return s_stepCounter++; }
int64_t Run_GetFramesRun() { return s_framesRun; }
void Run_SetFramesRun(int64_t frames) { s_framesRun = frames; }
void Run_SetDrawEnabled(bool on) { s_drawEnabled = on; }
bool Run_GetDrawEnabled() { return s_drawEnabled; }

void Run_SetTimingMethod(int32_t method) { s_timingMethod = method; }
int32_t Run_GetTimingMethod() { return s_timingMethod; }
void Run_SetVsync(bool on) { s_vsync = on; }
bool Run_GetVsync() { return s_vsync; }
void Run_SetSwapInterval(int32_t interval) { s_swapInterval = interval; }
int32_t Run_GetSwapInterval() { return s_swapInterval; }

void Run_SetRollbackFrame(int64_t frame) { s_rollbackFrame = frame; }
int64_t Run_GetRollbackFrame() { return s_rollbackFrame; }
void Run_SetRollbackConfirmedFrame(int64_t frame) { s_rollbackConfirmedFrame = frame; }
int64_t Run_GetRollbackConfirmedFrame() { return s_rollbackConfirmedFrame; }
RollbackWorldState& Run_RollbackWorld() { return s_rollbackWorld; }

void Run_SetMessagePump(RunMessagePump pump) { s_messagePump = pump; }
void Run_PumpMessages() {
    if (s_messagePump != nullptr) s_messagePump();
}
