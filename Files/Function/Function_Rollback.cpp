/*
 * Connects script calls to the shared state behind Rollback_Glue() and to the session behind
 * Rollback_Session(). Setup calls write flags, default preferences and input definitions, and many
 * are turned away once gameCreated is set. F_CreateGame checks the player count, picks a mode and
 * hands over to StartSyncTest or StartSinglePlayer, which make the session holder, install the
 * frame step and add the players. The frame delay, latency and random input calls store their
 * value and also pass it to an existing session. Reading inputs or player information needs the
 * running flag.
 */
#include "Files/Function/Function_Rollback.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_Common.h"
#include "Files/Object/Instance.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Rollback/Glue/Rollback_Input.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

// An argument counts as given when its slot exists and holds neither undefined nor unset, so a
// script may pass undefined to skip an optional one. The index is tested first because args has no
// slot to read at or past argc.
bool Given(int32_t argc, const RValue* args, int32_t index) {
    return index < argc && (args[index].kind & RVALUE_KIND_MASK) != VALUE_UNDEFINED &&
           (args[index].kind & RVALUE_KIND_MASK) != VALUE_UNSET;
}

// A struct argument that is no instance, or null.
CManagedObject* StructArg(int32_t argc, const RValue* args, int32_t index) {
    if (index >= argc || (args[index].kind & RVALUE_KIND_MASK) != VALUE_OBJECT) return nullptr;
    CManagedObject* o = args[index].obj;
    return o != nullptr && o->kind != OBJECT_KIND_INSTANCE ? o : nullptr;
}

// Hands back its own condition, so a caller can test, report and leave in one line. The caller
// must still return on true, because the report itself may come back.
bool Refused(bool refused, const char* name) {
    if (refused)
        ReportRuntimeError("%s must be called before rollback_create_game and rollback_join_game.", name);
    return refused;
}

// The calling instance's player_id, for the read built-ins called without one.
int32_t CallerPlayer(CInstance* self, const char* builtin) {
    const int32_t* slot = Variable_FindNameEntry("player_id");
    RValue value;
    // Marked unset before the lookup, so that freeing it is valid on the path where no lookup ran,
    // and a variable that was never assigned can be told from a real value.
    RValue_SetUnset(&value);
    const bool found = slot != nullptr && self != nullptr && self->kind == OBJECT_KIND_INSTANCE &&
                       Variable_GetValue(self, *slot, ARRAY_INDEX_NONE, &value) &&
                       (value.kind & RVALUE_KIND_MASK) != VALUE_UNSET;
    if (!found) {
        RValue_Free(&value);
        ReportRuntimeError("Could not find player_id on this instance, you need to pass it in to %s().", builtin);
        return 0;
    }
    const double v = RValue_ToReal(&value);
    RValue_Free(&value);
    // The bounds lie one outside the int32 range because the cast drops the fraction: 2147483647.9
    // still becomes 2147483647, while 2147483648.0 gives player 0. NaN fails both comparisons and
    // gives 0 too, so the cast never meets a number it cannot hold.
    return v > -2147483649.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : 0;
}

FUNCTION_BUILTIN(F_UseManualStart) {
    // The result is set before the check, so a refused call still returns 0.
    Result_SetReal(result, 0);
    if (Refused(Rollback_Glue().gameCreated, "rollback_use_manual_start")) return;
    Rollback_Glue().manualStart = true;
}

FUNCTION_BUILTIN(F_UseLateJoin) {
    Result_SetReal(result, 0);
    if (Refused(Rollback_Glue().gameCreated, "rollback_use_late_join")) return;
    Rollback_Glue().lateJoinAllowed = true;
}

FUNCTION_BUILTIN(F_Chat) {
    Result_SetReal(result, 0);
    const RollbackGlueState& g = Rollback_Glue();
    if (g.mode == kRollbackModeMultiplayer && !g.connected)
        return ReportRuntimeError("Could not call rollback_chat before fully connected to the game. Try waiting for "
                                  "the rollback_game_info event.");
    Arg_GetString(argc, args, 0);
    if (Given(argc, args, 1)) Arg_GetInt32(argc, args, 1);
}

FUNCTION_BUILTIN(F_UsePlayerPrefs) {
    Result_SetReal(result, 0);
    RollbackGlueState& g = Rollback_Glue();
    if (Refused(g.gameCreated, "rollback_use_player_prefs")) return;
    g.prefsEnabled = true;
    if (Given(argc, args, 0)) g.defaultPrefs = Rollback_SerialisePrefs(args[0]);
}

