// Session control: the frame step that runs while a rollback game exists, the frame advance that
// the session also calls while it simulates frames again, and the reset when the game is left.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Object_Event.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Rollback/Glue/Rollback_Input.h"
#include "Files/Rollback/Glue/Rollback_RefCheck.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "Files/Run/World/Run_Game.h"
#include "Platform/Timing.h"

namespace {

// Drives a rollback game frame by frame. RollbackFrameStep polls the session, then runs either the
// waiting update or RunningFrame, which sends the local input and calls RollbackAdvanceFrame;
// drawing and garbage collection follow. The engine's own work is reached through the function
// pointers in s_phases, which must be set first, since a missing phase is skipped. The session
// holder, the glue state and the event struct are shared by the whole runner, and are cleared by
// Rollback_ResetSession or, at the end of the game, by Rollback_EndGame.
constexpr int32_t kRollbackStartEvent = 77;

RollbackRunPhases s_phases;
// Made once by Rollback_MakeHolder and kept afterwards. Closing a session leaves the holder in
// place, so Rollback_Holder can be non-null while Rollback_Session is null.
std::unique_ptr<RollbackSessionHolder> s_holder;
// Not owned here: the entry in g_ObjectContainer keeps the struct from being collected.
CManagedObject* s_eventParam = nullptr;

void Call(void (*phase)()) {
    if (phase != nullptr) phase();
}

// While the simulation runs, game code draws from the simulation's generator, whose seed it may
// not change; the runner's own generator (drawing) waits aside. Leaving the scope, by return or
// by an exception, swaps them back.
class SimulationRandom {
public:
    SimulationRandom() {
        RandomState_Save(&m_aside);
        RandomState_Restore(&Rollback_Glue().random);
        Random_SeedReadOnly = true;
    }
    ~SimulationRandom() {
        Random_SeedReadOnly = false;
        // The simulation's generator goes back to the glue state as far as it has advanced, so the
        // next scope continues the sequence instead of repeating it.
        RandomState_Save(&Rollback_Glue().random);
        RandomState_Restore(&m_aside);
    }
    SimulationRandom(const SimulationRandom&) = delete;
    SimulationRandom& operator=(const SimulationRandom&) = delete;

private:
    RandomState m_aside{};
};

void PerformStartEvent(bool firstStart, bool lateJoin) {
    RollbackGlueState& g = Rollback_Glue();
    CManagedObject* param = Struct_NewPlain();
    Struct_SetReal(param, "num_players", g.numPlayers);
    Struct_SetReal(param, "player_id", g.localPlayer);
    Struct_SetBool(param, "first_start", firstStart);
    Struct_SetBool(param, "late_join", lateJoin);
    // The struct must be in place before the event is raised, because the game's code reads it
    // through rollback_event_param.
    Rollback_SetEvent(0, param);
    Event_PerformAll(kEventType_Other, kRollbackStartEvent);
}

// The frame of a running game: the start event once, the players once, the local input, then
// the frame itself.
void RunningFrame() {
    RollbackGlueState& g = Rollback_Glue();
    if (!g.startEventSent) {
        // Set before the event is performed, so an error thrown by the game's code does not bring
        // the event a second time.
        g.startEventSent = true;
        PerformStartEvent(true, g.lateJoiner);
        // The start event asked for another room. The frame ends before players are made, and
        // playersNeedCreating stays set for a later one.
        if (RoomChangeCode != kRoomChange_None) return;
    }
    if (g.playersNeedCreating) {
        g.playersNeedCreating = false;
        RollbackRefCheck_Run(MainLogConsole);
        if (!g.lateJoiner) RollbackPlayers_CreateAll();
    }
    // The value -1 means no local player: no input is sent and the frame advances on the session's
    // input alone.
    if (g.localPlayer != -1) {
        int32_t size = 0;
        const uint8_t* input = RollbackInput_PackLocal(&size);
        RollbackSessionHolder* session = Rollback_Session();
        // When the session refuses the input, the simulation stands still for this step, while
        // drawing goes on.
        if (session == nullptr || session->AddLocalInput(g.localPlayer, input, size) != kRollbackOk) return;
    }
    RollbackAdvanceFrame();
}

}  // namespace

RollbackGlueState& Rollback_Glue() {
    static RollbackGlueState state;
    return state;
}

CManagedObject* Rollback_EventParam() {
    // A game that ended took its objects with it.
    if (g_ObjectContainer == nullptr) s_eventParam = nullptr;
    return s_eventParam;
}

