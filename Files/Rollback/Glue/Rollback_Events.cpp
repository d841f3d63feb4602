// The session's events as the game sees them (the rollback event on every instance, with
// rollback_event_id and rollback_event_param), the player objects, the players' information and
// preferences.
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Commands.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Rollback/Glue/Rollback_Input.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Rollback/Glue/Rollback_StateReader.h"
#include "Files/Rollback/Glue/Rollback_StateWriter.h"
#include "Files/Rollback/Lib/Backends/RollbackApi.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Base/Support_Time.h"
#include "Platform/Timing.h"

namespace {

// Turns what the session reports into game events, and keeps the table of players and their
// objects. Rollback_OnEvent fills a struct, updates the glue state, and raises the rollback event
// on the instances; the start of the game and time sync are handled without raising it. Player
// objects are created together by RollbackPlayers_CreateAll or singly when somebody joins, from
// the information and preferences stored per player. In playerObjects the id -1 marks a player
// whose instance does not exist yet. Preferences use the same value format as saved states.
constexpr int32_t kRollbackEvent = 78;

const char* TypeName(bool guest) { return guest ? "Guest" : "User"; }

// In these modes a player without stored information is given a name such as "local player 0"; in
// others the lack is an error.
bool LocalNames() {
    const RollbackGlueState& g = Rollback_Glue();
    return g.numPlayers == 1 || g.mode == kRollbackModeSyncTest;
}

// The session is over for this runner.
void Leave() {
    RollbackGlueState& g = Rollback_Glue();
    // Only a request: this runs inside the session's callback, so the reset waits for the start of
    // the next RollbackFrameStep.
    g.leaveRequested = true;
    g.running = false;
}

// An id that no longer leads to an instance, or leads to a deactivated one, is ignored: game code
// may have destroyed the object already.
void DestroyPlayerInstance(int32_t id) {
    CInstance* i = Instance_Find(id);
    if (i == nullptr || (i->instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) return;
    const RollbackWorldState& world = Run_RollbackWorld();
    // A raised guard means managed objects may not change now, for example while drawing, so the
    // removal is refused with an error.
    if (ManagedChange_State().guard > 0 && i->objectDef != nullptr && (i->objectDef->flags & OBJECT_FLAG_MANAGED) != 0)
        ReportRuntimeError("%s", kManagedDestroyRefused);
    if ((i->instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED)) != 0) return;
    // While the world defers destruction, a managed instance is handed to the room for later
    // removal; others go at once.
    if ((i->instanceFlags & INSTANCE_FLAG_MANAGED) != 0 && world.deferredDestroy)
        Room_DeferInstanceRemoval(i, true);
    else
        Command_InstanceDestroy(i);
}

void Running() {
    RollbackGlueState& g = Rollback_Glue();
    MainLogConsole.Output("Game is running! You are player %u.\n", static_cast<uint32_t>(g.localPlayer));
    // emplace leaves an existing entry alone, so a player whose object is already known does not
    // lose its id.
    if (!g.lateJoiner) g.playerObjects.emplace(g.localPlayer, -1);
    if (g.mode == kRollbackModeSyncTest)
        for (int32_t p = 0; p < g.numPlayers; ++p) g.playerObjects.emplace(p, -1);
    // Otherwise the input buffers are allocated when the player information arrives; these two
    // modes do it here, once the number of players is known.
    if (g.mode == kRollbackModeSinglePlayer || g.mode == kRollbackModeSyncTest) RollbackInput_Allocate(g.numPlayers);
    g.running = true;
    Run_SetRollbackFrame(g.currentFrame);
    // A late joiner keeps its generator and animations as they are: it enters a game already under
    // way and must not start it anew.
    if (g.lateJoiner) return;
    // The players share the session's seed, so their simulations draw the same numbers from the
    // first frame on.
    Random_SetSeed(g.sessionSeed);
    if (Run_Room == nullptr) return;
    constexpr uint32_t kGone = INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL | INSTANCE_FLAG_DEACTIVATED;
    // Animations may have advanced while waiting, by an amount that can differ between players.
    // Managed instances still present go back to image 0, so that all start from equal states.
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive)
        if ((i->instanceFlags & INSTANCE_FLAG_MANAGED) != 0 && (i->instanceFlags & kGone) == 0) i->imageIndex = 0.0f;
}

