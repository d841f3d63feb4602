// Saved games: game_save and game_save_buffer write the whole running game (the engine's values,
// the globals, the cameras, every live room with its layers and instances, the virtual keys) at
// a buffer's cursor; game_load and game_load_buffer queue a buffer that the next frame loads
// before it does anything else. A load reads and checks the whole saved game first and changes
// nothing unless all of it is sound; a save to a file replaces the file only once it is whole.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;

// The first value of every saved game.
constexpr int32_t kSaveGameVersion = 852;

// Writes a saved game at the buffer's cursor; false for an index that holds no buffer, or a
// buffer that ran out of room.
bool GameSave_WriteBuffer(int32_t bufferIndex);
bool GameSave_Write(IBuffer* buffer);
// Writes a saved game into a file of the save area; false when it could not be written whole.
bool GameSave_ToFile(const char* name);

// Queues a buffer for the next frame's load (replacing one queued before); false, with a
// warning, while a file load waits or when the index holds no buffer. The buffer is held, so
// that game code cannot delete it under the queue.
bool GameLoad_Queue(int32_t bufferIndex);
// Reads a saved-game file (the save area first, then the game's folder) and queues it.
bool GameLoad_FromFile(const char* name);
// Performs the queued load; true when a saved game was loaded.
bool GameLoad_Perform();
// Loads the saved game at the buffer's cursor at once; false, with the reason, when it is
// refused (and then nothing changed). A saved game with another global count raises "Save
// game format has changed" as a run-time error, also before anything changed.
bool GameLoad_Read(IBuffer* buffer, std::string* why);
// Reads and checks the saved game at the buffer's cursor as GameLoad_Read does, changing nothing.
bool GameLoad_Check(IBuffer* buffer, std::string* why);
// Drops a queued load (the game ends or restarts).
void GameLoad_Reset();
