#include "Files/Code/Values/Code_Variable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Platform/MemoryManager.h"

constinit VariableNames g_VariableNames = {nullptr, 0, 1};
static bool s_nameTablesLoaded = false;

bool Variable_NameTablesLoaded() { return s_nameTablesLoaded; }

namespace {
VariableNameArray s_loadedNames = {0, 0, nullptr};
VariableNameArray s_namesBySlot = {0, 0, nullptr};
VariableNameArray s_globalNames = {0, 0, nullptr};

CodeLocals* s_codeLocals = nullptr;
int32_t s_codeLocalsCount = 0;

void NameArray_Clear(VariableNameArray* a) {
    for (int32_t i = 0; i < a->count; ++i) MemoryManager::Free(a->items[i]);
    MemoryManager::Free(a->items);
    *a = VariableNameArray{0, 0, nullptr};
}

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
        int64_t grown = (static_cast<int64_t>(a->capacity) * 3 + 2) / 2;
        if (grown <= a->count) grown = a->count + 1;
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

VariableSlotMap* SlotMap() {
    if (!g_VariableNames.slotMap) {
        g_VariableNames.slotMap = new VariableSlotMap(8);
        ++g_VariableNames.epoch;
    }
    return g_VariableNames.slotMap;
}

// A name of the game's own, appended to the names by slot and entered in the map.
int32_t AddSlotName(const char* name) {
    int32_t position = NameArray_Append(&s_namesBySlot, MemoryManager::DuplicateString(name));
    if (position < 0) return -1;
    int32_t id = VARIABLE_SLOT_BASE + position;
    Variable_RegisterName(name, id);
    return id;
}
}  // namespace

// After 2^24 - 1 resets a stamp could come back into use; no run resets its tables anywhere near
// that often.
void Variable_ForgetFoundSlots() {
    g_VariableNames.slotGeneration = (g_VariableNames.slotGeneration & 0xFFFFFFu) + 1u;
    if (g_VariableNames.slotGeneration > 0xFFFFFFu) g_VariableNames.slotGeneration = 1;
}

void Variable_InitNameTables(int32_t loadedCount, int32_t slotCount) {
    NameArray_Resize(&s_loadedNames, loadedCount);
    NameArray_Resize(&s_namesBySlot, slotCount);
    if (g_VariableNames.slotMap) {
        for (auto& slot : *g_VariableNames.slotMap) MemoryManager::Free(const_cast<char*>(slot.key));
        delete g_VariableNames.slotMap;
    }
    g_VariableNames.slotMap = new VariableSlotMap(8);
    ++g_VariableNames.epoch;
    Variable_ForgetFoundSlots();
    s_nameTablesLoaded = true;
}

void Variable_FreeNameTables() {
    NameArray_Clear(&s_loadedNames);
    NameArray_Clear(&s_namesBySlot);
    NameArray_Clear(&s_globalNames);
    if (g_VariableNames.slotMap) {
        for (auto& slot : *g_VariableNames.slotMap) MemoryManager::Free(const_cast<char*>(slot.key));
        delete g_VariableNames.slotMap;
        g_VariableNames.slotMap = nullptr;
    }
    ++g_VariableNames.epoch;
    Variable_ForgetFoundSlots();
    s_nameTablesLoaded = false;
}

int32_t Variable_FindOrAddInstanceSlot(const char* name) {
    if (!name) return -1;
    // The loaded-names array holds names of the earlier code layout, whose ids are position + 100000.
    int32_t position = Variable_FindLoadedName(name);
    if (position >= 0) return VARIABLE_SLOT_BASE + position;
    int32_t id = Variable_GetSlotId(name);
    if (id >= 0) return id;
    int32_t builtin = ValueModel_FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    return AddSlotName(name);
}

int32_t Variable_GetOrAddSlot(const char* name) {
    if (!name) return -1;
    int32_t id = Variable_GetSlotId(name);
    if (id >= 0) return id;
    int32_t builtin = ValueModel_FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    return AddSlotName(name);
}

int32_t Variable_FindSlot(const char* name, int scopeKind) {
    if (!name) return -1;
    int32_t builtin = ValueModel_FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    if (scopeKind == 0 || scopeKind == 1 || scopeKind == 2 || scopeKind == 4) return Variable_GetSlotId(name);
    return -1;
}

int32_t Variable_FindMemberSlot(const char* name, bool add) {
    const int32_t builtin = ValueModel_FindBuiltinVariable(name);
    if (builtin >= 0) return builtin;
    return add ? Variable_GetOrAddSlot(name) : Variable_GetSlotId(name);
}