// The server's answer to joining: fixes who the local player is and how many there are, then
// passes on the settings that had to wait for the connection.
void PlayerInfo(const RollbackEvent& event, CManagedObject* param) {
    RollbackGlueState& g = Rollback_Glue();
    const auto& info = event.u.playerInfo;
    MainLogConsole.Output("Server says you are player %d of total %d players.\n", info.localPlayer, info.numPlayers);
    Random_SetSeed(g.sessionSeed);
    Struct_SetReal(param, "player_id", info.localPlayer);
    Struct_SetReal(param, "num_players", info.numPlayers);
    g.currentFrame = 0;
    // A start frame of zero or more marks a late join: 120 sets the current frame to 120, while -1
    // leaves it at 0 for an ordinary start.
    if (info.startFrame >= 0) {
        g.lateJoiner = true;
        g.currentFrame = info.startFrame;
    }
    g.localPlayer = info.localPlayer;
    g.numPlayers = info.numPlayers;
    g.connected = true;
    if (RollbackSessionHolder* session = Rollback_Session()) {
        // These values were stored in the glue state beforehand and are given to the session now
        // that it has accepted the player.
        session->SetFrameDelay(g.frameDelay);
        session->SetSendLatency(g.extraLatency);
        if (g.prefsEnabled && g.defaultPrefs.present)
            session->SetPlayerPrefs(g.defaultPrefs.data.data(), static_cast<int>(g.defaultPrefs.data.size()));
    }
    // Needs the number of players, so it must follow the assignment above.
    RollbackInput_Allocate(g.numPlayers);
}

void Preferences(const RollbackEvent& event, CManagedObject* param) {
    const auto& prefs = event.u.prefs;
    MainLogConsole.Output("Preferences set for player %d.\n", prefs.player);
    RollbackPrefsRecord record;
    record.present = true;
    // Bytes are copied only for a size from 1 to kRollbackMaxPrefsBytes; a size outside that never
    // reaches the copy.
    if (prefs.size > 0 && prefs.size <= kRollbackMaxPrefsBytes) record.data.assign(prefs.data, prefs.data + prefs.size);
    RValue value;
    RValue_SetUndefined(&value);
    Rollback_DeserialisePrefs(record, &value);
    Struct_SetValue(param, "preferences", &value, 0);
    RValue_Free(&value);
    Struct_SetReal(param, "player_id", prefs.player);
    // The record is moved away here, so this has to come after it has been read for the event
    // struct.
    Rollback_Glue().playerPrefs[prefs.player] = std::move(record);
}

void Chat(const RollbackEvent& event, CManagedObject* param) {
    const auto& chat = event.u.chat;
    Struct_SetString(param, "message", chat.text);
    Struct_SetReal(param, "from", chat.source);
    Struct_SetReal(param, "to", chat.destination);
    if (chat.destination == -1)
        MainLogConsole.Output("Received chat message from player %d to everyone: \"%s\".\n", chat.source, chat.text);
    else
        MainLogConsole.Output("Received chat message from player %d to %d: \"%s\".\n", chat.source, chat.destination,
                              chat.text);
}

// The layer named by the game, or "Instances" when it named none. Having no current room counts as
// having no layer.
CLayer* FindPlayerLayer() {
    const std::string& name = Rollback_Glue().playerLayer;
    CLayer* layer = Run_Room != nullptr ? Room_FindLayerByName(Run_Room, name.empty() ? "Instances" : name.c_str()) : nullptr;
    if (layer == nullptr)
        ReportRuntimeError("Could not get the layer to create players. You should pass layer name to the "
                           "rollback_define_player function or create Instances layer.");
    return layer;
}

void SetVariable(CInstance* i, const char* name, const RValue& value) { Struct_SetValue(i, name, &value, 0); }

