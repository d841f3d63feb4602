// The code pass over the game data image and the linking of the code's references: variable
// slot ids and function indices are written into the bytecode in place, and bytecode of the
// earlier instruction numbering is renumbered. Every place a chain names must lie inside the
// bytecode of a code entry; a chain that leaves it, or ends before its count, refuses the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Runner/GameData/Runner_Form.h"

// The code pass: strings, code, variables, header and extensions of the image, each chunk through
// its code-pass reader, into the image's game (the header and the variable counts). False (with
// the load error) when the file is damaged or names a variable that cannot be had.
bool Code_Load(GameImage& image);

// The functions of the extension packages, which the linking looks for after the scripts and
// before the built-ins: the finder gives a function's index for a name. Start-up hands it down;
// without one, no name is an extension function.
using ExtensionFunctionFinder = bool (*)(const char* name, int32_t* index);
void Code_SetExtensionFunctionFinder(ExtensionFunctionFinder finder);
// The extension packages of the EXTN chunk, read (and their libraries bound) by the extension
// area: start-up hands down its reader, and what forgets the packages of an earlier load before
// the code pass starts. Without a reader the chunk is skipped.
struct ExtensionChunkReaders {
    bool (*read)(const ChunkView& chunk) = nullptr;
    void (*forget)() = nullptr;
};
void Code_SetExtensionChunkReaders(const ExtensionChunkReaders& readers);

// Prepares the bytecode of every code entry and verifies each entry (VM_Verify.h), once both
// passes have linked it: a game whose code could run outside what its instructions declare is
// refused here, with the entry's name and the place and reason, before any of it runs. The
// prepared tables stay for the code entries made later; Code_UnloadGame lets them go.
bool Code_PrepareEntries();

// Frees what both passes made of the game's code (scripts, code entries, code locals, the
// variable name tables) and forgets the code tables, so that the next game loads into a clean
// runner. The image and what the passes read into it stay.
void Code_UnloadGame();

// Reads the CODE chunk's records (checking each against the chunk) into the ranges: the bytecode
// of every code entry, as [begin, end) file offsets, sorted and merged.
bool Code_CollectRanges(const ChunkView& code, bool laterLayout, std::vector<CodeRange>* ranges);
// The same for every CODE chunk of the image, once: the image keeps them for both passes.
bool Code_CollectImageRanges(GameImage& image, bool laterLayout);

// The code pass's readers (the chunk registry hands them their chunks).
bool Code_ReadHeader(GameImage& image, const ChunkView& chunk);
bool Code_ReadStrings(GameImage& image, const ChunkView& chunk);
bool Code_ReadCodeTable(GameImage& image, const ChunkView& chunk);
bool Code_ReadExtensions(GameImage& image, const ChunkView& chunk);
bool VARI_Load(GameImage& image, const ChunkView& chunk);
// The data pass's readers: the renumbering of earlier bytecode and the function linking.
bool CODE_Load(GameImage& image, const ChunkView& chunk);
bool FUNC_Load(GameImage& image, const ChunkView& chunk);

// Linking, each for one chunk; the ranges come from Code_CollectRanges.
// VARI_Link records the variable counts in the game.
bool VARI_Link(const ChunkView& vari, bool laterLayout, const std::vector<CodeRange>& ranges, LoadedGame* game);
bool FUNC_Link(const ChunkView& func, bool laterLayout, const std::vector<CodeRange>& ranges);
// Renumbers the instructions of every code entry of an earlier-layout CODE chunk.
bool CODE_RemapOldBytecode(const ChunkView& code);

// One instruction word of the earlier numbering in the current one.
uint32_t Code_RemapOldInstruction(uint32_t word);
