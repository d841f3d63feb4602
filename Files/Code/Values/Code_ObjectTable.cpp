#include "Files/Code/Values/Code_ObjectTable.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

ObjectTable g_ObjectTable;

void ObjectTable::Reset() {
    MemoryManager::Free(entries);
    MemoryManager::Free(freeStack);
    MemoryManager::Free(info);
    entries = nullptr;
    freeStack = nullptr;
    info = nullptr;
    capacity = 0;
    used = 0;
    searchStart = 0;
    freeCount = 0;
}

bool ObjectTable::EnsureInitialised() {
    if (entries) return true;
    entries = static_cast<CManagedObject**>(
        MemoryManager::AllocChecked(sizeof(CManagedObject*) * kInitialCapacity, __FILE__, __LINE__, true));
    freeStack = static_cast<int32_t*>(
        MemoryManager::AllocChecked(sizeof(int32_t) * kInitialCapacity, __FILE__, __LINE__, false));
    info = static_cast<uint8_t*>(MemoryManager::AllocChecked(kInitialCapacity, __FILE__, __LINE__, true));
    if (!entries || !freeStack || !info) {
        Reset();
        return false;
    }
    capacity = kInitialCapacity;
    // Slot 0 on top, so the first objects get ascending slots.
    for (int32_t i = 0; i < kInitialCapacity; ++i) freeStack[i] = kInitialCapacity - 1 - i;
    freeCount = kInitialCapacity;
    used = 0;
    searchStart = 0;
    return true;
}

bool ObjectTable::Grow(int32_t reserved) {
    int64_t wanted = (static_cast<int64_t>(capacity) + reserved) * 3 / 2;
    if (wanted <= capacity) wanted = static_cast<int64_t>(capacity) + 1;
    if (wanted > 0x7FFFFFF0) {
        MainLogConsole.Output("Object table cannot grow beyond %d entries\n", capacity);
        return false;
    }
    int32_t newCapacity = static_cast<int32_t>(wanted);
    auto* newEntries = static_cast<CManagedObject**>(
        MemoryManager::ReAlloc(entries, sizeof(CManagedObject*) * static_cast<size_t>(newCapacity)));
    if (!newEntries) return false;
    entries = newEntries;
    for (int32_t i = capacity; i < newCapacity; ++i) entries[i] = nullptr;
    auto* newInfo = static_cast<uint8_t*>(MemoryManager::ReAlloc(info, static_cast<size_t>(newCapacity)));
    if (!newInfo) return false;
    info = newInfo;
    for (int32_t i = capacity; i < newCapacity; ++i) info[i] = 0;
    auto* newStack = static_cast<int32_t*>(
        MemoryManager::ReAlloc(freeStack, sizeof(int32_t) * static_cast<size_t>(newCapacity)));
    if (!newStack) return false;  // entries already grew; the scans still find the new slots
    freeStack = newStack;
    // The lowest new slot ends on top.
    for (int32_t s = newCapacity - 1; s >= capacity; --s) freeStack[freeCount++] = s;
    capacity = newCapacity;
    return true;
}

// The first free entry of [from, to) outside the reserved range [low, high), or -1.
int32_t ObjectTable::FindFree(int32_t from, int32_t to, int32_t low, int32_t high) const {
    auto scan = [&](int32_t a, int32_t b) {
        for (int32_t i = a; i < b; ++i)
            if (!entries[i]) return i;
        return int32_t{-1};
    };
    int32_t found = scan(from, std::min(to, low));
    if (found < 0) found = scan(std::max(from, high), to);
    return found;
}

