#include "Files/Run/Run_Main.h"
#include "Files/Base/RealToInt.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/SaveGame/SaveGame_Main.h"

#include "Files/Graphics/Graphics_TextureLoad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Overlay/DebugViews.h"
#include "Files/Debug/Overlay/Overlay_Driver.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Function/Function_AudioStreams.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sound/Audio_DebugViews.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Groups/Audio_Groups.h"
#include "Files/Sound/Structs/AudioStructs_Engine.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Video.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Win32/Win32_MainWindow.h"
#include "Host/Signals/Host_Signals.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Platform/JobManager.h"
#include "Platform/Thread.h"

namespace {

// The two running totals of frame-start deltas (microseconds) that the time sources take.
int64_t s_frameTimeTotal[2] = {0, 0};

uint8_t s_runState = 0;
bool s_gameChange = false;

// Microseconds of each frame that go to finishing freed objects whatever the frame's wait.
constexpr int64_t kIdleFreeEveryFrame = 1000;

// Frame clock, in microseconds of Timing_Time.
int64_t s_frameStart = 0;
int64_t s_previousFrameStart = 0;
int64_t s_workStart = 0;
int64_t s_secondStart = 0;
int32_t s_framesThisSecond = 0;
int64_t s_lastStepTime = 0;

// Pacing.
bool s_framePacing = true;
float s_refreshRate = 0.0f;
int32_t s_pacingFrameRate = 60;
int64_t s_lastFrameWait = 0;

// Pause events of the operating system: asked for since the last frame, and registered.
bool s_pauseEventRequested = false;

int64_t s_drawCounter = 0;

RunFrameHook s_frameHook = nullptr;
uint8_t s_frameRan = 0;
bool s_rollbackReplay = false;

void StartGraphicsFrame() {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_Start_Frame);
    Graphics_StartFrame();
    DebugOverlay_BeginFrame();
}

// The debug views of areas above the overlay, which it draws over every frame while switched on.
constexpr DebugOverlayView kDebugViews[] = {{kAudioDebugSyncText, &Audio_DrawSyncDebugView}};

void EndGraphicsFrame(bool present) {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_End_Frame);
    DebugOverlay_FinishFrame(kDebugViews, static_cast<int32_t>(std::size(kDebugViews)));
    Graphics_EndFrame(present);
}

// The vertical-blank wait paces the frame instead of a sleep when the display refreshes a whole
// number of times (at most 4) per game frame. Returns the wait that is left for sleeping.
int64_t ChooseVBlankPacing(int64_t wait, int32_t rate, bool targetSet) {
    Run_SetSwapInterval(Run_GetVsync() ? 1 : 0);
    if (!targetSet || rate <= 0) return wait;
    const float r = s_refreshRate / static_cast<float>(rate);
    const float low = std::floor(r);
    const float n = (r - low) > (low + 1.0f - r) ? low + 1.0f : low;
    // An unknown refresh rate (0, as on a headless display) gives n = 0: that must not switch
    // the frame's pacing off altogether.
    if (n >= 1.0f && std::fabs(r - n) < 0.1f && n < 5.0f) {
        Run_SetSwapInterval(std::max(Run_GetSwapInterval(), static_cast<int32_t>(n)));
        return 0;
    }
    return wait;
}

void UpdateFpsCount(int64_t now) {
    s_secondStart = std::min(s_secondStart, now);
    if (now / 1000000 > s_secondStart / 1000000) {
        Run_Fps = s_framesThisSecond;
        s_framesThisSecond = 0;
        s_secondStart = now;
    }
    ++s_framesThisSecond;
}

// The frame's work between the graphics frame's start and the room change. Exceptions of game
// code that escape it are reported as unhandled, which ends the run.
void RunFrameWork() {
    GRWindowState& state = GR_Window_State();
    if (!DebuggerState.waiting) {
        // The countdown collapses several window changes into one display reset; the frame of
        // the reset presents nothing.
        const bool reset = state.pendingChange == 1;
        if (state.pendingChange > 1) {
            --state.pendingChange;
            Graphics_ApplyWindowSize();
        } else if (reset) {
            Graphics_ResetDisplayBuffers();
        }
        StartGraphicsFrame();
        {
            const bool profiled = g_ProfilerActive;
            if (profiled) Profiler::BeginStep();
            DoAStep();
            if (profiled) Profiler::EndStep();
        }
        const bool present = RoomChangeCode < 0;
        EndGraphicsFrame(present);
        if (reset) state.pendingChange = 0;
        if (s_gameChange) RoomChangeCode = kRoomChange_EndAfterError;
        if (Run_ApplyRoomChange()) return;
    }
    Run_SetFramesRun(Run_GetFramesRun() + 1);
}