int32_t Variable_MemberSlotOfRecordSlow(RefString* name, bool add) {
    if (name->text == nullptr) return Variable_FindMemberSlot("", add);
    const char* text = name->text;
    const int32_t slot = Variable_FindMemberSlot(text, add);
    // A name not found is not remembered: adding it later must be seen. Nor is a name the
    // stores refuse (empty, or internal): a remembered slot then vouches for its name, and the
    // quick stores that go by it need not look at the text.
    const bool refused = text[0] == '\0' || (text[0] == '@' && text[1] == '@');
    // A built-in name the game also entered under an id of its own is read as the built-in but
    // made as a struct member under that id: one remembered slot cannot serve both.
    const bool twoSlots = slot >= 0 && slot < VARIABLE_SLOT_BASE && Variable_GetSlotId(text) >= 0 &&
                          Variable_GetSlotId(text) != slot;
    if (slot >= 0 && !refused && !twoSlots) {
        name->nameSlot = slot;
        name->form = (name->form & ((1u << REFSTRING_SLOT_SHIFT) - 1u)) |
                     (g_VariableNames.slotGeneration << REFSTRING_SLOT_SHIFT);
    }
    return slot;
}

int32_t Variable_StructSlotOfRecordSlow(RefString* name) {
    const int32_t slot = Variable_GetOrAddSlot(name->text);
    // Remembered through the member look-up, which remembers only a slot both agree on.
    if (slot >= 0 && name->text != nullptr) Variable_MemberSlotOfRecordSlow(name, false);
    return slot;
}

const int32_t* Variable_FindNameEntry(const char* name) {
    if (!g_VariableNames.slotMap || !name) return nullptr;
    return g_VariableNames.slotMap->FindValue(name);
}

int32_t Variable_GetSlotId(const char* name) {
    const int32_t* id = Variable_FindNameEntry(name);
    return (id && *id >= 0) ? *id : -1;
}

void Variable_RegisterName(const char* name, int32_t id) {
    if (!name) return;
    VariableSlotMap* map = SlotMap();
    int existing = map->Find(name);
    if (existing >= 0) {
        // Keep the copy already stored as the key.
        if (map->ValueAt(existing) != id) {
            ++g_VariableNames.epoch;
            Variable_ForgetFoundSlots();
        }
        map->ValueAt(existing) = id;
        return;
    }
    map->Insert(MemoryManager::DuplicateString(name), id);
    ++g_VariableNames.epoch;
}

int32_t Variable_FindLoadedName(const char* name) { return name ? NameArray_Find(&s_loadedNames, name) : -1; }

const char* Variable_GetName(int32_t slotId) {
    if (slotId < VARIABLE_SLOT_BASE) return ValueModel_BuiltinVariableName(slotId);
    int32_t i = slotId - VARIABLE_SLOT_BASE;
    if (ValueModel_Settings().newBytecode) {
        if (i < s_namesBySlot.count) return i < s_namesBySlot.capacity ? s_namesBySlot.items[i] : nullptr;
        // Ids entered in the map under other positions (VariableNames_Add callers, the loader's
        // own numbering) are found by their full id.
        if (g_VariableNames.slotMap)
            for (const auto& slot : *g_VariableNames.slotMap)
                if (slot.value == slotId) return slot.key;
    } else if (i < s_globalNames.count && s_globalNames.items[i]) {
        return s_globalNames.items[i];
    }
    return "<unknown variable>";
}

int32_t VariableNames_Count() { return s_namesBySlot.count; }

const char* VariableNames_At(int32_t position) {
    return position >= 0 && position < s_namesBySlot.count && position < s_namesBySlot.capacity
               ? s_namesBySlot.items[position]
               : nullptr;
}

int32_t VariableNames_Add(char* name) {
    int32_t position = NameArray_Append(&s_namesBySlot, name);
    if (position < 0) MemoryManager::Free(name);
    return position;
}

