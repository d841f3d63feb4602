/*
 * Turns variable names into numeric ids and back, and keeps the local-variable names of code
 * entries read from the game data. Names given an instance slot here live twice: in an array whose
 * position plus VARIABLE_SLOT_BASE is the id, and as a key in a map for lookup by name. Global
 * names have an array of their own, searched linearly. Variable_InitNameTables starts the instance
 * tables afresh, so names registered earlier are lost.
 */
#include "Files/Code/Code_Variable.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"

VariableSlotMap* g_VariableSlotMap = nullptr;
static bool s_nameTablesLoaded = false;

bool Variable_NameTablesLoaded() { return s_nameTablesLoaded; }

namespace {
VariableNameArray s_loadedNames = {0, 0, nullptr};
VariableNameArray s_namesBySlot = {0, 0, nullptr};
VariableNameArray s_globalNames = {0, 0, nullptr};

CodeLocals* s_codeLocals = nullptr;
// Counts entries as loading reaches them, so a table abandoned halfway can be freed through the
// same count.
int32_t s_codeLocalsCount = 0;

void NameArray_Clear(VariableNameArray* a) {
    for (int32_t i = 0; i < a->count; ++i) MemoryManager::Free(a->items[i]);
    MemoryManager::Free(a->items);
    *a = VariableNameArray{0, 0, nullptr};
}

// Drops the old names and leaves count at 0; the capacity is only room for later appends.
void NameArray_Resize(VariableNameArray* a, int32_t capacity) {
    NameArray_Clear(a);
    if (capacity <= 0) return;
    a->items = static_cast<char**>(
        MemoryManager::AllocChecked(sizeof(char*) * static_cast<size_t>(capacity), __FILE__, __LINE__, true));
    if (a->items) a->capacity = capacity;
}

// Appends an owned name and returns its position, or -1 when memory ran out.
int32_t NameArray_Append(VariableNameArray* a, char* name) {
    if (a->count >= a->capacity) {
        // Grows by about half, rounded up: capacities run 0, 1, 2, 4, 7, 11.
        int64_t grown = (static_cast<int64_t>(a->capacity) * 3 + 2) / 2;
        if (grown <= a->count) grown = a->count + 1;
        // Keeps VARIABLE_SLOT_BASE plus any position within a signed 32-bit id.
        if (grown > 0x7FFFFFFF - VARIABLE_SLOT_BASE) return -1;
        auto* items = static_cast<char**>(
            MemoryManager::ReAlloc(a->items, sizeof(char*) * static_cast<size_t>(grown)));
        if (!items) return -1;
        for (int64_t i = a->capacity; i < grown; ++i) items[i] = nullptr;
        a->items = items;
        a->capacity = static_cast<int32_t>(grown);
    }
    a->items[a->count] = name;
    return a->count++;
}

int32_t NameArray_Find(const VariableNameArray* a, const char* name) {
    for (int32_t i = 0; i < a->count; ++i)
        if (a->items[i] && std::strcmp(a->items[i], name) == 0) return i;
    return -1;
}

// Made on demand, so names can be registered before Variable_InitNameTables has run.
VariableSlotMap* SlotMap() {
    if (!g_VariableSlotMap) g_VariableSlotMap = new VariableSlotMap(8);
    return g_VariableSlotMap;
}

// A name of the game's own, appended to the names by slot and entered in the map.
int32_t AddSlotName(const char* name) {
    int32_t position = NameArray_Append(&s_namesBySlot, MemoryManager::DuplicateString(name));
    if (position < 0) return -1;
    // The first name in an empty array gets VARIABLE_SLOT_BASE itself. The map stores its own copy
    // of the text, so each side frees its own.
    int32_t id = VARIABLE_SLOT_BASE + position;
    Variable_RegisterName(name, id);
    return id;
}
}  // namespace

void Variable_InitNameTables(int32_t loadedCount, int32_t slotCount) {
    NameArray_Resize(&s_loadedNames, loadedCount);
    NameArray_Resize(&s_namesBySlot, slotCount);
    if (g_VariableSlotMap) {
        for (auto& slot : *g_VariableSlotMap) MemoryManager::Free(const_cast<char*>(slot.key));
        delete g_VariableSlotMap;
    }
    g_VariableSlotMap = new VariableSlotMap(8);
    s_nameTablesLoaded = true;
}

// Also drops the global names, which Variable_InitNameTables leaves alone. Pointers into these
// tables obtained from Variable_GetName or Variable_GetGlobalName dangle afterwards.
void Variable_FreeNameTables() {
    NameArray_Clear(&s_loadedNames);
    NameArray_Clear(&s_namesBySlot);
    NameArray_Clear(&s_globalNames);
    if (g_VariableSlotMap) {
        for (auto& slot : *g_VariableSlotMap) MemoryManager::Free(const_cast<char*>(slot.key));
        delete g_VariableSlotMap;
        g_VariableSlotMap = nullptr;
    }
    s_nameTablesLoaded = false;
}

