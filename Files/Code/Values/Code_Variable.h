// Variable names and their slot ids. Ids up to 9999 are built-in variable indices; ids from
// 100000 name entries of the game's own variable names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Values/RValue.h"
#include "Platform/Hash.h"

constexpr int32_t VARIABLE_SLOT_BASE = 100000;

// name -> slot id; each entry owns its copy of the name.
using VariableSlotMap = PlatformHashMap<const char*, int32_t>;
struct VariableNames {
    // The map; null until the first name is entered (engine code may name struct members before
    // a game is loaded, so its existence alone does not mean that game code is loaded).
    VariableSlotMap* slotMap;
    // Changes whenever a name may map to another slot (or to one where it had none): a slot
    // looked up by name may be kept as long as the epoch stays the same.
    uint32_t epoch;
    // Changes only when a name found before may come to map to another slot or to none (the
    // tables are reset, an entry is given another id); adding names leaves it, since a slot once
    // found stays right while the table only grows. Kept in 1..0xFFFFFF: string records carry it
    // as their stamp.
    uint32_t slotGeneration;
};
extern VariableNames g_VariableNames;
// Makes every slot remembered on a string record stale.
void Variable_ForgetFoundSlots();
// True from the loader's Variable_InitNameTables until the tables are freed: the game's code is loaded.
bool Variable_NameTablesLoaded();

// A growable array of owned names.
struct VariableNameArray {
    int32_t capacity;
    int32_t count;
    char** items;
};

// Called by the code loader with the variable chunk's counts: empties and sizes the loaded-names
// and names-by-slot arrays and creates the name map.
void Variable_InitNameTables(int32_t loadedCount, int32_t slotCount);
// Frees every name table (teardown, and between tests).
void Variable_FreeNameTables();

// The loader's resolution of one variable record's name; a new name gets a new slot id.
int32_t Variable_FindOrAddInstanceSlot(const char* name);
// A member name met at run time: its id, the built-in index, or a new id.
int32_t Variable_GetOrAddSlot(const char* name);
// The slot of a member name as the variable built-ins read it: the built-in variable's index, else
// the map's id; -1 when it has neither. With add set a new name gets a new id (never -1 then,
// unless memory ran out).
int32_t Variable_FindMemberSlot(const char* name, bool add);
// The same for the text of a string record. A slot found is remembered on the record (whose text
// never changes) unless the name is empty or internal ("@@..."): later look-ups cost a compare.
int32_t Variable_MemberSlotOfRecordSlow(RefString* name, bool add);
inline int32_t Variable_MemberSlotOfRecord(RefString* name, bool add) {
    if ((name->form >> REFSTRING_SLOT_SHIFT) == g_VariableNames.slotGeneration) return name->nameSlot;
    return Variable_MemberSlotOfRecordSlow(name, add);
}
// The slot a struct literal gives a member named by the text of a string record (non-null text),
// as Variable_GetOrAddSlot: remembered on the record as above, so that a literal made in a loop
// looks its names up once.
int32_t Variable_StructSlotOfRecordSlow(RefString* name);
inline int32_t Variable_StructSlotOfRecord(RefString* name) {
    if ((name->form >> REFSTRING_SLOT_SHIFT) == g_VariableNames.slotGeneration) return name->nameSlot;
    return Variable_StructSlotOfRecordSlow(name);
}
// The built-in index, or for scope kinds 0, 1, 2 and 4 the map's id; else -1.
int32_t Variable_FindSlot(const char* name, int scopeKind);
// The map's entry for the name (its value is the slot id), or null.
const int32_t* Variable_FindNameEntry(const char* name);
// The map's id of the name, or -1.
int32_t Variable_GetSlotId(const char* name);
// Puts a copy of the name into the map under the id.
void Variable_RegisterName(const char* name, int32_t id);
// Position of the name in the loaded-names array, or -1.
int32_t Variable_FindLoadedName(const char* name);
// The name of a slot id ("<unknown built-in variable>", "<unknown variable>" when none).
const char* Variable_GetName(int32_t slotId);
// Appends a name (the table takes ownership of the memory-manager block) to the names-by-slot
// array and returns its position; the caller enters position + 100000 in the map.
int32_t VariableNames_Add(char* name);
// The names-by-slot array as the debugger lists it: its length, and the name at a position
// (null for a position without one).
int32_t VariableNames_Count();
const char* VariableNames_At(int32_t position);

// Global variable names of code before bytecode version 15.
int32_t Variable_FindOrAddGlobal(const char* name);
int32_t Variable_FindGlobal(const char* name);
const char* Variable_GetGlobalName(int32_t slotId);

// Local-variable names of each code entry, for the debugger.
// The names are the table's own copies, kept until FUNC_FreeCodeLocals.
struct CodeLocals {
    const char* codeName;
    int32_t localCount;
    const char** localNames;
};
// Reads the code-locals table at tableOffset of the game data (strings are offsets from its
// start). Every count, offset and string is checked against the data; false (after a log line)
// when the table is damaged, leaving no records.
bool FUNC_LoadCodeLocals(const uint8_t* gameData, size_t gameDataSize, size_t tableOffset);
int32_t FUNC_GetCodeLocalsCount();
const CodeLocals* FUNC_GetCodeLocals(int32_t index);
// The record of a code entry by name, or null.
const CodeLocals* FUNC_FindCodeLocals(const char* codeName);
void FUNC_FreeCodeLocals();