// The quit message ends the run; the loss of the focus asks for a pause event.
class WindowListener final : public MainWindowListener {
public:
    void QuitReceived() override { s_runState = 0; }
    void FocusLost() override { s_pauseEventRequested = true; }
};
WindowListener s_windowListener;

}  // namespace

uint8_t Run_GetRunState() { return s_runState; }
void Run_SetRunState(uint8_t state) { s_runState = state; }
void Run_SetGameChange(bool pending) { s_gameChange = pending; }
bool Run_GetGameChange() { return s_gameChange; }
MainWindowListener* Run_WindowListener() { return &s_windowListener; }


int64_t Run_TakeFrameTimeTotal() {
    const int64_t total = s_frameTimeTotal[0];
    s_frameTimeTotal[0] = s_frameTimeTotal[1] = 0;
    return total;
}

int32_t Run_Frame() {
    Scratch_Reset();
    Profiler::StartFrame();
    // Every way out of the frame ends the profiler's frame.
    struct EndProfile {
        ~EndProfile() { Profiler::EndFrame(); }
    } endProfile;

    // Frame start and the running totals that the time sources take.
    const int64_t now = Timing_Time();
    s_frameStart = now;
    s_workStart = std::min(s_workStart, now);
    const int64_t delta = now - s_previousFrameStart;
    s_previousFrameStart = now;
    s_frameTimeTotal[0] += delta;
    s_frameTimeTotal[1] += delta;

    FrameTimer_Tick();
    const bool targetSet = FrameTimer_GetTargetFPS() > 0.0;
    const int32_t rate = targetSet ? Real_ToIntSaturated<int32_t>(FrameTimer_GetFPS()) : 60;
    s_pacingFrameRate = rate;

    // The profiler's own time of the last frame is no work of the game's.
    const int64_t elapsed = s_frameStart - s_workStart -
                            (g_ProfilerActive ? static_cast<int64_t>(Profiler::PreviousOverhead()) : 0);
    int64_t wait = 0;
    if (targetSet) {
        // Single precision on purpose: the frame waits the same as on every other build.
        float w = 1000000.0f / static_cast<float>(rate) - static_cast<float>(elapsed);
        w = std::min(std::max(w, 0.0f), 1000000.0f);
        wait = static_cast<int64_t>(w);
    }
    s_lastFrameWait = wait;

    // A runner handed a block that suppresses vsync waits for no vertical blank.
    if (SharedRunnerBlock_Get().vsyncSuppressed != 0 && Run_GetTimingMethod() == kTimingMethod_VBlank) {
        Run_SetTimingMethod(kTimingMethod_Sleep);
        Run_SetVsync(false);
    }
    const int32_t timingMethod = Run_GetTimingMethod();
    if (s_framePacing && timingMethod != kTimingMethod_None) {
        if (timingMethod == kTimingMethod_VBlank) {
            wait = ChooseVBlankPacing(wait, rate, targetSet);
        } else {
            Run_SetSwapInterval(Run_GetVsync() ? 1 : 0);
        }
        const ProfileScope profiled(PROFILE_SECTION, PROFILE_RoomSpeedSync);
        const DebugTimingScope timed(kTimingWait, "TimingWait");
        wait = JobManager::RunMainThreadJobs(wait);
        if (wait > 0) wait = Run_IdleFree(wait);
        Timing_Sleep(wait, true, Win32_PumpMessages);
    } else {
        // Unpaced frames have no wait to spend: the queued main-thread jobs still get one turn
        // a frame, so that they cannot starve.
        Run_SetSwapInterval(Run_GetVsync() ? 1 : 0);
        JobManager::RunMainThreadJobs(0);
    }

    if (Run_GetRunState() == 0) return 60;

    const int64_t workStart = Timing_Time();
    s_workStart = workStart;
    UpdateFpsCount(workStart);

    // While the debugger holds the game, no game frame runs; the link is served all the same.
    if (!DebuggerState.paused) {
        try {
            RunFrameWork();
        } catch (const XQQELException& exception) {
            VM_ReportUnhandledException(&exception.Value());
        }
    }
    Debug_Tick();
    // The rate of the overlay's "Total" bar, which spans the graphics frame; a frame that drew
    // nothing has the rate its work alone would allow (a clock that did not move counts as 1 us).
    float overlayRate = 0.0f;
    if (DebugOverlay_TakeFrameRate(&overlayRate))
        Run_FpsReal = overlayRate;
    else
        Run_FpsReal = 1000000.0 / static_cast<double>(std::max<int64_t>(Timing_Time() - workStart, 1));
    if (Run_GetRunState() == 0) return 60;
    return Real_ToIntSaturated<int32_t>(FrameTimer_GetFPS());
}