FUNCTION_BUILTIN(F_SetPlayerPrefs) {
    Result_SetReal(result, 0);
    RollbackGlueState& g = Rollback_Glue();
    if (!g.prefsEnabled) ReportRuntimeError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    if (g.running) return ReportRuntimeError("rollback_set_player_prefs has to be called before rollback_start_game.");
    RollbackPrefsRecord record = Rollback_SerialisePrefs(args[0]);
    if (!record.present) return;
    // With no session yet, or a multiplayer one still connecting, the record becomes the default.
    // DefaultPrefsFor hands it to the session when F_CreateGame adds the players.
    if ((g.mode == kRollbackModeMultiplayer && !g.connected) || Rollback_Session() == nullptr) {
        g.defaultPrefs = std::move(record);
        return;
    }
    RollbackSessionHolder* session = Rollback_Session();
    if (session == nullptr ||
        session->SetPlayerPrefs(record.data.data(), static_cast<int>(record.data.size())) != kRollbackOk)
        ReportRuntimeError("rollback_set_player_prefs failed to set the preferences.");
}

FUNCTION_BUILTIN(F_GetPlayerPrefs) {
    Result_SetUndefined(result);
    const RollbackGlueState& g = Rollback_Glue();
    if (!g.prefsEnabled) ReportRuntimeError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    const int32_t player = Given(argc, args, 0) ? Arg_GetInt32(argc, args, 0) : g.localPlayer;
    // Before the connection stands, F_SetPlayerPrefs keeps the local player's record in
    // defaultPrefs and not in playerPrefs, so it is read back from there.
    if (g.mode == kRollbackModeMultiplayer && !g.connected && player == g.localPlayer && g.defaultPrefs.present)
        return Rollback_DeserialisePrefs(g.defaultPrefs, &result);
    auto found = g.playerPrefs.find(player);
    if (found != g.playerPrefs.end()) Rollback_DeserialisePrefs(found->second, &result);
}

FUNCTION_BUILTIN(F_DefinePlayer) {
    Result_SetReal(result, 0);
    RollbackGlueState& g = Rollback_Glue();
    const int32_t object = Arg_GetInt32(argc, args, 0);
    // Naming the same object again after creation is let through and may still change the layer;
    // only a different object is refused. With object 5 defined, a late call with 5 passes and one
    // with 6 is reported.
    if (Refused(g.gameCreated && object != g.playerObject, "rollback_define_player")) return;
    g.playerObject = object;
    if (argc > 1 && (args[1].kind & RVALUE_KIND_MASK) == VALUE_STRING) g.playerLayer = Arg_GetString(argc, args, 1);
}

FUNCTION_BUILTIN(F_DefineInput) {
    Result_SetReal(result, 0);
    if (Refused(Rollback_Glue().gameCreated, "rollback_define_input")) return;
    if (CManagedObject* definition = StructArg(argc, args, 0)) RollbackInput_Define(definition);
}

FUNCTION_BUILTIN(F_DefineMockInput) {
    Result_SetReal(result, 0);
    if (Refused(Rollback_Glue().gameCreated, "rollback_define_mock_input")) return;
    CManagedObject* definition = StructArg(argc, args, 1);
    if (definition == nullptr) return;
    const double player = argc > 0 ? RValue_ToReal(&args[0]) : 0.0;
    // Same bounds as in CallerPlayer: a number an int32 cannot hold, or NaN, falls back to player
    // 0.
    RollbackInput_DefineMock(player > -2147483649.0 && player < 2147483648.0 ? static_cast<int32_t>(player) : 0,
                             definition);
}

FUNCTION_BUILTIN(F_DefineInputFrameDelay) {
    Result_SetReal(result, 0);
    const int32_t frames = Arg_GetInt32(argc, args, 0);
    // Stored whether or not a session exists; an existing session is told at once as well.
    Rollback_Glue().frameDelay = frames;
    if (RollbackSessionHolder* session = Rollback_Session()) session->SetFrameDelay(frames);
}

FUNCTION_BUILTIN(F_DefineExtraNetworkLatency) {
    Result_SetReal(result, 0);
    const int32_t latency = Arg_GetInt32(argc, args, 0);
    Rollback_Glue().extraLatency = latency;
    if (RollbackSessionHolder* session = Rollback_Session()) session->SetSendLatency(latency);
}

