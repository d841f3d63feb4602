// The table that numbers every live managed object: the collector's live bitmap, generation slot
// ranges and incremental sweeps all work on these slot numbers.
#pragma once

#include <cstdint>

class CManagedObject;

class ObjectTable {
public:
    static constexpr int32_t kInitialCapacity = 128;

    // Frees the arrays and returns to the state before the first allocation.
    void Reset();

    // Stores the object in a free entry outside the reserved range [low, high) and returns its
    // index, growing the table when needed; -1 only when memory runs out. Every call of game
    // code takes an entry for its locals and gives it back: the usual case, no range reserved and
    // the free entry on top of the stack, is inline.
    int32_t AllocSlot(CManagedObject* object, int32_t low, int32_t high) {
        if (high <= low) {
            const int32_t s = TakeTopFree(object);
            if (s >= 0) return s;
        }
        return AllocSlotSlow(object, low, high);
    }
    // The entry becomes free; out-of-range slots are ignored.
    void ReleaseSlot(int32_t slot) {
        if (!entries || slot < 0 || slot >= capacity || entries[slot] == nullptr) return;
        entries[slot] = nullptr;
        if (freeCount < capacity) freeStack[freeCount++] = slot;
        --used;
        if (slot < searchStart) searchStart = slot;
    }

    // The sweep's release of an entry it has just read its object from: the checks of
    // ReleaseSlot were made by the sweep, and the count in use and the search start are brought
    // up to date once for the sweep (EndSweptReleases), not at each entry.
    void ReleaseSweptSlot(int32_t slot) {
        entries[slot] = nullptr;
        if (freeCount < capacity) freeStack[freeCount++] = slot;
    }
    // RELEASED entries were given back by ReleaseSweptSlot, the lowest of them LOWEST.
    void EndSweptReleases(int32_t released, int32_t lowest) {
        used -= released;
        if (lowest < searchStart) searchStart = lowest;
    }

    CManagedObject* Get(int32_t slot) const {
        return (slot >= 0 && slot < capacity) ? entries[slot] : nullptr;
    }
    // The entry on top of the free stack when it is free and no range is reserved: taken, its
    // index returned; -1 leaves everything as it was, for AllocSlot to decide.
    int32_t TakeTopFree(CManagedObject* object) {
        const int32_t top = freeCount - 1;
        if (top < 0) return -1;
        const int32_t s = freeStack[top];
        if (static_cast<uint32_t>(s) >= static_cast<uint32_t>(capacity) || entries[s] != nullptr) return -1;
        freeCount = top;
        // The entries a sweep freed lie all over the table: the next one is asked for now.
        if (top > 0) __builtin_prefetch(&entries[freeStack[top - 1]], 1);
        Take(s, object);
        return s;
    }
    // Forgets the stack of free slots; allocation then scans for free entries.
    void ClearFreeStack() { freeCount = 0; }
    // Stacks every free entry again (after the collector has moved objects), so that the
    // allocations that follow pop one rather than scan the table.
    void RebuildFreeStack();
    // Moves an object to another (free) entry; the caller updates the object's tableSlot.
    void MoveEntry(int32_t from, int32_t to);

    // Per entry, beside the pointer, what the collector reads without touching the object: the
    // young collections it has survived in generation 0 (so that what lives through one only is
    // not moved up), whether the collector has moved it out of generation 0 (young collections
    // pass over it), and whether it is an array's proxy (the root walk looks for those by their
    // array's address). All are cleared when the entry is taken.
    static constexpr uint8_t kInfoArrayProxy = 0x80;
    static constexpr uint8_t kInfoMovedUp = 0x40;
    static constexpr uint8_t kInfoAgeMask = 0x3F;
    uint8_t youngAge(int32_t slot) const { return info != nullptr ? info[slot] & kInfoAgeMask : 0; }
    void setYoungAge(int32_t slot, uint8_t age) {
        if (info != nullptr) info[slot] = static_cast<uint8_t>((info[slot] & ~kInfoAgeMask) | (age & kInfoAgeMask));
    }
    bool isArrayProxy(int32_t slot) const { return info != nullptr && (info[slot] & kInfoArrayProxy) != 0; }
    // Only the collector sets it, when it raises the object's generation; nothing lowers the
    // generation of an object while it keeps its entry.
    bool isMovedUp(int32_t slot) const { return info != nullptr && (info[slot] & kInfoMovedUp) != 0; }
    void setMovedUp(int32_t slot) {
        if (info != nullptr) info[slot] |= kInfoMovedUp;
    }

    CManagedObject** entries = nullptr;
    uint8_t* info = nullptr;
    int32_t capacity = 0;
    int32_t used = 0;
    int32_t searchStart = 0;
    int32_t* freeStack = nullptr;
    int32_t freeCount = 0;

private:
    void Take(int32_t slot, CManagedObject* object) {
        entries[slot] = object;
        info[slot] = 0;
        ++used;
        searchStart = slot;
    }
    int32_t AllocSlotSlow(CManagedObject* object, int32_t low, int32_t high);
    bool EnsureInitialised();
    int32_t FindFree(int32_t from, int32_t to, int32_t low, int32_t high) const;
    bool Grow(int32_t reserved);
};

extern ObjectTable g_ObjectTable;

// The process table, with the collector's reserved range; refuses other threads (returns -1
// after logging). The caller writes the index into the object's tableSlot.
int32_t ObjectTable_AllocSlot(CManagedObject* object);
inline void ObjectTable_ReleaseSlot(int32_t slot) { g_ObjectTable.ReleaseSlot(slot); }
// The serial (CManagedObject::ownerSerial) the next object the table takes gets; 0 is never
// given. The renumbering sets it, and tests that reach the end of the serials.
void ObjectTable_SetNextSerial(uint32_t serial);
