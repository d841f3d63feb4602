// State of the running game that the main loop acts on between frames and that the world and
// the built-ins read or ask for: the pending room change, the engine values that game code
// names, the frame's counters and pacing settings, the one way out of the process, and the
// main window's message pump that the run hands down. It sits below every other world area.
#pragma once

#include <string>

#include <cstdint>

#include "Files/Variable/Interpreter/Variable_Managed.h"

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
// The configuration the game was built with, as its header records it ("Default" when it names
// none), for os_get_config.
void Run_SetGameConfig(const std::string& configName);
const std::string& Run_GameConfig();

// Start values of the engine state above (strings included) and the draw-event switch; called
// before the built-in variables are registered. Run_FreeEngineGlobals drops the strings at
// teardown.
void Run_InitEngineGlobals();
void Run_FreeEngineGlobals();

// --- Counters of the frame ------------------------------------------------------------------

// The global step counter. Every event pass takes its value as the pass number and increments it;
// an instance made while the pass runs has a creation step above that number and is skipped.
int64_t Run_GetStepCounter();
int64_t Run_TakePassNumber();

// Frames that ran their work to the end (the buffer lock released); tests move it on.
int64_t Run_GetFramesRun();
void Run_SetFramesRun(int64_t frames);

// The draw-event switch: while it is clear, frames skip drawing the room (set again when a game
// starts).
void Run_SetDrawEnabled(bool on);
bool Run_GetDrawEnabled();

// --- Pacing settings ------------------------------------------------------------------------

// How the frame waits for its turn: 0 sleeping, 1 the display's vertical blank, 2 not at all.
constexpr int32_t kTimingMethod_Sleep = 0;
constexpr int32_t kTimingMethod_VBlank = 1;
constexpr int32_t kTimingMethod_None = 2;
void Run_SetTimingMethod(int32_t method);
int32_t Run_GetTimingMethod();
// Vertical-blank pacing: vsync, and the swap interval that the frame's pacing chose for the
// present.
void Run_SetVsync(bool on);
bool Run_GetVsync();
void Run_SetSwapInterval(int32_t interval);
int32_t Run_GetSwapInterval();

// --- Rollback frames ------------------------------------------------------------------------

// The frame the rollback session runs and the last frame every player confirmed: instances
// removed on a timer go once their step is below the confirmed frame.
void Run_SetRollbackFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
void Run_SetRollbackConfirmedFrame(int64_t frame);
int64_t Run_GetRollbackConfirmedFrame();

// What a rollback game asks of the world while it exists. Managed instances (of objects marked
// managed) are the rolled-back world: while the guard is raised (drawing, and the frames before
// the game runs) game code may not create, destroy or write them, since no rollback could undo
// it. The game-active switch and the guard are the interpreter's (Variable_Managed.h), which
// checks every variable write.
struct RollbackWorldState {
    bool deferredDestroy = false;  // destroyed managed instances wait for their frame to be confirmed
};
RollbackWorldState& Run_RollbackWorld();
// Raises the guard with a reason for the scope; the reason before comes back with it.
class ManagedChangeGuardScope {
public:
    explicit ManagedChangeGuardScope(const char* reason) : m_reason(ManagedChange_Raise(reason)) {}
    ~ManagedChangeGuardScope() { ManagedChange_Lower(m_reason); }
    ManagedChangeGuardScope(const ManagedChangeGuardScope&) = delete;
    ManagedChangeGuardScope& operator=(const ManagedChangeGuardScope&) = delete;

private:
    const char* m_reason;
};
// The message of a refused destruction of a managed instance.
constexpr const char* kManagedDestroyRefused =
    "Unable to destroy managed object during draw or destroy event and before the rollback start event.";

// --- The main window's message pump ---------------------------------------------------------

// Takes every pending event of the main window to the window procedure, which lives with the
// run: start-up hands it down (Runner_HandDownServices). Without one, events wait.
using RunMessagePump = void (*)();
void Run_SetMessagePump(RunMessagePump pump);
void Run_PumpMessages();