void DoAStep() {
    if (s_frameHook != nullptr) {
        s_frameHook(&s_frameRan);
        return;
    }
    Run_FrameStart();
    // A queued saved game is loaded before the frame does anything else, never inside an event.
    GameLoad_Perform();
    TextureLoadManager::Update();
    {
        const DebugTimingScope timed(kTimingIO, "IO&Tilo");
        Run_IOUpdate();
    }
    IO_SetOverlayCapture(DebugOverlay_WantsKeyboard(), DebugOverlay_WantsMouse());
    // A game set to pause while it is in the background stands still until the window is
    // active again.
    if (GameData_Loaded().options.pauseWhenInactive && !IO_IsWindowActive()) return;
    {
        const DebugTimingScope timed(kTimingUpdate, "Update");
        Run_Update();
    }
    // Buttons pressed in the last overlay frame call their functions now, outside any drawing.
    DebugView_DrainCalls();
    AudioInterface_ProcessEvents();
    Audio_GroupsFrame();
    AudioStructs_Frame();
    EffectsManager::Step();
    AudioStreams_PostEvents();
    {
        const DebugTimingScope timed(kTimingDraw, "Draw");
        Run_Draw();
    }
    const DebugTimingScope timed(kTimingGC, "Garbage Collector");
    Run_GarbageCollect();
}

void Run_FrameStart() {
    const int64_t now = Timing_Time();
    Run_DeltaTime = now - s_lastStepTime;
    s_lastStepTime = now;
}

void Run_IOUpdate() {
    IO_Update();
    if (s_pauseEventRequested) {
        MainLogConsole.Output("Pause event has been registered for this frame\n");
        GR_Window_State().pausedThisFrame = true;
        s_pauseEventRequested = false;
    } else if (GR_Window_State().pausedThisFrame) {
        MainLogConsole.Output("Pause event has been unregistered\n");
        GR_Window_State().pausedThisFrame = false;
    }
}

void Run_Draw() {
    // The video player closes and releases a finished video in the draw phase of every frame,
    // room change or not, so "video_end" is never held back.
    Video_Update();
    if (RoomChangeCode != kRoomChange_None) return;
    Room_RemoveMarkedInstances(false);
    if (Run_GetDrawEnabled() && Run_Room != nullptr && GR_D3D_IsInitialised()) DrawRoom();
    UpdateActiveLists();
    ++s_drawCounter;
}

void Run_GarbageCollect() {
    if (RoomChangeCode != kRoomChange_None) return;
    GC_Collect(-1);
    // Freed objects waiting for the main thread get a slice of every frame, not only of the
    // paced frames that have time to spare, so that a game whose frames never wait does not
    // hoard them.
    Run_IdleFree(kIdleFreeEveryFrame);
}

bool Run_ApplyRoomChange() {
    const int32_t code = RoomChangeCode;
    if (code == kRoomChange_None) return false;
    if (code == kRoomChange_EndGame || code == kRoomChange_EndAfterError) {
        Run_SetRunState(0);
        return true;
    }
    if (code == kRoomChange_Restart) {
        Run_EndGame();
        Debug_GameRestarted();
        // The ending cleared the loaded mark; the same game's code starts again, and its structs
        // are disposed as before the restart.
        ValueModel_SetGameLoaded(true);
        if (!Run_Start()) {
            // No room could be entered: the start has already asked for the end of the run.
            if (RoomChangeCode == kRoomChange_None) RoomChangeCode = kRoomChange_EndAfterError;
            Run_SetRunState(0);
            return true;
        }
        return false;
    }
    if (code >= 0) {
        SwitchRoom(code);
        return false;
    }
    // A code the runner does not know ends nothing; it is dropped so the next frame runs.
    MainLogConsole.Output("Unknown room change %d ignored\n", code);
    RoomChangeCode = kRoomChange_None;
    return false;
}

