// The code pass over the game data image and the linking of the code's references: variable
// slot ids and function indices are written into the bytecode in place, and bytecode of the
// earlier instruction numbering is renumbered. Every place a chain names must lie inside the
// bytecode of a code entry; a chain that leaves it, or ends before its count, refuses the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ChunkView;

// The counts of the VARI header: global variables, instance variables (2 when the file says 0)
// and the largest number of locals of any code entry.
extern int32_t VariableGlobalCount;
extern int32_t VariableInstanceCount;
extern int32_t VariableLocalCount;

// The code pass: strings, code, variables, header and extensions of the image set by
// GameData_ReadFile/GameData_SetImage. False (with the load error) when the file is damaged or
// names a variable that cannot be had.
bool Code_Load();

// Prepares the bytecode of every code entry and verifies each entry (VM_Verify.h), once both
// passes have linked it: a game whose code could run outside what its instructions declare is
// refused here, with the entry's name and the place and reason, before any of it runs. The
// prepared tables stay for the code entries made later; Code_UnloadGame lets them go.
bool Code_PrepareEntries();

// Frees what both passes made of the game's code (scripts, code entries, code locals, the
// variable name tables) and forgets the code tables, the kept chunks and the header, so that the
// next game loads into a clean runner. The image itself stays.
void Code_UnloadGame();

// The bytecode ranges of every code entry, as [begin, end) file offsets, sorted and merged.
struct CodeRange {
    uint64_t begin;
    uint64_t end;
};
// Reads the CODE chunk's records (checking each against the chunk) into the ranges.
bool Code_CollectRanges(const ChunkView& code, bool laterLayout, std::vector<CodeRange>* ranges);

// Linking, each for one chunk; the ranges come from Code_CollectRanges.
bool VARI_Link(const ChunkView& vari, bool laterLayout, const std::vector<CodeRange>& ranges);
bool FUNC_Link(const ChunkView& func, bool laterLayout, const std::vector<CodeRange>& ranges);
// Renumbers the instructions of every code entry of an earlier-layout CODE chunk.
bool CODE_RemapOldBytecode(const ChunkView& code);

// One instruction word of the earlier numbering in the current one.
uint32_t Code_RemapOldInstruction(uint32_t word);