// Creates one player's instance in steps: place it, record its id, set its player variables, then
// perform its creation events. The variables come first so that the game's PreCreate and Create
// code can read them.
void CreatePlayerObject(CLayer* layer, int32_t player) {
    RollbackGlueState& g = Rollback_Glue();
    MainLogConsole.Output("Creating player object for player %d.\n", player);
    // The value -1 means that the game defined no player object and makes its own; the log only
    // reminds it of the rule.
    if (g.playerObject == -1) {
        MainLogConsole.Output(
            "If player objects are created manually, make sure they are managed or multiplayer may not work correctly.\n");
        return;
    }
    if (ObjectDef_Find(g.playerObject) == nullptr) {
        MainLogConsole.Output("Could not find the provided player object: %d.\n", g.playerObject);
        return;
    }
    CInstance* i = Room_CreateInstanceLayer(0, 0, layer, g.playerObject);
    if (i == nullptr) return;
    // Kept apart because the events below may destroy the instance, after which the pointer can
    // only be compared, not followed.
    const int32_t id = i->id;
    // An unmanaged object would be left out when frames are saved and loaded, and so would drift
    // apart between players.
    if ((i->instanceFlags & INSTANCE_FLAG_MANAGED) == 0)
        ReportRuntimeError("Player objects must be managed when running multiplayer games.");
    // Recorded before the events run, so their code already finds the player's object in the
    // table, and a disconnection can find it too.
    g.playerObjects[player] = id;
    auto info = g.playerInfos.find(player);
    if (info != g.playerInfos.end()) {
        Struct_SetString(i, "player_name", info->second.name.c_str());
    } else if (LocalNames()) {
        Struct_SetString(i, "player_name", ("local player " + std::to_string(player)).c_str());
    } else {
        ReportRuntimeError("Failed to get user info for player_id %d.", player);
    }
    Struct_SetReal(i, "player_id", player);
    Struct_SetBool(i, "player_local", player == g.localPlayer);
    // Stands in for a missing record, so the variables below exist with default values in local
    // modes as well.
    const RollbackPlayerInfo none;
    const RollbackPlayerInfo& record = info != g.playerInfos.end() ? info->second : none;
    Struct_SetString(i, "player_avatar_url", record.avatarUrl.c_str());
    Struct_SetReal(i, "player_avatar_sprite", record.avatarSprite);
    Struct_SetString(i, "player_type", TypeName(record.guest));
    Struct_SetString(i, "player_user_id", record.userId.c_str());
    RValue prefs;
    RValue_SetUndefined(&prefs);
    // A player who sent no preferences gets undefined, and the variable is still set.
    if (auto found = g.playerPrefs.find(player); found != g.playerPrefs.end()) Rollback_DeserialisePrefs(found->second, &prefs);
    SetVariable(i, "player_prefs", prefs);
    RValue_Free(&prefs);
    Event_Perform(i, i, kEventType_PreCreate, 0);
    // Game code of the PreCreate event may have destroyed it.
    if (Instance_Find(id) != i) return;
    Event_Perform(i, i, kEventType_Create, 0);
    // Marked only when the Create event left this very instance alive; a lookup by id avoids
    // touching a freed one.
    if (Instance_Find(id) == i) i->instanceFlags |= INSTANCE_FLAG_CREATED;
}

}  // namespace