int64_t Run_IdleFree(int64_t budgetMicros) {
    const int64_t start = Timing_Time();
    // The deferred lists belong to the freeing thread while a batch is out.
    const bool batchOut = g_GC.batchesCompleted.load(std::memory_order_acquire) <
                          g_GC.batchesSubmitted.load(std::memory_order_acquire);
    if (!batchOut) {
        bool any = g_ManagedHeap.decRefs.valueCount > 0 || g_ManagedHeap.decRefs.cellHead != nullptr;
        for (int kind = 0; kind < OBJECT_KIND_COUNT && !any; ++kind) any = g_ManagedHeap.deferredList[kind] != nullptr;
        if (any) GC_FinishDeferredFreesWithin(budgetMicros);
    }
    const int64_t left = start + budgetMicros - Timing_Time();
    return left > 0 ? left : 0;
}

bool Run_IsCovered() {
    // The desktop gives no reliable way to learn whether other windows cover ours.
    return false;
}

void Run_ResetFrameClock() {
    const int64_t now = Timing_Time();
    s_lastStepTime = now;
    s_workStart = now;
    s_previousFrameStart = now;
    s_secondStart = now;
    s_framesThisSecond = 0;
    s_frameTimeTotal[0] = s_frameTimeTotal[1] = 0;
}

void Run_EnterMainLoop() {
    Run_ResetFrameClock();
    SecondLogConsole.Output("**********************************.\n");
    SecondLogConsole.Output("Entering main loop.\n");
    SecondLogConsole.Output("**********************************.\n");
}

void Run_StartAndEnterMainLoop() {
    if (Run_GetRunState() == 0) {
        Run_SetRunState(1);
        if (!Run_Start()) Run_SetRunState(0);
    }
    Run_SetDebuggerWait(false);
    Run_ResetFrameClock();
    Win32_PumpMessages();
    Run_EnterMainLoop();
}

void Run_SetDebuggerWait(bool waiting) { DebuggerState.waiting = waiting; }

void Run_StepOnce() {
    Win32_PumpMessages();
    DoAStep();
    if (RoomChangeCode == kRoomChange_None) {
        EndGraphicsFrame(true);
        StartGraphicsFrame();
    }
    if (!Run_ApplyRoomChange()) Win32_PumpMessages();
}

void Run_StepWhileWaiting() {
    if (Run_GetRunState() == 1 && DebuggerState.waiting) Run_StepOnce();
}

void Run_SetFramePacing(bool on) { s_framePacing = on; }
bool Run_GetFramePacing() { return s_framePacing; }
void Run_SetDisplayRefreshRate(float hz) { s_refreshRate = hz; }
int32_t Run_GetPacingFrameRate() { return s_pacingFrameRate; }
int64_t Run_GetLastFrameWait() { return s_lastFrameWait; }

void Run_SetFrameHook(RunFrameHook hook) { s_frameHook = hook; }

RollbackRunPhases Run_RollbackPhases() {
    RollbackRunPhases phases;
    phases.beginFrame = [] {
        Run_FrameStart();
        TextureLoadManager::Update();
    };
    phases.ioUpdate = Run_IOUpdate;
    phases.update = Run_Update;
    // What the runner's own frame does between its update and its draw goes with the draw: it is
    // no part of the simulation and a rollback never runs it again.
    phases.draw = [] {
        AudioInterface_ProcessEvents();
        Audio_GroupsFrame();
        AudioStructs_Frame();
        EffectsManager::Step();
        AudioStreams_PostEvents();
        Run_Draw();
    };
    phases.collectGarbage = Run_GarbageCollect;
    phases.applyRoomChange = Run_ApplyRoomChange;
    phases.switchRoomNow = SwitchRoom;
    phases.parameters = File_GetParameters;
    phases.installFrameStep = [](bool on) {
        const RunFrameHook step = [](uint8_t*) { RollbackFrameStep(); };
        Run_SetFrameHook(on ? step : nullptr);
    };
    return phases;
}
uint8_t* Run_GetFrameRanFlag() { return &s_frameRan; }
void Run_SetRollbackReplay(bool replay) { s_rollbackReplay = replay; }
bool Run_GetRollbackReplay() { return s_rollbackReplay; }
