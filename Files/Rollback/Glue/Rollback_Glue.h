// The runner's side of a rollback game: what game code configured, the session it created, the
// frame step that replaces the runner's own while the game exists, the callbacks through which
// the session saves, loads and re-simulates the game, the session's events and the player
// objects. Everything runs on the main thread, inside built-in calls or inside the frame step.
//
// The frame's phases live with the run, a floor up: start-up hands them down
// (Rollback_SetRunPhases).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Rollback/Lib/RollbackSession.h"

class CManagedObject;
class CInstance;
class RollbackSessionHolder;
struct RValue;

enum RollbackSessionMode : int32_t {
    kRollbackModeSinglePlayer = 0,
    kRollbackModeSyncTest = 1,
    kRollbackModeMultiplayer = 2,
    kRollbackModeNone = 3,
};

// One value in the state encoding (player preferences), at most what a session accepts.
struct RollbackPrefsRecord {
    bool present = false;
    std::vector<uint8_t> data;
};

struct RollbackPlayerInfo {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    std::string status;
    bool guest = false;
    std::string userId;
};

struct RollbackGlueState {
    // Settings kept by the session reset.
    int32_t playerObject = -1;
    std::string playerLayer;  // empty: the layer "Instances"
    int32_t frameDelay = -1;
    int32_t extraLatency = 0;
    bool displayEvents = true;
    bool randomInput = true;
    bool manualStart = false;
    bool lateJoinAllowed = false;
    // The session's state, cleared by the reset.
    bool prefsEnabled = false;
    RollbackPrefsRecord defaultPrefs;
    RollbackSessionMode mode = kRollbackModeNone;
    bool gameCreated = false;
    bool leaveRequested = false;
    bool connected = false;
    bool running = false;
    bool lateJoiner = false;
    bool playersNeedCreating = true;
    bool startEventSent = false;
    int32_t numPlayers = 0;
    int32_t localPlayer = -1;
    uint32_t sessionSeed = 0;
    std::map<int32_t, int32_t> playerObjects;  // player -> instance id, -1 while it has none
    std::map<int32_t, RollbackPlayerInfo> playerInfos;
    std::map<int32_t, RollbackPrefsRecord> playerPrefs;
    int64_t currentFrame = 0;
    int64_t eventId = 0;
    RandomState random{};        // the simulation's generator, swapped in for the update
    int64_t timeSyncDeadline = 0;  // microseconds of the runner clock; 0 none
};

RollbackGlueState& Rollback_Glue();
// The parameter struct of the last event (null for none), kept alive while it is held.
CManagedObject* Rollback_EventParam();
void Rollback_SetEvent(int64_t id, CManagedObject* param);

// The frame's phases as the run performs them.
struct RollbackRunPhases {
    void (*beginFrame)() = nullptr;
    void (*ioUpdate)() = nullptr;
    void (*update)() = nullptr;
    void (*draw)() = nullptr;
    void (*collectGarbage)() = nullptr;
    // Acts on the pending room change; true when the game ends.
    bool (*applyRoomChange)() = nullptr;
    // Ends the current room and enters the room at once.
    void (*switchRoomNow)(int32_t room) = nullptr;
    // Installs the rollback frame step in place of the runner's own, or takes it out.
    void (*installFrameStep)(bool on) = nullptr;
    // The program's parameters, as parameter_string reads them.
    const std::vector<std::string>& (*parameters)() = nullptr;
};
void Rollback_SetRunPhases(const RollbackRunPhases& phases);
void Rollback_SwitchRoomNow(int32_t room);
// The rollback frame step takes over the runner's frames.
void Rollback_InstallFrameStep();

// The value of a key=value launch parameter (the program's parameters from the second on; the
// first that names the key whole wins); empty without one.
std::string Rollback_LaunchParameter(const char* key);
// The host of the web games service's API that rollback_api_server names.
std::string& Rollback_ApiHost();

// The session holder; null until a session was started. A session of a holder may be replaced
// from inside its own calls (game code runs in them), so the holder itself lives on.
RollbackSessionHolder* Rollback_Holder();
// The holder with a session in it, or null.
RollbackSessionHolder* Rollback_Session();
RollbackSessionHolder& Rollback_MakeHolder();
RollbackCallbacks& Rollback_RunnerCallbacks();

// The runner enters the rollback-game state (managed instances checked and kept out of the
// collision tree, the seed read-only) or leaves it.
void Rollback_EnterGameState();
void Rollback_LeaveGameState();
// The frame step installed while a session exists.
void RollbackFrameStep();
// Simulates one frame on the synchronised inputs; false when it was not simulated.
bool RollbackAdvanceFrame();
// The session is destroyed and its state cleared; the runner's frame step is back.
void Rollback_ResetSession();

// The game ends (or restarts): the session goes, and the next game starts from nothing, its
// settings included.
void Rollback_EndGame();

// The session's events and its ready-to-start query.
bool Rollback_OnEvent(const RollbackEvent& event);
bool Rollback_ReadyToStart();

// Players: their information records, their objects and the struct rollback_get_info returns.
void RollbackPlayers_SetInfo(int32_t player, bool guest);
void RollbackPlayers_CreateAll();
void RollbackPlayers_SetStatus(int32_t player, const char* status);
CManagedObject* Rollback_BuildPlayerInfo(int32_t player);

// Player preferences as bytes of the state encoding and back. Serialising reports (and gives a
// record that is not present) when the value does not fit what a session accepts.
RollbackPrefsRecord Rollback_SerialisePrefs(const RValue& value);
void Rollback_DeserialisePrefs(const RollbackPrefsRecord& record, RValue* out);

// The session's figures with the state's size noted by each save (for tests and reports).
int32_t Rollback_LastStateBytes();