// Each case fills the struct with its own fields and changes the glue state before the event is
// raised, so game code sees the new situation. The answer is true on every path.
bool Rollback_OnEvent(const RollbackEvent& event) {
    RollbackGlueState& g = Rollback_Glue();
    CManagedObject* param = Struct_NewPlain();
    const auto& u = event.u;
    switch (event.code) {
    case kRollbackEventConnected:
        MainLogConsole.Output("Connected to player %d.\n", u.player.player);
        // The player is known but has no object yet; RollbackPlayers_CreateAll makes one for each
        // key in this table.
        g.playerObjects[u.player.player] = -1;
        Struct_SetReal(param, "player_id", u.player.player);
        break;
    case kRollbackEventSynchronizing:
        // Only the first step is logged, and a total of zero is excluded because of the division.
        // With a total of 5 the line shows 20%.
        if (u.synchronizing.count == 1 && u.synchronizing.total != 0)
            MainLogConsole.Output("Synchronizing with player %d, progress: %d%%\n", u.synchronizing.player,
                                  100 / u.synchronizing.total);
        Struct_SetReal(param, "player_id", u.synchronizing.player);
        Struct_SetReal(param, "count", u.synchronizing.count);
        Struct_SetReal(param, "total", u.synchronizing.total);
        break;
    case kRollbackEventSynchronized:
        MainLogConsole.Output("Synchronized with player %d.\n", u.player.player);
        Struct_SetReal(param, "player_id", u.player.player);
        break;
    // Returns without raising the rollback event: the game learns of the start from the start
    // event of the next running frame instead.
    case kRollbackEventRunning: Running(); return true;
    case kRollbackEventDisconnected: {
        MainLogConsole.Output("Disconnected from player %u.\n", static_cast<uint32_t>(u.player.player));
        auto found = g.playerObjects.find(u.player.player);
        if (found != g.playerObjects.end()) {
            const int32_t id = found->second;
            // The entry goes before the instance does, so code run by the destruction no longer
            // finds the player. The id was copied first, since erasing invalidates the iterator.
            g.playerObjects.erase(found);
            if (id != -1) DestroyPlayerInstance(id);
        }
        Struct_SetReal(param, "player_id", u.player.player);
        RollbackPlayers_SetStatus(u.player.player, "DISCONNECTED");
        break;
    }
    case kRollbackEventTimeSync: {
        const double fps = FrameTimer_GetFPS();
        // Frames ahead become microseconds: 3 frames at 60 per second give 50000. With no frame
        // rate yet the wait is zero, and the deadline has passed by the next check.
        const double wait = fps > 0 ? static_cast<double>(u.timeSync.framesAhead) * 1000000.0 / fps : 0.0;
        g.timeSyncDeadline = Timing_Time() + static_cast<int64_t>(wait);
        return true;
    }
    case kRollbackEventInterrupted:
        MainLogConsole.Output("Connection to player %u interrupted, timeout: %d\n",
                              static_cast<uint32_t>(u.interrupted.player), u.interrupted.disconnectTimeoutMs);
        Struct_SetReal(param, "player_id", u.interrupted.player);
        Struct_SetReal(param, "timeout", u.interrupted.disconnectTimeoutMs);
        RollbackPlayers_SetStatus(u.interrupted.player, "INTERRUPTED");
        break;
    case kRollbackEventResumed:
        MainLogConsole.Output("Connection to player %u resumed.\n", static_cast<uint32_t>(u.player.player));
        Struct_SetReal(param, "player_id", u.player.player);
        RollbackPlayers_SetStatus(u.player.player, "RESUMED");
        break;
    case kRollbackEventGameFull:
        MainLogConsole.Output("Game is full!\n");
        Leave();
        break;
    case kRollbackEventPlayerInfo: PlayerInfo(event, param); break;
    case kRollbackEventClientVersion:
        MainLogConsole.Output("Client version unsupported\n");
        Leave();
        break;
    case kRollbackEventProtocolVersion:
        MainLogConsole.Output("Unsupported protocol version. Error: %s\n", u.protocolVersion.text);
        Leave();
        break;
    case kRollbackEventGameEnded:
        MainLogConsole.Output("The game has ended. Error: %s\n", u.gameEnded.reason);
        // The game state is left before the rollback event is raised, so the game's handler
        // already runs without the restrictions of a rollback game.
        Rollback_LeaveGameState();
        Leave();
        break;
    case kRollbackEventChat: Chat(event, param); break;
    case kRollbackEventPlayerPrefs: Preferences(event, param); break;
    case kRollbackEventLatencyTooHigh:
        MainLogConsole.Output("Latency too high, not allowed to join game.\n");
        Leave();
        break;
    // A player joining a running game gets an object at once, without touching those of the
    // others.
    case kRollbackEventPlayerJoined:
        MainLogConsole.Output("Player %d joined the game.\n", u.joined.player);
        if (CLayer* layer = FindPlayerLayer()) CreatePlayerObject(layer, u.joined.player);
        break;
    default: break;
    }
    // Reached by unlisted codes as well: the game then sees the code with an empty struct. The id
    // and struct must be set before the event is performed.
    Rollback_SetEvent(event.code, param);
    Event_PerformAll(kEventType_Other, kRollbackEvent);
    return true;
}

// Holds the start back until each player in the table has information and an avatar sprite. A
// sprite of 1 by 1 counts as not yet loaded; once the game runs, the answer is simply true.
bool Rollback_ReadyToStart() {
    const RollbackGlueState& g = Rollback_Glue();
    if (g.running) return true;
    for (const auto& [player, id] : g.playerObjects) {
        auto info = g.playerInfos.find(player);
        if (info == g.playerInfos.end()) return false;
        const CSprite* sprite = Sprite_Get(info->second.avatarSprite);
        if (sprite == nullptr || (sprite->width == 1 && sprite->height == 1)) return false;
    }
    return true;
}