// Tries the loaded names, the map and the built-ins in that order before adding. A registered name
// therefore hides a built-in of the same name, whereas Variable_FindSlot asks the built-ins first.
int32_t Variable_FindOrAddInstanceSlot(const char* name) {
    if (!name) return -1;
    // The loaded-names array holds names of the earlier code layout, whose ids are position + 100000.
    int32_t position = Variable_FindLoadedName(name);
    if (position >= 0) return VARIABLE_SLOT_BASE + position;
    int32_t id = Variable_GetSlotId(name);
    if (id >= 0) return id;
    int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return AddSlotName(name);
}

// Skips the loaded names, so it can give a different id from Variable_FindOrAddInstanceSlot for a
// name held there.
int32_t Variable_GetOrAddSlot(const char* name) {
    if (!name) return -1;
    int32_t id = Variable_GetSlotId(name);
    if (id >= 0) return id;
    int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return AddSlotName(name);
}

int32_t Variable_FindSlot(const char* name, int scopeKind) {
    if (!name) return -1;
    int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    // Scope kind 3 and kinds outside 0 to 4 give -1 even if the map knows the name.
    if (scopeKind == 0 || scopeKind == 1 || scopeKind == 2 || scopeKind == 4) return Variable_GetSlotId(name);
    return -1;
}

const int32_t* Variable_FindNameEntry(const char* name) {
    if (!g_VariableSlotMap || !name) return nullptr;
    return g_VariableSlotMap->FindValue(name);
}

int32_t Variable_GetSlotId(const char* name) {
    const int32_t* id = Variable_FindNameEntry(name);
    // A negative stored id counts as absent, so Variable_GetOrAddSlot gives such a name a fresh
    // slot unless it is built in.
    return (id && *id >= 0) ? *id : -1;
}

void Variable_RegisterName(const char* name, int32_t id) {
    if (!name) return;
    VariableSlotMap* map = SlotMap();
    int existing = map->Find(name);
    if (existing >= 0) {
        // Keep the copy already stored as the key.
        map->ValueAt(existing) = id;
        return;
    }
    map->Insert(MemoryManager::DuplicateString(name), id);
}

int32_t Variable_FindLoadedName(const char* name) { return name ? NameArray_Find(&s_loadedNames, name) : -1; }

const char* Variable_GetName(int32_t slotId) {
    if (slotId < VARIABLE_SLOT_BASE) return Variable_BuiltIn_GetName(slotId);
    int32_t i = slotId - VARIABLE_SLOT_BASE;
    // The mode decides which table an id refers to. With 5 slot names, VARIABLE_SLOT_BASE + 2 is
    // read from the array, while VARIABLE_SLOT_BASE + 9 goes to the linear search of the map.
    if (NewBytecode) {
        if (i < s_namesBySlot.count) return i < s_namesBySlot.capacity ? s_namesBySlot.items[i] : nullptr;
        // Ids entered in the map under other positions (VariableNames_Add callers, the loader's
        // own numbering) are found by their full id.
        if (g_VariableSlotMap)
            for (const auto& slot : *g_VariableSlotMap)
                if (slot.value == slotId) return slot.key;
    } else if (i < s_globalNames.count && s_globalNames.items[i]) {
        return s_globalNames.items[i];
    }
    return "<unknown variable>";
}

// Takes ownership of name and frees it on failure. The result is a bare position, not an id, and
// the map is not told, so lookup by name needs a Variable_RegisterName call as well.
int32_t VariableNames_Add(char* name) {
    int32_t position = NameArray_Append(&s_namesBySlot, name);
    if (position < 0) MemoryManager::Free(name);
    return position;
}

// Global ids start at VARIABLE_SLOT_BASE just as instance ids do, so one number can stand for a
// name in each table and the caller must know which is meant.
int32_t Variable_FindOrAddGlobal(const char* name) {
    if (!name) return -1;
    int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    int32_t position = NameArray_Find(&s_globalNames, name);
    if (position < 0) position = NameArray_Append(&s_globalNames, MemoryManager::DuplicateString(name));
    return position < 0 ? -1 : VARIABLE_SLOT_BASE + position;
}

int32_t Variable_FindGlobal(const char* name) {
    int32_t position = name ? NameArray_Find(&s_globalNames, name) : -1;
    return position < 0 ? -1 : VARIABLE_SLOT_BASE + position;
}

