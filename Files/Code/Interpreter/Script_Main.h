// Scripts: the game's named, callable units of code. Script i is function index i + 100000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RValue;
class CCode;
class CManagedObject;
class CScript;

// The script table: count, scripts (a slot may be empty) and owned copies of their names.
extern int32_t Script_Main_number;
extern CScript** Script_Main_items;
extern char** Script_Main_names;


// Reads the SCPT chunk. Every count, offset and text is checked against the chunk and the game
// data image (g_CodeTables); a damaged chunk is refused: false, the table stays empty and the
// reason is logged and kept for Script_GetLoadError.
bool Script_Load(const uint8_t* chunk, size_t chunkSize);
// Reads the GLOB chunk (u32 count, then count u32 code indices), with the same checks.
bool Script_LoadGlobalInit(const uint8_t* chunk, size_t chunkSize);
// The global initialisation code of the game, from the GLOB chunk: how many entries, and the
// entry made for position i once the scripts are prepared (null before, or outside).
int32_t Script_GlobalInitCount();
CCode* Script_GetGlobalInitCode(int32_t i);
// Why the last load was refused ("" when it was not).
const char* Script_GetLoadError();
// Makes the scripts' code entries and runs the global initialisation code once. False when the
// game has no code to make them from.
bool Script_Prepare();
// Releases the scripts, their code entries and the global initialisation entries.
void Script_Free();
// Before a new SCPT chunk is read: releases the scripts already loaded.
void Script_Init();

int32_t Script_Count();
// A value from 100000 is taken as a function index. True for a slot inside the table that holds
// a script.
bool Script_Exists(int32_t index);
CScript* Script_Get(int32_t index);
// The name copy, or "<undefined>" for an empty or invalid slot.
const char* Script_GetFullName(int32_t index);
// The name without its "qel_Script_" prefix; a value from 100000 is a function index.
const char* Script_GetName(int32_t index);
// Index of the script of that exact name, or -1; the last script of the name wins.
int32_t Script_Find(const char* name);
// Function index (index + 100000) of the script named "qel_Script_<name>" or exactly the name,
// the last one in the table winning; -1 when there is none.
int32_t Script_FindFunctionIndex(const char* name);
// The script whose code entry has that code index, or null; hits and misses are remembered.
CScript* Script_FindByCodeIndex(int32_t codeIndex);
// The script whose compiled function is that one, or null; remembered the same way.
CScript* Script_FindByFunctionPointer(const void* function);
// The statics struct of a script: its code entry's (or its own), made when missing and named
// after the code entry (or the script); the script and its code entry both keep it.
CManagedObject* Script_MakeStatics(CScript* script);
// Script_MakeStatics of the script a function index (100000 + i) names; null for any other index.
CManagedObject* Script_GetStatics(int32_t functionIndex);
// Appends 100000 + i for every script position i.
void Script_CollectFunctionIds(std::vector<int32_t>& ids);
// Runs a script with the arguments, which the call consumes (frees). False for an index that
// names no script.
bool Script_Perform(int32_t index, CManagedObject* self, CManagedObject* other, int32_t argumentCount, RValue* result,
                    RValue* arguments);