// Gives one player the default record through the session. A single-player session takes it
// without a player number, while a sync test needs the number to tell its players apart. Nothing
// is sent when no default was set, and a missing session counts as a failure.
void DefaultPrefsFor(RollbackSessionHolder* session, int32_t player, bool single) {
    const RollbackGlueState& g = Rollback_Glue();
    if (!g.defaultPrefs.present) return;
    const void* data = g.defaultPrefs.data.data();
    const int size = static_cast<int>(g.defaultPrefs.data.size());
    const int answer = session == nullptr           ? kRollbackNoSession
                       : single                     ? session->SetPlayerPrefs(data, size)
                                                    : session->SetPlayerPrefsFor(data, size, player);
    if (answer != kRollbackOk) ReportRuntimeError("rollback_create_game failed to set the default player preferences.");
}

void StartSyncTest(int32_t players) {
    RollbackGlueState& g = Rollback_Glue();
    MainLogConsole.Output("Starting in local synctest mode, all events will fire twice.\n");
    RollbackSessionHolder& holder = Rollback_MakeHolder();
    // The input size is read here, so F_CreateGame runs RollbackInput_SetDefault before this
    // function.
    if (holder.StartSyncTest(&Rollback_RunnerCallbacks(), players, RollbackInput_Size(), g.manualStart,
                             g.prefsEnabled) != kRollbackOk)
        return ReportRuntimeError("rollback_create_game could not start a sync test of %d players with %d bytes of input.",
                                  players, RollbackInput_Size());
    holder.SetRandomInputs(g.randomInput);
    // Reached only after a successful start: a failed one returns above, with no frame step
    // installed and destruction not deferred by this function.
    Rollback_InstallFrameStep();
    Run_RollbackWorld().deferredDestroy = true;
    g.localPlayer = 0;
    for (int32_t p = 0; p < players; ++p) {
        RollbackPlayers_SetInfo(p, p != 0);
        RollbackPlayer player;
        player.type = p == 0 ? kRollbackPlayerLocal : kRollbackPlayerRemote;
        // Player numbers in the session start at 1 while the shared state counts from 0. With two
        // players, index 0 is added as local number 1 and index 1 as remote number 2.
        player.playerNum = p + 1;
        holder.AddPlayer(player, nullptr);
        DefaultPrefsFor(Rollback_Session(), p, false);
    }
}

void StartSinglePlayer() {
    RollbackGlueState& g = Rollback_Glue();
    MainLogConsole.Output("Starting in single player mode.\n");
    RollbackSessionHolder& holder = Rollback_MakeHolder();
    holder.StartLocalSession(&Rollback_RunnerCallbacks(), g.manualStart, g.prefsEnabled);
    Rollback_InstallFrameStep();
    g.localPlayer = 0;
    RollbackPlayers_SetInfo(0, false);
    RollbackPlayer player;
    // The player goes in with the values a new RollbackPlayer starts with, unlike the sync test,
    // which sets type and number.
    holder.AddPlayer(player, nullptr);
    DefaultPrefsFor(Rollback_Session(), 0, true);
}

FUNCTION_BUILTIN(F_CreateGame) {
    Result_SetReal(result, 0);
    RollbackGlueState& g = Rollback_Glue();
    Rollback_EnterGameState();
    if (self != nullptr && self->kind == OBJECT_KIND_INSTANCE && (self->instanceFlags & INSTANCE_FLAG_MANAGED) == 0)
        MainLogConsole.Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    // Replaces the API host only when the launch parameter holds text, and does so before a
    // session is started.
    if (std::string host = Rollback_LaunchParameter("api_env"); !host.empty()) Rollback_ApiHost() = host;
    const int32_t players = Arg_GetInt32(argc, args, 0);
    // A session holds 1 to 4 players: any other number is refused here, also when the report
    // returns, rather than reaching the session.
    if (players < 1 || players > kRollbackMaxPlayers)
        return ReportRuntimeError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.",
                                  players);
    g.numPlayers = players;
    // A sync test is the default when the second argument is missing or undefined. So two players
    // with no second argument run a sync test, one player with false runs single-player, and two
    // with false reach the multiplayer branch at the end.
    const bool syncTest = argc < 2 || !Given(argc, args, 1) || Arg_GetBool(argc, args, 1);
    if (argc > 2 && Given(argc, args, 2)) Arg_GetString(argc, args, 2);
    RollbackInput_SetDefault();
    if (syncTest) {
        g.mode = kRollbackModeSyncTest;
        return StartSyncTest(players);
    }
    if (players == 1) {
        g.mode = kRollbackModeSinglePlayer;
        return StartSinglePlayer();
    }
    g.mode = kRollbackModeMultiplayer;
    ReportRuntimeError("Multiplayer rollback is only supported in the halvorn target.");
}