int32_t Variable_FindOrAddGlobal(const char* name) {
    if (!name) return -1;
    int32_t builtin = ValueModel_FindBuiltinVariable(name);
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

// The names of every record point into one block: each distinct text of the image is copied once,
// and a text that starts inside another (a shared tail) points into that copy. A damaged table
// naming many offsets inside one long text would otherwise copy that text once per name, which
// is quadratic in time and memory.
char* s_codeLocalsText = nullptr;

struct TextRun {
    uint32_t offset;  // where the run starts in the image
    size_t length;    // up to, not counting, its terminator
    size_t copyAt;    // where it starts in the block
};

// Copies the texts at the (nonzero) offsets into s_codeLocalsText and gives each offset's copy in
// `texts` (same order as the offsets). False when an offset or a terminator lies outside the data.
bool CopyDataStrings(const uint8_t* data, size_t size, const std::vector<uint32_t>& offsets,
                     std::vector<const char*>* texts) {
    std::vector<uint32_t> sorted;
    sorted.reserve(offsets.size());
    for (uint32_t o : offsets)
        if (o != 0) sorted.push_back(o);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (!sorted.empty() && sorted.back() >= size) return false;
    // Runs never overlap, so the terminator scans together read each byte of the image at most once.
    std::vector<TextRun> runs;
    size_t total = 0;
    for (uint32_t o : sorted) {
        if (!runs.empty() && o <= static_cast<size_t>(runs.back().offset) + runs.back().length) continue;
        const void* nul = std::memchr(data + o, 0, size - o);
        if (!nul) return false;
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + o));
        runs.push_back(TextRun{o, length, total});
        total += length + 1;
    }
    if (total > 0) {
        s_codeLocalsText = static_cast<char*>(MemoryManager::AllocChecked(total, __FILE__, __LINE__, true));
        if (!s_codeLocalsText) return false;
        for (const TextRun& r : runs) std::memcpy(s_codeLocalsText + r.copyAt, data + r.offset, r.length + 1);
    }
    texts->assign(offsets.size(), nullptr);
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint32_t o = offsets[i];
        if (o == 0) continue;
        // The last run starting at or before o holds it.
        auto it = std::upper_bound(runs.begin(), runs.end(), o,
                                   [](uint32_t v, const TextRun& r) { return v < r.offset; });
        --it;
        (*texts)[i] = s_codeLocalsText + it->copyAt + (o - it->offset);
    }
    return true;
}
}  // namespace

void FUNC_FreeCodeLocals() {
    for (int32_t i = 0; i < s_codeLocalsCount; ++i) MemoryManager::Free(s_codeLocals[i].localNames);
    MemoryManager::Free(s_codeLocals);
    MemoryManager::Free(s_codeLocalsText);
    s_codeLocals = nullptr;
    s_codeLocalsText = nullptr;
    s_codeLocalsCount = 0;
}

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
    // The layout is checked and every name offset gathered first, so that the texts can be
    // copied in one pass.
    std::vector<uint32_t> localCounts(count);
    std::vector<uint32_t> nameOffsets;  // per entry: its name, then its locals' names
    for (uint32_t e = 0; e < count; ++e) {
        bool ok = gameDataSize - pos >= 8;
        const uint32_t localCount = ok ? ReadU32(gameData + pos) : 0;
        if (ok) {
            nameOffsets.push_back(ReadU32(gameData + pos + 4));
            pos += 8;
        }
        ok = ok && localCount <= (gameDataSize - pos) / 8;
        if (!ok) {
            MainLogConsole.Output("Code locals table is damaged at entry %u\n", e);
            return false;
        }
        localCounts[e] = localCount;
        for (uint32_t j = 0; j < localCount; ++j, pos += 8) nameOffsets.push_back(ReadU32(gameData + pos + 4));
    }
    std::vector<const char*> texts;
    if (!CopyDataStrings(gameData, gameDataSize, nameOffsets, &texts)) {
        MainLogConsole.Output("Code locals table is damaged: a name lies outside the data or has no end\n");
        FUNC_FreeCodeLocals();
        return false;
    }
    s_codeLocals = static_cast<CodeLocals*>(
        MemoryManager::AllocChecked(sizeof(CodeLocals) * count, __FILE__, __LINE__, true));
    if (!s_codeLocals) {
        FUNC_FreeCodeLocals();
        return false;
    }
    size_t next = 0;
    for (uint32_t e = 0; e < count; ++e) {
        CodeLocals& r = s_codeLocals[e];
        r = CodeLocals{texts[next++], 0, nullptr};
        ++s_codeLocalsCount;
        if (localCounts[e] == 0) continue;
        r.localNames = static_cast<const char**>(
            MemoryManager::AllocChecked(sizeof(char*) * localCounts[e], __FILE__, __LINE__, true));
        if (!r.localNames) {
            FUNC_FreeCodeLocals();
            return false;
        }
        for (uint32_t j = 0; j < localCounts[e]; ++j) r.localNames[j] = texts[next++];
        r.localCount = static_cast<int32_t>(localCounts[e]);
    }
    return true;
}

int32_t FUNC_GetCodeLocalsCount() { return s_codeLocalsCount; }

const CodeLocals* FUNC_GetCodeLocals(int32_t index) {
    return (index >= 0 && index < s_codeLocalsCount) ? &s_codeLocals[index] : nullptr;
}

const CodeLocals* FUNC_FindCodeLocals(const char* codeName) {
    if (!codeName) return nullptr;
    for (int32_t i = 0; i < s_codeLocalsCount; ++i)
        if (s_codeLocals[i].codeName && std::strcmp(s_codeLocals[i].codeName, codeName) == 0) return &s_codeLocals[i];
    return nullptr;
}
