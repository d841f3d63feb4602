/*
 * Keeps the engine-wide values that game code and the main loop share, and ends the process. A
 * room change is only recorded in RoomChangeCode; Run_ApplyRoomChange acts on it after the frame's
 * work. The caption and name globals own their strings and change them through ReplaceString, so
 * Run_InitEngineGlobals can run again over values already set.
 */
#include "Files/Run/Run_Game.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Run/Run_Main.h"

#include "Host/Window/Host_Window.h"

#include "Platform/Thread.h"

#include <cstdio>
#include <cstdlib>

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
void Run_SetFailureExitCode() {
    // A code set earlier wins: 3 stays 3, while 0 becomes 1.
    if (s_exitCode == 0) s_exitCode = 1;
}

void Run_SetInsideRun(bool inside, bool anyThread) {
    s_insideRun = inside;
    // Leaving the run clears both flags whatever anyThread says, so a later exit does not throw
    // where nothing catches it.
    s_anyThread = inside && anyThread;
}

void Run_ExitProcess(int32_t code) {
    s_exitCode = code;
    // Ending here would drop the global tables with everything they hold still allocated.
    if (s_anyThread || (s_insideRun && Thread_IsMain())) throw RunExitRequest{code};
    // Buffered output is written out before the at-exit handlers run.
    std::fflush(nullptr);
    std::exit(code);
}

#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Room/Room_Main.h"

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
bool GameDebugDisabled = false;
RefString* GameDisplayName = nullptr;
RefString* GameProjectName = nullptr;
int32_t FontTexturePageSize = 1024;
bool ArgumentRelative = false;
int32_t Run_Fps = 0;
double Run_FpsReal = 0.0;
int64_t Run_DeltaTime = 0;
int32_t AsyncLoadMap = -1;
int32_t EventDataMap = -1;

// The last call in a frame wins. A negative index would be read as a code: -100 ends the game.
void Run_RoomGoto(int32_t roomIndex) { RoomChangeCode = roomIndex; }

namespace {
void ReplaceString(RefString** slot, const char* text) {
    // The old string goes first, so text must not point into it. Null text leaves the slot null.
    RefString_ReleaseIfAny(*slot);
    *slot = text != nullptr ? RefString_Create(text) : nullptr;
}
}  // namespace

void Run_SetGameNames(const char* displayName, const char* projectName) {
    // An empty display name keeps the current one, but an empty project name is stored.
    if (displayName != nullptr && displayName[0] != '\0') ReplaceString(&GameDisplayName, displayName);
    if (projectName != nullptr) ReplaceString(&GameProjectName, projectName);
}

// RoomChangeCode, CurrentRoomIndex, Run_Fps and Run_DeltaTime are not reset here.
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
    ViewCurrent = 0;
    GameId = 0;
    GameDebugDisabled = false;
    ReplaceString(&GameDisplayName, "Made with Morrowbox");
    ReplaceString(&GameProjectName, "");
    FontTexturePageSize = 1024;
    ArgumentRelative = false;
    Run_FpsReal = 0.0;
    AsyncLoadMap = -1;
    EventDataMap = -1;
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
    RoomDraw_Reset();
    LayerScript_Reset();
    Run_SetDrawEnabled(true);
}

void Run_FreeEngineGlobals() {
    // The slots end up null, so a second call finds nothing to release.
    for (RefString** s : {&CaptionScore, &CaptionLives, &CaptionHealth, &GameDisplayName, &GameProjectName})
        ReplaceString(s, nullptr);
}
