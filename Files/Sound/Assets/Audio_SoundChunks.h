// The readers of the game data file's sound chunks: "SOND" (the sounds), "AGRP" (the audio
// groups) and "AUDO" (the embedded audio of group 0). Each entry goes to the sound tables in file
// order. A damaged entry is logged and left empty (a sound keeps its index as an unused
// placeholder, a group its id, an audio entry gives its sound no data); a damaged list skips the
// chunk. Neither stops the load: the game goes on without those sounds.
#pragma once

class ChunkView;

// Registers the three readers with the loader; the tables are emptied at the start of every load.
// Without audio ("-noaudio") the three chunks are skipped whole.
void Audio_RegisterChunkReaders(bool audioEnabled);
void Audio_UnregisterChunkReaders();

// The readers, on the game's tables. They always let the load go on.
bool SOND_Load(const ChunkView& chunk);
bool AGRP_Load(const ChunkView& chunk);
bool AUDO_Load(const ChunkView& chunk);