void Rollback_SetEvent(int64_t id, CManagedObject* param) {
    Rollback_Glue().eventId = id;
    // Setting the same struct again changes only the id; removing and adding it would gain
    // nothing.
    if (param == s_eventParam) return;
    // The engine holds the struct while rollback_event_param can hand it out.
    if (s_eventParam != nullptr && g_ObjectContainer != nullptr) ObjectContainer_Remove(s_eventParam);
    s_eventParam = param;
    if (param != nullptr && g_ObjectContainer != nullptr) {
        ObjectContainer_Add(param);
        // The container now refers to the struct, and the collector has to be told of that new
        // reference.
        GC_WriteBarrier(g_ObjectContainer, param);
    }
}

void Rollback_SetRunPhases(const RollbackRunPhases& phases) { s_phases = phases; }

// The search skips entry 0 and the first match wins. With key "api_env", "api_env=host" gives
// "host"; "api_env=" gives an empty string, the same as a key that is absent.
std::string Rollback_LaunchParameter(const char* key) {
    if (s_phases.parameters == nullptr) return std::string();
    const std::vector<std::string>& parameters = s_phases.parameters();
    const size_t length = std::strlen(key);
    // The key is matched whole: "api_envx=a" is no value of "api_env".
    for (size_t k = 1; k < parameters.size(); ++k) {
        const std::string& p = parameters[k];
        if (p.size() > length && p.compare(0, length, key) == 0 && p[length] == '=') return p.substr(length + 1);
    }
    return std::string();
}

std::string& Rollback_ApiHost() {
    // This runner has no web games service of its own: the host is one that never resolves, so
    // that nothing is sent anywhere unless the game is launched with api_env=host.
    static std::string host = "api.morrowbox.invalid";
    return host;
}

void Rollback_InstallFrameStep() {
    if (s_phases.installFrameStep != nullptr) s_phases.installFrameStep(true);
}

void Rollback_SwitchRoomNow(int32_t room) {
    if (s_phases.switchRoomNow != nullptr) s_phases.switchRoomNow(room);
}

RollbackSessionHolder* Rollback_Holder() { return s_holder.get(); }

// Returns the holder, not the session within it, and only while a session is open. Callers ask
// again after running game code, which may have closed it.
RollbackSessionHolder* Rollback_Session() {
    return s_holder != nullptr && s_holder->Session() != nullptr ? s_holder.get() : nullptr;
}

RollbackSessionHolder& Rollback_MakeHolder() {
    if (s_holder == nullptr) s_holder = std::make_unique<RollbackSessionHolder>();
    return *s_holder;
}

void Rollback_EnterGameState() {
    ManagedChange_SetGameActive(true);
    CollisionTree_SetRollbackActive(true);
    Rollback_Glue().gameCreated = true;
    Random_SeedReadOnly = true;
}

// Takes back the two switches of Rollback_EnterGameState in reverse order; gameCreated stays set
// until Rollback_ResetSession.
void Rollback_LeaveGameState() {
    CollisionTree_SetRollbackActive(false);
    ManagedChange_SetGameActive(false);
}

void RollbackFrameStep() {
    RollbackGlueState& g = Rollback_Glue();
    // A request to leave is carried out here, before any polling, so the session is not closed
    // from inside one of its own callbacks.
    if (g.leaveRequested) return Rollback_ResetSession();
    if (Rollback_Holder() == nullptr) return;
    {
        // The scope ends before the draw, so random numbers used for drawing cannot shift the
        // simulation's sequence.
        SimulationRandom simulation;
        Call(s_phases.beginFrame);
        if (RollbackSessionHolder* session = Rollback_Session()) {
            session->DoPoll();
            session->UpdateNetworkStats();
        }
        // The deadline is set by the time sync event during polling, in Timing_Time's units; zero
        // means no wait. While it lasts, the session is still polled, but update and draw are
        // skipped.
        if (g.timeSyncDeadline > 0) {
            if (Timing_Time() < g.timeSyncDeadline) {
                // Waiting for the other players to catch up: nothing runs but the collector.
                Random_SeedReadOnly = false;
                Call(s_phases.collectGarbage);
                return;
            }
            g.timeSyncDeadline = 0;
        }
        Call(s_phases.ioUpdate);
        if (g.running) {
            RunningFrame();
        } else {
            // Until the game runs, rooms update as usual, but a change to a managed object is an
            // error: the other players would not share it.
            ManagedChangeGuardScope guard("Managed object can't be changed before the game has started");
            Call(s_phases.update);
        }
    }
    {
        ManagedChangeGuardScope guard("Managed object can't be changed during the draw event");
        Call(s_phases.draw);
    }
    SimulationRandom simulation;
    Call(s_phases.collectGarbage);
}

