// The game's passage through its rooms: the start of the game, entering and leaving a room, the
// switch between two rooms, the end of the game (also the first half of a restart), the room
// and game requests of game code, and the depth and object changes applied between phases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;

// Starts the game in the first room of the room order (or the room a pending change names).
// False when no room could be entered: the game is then ending with a non-zero exit code, and
// `why`, when given, says why the game has no room to enter ("" when the game ended itself).
bool Run_Start(std::string* why = nullptr);
// Enters a room; first is true only for the first room of a game.
void StartRoom(int32_t roomIndex, bool first);
// Leaves the current room; gameEnding is true when the game ends or restarts.
void EndRoom(bool gameEnding);
// The room change that room_goto and its kin ask for.
void SwitchRoom(int32_t roomIndex);
// Ends the game: leaves the room with the game-end events and destroys every live room.
void Run_EndGame();

// Persistent instances carried from the room being left into the next one (a slot is null once
// its instance is gone).
const std::vector<CInstance*>& Run_GetCarriedInstances();

// Requests of game code; none acts at once, each sets the pending room change.
void Command_RoomGoto(int32_t roomIndex);
void Command_RoomGotoPrevious();
void Command_RoomGotoNext();
void Command_RoomRestart();
// The room before / after a room in the room order, -1 when none (no request is made).
int32_t Room_Previous(int32_t roomIndex);
int32_t Room_Next(int32_t roomIndex);
// Runs the game-end code of the game data once, then asks for the end of the game.
void Command_GameEnd();
void Command_GameRestart();
// True while the game-end code runs.
bool Run_IsGameEndRunning();
// Forgets that the game-end code ran and the carried instances (a new game is loaded).
void Run_ResetRoomState();

// Applies and empties the pending depth list: an instance alone on an automatic layer takes its
// layer along for a small change, any other moves to the automatic layer of its new depth.
void Instance_ApplyDepthChanges();
// Applies and empties the pending object-change list; returns how many entries it had.
int32_t Instance_ApplyObjectChanges();