const char* Variable_GetGlobalName(int32_t slotId) {
    // Widened first, because the subtraction would overflow 32 bits for a very negative id.
    int64_t i = static_cast<int64_t>(slotId) - VARIABLE_SLOT_BASE;
    if (i >= 0 && i < s_globalNames.count && s_globalNames.items[i]) return s_globalNames.items[i];
    return "<unknown variable>";
}

// ---- Code locals ----

namespace {
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A copy of the NUL-terminated string at offset, or null for offset 0. False when the offset or
// the terminator lies outside the data.
bool CopyDataString(const uint8_t* data, size_t size, uint32_t offset, char** out) {
    *out = nullptr;
    if (offset == 0) return true;
    if (offset >= size) return false;
    const void* end = std::memchr(data + offset, 0, size - offset);
    if (!end) return false;
    *out = MemoryManager::DuplicateString(reinterpret_cast<const char*>(data + offset));
    return true;
}
}  // namespace

void FUNC_FreeCodeLocals() {
    for (int32_t i = 0; i < s_codeLocalsCount; ++i) {
        CodeLocals& r = s_codeLocals[i];
        MemoryManager::Free(r.codeName);
        for (int32_t j = 0; j < r.localCount; ++j) MemoryManager::Free(r.localNames[j]);
        MemoryManager::Free(r.localNames);
    }
    MemoryManager::Free(s_codeLocals);
    s_codeLocals = nullptr;
    s_codeLocalsCount = 0;
}

// Each entry is a local count, a name offset and one 8-byte pair per local, whose second word is
// the local's name offset; an entry with 2 locals takes 8 + 16 = 24 bytes. String offsets count
// from the start of gameData, not from the table. The previous table is gone even when loading
// fails.
bool FUNC_LoadCodeLocals(const uint8_t* gameData, size_t gameDataSize, size_t tableOffset) {
    FUNC_FreeCodeLocals();
    if (!gameData || tableOffset > gameDataSize || gameDataSize - tableOffset < 4) {
        MainLogConsole.Output("Code locals table is damaged: no room for its count\n");
        return false;
    }
    size_t pos = tableOffset;
    uint32_t count = ReadU32(gameData + pos);
    pos += 4;
    // Every entry takes at least its 8-byte head, which bounds the allocation by the data.
    if (count > (gameDataSize - pos) / 8) {
        MainLogConsole.Output("Code locals table is damaged: %u entries do not fit\n", count);
        return false;
    }
    if (count == 0) return true;
    // The records must start zeroed: localCount is only incremented below, and the free routine
    // reads localNames even if it was not set.
    s_codeLocals = static_cast<CodeLocals*>(
        MemoryManager::AllocChecked(sizeof(CodeLocals) * count, __FILE__, __LINE__, true));
    if (!s_codeLocals) return false;
    for (uint32_t e = 0; e < count; ++e) {
        bool ok = gameDataSize - pos >= 8;
        uint32_t localCount = ok ? ReadU32(gameData + pos) : 0;
        uint32_t nameOffset = ok ? ReadU32(gameData + pos + 4) : 0;
        if (ok) pos += 8;
        // Bounds the allocation below and proves that the pairs are present, so the loop can read
        // them unchecked.
        ok = ok && localCount <= (gameDataSize - pos) / 8;
        CodeLocals& r = s_codeLocals[e];
        ++s_codeLocalsCount;
        ok = ok && CopyDataString(gameData, gameDataSize, nameOffset, &r.codeName);
        if (ok && localCount > 0) {
            r.localNames = static_cast<char**>(
                MemoryManager::AllocChecked(sizeof(char*) * localCount, __FILE__, __LINE__, true));
            ok = r.localNames != nullptr;
        }
        for (uint32_t j = 0; ok && j < localCount; ++j) {
            ok = CopyDataString(gameData, gameDataSize, ReadU32(gameData + pos + 4), &r.localNames[j]);
            ++r.localCount;
            pos += 8;
        }
        if (!ok) {
            MainLogConsole.Output("Code locals table is damaged at entry %u\n", e);
            FUNC_FreeCodeLocals();
            return false;
        }
    }
    return true;
}

int32_t FUNC_GetCodeLocalsCount() { return s_codeLocalsCount; }

// The pointer lasts until the table is next loaded or freed.
const CodeLocals* FUNC_GetCodeLocals(int32_t index) {
    return (index >= 0 && index < s_codeLocalsCount) ? &s_codeLocals[index] : nullptr;
}

// The first match wins; entries without a name are passed over.
const CodeLocals* FUNC_FindCodeLocals(const char* codeName) {
    if (!codeName) return nullptr;
    for (int32_t i = 0; i < s_codeLocalsCount; ++i)
        if (s_codeLocals[i].codeName && std::strcmp(s_codeLocals[i].codeName, codeName) == 0) return &s_codeLocals[i];
    return nullptr;
}