int32_t ObjectTable::AllocSlotSlow(CManagedObject* object, int32_t low, int32_t high) {
    if (!EnsureInitialised()) return -1;
    int32_t reserved = high > low ? high - low : 0;
    if (reserved == 0) low = high = 0;

    if (used >= capacity - reserved) Grow(reserved);

    int32_t chosen = -1;
    // Entries on the stack may have been taken by a scan or lie in the reserved range: those
    // are dropped, and a later scan finds them again.
    while (freeCount > 0) {
        int32_t s = freeStack[--freeCount];
        if (s >= 0 && s < capacity && (s < low || s >= high) && entries[s] == nullptr) {
            chosen = s;
            break;
        }
    }
    for (int attempt = 0; chosen < 0 && attempt < 2; ++attempt) {
        int32_t start = std::clamp(searchStart, 0, capacity);
        chosen = FindFree(start, capacity, low, high);
        if (chosen < 0) chosen = FindFree(0, start, low, high);
        // The used count keeps a free entry outside the range; should it ever be wrong, grow
        // rather than hand out a taken slot.
        if (chosen < 0 && !Grow(reserved)) return -1;
    }
    if (chosen < 0) return -1;
    Take(chosen, object);
    return chosen;
}

void ObjectTable::RebuildFreeStack() {
    freeCount = 0;
    if (!freeStack) return;
    // The lowest free slot ends on top, so that the table fills from the bottom.
    for (int32_t s = capacity - 1; s >= 0; --s)
        if (!entries[s]) freeStack[freeCount++] = s;
    searchStart = 0;
}

void ObjectTable::MoveEntry(int32_t from, int32_t to) {
    if (from == to || from < 0 || to < 0 || from >= capacity || to >= capacity) return;
    entries[to] = entries[from];
    entries[from] = nullptr;
    info[to] = info[from];
    info[from] = 0;
}

namespace {
uint32_t s_nextSerial = 1;
}

void ObjectTable_SetNextSerial(uint32_t serial) { s_nextSerial = serial; }

int32_t ObjectTable_AllocSlot(CManagedObject* object) {
    if (__builtin_expect(!Thread_IsMain(), 0) &&
        !GC_CheckMainThread("You are allocating a struct/array on a thread - this can also be caused by putting an "
                            "object/array into a data structure (i.e. a ds_map) on a thread"))
        return -1;
    const int32_t slot = g_ObjectTable.AllocSlot(object, g_GC.rangeLow, g_GC.rangeHigh);
    if (slot < 0) return slot;
    // The object's kind was set before it asked for its entry.
    if (object->kind == OBJECT_KIND_ARRAY) g_ObjectTable.info[slot] |= ObjectTable::kInfoArrayProxy;
    // A new life at what may be an old address: a serial of its own. Once the serials run out,
    // every object is numbered again (this one, already in the table, without one), the new one
    // after the others.
    uint32_t serial = s_nextSerial;
    if (__builtin_expect(serial == 0, 0)) {
        object->ownerSerial = 0;
        ArrayOwner_Renumber();
        serial = s_nextSerial;
    }
    object->ownerSerial = serial;
    s_nextSerial = serial + 1;
    if (g_ObjectTable.used > g_GC.safePointLimit) GC_RequestSafePoint();
    return slot;
}

// Here rather than with the objects, so that every new object's registration and its table entry
// are one call.
bool ManagedObject_Register(CManagedObject* object, int kind) {
    object->kind = kind;
    // Nearly every object: the main thread, no collection holding a range of the table, a serial
    // to give, and a free entry on top of the stack. The rest take the full path.
    if (__builtin_expect(g_GC.rangeLow == g_GC.rangeHigh && s_nextSerial != 0, 1) && Thread_IsMain()) {
        const int32_t slot = g_ObjectTable.TakeTopFree(object);
        if (__builtin_expect(slot >= 0, 1)) {
            if (kind == OBJECT_KIND_ARRAY) g_ObjectTable.info[slot] |= ObjectTable::kInfoArrayProxy;
            GCState& gc = g_GC;
            object->tableSlot = slot;
            object->ownerSerial = s_nextSerial++;
            const int32_t generation = gc.newObjectGeneration;
            object->generation = static_cast<int16_t>(generation);
            GC_WidenGenerationRangeOf(gc.generations[generation], slot);
            if (g_ObjectTable.used > gc.safePointLimit) GC_RequestSafePoint();
            return true;
        }
    }
    const int32_t slot = ObjectTable_AllocSlot(object);
    object->tableSlot = slot;
    if (slot < 0) return false;
    const int32_t generation = GC_GetNewObjectGeneration();
    object->generation = static_cast<int16_t>(generation);
    GC_WidenGenerationRange(generation, slot);
    return true;
}