FUNCTION_BUILTIN(F_JoinGame) {
    Result_SetBool(result, false);
    Rollback_EnterGameState();
    MainLogConsole.Output("Warning: You can only join multiplayer games in the halvorn target.\n");
}

FUNCTION_BUILTIN(F_StartGame) {
    Result_SetReal(result, 0);
    RollbackSessionHolder* session = Rollback_Session();
    if (session != nullptr && !Rollback_Glue().running) session->StartGame();
}

FUNCTION_BUILTIN(F_LeaveGame) {
    Result_SetReal(result, 0);
    Rollback_LeaveGameState();
    // Set after Rollback_LeaveGameState, so both flags hold these values when the built-in
    // returns, whatever that call did to them.
    Rollback_Glue().leaveRequested = true;
    Rollback_Glue().running = false;
}

FUNCTION_BUILTIN(F_GetInput) {
    Result_SetObject(result, nullptr);
    const RollbackGlueState& g = Rollback_Glue();
    if (!g.running)
        return ReportRuntimeError(
            "Do not read player input before the game has started. Call to rollback_get_input().");
    // CallerPlayer runs only when no player is passed, so its report about a missing player_id
    // cannot reach calls that name one.
    const int32_t player = Given(argc, args, 0) ? Arg_GetInt32(argc, args, 0) : CallerPlayer(self, "rollback_get_input");
    Result_SetObject(result, RollbackInput_BuildStruct(player, g.mode == kRollbackModeSyncTest));
}

FUNCTION_BUILTIN(F_GetInfo) {
    Result_SetObject(result, nullptr);
    if (!Rollback_Glue().running)
        return ReportRuntimeError("Do not read player info before the game has started. Call to rollback_get_info().");
    const int32_t player = Given(argc, args, 0) ? Arg_GetInt32(argc, args, 0) : CallerPlayer(self, "rollback_get_info");
    Result_SetObject(result, Rollback_BuildPlayerInfo(player));
}

FUNCTION_BUILTIN(F_UseRandomInput) {
    Result_SetReal(result, 0);
    const bool enable = Arg_GetBool(argc, args, 0);
    Rollback_Glue().randomInput = enable;
    if (RollbackSessionHolder* session = Rollback_Session()) session->SetRandomInputs(enable);
}

FUNCTION_BUILTIN(F_DisplayEvents) {
    Result_SetReal(result, 0);
    Rollback_Glue().displayEvents = Given(argc, args, 0) ? Arg_GetBool(argc, args, 0) : true;
}

FUNCTION_BUILTIN(F_SyncOnFrame) {
    RollbackSessionHolder* session = Rollback_Session();
    // False covers both a missing session and a refusal by BeginGeneration; the null test comes
    // first because the call needs a session.
    Result_SetBool(result, session != nullptr && session->BeginGeneration(false) == kRollbackOk);
}

// The number in a row is no limit on what a function reads: rollback_create_game has 1 but reads
// up to three arguments, and rollback_define_mock_input has 1 but takes its struct from the
// second. Such functions must test argc before touching a later slot.
const FunctionRow kRows[] = {
    {"rollback_use_manual_start", F_UseManualStart, 0},
    {"rollback_use_late_join", F_UseLateJoin, 0},
    {"rollback_chat", F_Chat, 2},
    {"rollback_use_player_prefs", F_UsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_SetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_GetPlayerPrefs, 1},
    {"rollback_define_player", F_DefinePlayer, 1},
    {"rollback_define_input", F_DefineInput, 1},
    {"rollback_define_mock_input", F_DefineMockInput, 1},
    {"rollback_define_input_frame_delay", F_DefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_DefineExtraNetworkLatency, 1},
    {"rollback_create_game", F_CreateGame, 1},
    {"rollback_join_game", F_JoinGame, 1},
    {"rollback_start_game", F_StartGame, 1},
    {"rollback_leave_game", F_LeaveGame, 1},
    {"rollback_get_input", F_GetInput, 1},
    {"rollback_get_info", F_GetInfo, 1},
    {"rollback_use_random_input", F_UseRandomInput, 1},
    {"rollback_display_events", F_DisplayEvents, 1},
    {"rollback_sync_on_frame", F_SyncOnFrame, 1},
};

}  // namespace

// A built-in without a row in kRows is not registered, so a new one needs both its function and
// its row.
void Function_Rollback_Register() { Function_AddRows(kRows); }
