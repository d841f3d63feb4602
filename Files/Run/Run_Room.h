// The game's passage through its rooms: the start of the game, entering and leaving a room, the
// switch between two rooms, and the end of the game (also the first half of a restart).
#pragma once

#include <cstdint>
#include <string>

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
