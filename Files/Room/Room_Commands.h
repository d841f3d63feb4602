// The room and game commands of game code: requests to go to another room, to restart the room
// or the game, and to end the game. None acts at once: each sets the pending room change
// (RoomChangeCode), which the frame acts on after its current phase. The game-end code of the
// game data runs here, once per game.
#pragma once

#include <cstdint>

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