// Fills in what can be known without a web service: player 2 is named "player 2", with an empty
// user id and a placeholder picture. An existing record is overwritten.
void RollbackPlayers_SetInfo(int32_t player, bool guest) {
    RollbackPlayerInfo& info = Rollback_Glue().playerInfos[player];
    info.name = "player " + std::to_string(player);
    info.avatarUrl.clear();
    info.status = "JOINED";
    info.guest = guest;
    info.userId.clear();
    info.avatarSprite = Sprite_AddEmpty();
    Sprite_CreatePlaceholder(info.avatarSprite);
}

// Also called after each room change, because the new room needs its own player objects; the table
// then receives the new ids.
void RollbackPlayers_CreateAll() {
    const RollbackGlueState& g = Rollback_Glue();
    MainLogConsole.Output("Creating %d player objects in room.\n", static_cast<int32_t>(g.playerObjects.size()));
    CLayer* layer = FindPlayerLayer();
    if (layer == nullptr) return;
    std::vector<int32_t> players;
    // The keys are copied first: CreatePlayerObject writes to the table and runs game code, which
    // could change it during the loop.
    for (const auto& entry : g.playerObjects) players.push_back(entry.first);
    for (int32_t p : players) CreatePlayerObject(layer, p);
}

void RollbackPlayers_SetStatus(int32_t player, const char* status) {
    // Looks up without inserting: a status for an unknown player is ignored, and no half-filled
    // record appears that Rollback_ReadyToStart would take for real information.
    auto found = Rollback_Glue().playerInfos.find(player);
    if (found != Rollback_Glue().playerInfos.end()) found->second.status = status;
}

CManagedObject* Rollback_BuildPlayerInfo(int32_t player) {
    const RollbackGlueState& g = Rollback_Glue();
    CManagedObject* info = Struct_NewPlain();
    // Valid numbers run from 0 to one below the player count: with 4 players, 0 to 3.
    if (player < 0 || player >= g.numPlayers) {
        ReportRuntimeError("Info player_id %d is out of range.", player);
        return info;
    }
    auto found = g.playerInfos.find(player);
    if (found == g.playerInfos.end()) {
        // Local games have no stored information, so the struct carries the name alone and the
        // other fields are absent.
        if (LocalNames())
            Struct_SetString(info, "player_name", ("local player " + std::to_string(player)).c_str());
        else
            ReportRuntimeError("Failed to get user info for player_id %d.", player);
        return info;
    }
    const RollbackPlayerInfo& record = found->second;
    Struct_SetString(info, "player_name", record.name.c_str());
    Struct_SetString(info, "player_avatar_url", record.avatarUrl.c_str());
    Struct_SetReal(info, "player_avatar_sprite", record.avatarSprite);
    Struct_SetString(info, "player_type", TypeName(record.guest));
    Struct_SetString(info, "player_user_id", record.userId.c_str());
    return info;
}

// Writes the value in the format of saved states. A result over the size limit gives a record that
// is not present, never a shortened one that could not be read back.
RollbackPrefsRecord Rollback_SerialisePrefs(const RValue& value) {
    RollbackPrefsRecord record;
    RollbackByteWriter out;
    RollbackState_WriteValue(out, value);
    if (out.Size() > static_cast<size_t>(kRollbackMaxPrefsBytes)) {
        ReportRuntimeError("Player preferences take %d bytes, more than the %d a game may keep.",
                           static_cast<int32_t>(out.Size()), kRollbackMaxPrefsBytes);
        return record;
    }
    record.present = true;
    record.data.assign(out.Data(), out.Data() + out.Size());
    return record;
}

// Frees the old content of out first, so out must hold a valid value on entry; callers set it to
// undefined. A record that is not present leaves it undefined.
void Rollback_DeserialisePrefs(const RollbackPrefsRecord& record, RValue* out) {
    RValue_Free(out);
    RValue_SetUndefined(out);
    if (!record.present) return;
    RollbackByteReader in(record.data.data(), record.data.size());
    RollbackState_ReadValue(in, out);
}