// Simulates one frame: takes the synchronised input, updates, applies a room change and counts the
// frame. False means the frame was not completed; the session's frame is then not incremented.
bool RollbackAdvanceFrame() {
    RollbackGlueState& g = Rollback_Glue();
    RollbackSessionHolder* session = Rollback_Session();
    if (session == nullptr) return false;
    int32_t size = 0;
    uint8_t* inputs = RollbackInput_FlatCurrent(&size);
    int disconnected = 0;
    // The session writes the input of this frame into the flat buffer, and
    // RollbackInput_Distribute then spreads it, so the update must come after both.
    if (session->SyncInput(inputs, size, &disconnected) != kRollbackOk) return false;
    RollbackInput_Distribute();
    Call(s_phases.update);
    if (g.leaveRequested) return false;
    // Kept in a local because the code is still needed after the room change has been applied.
    const int32_t pendingRoom = RoomChangeCode;
    if (pendingRoom != kRoomChange_None) {
        // A room change needs a new generation in the session. If that is refused, the change is
        // dropped and the frame counter stays put, so the same frame runs again.
        if (Rollback_Session() == nullptr || Rollback_Session()->BeginGeneration(true) != kRollbackOk) {
            MainLogConsole.Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                                  static_cast<long>(g.currentFrame), pendingRoom);
            RoomChangeCode = kRoomChange_None;
            return false;
        }
        MainLogConsole.Output("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(g.currentFrame),
                              pendingRoom);
    }
    ++g.currentFrame;
    Run_SetRollbackFrame(g.currentFrame);
    // The update may have closed the session, so the earlier pointer is not used again. Without a
    // session the confirmed frame is -1.
    session = Rollback_Session();
    Run_SetRollbackConfirmedFrame(session != nullptr ? session->GetConfirmedFrame() : -1);
    if (pendingRoom != kRoomChange_None) {
        if (s_phases.applyRoomChange != nullptr && s_phases.applyRoomChange()) return false;
        RollbackRefCheck_Run(MainLogConsole);
        RollbackPlayers_CreateAll();
        PerformStartEvent(false, false);
    }
    session = Rollback_Session();
    // Comes last, so that after a room change the players exist and the start event has run before
    // the session moves on.
    if (session != nullptr) session->IncrementFrame();
    return true;
}

// Ends the session but not the game. What the game has defined, such as the player object, its
// layer and the frame delay, is left alone, so another session can start with it.
void Rollback_ResetSession() {
    MainLogConsole.Output("Resetting the game state\n");
    if (s_holder != nullptr) s_holder->CloseSession();
    RollbackGlueState& g = Rollback_Glue();
    g.playersNeedCreating = true;
    g.startEventSent = g.gameCreated = g.leaveRequested = g.connected = g.running = g.lateJoiner = false;
    g.numPlayers = 0;
    g.playerObjects.clear();
    g.playerInfos.clear();
    g.localPlayer = -1;
    g.sessionSeed = 0;
    g.mode = kRollbackModeNone;
    g.currentFrame = 0;
    // Goes through Rollback_SetEvent so that the container lets go of the struct.
    Rollback_SetEvent(0, nullptr);
    g.prefsEnabled = false;
    g.defaultPrefs = RollbackPrefsRecord{};
    g.playerPrefs.clear();
    g.timeSyncDeadline = 0;
    if (s_phases.installFrameStep != nullptr) s_phases.installFrameStep(false);
    Run_RollbackWorld().deferredDestroy = false;
    RollbackInput_Reset();
}

// Unlike Rollback_ResetSession, this drops the game's definitions too, by replacing the whole glue
// state.
void Rollback_EndGame() {
    if (s_holder != nullptr) s_holder->CloseSession();
    // Cleared directly, without touching the container, which may already be gone with the game's
    // objects.
    s_eventParam = nullptr;
    Rollback_Glue() = RollbackGlueState{};
    if (s_phases.installFrameStep != nullptr) s_phases.installFrameStep(false);
    if (CollisionTree_IsRollbackActive()) CollisionTree_SetRollbackActive(false);
    Run_RollbackWorld() = RollbackWorldState{};
    ManagedChange_Reset();
    Random_SeedReadOnly = false;
    RollbackInput_Forget();
}
