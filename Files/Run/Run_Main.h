// The main loop's services to the rest of the runner: one frame of the running game, the phases
// it is made of, the frame step with its event passes, and the pending instance lists that the
// frame applies between phases. Main thread only, unless a function says otherwise.
#pragma once

#include <cstdint>

#include "Files/Run/World/Run_Game.h"

class CInstance;
class MainWindowListener;

// --- Run state -------------------------------------------------------------------------------

// 1 while the game runs, 0 once it stopped (quit message, game end, failed load). The game-load
// step raises it; the frame's room change and the quit message lower it.
uint8_t Run_GetRunState();
void Run_SetRunState(uint8_t state);
// Set when another game is to follow this one in the same process.
void Run_SetGameChange(bool pending);
bool Run_GetGameChange();
// What the main window's events ask of the run: the quit message lowers the run state, the loss
// of the focus raises a pause event. Start-up hands it to the window.
MainWindowListener* Run_WindowListener();

// --- Frame -----------------------------------------------------------------------------------

// One frame: pacing, then the frame's work, then the pending room change. Returns the frame
// timer's frames per second (60 when the frame ended early); callers may ignore it.
int32_t Run_Frame();
// The frame body: frame start, input, step, draw and collector (or the installed frame hook).
void DoAStep();

// The frame's phases, in the order DoAStep runs them; the rollback glue calls them one by one.
void Run_FrameStart();
void Run_IOUpdate();
void Run_Update();
void Run_Draw();
void Run_GarbageCollect();
// Acts on RoomChangeCode; true when the run must stop (game end, error).
bool Run_ApplyRoomChange();

// Spends up to `budgetMicros` finishing deferred frees; returns what is left of the budget.
int64_t Run_IdleFree(int64_t budgetMicros);

// Wallpaper mode: whether the main window is wholly covered by other windows.
bool Run_IsCovered();

// Resets the frame clock so that the first frame neither waits nor sees a long delta_time: the
// last step time and the work start become now and the frames-per-second count restarts.
void Run_ResetFrameClock();
// The game-load step's entry into the main loop: the clock reset and the banner on the run log.
void Run_EnterMainLoop();
// Starts the game when it is not running, then enters the main loop as the game-load step does.
void Run_StartAndEnterMainLoop();

// While set, frames do no game work and only serve the debugger link.
void Run_SetDebuggerWait(bool waiting);
// One frame body for a game that waits for the debugger; the second only while it waits.
void Run_StepOnce();
void Run_StepWhileWaiting();

// --- Pacing ----------------------------------------------------------------------------------

// Frame pacing as a whole; off when something else (a frame timer, the debugger) paces frames.
void Run_SetFramePacing(bool on);
bool Run_GetFramePacing();
// The refresh rate the present measured, and the frame rate last used for pacing (60 without a
// target rate). The timing method, vsync and the swap interval live with the game's state.
void Run_SetDisplayRefreshRate(float hz);
int32_t Run_GetPacingFrameRate();
// The wait (microseconds) that the last paced frame asked for, before any of it was spent.
int64_t Run_GetLastFrameWait();


// The running total of frame-start deltas (microseconds) since the time sources last took it;
// taking it starts the total again.
int64_t Run_TakeFrameTimeTotal();

// --- Rollback glue ---------------------------------------------------------------------------

using RunFrameHook = void (*)(uint8_t* frameRan);
struct RollbackRunPhases;
// The frame's phases as a rollback game runs them, and the installation of its frame step.
RollbackRunPhases Run_RollbackPhases();
void Run_SetFrameHook(RunFrameHook hook);
uint8_t* Run_GetFrameRanFlag();
void Run_SetRollbackReplay(bool replay);
bool Run_GetRollbackReplay();

// --- Frame step ------------------------------------------------------------------------------

// The event passes of the frame step.
void HandleStep(int32_t subtype);     // 0 step, 1 begin step, 2 end step
void HandleAlarm();
void HandleTimelines();
void HandleOther();
// Motion of every active instance; true when the room's physics world was stepped instead.
bool HandleInstanceMovement(bool anyPath);

// The per-step image advance of an instance; Animation End when the image index wraps.
void Run_AdvanceAnimation(CInstance* instance);


// Asks the next step to send the instances the resize event.
void Run_NotifyResize();
