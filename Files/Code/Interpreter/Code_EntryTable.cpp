/*
 * Keeps one growing array of owned CCode pointers; entries are only appended, so a position stays
 * good until the whole table is freed, though the array itself may move on growth.
 */
#include "Files/Code/Interpreter/Code_EntryTable.h"

#include "Files/Code/Interpreter/Code_Main.h"
#include "Platform/MemoryManager.h"

namespace {
CCode** s_entries = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;
}  // namespace

int32_t Code_AddEntry(int32_t codeIndex) {
    const CodeGameTables& t = g_CodeTables;
    if (s_capacity < s_count + 1) {
        // Grows by half, rounded up, in 64 bits so the product cannot overflow: 5 gives 8, while 0
        // stays 0 and marks the first growth.
        int64_t capacity = (static_cast<int64_t>(s_capacity) * 3 + 1) / 2;
        // The first growth sizes the table for every record of the code chunk at once.
        if (capacity == 0) capacity = t.compiled ? t.compiledCount : t.codeCount;
        // Covers a record count of zero.
        if (capacity < s_count + 1) capacity = s_count + 1;
        s_entries = static_cast<CCode**>(MemoryManager::ReAlloc(s_entries, sizeof(CCode*) * static_cast<size_t>(capacity)));
        s_capacity = static_cast<int32_t>(capacity);
    }
    CCode* entry = nullptr;
    // A null entry still takes up a position.
    if ((t.compiled || t.codeOffsets != nullptr) && codeIndex != -1) entry = new CCode(codeIndex);
    s_entries[s_count] = entry;
    return s_count++;
}

CCode* Code_GetEntry(int32_t position) {
    return (position >= 0 && position < s_count) ? s_entries[position] : nullptr;
}

int32_t Code_GetEntryCount() { return s_count; }
int32_t Code_GetEntryCapacity() { return s_capacity; }

void Code_FreeEntries() {
    for (int32_t i = 0; i < s_count; ++i) delete s_entries[i];
    MemoryManager::Free(s_entries);
    // Zero capacity makes the next add size the table afresh.
    s_entries = nullptr;
    s_count = 0;
    s_capacity = 0;
}
